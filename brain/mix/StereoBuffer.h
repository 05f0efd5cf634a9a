#pragma once

#include "brain/analysis/AnalysisTimeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

// Audio to be measured: one capture laid onto the host timeline, a decoded
// record or a summed mix, with the level helpers that work on it.
namespace vesk::brain::mix
{
struct StereoBuffer
{
    double sampleRate = 0.0;
    juce::int64 start = 0;   // host timeline sample of the first frame
    std::vector<float> left; // empty: no audio
    std::vector<float> right; // empty: mono, readers use left in its place

    bool empty() const noexcept { return left.empty(); }
    bool isMono() const noexcept { return right.empty(); }
    const std::vector<float>& rightOrLeft() const noexcept { return right.empty() ? left : right; }
};

// dB of a linear power, floored at 1e-20.
inline double powerDb (double power) noexcept
{
    return 10.0 * std::log10 (std::max (1e-20, power));
}

// Loudness (LUFS) of a mean K-weighted energy.
inline double lufsOfEnergy (double energy) noexcept
{
    return -0.691 + powerDb (energy);
}

// One biquad section of the K-weighting pre-filter (a0 normalised to 1).
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The two sections of the ITU-R BS.1770 K-weighting at this rate: the high
// shelf, then the high-pass.
std::array<Biquad, 2> kWeighting (double sampleRate);

// One channel through the K-weighting, in double precision, transposed direct
// form II with zero state at the first sample.
class KWeightingFilter
{
public:
    explicit KWeightingFilter (double sampleRate) : sections (kWeighting (sampleRate)) {}

    double process (double x) noexcept
    {
        for (size_t k = 0; k < 2; ++k)
        {
            const auto& c = sections[k];
            auto& s = state[k];
            const double y = c.b0 * x + s[0];
            s[0] = c.b1 * x - c.a1 * y + s[1];
            s[1] = c.b2 * x - c.a2 * y;
            x = y;
        }
        return x;
    }

private:
    std::array<Biquad, 2> sections;
    std::array<std::array<double, 2>, 2> state {};
};

// The capture's readable segments on the host timeline, always two-channel;
// later segments win where they overlap. Nothing readable: an empty buffer.
StereoBuffer loadStereo (const analysis::InstanceCapture& capture);

// The buffers added on the timeline; null and empty entries are skipped. Mono
// only when every input is mono.
StereoBuffer sum (const std::vector<const StereoBuffer*>& buffers);

// Mean K-weighted energy per frame (both channels added) of each block of
// blockSize host samples from host sample 0; a buffer starting before 0 is
// placed at 0.
std::vector<double> kWeightedBlocks (const StereoBuffer& buffer, std::size_t blockSize);

// How far the vocal stands above the beat in each group (sub .. air), in dB,
// over the frames where the vocal sounds. Nothing when the rates are below
// 8 kHz or apart, they overlap by less than a second, or the vocal never sounds.
std::optional<std::array<double, 6>> vocalToBeatDb (const StereoBuffer& vocal, const StereoBuffer& beat);
} // namespace vesk::brain::mix
