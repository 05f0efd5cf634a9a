#pragma once

#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <limits>

namespace vesk::dsp
{
// Feed-forward soft-knee compressor, detector linked over every channel, no
// look-ahead. The largest reduction of the last block may be read from any thread.
class Compressor
{
public:
    struct Params
    {
        float thresholdDb = 0.0f;
        float ratio = 2.0f;
        float attackMs = 10.0f;
        float releaseMs = 120.0f;
        float makeupDb = 0.0f;
        float kneeDb = 6.0f;
    };

    static constexpr double glideSeconds = 0.02;
    // An envelope this close to 0 dB while below the knee comes to rest at 0.
    static constexpr double restSnapDb = 1e-4;

    void prepare (double sampleRate);
    void setParams (const Params& params, bool immediate);
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Gain change in dB for a detector level (0 below the knee, negative above).
    static float gainComputerDb (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept;

    // Largest gain reduction of the last block, dB, never negative.
    float getReductionDb() const noexcept { return reportedReduction.load (std::memory_order_relaxed); }

    double getEnvelopeDb() const noexcept { return envelopeDb; }
    const LinearGlide<float>& threshold() const noexcept { return thresholdDb; }
    const LinearGlide<float>& ratio() const noexcept { return ratioValue; }
    const LinearGlide<float>& makeup() const noexcept { return makeupDb; }

private:
    double sampleRate = 48000.0;
    double attackCoeff = 0.0, releaseCoeff = 0.0;
    // The times the coefficients were made from: automation resends settings
    // every piece, and an unmoved time needs no exp.
    float coefficientAttackMs = std::numeric_limits<float>::quiet_NaN();
    float coefficientReleaseMs = std::numeric_limits<float>::quiet_NaN();
    double envelopeDb = 0.0; // 0 = no reduction, negative = reduction
    float knee = 6.0f;
    LinearGlide<float> thresholdDb, ratioValue { 2.0f }, makeupDb;
    std::atomic<float> reportedReduction { 0.0f };
};
} // namespace vesk::dsp
