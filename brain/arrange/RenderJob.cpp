/*
 * Renders an arrangement plan to one stereo float WAV per track plus a JSON manifest.
 * planTrackForRender first turns plan clips into sample positions, gains and crossfades;
 * renderPlan then checks the plan against the capture store, mixes each track block by block and
 * writes into a ".partial" folder. That folder takes the job's final name after the manifest is
 * written, so a failed or cancelled render does not appear as a finished job. RenderJob runs the
 * same function on its own thread with a cancel flag and hands the result to a callback.
 */
#include "brain/arrange/RenderJob.h"

#include "brain/arrange/RenderJobStore.h"
#include "brain/base/Rounding.h"
#include "brain/base/ToolText.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vesk::brain::arrange
{
using tooltext::quoted;

namespace
{
// Frames mixed per pass, about 0.68 s at 48 kHz. It sets the size of the mix buffers and how often
// cancellation and progress are handled.
constexpr int blockFrames = 32768;
} // namespace

// Quarter sine, paired with the quarter cosine of fadeOutGain so that the squares of both gains
// add up to 1 at each step of a crossfade. For n = 2 the fade-in gives 0.383 and 0.924, the
// fade-out 0.924 and 0.383. The half-sample offset keeps the two curves mirror images. n must be
// above zero.
float fadeInGain (juce::int64 i, juce::int64 n)
{
    return (float) std::sin (((double) i + 0.5) * (juce::MathConstants<double>::pi / 2.0) / (double) n);
}

float fadeOutGain (juce::int64 i, juce::int64 n)
{
    return (float) std::cos (((double) i + 0.5) * (juce::MathConstants<double>::pi / 2.0) / (double) n);
}

std::vector<RenderClip> planTrackForRender (const OutputTrack& track, double sampleRate)
{
    std::vector<RenderClip> clips;
    for (const auto& c : track.clips)
    {
        RenderClip r;
        r.sourceInstanceId = c.sourceInstanceId;
        r.srcStartSample = c.srcStartSample;
        r.dstStartSample = c.dstStartSample;
        r.lengthSamples = c.srcEndSample - c.srcStartSample;
        // 8 ms at 48000 Hz gives 384 samples; a fade longer than its clip is cut to the clip's
        // length.
        r.fadeInSamples = std::min (r.lengthSamples, roundHalfAway (c.fadeInMs * 0.001 * sampleRate));
        r.fadeOutSamples = std::min (r.lengthSamples, roundHalfAway (c.fadeOutMs * 0.001 * sampleRate));
        r.gain = (float) std::pow (10.0, c.gainDb / 20.0);
        clips.push_back (std::move (r));
    }
    // The next pass compares neighbours only, so it needs clips in destination order. The stable
    // sort keeps plan order for clips with equal starts.
    std::stable_sort (clips.begin(), clips.end(), [] (const RenderClip& a, const RenderClip& b) { return a.dstStartSample < b.dstStartSample; });

    // Shortest crossfade at a join, 5 ms: 240 samples at 48 kHz.
    const auto minimum = roundHalfAway (sampleRate * 0.005);
    for (size_t i = 1; i < clips.size(); ++i)
    {
        auto& p = clips[i - 1];
        auto& c = clips[i];
        auto overlap = (p.dstStartSample + p.lengthSamples) - c.dstStartSample;
        // A gap leaves both clips with the fades from the plan. So does a clip that ends before
        // its predecessor does: the two are simply summed.
        if (overlap < 0 || c.dstStartSample + c.lengthSamples < p.dstStartSample + p.lengthSamples)
            continue;
        // Both clips read the same source at the same offset, as with source 1000 placed at 5000
        // and source 3000 placed at 7000, both shifted by 4000. Gain must match too, or the level
        // would jump at the cut.
        const bool continues = c.sourceInstanceId == p.sourceInstanceId && p.dstStartSample - p.srcStartSample == c.dstStartSample - c.srcStartSample && c.gain == p.gain;
        if (continues)
        {
            // The source plays on without a seam.
            p.lengthSamples = c.dstStartSample - p.dstStartSample;
            // The earlier clip now ends exactly where the later one starts, so a fade on either
            // side would leave a dip in continuous audio.
            p.fadeOutSamples = 0;
            c.fadeInSamples = 0;
            continue;
        }
        // Clips that merely touch, or overlap too briefly, get a longer tail on the earlier one,
        // read from beyond its planned source end. If it ends at 48000 and the next starts at
        // 47900, the overlap of 100 grows to 240 and the earlier clip ends at 48140.
        if (overlap < minimum)
        {
            p.lengthSamples += minimum - overlap;
            overlap = minimum;
        }
        // The crossfade replaces the planned fades at this join. The fade-out takes its length
        // from the fade-in, so the two curves line up.
        c.fadeInSamples = std::min (overlap, c.lengthSamples);
        p.fadeOutSamples = std::min (p.lengthSamples, c.fadeInSamples);
    }

    for (auto& c : clips)
    {
        // Fades that would run into each other shrink in proportion: 300 in and 200 out on a
        // 400-sample clip become 240 and 160. Rounding down keeps their sum within the clip.
        const auto fades = c.fadeInSamples + c.fadeOutSamples;
        if (fades > c.lengthSamples && fades > 0)
        {
            const auto scale = [&] (juce::int64 fade) { return (juce::int64) std::floor ((long double) fade * (long double) c.lengthSamples / (long double) fades); };
            c.fadeInSamples = scale (c.fadeInSamples);
            c.fadeOutSamples = scale (c.fadeOutSamples);
        }
    }
    return clips;
}

juce::String fileNameForTrack (const juce::String& trackName)
{
    auto name = trackName.removeCharacters ("/\\:*?\"<>|").trim();
    while (name.startsWithChar ('.'))
        name = name.substring (1);
    return name.isEmpty() ? juce::String ("track") : name;
}

//==============================================================================
juce::var RenderManifest::toJson() const
{
    juce::Array<juce::var> trackList;
    for (const auto& t : tracks)
    {
        auto* track = new juce::DynamicObject();
        track->setProperty ("name", t.name);
        track->setProperty ("file", t.file);
        track->setProperty ("numSamples", t.numSamples);
        // Derived for readers of the manifest; fromJson takes the length from numSamples and
        // ignores this value.
        track->setProperty ("durationSeconds", sampleRate > 0.0 ? roundToStep ((double) t.numSamples / sampleRate, 0.001) : 0.0);
        trackList.add (juce::var (track));
    }
    juce::Array<juce::var> warningList;
    for (const auto& w : warnings)
        warningList.add (w);

    auto* root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("jobId", jobId);
    root->setProperty ("createdAt", createdAt);
    root->setProperty ("sampleRate", sampleRate);
    root->setProperty ("tracks", trackList);
    root->setProperty ("warnings", warningList);
    root->setProperty ("plan", plan.toJson());
    return juce::var (root);
}

// Absent track or warning lists load as empty and absent fields as empty text or zero. A missing
// jobId or an unreadable plan refuses the whole manifest.
std::optional<RenderManifest> RenderManifest::fromJson (const juce::var& json, juce::StringArray& errors)
{
    if (json.getDynamicObject() == nullptr)
    {
        errors.add ("manifest: expected an object");
        return std::nullopt;
    }
    RenderManifest m;
    m.jobId = json["jobId"].toString();
    m.createdAt = json["createdAt"].toString();
    m.sampleRate = (double) json["sampleRate"];
    if (const auto* items = json["tracks"].getArray())
        for (const auto& item : *items)
            m.tracks.push_back ({ item["name"].toString(), item["file"].toString(), (juce::int64) item["numSamples"] });
    if (const auto* items = json["warnings"].getArray())
        for (const auto& item : *items)
            m.warnings.add (item.toString());
    // Parsed before the jobId test so that errors in the plan are reported even when the id is
    // missing as well.
    const auto plan = ArrangementPlan::fromJson (json["plan"], errors);
    if (m.jobId.isEmpty())
    {
        errors.add ("manifest.jobId: missing");
        return std::nullopt;
    }
    if (! plan)
        return std::nullopt;
    m.plan = *plan;
    return m;
}

//==============================================================================
namespace
{
// One output file to be rendered. The track pointer refers into the caller's plan, which must
// outlive it. The length runs from timeline sample 0 to the end of the last clip, so every file
// starts at the same point and opens with silence if its first clip comes later.
struct TrackJob
{
    const OutputTrack* track = nullptr;
    std::vector<RenderClip> clips;
    juce::String fileName;
    juce::int64 lengthSamples = 0;
};

// Names are compared in lower case because some file systems treat "Lead" and "lead" as one file.
// Tracks "a", "a" and "a-2" become "a.wav", "a-2.wav" and "a-2-2.wav".
juce::String uniqueFileName (const juce::String& trackName, std::set<juce::String>& taken)
{
    const auto base = fileNameForTrack (trackName);
    auto candidate = base;
    for (int counter = 2; taken.count (candidate.toLowerCase()) > 0; ++counter)
        candidate = base + "-" + juce::String (counter);
    taken.insert (candidate.toLowerCase());
    return candidate + ".wav";
}

bool writeManifest (const juce::File& file, const RenderManifest& manifest)
{
    const auto text = juce::JSON::toString (manifest.toJson(), false, 15);
    return file.replaceWithText (text, false, false, "\r\n");
}
} // namespace

// Problems are collected before any audio is written, and a result with errors or the cancelled
// flag set means no job was produced. The cancel pointer may be null and progress may be empty.
RenderResult renderPlan (const juce::File& captureFolder, const juce::String& jobId, const ArrangementPlan& plan, CaptureStore& store, const RenderProgress& progress,
                         const std::atomic<bool>* cancel)
{
    RenderResult result;
    if (! isValidJobId (jobId))
    {
        result.errors.add ("jobId: must be letters, digits, '.', '_' or '-' (got " + quoted (jobId) + ")");
        return result;
    }

    result.errors = plan.validate();
    const auto addOnce = [&] (const juce::String& line) { result.errors.addIfNotAlreadyThere (line); };
    for (const auto& track : plan.tracks)
    {
        for (const auto& clip : track.clips)
        {
            const auto* capture = store.find (clip.sourceInstanceId);
            if (capture == nullptr)
                addOnce ("no capture for instance " + quoted (clip.sourceInstanceId) + " (track " + quoted (track.name) + ")");
            else if (std::abs (capture->sampleRate - plan.sampleRate) > 0.5)
                addOnce ("instance " + quoted (clip.sourceInstanceId) + " was captured at " + juce::String (capture->sampleRate) + " Hz but the session runs at "
                         + juce::String (plan.sampleRate) + " Hz; resampling is not supported");
        }
    }

    const JobStore jobs (captureFolder);
    const auto finalFolder = jobs.directoryFor (jobId);
    const auto workFolder = jobs.directoryFor (jobId + ".partial");
    if (finalFolder.exists())
        result.errors.add ("job " + quoted (jobId) + " already exists; jobs are immutable");
    // Returning only here lets the caller see all the plan, capture and folder problems at once,
    // before the work folder is cleared.
    if (! result.errors.isEmpty())
        return result;

    // Whatever an interrupted render left behind goes first.
    workFolder.deleteRecursively();
    if (! workFolder.createDirectory())
    {
        result.errors.add ("cannot create " + workFolder.getFullPathName());
        return result;
    }
    const auto cleanUp = [&] {
        workFolder.deleteRecursively();
        return result;
    };

    auto& manifest = result.manifest;
    result.directory = finalFolder;
    manifest.jobId = jobId;
    manifest.createdAt = juce::Time::getCurrentTime().toISO8601 (true);
    manifest.sampleRate = plan.sampleRate;
    manifest.plan = plan;

    std::vector<TrackJob> trackJobs;
    std::set<juce::String> taken;
    juce::int64 total = 0;
    for (const auto& track : plan.tracks)
    {
        TrackJob job;
        job.track = &track;
        job.clips = planTrackForRender (track, plan.sampleRate);
        job.fileName = uniqueFileName (track.name, taken);
        for (const auto& c : job.clips)
            job.lengthSamples = std::max (job.lengthSamples, c.dstStartSample + c.lengthSamples);
        // Walks the plan's clips, not the prepared ones, so that the index in the warning matches
        // the plan's order and crossfade tails do not count as uncaptured. With 36000 of 48000
        // samples covered it reports 75.0%.
        for (size_t j = 0; j < track.clips.size(); ++j)
        {
            const auto& clip = track.clips[j];
            const auto length = clip.srcEndSample - clip.srcStartSample;
            const auto covered = store.coveredSamples (clip.sourceInstanceId, clip.srcStartSample, clip.srcEndSample);
            if (covered < length)
                manifest.warnings.add ("track " + quoted (track.name) + " clip " + juce::String ((int) j) + ": only " + juce::String ((double) covered * 100.0 / (double) length, 1)
                                       + "% of the source was captured; the rest renders as silence");
        }
        total += job.lengthSamples;
        trackJobs.push_back (std::move (job));
    }

    std::vector<float> outLeft (blockFrames), outRight (blockFrames), readLeft (blockFrames), readRight (blockFrames);
    std::vector<float> interleaved ((size_t) blockFrames * 2);
    juce::int64 done = 0;

    for (const auto& job : trackJobs)
    {
        WavFloatWriter writer;
        if (! writer.open (workFolder.getChildFile (job.fileName), 2, plan.sampleRate))
        {
            result.errors.add ("cannot write " + job.fileName);
            return cleanUp();
        }
        // A track of 100000 samples takes three full blocks and a last one of 1696.
        for (juce::int64 b = 0; b < job.lengthSamples; b += blockFrames)
        {
            if (cancel != nullptr && cancel->load())
            {
                result.cancelled = true;
                // The writer is finished before its folder is deleted, since some platforms refuse
                // to delete an open file.
                writer.finish();
                return cleanUp();
            }
            const auto n = (int) std::min<juce::int64> (job.lengthSamples - b, blockFrames);
            std::fill (outLeft.begin(), outLeft.begin() + n, 0.0f);
            std::fill (outRight.begin(), outRight.begin() + n, 0.0f);

            for (const auto& clip : job.clips)
            {
                // For the block at 32768, a clip placed at 40000 from source 10000 with length
                // 50000 gives from 40000 and to 65536: 25536 samples, mixed in at block offset
                // 7232. The next block goes on from source 35536.
                const auto from = std::max (b, clip.dstStartSample);
                const auto to = std::min (clip.dstStartSample + clip.lengthSamples, b + n);
                if (from >= to)
                    continue;
                const auto count = (int) (to - from);
                store.readStereo (clip.sourceInstanceId, clip.srcStartSample + (from - clip.dstStartSample), count, readLeft.data(), readRight.data());
                // Without a fade-out this equals the clip length, which p never reaches, so
                // fadeOutGain is not called with a zero length.
                const auto fadeOutStart = clip.lengthSamples - clip.fadeOutSamples;
                for (int k = 0; k < count; ++k)
                {
                    // Position within the clip, not the block, so a fade carries on smoothly
                    // across block borders.
                    const auto p = from - clip.dstStartSample + k;
                    float g = clip.gain;
                    if (p < clip.fadeInSamples)
                        g *= fadeInGain (p, clip.fadeInSamples);
                    if (p >= fadeOutStart)
                        g *= fadeOutGain (p - fadeOutStart, clip.fadeOutSamples);
                    const auto at = (size_t) (from - b + k);
                    // Added, not assigned: overlapping clips have to sum for a crossfade to work.
                    // The sum is not limited to the range of -1 to 1.
                    outLeft[at] += readLeft[(size_t) k] * g;
                    outRight[at] += readRight[(size_t) k] * g;
                }
            }

            for (int i = 0; i < n; ++i)
            {
                interleaved[(size_t) (2 * i)] = outLeft[(size_t) i];
                interleaved[(size_t) (2 * i + 1)] = outRight[(size_t) i];
            }
            if (! writer.writeFrames (interleaved.data(), n))
            {
                result.errors.add ("write failed for " + job.fileName + " (disk full?)");
                writer.finish();
                return cleanUp();
            }
            done += n;
            if (progress)
                progress ((double) done / (double) std::max<juce::int64> (1, total), "Rendering " + job.track->name);
        }
        if (! writer.finish())
        {
            result.errors.add ("could not finalise " + job.fileName);
            return cleanUp();
        }
        manifest.tracks.push_back ({ job.track->name, job.fileName, job.lengthSamples });
    }

    // The manifest comes last and the rename after it, so a folder under the final name already
    // holds its audio files and manifest.
    if (! writeManifest (workFolder.getChildFile ("manifest.json"), manifest) || ! workFolder.moveFileTo (finalFolder))
    {
        result.errors.add ("could not write the job manifest");
        return cleanUp();
    }
    return result;
}

//==============================================================================
RenderJob::RenderJob (juce::File folder, juce::String id, ArrangementPlan p, RenderProgress onProgress, Done onDone)
    : juce::Thread ("VeskEQ render"), captureFolder (std::move (folder)), jobId (std::move (id)), plan (std::move (p)), progress (std::move (onProgress)), done (std::move (onDone))
{
}

RenderJob::~RenderJob()
{
    // The render checks the flag at every block; waiting for it is bounded, and
    // killing the thread would leave the ".partial" folder and the store's lock behind.
    cancel();
    // renderPlan watches the cancelled flag passed to it, not the thread's exit signal, so this
    // call alone would not stop a render.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

// Errors from opening the store are dropped; a capture the plan needs but cannot find is reported
// by renderPlan instead. The callback runs on this thread after success, failure or cancellation,
// and must not destroy the job, because the destructor waits for this thread to end.
void RenderJob::run()
{
    juce::StringArray ignored;
    auto store = CaptureStore::open (captureFolder, ignored);
    auto result = renderPlan (captureFolder, jobId, plan, *store, progress, &cancelled);
    // The store and its open readers go before the callback, so the capture files are no longer
    // held when it runs.
    store.reset();
    if (done)
        done (std::move (result));
}
} // namespace vesk::brain::arrange
