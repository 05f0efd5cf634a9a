#pragma once

#include "dsp/DelayLine.h"
#include "dsp/Glide.h"

#include <array>
#include <limits>
#include <utility>

namespace vesk::dsp
{
// A figure-of-eight plate: pre-delay, input band limiting, four input
// diffusers and two cross-coupled tank halves, stereo taps from both.
// Lengths are given at 29761 Hz and scaled to the sample rate.
class PlateReverb
{
public:
    struct HalfSpec
    {
        int modulatedAllPass, firstDelay, secondAllPass, secondDelay;
    };
    static constexpr std::array<HalfSpec, 2> halfSpecs { { { 672, 4453, 1800, 3720 }, { 908, 4217, 2656, 3163 } } };
    static constexpr std::array<int, 4> diffuserLengths { 142, 107, 379, 277 };
    // Output taps: seven for the left sum, then seven for the right (see process).
    static constexpr std::array<int, 14> tapLengths { 266, 2974, 1913, 1996, 1990, 187, 1066,
                                                      353, 3627, 1228, 2673, 2111, 335, 121 };
    // The line each tap reads: the half, then the element as scaledTankLength
    // numbers them (1 first delay, 2 second all-pass, 3 second delay).
    static constexpr std::array<std::pair<int, int>, 14> tapSources { { { 1, 1 }, { 1, 1 }, { 1, 2 }, { 1, 3 }, { 0, 1 }, { 0, 2 }, { 0, 3 },
                                                                        { 0, 1 }, { 0, 1 }, { 0, 2 }, { 1, 2 }, { 1, 2 }, { 1, 3 }, { 0, 3 } } };

    void prepare (double sampleRate);
    void setParams (float decaySeconds, float preDelayMs, float highCutHz, bool immediate) noexcept;
    void reset() noexcept;

    // Mono in, wet stereo out (the outputs are overwritten).
    void process (const float* input, float* left, float* right, int count) noexcept;

    // A nominal length at this rate: nearest integer (ties to even), at least 1.
    int scaled (int nominal) const noexcept;

    float scale() const noexcept { return lengthScale; }
    float loopTime() const noexcept { return loopSeconds; }
    float decayGain() const noexcept { return decayGlide.target(); }
    float preDelaySamples() const noexcept { return (float) preDelayGlide.target(); }
    float highCutCoefficient() const noexcept { return highCutGlide.target(); }
    int preDelayLineSize() const noexcept { return preDelayLine.size(); }
    int scaledTankLength (int half, int element) const noexcept;
    float lfoPhase (int half) const noexcept { return halves[(size_t) half].phase; }

private:
    struct AllPass
    {
        DelayLine line;
        int length = 1;
    };
    struct Half
    {
        AllPass modulated;
        DelayLine firstDelay;
        int firstLength = 1;
        AllPass second;
        DelayLine secondDelay;
        int secondDelayLength = 1;
        float damping = 0.0f;
        float phase = 0.0f;
    };

    // Every read of the tank, the diffusers and the taps reaches at least
    // runLength samples back, so a run that long takes its reads before its
    // writes, each stage as one pass over the run; the arithmetic of each
    // sample is what it would be a sample at a time.
    static constexpr int maxRun = 64;
    void processRun (const float* input, float* left, float* right, int n) noexcept;
    void runHalf (Half& half, const float* u, const float* decay, float increment, int n) noexcept;
    const DelayLine& tapLine (size_t tap) const noexcept;

    double rate = 0.0;
    float lengthScale = 1.0f;
    float modulationDepth = 0.0f;
    float lfoIncrement = 0.0f;
    float dampingCoefficient = 0.0f;
    float inputBandCoefficient = 0.0f;
    float loopSeconds = 0.0f;

    DelayLine preDelayLine;
    std::array<AllPass, 4> diffusers;
    std::array<Half, 2> halves;
    std::array<int, 14> taps {};
    int runLength = 1;

    LinearGlide<float> decayGlide, highCutGlide;
    LinearGlide<double> preDelayGlide; // in samples: float steps drift over a long glide
    // The settings the decay gain and high-cut coefficient were worked out
    // from: automation resends every setting each piece, and an unmoved one
    // needs no pow or exp.
    float gainFromDecay = std::numeric_limits<float>::quiet_NaN(), heldDecayGain = 1.0f;
    float coefficientFromCut = std::numeric_limits<float>::quiet_NaN(), cutCoefficient = 1.0f;
    float inputBand = 0.0f;
    std::array<float, 2> lowPass1 {}, lowPass2 {};
};
} // namespace vesk::dsp
