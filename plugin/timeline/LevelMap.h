#pragma once

#include "plugin/timeline/ParamMap.h"
#include "plugin/timeline/SnapshotHandOver.h"

#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>
#include <vector>

namespace vesk::plugin
{
// Level rides in bars, applied after the mode chain with a 30 ms linear ramp
// centred on each ride's edge.
class LevelMap
{
public:
    static constexpr int maxRides = 32;

    struct Span
    {
        double startBar = 0.0;
        double endBar = 0.0;
        float db = 0.0f;
    };

    struct Snapshot
    {
        std::array<Span, maxRides> spans {};
        std::array<float, maxRides> gains {};
        int count = 0;

        float targetAt (double bar) const noexcept;
        // The first span edge after bar (infinity if none): targetAt holds
        // from bar up to it.
        double nextEdgeAfter (double bar) const noexcept;
    };

    LevelMap() { smoother.setRampLength (smoothing); }
    ~LevelMap();

    static std::vector<Span> parse (const juce::var& spans);
    void set (const std::vector<Span>& spans);
    void prepare (double sampleRate);
    float targetAt (double bar) const noexcept { return active != nullptr ? active->targetAt (bar) : 1.0f; }
    juce::var toMetrics() const;
    juce::String toJson() const;
    void collectGarbage() { handOver.collect(); }
    const std::vector<Span>& acceptedSpans() const noexcept { return spans; }

    // Audio thread.
    void process (juce::AudioBuffer<float>& buffer, bool playing, std::optional<double> ppq, double quarterNotesPerBar,
                  double bpm) noexcept;
    void process (juce::AudioBuffer<float>& buffer, const BlockPosition& position) noexcept
    {
        process (buffer, position.playing, position.ppq, position.quarterNotesPerBar, position.bpm);
    }
    void retire (Snapshot* snapshot) noexcept { handOver.retire (snapshot); }
    float currentGain() const noexcept { return smoother.current(); }
    std::size_t retiredWaiting() const noexcept { return handOver.waitingToBeFreed(); }

private:
    std::vector<Span> spans;
    SnapshotHandOver<Snapshot, 8> handOver;
    Snapshot* active = nullptr;

    vesk::dsp::LinearGlide<float> smoother { 1.0f }; // audio thread only; its ramp is the 30 ms smoothing length
    double sampleRate = 44100.0;
    int smoothing = 1323;
};
} // namespace vesk::plugin
