/*
 * Reduces the measures of a beat grid to sureness values by taking minima, and lets a given
 * project tempo decide the octave before the hits are asked.
 */
#include "brain/moves/BeatConfidence.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::beat
{
Confidences confidencesOf (const Sureness& s)
{
    Confidences c;
    c.grid = std::min ({ s.phase, s.relatives, s.octave });
    c.barOne = std::min (s.barOne, c.grid);
    return c;
}

bool projectSettlesOctave (double period, const TempoScale& scale)
{
    const double hinted = scale.hinted();
    // The negated comparisons also turn away NaN, so the logarithm sees two positive numbers.
    if (! (hinted > 0.0) || ! (period > 0.0))
        return false;
    const double octaves = std::log2 (period / hinted);
    // A ratio of 2 gives 1 octave and passes; 1.5 gives 0.585, 0.415 from the nearest whole, and
    // fails; 4 is whole but beyond one octave.
    return std::abs (octaves) <= 1.0 + projectFitOctaves && std::abs (octaves - std::round (octaves)) <= projectFitOctaves;
}

bool projectKeepsTempo (double period, const TempoScale& scale)
{
    const double hinted = scale.hinted();
    return hinted > 0.0 && period > 0.0 && std::abs (std::log2 (period / hinted)) <= projectFitOctaves;
}

double octaveSureness (const std::vector<double>& held, const std::vector<double>& heldHigh, const std::vector<double>& heldAll,
                       double period, double phase, bool drumless, const TempoScale& scale)
{
    if (projectSettlesOctave (period, scale))
        return 1.0;
    const TempoScale free { scale.framesPerMinute, 0.0 };
    return octaveSettled (held, heldHigh, heldAll, period, phase, drumless, free);
}
} // namespace vesk::brain::beat
