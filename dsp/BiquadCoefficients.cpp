#include "dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::dsp
{
namespace
{
struct Terms
{
    double c, s, alpha;
};

Terms terms (double sampleRate, double frequency, double q)
{
    const double w0 = 2.0 * std::numbers::pi * BiquadCoefficients::clampFrequency (sampleRate, frequency) / sampleRate;
    const double s = std::sin (w0);
    return { std::cos (w0), s, s / (2.0 * q) };
}

BiquadCoefficients normalised (double b0, double b1, double b2, double a0, double a1, double a2)
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}
} // namespace

double BiquadCoefficients::clampFrequency (double sampleRate, double frequency) noexcept
{
    if (! (frequency >= 1.0))
        return 1.0;
    return std::min (frequency, 0.49 * sampleRate);
}

BiquadCoefficients BiquadCoefficients::highPass (double sampleRate, double frequency, double q)
{
    const auto [c, s, alpha] = terms (sampleRate, frequency, q);
    return normalised ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::bandPass (double sampleRate, double frequency, double q)
{
    const auto [c, s, alpha] = terms (sampleRate, frequency, q);
    return normalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::peak (double sampleRate, double frequency, double q, double gainDb)
{
    const auto [c, s, alpha] = terms (sampleRate, frequency, q);
    const double A = std::pow (10.0, gainDb / 40.0);
    return normalised (1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
}

BiquadCoefficients BiquadCoefficients::lowShelf (double sampleRate, double frequency, double q, double gainDb)
{
    const auto [c, s, alpha] = terms (sampleRate, frequency, q);
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return normalised (A * ((A + 1.0) - (A - 1.0) * c + k),
                       2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                       A * ((A + 1.0) - (A - 1.0) * c - k),
                       (A + 1.0) + (A - 1.0) * c + k,
                       -2.0 * ((A - 1.0) + (A + 1.0) * c),
                       (A + 1.0) + (A - 1.0) * c - k);
}

BiquadCoefficients BiquadCoefficients::highShelf (double sampleRate, double frequency, double q, double gainDb)
{
    const auto [c, s, alpha] = terms (sampleRate, frequency, q);
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return normalised (A * ((A + 1.0) + (A - 1.0) * c + k),
                       -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                       A * ((A + 1.0) + (A - 1.0) * c - k),
                       (A + 1.0) - (A - 1.0) * c + k,
                       2.0 * ((A - 1.0) - (A + 1.0) * c),
                       (A + 1.0) - (A - 1.0) * c - k);
}
} // namespace vesk::dsp
