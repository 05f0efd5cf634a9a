/*
 * Checks the conversions between seconds, quarter notes and bar numbers, using plain values and no
 * host. Maps come either from one tempo and signature or from host tempo points and signatures,
 * which may be unsorted, incomplete or unusable. Seconds map to quarters through the tempo and
 * quarters to bars through the signatures, with bars counted from 1, and the reverse calls have to
 * undo this.
 */
#include "plugin/graph/BarMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vesk::graph::BarMap;

TEST (BarMap, ConstantMapsFallBackToSaneValues)
{
    const auto zero = BarMap::constant (0.0, 0, 0);
    EXPECT_EQ (zero.bpm, 120.0);
    EXPECT_EQ (zero.signatures.size(), 1u);
    EXPECT_EQ (zero.signatures[0].numerator, 4);
    EXPECT_EQ (zero.signatures[0].denominator, 4);

    // Tempo and signature are judged separately: 1 BPM is replaced by 120 while the usable 3/8 is
    // kept.
    const auto slow = BarMap::constant (1.0, 3, 8);
    EXPECT_EQ (slow.bpm, 120.0);
    EXPECT_EQ (slow.signatures[0].numerator, 3);
    EXPECT_EQ (slow.signatures[0].denominator, 8);

    // 90 BPM is 1.5 quarters a second, so 2 s gives 3 quarters, and bar 2 starts after 4 quarters,
    // about 2.67 s.
    const auto map = BarMap::constant (90.0, 4, 4);
    EXPECT_DOUBLE_EQ (map.quartersAt (2.0), 3.0);
    EXPECT_DOUBLE_EQ (map.barAtSeconds (0.0), 1.0);
    EXPECT_DOUBLE_EQ (map.secondsAtBar (2.0), 4.0 * 60.0 / 90.0);
}

TEST (BarMap, HostTempoInterpolatesAndExtends)
{
    // A tempo needs two points for a slope. With one point the list is dropped, and the given 90
    // BPM counts from 0 s.
    const auto single = BarMap::fromHost ({ { 1.0, 2.0 } }, {}, 90.0);
    EXPECT_TRUE (single.tempo.empty());
    EXPECT_DOUBLE_EQ (single.quartersAt (2.0), 3.0);
    // Points this close together count as one, since the slope between them would be enormous.
    const auto crowded = BarMap::fromHost ({ { 1.0, 2.0 }, { 1.0 + 1e-10, 3.0 } }, {}, 90.0);
    EXPECT_TRUE (crowded.tempo.empty());

    // The points arrive in reverse and must be sorted. Their slope of 2 quarters a second also
    // holds beyond both ends, so 3 s gives 6 and -1 s gives -2.
    const auto map = BarMap::fromHost ({ { 2.0, 4.0 }, { 0.0, 0.0 } }, {}, 0.0);
    EXPECT_EQ (map.bpm, 120.0);
    const struct
    {
        double seconds, quarters;
    } cases[] = { { 3.0, 6.0 }, { -1.0, -2.0 }, { 1.0, 2.0 } };
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (map.quartersAt (c.seconds), c.quarters) << c.seconds;
        EXPECT_DOUBLE_EQ (map.secondsAt (c.quarters), c.seconds) << c.quarters;
    }
}

