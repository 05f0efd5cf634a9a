/*
 * Turns blocks of audio into three smoothed readings: level, peak and stereo correlation. process
 * gathers a block's sums, with a vector kernel for two channels and plain loops for other layouts,
 * then blends them into running values using decays fitted to the block length. The results go out
 * through relaxed atomics, so a reader may see one reading from a newer block than another.
 * prepare comes first, since the decays depend on the sample rate.
 */
#include "dsp/LevelMeter.h"

#include "dsp/KernelClones.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
namespace
{
#if defined(__GNUC__)
// The vector types below never cross an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float FourFloats __attribute__ ((vector_size (16)));
typedef double FourDoubles __attribute__ ((vector_size (32)));
#endif

// Both energies, the cross energy and the sample peak of a stereo run, summed
// in four lanes held in registers, so the loop runs as vectors.
VESK_KERNEL_CLONES
void stereoSums (const float* l, const float* r, int n, double& ll, double& rr, double& lr, float& peak) noexcept
{
    // Both loops share this index: with n = 10 the lanes take samples 0 to 7 and the tail loop
    // takes 8 and 9. Without the vector extension the tail loop does all the work.
    int i = 0;
    double sumLl = 0.0, sumRr = 0.0, sumLr = 0.0;
    float largest = 0.0f;
#if defined(__GNUC__)
    FourDoubles lanesLl {}, lanesRr {}, lanesLr {};
    FourFloats lanesPeak {};
    for (; i + 4 <= n; i += 4)
    {
        FourFloats a, b;
        // Copying the bytes loads four samples from any address; a cast to the vector type would
        // demand 16-byte alignment.
        __builtin_memcpy (&a, l + i, sizeof a);
        __builtin_memcpy (&b, r + i, sizeof b);
        const FourDoubles x = __builtin_convertvector (a, FourDoubles), y = __builtin_convertvector (b, FourDoubles);
        // The product of two floats is exact in double, so fusing it into the addition does not
        // change the sums.
        lanesLl += x * x;
        lanesRr += y * y;
        lanesLr += x * y;
        const FourFloats magnitudeA = a < 0 ? -a : a, magnitudeB = b < 0 ? -b : b;
        const FourFloats m = magnitudeA > magnitudeB ? magnitudeA : magnitudeB;
        lanesPeak = m > lanesPeak ? m : lanesPeak;
    }
    sumLl = (lanesLl[0] + lanesLl[1]) + (lanesLl[2] + lanesLl[3]);
    sumRr = (lanesRr[0] + lanesRr[1]) + (lanesRr[2] + lanesRr[3]);
    sumLr = (lanesLr[0] + lanesLr[1]) + (lanesLr[2] + lanesLr[3]);
    largest = std::max (std::max (lanesPeak[0], lanesPeak[1]), std::max (lanesPeak[2], lanesPeak[3]));
#endif
    for (; i < n; ++i)
    {
        largest = std::max (largest, std::max (std::abs (l[i]), std::abs (r[i])));
        sumLl += double (l[i]) * l[i];
        sumRr += double (r[i]) * r[i];
        sumLr += double (l[i]) * r[i];
    }
    ll = sumLl;
    rr = sumRr;
    lr = sumLr;
    peak = largest;
}
} // namespace

void LevelMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // No block that gets past the empty check has length 0, so this forces new decays even if the
    // block length stays the same at a new rate.
    decayLength = 0;
    reset();
}

void LevelMeter::reset() noexcept
{
    // These running values are plain fields, so a reset must not overlap with process on another
    // thread.
    meanSquare = 0.0;
    peak = 0.0f;
    leftEnergy = rightEnergy = crossEnergy = 0.0;
    rmsDb.store (floorDb, std::memory_order_relaxed);
    peakDb.store (floorDb, std::memory_order_relaxed);
    correlation.store (1.0f, std::memory_order_relaxed);
}

void LevelMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    // An empty block leaves the readings as they were and would otherwise divide by zero in the
    // mean below.
    if (channels == 0 || n == 0)
        return;

    // Stereo in one pass: the sample peak, both energies and the cross energy.
    float blockPeak = 0.0f;
    double sumSquares = 0.0, ll = 0.0, rr = 0.0, lr = 0.0;
    if (channels == 2)
    {
        stereoSums (buffer.getReadPointer (0), buffer.getReadPointer (1), n, ll, rr, lr, blockPeak);
        sumSquares = ll + rr;
    }
    else
    {
        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                blockPeak = std::max (blockPeak, std::abs (x[i]));
                sumSquares += double (x[i]) * x[i];
            }
        }
    }

    // The decays over a block, worked out again only when the block length moves.
    if (n != decayLength)
    {
        // At 48 kHz, 480 samples last 0.01 s: rmsFollow is about 0.033, peakFall about 0.986 (0.12
        // dB) and correlationDecay about 0.990.
        const double d = n / sampleRate;
        decayLength = n;
        rmsFollow = 1.0 - std::exp (-d / 0.3);
        peakFall = std::pow (10.0, -12.0 * d / 20.0);
        correlationDecay = std::exp (-d);
    }
    meanSquare += (sumSquares / (double (channels) * n) - meanSquare) * rmsFollow;
    // A louder block lifts the peak at once; otherwise it falls by the block's share.
    peak = std::max (static_cast<float> (peak * peakFall), blockPeak);
    rmsDb.store (powerToDb (meanSquare), std::memory_order_relaxed);
    peakDb.store (peakToDb (peak), std::memory_order_relaxed);

    if (channels >= 2)
    {
        // The general loop above left these sums at 0, so channels 0 and 1 get a pass of their
        // own. Mono skips the whole step and keeps the last correlation.
        if (channels > 2)
        {
            const float* l = buffer.getReadPointer (0);
            const float* r = buffer.getReadPointer (1);
            ll = rr = lr = 0.0;
            for (int i = 0; i < n; ++i)
            {
                ll += double (l[i]) * l[i];
                rr += double (r[i]) * r[i];
                lr += double (l[i]) * r[i];
            }
        }
        const double h = correlationDecay;
        leftEnergy = h * leftEnergy + ll;
        rightEnergy = h * rightEnergy + rr;
        crossEnergy = h * crossEnergy + lr;
        // Dividing by the geometric mean cancels level: a right channel at half the left still
        // reads 1, and an inverted one -1. Near silence reads 1 instead of dividing by almost
        // nothing, and the clamp absorbs rounding past the ends.
        const double m = std::sqrt (leftEnergy * rightEnergy);
        correlation.store (m > 1e-12 ? static_cast<float> (std::clamp (crossEnergy / m, -1.0, 1.0)) : 1.0f,
                           std::memory_order_relaxed);
    }
}
} // namespace vesk::dsp
