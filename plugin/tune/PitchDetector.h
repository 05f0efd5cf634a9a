#pragma once

#include "plugin/tune/DotProduct.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::tune
{
struct FrequencyRange
{
    float low = 90.0f;
    float high = 700.0f;
};

// The detection range of the tune stage's input types (0 Soprano, 1 Alto/Tenor,
// 2 Low Male, 3 Instrument, 4 and anything else Bass Instrument).
FrequencyRange frequencyRangeForInputType (int inputType) noexcept;

// Real-time pitch of a monophonic voice, one hop at a time: a difference
// function period search scored under twenty dip thresholds, spread over
// 20-cent pitch bins, and a Viterbi tracker over voiced and unvoiced states
// that decides each hop's pitch one hop late.
class PitchDetector
{
public:
    static constexpr int maxCandidates = 8;
    static constexpr int maxBins = 350;
    static constexpr int thresholdCount = 20;

    struct Candidate
    {
        float frequency = 0.0f;
        float lag = 0.0f;
        float probability = 0.0f;
        float aperiodicity = 1.0f;
        int bin = 0;
    };

    struct FrameCandidates
    {
        std::array<Candidate, maxCandidates> candidates {};
        int count = 0;
        int defaultDelay = 0;
    };

    struct Result
    {
        float frequency = 0.0f;
        float confidence = 0.0f;
        bool voiced = false;
        float voicingProbability = 0.0f;
        int delay = 0; // input samples from the newest sample back to the analysed centre
    };

    void prepare (double sampleRate, int hop);
    void setRange (FrequencyRange range) noexcept;
    void reset() noexcept;
    // Frees the buffers; prepare again before the next use.
    void release();

    // One hop of input samples (the hop size given to prepare).
    void push (const float* hop) noexcept;
    Result analyse() noexcept;

    int binOf (double hz) const noexcept;
    double hzOf (int bin) const noexcept;
    float interpolatedLag (int lag) const noexcept;

    int decimation() const noexcept { return factor; }
    double analysisRate() const noexcept { return rate; }
    int transitionHalfWidth() const noexcept { return halfWidth; }
    int binCount() const noexcept { return bins; }
    int minimumLag() const noexcept { return minLag; }
    // The longest delay a result of the current range can report, in input samples.
    int maximumDelay() const noexcept;
    int maximumLag() const noexcept { return maxLag; }
    const FrameCandidates& currentCandidates() const noexcept { return frames[(std::size_t) current]; }

    // The dot product the difference function uses; swapped only to measure.
    void setDotProduct (DotProductFunction f) noexcept { dot = f; }

private:
    void computeDifference() noexcept;
    void findCandidates (FrameCandidates& frame) noexcept;
    void step (const FrameCandidates& frame, float voicedMass, bool silent) noexcept;
    const float* window() const noexcept { return buffer.data() + start + (bufferLength - windowLength); }

    double rate = 48000.0;
    int factor = 1;
    int analysisHop = 128;
    int inputHop = 128;
    int lagCapacity = 0;
    int minLag = 2, maxLag = 2, windowLength = 4;
    int bufferLength = 0;
    // The input, bufferLength samples from start on, with room for this many
    // hops more behind it.
    static constexpr int slackHops = 8;
    std::vector<float> buffer;
    int start = 0;
    std::vector<double> energy;
    std::vector<float> difference, normalised;
    std::vector<double> cumulative;

    int halfWidth = 3;
    int bins = 179;
    double fmin = 90.0;
    std::array<float, thresholdCount> thresholds {};
    std::vector<float> transition;

    std::array<float, maxBins> voiced {}, unvoiced {};
    std::array<float, maxBins> newVoiced {}, newUnvoiced {}, observation {};
    // The best unvoiced probability over each bin's sliding window.
    std::array<float, maxBins> unvoicedBest {};
    std::array<float, maxBins> pathBest {};
    std::array<int, maxBins> pathFrom {};
    std::array<float, maxBins> leaveBest {}; // the unvoiced states' best voiced predecessors
    std::array<int, maxBins> leaveFrom {};
    std::vector<float> correlation, removed, added;
    // The autocorrelation of the window, carried from hop to hop: a new hop
    // takes away the products of the samples that left the window and adds
    // those of the samples that came in, instead of summing every product
    // again. Summed afresh every refreshHops hops, and after anything else:
    // the carried sums are doubles of float products, so what they drift by
    // in that many hops stays far under the float the difference is kept in.
    static constexpr int refreshHops = 256;
    std::vector<double> running;
    // The products of the window's first half by blocks of one hop of rows,
    // oldest block first in a ring (the last one partial while T is not a
    // whole number of hops): a block leaves the window as it was summed when
    // it came in, so only the incoming rows are multiplied.
    std::vector<float> blockSums;
    int blockSlots = 0, oldestBlock = 0;
    bool runningValid = false;
    int pushesSinceAnalysis = 0, hopsSinceRefresh = 0;
    std::vector<std::uint16_t> backPointers; // two frames of 2 x maxBins

    std::array<FrameCandidates, 2> frames {};
    int current = 0;
    std::int64_t frameCount = 0;
    DotProductFunction dot = dotProduct;
};
} // namespace vesk::tune
