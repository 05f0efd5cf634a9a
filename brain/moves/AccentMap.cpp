// The two measurements behind vocal accents: which bar positions a beat hits
// hardest, and where a vocal's syllables start and end.
#include "brain/moves/Accent.h"

#include "brain/base/Rounding.h"
#include "brain/moves/Beat.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::accent
{
// An empty beat or a grid without bars goes on with length 0, and the other overload then returns
// a map of zero weights, still sized to the positions.
AccentMap beatAccents (const std::vector<float>& beat, const moves::Grid& grid, int positions, Where where)
{
    if (beat.empty() || ! grid.hasBars())
        return beatAccents (beat::OnsetEnvelope {}, 0, grid, positions, where);
    return beatAccents (beat::onsetEnvelope (beat, grid.sampleRate), beat.size(), grid, positions, where);
}

AccentMap beatAccents (const beat::OnsetEnvelope& env, std::size_t beatLength, const moves::Grid& grid, int positions, Where where)
{
    AccentMap map;
    map.positions = std::max (1, positions);
    const auto count = (std::size_t) map.positions;
    map.weights.assign (count, 0.0);
    map.strong.assign (count, false);
    // This return comes before the downbeat case below, so without bars even Downbeats marks
    // nothing strong and anyStrong stays false.
    if (beatLength == 0 || ! grid.hasBars())
        return map;

    const auto hop = (long long) env.hop;
    const auto frames = (long long) env.onsets.size();
    const auto pre = roundHalfAway (0.025 * grid.sampleRate);
    const auto post = roundHalfAway (0.045 * grid.sampleRate);
    // A partial last bar is left out, so a beat shorter than one bar measures zero everywhere.
    const auto bars = (int) std::floor ((double) beatLength / grid.barSamples);
    const double slot = grid.barSamples / map.positions;

    // Each position collects the strongest onset from 25 ms before to 45 ms after
    // it; the division truncates toward zero, so a window ending just before
    // sample 0 still reads frame 0.
    std::vector<double> means (count, 0.0);
    for (int i = 0; i < bars; ++i)
        for (std::size_t j = 0; j < count; ++j)
        {
            // At 48 kHz with 96000-sample bars and 8 positions a slot is 12000 samples, so
            // position 3 of the second bar lies at 132000 plus the origin.
            const auto p = roundHalfAway ((double) j * slot + i * grid.barSamples + grid.originSample);
            double strongest = 0.0;
            for (auto f = std::max (0LL, p - pre) / hop; f <= (p + post) / hop && f < frames; ++f)
                strongest = std::max (strongest, env.onsets[(std::size_t) f]);
            means[j] += strongest;
        }
    for (auto& m : means)
        m /= std::max (1, bars);

    const double top = std::max (0.0, *std::max_element (means.begin(), means.end()));
    auto sorted = means;
    std::sort (sorted.begin(), sorted.end());
    const double median = sorted[count / 2];
    if (top > 0.0)
        for (std::size_t j = 0; j < count; ++j)
        {
            map.weights[j] = means[j] / top;
            // Means of 6, 1, 2, 1, 4, 1, 2, 1 have a top of 6 and a median of 2, so positions 0
            // and 4 (weight 0.67) are strong and the 2s fail at 0.33. Eight equal means fail the
            // median test, so an even pulse has no accents.
            map.strong[j] = top >= 3.0 && map.weights[j] >= 0.5 && means[j] >= 1.5 * median;
        }

    if (where == Where::Downbeats)
    {
        // Downbeats ignores the measurement: position 0 is strong even in a beat where nothing
        // stands out.
        std::fill (map.weights.begin(), map.weights.end(), 0.0);
        std::fill (map.strong.begin(), map.strong.end(), false);
        map.weights[0] = 1.0;
        map.strong[0] = true;
    }
    map.anyStrong = std::find (map.strong.begin(), map.strong.end(), true) != map.strong.end();
    return map;
}

std::vector<Syllable> syllables (const std::vector<float>& vocal, double sampleRate)
{
    const auto hop = (std::size_t) std::max<long long> (1, roundHalfAway (0.002 * sampleRate));
    const auto levels = beat::shortTimeLevelDb (vocal, hop, 3 * hop);
    const auto n = levels.size();
    std::vector<Syllable> found;
    if (n < 40)
        return found;

    auto sorted = levels;
    std::sort (sorted.begin(), sorted.end());
    // The loud end is taken at the 95th percentile, so a few peaks cannot raise the threshold.
    const double threshold = sorted[(std::size_t) ((double) (n - 1) * 0.95)] - 30.0;

    std::size_t nextAllowed = 0;
    for (std::size_t i = 8; i < n; ++i)
    {
        if (i < nextAllowed || levels[i] < threshold)
            continue;
        // A rise of at least 5 dB within the last 16 ms.
        auto lowest = i - 8;
        for (auto j = i - 7; j < i; ++j)
            if (levels[j] < levels[lowest])
                lowest = j;
        const double lo = levels[lowest];
        if (levels[i] - lo < 5.0)
            continue;

        // The rise is noticed late, so the start goes back to the first level at least 2 dB above
        // the low point, or stays at i if none comes earlier.
        auto onset = i;
        for (auto j = lowest + 1; j < i; ++j)
            if (levels[j] >= lo + 2.0)
            {
                onset = j;
                break;
            }
        auto peak = i;
        for (auto j = i + 1; j < std::min (i + 100, n); ++j)
            if (levels[j] > levels[peak])
                peak = j;
        auto end = n;
        for (auto j = peak; j < n; ++j)
            if (levels[j] <= levels[peak] - 10.0)
            {
                end = j;
                break;
            }
        found.push_back ({ (std::int64_t) (onset * hop), (std::int64_t) (end * hop) });
        // Counted from the level that gave the rise, not from the start found above, so starts can
        // lie as little as 33 hops (66 ms) apart.
        nextAllowed = i + 40;
    }

    // Between 60 and 250 ms, at least 120 ms unless the next syllable comes sooner,
    // ending 10 ms before it.
    const auto minLen = roundHalfAway (0.12 * sampleRate);
    const auto maxLen = roundHalfAway (0.25 * sampleRate);
    const auto gap = roundHalfAway (0.01 * sampleRate);
    const auto floorLen = roundHalfAway (0.06 * sampleRate);
    for (std::size_t k = 0; k < found.size(); ++k)
    {
        const auto s = found[k].startSample;
        auto e = found[k].endSample;
        e = e < s + minLen ? s + minLen : std::min<std::int64_t> (e, s + maxLen);
        if (k + 1 < found.size())
            e = std::min<std::int64_t> (e, found[k + 1].startSample - gap);
        // The floor comes last and wins: starts 66 ms apart leave 56 ms after the gap, which is
        // raised to 60, so this end lies less than 10 ms before the next start.
        found[k].endSample = std::max<std::int64_t> (e, s + floorLen);
    }
    return found;
}
} // namespace vesk::brain::accent
