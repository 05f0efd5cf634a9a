#pragma once

#include "brain/moves/BeatHits.h"
#include "brain/moves/BeatOnsets.h"

#include <cstdint>
#include <string>
#include <vector>

// Beat phase, the tracker's third stage: given a beat period, the beats
// followed through the music, a straight line fitted through them and the grid
// (period and phase) refined on the hits; and how sure that grid is.
namespace vesk::brain::beat
{
// A grid in envelope frames: the lines phase + k * period, phase in [0, period).
struct GridLines
{
    double period = 0.0;
    double phase = 0.0;
};

// The beats followed about one lag apart (frames, increasing), their fitted
// period and the grid refined on the peak-held pulse; or why there is none
// (then `reason` is the tracker's sentence and `grid` is empty).
struct Followed
{
    std::vector<std::int64_t> chain;
    GridLines grid;
    std::string reason;
    int ontoBackbeat = 0; // sixteenths (1 or 3) the grid was moved on by the backbeat
};

// Follows the level rises (spread sigma, above 0) one lag (frames, above 0)
// at a time by dynamic programming; needs eight beats followed and eight on a
// straight line. The grid keeps within 2 % of the fitted period.
Followed followGrid (const std::vector<double>& onsets, double sigma, double lag, const std::vector<double>& held, std::uint64_t hop);

// Moves the grid a sixteenth either way onto the backbeat, where the hits
// alone leave the two about level and the high band there alternates beat by
// beat clearly more; otherwise leaves it as it is. held is the peak-held loud
// hits, heldHigh the peak-held hits above the mid band (empty without them:
// the grid stays).
void settleOnBackbeat (const std::vector<double>& held, const std::vector<double>& heldHigh, Followed& followed);

// How sure a followed grid is, three ways (each 0 to 1), the weakest counting:
struct PhaseSureness
{
    double steady = 0.0;     // share of the followed beats on the grid's tempo (whichever sixteenth they followed)
    double sixteenths = 0.0; // share of the strong onsets on its sixteenths (a tempo the beat is not played at)
    double clear = 0.0;      // how far its beats pulse above its other sixteenths, with the band above the mid band
    double weakest() const;
};

// held and heldHigh as for settleOnBackbeat; peaks the strong peaks of the loud hits.
PhaseSureness phaseSureness (const std::vector<double>& held, const std::vector<double>& heldHigh, const std::vector<Peak>& peaks,
                             const Followed& followed);
} // namespace vesk::brain::beat
