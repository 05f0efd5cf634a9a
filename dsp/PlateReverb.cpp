/*
 * Turns a mono signal into a stereo reverb tail. process cuts the input into runs; processRun
 * delays each, removes its lows, smears it through four all-passes and feeds it to both tank
 * halves, each of which also gets the other's decayed output. The outputs are signed sums of taps
 * inside the tank, low-passed twice. Diffusers and tank read before they write, which holds only
 * because prepare picks a run no longer than their shortest delay. setParams relies on the rate
 * and loop time prepare has set.
 */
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

// At 48 kHz the scale is about 1.613, so 672 becomes 1083.8 and then 1084. The floor of 1 keeps a
// delay from vanishing at very low rates.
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

// The order matters: the scale comes before any length, the tap lengths before the lines that hold
// them, and the loop time before setParams, which derives the decay gain from it.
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
        // Room for the top of the swing plus the neighbour used in interpolation: at 48 kHz the
        // depth is 12.9 samples, so 1084 + 13 + 3 = 1100.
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

    // The shortest reach of any read the runs take ahead of their writes:
    // the all-passes and delays before their own write, the modulated
    // all-pass at the bottom of its swing, the taps one less than their length.
    int shortest = maxRun;
    for (const auto& d : diffusers)
        shortest = std::min (shortest, d.length);
    for (const auto& h : halves)
        shortest = std::min ({ shortest, (int) std::floor ((float) h.modulated.length - modulationDepth) - 1, h.firstLength,
                               h.second.length, h.secondDelayLength });
    for (size_t i = 0; i < taps.size(); ++i)
        shortest = std::min (shortest, std::min (tapLine (i).size() - 2, taps[i]) - 1);
    // At 48 kHz the shortest reach is well past 64, so maxRun decides; at 8 kHz the 107 diffuser
    // shrinks to 29 samples and limits the run to that.
    runLength = std::max (1, shortest);

    const int ramp = (int) std::floor (0.05 * sampleRate);
    decayGlide.setRampLength (ramp);
    preDelayGlide.setRampLength (ramp);
    highCutGlide.setRampLength (ramp);
    // NaN equals nothing, so setParams below must work both values out again for the new rate and
    // loop time.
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
        // A round trip passes this gain twice, once per cross feed, so the exponent is half of the
        // -3 that makes 60 dB over the decay time. With 1.6 s and a loop of 0.725 s it is about
        // 0.21, or 0.044 per trip.
        heldDecayGain = (float) std::pow (10.0, loopSeconds * -1.5 / decay);
    }
    decayGlide.set (heldDecayGain, immediate);

    double preDelay = preDelayMs * 0.001 * rate;
    // Written so that NaN also ends up at 1. A delay of 1 reads the sample just written, the
    // newest there is; the upper limit below matches the line's allocation.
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
    // The two modulated all-passes start a quarter cycle apart, so they do not begin their swings
    // together. Glides and settings are not touched by a reset.
    halves[0].phase = 0.0f;
    halves[1].phase = 0.25f;
    inputBand = 0.0f;
    lowPass1.fill (0.0f);
    lowPass2.fill (0.0f);
}

// u is this half's input. Each line is read for the whole run before its own write, and the result
// stays in secondDelay for the taps and the other half to pick up in later runs.
void PlateReverb::runHalf (Half& h, const float* u, const float* decay, float increment, int n) noexcept
{
    float m[maxRun], o[maxRun], w[maxRun], p[maxRun], scratch[maxRun], out[maxRun];
    // The recursions on locals: stores to members, which the outputs might
    // alias, would sit in their chains.
    float phase = h.phase;
    for (int i = 0; i < n; ++i)
    {
        phase += increment;
        phase -= std::floor (phase);
        m[i] = std::sin (twoPi * phase) * modulationDepth + (float) h.modulated.length;
    }
    h.phase = phase;
    for (int i = 0; i < n; ++i)
    {
        // The swing lands between samples, so two neighbours are blended: m = 1090.25 takes three
        // quarters of delay 1090 and a quarter of 1091.
        const int k = (int) m[i];
        const float a = h.modulated.line.readAhead (k, i);
        o[i] = a + (h.modulated.line.readAhead (k + 1, i) - a) * (m[i] - (float) k);
    }
    for (int i = 0; i < n; ++i)
        w[i] = u[i] - tankDiffusion * o[i];
    h.modulated.line.writeRun (w, n);

    const float* delayed = h.firstDelay.readRun (h.firstLength, scratch, n);
    float damping = h.damping;
    // delayed is used up here, before scratch is filled again and before firstDelay is written; p
    // keeps the damped result.
    for (int i = 0; i < n; ++i)
    {
        damping += (delayed[i] - damping) * dampingCoefficient;
        p[i] = damping;
    }
    h.damping = damping;
    for (int i = 0; i < n; ++i)
        out[i] = tankDiffusion * w[i] + o[i];
    h.firstDelay.writeRun (out, n);

    const float* d = h.second.line.readRun (h.second.length, scratch, n);
    for (int i = 0; i < n; ++i)
    {
        // Diffusion follows the decay within limits: a gain of 0.21 gives 0.36, while a 6 s decay
        // has a gain near 0.66 and is held at 0.5.
        const float q = std::clamp (decay[i] + 0.15f, 0.25f, 0.5f);
        w[i] = p[i] + q * d[i];
        out[i] = d[i] - q * w[i];
    }
    h.second.line.writeRun (w, n);
    h.secondDelay.writeRun (out, n);
}

