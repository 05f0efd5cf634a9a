/*
 * Derives a gain from the undelayed input and applies it to a delayed copy, so the gate starts to
 * open before the sound that opened it comes out. prepare must come first, since setParams turns
 * times into per-sample coefficients with its rate. process works in chunks of up to 64 samples: a
 * filtered, smoothed power drives the open and hold state, which picks a target in dB, and the
 * smoothed gain is then multiplied in. reset clears this running state but leaves the settings
 * alone.
 */
#include "dsp/NoiseGate.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
namespace
{
// Nearest integer, ties to even (the default rounding mode).
int nearestEven (double x)
{
    return static_cast<int> (std::nearbyint (x));
}

// The share of the old value kept per sample: after the given seconds 1/e of the distance is left.
// A 1 ms attack arrives here as 0.333 ms, 16 samples at 48 kHz, and gives about 0.939.
double followerCoefficient (double sampleRate, double seconds)
{
    return std::exp (-1.0 / (sampleRate * seconds));
}
} // namespace

void NoiseGate::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    lookAhead = std::max (0, nearestEven (0.002 * sampleRate));
    sideChain = BiquadCoefficients::highPass (sampleRate, std::min (100.0, 0.49 * sampleRate), shelfQ);
    riseCoeff = 1.0 - std::exp (-1.0 / (0.004 * sampleRate));
    fallCoeff = 1.0 - std::exp (-1.0 / (0.02 * sampleRate));

    int size = 1;
    // The size must exceed the look-ahead and be a power of two, so that & mask wraps even a
    // negative index. At 48 kHz, 96 samples give size 128 and mask 127; position 10 then reads (10
    // - 96) & 127 = 42.
    while (size <= lookAhead + 1)
        size *= 2;
    for (auto& r : rings)
        r.assign ((size_t) size, 0.0f);
    mask = size - 1;

    depthDb.setRampLength (sampleRate, glideSeconds);
    // The coefficients and hold length depend on the rate, so the call below must rework them even
    // if the settings equal the stored ones.
    timesValid = false;
    setParams (Params {}, true);
    reset();
}

void NoiseGate::setParams (const Params& p, bool immediate)
{
    // Automation resends settings every piece: an unmoved time needs no exp.
    const bool newAttack = ! timesValid || ! (p.attackMs == params.attackMs);
    const bool newRelease = ! timesValid || ! (p.releaseMs == params.releaseMs);
    const bool newHold = ! timesValid || ! (p.holdMs == params.holdMs);
    const bool newThreshold = ! timesValid || ! (p.thresholdDb == params.thresholdDb);
    params = p;
    timesValid = true;
    // Times are divided by 3 so the gain covers about 95 % of its move in the given time.
    if (newAttack)
        openingCoeff = followerCoefficient (sampleRate, std::max (std::max (static_cast<double> (p.attackMs), 0.1) / 3.0, 0.001) * 0.001);
    if (newRelease)
        closingCoeff = followerCoefficient (sampleRate, std::max (std::max (static_cast<double> (p.releaseMs), 1.0) / 3.0, 0.001) * 0.001);
    if (newThreshold)
    {
        // Powers for the comparison in process: -50 dB gives 1e-5 to open and, 4 dB lower, about
        // 4e-6 to stay open.
        openingPower = std::pow (10.0, 0.1 * p.thresholdDb);
        holdingPower = std::pow (10.0, 0.1 * (p.thresholdDb - hysteresisDb));
    }
    if (newHold)
        holdLength = nearestEven (std::max (static_cast<double> (p.holdMs), 0.0) * 0.001 * sampleRate);
    // Switching off glides the depth to 0 rather than cutting it, unless immediate is set; a range
    // not above 0 also means no attenuation.
    depthDb.set (p.enabled && p.rangeDb > 0.0f ? p.rangeDb : 0.0f, immediate);
}

void NoiseGate::reset() noexcept
{
    for (auto& r : rings)
        std::fill (r.begin(), r.end(), 0.0f);
    ringPos[0] = ringPos[1] = 0;
    for (auto& s : sideChainState)
        s.reset();
    power = 0.0;
    gainDb = 0.0;
    holdCounter = 0;
    open = false;
    reportedReduction.store (0.0f, std::memory_order_relaxed);
}

