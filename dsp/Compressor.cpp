#include "dsp/Compressor.h"

#include "dsp/GainRamp.h"
#include "dsp/KernelClones.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::dsp
{
namespace
{
double timeCoefficient (double sampleRate, float ms)
{
    return std::exp (-1.0 / (sampleRate * std::max (static_cast<double> (ms), 0.01) * 0.001));
}
} // namespace

void Compressor::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    thresholdDb.setRampLength (sampleRate, glideSeconds);
    ratioValue.setRampLength (sampleRate, glideSeconds);
    makeupDb.setRampLength (sampleRate, glideSeconds);
    coefficientAttackMs = coefficientReleaseMs = std::numeric_limits<float>::quiet_NaN();
    setParams (Params {}, true);
    reset();
}

void Compressor::setParams (const Params& p, bool immediate)
{
    if (p.attackMs != coefficientAttackMs)
    {
        attackCoeff = timeCoefficient (sampleRate, p.attackMs);
        coefficientAttackMs = p.attackMs;
    }
    if (p.releaseMs != coefficientReleaseMs)
    {
        releaseCoeff = timeCoefficient (sampleRate, p.releaseMs);
        coefficientReleaseMs = p.releaseMs;
    }
    knee = std::max (p.kneeDb, 0.01f);
    thresholdDb.set (p.thresholdDb, immediate);
    ratioValue.set (p.ratio, immediate);
    makeupDb.set (p.makeupDb, immediate);
}

void Compressor::reset() noexcept
{
    envelopeDb = 0.0;
    reportedReduction.store (0.0f, std::memory_order_relaxed);
}

namespace
{
// The gain computer as selects rather than branches, so a chunk of levels
// runs as vectors and a level crossing the knee costs no mispredicted jump.
inline float gainComputer (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    const float over = levelDb - thresholdDb;
    const float slope = 1.0f / ratio - 1.0f;
    const float x = over + kneeDb / 2.0f;
    const float inKnee = slope * x * x / (2.0f * kneeDb);
    const float above = 2.0f * over <= kneeDb ? inKnee : slope * over;
    return 2.0f * over < -kneeDb ? 0.0f : above;
}
} // namespace

namespace
{
// Extremes of a chunk a vector at a time: none of the values is NaN, so the
// order they are compared in does not change the result.
typedef float EightFloats __attribute__ ((vector_size (32)));
typedef double FourDoubles __attribute__ ((vector_size (32)));

template <typename Vector, bool highest, typename Value>
inline Value extreme (const Value* x, int n, Value from) noexcept
{
    constexpr int lanes = (int) (sizeof (Vector) / sizeof (Value));
    Vector part = Vector {} + from;
    int j = 0;
    for (; j + lanes <= n; j += lanes)
    {
        Vector v;
        std::memcpy (&v, x + j, sizeof v);
        part = (highest ? v > part : v < part) ? v : part;
    }
    Value result = from;
    for (int k = 0; k < lanes; ++k)
        result = (highest ? part[k] > result : part[k] < result) ? part[k] : result;
    for (; j < n; ++j)
        result = (highest ? x[j] > result : x[j] < result) ? x[j] : result;
    return result;
}

inline float largest (const float* x, int n, float from) noexcept
{
    return extreme<EightFloats, true> (x, n, from);
}

inline double lowest (const double* x, int n, double from) noexcept
{
    return extreme<FourDoubles, false> (x, n, from);
}
} // namespace

float Compressor::gainComputerDb (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    return gainComputer (levelDb, thresholdDb, ratio, kneeDb);
}

