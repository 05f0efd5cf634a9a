/*
 * Turns frequency, Q and gain in dB into biquad coefficients. The designs taking a sample rate
 * first reduce their settings through termsFor and, where there is a gain, amplitudeFor, then hand
 * the results to the overload taking Terms; bandPass alone works from the terms directly. Every
 * design ends in normalised, and nothing is kept between calls.
 */
#include "dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::dsp
{
namespace
{
BiquadCoefficients normalised (double b0, double b1, double b2, double a0, double a1, double a2)
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}
} // namespace

BiquadCoefficients::Terms BiquadCoefficients::termsFor (double sampleRate, double frequency, double q) noexcept
{
    // Clamping first keeps w0 at or below 0.98 pi: at 48000 Hz a request for 30000 Hz becomes
    // 23520 Hz.
    const double w0 = 2.0 * std::numbers::pi * clampFrequency (sampleRate, frequency) / sampleRate;
    const double s = std::sin (w0);
    // q is a divisor with no check here, so callers must pass it above zero.
    return { std::cos (w0), s, s / (2.0 * q) };
}

// This is the square root of the linear gain, since a design applies it twice: 12 dB gives about
// 1.995, whose square is 3.98.
double BiquadCoefficients::amplitudeFor (double gainDb) noexcept
{
    // 10^(dB / 40), by exp: cheaper than pow for a stage redesigned while it glides.
    return std::exp (gainDb * (std::numbers::ln10 / 40.0));
}

double BiquadCoefficients::clampFrequency (double sampleRate, double frequency) noexcept
{
    // Written as a negated comparison so that NaN also ends up at 1 Hz.
    if (! (frequency >= 1.0))
        return 1.0;
    return std::min (frequency, 0.49 * sampleRate);
}

BiquadCoefficients BiquadCoefficients::highPass (double sampleRate, double frequency, double q)
{
    return highPass (termsFor (sampleRate, frequency, q));
}

BiquadCoefficients BiquadCoefficients::highPass (const Terms& t) noexcept
{
    const double c = t.c, alpha = t.alpha;
    return normalised ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::bandPass (double sampleRate, double frequency, double q)
{
    const auto [c, s, alpha] = termsFor (sampleRate, frequency, q);
    // The numerator sums to zero at DC and at Nyquist, and the gain at the centre is 1 whatever
    // the Q.
    return normalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::peak (double sampleRate, double frequency, double q, double gainDb)
{
    return peak (termsFor (sampleRate, frequency, q), amplitudeFor (gainDb));
}

BiquadCoefficients BiquadCoefficients::peak (const Terms& t, double A) noexcept
{
    const double c = t.c, alpha = t.alpha;
    // At A = 1 numerator and denominator match exactly, which ChannelEq::isPassThrough relies on
    // to skip a flat stage.
    return normalised (1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
}

BiquadCoefficients BiquadCoefficients::lowShelf (double sampleRate, double frequency, double q, double gainDb)
{
    return lowShelf (termsFor (sampleRate, frequency, q), amplitudeFor (gainDb));
}

BiquadCoefficients BiquadCoefficients::lowShelf (const Terms& t, double A) noexcept
{
    const double c = t.c;
    const double k = 2.0 * std::sqrt (A) * t.alpha;
    // The gain is A squared at DC and 1 at Nyquist.
    return normalised (A * ((A + 1.0) - (A - 1.0) * c + k),
                       2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                       A * ((A + 1.0) - (A - 1.0) * c - k),
                       (A + 1.0) + (A - 1.0) * c + k,
                       -2.0 * ((A - 1.0) + (A + 1.0) * c),
                       (A + 1.0) + (A - 1.0) * c - k);
}

BiquadCoefficients BiquadCoefficients::highShelf (double sampleRate, double frequency, double q, double gainDb)
{
    return highShelf (termsFor (sampleRate, frequency, q), amplitudeFor (gainDb));
}

BiquadCoefficients BiquadCoefficients::highShelf (const Terms& t, double A) noexcept
{
    const double c = t.c;
    const double k = 2.0 * std::sqrt (A) * t.alpha;
    // The low shelf mirrored, with the sign of c flipped: 1 at DC, A squared at Nyquist.
    return normalised (A * ((A + 1.0) + (A - 1.0) * c + k),
                       -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                       A * ((A + 1.0) + (A - 1.0) * c - k),
                       (A + 1.0) - (A - 1.0) * c + k,
                       2.0 * ((A - 1.0) - (A + 1.0) * c),
                       (A + 1.0) - (A - 1.0) * c - k);
}
} // namespace vesk::dsp
