/*
 * Draws the standard controls flat, with thin rounded outlines and the plug-in's palette. The
 * constructor stores the palette under JUCE's colour ids; the draw methods look up some colours
 * through those ids, so a single component can override them, and take others straight from the
 * palette. Named fonts give the text its size and spacing, while default JUCE font names are
 * swapped for bundled typefaces at lookup. TextLink paints itself and shares only the label font
 * and the palette.
 */
#include "plugin/ui/VeskLookAndFeel.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"

#include <cmath>

namespace vesk::ui
{
namespace
{
// How much of its colour a disabled control keeps.
constexpr float disabledAlpha = 0.4f;
} // namespace

juce::Rectangle<float> reducedByHalf (const juce::Component& component)
{
    auto r = component.getLocalBounds().toFloat();
    // Each side moves in by 0.5, so a 100 by 28 button gives a 99 by 27 rectangle. The clamp keeps
    // an empty component from getting a negative size.
    return { r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f) };
}

// These are defaults: findColour asks the component first, so a colour set on one control still
// wins.
VeskLookAndFeel::VeskLookAndFeel()
{
    using namespace juce;
    // Colours is JUCE's set of named colours, while colours is the plug-in's palette.
    const auto clear = Colours::transparentBlack;
    setColour (ResizableWindow::backgroundColourId, colours::background);
    setColour (Label::textColourId, colours::text);
    setColour (Label::backgroundColourId, clear);
    setColour (Label::outlineColourId, clear);
    setColour (TextEditor::backgroundColourId, colours::surface);
    setColour (TextEditor::textColourId, colours::text);
    setColour (TextEditor::highlightColourId, colours::accent.withAlpha (0.3f));
    setColour (TextEditor::highlightedTextColourId, colours::text);
    setColour (TextEditor::outlineColourId, colours::hairline);
    setColour (TextEditor::focusedOutlineColourId, colours::textMuted);
    setColour (CaretComponent::caretColourId, colours::accent);
    setColour (ComboBox::backgroundColourId, colours::surface);
    setColour (ComboBox::textColourId, colours::text);
    setColour (ComboBox::outlineColourId, colours::hairline);
    setColour (ComboBox::arrowColourId, colours::textMuted);
    setColour (PopupMenu::backgroundColourId, colours::surface);
    setColour (PopupMenu::textColourId, colours::text);
    setColour (PopupMenu::highlightedBackgroundColourId, colours::hairline);
    setColour (PopupMenu::highlightedTextColourId, colours::text);
    setColour (TextButton::buttonColourId, colours::surface);
    // The on colours equal the off colours, so a TextButton's toggle state doesn't show unless the
    // button sets its own colours.
    setColour (TextButton::buttonOnColourId, colours::surface);
    setColour (TextButton::textColourOffId, colours::text);
    setColour (TextButton::textColourOnId, colours::text);
    setColour (ToggleButton::textColourId, colours::text);
    setColour (ScrollBar::thumbColourId, colours::track);
}

// The kerning factor is a share of the font height: 0.03 at 11.5 adds about 0.35 pixels per
// character, and 0.14 at 10 in captionFont adds 1.4.
juce::Font VeskLookAndFeel::labelFont() { return fonts::sans (11.5f).withExtraKerningFactor (0.03f); }
juce::Font VeskLookAndFeel::valueFont() { return fonts::mono (11.5f); }
juce::Font VeskLookAndFeel::titleFont() { return fonts::sansSemibold (15.0f).withExtraKerningFactor (0.01f); }
juce::Font VeskLookAndFeel::boldLabelFont() { return fonts::sansBold (11.5f).withExtraKerningFactor (0.03f); }
juce::Font VeskLookAndFeel::captionFont() { return fonts::sansSemibold (10.0f).withExtraKerningFactor (0.14f); }

// Draws only a thumb, 3 pixels thick, and no groove behind it. thumbStart and thumbSize run along
// the bar, so they are vertical measures in one branch and horizontal in the other. In a vertical
// bar 8 wide the thumb covers x + 3 to x + 6 and leaves 2 pixels at the edge.
void VeskLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                     bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool mouseDown)
{
    g.setColour (mouseOver || mouseDown ? colours::track.brighter (0.3f) : colours::track);
    if (vertical)
        g.fillRoundedRectangle (static_cast<float> (x + width - 5), static_cast<float> (thumbStart), 3.0f,
                                static_cast<float> (thumbSize), 1.5f);
    else
        g.fillRoundedRectangle (static_cast<float> (thumbStart), static_cast<float> (y + height - 5),
                                static_cast<float> (thumbSize), 3.0f, 1.5f);
}

