#pragma once

#include "brain/moves/BeatHits.h"

#include <vector>

// Tempo, the tracker's second stage: the beat period, in envelope frames, from
// the level rises' autocorrelation, then settled against its relatives 2:3,
// 3:4 and 4:5 off by where the hits fall (the feel), keeping a project tempo
// whose grid the hits fit.
namespace vesk::brain::beat
{
// The tempi the tracker looks for (60 to 200 BPM) on an envelope's frames, and
// the tempo to prefer.
struct TempoScale
{
    double framesPerMinute = 0.0; // sample rate / hop * 60
    double hintBpm = 0.0;         // the project tempo; 0 or less: none (120 preferred)

    double fastest() const; // shortest period, frames (200 BPM, at least 2)
    double slowest() const; // longest period, frames (60 BPM)
    double preferred() const; // frames per beat of the hint, or of 120 BPM
    double hinted() const;    // frames per beat of the hint, 0 without one
};

// The beat period the level rises repeat at most, weighted towards the
// preferred tempo (a quarter octave's spread) and towards lags whose double and
// quadruple repeat too; refined by a parabola. 0 when no lag scores above 0.
double estimateLag (const std::vector<double>& onsets, const TempoScale& scale);

// Whether a period (frames) is the project tempo's (within 0.06 octave) and
// the hits fit its grid: its subdivision holds 0.8 of them, its beats half or
// at least as many as any other sixteenth or triplet, and its bars repeat.
// Such a grid is kept whatever its relatives fit.
bool fitsProjectTempo (double period, const HitsFit& fit, const TempoScale& scale);

// A relative of a followed period (3:4, 4:3, 2:3, 3:2, 4:5, 5:4, each at its
// best fit within 3 %) that fits the hits clearly better and whose beats stand
// out from its other sixteenths; of two such octaves alike the slower unless
// the faster is clearly nearer the preferred tempo. 0 when the period stays,
// and always 0 for a period that fits the project tempo.
double betterRelative (const std::vector<Peak>& peaks, const std::vector<double>& held, double period, int beatsPerBar,
                       const TempoScale& scale);

// 0 to 1: how clearly a period fits the hits better than its relatives 2:3,
// 3:4 and 4:5 off (under 0.5 when one fits about as well: a shuffle at 80 and a
// straight 120 share every hit); 1 for a period that fits the project tempo.
double clearOfRelatives (const std::vector<Peak>& peaks, const std::vector<double>& held, double period, int beatsPerBar,
                         const TempoScale& scale);
// 0 to 1 for a grid (frames): how clearly the music alone settles its octave,
// the least of the checks below (the last only for music without drums).
// Read with no project tempo in the scale, and where a project tempo does not
// fit the grid (octaveSureness, BeatConfidence.h).
double octaveSettled (const std::vector<double>& held, const std::vector<double>& heldHigh, const std::vector<double>& heldAll,
                      double period, double phase, bool drumless, const TempoScale& scale);

// Against the half tempo, from the loud hits: under 0.5 when every other beat
// is clearly weaker than the rest, so they read as the half tempo's off-beats
// (a rock beat at 84 read at 168 has only its hats on every other beat); 1
// when the half tempo is under 60 BPM.
double settledAgainstHalf (const std::vector<double>& held, double period, double phase, const TempoScale& scale);

// Against the double tempo, from the hits above the mid band and all the
// level rises (both peak-held): under 0.5 when the hits above the mid band are
// as strong on an eighth or sixteenth between the beats as on the beats, or
// when both envelopes hold hits on both sixteenths either side of the beat, so
// the beats read as every other one of the double; 1 when the double is over
// 200 BPM or there is no such band.
double settledAgainstDouble (const std::vector<double>& heldHigh, const std::vector<double>& heldAll, double period, double phase,
                             const TempoScale& scale);

// Against the half tempo, for music without drums: under 0.5 unless the
// period lies more than a quarter octave nearer the preferred tempo than its
// half does (a sixteenth strum at 96 read at 192 is unsure; one at 120 read
// at 120 is not); 1 when the half tempo is under 60 BPM.
double settledWithoutDrums (double period, const TempoScale& scale);
} // namespace vesk::brain::beat
