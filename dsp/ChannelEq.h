#pragma once

#include "dsp/BiquadCoefficients.h"
#include "dsp/BiquadState.h"
#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace vesk::dsp
{
// The strip and master equaliser: optional high-pass, low shelf, peak, optional
// second peak and high shelf, each gliding its frequency, Q and gain over 30 ms.
class ChannelEq
{
public:
    struct Params
    {
        float highPassHz = 20.0f; // 20 or less is off
        float lowShelfHz = 120.0f;
        float lowShelfDb = 0.0f;
        float peakHz = 400.0f;
        float peakDb = 0.0f;
        float peakQ = 1.0f;
        float peak2Hz = 3000.0f;
        float peak2Db = 0.0f;
        float peak2Q = 1.0f;
        float highShelfHz = 10000.0f;
        float highShelfDb = 0.0f;

        bool operator== (const Params&) const = default;
    };

    // Bits choosing the optional stages.
    enum Layout : unsigned
    {
        master = 0x0,
        withHighPass = 0x1,
        withSecondPeak = 0x100,
        strip = withHighPass | withSecondPeak,
    };

    enum class StageType : int
    {
        highPass = 0,
        lowShelf = 1,
        peak = 2,
        highShelf = 3,
    };

    struct Stage
    {
        StageType type = StageType::peak;
        MultiplicativeGlide<float> frequency { 1000.0f };
        MultiplicativeGlide<float> q { 1.0f };
        LinearGlide<float> gainDb { 0.0f };
        BiquadCoefficients coefficients;
        BiquadState state[2];
        float designedFrequency = 0.0f, designedQ = 0.0f, designedGainDb = 0.0f; // what coefficients hold
        // The design's parts from frequency and Q, and from the gain, kept for
        // a redesign that moves only one of them.
        BiquadCoefficients::Terms terms;
        double amplitude = 1.0;
        bool designed = false;

        bool isGliding() const noexcept { return frequency.isGliding() || q.isGliding() || gainDb.isGliding(); }
    };

    static constexpr double glideSeconds = 0.03;
    // A gliding stage is redesigned at most every glideChunk samples, and at
    // least whenever its gain has moved redesignDb or its frequency or Q a
    // ratio of 1 + redesignRatio: a fast glide (a jump in the settings) steps
    // every 32 samples, a slow one (a host moving a setting a little each
    // block) only as often as its moves add up to a step.
    static constexpr int glideChunk = 32;
    static constexpr double redesignDb = 0.05;
    static constexpr double redesignRatio = 0.003;
    static constexpr double offHighPassHz = 2.0; // where the high-pass sits when switched off

    void prepare (double sampleRate, int numChannels);
    void prepare (double sampleRate, int numChannels, Layout layout);

    void setParams (const Params& params, bool immediate);
    void reset();
    void process (juce::AudioBuffer<float>& buffer);

    // Position of each stage in stages(), -1 when the layout leaves it out.
    int highPassIndex() const noexcept { return highPassPos; }
    int lowShelfIndex() const noexcept { return lowShelfPos; }
    int peakIndex() const noexcept { return peakPos; }
    int peak2Index() const noexcept { return peak2Pos; }
    int highShelfIndex() const noexcept { return highShelfPos; }

    const std::vector<Stage>& stages() const noexcept { return stageList; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    void setStage (int index, float frequency, float q, float gainDb, bool immediate);
    void redesign (Stage& stage) const noexcept;
    void processChunk (float* const* data, int channels, int start, int n) noexcept;
    int glideChunkLength (int remaining) const noexcept;
    static bool isPassThrough (const Stage& stage, int channels) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    std::vector<Stage> stageList;
    int highPassPos = -1, lowShelfPos = -1, peakPos = -1, peak2Pos = -1, highShelfPos = -1;
    // The settings last given: automation resends them every piece, and
    // unmoved ones change nothing.
    Params given;
};
} // namespace vesk::dsp
