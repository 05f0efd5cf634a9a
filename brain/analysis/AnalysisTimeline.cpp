/*
 * Loads a capture folder's indexes and rebuilds each track as one mono timeline at host sample
 * positions, with the bar grid that places it in the song. loadSession reads the indexes and
 * settles where each segment file may be; reassemble then opens the files, checks them against the
 * capture's rate and writes them into a shared buffer. Unrecorded stretches hold zeros, so the
 * covered spans are what tells a gap from recorded silence, and shifting or mixing timelines has
 * to carry them along. Problems with single files become notes while the rest goes on loading.
 */
#include "brain/analysis/AnalysisTimeline.h"

#include "brain/analysis/WavPcm.h"
#include "brain/base/Rounding.h"
#include "common/Folders.h"
#include "common/Paths.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>

namespace vesk::brain::analysis
{
// Any position outside the buffer reads as silence, which withCaptureStart relies on to make its
// lead-in.
float TimelineAudio::at (juce::int64 position) const noexcept
{
    const auto index = position - start;
    return index >= 0 && index < (juce::int64) samples.size() ? samples[(size_t) index] : 0.0f;
}

// Sorting by start lets one pass compare each span with the last merged one. Touching spans join:
// 0-100, 100-200 and 150-180 become 0-200. Empty spans are not removed here, so callers drop them
// first.
std::vector<SampleSpan> mergeSpans (std::vector<SampleSpan> spans)
{
    std::sort (spans.begin(), spans.end());
    std::vector<SampleSpan> merged;
    for (const auto& span : spans)
    {
        if (! merged.empty() && merged.back().second >= span.first)
            merged.back().second = std::max (merged.back().second, span.second);
        else
            merged.push_back (span);
    }
    return merged;
}

// The negated comparison also turns away a NaN rate. Once begin is known to lie within the bound,
// bound - begin cannot overflow, whereas begin + frames could with a huge value from an index.
bool withinSongBound (juce::int64 begin, juce::int64 frames, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || frames < 0)
        return false;
    const auto bound = (juce::int64) (maxSegmentSecondsFromZero * sampleRate);
    return begin >= -bound && begin <= bound && frames <= bound - begin;
}

juce::String outOfBoundNote (const juce::File& segmentFile)
{
    return "Left out segment " + segmentFile.getFileName()
         + ": its capture index places it more than two hours from the start of the song.";
}

// An absolute path must lie inside the capture folder or the sessions folder. Anything else must
// be a bare file name, with both kinds of slash refused on every platform, so a relative path
// cannot climb out.
std::optional<juce::File> segmentFileFor (const juce::File& captureFolder, const juce::String& named)
{
    if (named.isEmpty())
        return std::nullopt;

    if (juce::File::isAbsolutePath (named))
    {
        const juce::File file (named);
        if (paths::isInside (file, captureFolder) || paths::isInside (file, folders::sessionsFolder()))
            return file;
        return std::nullopt;
    }

    if (named.containsAnyOf ("/\\") || named == "." || named == "..")
        return std::nullopt;

    // A plain name may still be a link leading out of the folder.
    const auto file = captureFolder.getChildFile (named);
    // A link whose target is gone does not exist as a file, so it is asked about separately and
    // still has to pass the location check below.
    if (! file.existsAsFile() && ! file.isSymbolicLink())
        return file; // missing: reading it fails and says so
    if (paths::isInside (file, captureFolder) || paths::isInside (file, folders::sessionsFolder()))
        return file;
    return std::nullopt;
}

// Only writes to the log; the caller adds the note the user sees.
std::optional<juce::File> segmentFileOrWarn (const juce::File& captureFolder, const juce::File& indexFile, const juce::String& named)
{
    auto file = segmentFileFor (captureFolder, named);
    if (! file)
        juce::Logger::writeToLog ("Warning: the capture index " + indexFile.getFileName() + " names a segment outside its capture folder (" + named + "); it was not opened.");
    return file;
}

// Cuts by hand at either slash, whatever the platform: "takes\lead.wav/" gives "lead.wav". Without
// a slash the index is -1, and adding 1 keeps the whole name.
juce::String segmentNameForNotes (const juce::String& named)
{
    auto name = named;
    while (name.endsWithChar ('/') || name.endsWithChar ('\\'))
        name = name.dropLastCharacters (1);
    return name.substring (std::max (name.lastIndexOfChar ('/'), name.lastIndexOfChar ('\\')) + 1);
}

