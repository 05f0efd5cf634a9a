#pragma once

#include "dsp/Glide.h"
#include "dsp/PlateReverb.h"
#include "dsp/TempoDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk::dsp
{
// The send effects at the end of a strip: plate reverb fed with the mono sum
// and a tempo delay, added to the dry signal (which passes at unity) at two
// glided send levels. An effect whose send is 0 does not run.
class Space
{
public:
    struct Params
    {
        float reverbMix = 0.0f;        // percent
        float reverbDecay = 1.6f;      // seconds to -60 dB
        float preDelayMs = 20.0f;
        float reverbHighCutHz = 8000.0f;
        float delayMix = 0.0f;         // percent
        TempoDelay::Division delayDivision = TempoDelay::Division::quarter;
        float delayFeedback = 30.0f;   // percent
        float delayHighCutHz = 6000.0f;
        bool pingPong = false;
        double tempoBpm = 120.0;
    };

    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void setParams (const Params& params, bool immediate) noexcept;
    void reset() noexcept;

    // Adds the returns to channels 0 and 1 (mono: to 0); other channels untouched.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    bool reverbRunning() const noexcept { return reverbActive; }
    bool delayRunning() const noexcept { return delayActive; }
    float reverbSend() const noexcept { return reverbLevel.current(); }
    float delaySend() const noexcept { return delayLevel.current(); }
    const PlateReverb& plate() const noexcept { return reverb; }
    const TempoDelay& tempoDelay() const noexcept { return delay; }

private:
    enum Scratch
    {
        monoIn,
        reverbLeft,
        reverbRight,
        delayLeft,
        delayRight,
        delayInLeft,
        delayInRight,
        scratchChannels
    };

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int count) noexcept;

    PlateReverb reverb;
    TempoDelay delay;
    LinearGlide<float> reverbLevel, delayLevel;
    bool reverbActive = false, delayActive = false;
    int chunkSize = 1;
    juce::AudioBuffer<float> scratch;
};
} // namespace vesk::dsp
