#pragma once

#include <cmath>
#include <limits>

namespace vesk::dsp
{
// ln(10) / 20: exp(dB x this) is 10^(dB / 20), cheaper than pow.
inline constexpr double dbToGainFactor = 0.11512925464970229;

// The lowest dB or LUFS value any kernel reports.
inline constexpr float floorDb = -100.0f;

// Peaks at or below this read as the floor (it is -100 dB).
inline constexpr double peakFloor = 1e-5;

// Powers (mean squares) at or below this read as the floor (-100 dB).
inline constexpr double powerFloor = 1e-10;

inline double dbToGain (double db) noexcept { return std::exp (db * dbToGainFactor); }

inline float dbToGain (float db) noexcept { return static_cast<float> (std::exp (static_cast<double> (db) * dbToGainFactor)); }

// dbToGain of the latest setting, worked out again only when the setting
// moves: automation resends every setting for each piece of a block.
class HeldDbToGain
{
public:
    float operator() (float db) noexcept
    {
        if (! (db == heldDb))
        {
            heldDb = db;
            gain = dbToGain (db);
        }
        return gain;
    }

private:
    float heldDb = std::numeric_limits<float>::quiet_NaN();
    float gain = 1.0f;
};

// 20 log10 of each peak, for kernels that need a level every sample: peaks
// must be positive (an infinite one reads as about 770 dB). Agrees with the
// library's log10 to float rounding.
void peaksToDb (const float* peaks, float* db, int n) noexcept;

// 10^(dB / 20) of each, as dbToGain gives it to float rounding.
void dbToGains (const double* db, float* gains, int n) noexcept;

// A linear peak as dB, the floor for peaks at or below peakFloor.
inline float peakToDb (double peak) noexcept
{
    return peak > peakFloor ? static_cast<float> (20.0 * std::log10 (peak)) : floorDb;
}

// A power (mean square) as dB, the floor for powers at or below powerFloor.
inline float powerToDb (double power) noexcept
{
    return power > powerFloor ? static_cast<float> (10.0 * std::log10 (power)) : floorDb;
}
} // namespace vesk::dsp
