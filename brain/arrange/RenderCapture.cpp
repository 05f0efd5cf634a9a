/*
 * Loads capture index files into a table of instances, then serves their audio by position on the
 * host timeline. CaptureStore::open fills the table once and keeps just the segments whose files
 * open and hold frames. The read methods go through one shared routine that zeroes the output and
 * copies in each overlapping segment, opening WAV readers on first use. That routine takes the
 * lock for the reader cache and scratch buffer; the instance table is not changed after loading,
 * so lookups and coverage counts go without it.
 */
#include "brain/arrange/RenderCapture.h"

#include "brain/analysis/AnalysisTimeline.h"

#include <algorithm>

namespace vesk::brain::arrange
{
CaptureStore::~CaptureStore() = default;

// A bad segment is dropped alone, and an index without a usable id or rate drops one instance; the
// rest still loads. An instance whose segments were all dropped stays in the table, so reading it
// succeeds with silence, while an unknown id makes the read return false.
std::unique_ptr<CaptureStore> CaptureStore::open (const juce::File& folder, juce::StringArray& errors)
{
    std::unique_ptr<CaptureStore> store (new CaptureStore());
    if (! folder.isDirectory())
    {
        errors.add ("session directory not found: " + folder.getFullPathName());
        return store;
    }

    for (const auto& index : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        const auto json = juce::JSON::parse (index);
        const auto* object = json.getDynamicObject();
        // Other JSON files of the folder (reference records and the like) pass unnoticed.
        if (object == nullptr || ! object->hasProperty ("instanceId") || ! object->hasProperty ("segments"))
            continue;

        CaptureInstance instance;
        instance.instanceId = json["instanceId"].toString();
        instance.trackName = json["trackName"].toString();
        instance.sampleRate = (double) json["sampleRate"];
        instance.channels = (int) json["channels"];
        // Written as a negated comparison so that a NaN rate is refused along with zero, negative
        // and absent ones.
        if (instance.instanceId.isEmpty() || ! (instance.sampleRate > 0.0))
        {
            errors.add (index.getFileName() + ": missing instanceId or sampleRate");
            continue;
        }

        if (const auto* segments = json["segments"].getArray())
        {
            for (const auto& entry : *segments)
            {
                const auto named = entry["file"].toString();
                CaptureSegment segment;
                segment.hostStartSample = (juce::int64) entry["hostStartSample"];
                segment.numSamples = (juce::int64) entry["numSamples"];
                const auto file = analysis::segmentFileOrWarn (folder, index, named);
                if (! file || segment.numSamples <= 0 || ! file->existsAsFile())
                {
                    errors.add (index.getFileName() + ": segment file missing or empty: " + analysis::segmentNameForNotes (named));
                    continue;
                }
                segment.file = *file;
                // Everything later sizes itself from numSamples: it counts only
                // the frames the file really holds, and only within a song's length.
                // (The header is read and the file closed again: a long session's
                // segments are opened only when read.)
                WavFloatReader header;
                juce::String unreadable;
                if (! header.open (segment.file, unreadable))
                    continue; // it would read as silence
                // With an index claiming 48000 frames and a file holding 40000, 40000 are kept, so
                // coveredSamples does not count the last 8000 on this segment's account.
                segment.numSamples = std::min (segment.numSamples, header.numFrames);
                if (segment.numSamples <= 0)
                    continue;
                if (! analysis::withinSongBound (segment.hostStartSample, segment.numSamples, instance.sampleRate))
                {
                    errors.add (index.getFileName() + ": " + analysis::outOfBoundNote (segment.file));
                    continue;
                }
                instance.segments.push_back (std::move (segment));
            }
        }
        auto id = instance.instanceId;
        store->instances[id] = std::move (instance); // a later index of one id replaces the earlier
    }
    return store;
}

// The pointer refers into the store's own map and is valid as long as the store lives.
const CaptureInstance* CaptureStore::find (const juce::String& instanceId) const
{
    const auto it = instances.find (instanceId);
    return it == instances.end() ? nullptr : &it->second;
}

std::set<juce::String> CaptureStore::instanceIds() const
{
    std::set<juce::String> ids;
    for (const auto& [id, instance] : instances)
        ids.insert (id);
    return ids;
}

juce::int64 CaptureStore::coveredSamples (const juce::String& instanceId, juce::int64 from, juce::int64 to) const
{
    const auto* instance = find (instanceId);
    if (instance == nullptr)
        return 0;
    // Segments may overlap, so the clipped spans are merged before their lengths are summed. For
    // the range 0 to 120, segments 0-100 and 50-150 clip to 0-100 and 50-120; added singly they
    // would give 170, while 120 samples are covered.
    std::vector<Span> spans;
    for (const auto& s : instance->segments)
        spans.push_back ({ std::max (from, s.hostStartSample), std::min (s.hostStartSample + s.numSamples, to) });
    juce::int64 covered = 0;
    for (const auto& span : mergeSpans (std::move (spans)))
        covered += span.endSample - span.startSample;
    return covered;
}

bool CaptureStore::readStereo (const juce::String& instanceId, juce::int64 start, int n, float* left, float* right)
{
    return read (instanceId, start, n, left, right);
}

// Mono here means the first channel of each segment, not a mix of both sides.
bool CaptureStore::readMono (const juce::String& instanceId, juce::int64 start, int n, float* out)
{
    return read (instanceId, start, n, out, nullptr);
}

// Opens a file once per path and caches the outcome, including a null for failure. The map owns
// the reader; call this with the lock held, as read does.
WavFloatReader* CaptureStore::readerFor (const CaptureSegment& segment)
{
    const auto path = segment.file.getFullPathName();
    if (const auto it = readers.find (path); it != readers.end())
        return it->second.get();
    auto reader = std::make_unique<WavFloatReader>();
    juce::String error;
    if (! reader->open (segment.file, error))
        reader.reset(); // never tried again for this store
    return (readers[path] = std::move (reader)).get();
}

bool CaptureStore::read (const juce::String& instanceId, juce::int64 start, int n, float* left, float* right)
{
    const std::lock_guard<std::mutex> hold (lock);
    const auto* instance = find (instanceId);
    if (instance == nullptr)
        return false;
    if (n <= 0)
        return true;
    // Silence goes in first, so gaps between segments and segments that cannot be read need no
    // handling of their own.
    std::fill (left, left + n, 0.0f);
    if (right != nullptr)
        std::fill (right, right + n, 0.0f);

    for (const auto& segment : instance->segments)
    {
        // Asked for 500 samples from 1000, a segment starting at 1200 with 600 samples gives from
        // 1200 and to 1500: its first 300 frames land at output offset 200. Where segments
        // overlap, the later one in the list overwrites the earlier.
        const auto from = std::max (start, segment.hostStartSample);
        const auto to = std::min (segment.hostStartSample + segment.numSamples, start + n);
        if (from >= to)
            continue;
        auto* reader = readerFor (segment);
        if (reader == nullptr)
            continue;
        const auto frames = (int) (to - from);
        const auto channels = reader->numChannels;
        const auto needed = (size_t) frames * (size_t) channels;
        if (scratch.size() < needed)
            scratch.resize (needed);
        if (! reader->readFrames (from - segment.hostStartSample, frames, scratch.data()))
            continue;
        const auto offset = (size_t) (from - start);
        // A one-channel segment feeds the same samples to both sides.
        const int rightChannel = channels >= 2 ? 1 : 0;
        for (int i = 0; i < frames; ++i)
        {
            const auto* frame = scratch.data() + (size_t) i * (size_t) channels;
            left[offset + (size_t) i] = frame[0];
            if (right != nullptr)
                right[offset + (size_t) i] = frame[rightChannel];
        }
    }
    return true;
}
} // namespace vesk::brain::arrange
