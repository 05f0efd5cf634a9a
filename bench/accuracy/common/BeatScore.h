#pragma once

#include <vector>

// Scores of a beat reading against the beats of a render, in seconds.
//
// As the usual beat evaluation does, beats in the first 5 s are left out of
// both sides before scoring (a tracker settles in over them).
// - F-measure: each true beat matches at most one read beat within +-70 ms
//   (the nearest one not taken yet, in time order); precision is matches over
//   read beats, recall matches over true beats.
// - Any-metrical-level accuracy (AMLt-like): the true beats, their off-beats,
//   their double and either half are each tried as the truth; a read beat is
//   correct where it lies within 17.5 % of the true interval of its nearest true
//   beat and the read interval before it is within 17.5 % of that true interval;
//   the score is the correct beats over the larger of the two counts, best of the
//   variants.
namespace vesk::accuracy
{
constexpr double skipSeconds = 5.0;

std::vector<double> withoutFirstSeconds (const std::vector<double>& beats, double seconds = skipSeconds);

double fMeasure (const std::vector<double>& truth, const std::vector<double>& read, double window = 0.07);

double anyLevelAccuracy (const std::vector<double>& truth, const std::vector<double>& read);

// How a read tempo relates to the true one: within 4 %, a factor of 2 or 1/2
// (an octave, the same grid counted at another level), a factor of 3/2, 2/3,
// 4/3 or 3/4 (a different grid), or none of these.
enum class TempoRatio
{
    right,
    octave,
    nonOctave,
    other,
};

TempoRatio tempoRatio (double trueBpm, double readBpm);
} // namespace vesk::accuracy
