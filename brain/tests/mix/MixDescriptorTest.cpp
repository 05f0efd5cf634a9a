/*
 * Feeds synthetic signals to describe and compares the returned descriptor with values worked out
 * from the signal or given by a separate loudness meter. Buffers are built from sines, pink noise,
 * noise bursts or clicks, as mono or stereo. Most tests read the descriptor's fields; the last two
 * go through features() and toVar(), which is compared with a stored JSON file. The tests share no
 * state and the noise seeds are fixed.
 */
#include "brain/mix/MixDescriptor.h"

#include "brain/tests/mix/Ebur128Meter.h"
#include "brain/tests/mix/MixSignals.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace vesk::brain::mix;
using namespace vesk::brain::mixtest;

StereoBuffer stereo (double fs, std::vector<float> left, std::vector<float> right)
{
    return { fs, 0, std::move (left), std::move (right) };
}

StereoBuffer both (double fs, const std::vector<float>& x)
{
    return stereo (fs, x, x);
}

// Steps are pairs of level in dB and length in seconds. In cases 3 and 4 the relative gate lands
// near -34, so the -36 dB parts drop out; -72 is already under the absolute gate of -70. Case 5
// averages power: (2 x 10^-2.6 + 10^-2) / 3 is about 0.00501, or -23.0.
TEST (MixDescriptor, IntegratedLoudnessFollowsTheEbuMeterCases)
{
    const double fs = 48000.0;
    const std::vector<std::pair<const char*, std::vector<std::pair<double, double>>>> cases = {
        { "case 1", { { -23.0, 20.0 } } },
        { "case 2", { { -33.0, 20.0 } } },
        { "case 3", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } } },
        { "case 4", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } } },
        { "case 5", { { -26.0, 20.1 }, { -20.0, 20.1 }, { -26.0, 20.1 } } },
    };
    for (const auto& [name, steps] : cases)
    {
        SCOPED_TRACE (name);
        const auto x = steppedSine (fs, steps);
        const auto d = describe (both (fs, x));
        ASSERT_TRUE (d.valid);
        EXPECT_NEAR (d.lufs, ebur128Loudness (x, x, fs), 0.1);
        // The name is a char pointer; without the std::string this would compare addresses.
        EXPECT_NEAR (d.lufs, std::string (name) == "case 2" ? -33.0 : -23.0, 0.1);
    }
}

// In the last case the mean is about -26.7, so the gate 20 LU below it drops the -50 dB parts.
// What remains runs from -35 to -20, hence 15 and not 30.
TEST (MixDescriptor, LoudnessRangeFollowsTheEbuRangeCases)
{
    const double fs = 48000.0;
    const std::vector<std::pair<double, std::vector<std::pair<double, double>>>> cases = {
        { 10.0, { { -20.0, 20.0 }, { -30.0, 20.0 } } },
        { 5.0, { { -20.0, 20.0 }, { -15.0, 20.0 } } },
        { 20.0, { { -40.0, 20.0 }, { -20.0, 20.0 } } },
        { 15.0, { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } } },
    };
    for (const auto& [expected, steps] : cases)
    {
        SCOPED_TRACE (expected);
        const auto d = describe (both (fs, steppedSine (fs, steps)));
        EXPECT_NEAR (d.lra, expected, 0.5);
    }
}

