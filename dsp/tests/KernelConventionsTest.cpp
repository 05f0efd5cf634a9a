/*
 * Checks the level conversions, the one-pole smoothers and the biquad state against closed-form
 * values or a plainly written reference. The level and smoother tests call stateless functions, so
 * the caller carries the smoothed value from call to call. The biquad test keeps its history in a
 * state object and compares sample-by-sample and block processing with the difference equation.
 */
#include "dsp/BiquadState.h"
#include "dsp/Levels.h"
#include "dsp/OnePole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vesk::dsp;

TEST (Levels, DecibelConversionsAndFloors)
{
    for (double db : { -60.0, -6.0, 0.0, 1.5, 18.0 })
        EXPECT_NEAR (dbToGain (db), std::pow (10.0, db / 20.0), 1e-12 * std::pow (10.0, db / 20.0)) << db;
    EXPECT_EQ (dbToGain (0.0f), 1.0f);

    struct Case
    {
        double value;
        float peakDb, powerDb;
    };
    const Case cases[] = {
        { 1.0, 0.0f, 0.0f },
        { 0.5, -6.0206f, -3.0103f },
        { 1e-5, -100.0f, -50.0f },        // a peak at the floor reads the floor
        { 1.0001e-5, -99.99913f, -49.99957f },
        { 1e-10, -100.0f, -100.0f },      // so does a power
        { 0.0, -100.0f, -100.0f },
    };
    for (const auto& c : cases)
    {
        // The same number is read as an amplitude and as a power: 0.5 is 20 log10 = -6.02 dB but
        // 10 log10 = -3.01 dB.
        EXPECT_NEAR (peakToDb (c.value), c.peakDb, 1e-4) << c.value;
        EXPECT_NEAR (powerToDb (c.value), c.powerDb, 1e-4) << c.value;
    }
}

TEST (OnePole, TimeConstantReachesOneMinusOneOverE)
{
    constexpr double fs = 48000.0;
    // 0.01 s at 48 kHz is 480 samples, so after 480 steps the remaining distance is coeff^480 =
    // 1/e and y reaches about 0.632.
    const double coeff = onePoleCoefficient (0.01, fs);
    EXPECT_DOUBLE_EQ (coeff, std::exp (-1.0 / 480.0));

    double y = 0.0;
    for (int i = 0; i < 480; ++i)
        y = follow (y, 1.0, coeff);
    EXPECT_NEAR (y, 1.0 - std::exp (-1.0), 1e-12);

    // Rising uses the attack coefficient, falling the release one.
    EXPECT_DOUBLE_EQ (followAttackRelease (0.0, 1.0, 0.5, 0.9), 0.5);
    EXPECT_DOUBLE_EQ (followAttackRelease (1.0, 0.0, 0.5, 0.9), 0.9);
}

TEST (BiquadState, MatchesTheDifferenceEquation)
{
    const auto c = BiquadCoefficients::peak (48000.0, 1000.0, 2.0, 9.0);
    std::vector<float> x (256, 0.0f);
    x[0] = 1.0f;
    x[10] = -0.5f;
    x[100] = 0.25f;

    // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
    std::vector<double> expected (x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        // Samples before the start count as zero, and expected is read only at indices already
        // written.
        auto at = [&] (const auto& v, size_t back) { return n >= back ? double (v[n - back]) : 0.0; };
        expected[n] = c.b0 * x[n] + c.b1 * at (x, 1) + c.b2 * at (x, 2) - c.a1 * at (expected, 1) - c.a2 * at (expected, 2);
    }

    BiquadState perSample, perBlock;
    std::vector<float> block = x;
    perBlock.process (c, block.data(), 100);
    // The second call starts on the impulse at sample 100, so the state must carry the earlier
    // impulses' tails across the split.
    perBlock.process (c, block.data() + 100, (int) block.size() - 100);
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double y = perSample.process (c, double (x[n]));
        EXPECT_NEAR (y, expected[n], 1e-12) << n;
        // Exact equality: block output must be the double result rounded to float once, on
        // writing.
        EXPECT_EQ (block[n], static_cast<float> (y)) << n;
    }

    perBlock.reset();
    EXPECT_EQ (perBlock.s1, 0.0);
    EXPECT_EQ (perBlock.s2, 0.0);
}
