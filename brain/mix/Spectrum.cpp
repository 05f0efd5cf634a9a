#include "brain/mix/Spectrum.h"

#include "brain/Json.h"

#include <cmath>

namespace vesk::brain::spectrum
{
const std::array<double, bandCount>& centresHz()
{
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
        sums[g] += std::pow (10.0, levelsDb[i] / 10.0);
        counts[g] += 1;
    }
    std::array<double, 6> db {};
    for (size_t g = 0; g < 6; ++g)
        db[g] = counts[g] > 0 ? 10.0 * std::log10 (std::max (1e-10, sums[g] / counts[g])) : -100.0;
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
