#pragma once

#include "brain/mix/GenreReference.h"
#include "brain/mix/MixDescriptor.h"
#include "brain/mix/StereoBuffer.h"

#include <array>
#include <optional>

// How healthy a rendered mix is: its measures, their distance from a genre
// reference, and the penalties and vetoes that tell a change made it worse.
namespace vesk::brain::health
{
struct Metrics
{
    bool valid = false;
    mix::MixDescriptor descriptor;
    double lufs = -70.0;
    double peakDbfs = -100.0;
    double plrDb = 0.0;
    double crestDb = 0.0;
    double lra = 0.0;
    double shortTermCrestDb = 0.0;
    double distance = 0.0;
    std::array<double, 6> bandZ {};
    double harshTiltDb = 0.0;
    double sibilanceDb = 0.0;
    double mudDb = 0.0;
    double correlation = 1.0;
    double monoLossDb = 0.0;
    double lowWidthDb = -40.0;
    std::optional<std::array<double, 6>> vocalOverBeatBands;
    double vocalOverBeatDb = 0.0;
    double thdPercent = 0.0; // filled in by the caller
};

struct Score
{
    double total = 0.0;
    double shape = 0.0;
    double dynamics = 0.0;
    double mono = 0.0;
    double vocal = 0.0;
    double harsh = 0.0;
    double distortion = 0.0;
    juce::StringArray vetoes;

    juce::var toVar() const;
};

// The vocal-over-beat measure runs on a task of its own, only when both the
// vocals and the beat are given, and is always joined before this returns.
Metrics measure (const mix::StereoBuffer& mix, const mix::StereoBuffer* vocals = nullptr, const mix::StereoBuffer* beat = nullptr);

void applyReference (Metrics& metrics, const mix::Reference& reference);

// Distortion of the vocal saturator at this drive on a -8 dBFS 1 kHz sine, percent.
double saturationThdPercent (double drivePercent);

Score score (const Metrics& after, const Metrics* before, const mix::Reference& reference);

double weightedPenalty (const Score& score);

// One line comparing two measured mixes, for reports.
juce::String describeDifference (const Metrics& before, const Metrics& after);
} // namespace vesk::brain::health
