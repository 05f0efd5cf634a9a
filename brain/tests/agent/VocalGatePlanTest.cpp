// The vocal gate's settings from measured levels: thresholds, ranges, times and refusals.
#include "brain/agent/VocalGate.h"

#include <gtest/gtest.h>

using namespace vesk::brain;

namespace
{
analysis::GateEvidence evidence (double floor, double peak, double quietest, double gapSeconds)
{
    // Only gapSeconds and the three levels vary between rows. measured alone decides the "not
    // enough gaps" refusal: the refusal test clears that flag, leaves gaps at 4 and still gets
    // that reason.
    analysis::GateEvidence e;
    e.measured = true;
    e.noiseFloorDb = floor;
    e.noisePeakDb = peak;
    e.quietestPhraseDb = quietest;
    e.gapSeconds = gapSeconds;
    e.gaps = 4;
    return e;
}

struct PlanRow
{
    // Printed by SCOPED_TRACE, so a failed check names its row.
    const char* shows;
    double floor, peak, quietest, gap;
    // The rows fit one calculation. The lowest opening level is the higher of floor + 6 and peak +
    // 3, the phrase limit is quietest - 10, and the threshold lies a quarter of the way between
    // them. First row: max (-64, -63) = -63, limit -40, so -57.25, rounded to -57. The range is
    // threshold - floor + 14 = 27.
    double threshold, range, hold, release, after;
};

// Every row is set; noiseFloorAfter is the floor less the range, unrounded.
const PlanRow planRows[] = {
    { "a quarter of the way from the floor towards the phrase limit; short times held up",
      -70, -66, -30, 0.8, -57, 27, 40, 80, -97 },
    { "exactly 14 dB over the floor passes, at the midpoint",
      -60, -60, -46, 1.0, -53, 21, 40, 80, -81 },
    { "the noise peak raises the lowest opening level", -70, -60, -20, 2.0, -50, 30, 60, 120, -100 },
    { "a threshold above 0 dB is held at 0, a range of 12 rises to 20", 2, 2, 30, 2.0, 0, 20, 60, 120, -18 },
    { "a threshold of -91 is held at -80, a range of 34 down to 30", -100, -100, -70, 2.0, -80, 30, 60, 120, -130 },
    { "a range of 35 becomes 30", -101, -101, -70, 2.0, -80, 30, 60, 120, -131 },
    { "a range between the limits stays as it is", -75, -75, -40, 2.0, -64, 25, 60, 120, -100 },
    { "a floor with decimals: threshold -57.25 rounds to -57, the range from it", -70.6, -66, -30, 2.0, -57, 28, 60, 120, -98.6 },
    { "no gap length: the default hold and release", -70, -66, -30, 0.0, -57, 27, 60, 120, -97 },
    { "a negative gap length counts as none", -70, -66, -30, -1.0, -57, 27, 60, 120, -97 },
    { "a 10 s gap: hold 300 held down to 150, release 600 down to 350", -70, -66, -30, 10.0, -57, 27, 150, 350, -97 },
    { "a 2.5 s gap: hold and release between their limits", -70, -66, -30, 2.5, -57, 27, 75, 150, -97 },
};

TEST (VocalGatePlan, SettingsFollowTheMeasuredLevels)
{
    for (const auto& row : planRows)
    {
        SCOPED_TRACE (row.shows);
        const auto p = gate::plan (evidence (row.floor, row.peak, row.quietest, row.gap));
        // ASSERT leaves the whole test, so a refused plan also ends the rows after it; its reason
        // is printed.
        ASSERT_TRUE (p.ok) << p.reason;
        EXPECT_TRUE (p.reason.isEmpty());
        EXPECT_EQ (p.thresholdDb, row.threshold);
        EXPECT_EQ (p.rangeDb, row.range);
        EXPECT_EQ (p.holdMs, row.hold);
        EXPECT_EQ (p.releaseMs, row.release);
        EXPECT_EQ (p.expectedReductionDb, row.range);
        // The other results are whole numbers and compare exactly. -70.6 - 28 has no exact binary
        // form, so this one needs a tolerance.
        EXPECT_NEAR (p.noiseFloorAfterDb, row.after, 1e-9);
    }
}

TEST (VocalGatePlan, RefusalsSayWhyAndLeaveTheDefaults)
{
    struct Row
    {
        const char* shows;
        analysis::GateEvidence evidence;
        const char* reason;
    };
    // The levels are those of the first accepted row, so the cleared flag is the only cause of
    // this refusal.
    auto unmeasured = evidence (-70, -66, -30, 0.8);
    unmeasured.measured = false;
    const Row rows[] = {
        { "too few gaps", unmeasured, "there are not enough gaps between phrases to measure the noise" },
        { "13.9 dB over the noise, quoted as measured", evidence (-70, -70, -56.1, 1.0),
          "the quietest phrase is only 13.9 dB over the noise between phrases, so a gate would chop the voice; "
          "recording it again is the fix" },
        { "six significant digits, unrounded", evidence (-60, -60, -50.123457, 1.0),
          "the quietest phrase is only 9.87654 dB over the noise between phrases, so a gate would chop the voice; "
          "recording it again is the fix" },
        { "a phrase under the noise", evidence (-40, -40, -51.25, 1.0),
          "the quietest phrase is only -11.25 dB over the noise between phrases, so a gate would chop the voice; "
          "recording it again is the fix" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.shows);
        // The figure in the text is quietest less floor: -56.1 + 70 = 13.9, just short of the 14
        // dB that the accepted rows show as enough.
        const auto p = gate::plan (row.evidence);
        EXPECT_FALSE (p.ok);
        EXPECT_EQ (p.reason, juce::String (row.reason));
        // Comparing with a new Plan keeps the test valid when the default settings change; the
        // reduction and the floor after it must be plain zeros.
        const gate::Plan fresh;
        EXPECT_EQ (p.thresholdDb, fresh.thresholdDb);
        EXPECT_EQ (p.rangeDb, fresh.rangeDb);
        EXPECT_EQ (p.holdMs, fresh.holdMs);
        EXPECT_EQ (p.releaseMs, fresh.releaseMs);
        EXPECT_EQ (p.expectedReductionDb, 0.0);
        EXPECT_EQ (p.noiseFloorAfterDb, 0.0);
    }
}
} // namespace
