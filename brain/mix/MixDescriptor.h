#pragma once

#include "brain/mix/Spectrum.h"
#include "brain/mix/StereoBuffer.h"

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <string>
#include <vector>

// What a stereo mix measures like: loudness, dynamics, spectral balance, stereo
// image, sibilance, mud, transients and reverb decay.
namespace vesk::brain::mix
{
struct MixDescriptor
{
    bool valid = false;
    double seconds = 0.0;
    double sampleRate = 0.0;
    std::array<double, spectrum::bandCount> spectrumDb {}; // share of the total band power, dB
    std::array<double, 6> coarseBandDb {};                  // mean band power per group, dBFS
    double lufs = -70.0;
    double lra = 0.0;
    double peakDbfs = -100.0;
    double crestDb = 0.0;
    std::array<double, 6> widthDb {}; // side minus mid per group, -40 .. 20
    double correlation = 1.0;
    double sibilanceDb = -60.0;
    double sibilanceHotspotHz = 0.0;
    double mudDb = 0.0;
    double transientsPerSecond = 0.0;
    double reverbDecaySeconds = 0.0;
    int reverbEvents = 0;

    // The 50 comparable features, ordered by key; does not look at valid.
    std::map<juce::String, double> features() const;

    juce::var toVar() const;
};

MixDescriptor describe (const StereoBuffer& buffer);

// The value at rank q * (n - 1) of the list, interpolated linearly between
// neighbouring ranks; the list is sorted here. 0 for an empty list.
double interpolatedPercentile (std::vector<double> values, double q);

// The loudness range (LU) of 3 s short-term mean K energies taken every 0.5 s:
// the absolute gate at -70, the relative one 20 LU under their mean, then
// P(0.95) - P(0.10) of the kept loudness values; 0 with fewer than two.
double loudnessRangeOfShortTerm (std::vector<double> shortTermEnergies);

// The feature key of a band centre: "spec_20", "spec_31.5".
juce::String spectrumKey (double centreHz);
} // namespace vesk::brain::mix
