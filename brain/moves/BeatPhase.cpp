#include "brain/moves/BeatPhase.h"

#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::beat
{
namespace
{
// A frame count from a non-negative double, kept inside [0, limit] so a far
// parabola vertex cannot overflow the conversion.
std::int64_t framesWithin (double x, std::int64_t limit)
{
    if (! (x > 0.0))
        return 0;
    return x >= (double) limit ? limit : (std::int64_t) x;
}

// The best chain of onset frames about one lag apart, by dynamic programming.
std::vector<std::int64_t> followBeats (const std::vector<double>& onsets, double sigma, double lag)
{
    const auto frames = (std::int64_t) onsets.size();
    const auto minStep = std::max<std::int64_t> (1, framesWithin (std::floor (0.5 * lag), frames + 1));
    const auto maxStep = framesWithin (std::ceil (2.0 * lag), frames + 1);

    std::vector<double> penalty;
    for (auto d = minStep; d <= std::min (maxStep, frames); ++d)
    {
        const double l = std::log ((double) d / lag);
        penalty.push_back (-400.0 * l * l);
    }

    std::vector<double> score ((std::size_t) frames);
    std::vector<std::int64_t> back ((std::size_t) frames, -1);
    for (std::int64_t m = 0; m < frames; ++m)
    {
        double best = 0.0;
        const auto last = std::min (maxStep, m);
        for (auto d = minStep; d <= last; ++d)
        {
            const double candidate = penalty[(std::size_t) (d - minStep)] + score[(std::size_t) (m - d)];
            if (candidate > best)
            {
                best = candidate;
                back[(std::size_t) m] = m - d;
            }
        }
        score[(std::size_t) m] = best + onsets[(std::size_t) m] / sigma;
    }

    // The chain ends in the last beat period: the last frame unless an earlier one
    // there scores strictly higher.
    auto end = frames - 1;
    const auto window = framesWithin (std::trunc (lag), frames);
    for (auto f = frames - window; f < frames; ++f)
        if (score[(std::size_t) f] > score[(std::size_t) end])
            end = f;

    std::vector<std::int64_t> chain;
    for (auto f = end; f != -1; f = back[(std::size_t) f])
        chain.push_back (f);
    std::reverse (chain.begin(), chain.end());
    return chain;
}

struct Fit
{
    double period = 0.0;
    int inliers = 0;
};

// A straight line through the followed beats, refitted up to three times over the
// beats within a sixth of a period of the previous line.
Fit fitPeriod (const std::vector<std::int64_t>& chain, double lag, std::uint64_t hop)
{
    const auto n = chain.size();
    std::vector<double> t (n), k (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        t[i] = (double) hop * (double) chain[i];
        if (i > 0)
            k[i] = k[i - 1] + (double) std::max<long long> (1, roundHalfAway ((double) (chain[i] - chain[i - 1]) / lag));
    }

    Fit fit { lag * (double) hop, (int) n };
    std::vector<bool> inlier (n, true);
    for (int round = 0; round < 3; ++round)
    {
        double count = 0.0, sk = 0.0, st = 0.0, skk = 0.0, skt = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            if (inlier[i])
            {
                count += 1.0;
                sk += k[i];
                st += t[i];
                skk += k[i] * k[i];
                skt += k[i] * t[i];
            }
        const double d = count * skk - sk * sk;
        if (count < 8.0 || ! (d > 0.0))
            break;
        const double period = (count * skt - sk * st) / d;
        const double offset = (st - sk * period) / count;
        fit.period = period;
        fit.inliers = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            inlier[i] = std::abs (t[i] - (k[i] * period + offset)) <= period / 6.0;
            fit.inliers += inlier[i] ? 1 : 0;
        }
    }
    return fit;
}

// Tempo within +-2 % and phase in half frames, against the peak-held envelope.
GridLines refineGrid (const std::vector<double>& held, double periodFrames)
{
    GridLines best;
    double bestSum = -1.0;
    for (int a = -100; a <= 100; ++a)
    {
        const double p = periodFrames * (1.0 + 0.0002 * a);
        if (! (p > 0.0))
            continue;
        for (int half = 0; 0.5 * half < p; ++half)
        {
            const double phase = 0.5 * half;
            const double sum = sumOnBeats (held, p, phase);
            if (sum > bestSum)
            {
                bestSum = sum;
                best = { p, phase };
            }
        }
    }
    return best;
}

// The phase i sixteenths after the grid's, within one beat.
double quarterPhase (const GridLines& grid, int i)
{
    return positiveRemainder (grid.phase + i * grid.period / 4.0, grid.period);
}

// The loud hits and the hits above the mid band on the beats from phase.
double hitsTogether (const std::vector<double>& held, const std::vector<double>& heldHigh, const GridLines& grid, double phase)
{
    return sumOnBeats (held, grid.period, phase) + sumOnBeats (heldHigh, grid.period, phase);
}
} // namespace

