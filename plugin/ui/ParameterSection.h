#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace vesk::ui
{
// A titled card of parameter controls bound to the parameter tree: knobs with a
// value readout, combo boxes for choices and pill toggles for switches.
class ParameterSection : public juce::Component
{
public:
    class Control
    {
    public:
        enum Kind { sliderKind = 0, choiceKind = 1, toggleKind = 2 };

        Control (juce::AudioProcessorValueTreeState& tree, juce::RangedAudioParameter& parameter, juce::Component& parent);
        ~Control();

        int kind = sliderKind;
        juce::Label nameLabel;
        juce::Label valueLabel;
        juce::Slider slider;
        juce::ComboBox comboBox;
        juce::ToggleButton toggle;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachment;

        int width() const;
        // The name, or its last words, as far as they fit the room at the label font's width.
        static juce::String fittedName (const juce::String& name, float room);
        void layout (juce::Rectangle<int> area);
    };

    ParameterSection (const juce::String& title, juce::AudioProcessorValueTreeState& tree, const juce::StringArray& parameterIds);
    ~ParameterSection() override;

    int getIdealWidth() const;
    const juce::String& getTitle() const noexcept { return title; }
    const std::vector<std::unique_ptr<Control>>& getControls() const noexcept { return controls; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::String title;
    std::vector<std::unique_ptr<Control>> controls;
};
} // namespace vesk::ui
