#pragma once

#include <cmath>

namespace vesk::dsp
{
// Coefficient of a one-pole smoother with the given time constant.
inline double onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

// One step of a follower: y = coeff x y + (1 - coeff) x input.
template <typename T>
inline T follow (T y, T input, T coeff) noexcept
{
    return coeff * y + (T (1) - coeff) * input;
}

// A follower with separate coefficients for rising and falling input.
template <typename T>
inline T followAttackRelease (T y, T input, T attackCoeff, T releaseCoeff) noexcept
{
    return follow (y, input, input > y ? attackCoeff : releaseCoeff);
}
} // namespace vesk::dsp
