/*
 * Gives the link tests a processor whose default layout has four parameters: a float with a unit,
 * a float with a coarse step, a choice and a switch. The base class does the hosting; a test may
 * pass another layout instead. The order of the entries matters, because the hello test reads the
 * parameter list by position.
 */
#pragma once

#include "testing/ParameterHost.h"

namespace vesk::testing
{
// A small processor with one parameter of each kind the link must handle.
class TestProcessor : public ParameterHost
{
public:
    explicit TestProcessor (juce::AudioProcessorValueTreeState::ParameterLayout parameters = layout())
        : ParameterHost (std::move (parameters))
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Input Gain",
                                                            juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f,
                                                            juce::AudioParameterFloatAttributes().withLabel ("dB")));
        // The 0.25 step makes snapping visible: 0.7 becomes 0.75. It has no label, so it also
        // covers a parameter without a unit.
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mix", 1 }, "Tune Mix",
                                                            juce::NormalisableRange<float> (0.0f, 1.0f, 0.25f), 0.5f));
        // Plain values are the indexes 0 to 2, starting at 0.
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "Vocal", "Track", "Master" }, 0));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
        return l;
    }

    const juce::String getName() const override { return "Test"; }
};
} // namespace vesk::testing
