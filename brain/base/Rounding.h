#pragma once

#include <cmath>
#include <cstdint>

// The brain's rounding rules, one function per mode, so every number the brain
// writes or places is rounded the same way.
namespace vesk::brain
{
// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline long long roundHalfAway (double x) noexcept
{
    return std::llround (x);
}

// Nearest integer, halves to even (2.5 -> 2, 3.5 -> 4).
inline long long roundHalfEven (double x) noexcept
{
    return (long long) std::nearbyint (x); // the default rounding mode
}

// x to the nearest multiple of step, halves away from zero. Divides by the step
// rather than multiplying by its inverse: 2.675 / 0.01 is exactly 267.5. A
// step of a whole fraction (0.1, 0.01, 0.001) takes the count back by dividing
// it by that whole number, so the result is the double nearest the decimal and
// prints as its shortest text: 57 / 100 is 0.57, where 57 * 0.01 is
// 0.5700000000000001.
inline double roundToStep (double x, double step) noexcept
{
    const double count = std::round (x / step);
    const double perUnit = std::round (1.0 / step);
    if (perUnit >= 1.0 && std::abs (perUnit * step - 1.0) < 1e-12)
        return count / perUnit;
    return count * step;
}

// x to a number of decimals, halves away from zero: round(x * 10^d) / 10^d, so
// the result is the double nearest the decimal text.
inline double roundToDecimals (double x, int decimals) noexcept
{
    const double scale = std::pow (10.0, decimals);
    return std::round (x * scale) / scale;
}

// Towards zero, as an index taken from a fraction of a count.
inline long long truncateToInt (double x) noexcept
{
    return (long long) std::trunc (x);
}
} // namespace vesk::brain
