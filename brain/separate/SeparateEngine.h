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

// Windowed-sinc conversion from one rate to another. The taps of an output
// sample are worked out once for every channel converted with it, and a channel
// comes out the same, bit for bit, whichever channels go with it and however
// the output is cut into ranges.
class Resampler
{
public:
    Resampler (double fromRate, double toRate);

    // Samples out for n samples in.
    juce::int64 outputLength (juce::int64 n) const;

    // Output samples [begin, end) of each channel: in[c] holds n samples,
    // out[c] takes end - begin. Spread over the hardware threads.
    void run (const float* const* in, int channels, juce::int64 n, juce::int64 begin, juce::int64 end, float* const* out) const;

private:
    void runSerial (const float* const* in, int channels, juce::int64 n, juce::int64 begin, juce::int64 end,
                    float* const* out) const;

    double ratio = 1.0;
    juce::int64 reach = 0;
    std::vector<double> base, slope;
};

// Returns the input when the rates differ by less than 0.5 Hz.
std::vector<float> resample (const std::vector<float>& samples, double fromRate, double toRate);
} // namespace vesk::brain::separate
