#include "dsp/TruePeakDetector.h"

#include "dsp/KernelClones.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace vesk::dsp
{
namespace
{
// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double x)
{
    double sum = 0.0, term = 1.0; // (x/2)^k / k!
    for (int k = 0; k < 40; ++k)
    {
        if (k > 0)
            term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

double sinc (double u)
{
    if (u == 0.0)
        return 1.0;
    // Zero at the other whole numbers, where sin(pi u) leaves only its rounding.
    if (u == std::round (u))
        return 0.0;
    return std::sin (std::numbers::pi * u) / (std::numbers::pi * u);
}
} // namespace

TruePeakDetector::TruePeakDetector()
{
    constexpr double i0OfBeta = 27.23987182360445; // I0(5): the Kaiser window's peak
    for (int n = 0; n < numTaps; ++n)
    {
        const double t = n - 24;
        const double r = t / 24.0;
        h[(size_t) n] = static_cast<float> (sinc (t / 4.0) * besselI0 (5.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0OfBeta);
    }
    // Phase 2 is symmetric about its middle; phases 1 and 3 mirror each
    // other, so their sum and difference are symmetric and antisymmetric.
    for (int k = 0; k < 6; ++k)
    {
        const float first = h[(size_t) (1 + 4 * k)], last = h[(size_t) (1 + 4 * (11 - k))];
        outer.sum[k] = (float) ((double) first + last);
        outer.difference[k] = (float) ((double) first - last);
        outer.middle[k] = h[(size_t) (2 + 4 * k)];
        std::fill (std::begin (outer.wideSum[k]), std::end (outer.wideSum[k]), outer.sum[k]);
        std::fill (std::begin (outer.wideDifference[k]), std::end (outer.wideDifference[k]), outer.difference[k]);
        std::fill (std::begin (outer.wideMiddle[k]), std::end (outer.wideMiddle[k]), outer.middle[k]);
    }
    bound = 0.0f;
    for (int p = 0; p < 4; ++p)
    {
        double sum = 0.0;
        for (int m = 0; 4 * m + p < numTaps; ++m)
            sum += std::abs (h[(size_t) (4 * m + p)]);
        bound = std::max (bound, (float) (sum * (1.0 + 1e-5))); // above any rounding of the sums
    }
}

namespace
{
constexpr int history = 12; // samples before the newest that a point is made of
constexpr int chunk = 64;

#if defined(__GNUC__)
// The vector type below never crosses an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Eight __attribute__ ((vector_size (32)));

inline __attribute__ ((always_inline)) Eight loadEight (const float* p) noexcept
{
    Eight v;
    __builtin_memcpy (&v, p, sizeof v); // unaligned
    return v;
}

#endif

// The largest magnitude of the four points that end at newest[0], with at(m)
// the sample m places back. Phase 0 falls on the sample 6 back (its other taps
// are the sinc's zeros). For the others the sums x[n - k] +- x[n - 11 + k]
// halve the multiplies: phase 2 is symmetric, and as phases 1 and 3 mirror
// each other, with S their sum and D their difference, the larger of the two
// is (|S| + |D|) / 2. Value is a float or eight floats of consecutive
// samples; push and the block path share it, so they agree exactly.
template <typename Value, typename Load>
inline __attribute__ ((always_inline)) Value fourPointPeak (const TruePeakDetector::Folded& f, Load at) noexcept
{
    Value sum {}, difference {}, middle {};
    const auto tap = [] (const float& narrow, const float* wide) {
        if constexpr (std::is_same_v<Value, float>)
            return narrow;
        else
            return loadEight (wide);
    };
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k)
    {
        const Value early = at (k), late = at (11 - k);
        const Value u = early + late, v = early - late;
        sum += u * tap (f.sum[k], f.wideSum[k]);
        difference += v * tap (f.difference[k], f.wideDifference[k]);
        middle += u * tap (f.middle[k], f.wideMiddle[k]);
    }
    // Clearing the sign bit; a NaN's sign is never read, as no comparison takes it.
    const auto magnitude = [] (Value x) {
        if constexpr (std::is_same_v<Value, float>)
            return std::abs (x);
        else
        {
            typedef int EightInts __attribute__ ((vector_size (32)));
            return (Value) ((EightInts) x & 0x7fffffff);
        }
    };
    const auto larger = [] (Value a, Value b) { return a > b ? a : b; };
    const Value outer = (magnitude (sum) + magnitude (difference)) * 0.5f;
    return larger (larger (larger (magnitude (at (6)), magnitude (middle)), outer), Value {});
}

// x holds `history` older samples, then n new ones, then room for 7 more to
// be read (their points are left out); peaks[i] gets the largest magnitude of
// the four points that end at x[history + i]. Eight consecutive samples share
// each tap, so the work runs across time rather than phases; a last part
// group and single samples take the same arithmetic, so every path agrees.
VESK_KERNEL_CLONES
void interpolateChunk (const TruePeakDetector::Folded& f, const float* x, int n, float* peaks) noexcept
{
#if defined(__GNUC__)
    int i = 0;
    // Two groups at a time share each tap's coefficients.
    for (; i + 16 <= n; i += 16)
    {
        const float* newest = x + history + i;
        const Eight early = fourPointPeak<Eight> (f, [newest] (int m) { return loadEight (newest - m); });
        const Eight late = fourPointPeak<Eight> (f, [newest] (int m) { return loadEight (newest + 8 - m); });
        __builtin_memcpy (peaks + i, &early, sizeof early);
        __builtin_memcpy (peaks + i + 8, &late, sizeof late);
    }
    for (; i < n; i += 8)
    {
        const float* newest = x + history + i;
        const Eight y = fourPointPeak<Eight> (f, [newest] (int m) { return loadEight (newest - m); });
        if (i + 8 <= n)
            __builtin_memcpy (peaks + i, &y, sizeof y);
        else
            for (int k = 0; k < n - i; ++k)
                peaks[i + k] = y[k];
    }
#else
    for (int i = 0; i < n; ++i)
    {
        const float* newest = x + history + i;
        peaks[i] = fourPointPeak<float> (f, [newest] (int m) { return newest[-m]; });
    }
#endif
}
} // namespace

void TruePeakDetector::process (int channel, const float* samples, int n, float* peaks) noexcept
{
    const float* ring = rings[channel & 1];
    const int& pos = positions[(size_t) (channel & 1)];
    alignas (32) float x[history + chunk + 7];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        // Oldest first: ring[pos + ringSize] is the newest sample; the points
        // past the last are computed from zeros and left out.
        std::copy (ring + pos + ringSize - (history - 1), ring + pos + ringSize + 1, x);
        std::copy (samples + start, samples + start + count, x + history);
        std::fill (x + history + count, x + history + count + 7, 0.0f);
        interpolateChunk (outer, x, count, peaks + start);
        feedTail (channel, samples + start, count);
    }
}

void TruePeakDetector::feedTail (int channel, const float* samples, int n) noexcept
{
    float* ring = rings[channel & 1];
    int& pos = positions[(size_t) (channel & 1)];
    if (n >= ringSize)
    {
        // The ring is all new: its newest sample goes to the last place.
        const float* newest = samples + n - ringSize;
        std::copy (newest, newest + ringSize, ring);
        std::copy (newest, newest + ringSize, ring + ringSize);
        pos = ringSize - 1;
        return;
    }
    int p = pos;
    for (int i = 0; i < n; ++i)
    {
        p = (p + 1) & (ringSize - 1);
        ring[p] = ring[p + ringSize] = samples[i];
    }
    pos = p;
}

void TruePeakDetector::feed (int channel, float sample) noexcept
{
    float* ring = rings[channel & 1];
    int& pos = positions[(size_t) (channel & 1)];
    pos = (pos + 1) & (ringSize - 1);
    ring[pos] = sample;
    ring[pos + ringSize] = sample;
}

float TruePeakDetector::historyPeak (int channel) const noexcept
{
    return largestMagnitude (rings[channel & 1], ringSize);
}

VESK_KERNEL_CLONES
float TruePeakDetector::largestMagnitude (const float* samples, int n) noexcept
{
    int i = 0;
    float largest = 0.0f;
#if defined(__GNUC__)
    // Eight running maxima as one vector, folded in halves at the end.
    typedef int EightInts __attribute__ ((vector_size (32)));
    Eight m {};
    for (; i + 8 <= n; i += 8)
    {
        const Eight a = (Eight) ((EightInts) loadEight (samples + i) & 0x7fffffff);
        m = a > m ? a : m;
    }
    Eight h = __builtin_shufflevector (m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    m = h > m ? h : m;
    h = __builtin_shufflevector (m, m, 2, 3, 0, 1, 6, 7, 4, 5);
    m = h > m ? h : m;
    h = __builtin_shufflevector (m, m, 1, 0, 3, 2, 5, 4, 7, 6);
    m = h > m ? h : m;
    largest = m[0];
#endif
    for (; i < n; ++i)
    {
        const float a = std::abs (samples[i]);
        largest = a > largest ? a : largest;
    }
    return largest;
}

void TruePeakDetector::reset() noexcept
{
    for (auto& r : rings)
        std::fill (std::begin (r), std::end (r), 0.0f);
    positions.fill (0);
}

float TruePeakDetector::push (int channel, float sample) noexcept
{
    feed (channel, sample);
    const float* ring = rings[channel & 1];
    const int pos = positions[(size_t) (channel & 1)];
    // The newest 13 samples, oldest first, and room for the block path's reads.
    alignas (32) float x[history + 8] = {};
    std::copy (ring + pos + ringSize - history, ring + pos + ringSize + 1, x);
    float peak = 0.0f;
    interpolateChunk (outer, x, 1, &peak);
    return peak;
}
} // namespace vesk::dsp
