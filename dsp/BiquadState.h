#pragma once

#include "dsp/BiquadCoefficients.h"

namespace vesk::dsp
{
// The signal state of one biquad on one channel: transposed direct form II in
// double precision.
struct BiquadState
{
    double s1 = 0.0, s2 = 0.0;

    void reset() noexcept { s1 = s2 = 0.0; }

    double process (const BiquadCoefficients& c, double x) noexcept
    {
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    // Filters a run of float samples in place (widened to double, rounded back).
    void process (const BiquadCoefficients& c, float* samples, int count) noexcept
    {
        double z1 = s1, z2 = s2;
        for (int i = 0; i < count; ++i)
        {
            const double x = samples[i];
            const double y = c.b0 * x + z1;
            z1 = c.b1 * x - c.a1 * y + z2;
            z2 = c.b2 * x - c.a2 * y;
            samples[i] = static_cast<float> (y);
        }
        s1 = z1;
        s2 = z2;
    }
};
} // namespace vesk::dsp
