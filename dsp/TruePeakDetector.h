#pragma once

#include <array>

namespace vesk::dsp
{
// 4x interpolating peak detector (Kaiser-windowed sinc, 49 taps) for up to two
// channels: finds peaks that fall between samples.
class TruePeakDetector
{
public:
    static constexpr int numTaps = 49;
    static constexpr int ringSize = 16;

    TruePeakDetector();

    void reset() noexcept;

    // Feeds one sample of channel 0 or 1 and returns the largest magnitude of the
    // four interpolated points that end at it.
    float push (int channel, float sample) noexcept;

    // Feeds n samples of one channel and writes, for each, what push would
    // return (to float rounding): eight samples at a time, so a block costs a
    // fraction of n pushes.
    void process (int channel, const float* samples, int n, float* peaks) noexcept;

    // Feeds a sample without interpolating: for stretches known not to matter.
    void feed (int channel, float sample) noexcept;

    // Feeds n samples without interpolating: only the last ones, which the
    // next points reach back to, are kept.
    void feedTail (int channel, const float* samples, int n) noexcept;

    // The largest magnitude among the samples the next points still reach back to.
    float historyPeak (int channel) const noexcept;

    // The largest magnitude of n samples (NaNs left out), at least 0: for the
    // bounds that let stretches skip the interpolation.
    static float largestMagnitude (const float* samples, int n) noexcept;

    // No interpolated point exceeds this times the largest magnitude among the
    // 13 samples it is made of.
    float gainBound() const noexcept { return bound; }

    const std::array<float, numTaps>& coefficients() const noexcept { return h; }

    // The taps of phases 1 to 3 folded about their middles: sum and
    // difference of the mirrored phases 1 and 3 (h[1 + 4k] +- h[45 - 4k]) and
    // the symmetric phase 2 (h[2 + 4k]), for k = 0 to 5.
    // The same taps eight times over, one per lane, so the vector path reads
    // them as operands rather than spreading each across a vector first.
    struct Folded
    {
        float sum[6] {}, difference[6] {}, middle[6] {};
        float wideSum[6][8] {}, wideDifference[6][8] {}, wideMiddle[6][8] {};
    };

private:
    std::array<float, numTaps> h {};
    float bound = 1.0f;
    Folded outer;
    // Each ring is stored twice over (32 floats), so the newest 13 samples are
    // always contiguous at [pos + 4, pos + 16].
    alignas (16) float rings[2][2 * ringSize] {};
    std::array<int, 2> positions {};
};
} // namespace vesk::dsp