namespace
{
// Compares the whole trimmed name, so "master " matches but "Master Bus" does not.
bool isMasterName (const juce::String& trackName)
{
    const auto name = trackName.trim();
    for (const char* master : { "Stereo Out", "Output", "Master", "Master Track" })
        if (name.equalsIgnoreCase (master))
            return true;
    return false;
}

// The capture loader's own segment reader: any channel count, the rate checked
// by the caller.
struct WavReader
{
    std::unique_ptr<juce::FileInputStream> stream;
    int format = 0;
    int channels = 0;
    int bits = 0;
    double sampleRate = 0.0;
    juce::int64 frames = 0;

    // Resets every field first, so nothing from an earlier file survives a failed open. A read
    // needs a successful open before it, since the frame size comes from the header.
    bool open (const juce::File& file)
    {
        *this = {};
        stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
            return false;
        const auto info = wav::readHeader (*stream, wav::HeaderRules::captureSegments);
        if (! info.ok)
            return false;
        format = info.isFloat ? 3 : 1;
        channels = info.channels;
        bits = info.bits;
        sampleRate = info.sampleRate;
        frames = info.frames;
        return true;
    }

    // Reads up to `wanted` frames from the current position in blocks, handing
    // each block's decoded samples (interleaved floats) to the callback with its
    // first frame and frame count; returns frames read.
    template <typename PerBlock>
    juce::int64 read (juce::int64 wanted, std::vector<char>& buffer, std::vector<float>& decoded, PerBlock&& perBlock)
    {
        // The caller owns both buffers so that they can be reused from segment to segment. Each
        // block overwrites the last, so the callback must use its samples before returning. Float
        // samples have to be 32 bits wide, the size of an element of decoded.
        const int bytesPerSample = bits / 8;
        const int frameBytes = bytesPerSample * channels;
        buffer.resize ((size_t) wav::blockFrames * (size_t) frameBytes);
        decoded.resize ((size_t) wav::blockFrames * (size_t) channels);
        const bool isFloat = format == 3;
        // Float data is read straight into place (the file and this machine are little-endian).
        char* into = isFloat ? reinterpret_cast<char*> (decoded.data()) : buffer.data();
        return wav::readFrameBlocks (*stream, frameBytes, wanted, into, [&] (juce::int64 first, int got) {
            if (! isFloat)
                for (int s = 0, n = got * channels; s < n; ++s)
                    decoded[(size_t) s] = wav::decodeSample (buffer.data() + (size_t) s * (size_t) bytesPerSample, bits, false);
            perBlock (first, got, decoded.data());
        });
    }
};

// A segment that passed the first pass of reassemble, with the frame count its header gave then.
// The pointer is into the capture's own list, which must outlive it.
struct Placed
{
    const SegmentRef* segment = nullptr;
    juce::int64 frames = 0;
};

void addSegmentNote (juce::StringArray& notes, const juce::File& file)
{
    notes.add ("Could not read segment " + file.getFileName());
}
} // namespace

