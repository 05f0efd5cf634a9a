#pragma once

#include "plugin/tune/DotProduct.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::tune
{
// Pitch-synchronous overlap-add pitch and formant shifter for a monophonic
// stream, with a fixed latency of 20 ms. Analysis marks sit one per period on
// waveform peaks, tracked by normalised cross-correlation; grains of the input
// around them are laid at the shifted spacing. Where no grains lie the output
// is the delayed input, and grains and input cross-fade by the window weight.
class PsolaShifter
{
public:
    struct Frame
    {
        std::int64_t position = 0; // input sample from which the frame holds
        float period = 0.0f;       // samples; 0 when unvoiced
        float ratio = 1.0f;        // above 1 raises the pitch
        bool voiced = false;
        bool lock = false; // no correction wanted: the input may pass unchanged
    };

    static constexpr int frameCapacity = 256;
    static constexpr int markCapacity = 128;

    void prepare (double sampleRate, int hop);
    void reset() noexcept;
    void setFormantShift (float semitones) noexcept;

    void pushInput (const float* samples, int n) noexcept;
    // n output samples and the n matching delayed input samples.
    void pullOutput (float* output, float* dry, int n) noexcept;
    void addFrame (const Frame& frame) noexcept;
    void synthesise() noexcept;

    int latency() const noexcept { return latencySamples; }
    int ringSize() const noexcept { return mask + 1; }
    std::int64_t pushedCount() const noexcept { return writePosition; }
    bool isLocked() const noexcept { return locked; }
    bool isActive() const noexcept { return active; }
    double formantRatioInUse() const noexcept { return formantInUse; }
    double formantTarget() const noexcept { return formantRatio; }
    int markCount() const noexcept { return marks; }
    double mark (int i) const noexcept { return markPositions[(std::size_t) i]; }

    // The dot product the mark tracking uses; swapped only to measure.
    void setDotProduct (DotProductFunction f) noexcept { dot = f; }

private:
    struct Lookup
    {
        Frame frame;
        bool found = false;
    };

    Lookup frameAt (std::int64_t position) const noexcept;
    static bool usable (const Frame& f) noexcept { return f.voiced && f.period >= 8.0f; }
    bool wantsLock (const Frame& f) const noexcept;
    void addMark (double m) noexcept;
    double peakPosition (std::int64_t m, float sign) const noexcept;
    bool nextMark (double previous, double period, std::int64_t limit) noexcept;
    void findMarks (std::int64_t limit) noexcept;
    int nearestReadyMark (double target, double limit) const noexcept;
    int firstMarkAfter (double after, double limit) const noexcept;
    float input (std::int64_t i) const noexcept { return inputRing[(std::size_t) (i & mask)]; }
    float readInterpolated (double t) const noexcept;
    void placeGrain (double t, double source, double halfLength, double flatTop, double formant, bool passThrough) noexcept;
    void placeSpacedGrain (double t, double source, double halfLength, double flatTop, double formant, double spacing) noexcept;

    double rate = 48000.0;
    int hopSize = 128;
    int latencySamples = 960;
    std::int64_t mask = 4095;
    std::int64_t writePosition = 0;
    std::int64_t readPosition = -960;

    std::vector<float> inputRing, accumulator, weights;
    // Weight of grains that are not a locked pass-through of the input: where it
    // is 0 the output is the input itself, bit for bit.
    std::vector<float> shiftedWeights;

    int maxHalfWidth = 240;
    int searchSpan = 808;
    std::vector<double> scores;
    std::vector<float> reference, segment;
    std::vector<double> segmentEnergy;

    std::array<Frame, frameCapacity> frames {};
    int frameCount = 0;
    int newestFrame = -1;

    std::array<double, markCapacity> markPositions {};
    int marks = 0;

    bool tracking = false;
    std::int64_t scanPosition = 0;

    bool restart = false, active = false, locked = false;
    double lastLockedMark = 0.0, firstMark = 0.0, nextSynthesisMark = 0.0;

    double formantRatio = 1.0, formantInUse = 1.0;
    DotProductFunction dot = dotProduct;
};
} // namespace vesk::tune
