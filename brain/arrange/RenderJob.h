#pragma once

#include "brain/arrange/ArrangeModel.h"
#include "brain/arrange/RenderCapture.h"

#include <atomic>
#include <functional>
#include <optional>

// Rendering a plan into a job folder of the render store: one stereo float
// WAV per output track and a manifest, written under a ".partial" name and
// renamed only when complete; and the background thread that runs it.
namespace vesk::brain::arrange
{
struct RenderClip
{
    juce::String sourceInstanceId;
    juce::int64 srcStartSample = 0;
    juce::int64 dstStartSample = 0;
    juce::int64 lengthSamples = 0;
    juce::int64 fadeInSamples = 0, fadeOutSamples = 0;
    float gain = 1.0f;
};

struct RenderedTrack
{
    juce::String name;
    juce::String file; // inside the job folder
    juce::int64 numSamples = 0;
};

struct RenderManifest
{
    juce::String jobId;
    juce::String createdAt;
    double sampleRate = 0.0;
    std::vector<RenderedTrack> tracks;
    juce::StringArray warnings;
    ArrangementPlan plan;

    juce::var toJson() const;
    static std::optional<RenderManifest> fromJson (const juce::var& json, juce::StringArray& errors);
};

struct RenderResult
{
    bool cancelled = false;
    juce::StringArray errors;
    RenderManifest manifest;
    juce::File directory;
};

using RenderProgress = std::function<void (double fraction, const juce::String& text)>;

float fadeInGain (juce::int64 i, juce::int64 n);
float fadeOutGain (juce::int64 i, juce::int64 n);

// The track's clips in mixing order with their joints worked out.
std::vector<RenderClip> planTrackForRender (const OutputTrack& track, double sampleRate);

// A file name (without extension) that no file system refuses.
juce::String fileNameForTrack (const juce::String& trackName);

RenderResult renderPlan (const juce::File& captureFolder, const juce::String& jobId, const ArrangementPlan& plan, CaptureStore& store, const RenderProgress& progress,
                         const std::atomic<bool>* cancel);

class RenderJob : public juce::Thread
{
public:
    using Done = std::function<void (RenderResult)>;

    RenderJob (juce::File captureFolder, juce::String jobId, ArrangementPlan plan, RenderProgress progress, Done done);
    // Cancels and waits for the render to stop (within one block); never kills it.
    ~RenderJob() override;

    void start() { startThread(); }
    void cancel() { cancelled.store (true); }
    void run() override;

private:
    juce::File captureFolder;
    juce::String jobId;
    ArrangementPlan plan;
    RenderProgress progress;
    Done done;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (RenderJob)
};
} // namespace vesk::brain::arrange