// Reads the indexes in path order, ignoring case, so captures and notes come out in the same order
// whatever order the file system lists them in. An unusable index costs that capture only, and an
// unusable segment costs that segment only.
std::vector<InstanceCapture> loadSession (const juce::File& captureFolder, const std::vector<InstanceInfo>& instances, juce::StringArray& notes)
{
    std::vector<InstanceCapture> result;
    auto files = captureFolder.findChildFiles (juce::File::findFiles, false, "*.json");
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });

    for (const auto& indexFile : files)
    {
        const auto parsed = juce::JSON::parse (indexFile.loadFileAsString());
        const auto* segments = parsed["segments"].getArray();
        // The numbers of a reference record kept beside the capture: no index, and nothing to warn about.
        if (indexFile.getFileName().startsWith ("reference-") && segments == nullptr && parsed["features"].isObject())
            continue;
        if (! parsed.isObject() || (int) parsed["version"] != 1 || segments == nullptr)
        {
            notes.add ("Skipped unreadable capture index " + indexFile.getFileName());
            continue;
        }

        InstanceCapture capture;
        capture.instanceId = parsed["instanceId"].toString();
        // The file name stands in for a missing id, so the match against the instances below still
        // has something to compare.
        if (capture.instanceId.isEmpty())
            capture.instanceId = indexFile.getFileNameWithoutExtension();
        capture.trackName = parsed["trackName"].toString();
        const int mode = (int) parsed["mode"];
        // A missing mode reads as 0 and stays 0; any value other than 0 or 2 becomes 1.
        capture.mode = mode == 0 || mode == 2 ? mode : 1;
        capture.sampleRate = (double) parsed["sampleRate"];

        // What the instance list says replaces what the index recorded, except that an empty track
        // name leaves the recorded one. If an id occurs twice, the later entry wins.
        for (const auto& info : instances)
        {
            if (info.instanceId != capture.instanceId)
                continue;
            capture.mode = info.mode;
            capture.isAdlib = info.isAdlib;
            capture.musicianRole = info.musicianRole;
            if (info.trackName.isNotEmpty())
                capture.trackName = info.trackName;
        }
        // Has to follow the loop above, so that it tests the final name and overrides the mode
        // from either source.
        if (isMasterName (capture.trackName))
            capture.mode = 2;

        for (const auto& entry : *segments)
        {
            const auto named = entry["file"].toString();
            const auto file = segmentFileOrWarn (captureFolder, indexFile, named);
            if (! file)
            {
                notes.add ("Could not read segment " + segmentNameForNotes (named));
                continue;
            }
            SegmentRef segment;
            segment.file = *file;
            segment.hostStartSample = (juce::int64) entry["hostStartSample"];
            segment.numSamples = (juce::int64) entry["numSamples"];
            // Presence is tested because 0 is a real song position. Left unset, the segment has no
            // say in makeGrid's origin, while one with a ppqStart of 0 does.
            if (entry.hasProperty ("ppqStart"))
                segment.ppqStart = (double) entry["ppqStart"];
            if (entry.hasProperty ("bpm"))
                segment.bpm = (double) entry["bpm"];
            // A missing time signature reads as 0, which makeGrid ignores.
            segment.timeSigNum = (int) entry["timeSigNum"];
            segment.timeSigDen = (int) entry["timeSigDen"];
            capture.segments.push_back (segment);
        }

        if (capture.sampleRate > 0.0)
            result.push_back (std::move (capture));
        else
            notes.add ("Skipped capture index without a sample rate: " + indexFile.getFileName());
    }
    return result;
}

