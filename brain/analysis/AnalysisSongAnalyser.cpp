/*
 * Builds one SongModel from a capture folder in stages: load, grid, timelines, classes, optional
 * separation, structure, vocals. captures, timelines and classes share an index, so an entry
 * appended to one must be appended to the others. A separated mix keeps its slot with the beat as
 * its timeline, and its vocal stem becomes a further entry. Instrumental timelines then give
 * sections and key, vocal ones refine the hooks, and findVocals comes last, handed the model with
 * grid and sections filled in. A failed probe or separation is noted in model.notes and the
 * capture is analysed as it is.
 */
#include "brain/analysis/AnalysisSongAnalyser.h"

#include "brain/analysis/AnalysisContent.h"
#include "brain/analysis/AnalysisFeatures.h"
#include "brain/analysis/AnalysisSections.h"
#include "brain/analysis/AnalysisStems.h"
#include "brain/analysis/AnalysisTakes.h"
#include "brain/base/ParallelFor.h"
#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace vesk::brain::analysis
{
namespace
{
InstanceInfo infoOf (const InstanceCapture& capture)
{
    // The values are matched by position, so their order matters.
    return { capture.instanceId, capture.mode, capture.trackName, capture.isAdlib, capture.musicianRole };
}

// Mixes, instrumentals and undecided captures do not count, so none of them reaches the vocal
// features or findVocals.
bool isVocalClass (ContentClass c)
{
    return c == ContentClass::leadVocal || c == ContentClass::adlibVocal || c == ContentClass::doubleOrHarmony;
}

// Starts at once on a thread of its own; the result is taken with a blocking wait.
template <typename Work>
auto startNow (Work&& work)
{
    // The policy is explicit because the default one may defer the work until get(). A future from
    // std::async also waits in its destructor, so work that captures locals by reference ends
    // before they do, provided the future is declared after them.
    return std::async (std::launch::async, std::forward<Work> (work));
}
} // namespace

SongModel SongAnalyser::analyse (const juce::File& folder, const std::vector<InstanceInfo>& infos,
                                 const std::function<void (const juce::String&)>& progress, juce::int64 startOffset,
                                 const StemSeparation& stems)
{
    SongModel model;
    auto loaded = loadSession (folder, infos, model.notes);
    if (loaded.empty())
    {
        model.notes.add ("No captures found in " + folder.getFullPathName());
        return model;
    }

    const double rate = loaded.front().sampleRate;
    model.sampleRate = rate;
    std::vector<InstanceCapture> captures;
    for (auto& capture : loaded)
    {
        // The first capture sets the session's rate and so passes this test itself, which keeps
        // captures from ending up empty. With a first rate of 44100, a capture at 48000 is dropped
        // with a note.
        if (std::abs (capture.sampleRate - rate) >= 0.5)
            model.notes.add ("Ignored " + capture.trackName + ": its sample rate differs from the session's.");
        else
            captures.push_back (std::move (capture));
    }

    const auto grid = makeGrid (captures, rate, model.notes);
    model.bpm = grid.bpm;
    model.timeSigNum = grid.timeSigNum;
    model.timeSigDen = grid.timeSigDen;
    model.barSamples = grid.barSamples;
    model.origin = grid.origin;

    std::vector<TimelineAudio> timelines (captures.size());
    // One note list per capture, so the parallel workers never write to the same object; joining
    // them by index afterwards keeps the order of the notes independent of the scheduling.
    std::vector<juce::StringArray> captureNotes (captures.size());
    parallelFor (captures.size(), [&] (std::uint64_t i) {
        timelines[i] = withCaptureStart (reassemble (captures[i], captureNotes[i]), startOffset);
    });
    for (const auto& notes : captureNotes)
        model.notes.addArray (notes);

    // Captures that are not classified below (empty timeline or mode 2) stay undecided, which
    // keeps them out of both the instrumental and the vocal lists.
    std::vector<ContentClass> classes (captures.size(), ContentClass::undecided);
    std::vector<InstanceInfo> sourceInfos;
    std::vector<size_t> sourceIndex;
    for (size_t i = 0; i < captures.size(); ++i)
        if (! timelines[i].empty() && captures[i].mode != 2)
            sourceIndex.push_back (i);
    // Reserved up front so that push_back does not reallocate and a reference to an earlier
    // element stays valid while the list grows.
    sourceInfos.reserve (sourceIndex.size());
    std::vector<ContentSource> sources;
    for (const auto i : sourceIndex)
    {
        sourceInfos.push_back (infoOf (captures[i]));
        sources.push_back ({ sourceInfos.back(), timelines[i] });
    }
    // From here on verdict v belongs to captures[sourceIndex[v]]; v and the capture index differ
    // as soon as one capture was skipped.
    auto verdicts = classifyContent (sources, grid);

    if (! sources.empty() && stems.modelInstalled())
        for (size_t v = 0; v < verdicts.size(); ++v)
        {
            auto& verdict = verdicts[v];
            const auto& capture = captures[sourceIndex[v]];
            // The probe is spent only on plausible full beats: at least 15 active seconds, some
            // energy in both the low and the high band, and no musician role.
            if (verdict.contentClass != ContentClass::instrumental || verdict.features.activeSeconds < 15.0
                || verdict.features.lowBandShare < 0.02 || verdict.features.highBandShare < 0.0003 || capture.musicianRole != 0)
                continue;
            if (progress)
                progress ("Checking whether " + capture.trackName + " has a voice under the beat...");
            const auto probe = stems.probeVocal (capture, folder, progress);
            if (! probe.ok)
            {
                model.notes.add ("Could not check whether " + capture.trackName + " has a voice on it (" + probe.note + ").");
                continue;
            }
            // From -14 dB up the beat counts as hiding a vocal. Confidence rises from 0.5 at -14
            // dB to 1.0 at -6 dB; a probe of -10 dB gives 0.5 + 0.5 * 0.5 = 0.75.
            if (probe.vocalDb >= -14.0)
            {
                verdict.contentClass = ContentClass::mixedBeatWithVocal;
                verdict.confidence = 0.5 + 0.5 * std::clamp ((probe.vocalDb + 14.0) * 0.125, 0.0, 1.0);
            }
        }

    for (size_t v = 0; v < verdicts.size(); ++v)
    {
        const auto i = sourceIndex[v];
        const auto& verdict = verdicts[v];
        // An undecided verdict falls back on the capture's mode for the later stages, while the
        // instance entry below still reports the verdict as undecided.
        classes[i] = verdict.contentClass == ContentClass::undecided
                         ? (captures[i].mode == 0 ? ContentClass::leadVocal : ContentClass::instrumental)
                         : verdict.contentClass;
        model.instances.push_back ({ captures[i].instanceId, captures[i].trackName, toString (verdict.contentClass),
                                     verdict.confidence, verdict.features.medianPitchHz, {} });
    }

    const auto classifiedCount = verdicts.size();
    for (size_t v = 0; v < classifiedCount; ++v)
    {
        const auto i = sourceIndex[v];
        if (classes[i] != ContentClass::mixedBeatWithVocal)
            continue;
        // A copy, not a reference: captures.push_back further down may reallocate, and the capture
        // is still read after it.
        const auto capture = captures[i];
        // Set before the separation is tried, so that every early continue below leaves the
        // unsplit mix usable as structure.
        classes[i] = ContentClass::instrumental;
        SeparationReport report;
        juce::String error;
        if (! stems.separateCapture (capture, folder, progress, report, error))
        {
            model.notes.add (capture.trackName + " is a beat with a vocal on it, but it could not be separated (" + error
                             + "). It is analysed as it is, so its key and sections include the vocal and no vocal takes come from it.");
            continue;
        }
        if (! report.vocalFound)
        {
            model.notes.add (capture.trackName + " looked like a beat with a vocal on it, but separation found no voice in it (the vocal stem is "
                             + juce::String (roundHalfAway (-report.vocalDb)) + " dB under the mix). It is analysed as a beat.");
            continue;
        }

        std::vector<TimelineAudio> parts;
        // Stems 0 to 2 (drums, bass, other) make up the beat; stem 3 is the vocal. Notes from
        // reassembling stems are dropped rather than added to the model.
        for (int k = 0; k < 3; ++k)
        {
            juce::StringArray discarded;
            parts.push_back (withCaptureStart (reassemble (stemCapture (capture, k), discarded), startOffset));
        }
        const auto beat = mix ({ &parts[0], &parts[1], &parts[2] });
        auto vocalCapture = stemCapture (capture, 3);
        juce::StringArray discarded;
        auto vocal = withCaptureStart (reassemble (vocalCapture, discarded), startOffset);
        if (beat.empty() || vocal.empty())
        {
            model.notes.add (capture.trackName + " was separated but the stems could not be read back; it is analysed as it is.");
            continue;
        }
        // Replaced only once both beat and vocal were read back, so a failed read leaves the
        // original mix in place.
        timelines[i] = beat;

        const auto vocalInfo = infoOf (vocalCapture);
        const auto vocalVerdicts = classifyContent ({ { vocalInfo, vocal } }, grid);
        auto c = vocalVerdicts.front().contentClass;
        double confidence = vocalVerdicts.front().confidence;
        // The stem is known to hold a voice at this point, so a verdict that is no vocal class is
        // overruled, at a middling confidence.
        if (! isVocalClass (c))
        {
            c = ContentClass::leadVocal;
            confidence = 0.5;
        }
        model.instances.push_back ({ vocalCapture.instanceId, vocalCapture.trackName, toString (c), confidence,
                                     vocalVerdicts.front().features.medianPitchHz, capture.instanceId });
        // The three lists grow together to stay aligned. sourceIndex does not grow, so the new
        // vocal is not classified or separated again.
        captures.push_back (vocalCapture);
        timelines.push_back (std::move (vocal));
        classes.push_back (c);
        model.notes.add (capture.trackName + " is a beat with a vocal on it. It was separated into drums, bass, other and a vocal ("
                         + juce::String (roundHalfAway (report.audioSeconds)) + " s of audio in "
                         + juce::String ((double) roundHalfAway (report.seconds * 10.0) / 10.0, 1)
                         + " s), and its key, sections, hooks and vocal takes come from those stems. "
                         + separationCaveat());
    }

    // Holds pointers into timelines, which must not grow any more from here on.
    std::vector<const TimelineAudio*> structureList;
    for (size_t i = 0; i < captures.size(); ++i)
        if (! timelines[i].empty() && classes[i] == ContentClass::instrumental)
            structureList.push_back (&timelines[i]);
    model.key.source = "Beat";
    // Mode 2 captures serve only as this fallback, when no instrumental timeline has any audio.
    if (structureList.empty())
    {
        for (size_t i = 0; i < captures.size(); ++i)
            if (! timelines[i].empty() && captures[i].mode == 2)
                structureList.push_back (&timelines[i]);
        model.key.source = "Master";
        if (! structureList.empty())
            model.notes.add ("No instrumental track was found; structure and key come from the master, which includes the vocals.");
    }

    if (structureList.empty())
    {
        model.key.source = {};
        model.notes.add ("No instrumental was captured, so there are no sections and no key.");
    }
    else
    {
        const auto structure = mix (structureList);
        std::vector<const TimelineAudio*> vocalList;
        for (size_t i = 0; i < captures.size(); ++i)
            if (! timelines[i].empty() && isVocalClass (classes[i]))
                vocalList.push_back (&timelines[i]);
        // The vocal features are computed while this thread works on the beat's. The task reads
        // vocalList and grid by reference, so both must outlive it.
        std::future<BarFeatures> vocalTask;
        if (! vocalList.empty())
            vocalTask = startNow ([&vocalList, &grid] { return extractBarFeatures (mix (vocalList), grid); });

        const auto features = extractBarFeatures (structure, grid);
        if (features.numBars > 0)
        {
            // Key estimation and section detection only read the same const features, so they can
            // run side by side.
            auto keyTask = startNow ([&features] { return estimateKey (features); });
            auto spans = detectSections (features);
            // Relabelling may replace the spans, so it has to come before they are copied into the
            // model.
            if (vocalTask.valid())
            {
                const auto vocalFeatures = vocalTask.get();
                if (relabelHooksFromVocals (spans, vocalFeatures, &features).applied)
                    model.notes.add ("Hooks were found where the vocals repeat; the instrumental alone did not show them.");
            }
            for (size_t k = 0; k < spans.size(); ++k)
                model.sections.push_back ({ (int) k, spans[k].label, spans[k].group, spans[k].startBar, spans[k].endBar,
                                            spans[k].confidence });

            const auto key = keyTask.get();
            model.key.name = key.name();
            model.key.scale = key.minor ? "Minor" : "Major";
            model.key.confidence = key.confidence;
            model.lengthBars = features.firstBar + features.numBars;
        }
        // get() leaves the future invalid, so this waits only when the beat had no bars and the
        // vocal result went unused.
        if (vocalTask.valid())
            vocalTask.wait();
    }

    std::vector<VocalSource> vocalSources;
    std::vector<InstanceInfo> vocalInfos;
    vocalInfos.reserve (captures.size());
    // Empty timelines need no test: their class was never set, and a separated vocal is appended
    // only when it has audio.
    for (size_t i = 0; i < captures.size(); ++i)
        if (isVocalClass (classes[i]))
        {
            vocalInfos.push_back (infoOf (captures[i]));
            vocalSources.push_back ({ vocalInfos.back(), timelines[i], classes[i] });
        }
    // Also runs without an instrumental; the model then has no sections.
    findVocals (vocalSources, grid, model);

    // Vocals may run past the beat. endBar is 1-based and exclusive, so a take ending at 17.0
    // needs 16 bars and one ending at 17.5 needs 17.
    for (const auto& take : model.vocalTakes)
        model.lengthBars = std::max (model.lengthBars, (int) std::ceil (take.endBar - 1.0));
    return model;
}
} // namespace vesk::brain::analysis
