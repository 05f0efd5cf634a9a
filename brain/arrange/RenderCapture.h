#pragma once

#include "brain/arrange/ArrangeOps.h"
#include "brain/arrange/RenderWav.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Sample-accurate reads of one capture folder: every instance's audio on the
// host timeline, stitched from its float WAV segments, silent where nothing
// was captured.
namespace vesk::brain::arrange
{
struct CaptureSegment
{
    juce::File file;
    juce::int64 hostStartSample = 0;
    juce::int64 numSamples = 0; // as the index claims
};

struct CaptureInstance
{
    juce::String instanceId;
    juce::String trackName;
    double sampleRate = 0.0;
    int channels = 0; // as the index states it
    std::vector<CaptureSegment> segments;
};

class CaptureStore : public AudioSource
{
public:
    ~CaptureStore() override;
    CaptureStore (const CaptureStore&) = delete;
    CaptureStore& operator= (const CaptureStore&) = delete;

    // Never null: an unreadable folder gives an empty store. Problems are
    // appended to errors, one line each.
    static std::unique_ptr<CaptureStore> open (const juce::File& folder, juce::StringArray& errors);

    const CaptureInstance* find (const juce::String& instanceId) const;
    std::set<juce::String> instanceIds() const;

    // Samples of [from, to) that some segment of the instance claims.
    juce::int64 coveredSamples (const juce::String& instanceId, juce::int64 from, juce::int64 to) const;

    bool readStereo (const juce::String& instanceId, juce::int64 start, int n, float* left, float* right);
    bool readMono (const juce::String& instanceId, juce::int64 start, int n, float* out) override;

private:
    CaptureStore() = default;

    WavFloatReader* readerFor (const CaptureSegment& segment);
    bool read (const juce::String& instanceId, juce::int64 start, int n, float* left, float* right);

    std::map<juce::String, CaptureInstance> instances;
    std::map<juce::String, std::unique_ptr<WavFloatReader>> readers; // null: the file would not open
    std::vector<float> scratch;
    std::mutex lock;
};
} // namespace vesk::brain::arrange
