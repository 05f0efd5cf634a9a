#pragma once

#include "brain/moves/BeatTempo.h"

// The tracker's confidences, built in one place from what the stages measured:
// the grid's and bar 1's, each the weakest of its measures, so that any one
// measure under the sure line makes the reading unsure.
namespace vesk::brain::beat
{
// What the stages measured of a grid, each 0 to 1 (1 where a measure does not apply).
struct Sureness
{
    double phase = 1.0;     // phaseSureness's weakest, the lesser before and after a move onto the backbeat
    double relatives = 1.0; // clearOfRelatives
    double octave = 1.0;    // octaveSettled, or 1 where the project tempo settles the octave
    double barOne = 1.0;    // findBarOne's
};

struct Confidences
{
    double grid = 0.0;
    // Bar 1 is counted on the grid: never surer than it.
    double barOne = 0.0;
};

Confidences confidencesOf (const Sureness& sureness);

// Whether the project tempo settles the octave of a period (frames): a tempo
// is given and the period's tempo, or its double or half, lies within
// projectFitOctaves of it. Elsewhere the octave is checked as without a tempo:
// a project left at 120 over music at 70 says nothing of 70 against 140.
constexpr double projectFitOctaves = 0.06; // about 4 %, as fitsProjectTempo reads a fit
bool projectSettlesOctave (double period, const TempoScale& scale);
// Whether the period's tempo itself lies within projectFitOctaves of the
// project's. For music without drums such a tempo is settled against its
// relatives where the beats pulse clearly above the other sixteenths (the
// phase's clear measure at drumlessClearPhase or more).
constexpr double drumlessClearPhase = 0.75;
bool projectKeepsTempo (double period, const TempoScale& scale);

// The octave's sureness of a grid: 1 where the project tempo settles it, else
// octaveSettled read as without a project tempo.
double octaveSureness (const std::vector<double>& held, const std::vector<double>& heldHigh, const std::vector<double>& heldAll,
                       double period, double phase, bool drumless, const TempoScale& scale);
} // namespace vesk::brain::beat
