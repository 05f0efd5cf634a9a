#pragma once

#include "plugin/tune/PitchCorrector.h"
#include "plugin/tune/PitchDetector.h"
#include "plugin/tune/PsolaShifter.h"

#include <cstdint>
#include <vector>

namespace vesk::tune
{
// Real-time pitch correction of one mono signal in fixed hops: detect, choose
// the correction, and give the shifter one analysis frame per hop.
class TuneEngine
{
public:
    struct Parameters
    {
        int inputType = 1;
        int key = 0;
        int scale = 1;
        float detuneCents = 0.0f;
        float retuneMs = 20.0f;
        float humanize = 0.0f;
        float flexTune = 0.0f;
        int transpose = 0;
        float formantSemitones = 0.0f;
    };

    struct HopInfo
    {
        bool voiced = false;
        float detectedHz = 0.0f;
        float confidence = 0.0f;
        float correctedHz = 0.0f;
        float targetMidi = 0.0f;
        float correctionCents = 0.0f;
        float shiftActive = 0.0f;
        std::int64_t position = 0;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void hopAnalysed (const HopInfo& info) = 0;
    };

    // The hop of the tune engine and the note graph: the next power of two at
    // or above max(32, lround(rate / 375)).
    static int hopSizeFor (double sampleRate) noexcept;

    void prepare (double sampleRate);
    void reset() noexcept;
    // Frees the buffers (the latency stays known); prepare again before the next use.
    void release();
    void setParameters (const Parameters& p) noexcept;
    void setListener (Listener* l) noexcept { listener = l; }

    // Shifted output and the matching delayed input, both n samples.
    void process (const float* input, float* shifted, float* dry, int numSamples) noexcept;

    double sampleRate() const noexcept { return rate; }
    int hopSize() const noexcept { return hop; }
    int fadeInHops() const noexcept { return fadeIn; }
    int latency() const noexcept { return shifter.latency(); }
    PitchDetector& detector() noexcept { return pitchDetector; }
    PsolaShifter& psola() noexcept { return shifter; }
    const PitchCorrector& corrector() const noexcept { return pitchCorrector; }

private:
    void analyseHop() noexcept;

    double rate = 48000.0;
    int hop = 128;
    int collected = 0;
    int appliedInputType = -1;
    PitchDetector pitchDetector;
    PitchCorrector pitchCorrector;
    PsolaShifter shifter;
    Listener* listener = nullptr;
    std::vector<float> hopBuffer;
    int voicedHops = 0;
    int fadeIn = 1;
    bool lockState = false;
};
} // namespace vesk::tune