const DelayLine& PlateReverb::tapLine (size_t tap) const noexcept
{
    const auto [half, element] = tapSources[tap];
    const auto& h = halves[(size_t) half];
    return element == 1 ? h.firstDelay : element == 2 ? h.second.line : h.secondDelay;
}

// Each run's input is read in full before its outputs are written, so input may be the same buffer
// as left or right.
void PlateReverb::process (const float* input, float* left, float* right, int count) noexcept
{
    for (int start = 0; start < count; start += runLength)
        processRun (input + start, left + start, right + start, std::min (runLength, count - start));
}

void PlateReverb::processRun (const float* input, float* left, float* right, int n) noexcept
{
    float v[maxRun];
    float band = inputBand;
    // The pre-delay may read the sample just written: a sample at a time.
    for (int i = 0; i < n; ++i)
    {
        preDelayLine.write (input[i]);
        const double pre = preDelayGlide.next();
        const int k = (int) pre;
        // After the write, k back from the next position is k - 1 samples ago.
        const float a = preDelayLine.read (k);
        const float b = preDelayLine.read (k + 1);
        const float value = a + (b - a) * (float) (pre - k);

        band += (value - band) * inputBandCoefficient;
        v[i] = value - band;
    }
    inputBand = band;

    for (size_t j = 0; j < diffusers.size(); ++j)
    {
        auto& ap = diffusers[j];
        const float g = diffuserGains[j];
        float scratch[maxRun], w[maxRun];
        const float* d = ap.line.readRun (ap.length, scratch, n);
        for (int i = 0; i < n; ++i)
        {
            w[i] = v[i] + g * d[i];
            v[i] = d[i] - g * w[i];
        }
        ap.line.writeRun (w, n);
    }

    float decay[maxRun], cut[maxRun];
    for (int i = 0; i < n; ++i)
        decay[i] = decayGlide.next();
    for (int i = 0; i < n; ++i)
        cut[i] = highCutGlide.next();

    // The taps and the cross feeds reach back past the run, and a line's
    // writes may land on what they read: all taken before the tank writes.
    float scratch[14][maxRun];
    const float* t[14];
    for (size_t k = 0; k < taps.size(); ++k)
        t[k] = tapLine (k).tapRun (taps[k], scratch[k], n);
    float sumLeft[maxRun], sumRight[maxRun];
    for (int i = 0; i < n; ++i)
    {
        sumLeft[i] = t[0][i] + t[1][i] - t[2][i] + t[3][i] - t[4][i] - t[5][i] - t[6][i];
        sumRight[i] = t[7][i] + t[8][i] - t[9][i] + t[10][i] - t[11][i] - t[12][i] - t[13][i];
    }
    auto& h0 = halves[0];
    auto& h1 = halves[1];
    float u0[maxRun], u1[maxRun];
    // The sums are finished by now, so scratch 0 and 1 can be used again. Both feeds are taken
    // before either runHalf; otherwise the second half would read a line the first had already
    // moved on.
    const float* c0 = h1.secondDelay.readRun (h1.secondDelayLength, scratch[0], n);
    for (int i = 0; i < n; ++i)
        u0[i] = v[i] + decay[i] * c0[i];
    const float* c1 = h0.secondDelay.readRun (h0.secondDelayLength, scratch[1], n);
    for (int i = 0; i < n; ++i)
        u1[i] = v[i] + decay[i] * c1[i];
    // The LFO runs at 1 Hz here and at 0.8 Hz in the second half, so their phases keep drifting
    // against each other.
    runHalf (h0, u0, decay, lfoIncrement, n);
    runHalf (h1, u1, decay, lfoIncrement * 0.8f, n);
    float l1 = lowPass1[0], l2 = lowPass2[0], r1 = lowPass1[1], r2 = lowPass2[1];
    for (int i = 0; i < n; ++i)
    {
        // Two equal one-poles in a row, the second fed by the first's new value, cut more steeply
        // than one; 8000 Hz at 48 kHz makes h about 0.65.
        const float h = cut[i];
        l1 += (0.5f * sumLeft[i] - l1) * h;
        l2 += (l1 - l2) * h;
        r1 += (0.5f * sumRight[i] - r1) * h;
        r2 += (r1 - r2) * h;
        left[i] = l2;
        right[i] = r2;
    }
    lowPass1 = { l1, r1 };
    lowPass2 = { l2, r2 };
}
} // namespace vesk::dsp
