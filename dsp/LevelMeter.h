#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace vesk::dsp
{
// Output meter: RMS with a 300 ms time constant, a held peak falling 12 dB per
// second, and the stereo correlation of channels 0 and 1 over about a second.
// The readings are atomics, so another thread may read them while process runs.
class LevelMeter
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    std::atomic<float> rmsDb { -100.0f };
    std::atomic<float> peakDb { -100.0f };
    std::atomic<float> correlation { 1.0f };

private:
    double sampleRate = 48000.0;
    double meanSquare = 0.0;
    float peak = 0.0f;
    double leftEnergy = 0.0, rightEnergy = 0.0, crossEnergy = 0.0;
    // Per-block decays for blocks of decayLength samples (0: none worked out yet).
    int decayLength = 0;
    double rmsFollow = 0.0, peakFall = 1.0, correlationDecay = 1.0;
};
} // namespace vesk::dsp
