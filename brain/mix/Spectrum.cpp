/*
 * Defines the band grid and its six groups, and works on levels laid out on that grid. The group
 * edges live in groupOf, which both the naming and the summary go through, so they agree on where
 * a band belongs. parse is the way in from JSON, summarise averages the levels by group, and
 * findMasking compares whole tracks band by band, independent of the summary.
 */
#include "brain/mix/Spectrum.h"

#include "brain/base/Json.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::spectrum
{
const std::array<double, bandCount>& centresHz()
{
    // A local static is built once on first use, so the returned reference stays valid for the
    // rest of the program.
    static const std::array<double, bandCount> centres { 20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200,
                                                         250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000,
                                                         2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000 };
    return centres;
}

const std::array<const char*, 6>& bandNames()
{
    static const std::array<const char*, 6> names { "sub", "low", "lowMid", "mid", "presence", "air" };
    return names;
}

namespace
{
// Tests run from the top down, so the first edge reached decides: 250 Hz gives 2 and 200 Hz gives
// 1. The result indexes bandNames and the sums in summarise, so the three must keep the same
// order.
int groupOf (double hz)
{
    if (hz >= 6000.0) return 5;
    if (hz >= 2500.0) return 4;
    if (hz >= 800.0) return 3;
    if (hz >= 250.0) return 2;
    if (hz >= 60.0) return 1;
    return 0;
}

double roundTenth (double v)
{
    // Halves go away from zero: -3.25 becomes -3.3.
    return std::round (v * 10.0) / 10.0;
}
} // namespace

juce::String bandNameFor (double hz)
{
    return bandNames()[static_cast<size_t> (groupOf (hz))];
}

std::optional<Levels> parse (const juce::var& value)
{
    const auto* items = value.getArray();
    if (items == nullptr || items->size() != bandCount)
        return std::nullopt;
    Levels levels {};
    for (int i = 0; i < bandCount; ++i)
    {
        // One bad entry rejects the whole array, so callers don't get a partly filled grid.
        const auto n = json::number (items->getReference (i));
        if (! n)
            return std::nullopt;
        levels[static_cast<size_t> (i)] = *n;
    }
    return levels;
}

Summary summarise (const Levels& levelsDb)
{
    std::array<double, 6> sums {};
    std::array<int, 6> counts {};
    for (size_t i = 0; i < levelsDb.size(); ++i)
    {
        const auto g = static_cast<size_t> (groupOf (centresHz()[i]));
        // Levels are averaged as powers, not as decibels. Bands at -10 and -20 dB give (0.1 +
        // 0.01) / 2 = 0.055, or -12.6 dB, where a plain average would say -15.
        sums[g] += std::pow (10.0, levelsDb[i] / 10.0);
        counts[g] += 1;
    }
    std::array<double, 6> db {};
    for (size_t g = 0; g < 6; ++g)
        db[g] = counts[g] > 0 ? 10.0 * std::log10 (std::max (1e-10, sums[g] / counts[g])) : -100.0;
    // Filled by position, so this relies on the field order of Summary.
    return { db[0], db[1], db[2], db[3], db[4], db[5] };
}

juce::var summariseToVar (const Levels& levelsDb)
{
    const auto s = summarise (levelsDb);
    return json::object ({ { "sub", roundTenth (s.sub) },
                           { "low", roundTenth (s.low) },
                           { "lowMid", roundTenth (s.lowMid) },
                           { "mid", roundTenth (s.mid) },
                           { "presence", roundTenth (s.presence) },
                           { "air", roundTenth (s.air) } });
}
} // namespace vesk::brain::spectrum

namespace vesk::brain::spectrum
{
std::vector<MaskingPair> findMasking (const std::vector<Track>& tracks, double windowDb, int minBands)
{
    std::vector<MaskingPair> pairs;
    if (tracks.empty())
        return pairs;

    std::vector<double> peaks;
    // Each track is later measured against its own loudest band, so a quiet and a loud track with
    // the same shape still count as overlapping.
    for (const auto& t : tracks)
        peaks.push_back (*std::max_element (t.levelsDb.begin(), t.levelsDb.end()));

    const double halfThird = 1.122462048309373;
    for (size_t i = 0; i < tracks.size(); ++i)
        for (size_t j = i + 1; j < tracks.size(); ++j)
        {
            // A near-silent track tends to have its bands close to its low peak and would seem to
            // share them with everything.
            if (peaks[i] < -80.0 || peaks[j] < -80.0)
                continue;

            MaskingPair pair;
            pair.a = i;
            pair.b = j;
            int shared = 0;
            int runStart = -1;
            // Runs one step past the last band; there isShared stays false, which closes a run
            // that reaches 20 kHz.
            for (int k = 0; k <= bandCount; ++k)
            {
                bool isShared = false;
                if (k < bandCount)
                {
                    const double dA = peaks[i] - tracks[i].levelsDb[(size_t) k];
                    const double dB = peaks[j] - tracks[j].levelsDb[(size_t) k];
                    isShared = dA <= windowDb && dB <= windowDb;
                    if (isShared)
                    {
                        // The band farther below its peak sets the score. With a 12 dB window and
                        // distances of 3 and 6 dB it adds 1 - 6 / 24 = 0.75; for a positive window
                        // a shared band adds between 0.5 and 1.
                        pair.score += 1.0 - std::max (dA, dB) / (2.0 * windowDb);
                        ++shared;
                    }
                }
                if (isShared && runStart < 0)
                    runStart = k;
                if (! isShared && runStart >= 0)
                {
                    Overlap o;
                    // Here k is one past the run, so its last band is k - 1. A run of 1000 and
                    // 1250 Hz is widened to the outer band edges, 891 to 1403 Hz.
                    o.fromHz = std::round (centresHz()[(size_t) runStart] / halfThird);
                    o.toHz = std::round (centresHz()[(size_t) (k - 1)] * halfThird);
                    for (int b = runStart; b < k; ++b)
                        o.bands.addIfNotAlreadyThere (bandNameFor (centresHz()[(size_t) b]));
                    pair.overlaps.push_back (o);
                    runStart = -1;
                }
            }
            // Counts shared bands over all runs together, not the longest run.
            if (shared >= minBands)
                pairs.push_back (std::move (pair));
        }

    // The sort is not stable, so pairs with equal scores may come in either order.
    std::sort (pairs.begin(), pairs.end(), [] (const MaskingPair& x, const MaskingPair& y) { return x.score > y.score; });
    return pairs;
}
} // namespace vesk::brain::spectrum
