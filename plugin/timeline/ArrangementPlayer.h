#pragma once

#include "plugin/timeline/SessionsGuard.h"
#include "plugin/timeline/SnapshotHandOver.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vesk::plugin
{
// Plays a file the brain rendered for this track in place of the track's input,
// locked to the host timeline (file frame 0 = host sample 0), with 5 ms
// crossfades on every change.
class ArrangementPlayer
{
public:
    struct Clip
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        juce::int64 length = 0;
        bool playable = false;
    };

    struct Result
    {
        std::unique_ptr<Clip> clip;
        juce::String error;
    };

    struct Info
    {
        bool active = false;
        bool loaded = false;
        juce::String file, jobId, label, error;
        juce::int64 lengthSamples = 0;
    };

    ArrangementPlayer();
    ~ArrangementPlayer();

    std::function<void()> onInfoChanged;
    // Where a file may come from; by default the brain's Sessions folder.
    PathGuard pathAllowed = liesInsideBrainSessions;

    void prepare (double rate);
    void load (const juce::String& file, const juce::String& jobId, const juce::String& label);
    void clear();
    void collectGarbage() { handOver.collect(); }
    juce::var toMetrics() const;
    const Info& getInfo() const noexcept { return info; }

    void setBypassed (bool shouldBypass) noexcept { bypassed.store (shouldBypass); }
    bool isBypassed() const noexcept { return bypassed.load(); }

    // Audio thread.
    void process (juce::AudioBuffer<float>& buffer, bool playing, juce::int64 timeInSamples) noexcept;
    float currentMix() const noexcept { return mix; }

    // Message thread, for tests: runs until no load is in flight or the time is up.
    bool waitForLoader (int milliseconds);

private:
    class Loader;

    void startLoad();
    void finishLoad (juce::int64 loadGeneration, Result result);
    void fail (const juce::String& message);
    void publish (std::unique_ptr<Clip> clip);
    void notifyInfoChanged();
    bool usable (const Clip* clip) const noexcept;
    static std::unique_ptr<Clip> placeholder();
    static std::unique_ptr<Clip> stopClip();

    std::atomic<double> projectRate { 0.0 };
    std::atomic<bool> bypassed { false };
    SnapshotHandOver<Clip, 16> handOver;
    Info info;
    std::atomic<juce::int64> generation { 0 };
    std::shared_ptr<std::atomic<ArrangementPlayer*>> alive;
    std::unique_ptr<Loader> loader;

    // Audio thread only.
    Clip* activeClip = nullptr;
    Clip* pendingClip = nullptr;
    double audioRate = 0.0;
    // Mix and clip gain are slewed by a fixed step per sample, not glided: a
    // fade reversed half-way must turn back from where it is at the same speed
    // (a full fade always takes 5 ms), which a glide of fixed length would not.
    float fadeStep = 1.0f;
    float mix = 0.0f;
    float clipGain = 1.0f;
};
} // namespace vesk::plugin
