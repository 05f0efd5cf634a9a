/*
 * Tames sibilance in place on up to two channels, with a high shelf whose depth follows a
 * band-pass detector. Each 16-sample chunk takes two passes: the detector reads the still
 * unfiltered samples and moves the two envelopes, then a shelf built from the chunk's deepest
 * reduction filters the channels. Filter and envelope state carries over between chunks and
 * blocks. prepare must come first, as it sets the follower coefficients and the ramp lengths.
 */
#include "dsp/DeEsser.h"

#include "dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
void DeEsser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    detectorAttack = onePoleCoefficient (0.0001, sampleRate);
    detectorRelease = onePoleCoefficient (0.01, sampleRate);
    reductionAttack = onePoleCoefficient (0.001, sampleRate);
    reductionRelease = onePoleCoefficient (0.04, sampleRate);
    frequencyHz.setRampLength (sampleRate, glideSeconds);
    amountValue.setRampLength (sampleRate, glideSeconds);
    // NaN equals nothing, so setParams below designs the detector for the new sample rate even
    // when the frequency has not changed; this has to precede that call.
    designedHz = std::numeric_limits<float>::quiet_NaN();
    shelfHz = shelfReduction = std::numeric_limits<double>::quiet_NaN();
    setParams (defaultFrequency, 0.0f, true);
    shelf = {};
    reset();
}

void DeEsser::setParams (float frequency, float amountPercent, bool immediate)
{
    const float amount = std::clamp (amountPercent * 0.01f, 0.0f, 1.0f);
    frequencyHz.set (frequency, immediate);
    amountValue.set (amount, immediate);
    // During a glide the redesign is left to process, which makes it once per chunk as the
    // frequency moves.
    if (immediate || ! frequencyHz.isGliding())
        designDetector();
}

void DeEsser::designDetector() noexcept
{
    // Settings arrive every piece while automation plays; an unmoved frequency
    // keeps its design.
    if (frequencyHz.current() == designedHz)
        return;
    designedHz = frequencyHz.current();
    detectorCoefficients = BiquadCoefficients::bandPass (sampleRate, designedHz, detectorQ);
}

void DeEsser::clearState() noexcept
{
    for (auto& s : detectorState)
        s.reset();
    for (auto& s : shelfState)
        s.reset();
    detectorEnvelope = 0.0;
    reductionEnvelope = 0.0;
}

void DeEsser::reset() noexcept
{
    clearState();
    reportedReduction.store (0.0f, std::memory_order_relaxed);
}

bool DeEsser::isIdle() const noexcept
{
    // A zero amount is not enough: the reduction must first fall under 0.01 dB, or the shelf would
    // drop out while still cutting.
    return amountValue.target() <= 0.0f && ! amountValue.isGliding() && reductionEnvelope < 0.01;
}

void DeEsser::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (amountValue.target() <= 0.0f && ! amountValue.isGliding() && reductionEnvelope < 0.01)
    {
        clearState();
        reportedReduction.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const int n = buffer.getNumSamples();
    if (n < 1)
    {
        reportedReduction.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const int channels = std::min (2, buffer.getNumChannels());
    float* data[2] = {};
    for (int c = 0; c < channels; ++c)
        data[c] = buffer.getWritePointer (c);

    double blockReduction = 0.0;
    for (int start = 0; start < n; start += chunk)
    {
        const int len = std::min (chunk, n - start);
        if (frequencyHz.isGliding())
        {
            frequencyHz.skip (len);
            designDetector();
        }
        // The value at the chunk's end holds for all its samples: 0.5 puts the threshold at -30 dB
        // and the limit at 5 dB.
        const double a = amountValue.skip (len);
        const double threshold = -15.0 - 30.0 * a;
        const double limit = 10.0 * a;

        double chunkReduction = 0.0;
        for (int i = start; i < start + len; ++i)
        {
            double w = 0.0;
            // The louder channel drives the detector, so both get the same cut.
            for (int c = 0; c < channels; ++c)
                w = std::max (w, std::abs (detectorState[c].process (detectorCoefficients, double (data[c][i]))));

            detectorEnvelope = follow (detectorEnvelope, w, detectorEnvelope < w ? detectorAttack : detectorRelease);
            // The 1e-9 floor keeps the logarithm finite on silence. With a at 0.5, a level of -26
            // dB lies 4 dB over and asks for 3 dB; -20 dB would ask for 7.5 and is held to 5.
            const double over = std::clamp ((20.0 * std::log10 (std::max (detectorEnvelope, 1e-9)) - threshold) * 0.75, 0.0, limit);
            reductionEnvelope = follow (reductionEnvelope, over, reductionEnvelope < over ? reductionAttack : reductionRelease);
            chunkReduction = std::max (chunkReduction, reductionEnvelope);
        }

        const double detectorHz = BiquadCoefficients::clampFrequency (sampleRate, frequencyHz.current());
        const double hz = 0.7 * detectorHz;
        // After prepare the stored values are NaN, so the first chunk processed builds its shelf.
        if (hz != shelfHz || chunkReduction != shelfReduction)
        {
            if (hz != shelfHz)
                shelfTerms = BiquadCoefficients::termsFor (sampleRate, hz, shelfQ);
            shelfHz = hz;
            shelfReduction = chunkReduction;
            shelf = BiquadCoefficients::highShelf (shelfTerms, BiquadCoefficients::amplitudeFor (-chunkReduction));
        }
        for (int c = 0; c < channels; ++c)
            shelfState[c].process (shelf, data[c] + start, len);
        blockReduction = std::max (blockReduction, chunkReduction);
    }
    reportedReduction.store (static_cast<float> (blockReduction), std::memory_order_relaxed);
}
} // namespace vesk::dsp