TEST (BarMap, SignaturesCountBarsAcrossChanges)
{
    // The first signature starts at quarter 8, so a 4/4 is put in front of it and the two bars
    // before it can be counted.
    const auto late = BarMap::fromHost ({}, { { 8.0, 4, 4 } }, 120.0);
    ASSERT_EQ (late.signatures.size(), 2u);
    EXPECT_DOUBLE_EQ (late.barAtQuarters (4.0), 2.0);
    EXPECT_DOUBLE_EQ (late.barAtQuarters (8.0), 3.0);

    // Six quarters of 4/4 are 1.5 bars, which puts the change at bar 2.5; the next 3 quarters are
    // a whole 3/4 bar and lead to 3.5. Before quarter 0 the first signature continues backwards.
    const auto changing = BarMap::fromHost ({}, { { 6.0, 3, 4 }, { 0.0, 4, 4 } }, 120.0);
    EXPECT_DOUBLE_EQ (changing.barAtQuarters (0.0), 1.0);
    EXPECT_DOUBLE_EQ (changing.quartersAtBar (1.0), 0.0);
    EXPECT_DOUBLE_EQ (changing.barAtQuarters (6.0), 2.5);
    EXPECT_DOUBLE_EQ (changing.barAtQuarters (9.0), 3.5);
    EXPECT_DOUBLE_EQ (changing.barAtQuarters (-4.0), 0.0);

    // Eight quarters of 4/4 fill bars 1 and 2, so the new signature holds from exactly bar 3.
    const auto threeFour = BarMap::fromHost ({}, { { 0.0, 4, 4 }, { 8.0, 3, 4 } }, 120.0);
    EXPECT_EQ (threeFour.numeratorAtBar (3.0), 3);
    EXPECT_EQ (threeFour.numeratorAtBar (2.99), 4);

    // A bar of 6/8 lasts 6 * 4 / 8 = 3 quarters. A denominator of 0 is read as 4.
    EXPECT_DOUBLE_EQ (BarMap::constant (120.0, 6, 8).quartersAtBar (2.0), 3.0);
    EXPECT_DOUBLE_EQ (BarMap::constant (120.0, 3, 0).quartersAtBar (2.0), 3.0);
    EXPECT_EQ (changing.quartersAtBar (std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST (BarMap, RoundTripsBetweenSecondsAndBars)
{
    // The tempo changes at 10 s and the bar length at quarter 16. The loops also run past both
    // ends, so the extended parts must be invertible too.
    const auto map = BarMap::fromHost ({ { 0.0, 0.0 }, { 10.0, 20.0 }, { 20.0, 50.0 } }, { { 0.0, 4, 4 }, { 16.0, 7, 8 } }, 120.0);
    for (double s = -3.0; s < 40.0; s += 0.37)
        EXPECT_NEAR (map.secondsAtBar (map.barAtSeconds (s)), s, 1e-9) << s;
    for (double bar = 0.5; bar < 30.0; bar += 0.41)
        EXPECT_NEAR (map.barAtQuarters (map.quartersAtBar (bar)), bar, 1e-9) << bar;
}

TEST (BarMap, HostDataThatWouldMakeBarsInfiniteIsDropped)
{
    // A numerator of 0 would give bars of no length; quarters that fall or stand
    // still would make the tempo slope infinite.
    const auto map = BarMap::fromHost ({ { 0.0, 0.0 }, { 1.0, 2.0 }, { 2.0, 2.0 }, { 3.0, 1.0 }, { 4.0, 8.0 } },
                                       { { 0.0, 4, 4 }, { 4.0, 0, 4 }, { 8.0, -3, 4 } }, 120.0);
    ASSERT_EQ (map.signatures.size(), 1u);
    // The points at 0, 1 and 4 s remain: quarter 2 at 2 s stands still and quarter 1 at 3 s falls.
    ASSERT_EQ (map.tempo.size(), 3u);
    for (double s = -1.0; s < 6.0; s += 0.25)
    {
        EXPECT_TRUE (std::isfinite (map.quartersAt (s)));
        EXPECT_TRUE (std::isfinite (map.barAtSeconds (s)));
        EXPECT_NEAR (map.secondsAt (map.quartersAt (s)), s, 1e-9);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN in either half drops the whole point, which leaves (0, 0) and (2, 4). The signature at
    // a NaN position goes too, so 4/4 takes its place.
    const auto odd = BarMap::fromHost ({ { nan, 0.0 }, { 0.0, 0.0 }, { 1.0, nan }, { 2.0, 4.0 } }, { { nan, 3, 4 } }, nan);
    EXPECT_EQ (odd.bpm, 120.0);
    EXPECT_EQ (odd.tempo.size(), 2u);
    ASSERT_EQ (odd.signatures.size(), 1u);
    EXPECT_EQ (odd.signatures[0].numerator, 4);
}