// Works in two passes: the headers give the full extent, so the buffer is allocated once, then the
// audio is decoded into it. Where segments overlap, the one later in the list overwrites the
// earlier; they are not summed.
TimelineAudio reassemble (const InstanceCapture& capture, juce::StringArray& notes)
{
    TimelineAudio timeline;

    std::vector<Placed> placed;
    juce::int64 earliest = 0, latest = 0;
    for (const auto& segment : capture.segments)
    {
        WavReader reader;
        // Nothing is resampled, so a file at another rate would land at the right start but run at
        // the wrong speed.
        if (! reader.open (segment.file) || std::abs (reader.sampleRate - capture.sampleRate) > 0.5)
        {
            addSegmentNote (notes, segment.file);
            continue;
        }
        // An empty file is skipped without a note.
        if (reader.frames <= 0)
            continue;
        const auto begin = segment.hostStartSample;
        if (! withinSongBound (begin, reader.frames, capture.sampleRate))
        {
            addSegmentNote (notes, segment.file);
            continue;
        }
        const auto end = begin + reader.frames;
        // The first segment sets both limits. Starting from 0 instead would put ten seconds of
        // zeros before a 48 kHz capture that begins at sample 480000.
        if (placed.empty())
        {
            earliest = begin;
            latest = end;
        }
        earliest = std::min (earliest, begin);
        latest = std::max (latest, end);
        placed.push_back ({ &segment, reader.frames });
    }

    if (placed.empty())
        return timeline;

    try
    {
        // Memory follows the distance between the outermost segments, not the amount recorded, so
        // two short segments far apart still need the whole stretch.
        timeline.samples.assign ((size_t) (latest - earliest), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        notes.add ("The capture of " + capture.trackName + " is too long to hold in memory, so it was left out.");
        timeline.samples.clear();
        return timeline;
    }
    timeline.start = earliest;

    std::vector<char> buffer;
    std::vector<float> decoded;
    std::vector<SampleSpan> spans;
    for (const auto& p : placed)
    {
        WavReader reader;
        juce::int64 read = 0;
        if (reader.open (p.segment->file))
        {
            const auto offset = p.segment->hostStartSample - earliest;
            const int channels = reader.channels;
            float* out = timeline.samples.data() + offset;
            // The file is opened a second time and may have grown since the first pass. The
            // smaller count keeps the write within the space reserved for it.
            read = reader.read (std::min (reader.frames, p.frames), buffer, decoded, [&] (juce::int64 first, int frames, const float* in) {
                float* __restrict o = out + first;
                const float* __restrict from = in;
                if (channels == 1)
                    std::copy (from, from + frames, o);
                else if (channels == 2)
                    for (int i = 0; i < frames; ++i)
                        o[i] = (from[2 * i] + from[2 * i + 1]) / 2.0f;
                else
                    for (int i = 0; i < frames; ++i)
                    {
                        float sum = 0.0f;
                        for (int c = 0; c < channels; ++c)
                            sum += in[i * channels + c];
                        o[i] = sum / (float) channels;
                    }
            });
        }
        // Uses the frames actually decoded, so a file that ends early covers only the part that
        // was read.
        spans.emplace_back (p.segment->hostStartSample, p.segment->hostStartSample + read);
    }
    // Empty spans (a file that vanished) cover nothing.
    spans.erase (std::remove_if (spans.begin(), spans.end(), [] (const SampleSpan& s) { return s.second <= s.first; }), spans.end());
    timeline.covered = mergeSpans (std::move (spans));
    return timeline;
}

// Moves the start and leaves the end where it was. From a start of 1000 with 500 samples, an
// offset of 100 gives start 1100 and 400 samples; an offset of -100 gives start 900 and 600
// samples, the first 100 of them zeros. An offset of the full length or more leaves no samples.
TimelineAudio withCaptureStart (const TimelineAudio& source, juce::int64 offset)
{
    if (source.empty() || offset == 0)
        return source;

    TimelineAudio result;
    result.start = source.start + offset;
    const auto count = (juce::int64) source.samples.size();
    if (offset < count)
    {
        result.samples.resize ((size_t) (count - offset));
        for (juce::int64 i = 0; i < count - offset; ++i)
            result.samples[(size_t) i] = source.at (result.start + i);
    }

    std::vector<SampleSpan> spans;
    const auto sourceEnd = source.end();
    for (const auto& [b, e] : source.covered)
    {
        // Clips each span to what remains; those wholly before the new start vanish.
        const auto begin = std::max (b, result.start), end = std::min (e, sourceEnd);
        if (begin < end)
            spans.emplace_back (begin, end);
    }
    // The added lead-in counts as recorded silence, not as a gap.
    if (offset < 0)
        spans.emplace_back (result.start, source.start);
    result.covered = mergeSpans (std::move (spans));
    return result;
}

// Adds the tracks at their host positions with no scaling or limiting, so the sum can exceed full
// scale. A position counts as covered when at least one track covers it. Null and empty timelines
// are passed over, and must be, or an empty one's start would stretch the range.
TimelineAudio mix (const std::vector<const TimelineAudio*>& timelines)
{
    TimelineAudio result;
    bool any = false;
    juce::int64 earliest = 0, latest = 0;
    for (const auto* t : timelines)
    {
        if (t == nullptr || t->empty())
            continue;
        earliest = any ? std::min (earliest, t->start) : t->start;
        latest = any ? std::max (latest, t->end()) : t->end();
        any = true;
    }
    if (! any)
        return result;

    result.start = earliest;
    result.samples.assign ((size_t) (latest - earliest), 0.0f);
    std::vector<SampleSpan> spans;
    for (const auto* t : timelines)
    {
        if (t == nullptr || t->empty())
            continue;
        float* out = result.samples.data() + (t->start - earliest);
        for (size_t i = 0; i < t->samples.size(); ++i)
            out[i] += t->samples[i];
        spans.insert (spans.end(), t->covered.begin(), t->covered.end());
    }
    result.covered = mergeSpans (std::move (spans));
    return result;
}

// Segments vote for tempo and metre with their length as weight, then the beat, the bar and the
// origin are derived in that order, each from the one before.
BarGrid makeGrid (const std::vector<InstanceCapture>& captures, double sampleRate, juce::StringArray& notes)
{
    BarGrid grid;
    grid.sampleRate = sampleRate;

    std::map<juce::int64, juce::int64> tempos;
    std::map<std::pair<int, int>, juce::int64> metres;
    double smallest = 0.0, largest = 0.0;
    for (const auto& capture : captures)
        for (const auto& segment : capture.segments)
        {
            // At least 1, so a segment whose index gives no length still has a vote.
            const auto weight = std::max<juce::int64> (segment.numSamples, 1);
            if (segment.bpm && *segment.bpm > 0.0)
            {
                const auto bpm = *segment.bpm;
                if (tempos.empty())
                    smallest = largest = bpm;
                smallest = std::min (smallest, bpm);
                largest = std::max (largest, bpm);
                // Keys are hundredths of a bpm, so 120.004 and 120.0 share key 12000 and tiny
                // differences in the reported tempo do not split the vote.
                tempos[roundHalfAway (bpm * 100.0)] += weight;
            }
            if (segment.timeSigNum > 0 && segment.timeSigDen > 0)
                metres[{ segment.timeSigNum, segment.timeSigDen }] += weight;
        }

    if (tempos.empty())
    {
        notes.add ("The host reported no tempo; assuming 120 bpm.");
    }
    else
    {
        juce::int64 bestKey = 0, bestSum = -1;
        // Each tempo is scored with the weight of all tempos within 0.5% of it, so near neighbours
        // support each other. With weights of 100 at 119.98, 300 at 120.00 and 350 at 90.00, the
        // first two both score 400 and beat 90. Keys ascend and only a higher score replaces the
        // best, so the tie goes to 119.98.
        for (const auto& [key, unused] : tempos)
        {
            juce::int64 sum = 0;
            for (const auto& [other, weight] : tempos)
                if (std::abs ((double) (key - other)) <= 0.005 * (double) key)
                    sum += weight;
            if (sum > bestSum)
            {
                bestSum = sum;
                bestKey = key;
            }
        }
        grid.bpm = (double) bestKey / 100.0;
        if (largest - smallest > 0.005 * grid.bpm)
            notes.add ("Tempo changes were captured (" + juce::String (smallest, 2) + " to " + juce::String (largest, 2)
                       + " bpm); they are not supported, so bars are placed with " + juce::String (grid.bpm, 2) + " bpm.");
    }

    if (! metres.empty())
    {
        // On equal weight the first pair in map order stays, so 3/4 wins over 4/4.
        auto best = metres.begin();
        for (auto it = metres.begin(); it != metres.end(); ++it)
            if (it->second > best->second)
                best = it;
        grid.timeSigNum = best->first.first;
        grid.timeSigDen = best->first.second;
        if (metres.size() > 1)
            notes.add ("Time signature changes were captured; they are not supported.");
    }

    // A beat is a quarter note whatever the metre. At 120 bpm and 48 kHz it is 24000 samples, and
    // a 6/8 bar is 6 * 4 / 8 = 3 beats, or 72000.
    grid.samplesPerBeat = sampleRate * 60.0 / grid.bpm;
    grid.barSamples = grid.timeSigNum * 4.0 / grid.timeSigDen * grid.samplesPerBeat;

    // Each segment recorded near the chosen tempo says where beat 0 would fall: a start at sample
    // 108000 with ppqStart 4 and 24000 samples per beat gives 12000. Segments at other tempos are
    // left out, as their beats have another length. The median keeps one stray segment from moving
    // every bar; with an even count it is the upper of the middle two.
    std::vector<double> origins;
    for (const auto& capture : captures)
        for (const auto& segment : capture.segments)
            if (segment.ppqStart && segment.bpm && std::abs (*segment.bpm - grid.bpm) <= 0.005 * grid.bpm)
                origins.push_back ((double) segment.hostStartSample - *segment.ppqStart * grid.samplesPerBeat);
    if (! origins.empty())
    {
        std::sort (origins.begin(), origins.end());
        grid.origin = origins[origins.size() / 2];
    }
    return grid;
}

// On failure to open or a wrong rate, left and right keep their old contents; otherwise both are
// replaced, even if no frame could be read.
bool readStereoSegment (const juce::File& file, double sampleRate, std::vector<float>& left, std::vector<float>& right)
{
    WavReader reader;
    if (! reader.open (file) || std::abs (reader.sampleRate - sampleRate) > 0.5 || reader.frames < 1)
        return false;
    left.assign ((size_t) reader.frames, 0.0f);
    right.assign ((size_t) reader.frames, 0.0f);
    const int channels = reader.channels;
    // Mono goes to both sides, and channels past the second are ignored.
    const int second = channels >= 2 ? 1 : 0;
    std::vector<char> buffer;
    std::vector<float> decoded;
    const auto read = reader.read (reader.frames, buffer, decoded, [&] (juce::int64 first, int frames, const float* in) {
        for (int i = 0; i < frames; ++i)
        {
            left[(size_t) (first + i)] = in[i * channels];
            right[(size_t) (first + i)] = in[i * channels + second];
        }
    });
    // Drops the zeros at the end when the file holds fewer frames than its header says.
    left.resize ((size_t) read);
    right.resize ((size_t) read);
    return read > 0;
}
} // namespace vesk::brain::analysis
