// set_mode and apply_detected_key: a mode per track, and the song's key on the vocals.
#include "brain/agent/ParamTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolHelpers.h"
#include "dsp/Keys.h"

#include <optional>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// Sets the mode of tracks and the song's key on vocals, both by building small parameter objects
// and handing them to setPluginParams, so guard, confirmation and change recording apply here too.
// For the key, estimates from the song analysis, the beat and the singer are gathered as Reading
// values, one sure enough is chosen, and its key and scale names are written to the vocal targets.
// A target that fails is reported in its own entry and does not stop the others.
struct Reading
{
    juce::String source;
    juce::String key;
    juce::String scale;
    double confidence = 0.0;

    juce::var toVar() const
    {
        return object ({ { "key", key }, { "scale", scale }, { "confidence", roundTo (confidence, 2) }, { "source", source } });
    }
};

// The most confident key estimate of the instances in one mode; the earlier wins a tie.
std::optional<Reading> bestReading (const std::vector<Instance>& instances, Role role, const juce::String& source)
{
    std::optional<Reading> best;
    for (const auto& instance : instances)
    {
        if (instance.role() != role)
            continue;
        const auto estimate = instance.metrics.getProperty ("keyEstimate", {});
        // An estimate counts only if all three numbers are present and the plug-in has both
        // parameters, since their specs turn the numbers into names.
        const auto confidence = json::number (estimate.getProperty ("confidence", {}));
        const auto key = json::number (estimate.getProperty ("key", {}));
        const auto scale = json::number (estimate.getProperty ("scale", {}));
        const auto* keySpec = instance.findSpec ("key");
        const auto* scaleSpec = instance.findSpec ("scale");
        if (! confidence || ! key || ! scale || keySpec == nullptr || scaleSpec == nullptr)
            continue;
        if (best && *confidence <= best->confidence)
            continue;
        // Clamping first keeps an out-of-range number from reaching display. The names kept here
        // are what setPluginParams later parses again.
        best = Reading { source, keySpec->display (keySpec->clamp (*key)).toString(),
                         scaleSpec->display (scaleSpec->clamp (*scale)).toString(), *confidence };
    }
    return best;
}
} // namespace

// Lower bounds are inclusive: 139 Hz gives Low Male, 140 gives Alto/Tenor and 280 gives Soprano.
// Below 40 Hz the answer is empty, which the caller takes as leaving the input type alone.
juce::String ParamTools::inputTypeForMedianHz (double hz)
{
    if (hz < 40.0)
        return {};
    if (hz < 140.0)
        return "Low Male";
    if (hz < 280.0)
        return "Alto/Tenor";
    return "Soprano";
}

juce::var ParamTools::setMode (const juce::var& args, ChangeSet& changes)
{
    const auto assignments = args.getProperty ("assignments", {});
    if (! assignments.isArray() || assignments.size() == 0)
        return errorResult ("'assignments' must list {instance, mode} for each track.");
    if (assignments.size() > 64)
        return errorResult ("Too many assignments in one call.");

    const auto generalReason = cleanReason (args.getProperty ("reason", {}));
    juce::Array<juce::var> entries;
    int failures = 0;

    // Assignments are written one after another, so those before a failing one stay in place and
    // are in the change set.
    for (const auto& assignment : *assignments.getArray())
    {
        const auto resolution = desk.resolve (assignment.getProperty ("instance", {}), assignment.getProperty ("role", {}),
                                         juce::StringArray ("mode"));
        if (! resolution.instance)
        {
            entries.add (object ({ { "instance", assignment.getProperty ("instance", {}) }, { "error", resolution.error } }));
            ++failures;
            continue;
        }
        const auto& instance = *resolution.instance;

        // A reason given for this track wins over the one for the whole call.
        auto reason = cleanReason (assignment.getProperty ("reason", {}));
        if (reason.isEmpty())
            reason = generalReason;

        // The juce::var made from this pointer below takes shared ownership, so it needs no
        // delete.
        auto* params = new juce::DynamicObject();
        params->setProperty ("mode", assignment.getProperty ("mode", {}));
        const auto result = setPluginParams (
            object ({ { "instance", instance.id }, { "params", juce::var (params) }, { "reason", reason } }), changes);

        // A mode that was sent but not confirmed also comes back as an error and counts as a
        // failure, although setPluginParams has recorded it for Undo.
        if (result.hasProperty ("error"))
        {
            entries.add (object ({ { "track", instance.trackName }, { "error", result["error"] } }));
            ++failures;
            continue;
        }

        // The resolved instance was read before the write and still holds the old mode, so the
        // session is asked again.
        const auto after = session.find (instance.id);
        const bool unchanged = static_cast<bool> (result["applied"]["mode"].getProperty ("unchanged", false));
        entries.add (object ({ { "track", instance.trackName },
                               { "mode", after ? roleName (after->role()) : juce::String() },
                               { "changed", ! unchanged } }));
    }

    auto out = object ({ { "assignments", entries } });
    // The list was checked to be non-empty, so this means every assignment failed. With one
    // success out of three there is no top-level error, only the two entries that carry one.
    if (failures == entries.size())
        set (out, "error", "No mode could be set.");
    return out;
}

