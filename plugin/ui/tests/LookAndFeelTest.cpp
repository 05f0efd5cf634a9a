/*
 * These tests check the number format and the shared look of the controls. Text, colours and fonts
 * are compared directly. Drawing is checked by painting single components into an image in memory,
 * without a window, and then counting pixels near a colour or finding the brightest one. Those
 * checks use limits and comparisons instead of exact images. The look and feel is attached before
 * painting and detached again when a component is finished with.
 */
#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/ValueFormat.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <gtest/gtest.h>

using namespace vesk::ui;

namespace
{
juce::String u8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// Pixels of a rendered component close to a colour.
int pixelsNear (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The differences of the three channels are added up and alpha is ignored. A pixel
            // that is off by 13 in each channel sums to 39 and counts; one off by 14 sums to 42
            // and does not.
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                    + std::abs (p.getBlue() - colour.getBlue()) < 40)
                ++count;
        }
    return count;
}
} // namespace

TEST (ValueText, FollowsTheUnitTable)
{
    // The unit decides the sign, the decimals and the spacing: dB, dBTP and st show a plus, Hz
    // turns into kHz in the thousands, and :1 follows without a space. Units are case sensitive,
    // so "db" gets no plus. The exact halves 1.25, 5.5 and 99.5 come out as 1.2, 6 and 100, which
    // fits rounding to even. The value 1.0e20 is beyond a 64 bit integer, so the digits cannot
    // come from a conversion to one.
    const struct { double v; const char* unit; bool whole; const char* expected; } cases[] = {
        { 0, "dB", false, "0.0 dB" },
        { -0.04, "dB", false, "0.0 dB" },
        { 3, "dB", false, "+3.0 dB" },
        { -3, "dB", true, "\xe2\x88\x92" "3 dB" },
        { -1.25, "LUFS", false, "\xe2\x88\x92" "1.2 LUFS" },
        { 2, "dBTP", false, "+2.0 dBTP" },
        { 80, "Hz", false, "80 Hz" },
        { 99.5, "Hz", false, "99.5 Hz" },
        { 99.5, "Hz", true, "100 Hz" },
        { 250, "Hz", false, "250 Hz" },
        { 1500, "Hz", false, "1.5 kHz" },
        { 12000, "Hz", false, "12.0 kHz" },
        { 4, ":1", false, "4.0:1" },
        { 25, "ms", false, "25 ms" },
        { 5.5, "ms", false, "5.5 ms" },
        { 5.5, "ms", true, "6 ms" },
        { 40, "%", false, "40 %" },
        { 0.707, "", false, "0.71" },
        { 12.34, "", false, "12.3" },
        { 12.34, "", true, "12" },
        { 3, "st", true, "+3 st" },
        { -12, "cents", false, "\xe2\x88\x92" "12.0 cents" },
        { 2, "x", false, "2.0 x" },
        { 3, "db", false, "3.0 db" },
        { 1.0e20, "", false, "100000000000000000000.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (format::value (c.v, c.unit, c.whole), u8 (c.expected)) << c.v << " " << c.unit;
}

TEST (LookAndFeel, PaletteFontsAndFixedAnswers)
{
    VeskLookAndFeel lnf;
    EXPECT_EQ (lnf.findColour (juce::ResizableWindow::backgroundColourId), colours::background);
    EXPECT_EQ (lnf.findColour (juce::TextEditor::highlightColourId), colours::accent.withAlpha (0.3f));
    EXPECT_EQ (lnf.findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (lnf.findColour (juce::ScrollBar::thumbColourId), colours::track);
    EXPECT_EQ (lnf.findColour (juce::CaretComponent::caretColourId), colours::accent);
    EXPECT_EQ (lnf.getDefaultScrollbarWidth(), 8);

    juce::ComboBox box;
    juce::TextButton button;
    EXPECT_FLOAT_EQ (lnf.getComboBoxFont (box).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (lnf.getPopupMenuFont().getHeight(), 12.5f);
    // The 40 is the height of the button; the font stays at 12 whatever room there is.
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 40).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 40).getExtraKerningFactor(), 0.02f);

    EXPECT_FLOAT_EQ (VeskLookAndFeel::labelFont().getHeight(), 11.5f);
    EXPECT_FLOAT_EQ (VeskLookAndFeel::labelFont().getExtraKerningFactor(), 0.03f);
    EXPECT_FLOAT_EQ (VeskLookAndFeel::titleFont().getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (VeskLookAndFeel::captionFont().getExtraKerningFactor(), 0.14f);
    EXPECT_TRUE (VeskLookAndFeel::captionFont().getTypefaceStyle().containsIgnoreCase ("semi"));
    EXPECT_EQ (VeskLookAndFeel::valueFont().getTypefaceName(), "DejaVu Sans Mono");
    EXPECT_EQ (VeskLookAndFeel::labelFont().getTypefaceName(), "Inter");

    // Bundled faces draw real glyphs: a text has width.
    EXPECT_GT (fonts::textWidth (VeskLookAndFeel::labelFont(), "Sound Engineer"), 40.0f);
    EXPECT_GT (fonts::textWidth (VeskLookAndFeel::valueFont(), "-12.0"), 20.0f);
}

TEST (LookAndFeel, RotaryArcFillsFromZeroForBipolarRanges)
{
    VeskLookAndFeel lnf;
    // Paints one knob in a fresh image and returns how many pixels are close to the accent colour,
    // which stands for the length of the value arc.
    auto render = [&lnf] (double min, double max, double value)
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (&lnf);
        // The range has to come first, because a slider limits a new value to the range it has at
        // that moment.
        knob.setRange (min, max);
        knob.setValue (value, juce::dontSendNotification);
        knob.setBounds (0, 0, 60, 60);
        juce::Image image (juce::Image::ARGB, 60, 60, true);
        juce::Graphics g (image);
        // The known backdrop is not close to the accent colour, so the pixels counted come from
        // the knob.
        g.fillAll (colours::background);
        knob.paintEntireComponent (g, false);
        knob.setLookAndFeel (nullptr);
        return pixelsNear (image, colours::accent);
    };
    EXPECT_EQ (render (-12, 12, 0), 0) << "a bipolar knob at zero draws no value arc";
    EXPECT_EQ (render (0, 1, 0), 0) << "a unipolar knob at its minimum draws none";
    // The value 6 lies at (6 + 12) / 24 = 0.75 of the range, so the arc runs from the middle at
    // 0.5 up to there. In the next line it runs from the start to the middle.
    EXPECT_GT (render (-12, 12, 6), 10);
    EXPECT_GT (render (0, 1, 0.5), 10);
}

TEST (LookAndFeel, DisabledToggleThatIsOnDrawsFadedAccentText)
{
    VeskLookAndFeel lnf;
    juce::ToggleButton toggle ("Expand all");
    toggle.setLookAndFeel (&lnf);
    toggle.setToggleState (true, juce::dontSendNotification);
    toggle.setBounds (0, 0, 84, 28);
    // The same toggle is painted twice into new images, so the enabled state is the only
    // difference between the two counts.
    auto draw = [&]
    {
        juce::Image image (juce::Image::ARGB, 84, 28, true);
        juce::Graphics g (image);
        g.fillAll (colours::surface);
        toggle.paintEntireComponent (g, false);
        return image;
    };
    const auto enabled = pixelsNear (draw(), colours::accent);
    toggle.setEnabled (false);
    const auto disabled = pixelsNear (draw(), colours::accent);
    toggle.setLookAndFeel (nullptr);
    // This lower limit gives the next comparison a meaning: if the enabled toggle drew hardly any
    // accent pixels, a quarter of them would say nothing about fading.
    EXPECT_GT (enabled, 20);
    EXPECT_LT (disabled, enabled / 4);
}

TEST (LookAndFeel, ADisabledButtonLooksDisabledNextToAnEnabledMutedOne)
{
    VeskLookAndFeel lnf;
    // Returns the highest perceived brightness, from 0 to 1, inside a button. On a dark background
    // this is the core of the letters, and it does not depend on how long the text is.
    const auto brightest = [] (juce::Button& button)
    {
        juce::Image image (juce::Image::ARGB, 84, 28, true);
        {
            // The inner block ends the Graphics object before the pixels are read, so that all
            // drawing has reached the image.
            juce::Graphics g (image);
            g.fillAll (colours::background);
            button.paintEntireComponent (g, false);
        }
        float most = 0.0f;
        // The scan stays 4 pixels away from the top and bottom and 6 from the sides, so a bright
        // outline is not taken for text.
        for (int y = 4; y < 24; ++y)
            for (int x = 6; x < 78; ++x)
                most = juce::jmax (most, image.getPixelAt (x, y).getPerceivedBrightness());
        return most;
    };

    juce::TextButton send ("Send");
    juce::ToggleButton dry ("Dry"); // off: muted text, and enabled
    // The casts give both pointers the same type, without which the braced list could not be
    // deduced.
    for (juce::Button* b : { static_cast<juce::Button*> (&send), static_cast<juce::Button*> (&dry) })
    {
        b->setLookAndFeel (&lnf);
        b->setBounds (0, 0, 84, 28);
    }
    // Both buttons are measured while enabled before either is disabled, since setEnabled()
    // changes what the same component draws next.
    const auto enabledText = brightest (send);
    const auto mutedToggle = brightest (dry);
    send.setEnabled (false);
    const auto disabledText = brightest (send);
    dry.setEnabled (false);
    const auto disabledToggle = brightest (dry);
    send.setLookAndFeel (nullptr);
    dry.setLookAndFeel (nullptr);

    // The order expected is enabled text, then muted text, then disabled text, from bright to
    // dark.
    EXPECT_GT (enabledText, mutedToggle);
    // Clearly dimmer than the muted text of a button that still works.
    EXPECT_LT (disabledText, mutedToggle - 0.12f) << disabledText << " against " << mutedToggle;
    EXPECT_LT (disabledToggle, mutedToggle - 0.12f) << disabledToggle << " against " << mutedToggle;
}
