#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::ui
{
// The plug-in window's look: palette colours for the standard controls, flat
// pill toggles, thin rotary arcs and the four named fonts.
class VeskLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VeskLookAndFeel();

    static juce::Font labelFont();
    static juce::Font valueFont();
    static juce::Font titleFont();
    static juce::Font captionFont();
    // labelFont in the bold face.
    static juce::Font boldLabelFont();

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Everything else that draws text with a default font gets the bundled sans.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
};

// A button that is only its text: muted, lit while hovered or pressed.
class TextLink : public juce::Button
{
public:
    explicit TextLink (const juce::String& linkText);
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The local bounds as floats, moved in by half a pixel, so 1-pixel outlines sit on pixel centres.
juce::Rectangle<float> reducedByHalf (const juce::Component& component);
} // namespace vesk::ui
