/*
 * Builds the captured song's mix offline, runs it through the Master chain and reports the
 * loudness, then searches for the limiter gain that would meet the target. The chain's settings
 * come from the live Master instance when there is one, and from defaults otherwise.
 * MasterMeasure::run measures the chain as it stands first, because the search starts from that
 * measurement. Values that mean nothing on silence are left null or left out.
 */
#include "brain/jobs/JobMaster.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/base/ToolText.h"
#include "brain/jobs/JudgementShared.h"
#include "brain/logic/LogicMixer.h"
#include "brain/mix/OfflineMix.h"

#include <algorithm>

namespace vesk::brain
{
namespace
{
using namespace tooltext;

double tenths (double x) { return roundTo (x, 1); }

// A level that means something, or null for the floor the meters report on silence.
juce::var loudness (double x)
{
    // A reading of -14.26 becomes -14.3, while -120 becomes null, so that a reader does not take
    // the floor for a real level.
    return x > -99.0 ? juce::var (tenths (x)) : juce::var();
}

// The instance on the Stereo Out by its name, else the first in Master mode.
const Instance* findMaster (const std::vector<Instance>& live)
{
    // The whole list is searched by name before the role is looked at. An instance named "Stereo
    // Out" is therefore returned even when it is not in Master mode and another one is, so the
    // caller has to check the role itself. The pointer refers into live and lasts only as long as
    // that list.
    for (const auto& instance : live)
    {
        const auto name = instance.trackName.trim();
        if (name.equalsIgnoreCase ("Stereo Out") || name.equalsIgnoreCase ("Output"))
            return &instance;
    }
    for (const auto& instance : live)
        if (instance.role() == Role::Master)
            return &instance;
    return nullptr;
}
} // namespace

juce::var MasterMeasure::run (const juce::var& args, const JobContext& context, SongWorkspace& workspace)
{
    const auto folder = workspace.folder;
    if (! workspace.hasCapture() || ! folder.isDirectory())
        return errorResult ("There is no captured session yet. Call capture_song first.");

    const auto live = env.session.liveInstances();
    const auto* master = findMaster (live);
    const auto startedMs = juce::Time::getMillisecondCounterHiRes();

    // Any other text, or none, asks for the tracks. The source reported in the result comes from
    // built.fromStereoOut, which says what was really used, not what was asked for.
    const bool stereoOut = text (args.getProperty ("source", {})).equalsIgnoreCase ("stereo_out");
    context.report ("Measuring the master from the captured tracks...");

    const offline::CancelFn cancel = [&context] { return context.isCancelled(); };
    const auto built = offline::buildMix (folder, live, env.mixer, stereoOut ? offline::MixSource::StereoOut : offline::MixSource::Tracks,
                                          cancel, false, nullptr);
    // Checked first, so that a build that was stopped is not reported as a capture without a mix.
    if (context.isCancelled())
        return errorResult ("The measurement was cancelled.");
    if (built.mix.left.empty() || built.sampleRate <= 0.0)
        return errorResult (noMixText (built.notes));

    // An instance found by name alone may be in another mode, and its settings would not describe
    // a Master chain. It is still named in the result, but the default chain is measured and a
    // note below says so.
    const bool fromInstance = master != nullptr && master->role() == Role::Master;
    auto params = fromInstance ? offline::MasterParams::from (*master) : offline::MasterParams {};
    // Overrides the chain's own target for this measurement only. Requests are held to the range
    // from -24 to -6, so -30 is measured as -24 and -3 as -6.
    if (const auto target = json::number (args.getProperty ("target_lufs", {})))
        params.targetLufs = (float) std::clamp (*target, -24.0, -6.0);

    context.report ("Running the master chain over the mix...");
    // first is the result with the limiter gain as it is set now. solveLimiterGain takes it as its
    // starting point, and its outcome is kept apart in solved, so the current and the suggested
    // figures can be reported side by side. The one cancel check after both covers either being
    // stopped.
    const auto first = offline::measureMaster (built.mix, built.sampleRate, params, cancel);
    const auto solved = offline::solveLimiterGain (built.mix, built.sampleRate, params, first, 0.2, 4, cancel);
    if (context.isCancelled())
        return errorResult ("The measurement was cancelled.");

    // False when the mix was too quiet to give a loudness. The search result then has no meaning,
    // so the suggested values are left out of the answer.
    const bool measured = first.integratedLufs > -99.0;
    auto result = object ({
        { "source", built.fromStereoOut ? "stereo_out" : "tracks" },
        { "master", master != nullptr ? master->label() : juce::String ("none") },
        { "masterChain", fromInstance ? "instance" : "default" },
        { "lufsI", loudness (first.integratedLufs) },
        { "truePeakDb", loudness (first.truePeakDb) },
        { "limiterReductionDb", tenths (first.limiterReductionDb) },
        { "limiterGain", tenths (params.limiterGain) },
        { "limiterCeiling", tenths (params.limiterCeiling) },
        { "targetLufs", tenths (params.targetLufs) },
        { "programmeSeconds", tenths (first.gatedSeconds) },
    });

    juce::Array<juce::var> tracks;
    // mixerRead tells whether a track's fader and pan came from the mixer.
    for (const auto& track : built.tracks)
        tracks.add (object ({ { "track", track.trackName },
                              { "faderDb", tenths (track.faderDb) },
                              { "pan", roundTo (track.pan, 2) },
                              { "mixerRead", track.fromMixer } }));
    set (result, "tracks", tracks);

    if (measured)
    {
        set (result, "suggestedLimiterGain", tenths (solved.gainDb));
        set (result, "lufsAtSuggested", loudness (solved.measurement.integratedLufs));
        set (result, "truePeakAtSuggested", tenths (solved.measurement.truePeakDb));
        set (result, "limiterReductionAtSuggestedDb", tenths (solved.measurement.limiterReductionDb));
        set (result, "suggestionReachedTarget", solved.converged);
    }
    else
    {
        set (result, "note", "Nothing in the mix was loud enough to measure; the limiter was left alone.");
    }

    auto notes = built.notes;
    // Tells the caller that the suggestion belongs to the default chain, with two wordings: one
    // for an instance that was found but is not in Master mode, and one for none found.
    if (! fromInstance)
        notes.add ("There is no VeskEQ in Master mode yet ("
                   + (master != nullptr ? "the " + master->label() + " is not one" : juce::String ("none on the Stereo Out"))
                   + "), so the mix went through the default Master chain. Run prepare_master and set the chain, then measure "
                     "again for the loudness the settings give; suggestedLimiterGain is for the default chain until then.");
    notes.add ("Measured offline from the captured tracks, their current VeskEQ settings and Logic's faders; pitch correction "
               "and any other plug-ins are not part of it.");
    // The suggested values are still reported in this case, together with suggestionReachedTarget
    // set to false.
    if (measured && ! solved.converged)
        notes.add ("The limiter cannot reach the target within its range (or stops short of it); report the loudness it gives.");
    set (result, "notes", juce::var (notes));

    if (! built.skipped.isEmpty())
        set (result, "skipped", juce::var (built.skipped));
    set (result, "elapsedSeconds", tenths ((juce::Time::getMillisecondCounterHiRes() - startedMs) / 1000.0));
    return result;
}
} // namespace vesk::brain
