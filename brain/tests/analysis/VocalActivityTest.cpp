#include "brain/analysis/AnalysisVocals.h"

#include "testing/AnalysisSignals.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain::analysis;
using vesk::brain::analysis::testing::covered;

constexpr double fs = 48000.0; // frames of 960 samples, hops of 480

// Alternating +-a: every frame's mean square is exactly a squared.
void fill (std::vector<float>& x, size_t from, size_t to, double db)
{
    const auto a = (float) std::pow (10.0, db / 20.0);
    for (size_t i = from; i < to; ++i)
        x[i] = (i % 2 == 0) ? a : -a;
}

TEST (VocalActivity, NothingToFind)
{
    EXPECT_TRUE (detectActivity (covered (std::vector<float> (959, 0.5f)), fs, 0, 0, 20).empty());
    TimelineAudio uncovered;
    uncovered.samples.assign (48000, 0.5f);
    EXPECT_TRUE (detectActivity (uncovered, fs, 0, 0, 20).empty());
    auto gappy = covered (std::vector<float> (48000, 0.5f));
    gappy.covered = { { 0, 900 }, { 1000, 1900 } }; // no frame lies wholly inside a span
    EXPECT_TRUE (detectActivity (gappy, fs, 0, 0, 20).empty());
}

TEST (VocalActivity, ThresholdsFollowTheTracksLevels)
{
    // p05 = -70 dB and p95 = -10 dB: floor -58, on = -30 and off = -36 with a
    // range of 20 dB; on = -45 with 35 dB.
    std::vector<float> x ((size_t) (8 * fs));
    auto at = [] (double s) { return (size_t) (s * fs); };
    fill (x, 0, at (2), -70);
    fill (x, at (2), at (4), -10);
    fill (x, at (4), at (4.5), -70);
    fill (x, at (4.5), at (5), -30.05); // below on: never opens
    fill (x, at (5), at (5.5), -70);
    fill (x, at (5.5), at (6), -29.95); // opens
    fill (x, at (6), at (6.5), -35.9);  // above off: stays open
    fill (x, at (6.5), at (8), -70);
    const auto t = covered (x, 1000);

    const auto spans = detectActivity (t, fs, 0, 0, 20);
    ASSERT_EQ (spans.size(), 2u);
    EXPECT_EQ (spans[0].start, 1000 + (juce::int64) at (2));
    EXPECT_EQ (spans[0].end, 1000 + (juce::int64) at (4));
    EXPECT_NEAR (spans[0].rmsDb, -10.0, 1e-4);
    EXPECT_EQ (spans[1].start, 1000 + (juce::int64) at (5.5));
    EXPECT_EQ (spans[1].end, 1000 + (juce::int64) at (6.5));

    // With 35 dB the -45 dB threshold takes in everything but the -70 dB stretches.
    const auto wide = detectActivity (t, fs, 0, 0, 35);
    ASSERT_EQ (wide.size(), 3u);
    EXPECT_EQ (wide[1].start, 1000 + (juce::int64) at (4.5));
}

TEST (VocalActivity, MergeGapAndMinimumLengthAtTheirBoundaries)
{
    // Two bursts of 4800 samples with a gap of 2400 between them, in silence.
    std::vector<float> x ((size_t) (2 * fs), 0.0f);
    fill (x, 24000, 28800, -6);
    fill (x, 31200, 36000, -6);
    const auto t = covered (x);
    struct Case
    {
        double mergeGap, minLength;
        std::vector<std::pair<juce::int64, juce::int64>> expected;
    };
    const std::vector<Case> cases = {
        { 2400, 0, { { 24000, 28800 }, { 31200, 36000 } } }, // a gap equal to mergeGap keeps them apart
        { 2401, 0, { { 24000, 36000 } } },
        { 2400, 4800, { { 24000, 28800 }, { 31200, 36000 } } }, // exactly minLength survives
        { 2400, 4801, {} },
        { 2401, 12000, { { 24000, 36000 } } },
        { 2401, 12001, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mergeGap) + " " + juce::String (c.minLength));
        const auto spans = detectActivity (t, fs, c.mergeGap, c.minLength, 20);
        ASSERT_EQ (spans.size(), c.expected.size());
        for (size_t i = 0; i < spans.size(); ++i)
        {
            EXPECT_EQ (spans[i].start, c.expected[i].first);
            EXPECT_EQ (spans[i].end, c.expected[i].second);
        }
    }
}

TEST (VocalActivity, AdlibNames)
{
    for (const char* name : { "Ad-Libs", "AD LIB 2", "my_adlib.vox", "adlib" })
        EXPECT_TRUE (isAdlibName (name)) << name;
    for (const char* name : { "add lib", "Lead", "", "a d l i" })
        EXPECT_FALSE (isAdlibName (name)) << name;
}
} // namespace
