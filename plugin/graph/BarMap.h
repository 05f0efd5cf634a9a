#pragma once

#include <vector>

namespace vesk::graph
{
// The host song's tempo and bar signatures: conversions between seconds,
// quarter notes and 1-based fractional bars. A small value, copied freely.
struct BarMap
{
    struct TempoPoint
    {
        double seconds = 0.0;
        double quarters = 0.0;
    };

    struct Signature
    {
        double quarters = 0.0;
        int numerator = 4;
        int denominator = 4;
    };

    std::vector<TempoPoint> tempo;     // empty, or at least two points
    std::vector<Signature> signatures { Signature {} };
    double bpm = 120.0;

    static BarMap constant (double bpm, int numerator, int denominator);
    static BarMap fromHost (std::vector<TempoPoint> tempo, std::vector<Signature> signatures, double fallbackBpm);

    double quartersAt (double seconds) const noexcept;
    double secondsAt (double quarters) const noexcept;
    double barAtQuarters (double quarters) const noexcept;
    double quartersAtBar (double bar) const noexcept;
    int numeratorAtBar (double bar) const noexcept;
    double barAtSeconds (double seconds) const noexcept { return barAtQuarters (quartersAt (seconds)); }
    double secondsAtBar (double bar) const noexcept { return secondsAt (quartersAtBar (bar)); }
};
} // namespace vesk::graph
