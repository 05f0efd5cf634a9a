#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk::ui
{
// The strip at the top of the editor's body while the instance plays, loads or
// failed to load an arrangement the brain rendered: "Hear original" and "Clear".
class ArrangementBar : public juce::Component
{
public:
    struct State
    {
        int status = 0; // 0 loading, 1 loaded, 2 failed
        juce::String label;
        juce::String error;
        bool bypassed = false;

        bool operator== (const State&) const = default;
    };

    ArrangementBar();

    std::function<void (bool)> onBypass;
    std::function<void()> onClear;

    void setState (const State& state);
    const State& getState() const noexcept { return state; }
    juce::String describe() const;

    juce::ToggleButton& getBypassToggle() noexcept { return bypassToggle; }
    juce::TextButton& getClearButton() noexcept { return clearButton; }
    juce::Rectangle<int> getTextArea() const noexcept { return textArea; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    State state;
    juce::ToggleButton bypassToggle { "Hear original" };
    juce::TextButton clearButton { "Clear" };
    juce::Rectangle<int> textArea;
};
} // namespace vesk::ui