TEST (MixDescriptor, TooShortTooSlowOrSilentIsNotValid)
{
    const auto x = pink (48000, 1);
    // One sample short of a second is rejected: seconds stays 0, but the sample rate is still
    // filled in.
    const auto shortOne = describe (both (48000.0, std::vector<float> (x.begin(), x.end() - 1)));
    EXPECT_FALSE (shortOne.valid);
    EXPECT_EQ (shortOne.seconds, 0.0);
    EXPECT_EQ (shortOne.sampleRate, 48000.0);
    const auto second = describe (both (48000.0, x));
    EXPECT_TRUE (second.valid);
    EXPECT_DOUBLE_EQ (second.seconds, 1.0);
    EXPECT_LT (second.lufs, -10.0);
    EXPECT_EQ (second.lra, 0.0); // fewer than 30 blocks

    // 80000 samples at 7999 Hz last just over ten seconds, so the rate alone rejects this buffer.
    const auto slow = describe (both (7999.0, pink (80000, 2)));
    EXPECT_FALSE (slow.valid);
    EXPECT_EQ (slow.sampleRate, 7999.0);
    EXPECT_EQ (slow.seconds, 0.0);

    // Silence is invalid too, but it is long enough to be measured, so its length is reported and
    // the levels rest at their floors.
    const auto silent = describe (both (48000.0, std::vector<float> (96000, 0.0f)));
    EXPECT_FALSE (silent.valid);
    EXPECT_DOUBLE_EQ (silent.seconds, 2.0);
    EXPECT_EQ (silent.lufs, -70.0);
    EXPECT_EQ (silent.peakDbfs, -100.0);
    EXPECT_EQ (silent.correlation, 1.0);
    EXPECT_EQ (silent.sibilanceDb, -60.0);
}

TEST (MixDescriptor, FullScaleSineHasTheCrestOfASine)
{
    const auto d = describe (both (48000.0, sine (1000.0, 48000.0, 48000 * 4, 1.0)));
    ASSERT_TRUE (d.valid);
    EXPECT_NEAR (d.peakDbfs, 0.0, 0.01);
    EXPECT_NEAR (d.crestDb, 3.01, 0.02);
}

