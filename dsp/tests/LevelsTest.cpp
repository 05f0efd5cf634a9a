/*
 * Compares the array conversions between decibels and linear values with scalar double-precision
 * results rounded to float. Dense sweeps cover the range, and chosen values add the exact points
 * and float limits that the sweeps miss.
 */
#include "dsp/Levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// The vectorised conversions against the library's, over every octave a kernel
// meets: levels within two floats of 20 log10, gains within one of 10^(dB/20).
TEST (Levels, BlockConversionsAgreeWithTheLibrary)
{
    std::vector<float> peaks, db;
    // A factor of 1.0137 gives about 51 points per octave.
    for (double p = 1e-7; p < 1e7; p *= 1.0137)
        peaks.push_back ((float) p);
    for (float p : { 1.0f, 0.5f, 2.0f, 1.4142135f, 1.4142137f, 0.70710677f, std::numeric_limits<float>::min(), std::numeric_limits<float>::max() })
        peaks.push_back (p);
    db.resize (peaks.size());
    vesk::dsp::peaksToDb (peaks.data(), db.data(), (int) peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i)
    {
        const auto expected = (float) (20.0 * std::log10 ((double) peaks[i]));
        // The tolerance grows with the level but stays at 2.5e-7 near 0 dB, where a purely
        // relative one would shrink to nothing.
        EXPECT_NEAR (db[i], expected, 2.5e-7f * std::max (1.0f, std::abs (expected))) << peaks[i];
    }
    // Index size - 8 is the first of the eight values appended above, so changing that list moves
    // it.
    EXPECT_EQ (db[peaks.size() - 8], 0.0f); // a peak of 1 is exactly 0 dB

    std::vector<double> levels;
    for (double d = -250.0; d <= 250.0; d += 0.0371)
        levels.push_back (d);
    std::vector<float> gains (levels.size());
    vesk::dsp::dbToGains (levels.data(), gains.data(), (int) levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const auto expected = (float) vesk::dsp::dbToGain (levels[i]);
        if (expected == 0.0f || std::isinf (expected))
            EXPECT_EQ (gains[i], expected) << levels[i];
        else
            EXPECT_LE (std::abs (gains[i] - expected), std::abs (expected) * 1.2e-7f) << levels[i];
    }
    // The sweep steps over 0 dB, from about -0.020 to 0.017, so exact unity needs its own call.
    const double zero = 0.0;
    float unity = 0.0f;
    vesk::dsp::dbToGains (&zero, &unity, 1);
    EXPECT_EQ (unity, 1.0f);
}
