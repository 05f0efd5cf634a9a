#pragma once

#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk::dsp
{
// Scales the side signal of channels 0 and 1: 0 is mono, 1 unchanged, 2 double width.
class StereoWidth
{
public:
    static constexpr double glideSeconds = 0.03;

    void prepare (double sampleRate) noexcept;
    void setWidth (float percent, bool immediate) noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    const LinearGlide<float>& width() const noexcept { return widthValue; }

private:
    LinearGlide<float> widthValue { 1.0f };
};
} // namespace vesk::dsp
