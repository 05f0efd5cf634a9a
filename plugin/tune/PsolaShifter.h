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
// Grains are written as their input arrives, so periods up to 1/30 s (longer
// than the latency) are shifted too; beyond the newest mark found, marks are
// predicted one period apart.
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
    static constexpr int grainCapacity = 32;

    void prepare (double sampleRate, int hop);
    void reset() noexcept;
    // Frees the buffers (the latency stays known); prepare again before the next use.
    void release();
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
    int firstMarkAfter (double after, double limit) const noexcept;
    float input (std::int64_t i) const noexcept { return inputRing[(std::size_t) (i & mask)]; }
    // Input samples [from, from + count), count at most the ring's size.
    void copyInput (std::int64_t from, int count, float* out) const noexcept;
    float readInterpolated (double t) const noexcept;

    // One grain being written into the accumulator. Its window rises over
    // [rise0, rise1], is whole up to fall0 and falls to 0 at fall1 (offsets from
    // its synthesis mark t); output sample t + d reads the input at
    // source + d * formant. Grains are written as far as the input allows and
    // finished on later calls, so a grain may be longer than the latency.
    struct Grain
    {
        double t = 0.0, source = 0.0, formant = 1.0;
        double rise0 = 0.0, rise1 = 0.0, fall0 = 0.0, fall1 = 0.0;
        double riseScale = 0.0, fallScale = 0.0; // 1 / the lengths of the rise and the fall
        std::int64_t next = 0, last = 0;
        bool passThrough = false;
    };

    double chooseSource (double t, double period, double from, double to, double formant, double limit) const noexcept;
    bool layGrain (const Grain& g) noexcept;
    void writeGrains (std::int64_t limit) noexcept;
    void writeGrain (Grain& g, std::int64_t limit) noexcept;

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
    std::vector<float> correlations;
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

    std::array<Grain, grainCapacity> grains {};
    int grainCount = 0;
    // Where the previous grain's window falls: a down-shift grain rises over
    // the same stretch, so the two add up to a whole weight.
    double fallStart = 0.0, fallEnd = 0.0;
    bool fallKnown = false;
    DotProductFunction dot = dotProduct;
};
} // namespace vesk::tune
