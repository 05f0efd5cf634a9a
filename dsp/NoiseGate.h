#pragma once

#include "dsp/BiquadCoefficients.h"
#include "dsp/BiquadState.h"
#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

namespace vesk::dsp
{
// Downward gate on channels 0 and 1: high-passed linked side chain, 4 dB
// hysteresis, hold, opening and closing times, a gliding depth and a 2 ms
// look-ahead. The audio is always delayed by the look-ahead, gate on or off.
class NoiseGate
{
public:
    struct Params
    {
        bool enabled = false;
        float thresholdDb = -50.0f; // opening threshold, dB of side-chain power
        float rangeDb = 20.0f;      // depth when closed, dB, positive
        float attackMs = 1.0f;
        float holdMs = 60.0f;
        float releaseMs = 120.0f;
    };

    static constexpr double glideSeconds = 0.02;
    static constexpr float hysteresisDb = 4.0f;

    void prepare (double sampleRate);
    void setParams (const Params& params, bool immediate);
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Look-ahead D in samples: channels 0 and 1 come out this late.
    int getLatencySamples() const noexcept { return lookAhead; }

    // Largest attenuation of the last block, dB, never negative.
    float getReductionDb() const noexcept { return reportedReduction.load (std::memory_order_relaxed); }

    bool isOpen() const noexcept { return open; }
    double getGainDb() const noexcept { return gainDb; }
    int getHoldSamples() const noexcept { return holdLength; }
    int getRingSize() const noexcept { return static_cast<int> (rings[0].size()); }
    const LinearGlide<float>& depth() const noexcept { return depthDb; }

private:
    double sampleRate = 48000.0;
    int lookAhead = 96;
    Params params;
    double openingCoeff = 0.0, closingCoeff = 0.0;
    bool timesValid = false; // the coefficients and hold follow params' times
    int holdLength = 0;
    LinearGlide<float> depthDb;

    BiquadCoefficients sideChain;
    BiquadState sideChainState[2];
    double riseCoeff = 0.0, fallCoeff = 0.0;

    std::vector<float> rings[2];
    int mask = 0;
    int ringPos[2] = {};

    double power = 0.0;
    // The threshold as powers, made when it moves rather than every block.
    double openingPower = 1.0, holdingPower = 1.0;
    double gainDb = 0.0; // 0 = open, negative = attenuating
    bool open = false;
    int holdCounter = 0;
    std::atomic<float> reportedReduction { 0.0f };
};
} // namespace vesk::dsp