Followed followGrid (const std::vector<double>& onsets, double sigma, double lag, const std::vector<double>& held, std::uint64_t hop)
{
    Followed out;
    out.chain = followBeats (onsets, sigma, lag);
    if (out.chain.size() < 8)
    {
        out.reason = "Fewer than eight beats could be followed.";
        return out;
    }
    const auto fit = fitPeriod (out.chain, lag, hop);
    if (! (fit.period > 0.0) || fit.inliers < 8)
    {
        out.reason = "The beat does not keep a steady tempo.";
        return out;
    }
    out.grid = refineGrid (held, fit.period / (double) hop);
    return out;
}

void settleOnBackbeat (const std::vector<double>& held, const std::vector<double>& heldHigh, Followed& followed)
{
    const auto grid = followed.grid;
    if (heldHigh.size() != held.size() || ! (grid.period > 0.0))
        return;
    // A heavy kick on the "a"s can outweigh the backbeat and pull the grid a
    // sixteenth off. Where the sixteenth either side carries nearly as much of
    // the loud hits and the hits above the mid band together, the one whose
    // high band pulses on every other beat (the snare on 2 and 4) is the beat.
    // The alternation must be a real share of the high band there: a texture's
    // or a kit's chance unevenness is not a backbeat.
    const double here = hitsTogether (held, heldHigh, grid, grid.phase);
    if (! (here > 0.0))
        return;
    int best = 0;
    double bestBackbeat = backbeatAt (heldHigh, grid.period, grid.phase);
    for (int i : { 1, 3 })
    {
        const double phase = quarterPhase (grid, i);
        const double backbeat = backbeatAt (heldHigh, grid.period, phase);
        if (hitsTogether (held, heldHigh, grid, phase) >= 0.8 * here && backbeat > 1.5 * bestBackbeat && backbeat >= 0.05 * sumOnBeats (heldHigh, grid.period, phase))
        {
            best = i;
            bestBackbeat = backbeat;
        }
    }
    if (best != 0)
    {
        followed.grid.phase = quarterPhase (grid, best);
        followed.ontoBackbeat = best;
    }
}

double PhaseSureness::weakest() const
{
    return std::min ({ steady, sixteenths, clear });
}

PhaseSureness phaseSureness (const std::vector<double>& held, const std::vector<double>& heldHigh, const std::vector<Peak>& peaks,
                             const Followed& followed)
{
    const auto& chain = followed.chain;
    const auto& grid = followed.grid;
    // The loud hits alone can favour the wrong sixteenth of the beat: a funk
    // kick on the "a" of 1 and of 2 outweighs the backbeat snare on a kit with a
    // heavy kick. The hits above the mid band (snares, claps, the hats' accents
    // on the beat) weigh in for the confidence below.
    const bool withHighBand = heldHigh.size() == held.size();

    PhaseSureness sure;
    std::vector<Peak> chainBeats;
    for (auto f : chain)
        chainBeats.push_back ({ (double) f, 1.0 });
    sure.steady = bestShareOnGrid (chainBeats, grid.period);
    sure.sixteenths = shareOnGrid (peaks, grid.period / 4.0, grid.phase);
    // A grid moved onto the backbeat is judged against the sixteenth it left
    // by the backbeat alone: the loud hits there were what pulled it off.
    const int left = followed.ontoBackbeat == 0 ? 0 : 4 - followed.ontoBackbeat;
    const double onBeats = sumOnBeats (held, grid.period, grid.phase);
    double rival = 0.0;
    for (int i = 1; i < 4; ++i)
        if (i != left)
            rival = std::max (rival, sumOnBeats (held, grid.period, grid.phase + i * grid.period / 4.0));
    double clear = onBeats > 0.0 ? std::clamp ((1.0 - rival / onBeats) / 0.2, 0.0, 1.0) : 0.0;
    // A sixteenth either side whose loud hits and hits above the mid band
    // together carry as much is as likely a beat: unsure (the funk above).
    if (withHighBand)
        if (const double both = hitsTogether (held, heldHigh, grid, grid.phase); both > 0.0)
            for (int i : { 1, 3 })
                if (i != left)
                    clear = std::min (clear, std::clamp ((1.0 - hitsTogether (held, heldHigh, grid, quarterPhase (grid, i)) / both) / 0.2, 0.0, 1.0));
    if (left != 0)
    {
        const double backbeat = backbeatAt (heldHigh, grid.period, grid.phase);
        clear = std::min (clear, backbeat > 0.0 ? std::clamp ((1.0 - backbeatAt (heldHigh, grid.period, quarterPhase (grid, left)) / backbeat) / 0.5, 0.0, 1.0) : 0.0);
    }
    sure.clear = clear;
    return sure;
}
} // namespace vesk::brain::beat
