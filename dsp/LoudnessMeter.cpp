#include "dsp/LoudnessMeter.h"

// The filters' vector types never cross an ABI boundary.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "dsp/KernelClones.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
LoudnessMeter::KWeighting LoudnessMeter::kWeighting (double fs)
{
    KWeighting w;
    {
        // Head-related high shelf, +4 dB above about 1.7 kHz.
        const double K = std::tan (5284.078578647628 / fs);
        const double Vh = 1.5848647011308556, Vb = 1.2587209302325617, Q = 0.7071752369554196;
        const double a0 = 1.0 + K / Q + K * K;
        w.shelf = { (Vh + Vb * K / Q + K * K) / a0,
                    2.0 * (K * K - Vh) / a0,
                    (Vh - Vb * K / Q + K * K) / a0,
                    2.0 * (K * K - 1.0) / a0,
                    (1.0 - K / Q + K * K) / a0 };
    }
    {
        // Revised low-frequency B-curve: a high-pass near 38 Hz (numerator left as 1, -2, 1).
        const double K = std::tan (119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        w.highPass = { 1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };
    }
    return w;
}

double LoudnessMeter::energyToLufs (double energy) noexcept
{
    if (! (energy > 0.0))
        return -100.0;
    return std::max (10.0 * std::log10 (energy) - 0.691, -100.0);
}

void LoudnessMeter::prepare (double newSampleRate, int channels, bool truePeakToo)
{
    measuresTruePeak = truePeakToo;
    sampleRate = newSampleRate;
    numChannels = std::clamp (channels, 1, 2);
    stepLength = std::max (1, static_cast<int> (std::lround (0.1 * sampleRate)));
    // A mono signal is assumed to play on both speakers.
    channelWeight = numChannels == 1 ? 2.0 : 1.0;
    k = kWeighting (sampleRate);
    clear();
}

void LoudnessMeter::clear() noexcept
{
    samplesInStep = 0;
    stepEnergy.fill (0.0);
    for (auto& s : shelfState)
        s.reset();
    for (auto& s : highPassState)
        s.reset();
    truePeak.reset();
    history.fill (0.0);
    steps = 0;
    bins.fill (Bin {});
    gatedBlocks = 0;

    momentaryLufs.store (-100.0f, std::memory_order_relaxed);
    shortTermLufs.store (-100.0f, std::memory_order_relaxed);
    integratedLufs.store (-100.0f, std::memory_order_relaxed);
    gatedSeconds.store (0.0, std::memory_order_relaxed);
    highestPeak.store (0.0f, std::memory_order_relaxed);
    previousSampleMax = 0.0f;
}

namespace
{
// The high pass's numerator is 1, -2, 1: its output is the input plus the
// state, as the run's b0 x + s1 rounds with b0 = 1, one multiply fewer.
template <typename Value>
struct HighPassRun : BiquadRun<Value>
{
    using BiquadRun<Value>::BiquadRun;

    [[gnu::always_inline]] inline Value step (Value x) noexcept
    {
        auto& f = *this;
        const Value y = x + f.p;
        const Value next = f.c1 * x + f.r + f.minusA2 * f.previous + f.minusA1 * f.p;
        f.previous = f.p;
        f.p = next;
        f.r = f.c2 * x;
        return y;
    }
};

// Both filters and the energy of one channel, or of both channels as the two
// lanes of one vector (each lane computes what its channel alone would).
template <typename Value, typename Load>
inline __attribute__ ((always_inline)) void kWeightLanes (const LoudnessMeter::KWeighting& k, Value& shelf1, Value& shelf2, Value& highPass1,
                                                          Value& highPass2, Value& energy, Load load, int start, int count) noexcept
{
    BiquadRun<Value> shelf (k.shelf, shelf1, shelf2);
    HighPassRun<Value> highPass (k.highPass, highPass1, highPass2);
    Value sum = energy;
    // Two samples a turn, so the states trade places by renaming rather than by moves.
#pragma GCC unroll 2
    for (int i = start; i < start + count; ++i)
    {
        const Value y = highPass.step (shelf.step (load (i)));
        sum += y * y;
    }
    shelf1 = shelf.s1();
    shelf2 = shelf.s2();
    highPass1 = highPass.s1();
    highPass2 = highPass.s2();
    energy = sum;
}

inline __attribute__ ((always_inline)) void kWeightMono (const LoudnessMeter::KWeighting& k, BiquadState& shelf, BiquadState& highPass,
                                                         double& energy, const float* x, int start, int count) noexcept
{
    kWeightLanes<double> (k, shelf.s1, shelf.s2, highPass.s1, highPass.s2, energy, [x] (int i) { return (double) x[i]; }, start, count);
}

#if defined(__GNUC__)
typedef double TwoLanes __attribute__ ((vector_size (16)));

inline __attribute__ ((always_inline)) void kWeightStereo (const LoudnessMeter::KWeighting& k, BiquadState* shelfState, BiquadState* highPassState,
                                                           double* stepEnergy, const float* const* data, int start, int count) noexcept
{
    TwoLanes u1 = { shelfState[0].s1, shelfState[1].s1 }, u2 = { shelfState[0].s2, shelfState[1].s2 };
    TwoLanes v1 = { highPassState[0].s1, highPassState[1].s1 }, v2 = { highPassState[0].s2, highPassState[1].s2 };
    TwoLanes energy = { stepEnergy[0], stepEnergy[1] };
    const float* left = data[0];
    const float* right = data[1];
    kWeightLanes<TwoLanes> (k, u1, u2, v1, v2, energy, [left, right] (int i) { return TwoLanes { (double) left[i], (double) right[i] }; }, start, count);
    for (int c = 0; c < 2; ++c)
    {
        shelfState[c].s1 = u1[c];
        shelfState[c].s2 = u2[c];
        highPassState[c].s1 = v1[c];
        highPassState[c].s2 = v2[c];
        stepEnergy[c] = energy[c];
    }
}
#endif

VESK_KERNEL_CLONES
void kWeightRun (int channels, const LoudnessMeter::KWeighting& k, BiquadState* shelf, BiquadState* highPass, double* energy,
                 const float* const* data, int start, int count) noexcept
{
#if defined(__GNUC__)
    if (channels == 2)
    {
        kWeightStereo (k, shelf, highPass, energy, data, start, count);
        return;
    }
#endif
    for (int c = 0; c < channels; ++c)
        kWeightMono (k, shelf[c], highPass[c], energy[c], data[c], start, count);
}

// Two stereo meters as the four lanes of one vector: each lane computes what
// its channel computes in its own meter.
VESK_KERNEL_CLONES
void kWeightPair (const LoudnessMeter::KWeighting& k, BiquadState* shelfA, BiquadState* highPassA, double* energyA, const float* const* a,
                  BiquadState* shelfB, BiquadState* highPassB, double* energyB, const float* const* b, int start, int count) noexcept
{
#if defined(__GNUC__)
    typedef double FourLanes __attribute__ ((vector_size (32)));
    FourLanes u1 = { shelfA[0].s1, shelfA[1].s1, shelfB[0].s1, shelfB[1].s1 }, u2 = { shelfA[0].s2, shelfA[1].s2, shelfB[0].s2, shelfB[1].s2 };
    FourLanes v1 = { highPassA[0].s1, highPassA[1].s1, highPassB[0].s1, highPassB[1].s1 };
    FourLanes v2 = { highPassA[0].s2, highPassA[1].s2, highPassB[0].s2, highPassB[1].s2 };
    FourLanes energy = { energyA[0], energyA[1], energyB[0], energyB[1] };
    const float *a0 = a[0], *a1 = a[1], *b0 = b[0], *b1 = b[1];
    kWeightLanes<FourLanes> (k, u1, u2, v1, v2, energy,
                             [=] (int i) { return FourLanes { (double) a0[i], (double) a1[i], (double) b0[i], (double) b1[i] }; }, start, count);
    for (int c = 0; c < 2; ++c)
    {
        shelfA[c] = { u1[c], u2[c] };
        shelfB[c] = { u1[c + 2], u2[c + 2] };
        highPassA[c] = { v1[c], v2[c] };
        highPassB[c] = { v1[c + 2], v2[c + 2] };
        energyA[c] = energy[c];
        energyB[c] = energy[c + 2];
    }
#else
    kWeightRun (2, k, shelfA, highPassA, energyA, a, start, count);
    kWeightRun (2, k, shelfB, highPassB, energyB, b, start, count);
#endif
}
} // namespace

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        clear();

    const int n = buffer.getNumSamples();
    const int channels = std::min (numChannels, buffer.getNumChannels());

    if (channels < 1)
    {
        for (int i = 0; i < n; ++i)
            if (++samplesInStep >= stepLength)
                finishStep();
        return;
    }

    const float* data[2] = { buffer.getReadPointer (0), channels > 1 ? buffer.getReadPointer (1) : nullptr };
    // K-weighting in runs that end at step boundaries, with the filter states
    // and energies in locals: kept in the members across finishStep, every
    // sample's recursion would wait on memory.
    for (int i = 0; i < n;)
    {
        const int run = std::min (n - i, stepLength - samplesInStep);
        kWeightRun (channels, k, shelfState.data(), highPassState.data(), stepEnergy.data(), data, i, run);
        i += run;
        advance (run);
    }
    measureTruePeak (data, channels, n);
}

