#pragma once

#include "brain/mix/GenreReference.h"
#include "brain/mix/Judge.h"
#include "brain/mix/MixHealth.h"

// Judging and scoring a mix without a genre: the limits any clean mix keeps.
namespace vesk::brain::neutral
{
struct Norms
{
    double clipDbfs = -0.1;
    double headroomDbfs = -1.0;
    double harshTiltDb = 0.0;
    double sibilanceDb = -2.0;
    double mudDb = 4.0;
    double minCorrelation = 0.5;
    double lowWidthDb = -12.0;
    double minCrestDb = 8.0;
    double minLoudnessRangeLu = 2.0;
    double maxLoudnessRangeLu = 15.0;
};

// The norms the judge job and the do-no-harm gate both pass.
inline constexpr Norms cleanMixNorms {};

struct Choice
{
    const mix::Reference* reference = nullptr; // null when the closest is too far
    const mix::Reference* closest = nullptr;
    double distance = 0.0;
};

// A reference counts as close enough up to this distance.
inline constexpr double closeEnoughDistance = 1.15;

Choice choose (const mix::ReferenceSet& references, const mix::MixDescriptor& descriptor);

// Mean of the 2-5 kHz thirds minus the mean of the 630 Hz-1.6 kHz thirds.
double harshTiltDb (const mix::MixDescriptor& descriptor);

juce::var context (const mix::MixDescriptor& descriptor);

// The fundamentals plus the genre judge's per-vocal findings, ranked.
std::vector<judge::Finding> judge (const judge::Inputs& inputs, const Norms& norms, const judge::VocalNorms& vocalNorms);

void applyFundamentals (health::Metrics& metrics, const Norms& norms);

health::Score score (const health::Metrics& after, const health::Metrics* before, const Norms& norms);
} // namespace vesk::brain::neutral
