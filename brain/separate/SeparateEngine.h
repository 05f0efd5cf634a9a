#pragma once

#include "brain/separate/SeparateModel.h"

#include <functional>
#include <vector>

// A stereo signal of any length into four stems of the same length: level
// normalised, cut into overlapping chunks, joined with a triangular cross-fade;
// and the sample-rate converter that brings audio to the model's rate and back.
namespace vesk::brain::separate
{
struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

using Stems = std::array<Stereo, stemCount>;

struct SeparateStats
{
    int chunks = 0;
    double modelSeconds = 0.0; // wall time inside the model's run
};

// progress (may be empty) gets the fraction done and answers false to stop.
bool separateChunked (ChunkModel& model, const Stereo& mix, Stems& stems, const std::function<bool (double)>& progress,
                      juce::String& error, SeparateStats* stats);

// The chunk starts for a signal of n samples and chunks of chunkSamples.
std::vector<juce::int64> chunkStarts (juce::int64 n, int chunkSamples);

// Windowed-sinc conversion; returns the input when the rates differ by less than 0.5 Hz.
std::vector<float> resample (const std::vector<float>& samples, double fromRate, double toRate);
} // namespace vesk::brain::separate
