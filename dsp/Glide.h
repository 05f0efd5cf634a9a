#pragma once

#include <algorithm>
#include <cmath>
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
        // Each value waits on the one before; unrolled, the loop's own
        // bookkeeping stops costing as much as the additions.
#pragma GCC unroll 8
        for (const int gliding = std::min (n, countdown - 1); i < gliding; ++i)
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
