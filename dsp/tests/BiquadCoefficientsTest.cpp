/*
 * Checks the biquad design functions against values known without them: responses worked out in
 * closed form, the limits of the frequency range, and the identity that a 0 dB stage reduces to.
 * The response test evaluates each design's transfer function directly, with no audio run through
 * it, while the other two compare raw coefficients.
 */
#include "dsp/BiquadCoefficients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using vesk::dsp::BiquadCoefficients;

namespace
{
// Evaluates the transfer function on the unit circle, where z1 is a delay of one sample. The
// leading 1.0 in the denominator means the coefficients must already be divided by a0. At Nyquist
// w is pi and z1 is -1, which leaves (b0 - b1 + b2) / (1 - a1 + a2).
double magnitudeDb (const BiquadCoefficients& c, double sampleRate, double frequency)
{
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const auto h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// The bilinear-transformed analogue prototype: |H| = W^2 / sqrt((1 - W^2)^2 + (W / q)^2)
// with W the pre-warped frequency ratio.
double analogHighPassDb (double fs, double f0, double q, double f)
{
    // The ratio of tangents accounts for the warping of the bilinear transform; a plain f / f0
    // would drift off towards Nyquist. At f = f0 it is 1 and the result is 20 log10 (q).
    const double w = std::tan (std::numbers::pi * f / fs) / std::tan (std::numbers::pi * f0 / fs);
    const double w2 = w * w;
    return 20.0 * std::log10 (w2 / std::sqrt ((1.0 - w2) * (1.0 - w2) + (w / q) * (w / q)));
}

struct ResponseCase
{
    const char* name;
    BiquadCoefficients coefficients;
    double frequency;
    double expectedDb;
};
} // namespace

TEST (BiquadCoefficients, MagnitudeMatchesClosedForm)
{
    constexpr double fs = 48000.0;
    const double q = 0.7071067811865476;
    const ResponseCase cases[] = {
        // A peak reaches its full gain at its centre and none far away.
        { "peak centre", BiquadCoefficients::peak (fs, 1000.0, 1.0, 6.0), 1000.0, 6.0 },
        { "peak cut centre", BiquadCoefficients::peak (fs, 3000.0, 2.0, -9.0), 3000.0, -9.0 },
        { "peak far below", BiquadCoefficients::peak (fs, 5000.0, 4.0, 12.0), 20.0, 0.0 },
        // Shelves: full gain at the far end, half the gain (in dB) at the corner.
        { "low shelf DC", BiquadCoefficients::lowShelf (fs, 200.0, q, 6.0), 0.001, 6.0 },
        { "low shelf corner", BiquadCoefficients::lowShelf (fs, 200.0, q, 6.0), 200.0, 3.0 },
        { "high shelf Nyquist", BiquadCoefficients::highShelf (fs, 8000.0, q, -4.0), 24000.0, -4.0 },
        { "high shelf corner", BiquadCoefficients::highShelf (fs, 8000.0, q, -4.0), 8000.0, -2.0 },
        // High-pass: |H(w0)| = Q, unity at Nyquist, -40 dB/decade far below.
        { "high-pass corner", BiquadCoefficients::highPass (fs, 100.0, q), 100.0, 20.0 * std::log10 (q) },
        { "high-pass Q 2 corner", BiquadCoefficients::highPass (fs, 100.0, 2.0), 100.0, 20.0 * std::log10 (2.0) },
        { "high-pass Nyquist", BiquadCoefficients::highPass (fs, 100.0, q), 24000.0, 0.0 },
        { "high-pass decade below", BiquadCoefficients::highPass (fs, 1000.0, q), 100.0, analogHighPassDb (fs, 1000.0, q, 100.0) },
        // Band-pass peaks at 0 dB.
        { "band-pass centre", BiquadCoefficients::bandPass (fs, 6000.0, 3.0), 6000.0, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (magnitudeDb (c.coefficients, fs, c.frequency), c.expectedDb, 0.02) << c.name;
}

TEST (BiquadCoefficients, FrequencyIsClamped)
{
    constexpr double fs = 48000.0;
    const auto at1Hz = BiquadCoefficients::highPass (fs, 1.0, 0.7);
    // The lower limit is 1 Hz, so zero, negative and fractional requests must give the very same
    // design.
    for (double f : { 0.0, -50.0, 0.5 })
    {
        const auto c = BiquadCoefficients::highPass (fs, f, 0.7);
        EXPECT_EQ (c.b0, at1Hz.b0) << f;
        EXPECT_EQ (c.a1, at1Hz.a1) << f;
        EXPECT_EQ (c.a2, at1Hz.a2) << f;
    }

    // The upper limit is 0.49 x fs, here 0.49 x 48000 = 23520 Hz, so a request for 30000 Hz lands
    // on it.
    const auto top = BiquadCoefficients::peak (fs, 23520.0, 1.0, 3.0);
    const auto above = BiquadCoefficients::peak (fs, 30000.0, 1.0, 3.0);
    EXPECT_EQ (top.b0, above.b0);
    EXPECT_EQ (top.a2, above.a2);
    EXPECT_DOUBLE_EQ (BiquadCoefficients::clampFrequency (fs, 1e9), 23520.0);
}

TEST (BiquadCoefficients, ZeroGainIsUnity)
{
    constexpr double fs = 44100.0;
    for (const auto& c : { BiquadCoefficients::peak (fs, 700.0, 1.3, 0.0),
                           BiquadCoefficients::lowShelf (fs, 120.0, vesk::dsp::shelfQ, 0.0),
                           BiquadCoefficients::highShelf (fs, 9000.0, vesk::dsp::shelfQ, 0.0) })
    {
        // With b1 = a1 and b2 = a2 the numerator equals the denominator, so the response is 1 at
        // every frequency.
        EXPECT_NEAR (c.b0, 1.0, 1e-15);
        EXPECT_NEAR (c.b1, c.a1, 1e-15);
        EXPECT_NEAR (c.b2, c.a2, 1e-15);
    }
}