// Must not fall below 5, as drawScrollbar starts the thumb 5 pixels in from the far edge.
int VeskLookAndFeel::getDefaultScrollbarWidth() { return 8; }

void VeskLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour,
                                            bool highlighted, bool down)
{
    auto fill = colour;
    // The pressed tint replaces the hover tint, so the two never add up, and a disabled button
    // doesn't react to the mouse hovering over it.
    if (down)
        fill = fill.overlaidWith (colours::text.withAlpha (0.1f));
    else if (highlighted && button.isEnabled())
        fill = fill.overlaidWith (colours::text.withAlpha (0.05f));

    // A disabled button sinks towards the background, so it never reads as an
    // enabled button with muted text.
    const float alpha = button.isEnabled() ? 1.0f : disabledAlpha;
    const auto r = reducedByHalf (button);
    g.setColour (fill.withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (colours::hairline.withMultipliedAlpha (alpha));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

juce::Font VeskLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // The size stays at 12 whatever the button's height; drawButtonText fits long texts into the
    // space instead.
    return fonts::sans (12.0f).withExtraKerningFactor (0.02f);
}

void VeskLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Disabled text is the muted colour faded as on a disabled toggle; the stock
    // half alpha of the bright text colour would equal the muted text of a
    // button that still works.
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    const auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                                   : juce::TextButton::textColourOffId);
    g.setColour (button.isEnabled() ? colour : colours::textMuted.withMultipliedAlpha (disabledAlpha));

    // The same margins as the stock drawing, so enabled buttons look as before.
    const int w = button.getWidth(), h = button.getHeight();
    // The smaller of a font-based and a size-based margin, so small buttons keep room for text. At
    // 100 by 28 the size-based one is 2 + 28 / 4 = 9.
    const int sideMargin = juce::jmin (juce::roundToInt (font.getHeight() * 0.6f), 2 + juce::jmin (w, h) / 4);
    // At most 4: a button 28 high gets 4, one 10 high gets 3.
    const int topMargin = juce::jmin (4, juce::roundToInt (h * 0.3f));
    const auto area = button.getLocalBounds().reduced (sideMargin, topMargin);
    // A button no wider than its two side margins has no room left, so its text is skipped.
    if (area.getWidth() > 0)
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 2);
}

void VeskLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const bool on = button.getToggleState();
    // The accent is blended over the surface colour, so an active toggle is a tinted version of
    // the inactive one.
    auto base = on ? colours::surface.overlaidWith (colours::accent.withAlpha (0.14f)) : colours::surface;
    if (highlighted || down)
        base = base.overlaidWith (colours::text.withAlpha (down ? 0.1f : 0.05f));

    const auto r = reducedByHalf (button);
    g.setColour (base);
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (on ? colours::accent.withAlpha (0.45f) : colours::hairline);
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    // Only the text fades on a disabled toggle; the fill and the outline above are already drawn
    // at full strength.
    const float alpha = button.isEnabled() ? 1.0f : disabledAlpha;
    g.setFont (labelFont());
    g.setColour ((on ? colours::accent : colours::textMuted).withMultipliedAlpha (alpha));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void VeskLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Both the colour and its fading come from the editor itself, so an editor with its own
    // background colour keeps it and still dims when disabled.
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId).withMultipliedAlpha (editor.isEnabled() ? 1.0f : 0.5f));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height), 3.0f);
}

void VeskLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Passing true also counts focus held by a child component. A read-only editor keeps the plain
    // outline even with focus, since nothing can be typed there.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, static_cast<float> (width) - 1.0f),
                            juce::jmax (0.0f, static_cast<float> (height) - 1.0f), 3.0f, 1.0f);
}

juce::Font VeskLookAndFeel::getPopupMenuFont() { return fonts::sans (12.5f); }

