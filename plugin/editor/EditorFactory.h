#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VeskEqProcessor;

namespace vesk::plugin
{
// The VeskEQ window for a processor; defined with the editor.
juce::AudioProcessorEditor* createVeskEqEditor (VeskEqProcessor& processor);

// Makes createVeskEqEditor the window every VeskEqProcessor's createEditor
// opens; the plug-in's entry calls it before it makes a processor.
void installVeskEqEditor() noexcept;
} // namespace vesk::plugin
