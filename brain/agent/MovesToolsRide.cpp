// ride_vocal: the vocal's output gain ridden phrase by phrase against the beat under it.
#include "brain/agent/MovesTools.h"

#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/MovesArgs.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/moves/MovesBasis.h"
#include "brain/moves/RidePlan.h"
#include "brain/moves/Timing.h"

namespace vesk::brain
{
using namespace tooltext;

// Measures the vocal and the beat from captured audio, has planRide work out one gain step per
// phrase, turns those steps into absolute outputGain spans and commits them in place of any
// earlier ride. Each check before commitMoves returns without sending or recording anything.
juce::var MovesTools::rideVocal (const juce::var& args, ChangeSet& changes, const JobContext& ctx)
{
    std::optional<Instance> target;
    std::vector<moves::MapSpan> current;
    // With vocalOnly false, an instance in another mode can be ridden too, as long as it is not a
    // Master.
    if (const auto error = movesTarget (args, false, juce::StringArray ("outputGain"), target, current))
        return errorResult (*error);
    const auto& instance = *target;

    juce::String argError;
    const auto maxRide = movesargs::numberArg (args, "max_ride_db", 6.0, 0.5, 12.0, argError);
    if (! maxRide)
        return errorResult (argError);

    std::optional<double> targetOverBeat;
    // When the argument is absent, targetOverBeat stays empty and the plan chooses the target
    // itself; the result then names the song's own median as its source.
    if (const auto under = args.getProperty ("target_db_under_beat", {}); ! under.isVoid())
    {
        const auto db = json::number (under);
        if (! db || std::abs (*db) > 40.0)
            return errorResult ("target_db_under_beat must be a number of dB, from -40 (above the beat) to 40 (below it).");
        // The argument counts dB below the beat while the plan counts dB above it, so the sign
        // flips: 3 under the beat becomes -3 over it.
        targetOverBeat = -*db;
    }

    const auto basis = movesbasis::openBasis (songWorkspace.folder, songWorkspace.song);
    if (basis.error.isNotEmpty())
        return errorResult (basis.error);
    const auto& song = *basis.song;

    const auto* gainSpec = instance.findSpec ("outputGain");
    if (gainSpec == nullptr)
        return errorResult (instance.label() + " has no outputGain parameter to ride.");

    // Clips are looked up for this instance, so a capture that holds other tracks can still have
    // none for it.
    const auto clips = movesbasis::basisOf (instance, *basis.store, songWorkspace.folder);
    if (clips.empty())
        return errorResult ("There is no captured audio for " + instance.label()
                            + ", so its levels are unknown. A track added after the capture needs capture_song again.");

    const auto vocal = timing::renderMono (clips, *basis.store, song.sampleRate);
    const auto beat = movesbasis::beatMono (songWorkspace.song, basis, instance.id, vocal.size());
    if (beat.empty())
        return errorResult ("No instrumental track was captured, so there is no beat to balance the vocal against. "
                            "Nothing was changed.");

    // The present setting is the base of the ride. Spans hold absolute values, so every step is
    // added to it.
    const double baseGain = instance.valueOf (*gainSpec);
    const auto* inputSpec = instance.findSpec ("inputGain");
    moves::RideOptions options;
    options.targetDbOverBeat = targetOverBeat;
    // The plan is told the gain the track already applies, input plus output, with a missing
    // inputGain counting as 0 dB. With 3 dB in and -2 dB out it is 1 dB.
    options.currentGainDb = (inputSpec != nullptr ? instance.valueOf (*inputSpec) : 0.0) + baseGain;
    options.maxRideDb = *maxRide;
    options.deadBandDb = 0.5;
    options.marginSeconds = 0.05;
    // Bars counted from where the song's bar 1 lies on the capture's timeline.
    const moves::Grid grid { song.sampleRate, song.tempo.barSamples, (double) song.tempo.originSample };

    const auto plan = moves::planRide (vocal, beat, grid, options);
    // A message ends the call in both cases; nothingToDo decides whether the caller sees a
    // harmless result or an error.
    if (plan.message.isNotEmpty())
        return plan.nothingToDo ? nothingToDoResult ("rode", plan.message) : errorResult (plan.message);

    std::vector<moves::MapSpan> spans;
    juce::Array<juce::var> detail;
    int atLimit = 0;
    for (const auto& step : plan.steps)
    {
        // A step of 0 dB writes no span, leaving the parameter at its base there. With a base of
        // -2 dB, a step of +3 dB writes 1 dB, and clamp holds the sum to the parameter's own
        // range.
        if (step.gainDb != 0.0)
            spans.push_back ({ step.startBar, step.endBar, "outputGain", gainSpec->clamp (baseGain + step.gainDb), std::nullopt });
        // Counted for every step, including those past the reporting cap below.
        if (step.limited)
            ++atLimit;
        // Caps the report alone; spans keeps growing for later phrases. For a vocal at -20 dB, a
        // current gain of 1 dB and a beat at -18 dB, vocalOverBeatDb is -20 + 1 + 18 = -1, the
        // balance before the ride.
        if (detail.size() < movesargs::reportedAtMost)
            detail.add (object ({ { "bars", moves::barRange (step.phraseStartBar, step.phraseEndBar) },
                                  { "vocalOverBeatDb", roundTo (step.vocalDb + options.currentGainDb - step.beatDb, 1) },
                                  { "gainDb", roundTo (step.gainDb, 1) },
                                  { "limited", step.limited } }));
    }

    const auto targetDb = roundTo (plan.targetDbOverBeat, 1);
    const int phrases = (int) plan.steps.size();
    // This return also protects the front() and back() calls below: once spans is not empty,
    // plan.steps cannot be empty either.
    if (spans.empty())
        return object ({ { "track", instance.trackName },
                         { "targetDbOverBeat", targetDb },
                         { "phrases", phrases },
                         { "phrasesMoved", 0 },
                         { "set", juce::Array<juce::var>() },
                         { "note", "Every phrase already sits within half a dB of the target over the beat; nothing "
                                   "needed riding." } });

    // An earlier ride over this stretch goes as a whole, between phrases too.
    const auto cleared = moves::carveOut (current, "outputGain", plan.steps.front().startBar, plan.steps.back().endBar);
    const auto next = moves::merge (cleared, spans);

    // The list before is current, not cleared, so undo brings back the earlier ride that was
    // carved out.
    auto result = commitMoves (instance, current, next, cleanReason (args.getProperty ("reason", {})), "ride_vocal",
                               changes, ctx, movesargs::spanReports (spans));
    if (result.hasProperty ("error"))
        return result;
    // This also drops commitMoves' note about a missing report; confirmedByPlugin still carries
    // that fact.
    result.getDynamicObject()->removeProperty ("note"); // the ride's own note goes last
    set (result, "targetDbOverBeat", targetDb);
    set (result, "targetSource", targetOverBeat ? "asked" : "the song's own median");
    set (result, "phrases", phrases);
    set (result, "phrasesMoved", (int) spans.size());
    set (result, "phrasesAtTheLimit", atLimit);
    set (result, "phraseDetail", detail);
    set (result, "outputGainBaseDb", roundTo (baseGain, 1));
    set (result, "note", "The ride is written to outputGain over each phrase and is heard while Logic plays. Levels are "
                         "measured from the capture (with the track's own input and output gain), so Logic faders and "
                         "compression are not in them.");
    return result;
}
} // namespace vesk::brain