juce::var ParamTools::applyDetectedKey (const juce::var& args, ChangeSet& changes)
{
    const auto all = session.instances();

    // The order of insertion is the order of preference used below: song analysis, then beat, then
    // singer.
    std::vector<Reading> readings;
    if (songWorkspace.song && songWorkspace.song->key.name.isNotEmpty())
        readings.push_back ({ "the song analysis", songWorkspace.song->key.name, songWorkspace.song->key.scale,
                              songWorkspace.song->key.confidence });
    if (auto beat = bestReading (all, Role::Track, "the beat (Track mode)"))
        readings.push_back (*beat);
    if (auto singer = bestReading (all, Role::Vocal, "the singer's own detector"))
        readings.push_back (*singer);

    if (readings.empty())
        return errorResult ("There is no key estimate yet from the beat, the song analysis or the singer. Do not guess "
                            "a key; tell the user the song's key could not be detected.");

    std::optional<Reading> chosen;
    // The first reading that reaches the bar wins, not the most confident one: a sure song
    // analysis is taken even if the beat scores higher.
    for (const auto& r : readings)
        if (r.confidence >= dsp::keys::sureConfidence)
        {
            chosen = r;
            break;
        }
    if (! chosen)
    {
        // No reading is sure, so the most confident one is only reported as a guess and nothing is
        // written. The strict comparison lets the earlier source win a tie.
        auto best = readings.front();
        for (const auto& r : readings)
            if (r.confidence > best.confidence)
                best = r;
        return object ({ { "error", "No key estimate is confident enough (needs " + juce::String (dsp::keys::sureConfidence, 1)
                                        + "). Nothing was changed. Do not set the key yourself; tell the user the key could "
                                          "not be determined reliably and mention this tentative guess." },
                         { "tentativeEstimate", best.toVar() } });
    }

    std::vector<Instance> targets;
    if (const auto asked = text (args.getProperty ("instance", {})); asked.isNotEmpty())
    {
        // A named instance is resolved with the vocal role as a hint; without a name, all
        // instances in Vocal mode become targets.
        const auto resolution = desk.resolve (asked, "vocal", {});
        if (! resolution.instance)
            return errorResult (resolution.error);
        targets.push_back (*resolution.instance);
    }
    else
    {
        for (const auto& instance : all)
            if (instance.role() == Role::Vocal)
                targets.push_back (instance);
    }
    if (targets.empty())
        return errorResult ("There is no Vocal instance to tune. Set the vocal tracks to Vocal mode with set_mode first.");

    juce::Array<juce::var> entries;
    int failures = 0;
    for (const auto& target : targets)
    {
        auto* params = new juce::DynamicObject();
        // Key and scale travel as names, so each target's own spec turns them back into its
        // values.
        params->setProperty ("key", chosen->key);
        params->setProperty ("scale", chosen->scale);
        // The input type is added only when the song analysis has this instance and the plug-in
        // has the parameter. Its median pitch decides: 200 Hz gives Alto/Tenor.
        if (songWorkspace.song && target.findSpec ("inputType") != nullptr)
            for (const auto& captured : songWorkspace.song->instances)
                if (captured.instanceId == target.id)
                {
                    if (const auto type = inputTypeForMedianHz (captured.medianHz); type.isNotEmpty())
                        params->setProperty ("inputType", type);
                    break;
                }

        // If the tuning mix is off on this vocal and the key or scale really changes,
        // setPluginParams switches the mix on as well, so 'applied' can hold more than was asked
        // here.
        const auto result = setPluginParams (object ({ { "instance", target.id },
                                                       { "params", juce::var (params) },
                                                       { "reason", "Matches the song's detected key" } }),
                                             changes);
        if (result.hasProperty ("error"))
        {
            entries.add (object ({ { "track", target.trackName }, { "error", result["error"] } }));
            ++failures;
        }
        else
        {
            entries.add (object ({ { "track", target.trackName }, { "applied", result["applied"] } }));
        }
    }

    auto out = object ({ { "detected", chosen->toVar() }, { "vocalInstances", entries } });
    // There is at least one target by now, so equal counts mean that all of them failed; a partial
    // success keeps its errors inside the entries.
    if (failures == entries.size())
        set (out, "error", "The key could not be applied to any Vocal instance.");
    return out;
}
} // namespace vesk::brain