TEST (MixDescriptor, StereoImageOfMonoEqualAndOppositeChannels)
{
    const double fs = 48000.0;
    const auto x = pink (48000 * 6, 3);
    std::vector<float> inverted (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        inverted[i] = -x[i];

    // An empty right vector means mono, which must read as loud as the same samples in both
    // channels. Silencing one side halves the power and costs 3.01 LU.
    const auto mono = describe ({ fs, 0, x, {} });
    const auto equal = describe (both (fs, x));
    const auto oneSide = describe (stereo (fs, x, std::vector<float> (x.size(), 0.0f)));
    const auto opposite = describe (stereo (fs, x, inverted));
    for (const auto* d : { &mono, &equal })
    {
        ASSERT_TRUE (d->valid);
        EXPECT_NEAR (d->correlation, 1.0, 1e-6);
        for (double w : d->widthDb)
            EXPECT_EQ (w, -40.0);
    }
    EXPECT_NEAR (mono.lufs, equal.lufs, 1e-9);
    EXPECT_NEAR (mono.lufs - oneSide.lufs, 10.0 * std::log10 (2.0), 0.01);
    ASSERT_TRUE (opposite.valid);
    EXPECT_NEAR (opposite.correlation, -1.0, 1e-6);
    // Exact comparison works because width is held at a limit: 20 with no mid signal here, -40
    // with no side signal above.
    for (double w : opposite.widthDb)
        EXPECT_EQ (w, 20.0);
}

TEST (MixDescriptor, ReverbDecayOfNoiseBurstsOfKnownDecayTime)
{
    const double fs = 48000.0, t60 = 1.2;
    std::mt19937 rng (7);
    std::normal_distribution<float> white (0.0f, 0.2f);
    std::vector<float> x;
    for (int burst = 0; burst < 8; ++burst)
    {
        for (int i = 0; i < (int) (0.5 * fs); ++i)
            x.push_back (white (rng));
        // The factor reaches 10^-3, or -60 dB, when i / fs equals t60, so the 1.5 s tail falls 75
        // dB in all.
        for (int i = 0; i < (int) (1.5 * fs); ++i)
            x.push_back (white (rng) * (float) std::pow (10.0, -3.0 * (i / fs) / t60));
        x.insert (x.end(), (size_t) (0.5 * fs), 0.0f);
    }
    const auto d = describe (both (fs, x));
    ASSERT_TRUE (d.valid);
    EXPECT_GE (d.reverbEvents, 6);
    EXPECT_NEAR (d.reverbDecaySeconds, t60, 0.1 * t60);

    // Fewer than a hundred 10 ms levels above -80 dB: nothing measured.
    const auto shortOne = describe (both (fs, std::vector<float> (x.begin(), x.begin() + (long) fs)));
    EXPECT_EQ (shortOne.reverbEvents, 0);
    EXPECT_EQ (shortOne.reverbDecaySeconds, 0.0);
}

TEST (MixDescriptor, ClickTrainCountsItsOnsets)
{
    const double fs = 48000.0;
    std::vector<float> x ((size_t) (10 * fs), 0.0f);
    for (int k = 0; k < 40; ++k)
    {
        // The last click starts at 0.1 + 9.75 = 9.85 s, inside the buffer. Dividing 40 by the 9.8
        // active seconds gives 4.08; the full ten seconds would give 4.00 and fail.
        const auto at = (size_t) ((0.1 + 0.25 * k) * fs);
        for (int i = 0; i < 48; ++i)
            x[at + (size_t) i] = 0.8f * (float) std::exp (-i / 8.0) * (i % 2 == 0 ? 1.0f : -1.0f);
    }
    const auto d = describe (both (fs, x));
    ASSERT_TRUE (d.valid);
    EXPECT_NEAR (d.transientsPerSecond, 40.0 / 9.8, 0.01); // active from block 1 to block 98
}

TEST (MixDescriptor, DefaultFeaturesHaveEveryKey)
{
    const auto f = MixDescriptor().features();
    EXPECT_EQ (f.size(), 50u);
    EXPECT_EQ (f.count ("spec_31.5"), 1u);
    EXPECT_EQ (f.count ("spec_20000"), 1u);
    EXPECT_EQ (f.at ("spec_1000"), 0.0);
    // These are 10 log10 of 5, 6, 4 and 6: the power sums of that many bands at 0 dB.
    EXPECT_NEAR (f.at ("balance_sub"), 6.99, 0.005);
    EXPECT_NEAR (f.at ("balance_low"), 7.78, 0.005);
    EXPECT_NEAR (f.at ("balance_presence"), 6.02, 0.005);
    EXPECT_NEAR (f.at ("balance_air"), 7.78, 0.005);
    EXPECT_EQ (f.at ("lufs"), -70.0);
    EXPECT_EQ (f.at ("width_mid"), 0.0);
}

TEST (MixDescriptor, JsonFormMatchesTheGoldenFile)
{
    const double fs = 44100.0;
    auto left = pink ((size_t) (8 * fs), 11), right = pink ((size_t) (8 * fs), 12);
    // Mix the channels before adding the clicks; the other way round, half of every click would
    // leak into the right channel and change the golden values.
    for (std::size_t i = 0; i < left.size(); ++i)
        right[i] = 0.6f * right[i] + 0.5f * left[i];
    for (std::size_t at = (size_t) (0.2 * fs); at + 100 < left.size(); at += (size_t) (0.5 * fs))
        for (std::size_t i = 0; i < 100; ++i)
            left[at + i] += 0.5f * (float) std::exp (-(double) i / 20.0);
    auto d = describe (stereo (fs, left, right));
    ASSERT_TRUE (d.valid);
    d.sibilanceHotspotHz = 6234.6; // written as a whole number

    const auto golden = juce::File (VESK_SOURCE_DIR).getChildFile ("brain/tests/mix/data/mix_descriptor.json");
    const auto written = juce::JSON::toString (d.toVar());
    // Parsing and reprinting the golden file removes layout differences, while key order and
    // values still count. On failure the new JSON is printed.
    EXPECT_EQ (written, juce::JSON::toString (juce::JSON::parse (golden))) << written;
    EXPECT_EQ ((int) d.toVar()["sibilanceHotspotHz"], 6235);
}
} // namespace
