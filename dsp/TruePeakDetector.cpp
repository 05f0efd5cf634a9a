#include "dsp/TruePeakDetector.h"

#include "dsp/KernelClones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
    for (int m = 0; m < 13; ++m)
        for (int p = 0; p < 4; ++p)
            phases[m][p] = p + 4 * m < numTaps ? h[(size_t) (p + 4 * m)] : 0.0f;
    bound = 0.0f;
    for (int p = 0; p < 4; ++p)
    {
        double sum = 0.0;
        for (int m = 0; m < 13; ++m)
            sum += std::abs (phases[m][p]);
        bound = std::max (bound, (float) (sum * (1.0 + 1e-6))); // above any rounding of the sums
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

inline __attribute__ ((always_inline)) Eight absEight (Eight v) noexcept
{
    return v < 0 ? -v : v;
}

inline __attribute__ ((always_inline)) Eight maxEight (Eight a, Eight b) noexcept
{
    return a > b ? a : b;
}
#endif

// One phase of the points that end at newest[0], summed in three partial sums
// joined as (first + last tap) + (second + third): push's order, so the block
// and the sample-by-sample paths agree exactly. Value is a float or eight
// floats of consecutive samples.
template <typename Value, typename Load>
inline __attribute__ ((always_inline)) Value phaseSum (const float (&phases)[13][4], Load at, int p) noexcept
{
    Value y0 = at (0) * phases[0][p], y1 = at (1) * phases[1][p], y2 = at (2) * phases[2][p];
    for (int m = 3; m < 12; m += 3)
    {
        y0 += at (m) * phases[m][p];
        y1 += at (m + 1) * phases[m + 1][p];
        y2 += at (m + 2) * phases[m + 2][p];
    }
    return (y0 + at (12) * phases[12][p]) + (y1 + y2);
}

// x holds `history` older samples, then n new ones; peaks[i] gets the largest
// magnitude of the four points that end at x[history + i]. Eight consecutive
// samples share each tap, so the work runs across time rather than phases.
VESK_KERNEL_CLONES
void interpolateChunk (const float (&phases)[13][4], const float* x, int n, float* peaks) noexcept
{
    int i = 0;
#if defined(__GNUC__)
    for (; i + 8 <= n; i += 8)
    {
        const float* newest = x + history + i;
        const auto at = [newest] (int m) { return loadEight (newest - m); };
        const Eight y = maxEight (maxEight (absEight (phaseSum<Eight> (phases, at, 0)), absEight (phaseSum<Eight> (phases, at, 1))),
                                  maxEight (absEight (phaseSum<Eight> (phases, at, 2)), absEight (phaseSum<Eight> (phases, at, 3))));
        __builtin_memcpy (peaks + i, &y, sizeof y);
    }
#endif
    for (; i < n; ++i)
    {
        const float* newest = x + history + i;
        const auto at = [newest] (int m) { return newest[-m]; };
        peaks[i] = std::max ({ std::abs (phaseSum<float> (phases, at, 0)), std::abs (phaseSum<float> (phases, at, 1)),
                               std::abs (phaseSum<float> (phases, at, 2)), std::abs (phaseSum<float> (phases, at, 3)), 0.0f });
    }
}
} // namespace

void TruePeakDetector::process (int channel, const float* samples, int n, float* peaks) noexcept
{
    float* ring = rings[channel & 1];
    int& pos = positions[(size_t) (channel & 1)];
    alignas (32) float x[history + chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        // Oldest first: ring[pos + ringSize] is the newest sample.
        std::copy (ring + pos + ringSize - (history - 1), ring + pos + ringSize + 1, x);
        std::copy (samples + start, samples + start + count, x + history);
        interpolateChunk (phases, x, count, peaks + start);
        for (int i = std::max (0, count - ringSize); i < count; ++i)
        {
            pos = (pos + 1) & (ringSize - 1);
            ring[pos] = ring[pos + ringSize] = samples[start + i];
        }
    }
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

float TruePeakDetector::largestMagnitude (const float* samples, int n) noexcept
{
    // Eight running maxima, so the loop runs as vectors rather than as one chain.
    float m[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
        {
            const float a = std::abs (samples[i + k]);
            m[k] = a > m[k] ? a : m[k];
        }
    for (int k = 0; i < n; ++i, ++k)
    {
        const float a = std::abs (samples[i]);
        m[k] = a > m[k] ? a : m[k];
    }
    float largest = 0.0f;
    for (const float v : m)
        largest = v > largest ? v : largest;
    return largest;
}

void TruePeakDetector::reset() noexcept
{
    for (auto& r : rings)
        std::fill (std::begin (r), std::end (r), 0.0f);
    positions.fill (0);
}

VESK_KERNEL_CLONES
float TruePeakDetector::push (int channel, float sample) noexcept
{
    feed (channel, sample);
    const float* ring = rings[channel & 1];
    const int pos = positions[(size_t) (channel & 1)];

    // Phase p of the upsampled output takes taps p, p + 4, p + 8, ... against the
    // newest samples: newest[-m] is the sample m places back.
    const float* newest = ring + pos + ringSize;
    const auto at = [newest] (int m) { return newest[-m]; };
    return std::max ({ std::abs (phaseSum<float> (phases, at, 0)), std::abs (phaseSum<float> (phases, at, 1)),
                       std::abs (phaseSum<float> (phases, at, 2)), std::abs (phaseSum<float> (phases, at, 3)), 0.0f });
}
} // namespace vesk::dsp
