#pragma once

#include "plugin/timeline/ParamMap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace vesk::eq
{
// The Vocal chain's pitch-correction stage. This version keeps the stage's
// interface, latency and mono output but does not correct pitch yet: it delays
// the mono sum of the input by the latency, so everything downstream (latency
// compensation, dry compare, chains) already behaves as it will.
class TuneStage
{
public:
    explicit TuneStage (juce::AudioProcessorValueTreeState& parameters);

    // Allocates; host preparing thread only.
    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer, const vesk::plugin::ParamMap::Frame& frame) noexcept;

    int getLatencySamples() const noexcept { return latency; }

    // voicing (0..1), detected pitch in Hz, target MIDI note, distance in cents.
    std::array<float, 4> getTelemetry() const noexcept;

private:
    std::atomic<float>* mixParameter = nullptr;
    int mixSlot = -1;

    bool prepared = false;
    int latency = 0;
    int blockSize = 0;
    std::vector<float> scratch;
    std::vector<float> delayLine;
    int writePosition = 0;

    juce::LinearSmoothedValue<float> mixRamp;
};
} // namespace vesk::eq