void NoiseGate::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (n < 1)
        return;

    const int channels = std::min (2, buffer.getNumChannels());
    float* data[2] = {};
    for (int c = 0; c < channels; ++c)
        data[c] = buffer.getWritePointer (c);

    // The side-chain level is compared in power, not dB: the same decisions
    // without a logarithm per sample.
    double blockAttenuation = 0.0;
    constexpr int chunk = 64;
    double gainsDb[chunk];
    float gains[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        // Switched off and at rest: the gain stays exactly 1, only the
        // look-ahead delay is left to run.
        if (! params.enabled && ! depthDb.isGliding() && ! (depthDb.target() > 0.0f) && gainDb == 0.0)
        {
            open = false;
            holdCounter = 0;
            power = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                float* ring = rings[c].data();
                float* x = data[c] + start;
                int pos = ringPos[c];
                const int size = mask + 1;
                for (int j = 0; j < count;)
                {
                    // A run that wraps neither the write nor the read position and
                    // reads nothing it wrote itself: copied in one go.
                    const int read = (pos - lookAhead) & mask;
                    // With size 128, look-ahead 96 and pos 100 the read is at 4 and the run is 28,
                    // up to the ring's end; the next takes the other 36 of a 64 chunk. The 1 keeps
                    // the loop moving without look-ahead.
                    const int run = std::min ({ count - j, size - pos, size - read, std::max (lookAhead, 1) });
                    if (lookAhead == 0)
                        std::copy (x + j, x + j + run, ring + pos);
                    else
                    {
                        float held[chunk];
                        std::copy (ring + read, ring + read + run, held);
                        std::copy (x + j, x + j + run, ring + pos);
                        std::copy (held, held + run, x + j);
                    }
                    j += run;
                    pos = (pos + run) & mask;
                }
                ringPos[c] = pos;
            }
            continue;
        }
        for (int j = 0; j < count; ++j)
        {
            const int i = start + j;
            const double d = depthDb.next();
            const bool active = params.enabled || d > 0.0;

            if (active || gainDb != 0.0)
            {
                double p = 0.0;
                for (int c = 0; c < channels; ++c)
                {
                    const double y = sideChainState[c].process (sideChain, double (data[c][i]));
                    p = std::max (p, y * y);
                }
                power += (p - power) * (p > power ? riseCoeff : fallCoeff);
                const double level = std::max (power, 1e-12);

                if (open)
                {
                    // A level at or above the holding power refills the hold. Once it drops,
                    // holdLength samples count down to 0 and the next one closes the gate. A level
                    // between the two thresholds keeps an open gate open but does not open a
                    // closed one.
                    if (level >= holdingPower)
                        holdCounter = holdLength;
                    else if (holdCounter < 1)
                        open = false;
                    else
                        --holdCounter;
                }
                else if (level >= openingPower)
                {
                    open = true;
                    holdCounter = holdLength;
                }

                const double target = open ? 0.0 : -d;
                // The gain is smoothed in dB, where rising means opening: from -20 towards 0 uses
                // the attack, from 0 towards -20 the release.
                const double coeff = target > gainDb ? openingCoeff : closingCoeff;
                gainDb = coeff * gainDb + (1.0 - coeff) * target;

                // Switched off: once the gain is back within 0.005 dB it rests at 0.
                if (! active && gainDb > -0.005)
                    gainDb = 0.0;
            }
            else
            {
                open = false;
                holdCounter = 0;
                power = 0.0;
            }
            gainsDb[j] = gainDb;
            blockAttenuation = std::max (blockAttenuation, -gainDb);
        }
        dbToGains (gainsDb, gains, count); // 0 dB is exactly 1

        // Runs after the whole chunk's gains are made, as it overwrites the input the side chain
        // reads. Writing before reading lets a look-ahead of 0 return the sample just stored.
        for (int c = 0; c < channels; ++c)
        {
            float* ring = rings[c].data();
            int pos = ringPos[c];
            for (int j = 0; j < count; ++j)
            {
                float& x = data[c][start + j];
                ring[pos] = x;
                x = ring[(pos - lookAhead) & mask] * gains[j];
                pos = (pos + 1) & mask;
            }
            ringPos[c] = pos;
        }
    }
    reportedReduction.store (static_cast<float> (blockAttenuation), std::memory_order_relaxed);
}
} // namespace vesk::dsp