VESK_KERNEL_CLONES
void Compressor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n < 1)
    {
        reportedReduction.store (0.0f, std::memory_order_relaxed);
        return;
    }

    float* const* data = buffer.getArrayOfWritePointers();
    double env = envelopeDb;
    double blockReduction = 0.0;
    // In chunks: the levels of a chunk in one vectorised pass, the envelope
    // sample by sample, then the gains in another pass.
    constexpr int chunk = 64;
    float levels[chunk], gains[chunk], thresholds[chunk], ratios[chunk], makeups[chunk];
    double gainDb[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        if (channels == 2)
        {
            // Written as selects so the loop runs as vectors.
            const float* l = data[0] + start;
            const float* r = data[1] + start;
            for (int j = 0; j < count; ++j)
            {
                const float a = std::abs (l[j]), b = std::abs (r[j]);
                const float m = a > 1e-6f ? a : 1e-6f;
                levels[j] = m < b ? b : m;
            }
        }
        else
        {
            for (int j = 0; j < count; ++j)
            {
                float peak = 1e-6f;
                for (int c = 0; c < channels; ++c)
                    peak = std::max (peak, std::abs (data[c][start + j]));
                levels[j] = peak;
            }
        }
        thresholdDb.fill (thresholds, count);
        ratioValue.fill (ratios, count);
        makeupDb.fill (makeups, count);

        // Below the knee throughout, the gain computer gives 0 for every
        // sample and no level needs its logarithm; with nothing to reduce as
        // well, the envelope stays exactly 0 and the gain is the makeup alone.
        const float chunkPeak = largest (levels, count, 1e-6f);
        float peakDb;
        peaksToDb (&chunkPeak, &peakDb, 1);
        bool belowKnee = true;
        for (int j = 0; j < count && belowKnee; ++j)
            belowKnee = 2.0f * (peakDb - thresholds[j]) < -knee;
        if (belowKnee && env == 0.0)
        {
            if (makeups[0] == makeups[count - 1] && ! makeupDb.isGliding())
            {
                const double db = makeups[0];
                float g;
                dbToGains (&db, &g, 1);
                if (g != 1.0f)
                    for (int c = 0; c < channels; ++c)
                        juce::FloatVectorOperations::multiply (data[c] + start, g, count);
                continue;
            }
            for (int j = 0; j < count; ++j)
                gainDb[j] = makeups[j];
        }
        else
        {
            float targets[chunk];
            if (belowKnee)
                std::fill (targets, targets + count, 0.0f);
            else
            {
                peaksToDb (levels, levels, count);
                for (int j = 0; j < count; ++j)
                    targets[j] = gainComputer (levels[j], thresholds[j], ratios[j], knee);
            }
            // Attack where the envelope lies above the target, release
            // elsewhere: both candidates lie between the envelope and the
            // target, the faster one nearer the target, so the choice is the
            // lower of the two when attack is the faster (the higher when
            // not). The envelope's chain through a sample is then one
            // multiply-add and a minimum, with no branch to mispredict: the
            // targets' shares are worked out before, as vectors, and the
            // envelope's lowest and the makeup after.
            const double attack = attackCoeff, release = releaseCoeff;
            const double attackRest = 1.0 - attack, releaseRest = 1.0 - release;
            const bool attackFaster = attack <= release;
            double attackShare[chunk], releaseShare[chunk];
            for (int j = 0; j < count; ++j)
            {
                attackShare[j] = attackRest * (double) targets[j];
                releaseShare[j] = releaseRest * (double) targets[j];
            }
#pragma GCC unroll 4
            for (int j = 0; j < count; ++j)
            {
                const double attacked = env * attack + attackShare[j];
                const double released = env * release + releaseShare[j];
                env = attackFaster ? std::min (attacked, released) : std::max (attacked, released);
                gainDb[j] = env;
            }
            blockReduction = std::max (blockReduction, -lowest (gainDb, count, 0.0));
            for (int j = 0; j < count; ++j)
                gainDb[j] = makeups[j] + gainDb[j];
            // The release only nears 0 (about 85 s at 120 ms to underflow):
            // within 1e-4 dB of unity, far under what a listener can tell, it
            // ends there, and quiet input takes the gain-only path again.
            if (belowKnee && env > -restSnapDb)
                env = 0.0;
        }
        dbToGains (gainDb, gains, count);
        multiplyChannels (data, channels, start, gains, count);
    }
    envelopeDb = env;
    reportedReduction.store (static_cast<float> (blockReduction), std::memory_order_relaxed);
}
} // namespace vesk::dsp
