#pragma once

#include "dsp/BiquadCoefficients.h"

namespace vesk::dsp
{
// The transposed direct form II of a run of samples with the feedback carried
// by s1 alone: s1' = (b1 - a1 b0) x + (b2 - a2 b0) x_prev - a1 s1 - a2 s1_prev,
// y = b0 x + s1. The same filter and the same state between runs; each sample
// waits on one multiply-add instead of the form's chain of three, in the last
// bits of a double only. Value is a double or a vector of doubles (one lane a
// channel); the states enter and leave as the form's s1 and s2.
#if defined(__GNUC__)
// The vector lanes stay inside the kernels' inlined loops, never crossing an ABI boundary.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
template <typename Value>
struct BiquadRun
{
    Value b0, c1, c2, minusA1, minusA2;
    Value p, r, previous; // s1 of this and of the sample before; c2 x of the sample before

    BiquadRun() = default;
    BiquadRun (const BiquadCoefficients& c, Value s1, Value s2) noexcept
        : b0 (Value {} + c.b0), c1 (Value {} + (c.b1 - c.a1 * c.b0)), c2 (Value {} + (c.b2 - c.a2 * c.b0)),
          minusA1 (Value {} - c.a1), minusA2 (Value {} - c.a2), p (s1), r (s2), previous (Value {}) {}

    [[gnu::always_inline]] inline Value step (Value x) noexcept
    {
        const Value y = b0 * x + p;
        // Grouped so the one multiply-add waiting on the newest s1 comes last.
        const Value next = c1 * x + r + minusA2 * previous + minusA1 * p;
        previous = p;
        p = next;
        r = c2 * x;
        return y;
    }

    Value s1() const noexcept { return p; }
    Value s2() const noexcept { return r + minusA2 * previous; }
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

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
        BiquadRun<double> run (c, s1, s2);
        for (int i = 0; i < count; ++i)
            samples[i] = static_cast<float> (run.step (samples[i]));
        s1 = run.s1();
        s2 = run.s2();
    }
};
} // namespace vesk::dsp
