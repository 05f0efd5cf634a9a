#include "dsp/PlateReverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::dsp
{
namespace
{
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
constexpr std::array<float, 4> diffuserGains { 0.75f, 0.75f, 0.625f, 0.625f };
constexpr float tankDiffusion = 0.7f;
} // namespace

int PlateReverb::scaled (int nominal) const noexcept
{
    return std::max (1, (int) std::nearbyint ((float) nominal * lengthScale));
}

int PlateReverb::scaledTankLength (int half, int element) const noexcept
{
    const auto& h = halves[(size_t) half];
    const int lengths[4] = { h.modulated.length, h.firstLength, h.second.length, h.secondDelayLength };
    return lengths[element];
}

void PlateReverb::prepare (double sampleRate)
{
    rate = sampleRate;
    lengthScale = (float) (sampleRate / 29761.0);
    modulationDepth = 8.0f * lengthScale;
    lfoIncrement = (float) (1.0 / sampleRate);
    dampingCoefficient = (float) (1.0 - std::exp (-2.0 * std::numbers::pi * 7000.0 / sampleRate));
    inputBandCoefficient = (float) (1.0 - std::exp (-2.0 * std::numbers::pi * 120.0 / sampleRate));

    preDelayLine.allocate ((int) std::lround (0.12 * sampleRate) + 3);

    for (size_t i = 0; i < diffusers.size(); ++i)
    {
        diffusers[i].length = scaled (diffuserLengths[i]);
        diffusers[i].line.allocate (diffusers[i].length + 1);
    }

    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = scaled (tapLengths[i]);
    // A line is as long as its loop or its longest output tap, whichever is
    // longer: one tap (2673) reaches past its all-pass (2656).
    std::array<std::array<int, 4>, 2> longestTap {};
    for (size_t i = 0; i < taps.size(); ++i)
    {
        const auto [half, element] = tapSources[i];
        auto& longest = longestTap[(size_t) half][(size_t) element];
        longest = std::max (longest, taps[i]);
    }

    int loopSamples = 0;
    for (size_t i = 0; i < halves.size(); ++i)
    {
        auto& h = halves[i];
        const auto& nominal = halfSpecs[i];
        const auto& tapped = longestTap[i];
        h.modulated.length = scaled (nominal.modulatedAllPass);
        h.modulated.line.allocate (h.modulated.length + (int) std::ceil (modulationDepth) + 3);
        h.firstLength = scaled (nominal.firstDelay);
        h.firstDelay.allocate (std::max (h.firstLength, tapped[1]) + 1);
        h.second.length = scaled (nominal.secondAllPass);
        h.second.line.allocate (std::max (h.second.length, tapped[2]) + 1);
        h.secondDelayLength = scaled (nominal.secondDelay);
        h.secondDelay.allocate (std::max (h.secondDelayLength, tapped[3]) + 1);
        loopSamples += h.modulated.length + h.firstLength + h.second.length + h.secondDelayLength;
    }
    loopSeconds = (float) (loopSamples / sampleRate);

    const int ramp = (int) std::floor (0.05 * sampleRate);
    decayGlide.setRampLength (ramp);
    preDelayGlide.setRampLength (ramp);
    highCutGlide.setRampLength (ramp);
    gainFromDecay = coefficientFromCut = std::numeric_limits<float>::quiet_NaN();
    setParams (1.6f, 20.0f, 8000.0f, true);
    reset();
}

void PlateReverb::setParams (float decaySeconds, float preDelayMs, float highCutHz, bool immediate) noexcept
{
    const float decay = std::clamp (decaySeconds, 0.3f, 6.0f);
    if (! (decay == gainFromDecay))
    {
        gainFromDecay = decay;
        heldDecayGain = (float) std::pow (10.0, loopSeconds * -1.5 / decay);
    }
    decayGlide.set (heldDecayGain, immediate);

    double preDelay = preDelayMs * 0.001 * rate;
    if (! (preDelay >= 1.0))
        preDelay = 1.0;
    preDelayGlide.set (std::min (preDelay, 0.12 * rate), immediate);

    const float cut = std::clamp (highCutHz, 1000.0f, 20000.0f);
    if (! (cut == coefficientFromCut))
    {
        coefficientFromCut = cut;
        cutCoefficient = (float) (1.0 - std::exp (-2.0 * std::numbers::pi * cut / rate));
    }
    highCutGlide.set (cutCoefficient, immediate);
}

void PlateReverb::reset() noexcept
{
    preDelayLine.clear();
    for (auto& d : diffusers)
        d.line.clear();
    for (auto& h : halves)
    {
        h.modulated.line.clear();
        h.firstDelay.clear();
        h.second.line.clear();
        h.secondDelay.clear();
        h.damping = 0.0f;
    }
    halves[0].phase = 0.0f;
    halves[1].phase = 0.25f;
    inputBand = 0.0f;
    lowPass1.fill (0.0f);
    lowPass2.fill (0.0f);
}

void PlateReverb::runHalf (Half& h, float u, float decay, float increment) noexcept
{
    h.phase += increment;
    h.phase -= std::floor (h.phase);
    const float m = std::sin (twoPi * h.phase) * modulationDepth + (float) h.modulated.length;
    const int k = (int) m;
    const float o = h.modulated.line.readInterpolated (k, m - (float) k);
    const float w = u - tankDiffusion * o;
    h.modulated.line.write (w);

    float p = h.firstDelay.read (h.firstLength);
    h.firstDelay.write (tankDiffusion * w + o);

    h.damping += (p - h.damping) * dampingCoefficient;
    p = h.damping;

    const float q = std::clamp (decay + 0.15f, 0.25f, 0.5f);
    const float d = h.second.line.read (h.second.length);
    const float w2 = p + q * d;
    h.second.line.write (w2);
    h.secondDelay.write (d - q * w2);
}

void PlateReverb::process (const float* input, float* left, float* right, int count) noexcept
{
    auto& h0 = halves[0];
    auto& h1 = halves[1];

    for (int i = 0; i < count; ++i)
    {
        preDelayLine.write (input[i]);
        const double pre = preDelayGlide.next();
        const int k = (int) pre;
        // After the write, k back from the next position is k - 1 samples ago.
        const float a = preDelayLine.read (k);
        const float b = preDelayLine.read (k + 1);
        const float value = a + (b - a) * (float) (pre - k);

        inputBand += (value - inputBand) * inputBandCoefficient;
        float v = value - inputBand;

        for (size_t j = 0; j < diffusers.size(); ++j)
        {
            auto& ap = diffusers[j];
            const float g = diffuserGains[j];
            const float d = ap.line.read (ap.length);
            const float w = v + g * d;
            ap.line.write (w);
            v = d - g * w;
        }

        const float decay = decayGlide.next();
        const float c0 = h1.secondDelay.read (h1.secondDelayLength);
        const float c1 = h0.secondDelay.read (h0.secondDelayLength);
        runHalf (h0, v + decay * c0, decay, lfoIncrement);
        runHalf (h1, v + decay * c1, decay, lfoIncrement * 0.8f);

        const auto& t = taps;
        const float sumLeft = h1.firstDelay.tap (t[0]) + h1.firstDelay.tap (t[1]) - h1.second.line.tap (t[2])
                              + h1.secondDelay.tap (t[3]) - h0.firstDelay.tap (t[4]) - h0.second.line.tap (t[5])
                              - h0.secondDelay.tap (t[6]);
        const float sumRight = h0.firstDelay.tap (t[7]) + h0.firstDelay.tap (t[8]) - h0.second.line.tap (t[9])
                               + h1.second.line.tap (t[10]) - h1.second.line.tap (t[11]) - h1.secondDelay.tap (t[12])
                               - h0.secondDelay.tap (t[13]);

        const float h = highCutGlide.next();
        lowPass1[0] += (0.5f * sumLeft - lowPass1[0]) * h;
        lowPass2[0] += (lowPass1[0] - lowPass2[0]) * h;
        lowPass1[1] += (0.5f * sumRight - lowPass1[1]) * h;
        lowPass2[1] += (lowPass1[1] - lowPass2[1]) * h;
        left[i] = lowPass2[0];
        right[i] = lowPass2[1];
    }
}
} // namespace vesk::dsp
