#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vesk::dsp
{
enum class GlideForm
{
    linear,         // each sample adds the step
    multiplicative  // each sample multiplies by the step (frequencies, Q)
};

// A setting that moves to a new target over a fixed number of samples, with the
// semantics of JUCE's SmoothedValue (both of its smoothing types). Written out
// here because Debian's JUCE compares targets exactly, while kernels treat
// targets within rounding of each other as the same target.
template <typename FloatType, GlideForm form>
class Glide
{
    static_assert (std::is_floating_point_v<FloatType>);

public:
    Glide() noexcept : Glide (form == GlideForm::linear ? FloatType (0) : FloatType (1)) {}
    explicit Glide (FloatType initial) noexcept : currentValue (initial), targetValue (initial) {}

    // Ramp length = floor(seconds x sampleRate). Stops a glide in progress on its target.
    void setRampLength (double sampleRate, double seconds) noexcept
    {
        setRampLength (static_cast<int> (std::floor (seconds * sampleRate)));
    }

    void setRampLength (int samples) noexcept
    {
        rampSamples = samples;
        jumpTo (targetValue);
    }

    // Starts a glide from the current value. A target equal to the present one
    // does nothing (a glide in progress keeps going); without a ramp it jumps.
    void setTarget (FloatType newTarget) noexcept
    {
        if (sameValue (newTarget, targetValue))
            return;

        if (rampSamples <= 0)
        {
            jumpTo (newTarget);
            return;
        }

        if constexpr (form == GlideForm::linear)
        {
            targetValue = newTarget;
            countdown = rampSamples;
            stepValue = (targetValue - currentValue) / static_cast<FloatType> (countdown);
        }
        else
        {
            const FloatType s = std::exp ((std::log (std::abs (newTarget)) - std::log (std::abs (currentValue)))
                                          / static_cast<FloatType> (rampSamples));
            // A zero at either end has no geometric path: land at once rather than
            // ramp through infinities.
            if (! std::isfinite (s) || s == FloatType (0))
            {
                jumpTo (newTarget);
                return;
            }
            targetValue = newTarget;
            countdown = rampSamples;
            stepValue = s;
        }
    }

    // Current and target become the value; no glide.
    void jumpTo (FloatType value) noexcept
    {
        currentValue = targetValue = value;
        countdown = 0;
    }

    // The kernels' setter pattern: jump with the immediate flag, else glide.
    void set (FloatType value, bool immediate) noexcept
    {
        if (immediate)
            jumpTo (value);
        else
            setTarget (value);
    }

    // Advances one sample and returns the new current value.
    FloatType next() noexcept
    {
        if (countdown <= 0)
            return targetValue;

        --countdown;
        if (countdown > 0)
        {
            if constexpr (form == GlideForm::linear)
                currentValue += stepValue;
            else
                currentValue *= stepValue;
        }
        else
        {
            currentValue = targetValue;
        }
        return currentValue;
    }

    // Writes the next n values, exactly what n calls of next() return: the
    // per-sample bookkeeping stays out of the loops that apply them.
    void fill (FloatType* out, int n) noexcept
    {
        int i = 0;
        const int gliding = std::min (n, countdown - 1);
        if constexpr (form == GlideForm::linear && std::is_same_v<FloatType, float>)
            i = fillEvenRuns (out, gliding);
        // Each value waits on the one before; unrolled, the loop's own
        // bookkeeping stops costing as much as the additions.
#pragma GCC unroll 8
        for (; i < gliding; ++i)
        {
            if constexpr (form == GlideForm::linear)
                currentValue += stepValue;
            else
                currentValue *= stepValue;
            out[i] = currentValue;
        }
        countdown -= i;
        if (i < n && countdown > 0)
        {
            countdown = 0;
            currentValue = targetValue;
        }
        std::fill (out + i, out + n, targetValue);
    }

    // Advances k samples at once (the same as k calls of next(), up to rounding).
    FloatType skip (int samples) noexcept
    {
        if (samples <= 0)
            return currentValue;

        if (samples >= countdown)
        {
            jumpTo (targetValue);
            return currentValue;
        }

        if constexpr (form == GlideForm::linear)
            currentValue += stepValue * static_cast<FloatType> (samples);
        else
            currentValue *= static_cast<FloatType> (std::pow (stepValue, samples));
        countdown -= samples;
        return currentValue;
    }

    bool isGliding() const noexcept { return countdown > 0; }
    FloatType current() const noexcept { return currentValue; }
    FloatType target() const noexcept { return targetValue; }
    FloatType step() const noexcept { return stepValue; }
    int remainingSteps() const noexcept { return countdown; }
    int rampLength() const noexcept { return rampSamples; }

    // Equal within the smallest normal number or within one epsilon of the larger magnitude.
    static bool sameValue (FloatType a, FloatType b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;
        const FloatType diff = std::abs (a - b);
        return diff <= std::numeric_limits<FloatType>::min()
               || diff <= std::numeric_limits<FloatType>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

private:
    // The linear glide's values as n calls of next() round them, written without
    // waiting on one another. Inside one binade of floats every sum lands on
    // the same grid, so each step adds the same rounded amount d (the step
    // never lies halfway between two grid points, checked): the values are
    // current + k d, exact, for as many steps as their sums stay in the
    // binade. Returns how many values it wrote; the rest go one at a time.
    int fillEvenRuns (float* out, int n) noexcept
    {
        constexpr int shortest = 16;
        const float step = stepValue;
        int i = 0;
        while (n - i >= shortest)
        {
            const float c = currentValue;
            if (! (std::isfinite (c) && std::isfinite (step) && std::abs (c) >= std::numeric_limits<float>::min()))
                return i;
            // |c| in [low, high = 2 low), its floats grid apart.
            std::uint32_t bits;
            std::memcpy (&bits, &c, sizeof bits);
            const int exponent = (int) ((bits >> 23) & 0xffu) - 127;
            const double low = powerOfTwo (exponent), high = 2.0 * low, grid = powerOfTwo (exponent - 23);
            // A step halfway between two grid points rounds by the value's last bit.
            const double halves = 2.0 * ((double) step / grid);
            if (std::abs (halves) < 0x1.0p52)
            {
                const auto whole = (std::int64_t) halves;
                if ((double) whole == halves && (whole & 1) != 0)
                    return i;
            }
            // In the value's direction (a glide of negatives mirrored), where
            // every sum is exact in a double.
            const double sign = c > 0.0f ? 1.0 : -1.0;
            const double from = sign * c, by = sign * step;
            const double moved = sign * ((double) (c + step) - (double) c);
            int steps = 0;
            if (moved == 0.0)
                steps = n - i; // the step rounds away: the value holds
            else
            {
                // The sums from + j moved + by, j < steps, must lie in [low, high).
                const auto fits = [&] (int k) {
                    const double end = from + (double) (k - 1) * moved + by, begin = from + by;
                    return std::min (begin, end) >= low && std::max (begin, end) < high;
                };
                const double room = moved > 0.0 ? (high - from - by) / moved : (from + by - low) / -moved + 1.0;
                steps = room > 0.0 ? (int) std::min ((double) (n - i), room) : 0;
                while (steps > 0 && ! fits (steps))
                    --steps;
            }
            if (steps < shortest)
            {
                // Across a binade's edge: a few steps one at a time.
                for (const int until = std::min (n, i + shortest); i < until; ++i)
                {
                    currentValue += step;
                    out[i] = currentValue;
                }
                continue;
            }
            const float d = (float) (sign * moved);
            for (int k = 0; k < steps; ++k)
                out[i + k] = c + (float) (k + 1) * d;
            currentValue = c + (float) steps * d;
            i += steps;
        }
        return i;
    }

    static double powerOfTwo (int exponent) noexcept
    {
        const std::uint64_t bits = (std::uint64_t) (exponent + 1023) << 52;
        double value;
        std::memcpy (&value, &bits, sizeof value);
        return value;
    }

    FloatType currentValue;
    FloatType targetValue;
    FloatType stepValue = FloatType (0);
    int countdown = 0;
    int rampSamples = 0;
};

template <typename FloatType>
using LinearGlide = Glide<FloatType, GlideForm::linear>;

template <typename FloatType>
using MultiplicativeGlide = Glide<FloatType, GlideForm::multiplicative>;
} // namespace vesk::dsp
