/*
 * Scores read beats and tempos against the true ones with plain functions that keep no state.
 * Neither beat score drops the opening seconds itself, so the caller passes both lists through
 * withoutFirstSeconds first. fMeasure pairs beats one to one, while anyLevelAccuracy runs one
 * continuity check against several versions of the truth and keeps the best. tempoRatio sorts a
 * tempo error into a class by the ratio alone.
 */
#include "bench/accuracy/common/BeatScore.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::accuracy
{
std::vector<double> withoutFirstSeconds (const std::vector<double>& beats, double seconds)
{
    std::vector<double> out;
    for (double b : beats)
        if (b >= seconds)
            out.push_back (b);
    return out;
}

double fMeasure (const std::vector<double>& truth, const std::vector<double>& read, double window)
{
    // Two empty lists agree fully and score 1, one empty list scores 0. This also keeps the
    // divisions below from dividing by zero.
    if (truth.empty() || read.empty())
        return truth.empty() && read.empty() ? 1.0 : 0.0;
    std::vector<bool> taken (read.size(), false);
    int matches = 0;
    for (double t : truth)
    {
        int best = -1;
        // A read beat serves one true beat only. With truth 1.00 and 1.05 and a single read beat
        // at 1.04, the first true beat takes it and the second finds none: precision 1, recall
        // 0.5, score 0.67.
        for (size_t i = 0; i < read.size(); ++i)
            if (! taken[i] && std::abs (read[i] - t) <= window && (best < 0 || std::abs (read[i] - t) < std::abs (read[(size_t) best] - t)))
                best = (int) i;
        if (best >= 0)
        {
            taken[(size_t) best] = true;
            ++matches;
        }
    }
    // Without a match, precision and recall are both 0 and the last line would divide 0 by 0.
    if (matches == 0)
        return 0.0;
    const double precision = (double) matches / (double) read.size();
    const double recall = (double) matches / (double) truth.size();
    return 2.0 * precision * recall / (precision + recall);
}

namespace
{
double continuityCorrect (const std::vector<double>& truth, const std::vector<double>& read)
{
    if (truth.size() < 2 || read.size() < 2)
        return 0.0;
    int correct = 0;
    // Starts at the second read beat, since the period test needs the interval before it. The
    // first one still counts in the total, so ten beats read exactly score 0.9.
    for (size_t m = 1; m < read.size(); ++m)
    {
        const auto nearest = std::min_element (truth.begin(), truth.end(), [&] (double a, double b) {
            return std::abs (a - read[m]) < std::abs (b - read[m]);
        });
        const auto n = (size_t) (nearest - truth.begin());
        // The true interval is the one leading up to the nearest beat; the first beat has none and
        // borrows the one after it. At an interval of 0.5 s a read beat may be up to 0.0875 s off,
        // and its own interval must lie between 0.4125 and 0.5875 s.
        const double interval = n > 0 ? truth[n] - truth[n - 1] : truth[1] - truth[0];
        const bool inPhase = std::abs (read[m] - truth[n]) < 0.175 * interval;
        const bool inPeriod = std::abs ((read[m] - read[m - 1]) / interval - 1.0) < 0.175;
        if (inPhase && inPeriod)
            ++correct;
    }
    // Dividing by the larger count lowers the score for extra beats as well as for missing ones.
    return (double) correct / (double) std::max (truth.size(), read.size());
}
} // namespace

double anyLevelAccuracy (const std::vector<double>& truth, const std::vector<double>& read)
{
    if (truth.size() < 2)
        return 0.0;
    // Truth at 0, 1, 2 becomes 0, 0.5, 1, 1.5, 2 here. The odd places then give the off-beats 0.5
    // and 1.5, and the halves are 0, 2 and 1.
    std::vector<double> doubled;
    for (size_t i = 0; i + 1 < truth.size(); ++i)
    {
        doubled.push_back (truth[i]);
        doubled.push_back ((truth[i] + truth[i + 1]) / 2.0);
    }
    doubled.push_back (truth.back());
    std::vector<double> offBeats, halfEven, halfOdd;
    for (size_t i = 1; i < doubled.size(); i += 2)
        offBeats.push_back (doubled[i]);
    for (size_t i = 0; i < truth.size(); ++i)
        (i % 2 == 0 ? halfEven : halfOdd).push_back (truth[i]);
    double best = 0.0;
    const std::array<const std::vector<double>*, 5> variants { &truth, &offBeats, &doubled, &halfEven, &halfOdd };
    for (const auto* variant : variants)
        best = std::max (best, continuityCorrect (*variant, read));
    return best;
}

TempoRatio tempoRatio (double trueBpm, double readBpm)
{
    if (trueBpm <= 0.0 || readBpm <= 0.0)
        return TempoRatio::other;
    const double r = readBpm / trueBpm;
    // The tolerance is relative to the target: for a true 120 bpm, "right" spans 115.2 to 124.8
    // and the double 230.4 to 249.6. The seven ranges do not overlap, so the order of the tests
    // below does not change the result.
    const auto near = [r] (double target) { return std::abs (r / target - 1.0) <= 0.04; };
    if (near (1.0))
        return TempoRatio::right;
    if (near (2.0) || near (0.5))
        return TempoRatio::octave;
    if (near (1.5) || near (2.0 / 3.0) || near (4.0 / 3.0) || near (0.75))
        return TempoRatio::nonOctave;
    return TempoRatio::other;
}
} // namespace vesk::accuracy
