#pragma once

#include "dsp/BiquadCoefficients.h"
#include "dsp/BiquadState.h"
#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <limits>

namespace vesk::dsp
{
// Sibilance control on channels 0 and 1: a band-pass detector at the chosen
// frequency drives a high-shelf cut from 0.7 x that frequency, redesigned every
// 16 samples. One amount sets both threshold (-15 to -45 dB) and depth (0 to 10 dB).
class DeEsser
{
public:
    static constexpr double glideSeconds = 0.03;
    static constexpr int chunk = 16;
    static constexpr float defaultFrequency = 6500.0f;
    static constexpr double detectorQ = 1.5;

    void prepare (double sampleRate);
    void setParams (float frequencyHz, float amountPercent, bool immediate);
    void reset() noexcept;
    void clearState() noexcept;
    void designDetector() noexcept;
    bool isIdle() const noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Largest reduction of the last block, dB, never negative.
    float getReductionDb() const noexcept { return reportedReduction.load (std::memory_order_relaxed); }

    const MultiplicativeGlide<float>& frequency() const noexcept { return frequencyHz; }
    const LinearGlide<float>& amount() const noexcept { return amountValue; }
    const BiquadCoefficients& detector() const noexcept { return detectorCoefficients; }
    const BiquadCoefficients& lastShelf() const noexcept { return shelf; }
    double getReductionEnvelopeDb() const noexcept { return reductionEnvelope; }

private:
    double sampleRate = 48000.0;
    MultiplicativeGlide<float> frequencyHz { defaultFrequency };
    LinearGlide<float> amountValue { 0.0f };
    BiquadCoefficients detectorCoefficients, shelf;
    float designedHz = std::numeric_limits<float>::quiet_NaN(); // what detectorCoefficients were made for
    // What the shelf was last made from, so a chunk whose frequency and
    // reduction held keeps it (and one whose frequency held keeps its terms).
    BiquadCoefficients::Terms shelfTerms;
    double shelfHz = std::numeric_limits<double>::quiet_NaN(), shelfReduction = std::numeric_limits<double>::quiet_NaN();
    BiquadState detectorState[2], shelfState[2];
    double detectorEnvelope = 0.0;  // linear amplitude
    double reductionEnvelope = 0.0; // dB
    double detectorAttack = 0.0, detectorRelease = 0.0;
    double reductionAttack = 0.0, reductionRelease = 0.0;
    std::atomic<float> reportedReduction { 0.0f };
};
} // namespace vesk::dsp
