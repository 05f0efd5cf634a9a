#include "brain/moves/BeatTempo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace vesk::brain::beat
{
namespace
{
// Unbiased autocorrelation at one lag.
double autocorrelation (const std::vector<double>& x, std::size_t lag)
{
    const auto f = x.size();
    double sum = 0.0;
    for (std::size_t i = 0; i + lag < f; ++i)
        sum += x[i] * x[i + lag];
    return sum / (double) (f - lag);
}

constexpr double relatives[] = { 3.0 / 4.0, 4.0 / 3.0, 2.0 / 3.0, 3.0 / 2.0, 4.0 / 5.0, 5.0 / 4.0 };

// The octave checks' sure lines, set on the bench's tune half (the comments
// beside each check give the figures): the faster octave without drums a
// quarter octave nearer the preferred tempo than its half; every other beat
// at 0.3 of the rest against the half; hits above the mid band 1.02 times as
// strong between the beats, and 0.25 of the beats' on both sixteenths beside
// them, against the double.
constexpr double drumlessLeadAt = 0.25, drumlessLeadWidth = 0.5;
constexpr double halfAlikeAt = 0.3, halfAlikeWidth = 0.4;
constexpr double doubleBetweenAt = 1.02, doubleBetweenWidth = 0.44;
constexpr double doubleEvenAt = 0.25, doubleEvenWidth = 0.26;
} // namespace

double TempoScale::fastest() const
{
    return std::max (2.0, std::floor (framesPerMinute / 200.0));
}

double TempoScale::slowest() const
{
    return std::ceil (framesPerMinute / 60.0);
}

double TempoScale::preferred() const
{
    return framesPerMinute / (hintBpm > 0.0 ? hintBpm : 120.0);
}

double TempoScale::hinted() const
{
    return hintBpm > 0.0 ? framesPerMinute / hintBpm : 0.0;
}

double estimateLag (const std::vector<double>& onsets, const TempoScale& scale)
{
    const auto frames = onsets.size();
    double mean = 0.0;
    for (double o : onsets)
        mean += o;
    mean /= (double) frames;
    std::vector<double> x (frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = onsets[i] - mean;

    const auto maxLag = (std::int64_t) scale.slowest();
    const auto minLag = (std::int64_t) scale.fastest();
    const auto highest = std::min<std::int64_t> (4 * maxLag + 1, (std::int64_t) frames - 1);

    // Only the lags the score (j, 2j, 4j) and the parabola (j - 1, j + 1) read are
    // computed; the rest of K stays 0 and is never looked at.
    std::vector<double> k ((std::size_t) (4 * maxLag + 2), 0.0);
    std::vector<bool> done (k.size(), false);
    auto need = [&] (std::int64_t lag)
    {
        if (lag < minLag - 1 || lag > highest || done[(std::size_t) lag])
            return;
        k[(std::size_t) lag] = autocorrelation (x, (std::size_t) lag);
        done[(std::size_t) lag] = true;
    };
    for (auto j = minLag - 1; j <= maxLag + 1; ++j)
        need (j);
    for (auto j = minLag; j <= maxLag; ++j)
    {
        need (2 * j);
        need (4 * j);
    }

    const double preferred = scale.preferred();
    std::optional<std::int64_t> best;
    double bestScore = 0.0;
    for (auto j = minLag; j <= maxLag; ++j)
    {
        const double octaves = 4.0 * std::log2 ((double) j / preferred);
        const double score = std::exp (-0.5 * octaves * octaves)
                             * (k[(std::size_t) j] + 0.5 * k[(std::size_t) (2 * j)] + 0.25 * k[(std::size_t) (4 * j)]);
        if (! best || score > bestScore)
        {
            best = j;
            bestScore = score;
        }
    }
    if (! best || ! (bestScore > 0.0))
        return 0.0;

    const auto j = *best;
    double lag = (double) j;
    if (minLag < j && j < maxLag)
    {
        // The vertex is taken wherever it lies: a lag that wins through its double
        // and quadruple need not be a local maximum of K.
        const double a = k[(std::size_t) (j - 1)], b = k[(std::size_t) j], c = k[(std::size_t) (j + 1)];
        const double d = a - 2.0 * b + c;
        if (d < -1e-12)
            lag = (double) j + 0.5 * (a - c) / d;
    }
    return lag;
}

bool fitsProjectTempo (double period, const HitsFit& fit, const TempoScale& scale)
{
    // The beats need not hold half the hits: sixteenth arpeggios and strums
    // put a quarter of them on each sixteenth. They must hold no less than
    // any other sixteenth or triplet does.
    const double hinted = scale.hinted();
    return hinted > 0.0 && std::abs (std::log2 (period / hinted)) < 0.06 && fit.subdivision >= 0.8 && fit.repeats >= 0.5
           && (fit.onBeats >= 0.5 || fit.standsOut >= 0.05);
}

double betterRelative (const std::vector<Peak>& peaks, const std::vector<double>& held, double period, int beatsPerBar,
                       const TempoScale& scale)
{
    // A tempo 3:4, 2:3 or 4:5 off the beat's own can repeat as well as it does
    // (sixteenth hats repeat at every such lag), and a triplet feel puts the
    // hits of a shuffle or a 12/8 on the sixteenths of 4:3 of its tempo. What
    // tells the beat is where the hits fall: on its beats and on its
    // subdivision, straight or triplet, whichever the feel is, in bars the
    // pattern repeats at.
    const double slowest = scale.slowest(), fastest = scale.fastest();
    const double here = period;
    const auto heldHere = hitsFit (peaks, here, held, beatsPerBar);
    if (fitsProjectTempo (here, heldHere, scale))
        return 0.0;
    const double preferred = scale.preferred();
    struct Candidate
    {
        double period, score, distance;
    };
    std::vector<Candidate> better;
    for (double ratio : relatives)
    {
        if (here * ratio < fastest || here * ratio > slowest)
            continue; // outside 60 to 200 BPM, the tempi the tracker looks for
        // The grid found may itself be a little off the played tempo's
        // relative: the relative is taken where it fits best within 3 %.
        double candidate = here * ratio;
        auto fit = hitsFit (peaks, candidate, held, beatsPerBar);
        for (int step = -6; step <= 6; ++step)
            if (const double nearby = here * ratio * (1.0 + 0.005 * step); step != 0)
                if (const auto other = hitsFit (peaks, nearby, held, beatsPerBar); other.score() > fit.score())
                {
                    candidate = nearby;
                    fit = other;
                }
        // Its beats must stand out from its other sixteenths: beats three
        // even hats apart catch more of them than beats four apart, and
        // that says nothing.
        if (fit.standsOut > 0.05 && fit.score() > heldHere.score() + 0.08)
            better.push_back ({ candidate, fit.score(), std::abs (std::log2 (candidate / preferred)) });
    }
    double top = 0.0;
    for (const auto& c : better)
        top = std::max (top, c.score);
    // Of two octaves of one tempo that fit alike, the slower (a listener
    // counts a song at 84 rather than 168, a 12/8 in dotted quarters) unless
    // the faster lies clearly nearer the preferred tempo.
    double bestPeriod = 0.0, bestDistance = 0.0;
    for (const auto& c : better)
        if (c.score > top - 0.03)
            if (bestPeriod == 0.0 || (c.period > bestPeriod ? c.distance < bestDistance + 0.25 : c.distance < bestDistance - 0.25))
            {
                bestPeriod = c.period;
                bestDistance = c.distance;
            }
    return bestPeriod;
}

double clearOfRelatives (const std::vector<Peak>& peaks, const std::vector<double>& held, double period, int beatsPerBar,
                         const TempoScale& scale)
{
    const auto fitNow = hitsFit (peaks, period, held, beatsPerBar);
    if (fitsProjectTempo (period, fitNow, scale))
        return 1.0;
    double rivalTempo = 0.0;
    for (double ratio : relatives)
        if (const double candidate = period * ratio; candidate >= scale.fastest() && candidate <= scale.slowest())
            rivalTempo = std::max (rivalTempo, hitsFit (peaks, candidate, held, beatsPerBar).score());
    return std::clamp ((fitNow.score() - rivalTempo) / 0.1, 0.0, 1.0);
}

double octaveSettled (const std::vector<double>& held, const std::vector<double>& heldHigh, const std::vector<double>& heldAll,
                      double period, double phase, bool drumless, const TempoScale& scale)
{
    const double settled = std::min (settledAgainstHalf (held, period, phase, scale),
                                     settledAgainstDouble (heldHigh, heldAll, period, phase, scale));
    return drumless ? std::min (settled, settledWithoutDrums (period, scale)) : settled;
}

double settledWithoutDrums (double period, const TempoScale& scale)
{
    if (2.0 * period > scale.slowest())
        return 1.0; // the half tempo is slower than any the tracker reads
    // A player's touch on the eighths of a sixteenth strum or arpeggio reads
    // as well as a backbeat at the double tempo: without a kick and a snare to
    // say which, the two octaves fit alike, and the faster is the beat only
    // where it lies clearly nearer the preferred tempo (as when the tempo is
    // settled against its relatives).
    const double preferred = scale.preferred();
    const double lead = std::abs (std::log2 (2.0 * period / preferred)) - std::abs (std::log2 (period / preferred));
    return sureRamp (lead, drumlessLeadAt, drumlessLeadWidth);
}

double settledAgainstHalf (const std::vector<double>& held, double period, double phase, const TempoScale& scale)
{
    if (2.0 * period > scale.slowest())
        return 1.0; // the half tempo is slower than any the tracker reads
    double parity[2] = { 0.0, 0.0 };
    int counted[2] = { 0, 0 };
    const double end = (double) held.size();
    for (int k = 0; phase + k * period < end; ++k)
    {
        parity[k % 2] += held[(std::size_t) (phase + k * period)];
        ++counted[k % 2];
    }
    if (counted[1] == 0)
        return 0.0;
    const double even = parity[0] / counted[0], odd = parity[1] / counted[1];
    if (! (std::max (even, odd) > 0.0))
        return 0.0;
    // Beats alike keep the octave; every other beat under 0.3 of the rest reads
    // as the half tempo's off-beats (on the bench's tune half, tempi read at
    // double had the weaker beats at 0.16 to 0.22 of the others, the right
    // ones mostly above 0.3). Full sureness needs them nearly alike: a
    // sixteenth strum read at double, its every other beat at 0.46 of the
    // rest, was sure at 1.
    const double alike = std::min (even, odd) / std::max (even, odd);
    return sureRamp (alike, halfAlikeAt, halfAlikeWidth);
}

double settledAgainstDouble (const std::vector<double>& heldHigh, const std::vector<double>& heldAll, double period, double phase,
                             const TempoScale& scale)
{
    if (heldHigh.empty() || 0.5 * period < scale.fastest())
        return 1.0; // no band to tell, or the double is faster than any the tracker reads
    const auto relative = [&] (const std::vector<double>& held, double part)
    {
        const double onBeats = sumOnBeats (held, period, phase);
        return onBeats > 0.0 ? sumOnBeats (held, period, phase + part * period) / onBeats : 0.0;
    };
    // A backbeat sits on beats: snares, claps and hats as strong between the
    // beats as on them say the beats are every other one of the double tempo
    // (a swing ride at 160 read at 80). On the bench's tune half the halves
    // read that way had 1.02 to 1.24 between the beats, the right ones at most
    // 1.00.
    double between = 0.0;
    for (double part : { 0.25, 0.5, 0.75 })
        between = std::max (between, relative (heldHigh, part));
    const double backbeat = sureRamp (-between, -doubleBetweenAt, doubleBetweenWidth);
    // Hits even on both sixteenths either side of the beat, in every band and
    // above the mid band, are the double tempo's eighths (a half-time groove at
    // 160 read at 80 has its hats on every sixteenth). One loud sixteenth is a
    // syncopation: the weaker of the two counts. On the tune half the halves
    // read that way had 0.30 to 0.41 of the beats on both, the right ones at
    // most 0.14.
    double even = 1.0;
    for (const auto* held : { &heldHigh, &heldAll })
        even = std::min (even, std::min (relative (*held, 0.25), relative (*held, 0.75)));
    const double sixteenths = sureRamp (-even, -doubleEvenAt, doubleEvenWidth);
    return std::min (backbeat, sixteenths);
}
} // namespace vesk::brain::beat
