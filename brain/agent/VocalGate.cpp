/*
 * Turns measured noise and phrase levels into gate settings in whole decibels and milliseconds, or
 * into a reason for refusing.
 */
#include "brain/agent/VocalGate.h"

#include "brain/agent/MovesArgs.h"
#include "brain/base/Rounding.h"

#include <algorithm>

namespace vesk::brain::gate
{
namespace
{
double wholeWithin (double x, double lowest, double highest)
{
    return std::clamp ((double) roundHalfAway (x), lowest, highest);
}
} // namespace

Plan plan (const analysis::GateEvidence& evidence)
{
    Plan out;
    if (! evidence.measured)
    {
        out.reason = "there are not enough gaps between phrases to measure the noise";
        return out;
    }

    const double floor = evidence.noiseFloorDb;
    const double quietest = evidence.quietestPhraseDb;
    const double headroom = quietest - floor;
    // Below this a gate set under the quietest phrase would still open on the noise.
    if (headroom < 14.0)
    {
        out.reason = "the quietest phrase is only " + movesargs::general (headroom)
                   + " dB over the noise between phrases, so a gate would chop the voice; recording it again is the fix";
        return out;
    }

    const double lowest = std::max (std::max (floor, evidence.noisePeakDb) + 3.0, floor + 6.0);
    const double highest = quietest - 10.0;
    // With floor -60, noise peak -55 and quietest phrase -30, the window runs from -52 to -40 and
    // raw is -49, a quarter of the way up; the range becomes 25. Headroom of 16 or less, or a high
    // noise peak, closes the window, and the midpoint between floor and phrase is taken.
    const double raw = highest > lowest ? lowest + 0.25 * (highest - lowest) : (quietest + floor) / 2.0;

    out.thresholdDb = wholeWithin (raw, -80.0, 0.0);
    out.rangeDb = wholeWithin (out.thresholdDb - floor + 14.0, 20.0, 30.0);
    // Without a gap length, Plan's defaults of 60 ms hold and 120 ms release stay.
    if (evidence.gapSeconds > 0.0)
    {
        const double gapMs = evidence.gapSeconds * 1000.0;
        out.holdMs = wholeWithin (0.03 * gapMs, 40.0, 150.0);
        out.releaseMs = wholeWithin (0.06 * gapMs, 80.0, 350.0);
    }
    out.expectedReductionDb = out.rangeDb;
    out.noiseFloorAfterDb = floor - out.rangeDb;
    out.ok = true;
    return out;
}
} // namespace vesk::brain::gate
