#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vesk::plugin
{
// One float parameter's constant record. A centre above 0 skews the range so
// that value sits at the middle of the control's travel; 0 keeps it linear.
struct FloatSpec
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    const char* unit;
    float centre;
    int decimals;
};

// The skew that puts spec.centre at normalised 0.5 (1 for a linear range).
float skewFor (const FloatSpec& spec) noexcept;

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const FloatSpec& spec);
} // namespace vesk::plugin