void LoudnessMeter::processPair (LoudnessMeter& first, const juce::AudioBuffer<float>& firstBuffer, LoudnessMeter& second,
                                 const juce::AudioBuffer<float>& secondBuffer) noexcept
{
    const int n = firstBuffer.getNumSamples();
    const bool alike = first.numChannels == 2 && second.numChannels == 2 && first.sampleRate == second.sampleRate
                       && firstBuffer.getNumChannels() >= 2 && secondBuffer.getNumChannels() >= 2 && secondBuffer.getNumSamples() == n;
    if (! alike)
    {
        first.process (firstBuffer);
        second.process (secondBuffer);
        return;
    }
    for (auto* meter : { &first, &second })
        if (meter->resetRequested.exchange (false, std::memory_order_acq_rel))
            meter->clear();

    const float* a[2] = { firstBuffer.getReadPointer (0), firstBuffer.getReadPointer (1) };
    const float* b[2] = { secondBuffer.getReadPointer (0), secondBuffer.getReadPointer (1) };
    // Runs end where either meter's step does.
    for (int i = 0; i < n;)
    {
        const int run = std::min ({ n - i, first.stepLength - first.samplesInStep, second.stepLength - second.samplesInStep });
        kWeightPair (first.k, first.shelfState.data(), first.highPassState.data(), first.stepEnergy.data(), a, second.shelfState.data(),
                     second.highPassState.data(), second.stepEnergy.data(), b, i, run);
        i += run;
        first.advance (run);
        second.advance (run);
    }
    first.measureTruePeak (a, 2, n);
    second.measureTruePeak (b, 2, n);
}

