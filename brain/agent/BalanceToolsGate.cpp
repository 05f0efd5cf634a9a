// gate_vocals: the plug-in's own gate on the vocals whose takes have noise between phrases.
#include "brain/agent/BalanceTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/MovesArgs.h"
#include "brain/agent/ParamTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/agent/VocalGate.h"
#include "brain/base/Json.h"
#include "brain/jobs/JobStructure.h"

#include <algorithm>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// The names asked for; empty means every vocal the review found bleed on.
// Only a lone string can say "auto": inside a list it is a name like any other.
juce::StringArray requestedNames (const juce::var& value)
{
    juce::StringArray names;
    if (value.isString())
    {
        // A blank string and "auto" both leave the list empty, which gateVocals reads as every
        // track with bleed.
        const auto name = value.toString().trim();
        if (name.isNotEmpty() && ! name.equalsIgnoreCase ("auto"))
            names.add (name);
    }
    else if (const auto* list = value.getArray())
        for (const auto& entry : *list)
            if (const auto name = text (entry); name.isNotEmpty())
                names.add (name);
    return names;
}

// A track name matches in any letter case, an instance id only exactly.
bool names (const juce::String& requested, const analysis::ReviewedTrack& track)
{
    return requested.equalsIgnoreCase (track.track) || requested == track.instanceId;
}

// One finding of kind "noise" in any take is enough to pick the track.
bool hasBleed (const analysis::ReviewedTrack& track)
{
    for (const auto& take : track.takes)
        for (const auto& finding : take.findings)
            if (finding.kind == "noise")
                return true;
    return false;
}

juce::var skippedEntry (const juce::String& track, const juce::String& reason)
{
    return object ({ { "track", track }, { "reason", reason } });
}

// For the numbers shown in the result only. The plug-in gets the unrounded settings: a threshold
// of -41.6 dB is reported as -42 and written as -41.6.
int whole (double x)
{
    return (int) roundHalfAway (x);
}
} // namespace

void BalanceTools::setTakeReviewer (TakeReviewer reviewer)
{
    takeReviewer = std::move (reviewer);
}

