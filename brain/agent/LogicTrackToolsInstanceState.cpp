// Carrying an instance's settings, maps and arrangement over to a fresh instance
// that Logic made on the same track.
#include "brain/agent/LogicTrackTools.h"

#include "brain/Session.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/moves/MapSpan.h"
#include "protocol/Messages.h"

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// The plug-in reports its maps in the very form the set messages take, so they
// are kept as they came and can go back unchanged.
juce::var captureState (const Instance& instance)
{
    // The var on the next line takes a counted reference to this raw pointer, so the object lives
    // as long as a var still holds it and needs no delete.
    auto* params = new juce::DynamicObject();
    juce::var paramsVar (params);
    for (const auto& [id, value] : instance.params) // a std::map: ascending ids
        params->setProperty (juce::Identifier (id), value);

    // A map the instance never reported becomes a void var here, not an empty array.
    // restoreInstanceState relies on that difference when it tests isArray().
    auto state = object ({ { "params", paramsVar },
                           { "levelMap", instance.metrics.getProperty ("levelMap", {}) },
                           { "paramMap", instance.metrics.getProperty ("paramMap", {}) } });

    // Kept only when "loaded" is a real boolean true; a missing flag, a number or a string counts
    // as not loaded. The key is then absent from the state, and a restore sends no arrangement.
    const auto arrangement = instance.metrics.getProperty ("arrangement", {});
    if (arrangement.isObject() && arrangement.getProperty ("loaded", {}).isBool()
        && (bool) arrangement.getProperty ("loaded", {}))
        set (state, "arrangement", object ({ { "file", arrangement.getProperty ("file", {}) },
                                             { "jobId", arrangement.getProperty ("jobId", {}) },
                                             { "label", arrangement.getProperty ("label", {}) } }));
    return state;
}
} // namespace

juce::var LogicTrackTools::instanceState (const Instance& instance)
{
    return captureState (instance);
}

// Polls the session until an instance sits on the named track with an id outside knownIds, so
// knownIds must be collected before the new instance can appear. Names match without regard to
// case or outer spaces: "Lead Vox " finds "lead vox". The result is empty if the wait ends without
// a match.
std::optional<Instance> LogicTrackTools::waitForNewInstance (const juce::String& trackName,
                                                           const std::set<juce::String>& knownIds,
                                                           const JobContext& context) const
{
    const auto wanted = trackName.trim().toLowerCase();
    std::optional<Instance> found;
    waitUntil ([&] {
        for (const auto& instance : session.instances())
            if (instance.trackName.trim().toLowerCase() == wanted && knownIds.count (instance.id) == 0)
            {
                found = instance;
                return true;
            }
        return false;
    }, env.timing.instanceWaitMs, env.timing.pollMs, context.cancelled);
    return found;
}

// Tries each part even when an earlier one failed, and returns the problems joined with "; ", or
// an empty string when there were none. Only the parameters wait for confirmation; for the maps
// and the arrangement, success means no more than that the message was sent.
juce::String LogicTrackTools::restoreInstanceState (const juce::String& instanceId, const juce::var& state)
{
    const auto instance = session.find (instanceId);
    if (! instance)
        return "its new VeskEQ went away before its settings could be put back";

    juce::StringArray problems;

    // Only values that differ from the new instance's current ones are collected, so an instance
    // that already matches gets no parameter message.
    Session::ParamValues differing;
    if (auto* params = state.getProperty ("params", {}).getDynamicObject())
        for (const auto& p : params->getProperties())
        {
            // An id the new instance does not know, or a value that is not a number, is passed
            // over without being listed as a problem.
            const auto* spec = instance->findSpec (p.name.toString());
            const auto value = json::number (p.value);
            if (spec == nullptr || ! value)
                continue;
            if (! spec->sameValue (*value, instance->valueOf (*spec)))
                differing[spec->id] = *value;
        }
    if (! differing.empty())
    {
        const auto outcome = session.applyParamsConfirmed (instanceId, differing, env.timing.paramConfirmMs);
        if (! outcome.applied)
            problems.add ("its settings could not be sent");
        else if (! outcome.unconfirmed.isEmpty())
            problems.add (juce::String (outcome.unconfirmed.size()) + " settings were not confirmed");
    }

    // An empty map is sent too, so the new instance holds exactly what the old one did;
    // a map the old one never reported sends nothing.
    if (const auto levels = state.getProperty ("levelMap", {}); levels.isArray())
        if (! session.sendTo (instanceId, wire::levelMapSetMessage (*levels.getArray())))
            problems.add ("its section levels could not be sent");

    // The same rule holds here: an empty array is sent, a void value is not.
    if (const auto moves = state.getProperty ("paramMap", {}); moves.isArray())
        if (! session.sendTo (instanceId, moves::mapMessage (moves)))
            problems.add ("its moves over time could not be sent");

    if (const auto arrangement = state.getProperty ("arrangement", {}); arrangement.isObject())
        if (! session.sendTo (instanceId, wire::arrangementLoadMessage (arrangement.getProperty ("file", {}).toString(),
                                                                        arrangement.getProperty ("jobId", {}).toString(),
                                                                        arrangement.getProperty ("label", {}).toString())))
            problems.add ("its arrangement could not be sent");

    return problems.joinIntoString ("; ");
}
} // namespace vesk::brain