void LoudnessMeter::advance (int samples) noexcept
{
    samplesInStep += samples;
    if (samplesInStep >= stepLength)
        finishStep();
}

void LoudnessMeter::measureTruePeak (const float* const* data, int channels, int n) noexcept
{
    if (! measuresTruePeak)
        return;
    // The true peak only ever raises the highest peak: a block whose samples
    // (with the end of the block before, which its first points are made of)
    // cannot reach it skips the interpolation.
    float sampleMax = 0.0f;
    for (int c = 0; c < channels; ++c)
        sampleMax = std::max (sampleMax, TruePeakDetector::largestMagnitude (data[c], n));
    const bool mayRaise = std::max (sampleMax, previousSampleMax) * truePeak.gainBound() > highestPeak.load (std::memory_order_relaxed);
    // Short blocks keep the older maximum too: the bound must cover 12 samples back.
    previousSampleMax = n >= 12 ? sampleMax : std::max (sampleMax, previousSampleMax);

    float blockPeak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        if (! mayRaise)
        {
            truePeak.feedTail (c, data[c], n);
            continue;
        }
        constexpr int chunk = 64;
        float peaks[chunk];
        const float highest = highestPeak.load (std::memory_order_relaxed);
        for (int start = 0; start < n; start += chunk)
        {
            const int count = std::min (chunk, n - start);
            // The same bound chunk by chunk: most chunks of a block that may
            // raise the peak cannot. Past the first 16 samples the detector
            // holds the 16 before the chunk, so one scan covers both.
            const float bound = start >= TruePeakDetector::ringSize
                                    ? TruePeakDetector::largestMagnitude (data[c] + start - TruePeakDetector::ringSize, count + TruePeakDetector::ringSize)
                                    : std::max (truePeak.historyPeak (c), TruePeakDetector::largestMagnitude (data[c] + start, count));
            if (bound * truePeak.gainBound() <= std::max (highest, blockPeak))
            {
                truePeak.feedTail (c, data[c] + start, count);
                continue;
            }
            truePeak.process (c, data[c] + start, count, peaks);
            // The points are magnitudes already, never NaN.
            blockPeak = std::max (blockPeak, TruePeakDetector::largestMagnitude (peaks, count));
        }
    }

    if (blockPeak > highestPeak.load (std::memory_order_relaxed))
        highestPeak.store (blockPeak, std::memory_order_relaxed);
}

