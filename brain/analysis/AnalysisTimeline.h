#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// Capture folders read back: one capture per instance index, its segments put
// back on the host timeline, and the song's one tempo grid. Problems become
// sentences in the caller's notes; nothing here throws.
namespace vesk::brain::analysis
{
// The musician role of an instance, as InstanceInfo::musicianRole holds it.
enum class MarkedRole
{
    none = 0,
    lead = 1,
    adlib = 2,
    doubleOrHarmony = 3,
    instrumental = 4
};

// What the caller knows of one plug-in instance before its capture is read.
struct InstanceInfo
{
    juce::String instanceId;
    int mode = 0; // 0 Vocal, 1 Track, 2 Master
    juce::String trackName;
    bool isAdlib = false;
    int musicianRole = 0; // 0 none, 1 lead vocal, 2 adlib, 3 double or harmony, 4 instrumental
};

// One capture segment file placed on the host timeline.
struct SegmentRef
{
    juce::File file;
    juce::int64 hostStartSample = 0;
    juce::int64 numSamples = 0; // as the index declares it
    std::optional<double> ppqStart;
    std::optional<double> bpm;
    int timeSigNum = 0;
    int timeSigDen = 0;
};

struct InstanceCapture
{
    juce::String instanceId;
    int mode = 0;
    juce::String trackName;
    bool isAdlib = false;
    int musicianRole = 0;
    double sampleRate = 0.0;
    std::vector<SegmentRef> segments;
};

using SampleSpan = std::pair<juce::int64, juce::int64>; // half-open [begin, end)

// Mono audio on the host timeline; what lies outside `covered` was not recorded.
struct TimelineAudio
{
    juce::int64 start = 0;
    std::vector<float> samples;
    std::vector<SampleSpan> covered; // sorted, neither overlapping nor touching

    bool empty() const noexcept { return samples.empty(); }
    juce::int64 end() const noexcept { return start + (juce::int64) samples.size(); }
    float at (juce::int64 position) const noexcept;
};

// The song's single tempo grid. Bar k (from 1) starts at origin + (k - 1) * barSamples.
struct BarGrid
{
    double sampleRate = 0.0;
    double bpm = 120.0;
    int timeSigNum = 4;
    int timeSigDen = 4;
    double samplesPerBeat = 0.0;
    double barSamples = 0.0;
    double origin = 0.0; // host position of quarter note 0, the start of bar 1
};

// A segment beyond this distance from host zero is taken for a bogus position
// rather than allocating a timeline to reach it.
constexpr double maxSegmentSecondsFromZero = 2.0 * 60.0 * 60.0;

// Whether `frames` frames placed at host sample `begin` lie wholly within
// maxSegmentSecondsFromZero of host zero at the rate. Every reader of a capture
// asks this with the frames its file really holds before sizing anything.
bool withinSongBound (juce::int64 begin, juce::int64 frames, double sampleRate) noexcept;

// The note for a segment left out by withinSongBound.
juce::String outOfBoundNote (const juce::File& segmentFile);

// The one rule for what an index's segment "file" may name: a plain file name in
// the capture folder, or an absolute path whose real location lies inside the
// capture folder or the brain's Sessions folder. Anything else (other relative
// paths, links leading out) gives nothing and must never be opened.
std::optional<juce::File> segmentFileFor (const juce::File& captureFolder, const juce::String& named);

// segmentFileFor, writing a warning to the brain log when the index names a file
// the rule refuses.
std::optional<juce::File> segmentFileOrWarn (const juce::File& captureFolder, const juce::File& indexFile, const juce::String& named);

// How notes that reach the model name a segment: its file name alone, whatever
// path the index wrote around it, so no path from outside the capture is quoted.
juce::String segmentNameForNotes (const juce::String& named);

std::vector<InstanceCapture> loadSession (const juce::File& captureFolder, const std::vector<InstanceInfo>& instances, juce::StringArray& notes);

TimelineAudio reassemble (const InstanceCapture& capture, juce::StringArray& notes);

TimelineAudio withCaptureStart (const TimelineAudio& source, juce::int64 offset);

TimelineAudio mix (const std::vector<const TimelineAudio*>& timelines);

BarGrid makeGrid (const std::vector<InstanceCapture>& captures, double sampleRate, juce::StringArray& notes);

// A segment as two channels (a mono file gives the same samples twice).
bool readStereoSegment (const juce::File& file, double sampleRate, std::vector<float>& left, std::vector<float>& right);

// Sorts and joins spans that overlap or touch.
std::vector<SampleSpan> mergeSpans (std::vector<SampleSpan> spans);
} // namespace vesk::brain::analysis
