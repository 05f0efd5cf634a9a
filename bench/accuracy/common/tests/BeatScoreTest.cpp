/*
 * Checks the beat and tempo scores on evenly spaced beats, where the expected result can be worked
 * out by hand. The grids differ from the truth in tempo, in phase or in both.
 */
#include "bench/accuracy/common/BeatScore.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::accuracy;

// The phase moves the first beat but not the end, and a beat at `to` itself is left out: 120 bpm
// from 0 to 20 gives 40 beats, the last at 19.5.
std::vector<double> grid (double bpm, double from, double to, double phase = 0.0)
{
    std::vector<double> out;
    for (double t = from + phase; t < to; t += 60.0 / bpm)
        out.push_back (t);
    return out;
}

TEST (BeatScore, FMeasureCountsEachTrueBeatOnceWithin70ms)
{
    const auto truth = grid (120.0, 0.0, 20.0);
    // Shifts of 0.06 and 0.08 s fall on either side of the 70 ms window, so the score drops from
    // full to nothing between them.
    EXPECT_DOUBLE_EQ (fMeasure (truth, truth), 1.0);
    EXPECT_DOUBLE_EQ (fMeasure (truth, grid (120.0, 0.0, 20.0, 0.06)), 1.0);
    EXPECT_DOUBLE_EQ (fMeasure (truth, grid (120.0, 0.0, 20.0, 0.08)), 0.0);
    EXPECT_DOUBLE_EQ (fMeasure (truth, grid (120.0, 0.0, 20.0, 0.25)), 0.0); // the off-beats
    // Twice as many read beats: every true beat found, half the read ones wrong.
    EXPECT_NEAR (fMeasure (truth, grid (240.0, 0.0, 20.0)), 2.0 * 0.5 / 1.5, 1e-9);
    // Two read beats at one true beat match it once.
    EXPECT_NEAR (fMeasure ({ 1.0 }, { 0.98, 1.02 }), 2.0 * 0.5 / 1.5, 1e-9);
    EXPECT_DOUBLE_EQ (fMeasure (truth, {}), 0.0);
}

TEST (BeatScore, AnyMetricalLevelTakesOctavesAndOffBeatsButNotOtherGrids)
{
    const auto truth = grid (100.0, 5.0, 25.0);
    struct Case
    {
        const char* what;
        std::vector<double> read;
        bool high;
    };
    // True beats are 0.6 s apart, so a phase of 0.3 is the off-beat and 0.6 the other half-time
    // beats. At 150 bpm the beats come every 0.4 s and meet only every second true one.
    const Case cases[] {
        { "the beats", grid (100.0, 5.0, 25.0), true },
        { "the off-beats", grid (100.0, 5.0, 25.0, 0.3), true },
        { "double time", grid (200.0, 5.0, 25.0), true },
        { "half time", grid (50.0, 5.0, 25.0), true },
        { "half time on the other beats", grid (50.0, 5.0, 25.0, 0.6), true },
        { "three against two", grid (150.0, 5.0, 25.0), false },
        { "a quarter beat late", grid (100.0, 5.0, 25.0, 0.15), false },
        { "nothing", {}, false },
    };
    for (const auto& c : cases)
    {
        const double score = anyLevelAccuracy (truth, c.read);
        if (c.high)
            EXPECT_GT (score, 0.9) << c.what;
        else
            EXPECT_LT (score, 0.5) << c.what;
    }
}

TEST (BeatScore, TempoRatiosTellOctavesFromOtherGrids)
{
    struct Case
    {
        double read;
        TempoRatio ratio;
    };
    // Against 120, 115.5 is under 4 % slow and 61 is close to half. 180, 80, 160 and 90 stand at
    // 3/2, 2/3, 4/3 and 3/4, while 100 is 5/6 and fits no listed ratio. A reading of 0 must also
    // land in other.
    const Case cases[] {
        { 121.0, TempoRatio::right },   { 115.5, TempoRatio::right },   { 240.0, TempoRatio::octave }, { 61.0, TempoRatio::octave },
        { 180.0, TempoRatio::nonOctave }, { 80.0, TempoRatio::nonOctave }, { 160.0, TempoRatio::nonOctave },
        { 90.0, TempoRatio::nonOctave }, { 100.0, TempoRatio::other },   { 0.0, TempoRatio::other },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tempoRatio (120.0, c.read), c.ratio) << c.read;
}
} // namespace
