#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk::ui
{
// A row of mutually exclusive text segments (mode and view switches).
class SegmentedControl : public juce::Component
{
public:
    explicit SegmentedControl (const juce::StringArray& segments);

    std::function<void (int)> onChange;

    // Follows a value changed elsewhere: never calls onChange.
    void setSelectedIndex (int index);
    // The musician's choice: calls onChange when the index changes.
    void select (int index);
    int getSelectedIndex() const noexcept { return selected; }
    const juce::StringArray& getSegments() const noexcept { return segments; }

    int getIdealWidth() const;
    juce::Rectangle<float> segmentBounds (int index) const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    juce::StringArray segments;
    int selected = 0;

    int naturalWidth (int index) const;
};
} // namespace vesk::ui
