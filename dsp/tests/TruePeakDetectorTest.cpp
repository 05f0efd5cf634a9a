#include "dsp/TruePeakDetector.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using vesk::dsp::TruePeakDetector;

TEST (TruePeakDetector, KaiserSincCoefficients)
{
    const TruePeakDetector d;
    const auto& h = d.coefficients();
    struct Tap
    {
        int n;
        float value;
    };
    for (const auto& t : { Tap { 24, 1.0f }, Tap { 25, 0.8968307f }, Tap { 26, 0.6268072f }, Tap { 27, 0.2897784f },
                           Tap { 28, 0.0f }, Tap { 29, -0.1632751f }, Tap { 30, -0.1841990f }, Tap { 0, 0.0f }, Tap { 48, 0.0f } })
        EXPECT_NEAR (h[(size_t) t.n], t.value, 1e-6f) << t.n;
    for (int n = 0; n < 24; ++n)
        EXPECT_EQ (h[(size_t) n], h[(size_t) (48 - n)]) << n;
}

// EBU Tech 3341 true-peak signals: sines at -6.02 dBFS (half scale) at a quarter,
// a sixth and an eighth of 48 kHz, phased so that the crests fall between samples.
// Each reads -6.0 dBTP; the allowed error is +0.2 / -0.4 dB.
TEST (TruePeakDetector, Tech3341InterSamplePeaks)
{
    struct Case
    {
        double divisor, phaseDegrees;
    };
    for (const auto& c : { Case { 4, 0 }, Case { 4, 45 }, Case { 6, 60 }, Case { 8, 67.5 } })
    {
        TruePeakDetector d;
        float highest = 0.0f, samplePeak = 0.0f;
        for (int i = 0; i < 4800; ++i)
        {
            const auto x = (float) (0.5 * std::sin (2.0 * std::numbers::pi * i / c.divisor + c.phaseDegrees * std::numbers::pi / 180.0));
            const float y = d.push (0, x);
            if (i < 48)
                continue; // past the onset, whose step rings in any interpolator
            samplePeak = std::max (samplePeak, std::abs (x));
            highest = std::max (highest, y);
        }
        const double db = 20.0 * std::log10 (highest);
        EXPECT_LE (db, -6.02 + 0.2) << c.divisor << " " << c.phaseDegrees;
        EXPECT_GE (db, -6.02 - 0.4) << c.divisor << " " << c.phaseDegrees;
        if (c.phaseDegrees > 0)
        {
            EXPECT_GT (highest, samplePeak * 1.02f) << "finds more than the sample peak";
        }
    }
}

TEST (TruePeakDetector, ImpulseReturnsEachPhaseOfTheKernel)
{
    // An impulse walks through the taps: k samples after it the phases read
    // h[4k], h[4k+1], h[4k+2] and h[4k+3] (the last three only while k < 12).
    TruePeakDetector d;
    const auto& h = d.coefficients();
    for (int k = 0; k < 13; ++k)
    {
        const float y = d.push (1, k == 0 ? 1.0f : 0.0f);
        float expected = std::abs (h[(size_t) (4 * k)]);
        for (int p = 1; p <= 3 && k < 12; ++p)
            expected = std::max (expected, std::abs (h[(size_t) (4 * k + p)]));
        EXPECT_EQ (y, expected) << k;
    }
    EXPECT_EQ (d.push (1, 0.0f), 0.0f); // gone after 13 samples
    // The other channel has its own ring; reset clears both.
    EXPECT_EQ (d.push (0, 0.0f), 0.0f);
    d.push (0, 1.0f);
    d.reset();
    EXPECT_EQ (d.push (0, 0.0f), 0.0f);
    EXPECT_EQ (d.push (1, 0.0f), 0.0f);
}

TEST (TruePeakDetector, BlocksReadTheSamePointsAsSampleBySample)
{
    // The block path carries its history across chunks and calls: in blocks of
    // every size, on both channels at once, it must give what push gives.
    TruePeakDetector blocks, samples;
    juce::Random random (7);
    const int sizes[] = { 1, 7, 8, 9, 64, 65, 3, 200, 512, 13, 16, 17 };
    std::vector<float> x, peaks;
    int position = 0;
    for (int round = 0; round < 4; ++round)
        for (const int n : sizes)
            for (int c = 0; c < 2; ++c)
            {
                x.resize ((size_t) n);
                peaks.assign ((size_t) n, -1.0f);
                for (auto& v : x)
                    v = random.nextFloat() * 2.0f - 1.0f;
                blocks.process (c, x.data(), n, peaks.data());
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (peaks[(size_t) i], samples.push (c, x[(size_t) i])) << "channel " << c << ", block of " << n << ", sample " << position + i;
                position += n;
            }
}
