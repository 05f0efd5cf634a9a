/*
 * Measures how onsets sit on evenly spaced grid lines, along two routes. Frame-by-frame arrays,
 * widened by peakHeld, are read at the lines or against a shifted copy of themselves. Lists of
 * peaks from strongPeaks are instead folded into one step, and the weight near a line is taken as
 * a share of the total. hitsFit joins both routes for one beat period. No state is kept between
 * calls, and periods and steps must be positive.
 */
#include "brain/moves/BeatHits.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::beat
{
std::vector<double> peakHeld (const std::vector<double>& onsets)
{
    const auto frames = onsets.size();
    std::vector<double> held (frames, 0.0);
    for (std::size_t m = 0; m < frames; ++m)
    {
        // The index is unsigned, so the first three frames start at 0 instead of wrapping round.
        const auto from = m >= 3 ? m - 3 : 0;
        const auto to = std::min (m + 3, frames - 1);
        double h = 0.0;
        for (auto f = from; f <= to; ++f)
            h = std::max (h, onsets[f]);
        held[m] = h;
    }
    return held;
}

namespace
{
// The pulse summed on the beats, every other beat counted negative when
// `alternate` is set.
double onBeats (const std::vector<double>& held, double period, double phase, bool alternate)
{
    double sum = 0.0;
    const double end = (double) held.size();
    for (int beat = 0;; ++beat)
    {
        const double t = phase + beat * period;
        if (! (t < end))
            break;
        // Lines before frame 0 are skipped but still counted in beat, so a negative phase keeps
        // the alternation's parity.
        if (t >= 0.0)
            sum += (alternate && beat % 2 == 1 ? -1.0 : 1.0) * held[(std::size_t) t];
    }
    return sum;
}
} // namespace

double sumOnBeats (const std::vector<double>& held, double period, double phase)
{
    return onBeats (held, period, phase, false);
}

double backbeatAt (const std::vector<double>& held, double period, double phase)
{
    // The sign only tells which pair is louder: beats of 1, 3, 1, 3 sum to -4 and read as 4.
    return std::abs (onBeats (held, period, phase, true));
}

double sureRamp (double x, double at, double width)
{
    // The ramp spans one width in all: it reaches 0 half a width below the centre and 1 half a
    // width above.
    return std::clamp (0.5 + (x - at) / width, 0.0, 1.0);
}

double positiveRemainder (double x, double m)
{
    // fmod keeps the sign of x, so -3 over 8 gives -3; adding 8 and folding again gives 5.
    return std::fmod (std::fmod (x, m) + m, m);
}

std::vector<Peak> strongPeaks (const std::vector<double>& onsets)
{
    const auto frames = onsets.size();
    constexpr std::size_t reach = 10; // frames of 4 ms
    std::vector<Peak> peaks;
    for (std::size_t m = 0; m < frames; ++m)
    {
        if (! (onsets[m] > 0.0))
            continue;
        bool peak = true;
        // Strict against earlier frames and lenient against later ones, so of equal values within
        // reach only the first is kept.
        for (auto f = m >= reach ? m - reach : 0; f <= std::min (m + reach, frames - 1) && peak; ++f)
            peak = f < m ? onsets[f] < onsets[m] : ! (onsets[f] > onsets[m]);
        if (peak)
            peaks.push_back ({ (double) m, onsets[m] });
    }
    if (peaks.empty())
        return peaks;
    std::vector<double> values;
    for (const auto& p : peaks)
        values.push_back (p.value);
    std::sort (values.begin(), values.end());
    // With 21 peaks this takes index 19, the second largest, so a single outlier does not set the
    // threshold.
    const double strong = 0.3 * values[(std::size_t) std::floor (0.95 * (double) (values.size() - 1))];
    peaks.erase (std::remove_if (peaks.begin(), peaks.end(), [strong] (const Peak& p) { return p.value < strong; }), peaks.end());
    return peaks;
}

double shareOnGrid (const std::vector<Peak>& peaks, double step, double phase, double part)
{
    // A part of a step, and at least 20 ms (five frames): an onset's peak can
    // come a few frames after the hit, which matters on fast sixteenths.
    const double tolerance = std::max (step / part, 5.0);
    double near = 0.0, total = 0.0;
    for (const auto& p : peaks)
    {
        const double r = positiveRemainder (p.frame - phase, step);
        total += p.value;
        // Distance runs round the step: with a step of 20, a remainder of 19 is 1 frame from the
        // next line. At steps of 10 or less the tolerance covers everything and the share is 1.
        if (std::min (r, step - r) <= tolerance)
            near += p.value;
    }
    return total > 0.0 ? near / total : 0.0;
}

double bestShareOnGrid (const std::vector<Peak>& peaks, double step)
{
    double best = 0.0;
    for (double phase = 0.0; phase < step; phase += 0.5)
        best = std::max (best, shareOnGrid (peaks, step, phase));
    return best;
}

std::pair<double, double> bestWindowOnGrid (const std::vector<Peak>& peaks, double step, double part)
{
    const double tolerance = std::max (step / part, 5.0);
    std::vector<std::pair<double, double>> places; // (place within the step, weight)
    double total = 0.0;
    for (const auto& p : peaks)
    {
        places.push_back ({ positiveRemainder (p.frame, step), p.value });
        total += p.value;
    }
    if (! (total > 0.0))
        return { 0.0, 0.0 };
    std::sort (places.begin(), places.end());
    const auto n = places.size();
    for (std::size_t i = 0; i < n; ++i)
        places.push_back ({ places[i].first + step, places[i].second }); // once round the circle
    double best = 0.0, phase = 0.0, sum = 0.0;
    std::size_t end = 0;
    for (std::size_t start = 0; start < n; ++start)
    {
        if (end < start)
        {
            end = start;
            sum = 0.0;
        }
        // The bound of n entries keeps a window wider than the step from counting a peak twice.
        while (end < start + n && places[end].first <= places[start].first + 2.0 * tolerance)
            sum += places[end++].second;
        if (sum > best)
        {
            best = sum;
            // With a step of 20 and tolerance 5, equal peaks at places 1 and 19 are caught
            // together by the window opening at 19, through the copy at 21; its centre, 24, folds
            // back to phase 4.
            phase = places[start].first + tolerance;
        }
        // The sum slides with the window, so the opening peak leaves before the next start.
        sum -= places[start].second;
    }
    return { std::min (1.0, best / total), positiveRemainder (phase, step) };
}

double repeatsAt (const std::vector<double>& held, double lag)
{
    const auto whole = (std::size_t) lag;
    const double part = lag - (double) whole;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    // The interpolation reads one frame past the whole lag, hence the extra 1. A pulse no longer
    // than the lag yields no pairs and scores 0.
    for (std::size_t i = 0; i + whole + 1 < held.size(); ++i)
    {
        const double x = held[i], y = (1.0 - part) * held[i + whole] + part * held[i + whole + 1];
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    return sxx > 0.0 && syy > 0.0 ? std::max (0.0, sxy / std::sqrt (sxx * syy)) : 0.0;
}

HitsFit hitsFit (const std::vector<Peak>& peaks, double period, const std::vector<double>& held, int beatsPerBar)
{
    // On the beats a twelfth of a beat: a sixth would let a beat 2:3 off the
    // played one catch hits a sixteenth from its lines.
    HitsFit fit;
    const auto [onBeats, phase] = bestWindowOnGrid (peaks, period, 12.0);
    fit.onBeats = onBeats;
    double other = 0.0;
    // Shifts are taken from the beats' own phase. Equal hits on every eighth put half the weight
    // at 0 and half at 0.5, so standsOut is 0; it turns negative where another place holds more.
    for (double shift : { 0.25, 0.5, 0.75, 1.0 / 3.0, 2.0 / 3.0 })
        other = std::max (other, shareOnGrid (peaks, period, phase + shift * period, 12.0));
    fit.standsOut = fit.onBeats - other;
    // Each subdivision finds its own phase, independent of the one found for the beats.
    fit.subdivision = std::max (bestWindowOnGrid (peaks, period / 4.0, 6.0).first, bestWindowOnGrid (peaks, period / 3.0, 6.0).first);
    fit.repeats = repeatsAt (held, period * std::max (1, beatsPerBar));
    return fit;
}
} // namespace vesk::brain::beat