// The button rectangle JUCE passes in is ignored; the arrow has a fixed place at the right edge,
// which positionComboBoxText leaves free.
void VeskLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, static_cast<float> (width) - 1.0f),
                                    juce::jmax (0.0f, static_cast<float> (height) - 1.0f));
    auto fill = box.findColour (juce::ComboBox::backgroundColourId);
    // An open popup keeps the tint on, even when the mouse has moved from the box to the menu.
    if (box.isMouseOver (true) || box.isPopupActive())
        fill = fill.overlaidWith (colours::text.withAlpha (0.05f));
    g.setColour (fill);
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    const float cx = static_cast<float> (width) - 12.0f;
    const float cy = static_cast<float> (height) / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (cx - 3.5f, cy - 1.5f);
    arrow.lineTo (cx, cy + 2.0f);
    arrow.lineTo (cx + 3.5f, cy - 1.5f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.4f));
    g.strokePath (arrow, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font VeskLookAndFeel::getComboBoxFont (juce::ComboBox&) { return fonts::sans (12.0f); }

void VeskLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Ends the text short of the arrow in drawComboBox. In a box 120 wide the label covers 8 to
    // 102 and the arrow 104.5 to 111.5, so a change to one needs a look at the other.
    label.setBounds (8, 1, box.getWidth() - 26, box.getHeight() - 2);
    // The label draws with its own font, so it has to be set here along with the bounds.
    label.setFont (getComboBoxFont (box));
}

void VeskLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                        float startAngle, float endAngle, juce::Slider& slider)
{
    // The 3-pixel inset gives the arcs room, since a stroke reaches past the radius by half its
    // width. A 46 by 40 slider gives a 40 by 34 area and a radius of 17.
    const juce::Rectangle<float> area (static_cast<float> (x + 3), static_cast<float> (y + 3),
                                       static_cast<float> (juce::jmax (width - 6, 0)),
                                       static_cast<float> (juce::jmax (height - 6, 0)));
    const float r = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    const auto centre = area.getCentre();
    const float alpha = slider.isEnabled() ? 1.0f : 0.4f;
    const float span = endAngle - startAngle;

    // The value arc grows from here. A range that crosses zero starts it at zero, so a linear
    // range of -12 to 12 has its origin halfway along the span; other ranges start at the minimum.
    float origin = startAngle;
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        origin = startAngle + static_cast<float> (slider.valueToProportionOfLength (0.0)) * span;

    juce::Path trackArc;
    trackArc.addCentredArc (centre.x, centre.y, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (colours::track.withMultipliedAlpha (alpha));
    g.strokePath (trackArc, juce::PathStrokeType (1.0f));

    const float v = startAngle + pos * span;
    // At its origin a knob shows only the thin track. The small tolerance absorbs float rounding
    // in the two angles.
    if (std::abs (v - origin) > 0.001f)
    {
        juce::Path valueArc;
        // The value can lie on either side of the origin, so the angles are sorted to run the arc
        // from the smaller to the larger.
        valueArc.addCentredArc (centre.x, centre.y, r, r, 0.0f, juce::jmin (v, origin), juce::jmax (v, origin), true);
        g.setColour (colours::accent.withMultipliedAlpha (alpha));
        g.strokePath (valueArc, juce::PathStrokeType (2.0f));
    }

    // Angles run clockwise from the top and y grows downwards, hence the minus: 0 gives (0, -1),
    // straight up, and a quarter turn gives (1, 0), to the right.
    const juce::Point<float> direction (std::sin (v), -std::cos (v));
    const auto from = centre + direction * (0.38f * r);
    const auto to = centre + direction * (0.74f * r);
    const bool lit = slider.isMouseOverOrDragging();
    g.setColour ((lit ? colours::accent : colours::text).withMultipliedAlpha (alpha));
    g.drawLine ({ from, to }, 1.5f);
}

juce::Typeface::Ptr VeskLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The names compared here are JUCE's placeholders for its default fonts. A font with another
    // name goes to the base class.
    if (font.getTypefaceName() == juce::Font::getDefaultMonospacedFontName())
        return fonts::monoTypeface();
    // Serif defaults become sans too. The style name is searched as well as the bold flag, so a
    // style such as Semibold also picks the heavier face.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName()
        || font.getTypefaceName() == juce::Font::getDefaultSerifFontName())
        return font.isBold() || font.getTypefaceStyle().containsIgnoreCase ("bold") ? fonts::sansSemiboldTypeface()
                                                                                   : fonts::sansTypeface();
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

// The Button constructor takes the string as both component name and button text, which is why
// paintButton can read it with getButtonText.
TextLink::TextLink (const juce::String& linkText) : juce::Button (linkText) {}

void TextLink::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setFont (VeskLookAndFeel::labelFont());
    g.setColour (highlighted || down ? colours::text : colours::textMuted);
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}
} // namespace vesk::ui
