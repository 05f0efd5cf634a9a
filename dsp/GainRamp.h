#pragma once

#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk::dsp
{
// Multiplies every channel of the buffer by the gain glide, sample by sample
// while it moves and by its resting value after (1 leaves the samples alone).
void applyGainRamp (LinearGlide<float>& ramp, juce::AudioBuffer<float>& buffer) noexcept;

// Multiplies n samples of each channel by the matching gain.
void multiplyChannels (float* const* channels, int numChannels, int start, const float* gains, int n) noexcept;
} // namespace vesk::dsp
