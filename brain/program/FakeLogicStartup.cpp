/*
 * Ties the fake Logic session to the brain's Session, so that exports and inserted plug-ins work
 * without Logic. One function installs an export callback that writes files for the registered
 * instances; the other builds a hello message and registers a simulated instance with it. The
 * callback keeps references to both sessions, so both must outlive its use.
 */
#include "brain/program/FakeLogicStartup.h"

#include "brain/Session.h"
#include "brain/base/Json.h"
#include "brain/program/SilentConnection.h"

#include <set>

namespace vesk::brain
{
void useFakeExporter (FakeLogicSession& logic, Session& session)
{
    logic.exporter = [&logic, &session] (const juce::File& folder)
    {
        std::set<juce::String> muted;
        for (const auto& track : logic.tracks())
            if (track.muted)
                muted.insert (track.name);
        std::set<juce::String> exported;
        std::vector<juce::File> written;
        for (const auto& instance : session.instances())
        {
            const auto name = juce::File::createLegalFileName (instance.trackName.trim());
            // The insert stands last, so an instance skipped for another reason does not claim the
            // name. Two instances on one track, or names that become equal as file names, give one
            // file.
            if (isOutputInstance (instance) || name.isEmpty() || muted.count (instance.trackName) > 0 || ! exported.insert (name).second)
                continue;
            const auto file = folder.getChildFile (name + ".wav");
            // An unknown rate falls back to 48000, and a file that could not be written is left
            // out of the result.
            if (writeFakeExport (file, instance.sampleRate > 0.0 ? instance.sampleRate : 48000.0, true))
                written.push_back (file);
        }
        return written;
    };
}

void registerFakeInstance (Session& session, const FakeLogicSession::Track& track)
{
    const auto live = session.instances();
    // Without a registered instance there is no parameter layout to copy, so nothing is
    // registered.
    if (live.empty())
        return;
    const auto& first = live.front();

    juce::Array<juce::var> specs;
    auto* params = new juce::DynamicObject();
    // Takes ownership of the object at once; params stays a valid pointer for as long as paramsVar
    // lives.
    juce::var paramsVar (params);
    for (const auto& spec : first.specs)
    {
        auto entry = json::object ({ { "id", spec.id },
                                     { "name", spec.name },
                                     { "min", spec.min },
                                     { "max", spec.max },
                                     { "default", spec.defaultValue },
                                     { "unit", spec.unit } });
        if (spec.isChoice())
        {
            juce::Array<juce::var> choices;
            for (const auto& c : spec.choices)
                choices.add (c);
            entry.getDynamicObject()->setProperty ("choices", juce::var (choices));
        }
        specs.add (entry);
        params->setProperty (juce::Identifier (spec.id), spec.defaultValue);
    }

    // The random id keeps instances apart even when their tracks share a name.
    const auto hello = json::object ({ { "type", "hello" },
                                       { "instanceId", "fake-" + juce::Uuid().toString() },
                                       { "kind", "veskeq" },
                                       { "trackName", track.name },
                                       { "sampleRate", first.sampleRate },
                                       { "paramSpec", juce::var (specs) },
                                       { "params", paramsVar } });
    session.registerInstance (hello, std::make_shared<SilentConnection>());
}
} // namespace vesk::brain
