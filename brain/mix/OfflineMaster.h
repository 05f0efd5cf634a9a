#pragma once

#include "brain/base/Instance.h"

#include <functional>
#include <vector>

// The plug-in's master chain run offline over a stereo mix: what it measures,
// and the limiter drive that reaches the master's loudness target. Everything
// here is local to each call, so several renders may run at once.
namespace vesk::brain::offline
{
// Two-channel audio of the offline renderer; the sample rate travels beside it.
struct Stereo
{
    std::vector<float> left;
    std::vector<float> right; // as long as left
};

// The master chain's settings, each named after the plug-in parameter it is read from.
struct MasterParams
{
    float masterLowShelfFreq = 100.0f;
    float masterLowShelfGain = 0.0f;
    float midFreq = 1000.0f;
    float midGain = 0.0f;
    float midQ = 0.7f;
    float masterHighShelfFreq = 10000.0f;
    float masterHighShelfGain = 0.0f;
    float glueThreshold = 0.0f;
    float glueRatio = 2.0f;
    float glueAttack = 10.0f;
    float glueRelease = 200.0f;
    float glueMakeup = 0.0f;
    float width = 100.0f;
    float limiterGain = 0.0f; // dB of drive into the limiter
    float limiterCeiling = -1.0f;
    float targetLufs = -14.0f;

    // The instance's values; a parameter it lacks keeps its default. Nothing is clamped.
    static MasterParams from (const Instance& instance);
};

struct Measurement
{
    double integratedLufs = -100.0;
    double truePeakDb = -100.0;
    double limiterReductionDb = 0.0; // deepest, positive dB
    double glueReductionDb = 0.0;    // deepest, positive dB
    double gatedSeconds = 0.0;
};

struct LimiterSolution
{
    double gainDb = 0.0; // the drive that goes with measurement
    Measurement measurement;
    int iterations = 0; // renders the answer rests on, the caller's first included
    bool converged = false;
};

using CancelFn = std::function<bool()>;

// Renders the input through the master chain and measures the result. When
// output is given it receives the processed audio, time-aligned with the input
// and of its length (shorter after a cancel).
Measurement measureMaster (const Stereo& input, double sampleRate, const MasterParams& params, const CancelFn& cancel,
                           Stereo* output = nullptr);

// Searches the limiter drive that brings the integrated loudness within
// toleranceLu of params.targetLufs, one correction per render. `first` must be
// the caller's render of the same input with params as given.
LimiterSolution solveLimiterGain (const Stereo& input, double sampleRate, MasterParams params, const Measurement& first,
                                  double toleranceLu, int maxRenders, const CancelFn& cancel);
} // namespace vesk::brain::offline