// Works from a review of the captured takes, not from the live signal. Each track picked from the
// review ends up in exactly one of two lists: skipped with a reason, or tracks with its settings
// and, outside a preview, the outcome of the write.
juce::var BalanceTools::gateVocals (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    using movesargs::general;

    const bool preview = flag (args.getProperty ("preview", {})).value_or (false);
    if (! songWorkspace.hasCapture() || ! songWorkspace.folder.isDirectory())
        return errorResult ("There is no captured session yet. Call capture_song first.");

    const auto requested = requestedNames (args.getProperty ("instances", {}));

    if (! songWorkspace.song)
    {
        // The run is judged by whether it left a song in the workspace, not by what it answered.
        // If there is still none, its own answer goes back to the caller, since the review below
        // cannot do without the song.
        auto structureArgs = object ({ { "session_dir", songWorkspace.folder.getFullPathName() } });
        auto structure = SongStructure (env).run (structureArgs, ctx, songWorkspace);
        if (! songWorkspace.song)
            return structure;
    }

    ctx.report ("Measuring the noise between phrases...");
    const auto review = takeReviewer ? takeReviewer (songWorkspace.folder, *songWorkspace.song)
                                     : analysis::reviewTakes (songWorkspace.folder, *songWorkspace.song);

    juce::Array<juce::var> tracks, skipped;
    juce::StringArray headlines;

    for (const auto& name : requested)
    {
        // The loop further down walks the review's tracks, so a requested name that matches none
        // of them would vanish without a word if it were not reported here.
        const bool found = std::any_of (review.tracks.begin(), review.tracks.end(),
                                        [&name] (const auto& track) { return names (name, track); });
        if (! found)
            skipped.add (skippedEntry (name, "no lead or double vocal track with that name has a voice in the capture, "
                                             "so there is nothing to measure a gate from"));
    }

    for (const auto& reviewed : review.tracks)
    {
        const bool named = std::any_of (requested.begin(), requested.end(),
                                        [&reviewed] (const auto& name) { return names (name, reviewed); });
        // Asked by name, a track is gated whether or not the review heard bleed on it.
        if (requested.isEmpty() ? ! hasBleed (reviewed) : ! named)
            continue;

        // Holds for a track asked for by name too, and comes before the session lookup and the
        // plan, so this reason is the one given when several apply.
        if (reviewed.separatedFromMix)
        {
            skipped.add (skippedEntry (reviewed.track, "this vocal was separated from a mix, so the beat leaks into its "
                                                       "gaps and a gate would chop it"));
            continue;
        }
        // The review describes the capture, while the write needs a plug-in that is in the session
        // now.
        const auto instance = session.find (reviewed.instanceId);
        if (! instance)
        {
            skipped.add (skippedEntry (reviewed.track, "it has no VeskEQ in the session to set"));
            continue;
        }
        // Settings come from the levels measured on this track. When no usable gate follows from
        // them, the plan's own reason is passed on to the musician.
        const auto settings = gate::plan (reviewed.gate);
        if (! settings.ok)
        {
            skipped.add (skippedEntry (reviewed.track, settings.reason));
            continue;
        }

        const double floor = reviewed.gate.noiseFloorDb;
        auto entry = object ({ { "track", instance->trackName },
                               { "instance", instance->id },
                               { "noiseFloorDb", whole (floor) },
                               { "quietestPhraseDb", whole (reviewed.gate.quietestPhraseDb) },
                               { "thresholdDb", whole (settings.thresholdDb) },
                               { "rangeDb", whole (settings.rangeDb) },
                               { "holdMs", whole (settings.holdMs) },
                               { "releaseMs", whole (settings.releaseMs) },
                               { "expectedReductionDb", whole (settings.expectedReductionDb) },
                               { "noiseFloorAfterDb", whole (settings.noiseFloorAfterDb) } });

        if (! preview)
        {
            // The switch and its four settings go in one call, so the gate is not turned on in a
            // separate step with whatever values it had before.
            const auto params = object ({ { "gateOn", 1 },
                                          { "gateThreshold", settings.thresholdDb },
                                          { "gateRange", settings.rangeDb },
                                          { "gateHold", settings.holdMs },
                                          { "gateRelease", settings.releaseMs } });
            const auto reason = "bleed between phrases sits at " + general (floor) + " dB; the gate opens at "
                              + general (settings.thresholdDb) + " dB and takes " + general (settings.rangeDb)
                              + " dB off the gaps";
            const auto answer = paramTools.setPluginParams (object ({ { "instance", instance->id }, { "params", params }, { "reason", reason } }),
                                                 changes);
            // The answer can list refused values without carrying an "error". Either one counts as
            // a failure, so a gate that was set only in part is not announced as switched on.
            const auto rejected = answer.getProperty ("rejected", {});
            const bool failed = answer.hasProperty ("error") || (rejected.isArray() && rejected.size() > 0);
            if (failed)
            {
                // The error text is preferred. Without one, the list of refused values is what
                // explains the failure.
                const auto error = answer.getProperty ("error", {});
                set (entry, "error", error.isString() && error.toString().isNotEmpty() ? error : rejected);
                tracks.add (entry);
                continue;
            }
            set (entry, "applied", true);
        }

        // Reached in a preview or after a write that went through, so an empty headlines list
        // means that no gate was set or would be.
        headlines.add (instance->trackName + ": gate opens at " + general (settings.thresholdDb)
                       + " dB, takes the noise between phrases from " + general (floor) + " to about "
                       + general (settings.noiseFloorAfterDb) + " dB");
        tracks.add (entry);
    }

    // Only possible when no track was asked for by name, because a requested name lands in skipped
    // if it matches nothing and in one of the two lists if it matches.
    if (tracks.isEmpty() && skipped.isEmpty())
        return object ({ { "tracks", json::array (juce::Array<juce::var>()) },
                         { "headline", "No bleed between phrases was found on any lead or double vocal, so no gate is needed." } });

    const auto headline = headlines.isEmpty() ? juce::String ("No gate was set.")
                                              : (preview ? "Would switch on: " : "Switched on: ") + headlines.joinIntoString ("; ");
    auto result = object ({ { "preview", preview },
                            { "tracks", json::array (tracks) },
                            { "skipped", json::array (skipped) },
                            { "headline", headline } });
    // Entries without a headline mean that each write failed. When tracks were merely skipped, the
    // headline says that no gate was set and there is no error.
    if (headlines.isEmpty() && ! tracks.isEmpty())
        set (result, "error", "The gate could not be set on any track.");
    return result;
}
} // namespace vesk::brain