void LoudnessMeter::finishStep() noexcept
{
    double e = 0.0;
    for (int c = 0; c < numChannels; ++c)
        e += channelWeight * stepEnergy[(size_t) c] / stepLength;
    stepEnergy.fill (0.0);
    samplesInStep = 0;

    history[(size_t) (steps % historySteps)] = e;
    ++steps;

    momentaryLufs.store (static_cast<float> (energyToLufs (recentMeanEnergy (4))), std::memory_order_relaxed);
    shortTermLufs.store (static_cast<float> (energyToLufs (recentMeanEnergy (historySteps))), std::memory_order_relaxed);

    if (steps < 4)
        return;

    // A 400 ms gating block every 100 ms: this step and the three before it.
    double block = 0.0;
    for (int back = 0; back < 4; ++back)
        block += history[(size_t) ((steps - 1 - back) % historySteps)];
    block *= 0.25;
    if (! (block > 0.0))
        return;

    const auto L = static_cast<float> (energyToLufs (block));
    if (L < absoluteGateLufs)
        return;

    const int bin = std::clamp (static_cast<int> (std::floor ((double (L) - absoluteGateLufs) / binWidthLu)), 0, numBins - 1);
    bins[(size_t) bin].energy += block;
    bins[(size_t) bin].count += 1;
    ++gatedBlocks;

    // The histogram only changes here, so the integrated value is recomputed here
    // (one pass over 800 bins every 100 ms) and published for readers.
    integratedLufs.store (computeIntegratedLufs(), std::memory_order_relaxed);
    gatedSeconds.store (static_cast<double> (gatedBlocks) * 0.1, std::memory_order_relaxed);
}

double LoudnessMeter::recentMeanEnergy (int n) const noexcept
{
    n = std::min ({ n, steps, historySteps });
    if (n <= 0)
        return 0.0;
    double sum = 0.0;
    for (int back = 0; back < n; ++back)
        sum += history[(size_t) ((steps - 1 - back) % historySteps)];
    return sum / n;
}

float LoudnessMeter::computeIntegratedLufs() const noexcept
{
    double totalEnergy = 0.0;
    std::uint64_t totalCount = 0;
    for (const auto& b : bins)
    {
        totalEnergy += b.energy;
        totalCount += b.count;
    }
    if (totalCount == 0 || totalEnergy <= 0.0)
        return -100.0f;

    const float relativeGate = static_cast<float> (energyToLufs (totalEnergy / double (totalCount))) - 10.0f;
    const int first = std::clamp (static_cast<int> (std::ceil ((double (relativeGate) - absoluteGateLufs) / binWidthLu - 0.5)), 0, numBins);
    if (first > numBins - 1)
        return -100.0f;

    double energy = 0.0;
    std::uint64_t count = 0;
    for (int b = first; b < numBins; ++b)
    {
        energy += bins[(size_t) b].energy;
        count += bins[(size_t) b].count;
    }
    if (count == 0 || ! (energy > 0.0))
        return -100.0f;
    return static_cast<float> (std::max (10.0 * std::log10 (energy / double (count)) - 0.691, -100.0));
}

float LoudnessMeter::getTruePeakDb() const noexcept
{
    const float highest = highestPeak.load (std::memory_order_relaxed);
    return highest > peakFloor ? static_cast<float> (20.0 * std::log10 (highest)) : floorDb;
}
} // namespace vesk::dsp
