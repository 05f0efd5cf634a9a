#pragma once

#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace vesk::dsp
{
// 2x oversampled tanh saturation with loudness compensation, faded in against a
// latency-aligned dry path. The oversampler's latency applies whatever the drive.
class Saturator
{
public:
    static constexpr int tableSize = 65;
    static constexpr double glideSeconds = 0.02;
    static constexpr float maxDriveDb = 18.0f;
    static constexpr float fadeInDrive = 0.05f; // the wet signal fades in over the first 5 %

    Saturator();

    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void setDrive (float percent, bool immediate) noexcept;
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // The gain that brings a saturated -20 dBFS Gaussian signal back to -20 dBFS, at a drive of 0 to 1.
    float compensationFor (float drive) const noexcept;

    int getLatencySamples() const noexcept { return latency; }
    const std::array<float, tableSize>& compensationTable() const noexcept { return table; }
    const LinearGlide<float>& drive() const noexcept { return driveValue; }

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int channels) noexcept;

    double sampleRate = 48000.0;
    int maxBlock = 0;
    int numChannels = 0;
    int latency = 0;
    bool oversamplerClean = true;
    LinearGlide<float> driveValue;
    std::array<float, tableSize> table {};

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::AudioBuffer<float> dry;
    std::vector<std::vector<float>> dryDelay;
    std::vector<int> dryPos;
    std::vector<float> driveGain, compensation, wetMix;
};
} // namespace vesk::dsp
