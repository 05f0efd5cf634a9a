#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VeskEqProcessor;

namespace vesk::plugin
{
// The VeskEQ window for a processor; defined with the editor.
juce::AudioProcessorEditor* createVeskEqEditor (VeskEqProcessor& processor);
} // namespace vesk::plugin
