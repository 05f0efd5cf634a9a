#pragma once

#include "brain/mix/Spectrum.h"

#include <array>
#include <cstddef>
#include <vector>

// Short-time mid/side analysis of a stereo signal on the 31-band third-octave
// grid: long overlapping frames, a mask of the frames that sound, mean band
// powers over them and the six group levels.
namespace vesk::brain::mix
{
using BandPowers = std::array<float, spectrum::bandCount>;

struct Frames
{
    int frameSize = 0; // 32768 above 50 kHz, else 16384
    int hop = 0;       // frameSize / 4
    std::vector<BandPowers> mid;
    std::vector<BandPowers> side;
    std::vector<double> power;                // per frame, mid plus side over all bands
    std::vector<std::vector<float>> sibilance; // per frame, the fine spectrum from 4.4 kHz (when kept)
    double binHz = 0.0;
    int firstSibilanceBin = 0;

    // Bytes the frame lists hold.
    std::size_t bytesHeld() const;
};

// Reads `count` samples from each pointer (a mono caller passes its channel twice).
Frames analyseFrames (const float* left, const float* right, std::size_t count, double sampleRate, bool keepSibilance);

// Frames whose power is at least 1 % of the mean frame power (and above 1e-9).
std::vector<bool> soundingFrames (const Frames& frames);

// Mean band powers over the frames of the mask, of mid, side or both.
BandPowers meanPower (const Frames& frames, const std::vector<bool>& mask, bool useMid, bool useSide);

// Mean power of each group's bands in dB, group order sub .. air.
std::array<double, 6> coarseMeanDb (const BandPowers& bands);

// The group (0 sub .. 5 air) of a third-octave band.
int namedBandOfThirdOctave (int band);

// The bins [lo, hi) a band of the grid sums at this bin width and frame size.
std::pair<int, int> bandBins (int band, double binHz, int frameSize);
} // namespace vesk::brain::mix
