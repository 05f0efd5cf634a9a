/*
 * Checks how findMasking compares the levels of tracks band by band and reports the pairs that are
 * loud in the same places. The helper builds tracks with chosen loud bands over a quiet floor, so
 * the expected score can be counted by hand. Results refer to tracks by their position in the
 * input, and the tests pin down the order, the frequency edges and the limits at which a pair
 * drops out.
 */
#include "brain/mix/Spectrum.h"

#include <gtest/gtest.h>

using namespace vesk::brain::spectrum;

namespace
{
// With the defaults the quiet bands lie 50 dB under the loud ones, far outside the 6 dB window
// used below, so just the listed bands can overlap.
Track track (const juce::String& id, std::initializer_list<int> loudBands, double loud = -10.0, double quiet = -60.0)
{
    Track t;
    t.id = id;
    t.label = id;
    t.levelsDb.fill (quiet);
    for (int b : loudBands)
        t.levelsDb[(size_t) b] = loud;
    return t;
}
} // namespace

TEST (SpectrumMasking, FindsSharedRunsWithTheirEdgesAndGroups)
{
    const auto pairs = findMasking ({ track ("a", { 0, 14, 15, 16, 17, 21, 22, 23, 24 }),
                                      track ("b", { 0, 14, 15, 16, 17, 21, 22, 23, 24 }) },
                                    6.0, 2);
    ASSERT_EQ (pairs.size(), 1u);
    EXPECT_EQ (pairs[0].a, 0u);
    EXPECT_EQ (pairs[0].b, 1u);
    // Nine shared bands at full level add 1 each. They form three runs: band 0, bands 14 to 17 and
    // bands 21 to 24.
    EXPECT_DOUBLE_EQ (pairs[0].score, 9.0);
    ASSERT_EQ (pairs[0].overlaps.size(), 3u);
    EXPECT_EQ (pairs[0].overlaps[0].fromHz, 18.0);
    EXPECT_EQ (pairs[0].overlaps[0].toHz, 22.0);
    // The edges lie a sixth of an octave outside the outer band centres: 500 / 1.122 gives 445 and
    // 1000 * 1.122 gives 1122.
    EXPECT_EQ (pairs[0].overlaps[1].fromHz, 445.0);
    EXPECT_EQ (pairs[0].overlaps[1].toHz, 1122.0);
    EXPECT_EQ (pairs[0].overlaps[1].bands.joinIntoString (","), "lowMid,mid");
    EXPECT_EQ (pairs[0].overlaps[2].fromHz, 2227.0);
    EXPECT_EQ (pairs[0].overlaps[2].toHz, 5612.0);
    EXPECT_EQ (pairs[0].overlaps[2].bands.joinIntoString (","), "presence");
}

TEST (SpectrumMasking, ScoresWindowEdgesAndDropsThinOrQuietPairs)
{
    // A band 6 dB under the peak in one track still counts and adds 0.5.
    auto a = track ("a", { 10, 11 });
    auto b = track ("b", { 10, 11 });
    b.levelsDb[11] = -16.0;
    auto pairs = findMasking ({ a, b }, 6.0, 2);
    ASSERT_EQ (pairs.size(), 1u);
    // Band 10 is at the peak in both tracks and adds 1; band 11 brings the sum to 1.5.
    EXPECT_DOUBLE_EQ (pairs[0].score, 1.5);

    // The last argument is the least number of shared bands. One is too few for 2, while 0 lets
    // through even a pair that shares none.
    EXPECT_TRUE (findMasking ({ track ("a", { 3 }), track ("b", { 3 }) }, 6.0, 2).empty());
    EXPECT_EQ (findMasking ({ track ("a", { 3 }), track ("b", { 20 }) }, 6.0, 0).size(), 1u);
    // A track whose loudest band is under -80 dB is left out; -80 itself still counts.
    EXPECT_TRUE (findMasking ({ track ("a", { 3, 4 }, -81.0, -90.0), track ("b", { 3, 4 }) }, 6.0, 2).empty());
    EXPECT_EQ (findMasking ({ track ("a", { 3, 4 }, -80.0, -90.0), track ("b", { 3, 4 }) }, 6.0, 2).size(), 1u);
    EXPECT_TRUE (findMasking ({}, 6.0, 2).empty());

    // Highest score first across three tracks.
    pairs = findMasking ({ track ("x", { 1, 2 }), track ("y", { 1, 2, 3, 4 }), track ("z", { 1, 2, 3, 4 }) }, 6.0, 2);
    ASSERT_EQ (pairs.size(), 3u);
    EXPECT_EQ (pairs[0].a, 1u);
    EXPECT_EQ (pairs[0].b, 2u);
    // y and z share four bands. x shares two with each of them, so both remaining pairs score 2.
    EXPECT_DOUBLE_EQ (pairs[0].score, 4.0);
    EXPECT_DOUBLE_EQ (pairs[1].score, 2.0);
}
