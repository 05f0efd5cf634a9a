/*
 * Converts between seconds, quarters and bars by walking piecewise-linear tempo and signature
 * lists. The two factories filter and sort their input once, so that the conversions can divide by
 * a segment's rise or a bar's length without checking again. Quarters are the common unit: seconds
 * become quarters through the tempo, and quarters become bars through the signatures, or the
 * reverse. With fewer than two tempo points the fixed bpm takes over.
 */
#include "plugin/graph/BarMap.h"

#include <algorithm>
#include <cmath>

namespace vesk::graph
{
namespace
{
// Stands for the open end of the last signature. It is finite, so the bar arithmetic done with it
// stays in ordinary numbers.
constexpr double never = 1e18;

double quartersPerBar (const BarMap::Signature& s) noexcept
{
    // fromHost lets denominators of 0 or less through, so they are read as 4 here, before the
    // division. 6/8 gives 6 * 4 / 8 = 3 quarters.
    const int denominator = s.denominator <= 0 ? 4 : s.denominator;
    return s.numerator * 4.0 / denominator;
}

double usableBpm (double bpm) noexcept
{
    // secondsAt divides by this value, so a tempo of 1 or less becomes 120.
    return bpm > 1.0 ? bpm : 120.0; // NaN fails the comparison too
}

// The segment of a piecewise-linear map that holds x: the last point not
// after x, kept inside the first and last segment so both extend outwards.
template <typename Key>
size_t segmentOf (const std::vector<BarMap::TempoPoint>& points, double x, Key key) noexcept
{
    const auto it = std::upper_bound (points.begin(), points.end(), x,
                                      [&key] (double v, const BarMap::TempoPoint& p) { return v < key (p); });
    const auto index = it == points.begin() ? (size_t) 0 : (size_t) (it - points.begin()) - 1;
    // With points at 0, 2 and 5, x = 3 gives index 1, and x = 7 gives 2, cut back to 1 so that a
    // next point exists. There must be at least two points, or the unsigned subtraction wraps.
    return std::min (index, points.size() - 2);
}
} // namespace

BarMap BarMap::constant (double tempoBpm, int numerator, int denominator)
{
    BarMap map;
    map.bpm = usableBpm (tempoBpm);
    map.signatures = { { 0.0, numerator <= 0 ? 4 : numerator, denominator <= 0 ? 4 : denominator } };
    return map;
}

BarMap BarMap::fromHost (std::vector<TempoPoint> points, std::vector<Signature> hostSignatures, double fallbackBpm)
{
    BarMap map;
    map.bpm = usableBpm (fallbackBpm);

    // Runs before the sort, because a NaN key would break the ordering the sort relies on.
    points.erase (std::remove_if (points.begin(), points.end(),
                                  [] (const TempoPoint& p) { return ! std::isfinite (p.seconds) || ! std::isfinite (p.quarters); }),
                  points.end());
    std::stable_sort (points.begin(), points.end(), [] (const TempoPoint& a, const TempoPoint& b) { return a.seconds < b.seconds; });
    // A point whose quarters do not rise past the last one kept would make a
    // segment's slope infinite or negative, so it is dropped like a duplicate.
    std::vector<TempoPoint> kept;
    // From (0, 0), (1, 2), (1, 3) and (2, 2), given as seconds and quarters, the first two stay:
    // the third repeats a time and the fourth does not rise.
    for (const auto& p : points)
        if (kept.empty() || (std::abs (p.seconds - kept.back().seconds) >= 1e-9 && p.quarters > kept.back().quarters))
            kept.push_back (p);
    // A single point has no slope, so tempo stays empty and the fallback bpm is used.
    if (kept.size() >= 2)
        map.tempo = std::move (kept);

    // A numerator of 0 or less would give bars of no length.
    hostSignatures.erase (std::remove_if (hostSignatures.begin(), hostSignatures.end(),
                                          [] (const Signature& s) { return s.numerator <= 0 || ! std::isfinite (s.quarters); }),
                          hostSignatures.end());
    // Stable, so of several signatures at one position the host's last one wins: those before it
    // span no quarters and add no bars.
    std::stable_sort (hostSignatures.begin(), hostSignatures.end(),
                      [] (const Signature& a, const Signature& b) { return a.quarters < b.quarters; });
    // Fills the song's start with 4/4. If the first signature is 3/4 at quarter 8, two 4/4 bars
    // precede it and it begins at bar 3.
    if (hostSignatures.empty() || hostSignatures.front().quarters > 0.0)
        hostSignatures.insert (hostSignatures.begin(), Signature { 0.0, 4, 4 });
    map.signatures = std::move (hostSignatures);
    return map;
}

double BarMap::quartersAt (double seconds) const noexcept
{
    if (tempo.size() < 2)
        return seconds * bpm / 60.0;
    const auto i = segmentOf (tempo, seconds, [] (const TempoPoint& p) { return p.seconds; });
    const auto& a = tempo[i];
    const auto& b = tempo[i + 1];
    // Outside the points the edge segment's slope carries on: with (0, 0) and (10, 20), 15 seconds
    // gives 30 quarters.
    return a.quarters + (seconds - a.seconds) * (b.quarters - a.quarters) / (b.seconds - a.seconds);
}

double BarMap::secondsAt (double quarters) const noexcept
{
    if (tempo.size() < 2)
        return quarters * 60.0 / bpm;
    // The search needs quarters in rising order, which fromHost ensures by dropping points that do
    // not rise.
    const auto i = segmentOf (tempo, quarters, [] (const TempoPoint& p) { return p.quarters; });
    const auto& a = tempo[i];
    const auto& b = tempo[i + 1];
    return a.seconds + (quarters - a.quarters) * (b.seconds - a.seconds) / (b.quarters - a.quarters);
}

double BarMap::barAtQuarters (double quarters) const noexcept
{
    if (signatures.empty())
        return 1.0;
    double bar = 1.0;
    // With 4/4 at 0 and 3/4 at 8, quarter 11 adds two bars for the first signature and (11 - 8) /
    // 3 = 1 for the second, giving bar 4. Quarters before the first signature give a bar below 1.
    for (size_t i = 0; i < signatures.size(); ++i)
    {
        const double start = signatures[i].quarters;
        const double end = i + 1 < signatures.size() ? signatures[i + 1].quarters : never;
        const double qpb = quartersPerBar (signatures[i]);
        if (quarters < end || i + 1 == signatures.size())
            return bar + (quarters - start) / qpb;
        // The sum may be fractional: a signature change at quarter 6 of a 4/4 song falls at bar
        // 2.5.
        bar += (end - start) / qpb;
    }
    return bar;
}

double BarMap::quartersAtBar (double bar) const noexcept
{
    double startBar = 1.0;
    for (size_t i = 0; i < signatures.size(); ++i)
    {
        const double start = signatures[i].quarters;
        const double end = i + 1 < signatures.size() ? signatures[i + 1].quarters : never;
        const double qpb = quartersPerBar (signatures[i]);
        const double endBar = startBar + (end - start) / qpb;
        // Strictly greater, so a bar that falls on a signature change is measured from the new
        // signature's start.
        if (endBar > bar)
            return start + (bar - startBar) * qpb;
        startBar = endBar;
    }
    return 0.0;
}

int BarMap::numeratorAtBar (double bar) const noexcept
{
    if (signatures.empty())
        return 4;
    // The small margin keeps rounding from placing a bar line just before its signature and
    // returning the previous numerator.
    const double q = quartersAtBar (bar) + 1e-9;
    int numerator = signatures.front().numerator;
    for (const auto& s : signatures)
        if (s.quarters <= q)
            numerator = s.numerator;
    return numerator;
}
} // namespace vesk::graph
