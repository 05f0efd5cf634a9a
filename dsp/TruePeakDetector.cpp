#include "dsp/TruePeakDetector.h"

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

void TruePeakDetector::feed (int channel, float sample) noexcept
{
    float* ring = rings[channel & 1];
    int& pos = positions[(size_t) (channel & 1)];
    pos = (pos + 1) & (ringSize - 1);
    ring[pos] = sample;
    ring[pos + ringSize] = sample;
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

    // Phase p of the upsampled output takes taps p, p + 4, p + 8, ... against the
    // newest samples: newest[-m] is the sample m places back.
    const float* newest = ring + pos + ringSize;
#if defined(__GNUC__)
    // The four phases as one vector, in three partial sums that do not wait on
    // each other.
    typedef float Four __attribute__ ((vector_size (16)));
    const auto tapsAt = [this] (int m) {
        Four taps;
        __builtin_memcpy (&taps, phases[m], sizeof taps);
        return taps;
    };
    Four y0 = tapsAt (0) * newest[0], y1 = tapsAt (1) * newest[-1], y2 = tapsAt (2) * newest[-2];
    for (int m = 3; m < 12; m += 3)
    {
        y0 += tapsAt (m) * newest[-m];
        y1 += tapsAt (m + 1) * newest[-m - 1];
        y2 += tapsAt (m + 2) * newest[-m - 2];
    }
    const Four y = (y0 + tapsAt (12) * newest[-12]) + (y1 + y2);
    return std::max ({ std::abs (y[0]), std::abs (y[1]), std::abs (y[2]), std::abs (y[3]), 0.0f });
#else
    float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
    for (int m = 0; m < 13; ++m)
    {
        const float x = newest[-m];
        y0 += phases[m][0] * x;
        y1 += phases[m][1] * x;
        y2 += phases[m][2] * x;
        y3 += phases[m][3] * x;
    }
    return std::max ({ std::abs (y0), std::abs (y1), std::abs (y2), std::abs (y3), 0.0f });
#endif
}
} // namespace vesk::dsp
