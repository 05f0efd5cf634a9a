/*
 * Draws a row of text segments that share the control's width in proportion to their bold label
 * widths, and keeps one index as the selection. Mouse clicks and arrow keys go through select(),
 * which reports a change, while setSelectedIndex() moves the highlight silently, so following a
 * value changed elsewhere doesn't echo back. Painting and hit testing both take their geometry
 * from segmentBounds(), so what is drawn and what is clicked agree.
 */
#include "plugin/ui/SegmentedControl.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <cmath>

namespace vesk::ui
{
SegmentedControl::SegmentedControl (const juce::StringArray& texts) : segments (texts)
{
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
    setTitle ("Mode");
}

void SegmentedControl::setSelectedIndex (int index)
{
    const int clamped = juce::jlimit (0, juce::jmax (0, segments.size() - 1), index);
    if (clamped == selected)
        return;
    selected = clamped;
    repaint();
}

void SegmentedControl::select (int index)
{
    // Clamping lets keyPressed() pass selected - 1 or selected + 1 unchecked; with no segments
    // both limits are 0, so the index stays 0.
    const int clamped = juce::jlimit (0, juce::jmax (0, segments.size() - 1), index);
    if (clamped == selected)
        return;
    selected = clamped;
    repaint();
    if (onChange)
        onChange (selected);
}

int SegmentedControl::naturalWidth (int index) const
{
    return static_cast<int> (std::ceil (fonts::textWidth (VeskLookAndFeel::boldLabelFont(), segments[index]))) + 32;
}

int SegmentedControl::getIdealWidth() const
{
    int total = 4;
    for (int i = 0; i < segments.size(); ++i)
        total += naturalWidth (i);
    return total;
}

// Shares out the width inside a 2 px inset: at 204 px wide, natural widths of 60 and 40 give 200 *
// 60 / 100 = 120 px and 80 px, the second starting at 122. At the ideal width a segment gets
// exactly its natural width.
juce::Rectangle<float> SegmentedControl::segmentBounds (int index) const
{
    const auto b = getLocalBounds();
    const float ix = static_cast<float> (b.getX() + 2), iy = static_cast<float> (b.getY() + 2);
    const float iw = static_cast<float> (juce::jmax (b.getWidth() - 4, 0));
    const float ih = static_cast<float> (juce::jmax (b.getHeight() - 4, 0));
    float total = 0.0f, before = 0.0f;
    for (int i = 0; i < segments.size(); ++i)
    {
        const auto n = static_cast<float> (naturalWidth (i));
        if (i < index)
            before += n;
        total += n;
    }
    if (total <= 0.0f || index < 0 || index >= segments.size())
        return {};
    return { ix + iw * before / total, iy, iw * static_cast<float> (naturalWidth (index)) / total, ih };
}

void SegmentedControl::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    for (int i = 0; i < segments.size(); ++i)
    {
        // Growing the hit area by 2 px covers the inset around the edge; where two neighbours then
        // overlap, the left one wins.
        if (segmentBounds (i).expanded (2.0f).contains (p))
        {
            select (i);
            return;
        }
    }
}

bool SegmentedControl::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::leftKey)
    {
        // At either end the clamp makes this a no-op, yet the key still counts as handled.
        select (selected - 1);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::rightKey)
    {
        select (selected + 1);
        return true;
    }
    return false;
}

void SegmentedControl::paint (juce::Graphics& g)
{
    const auto r = reducedByHalf (*this);
    g.setColour (colours::surface);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (hasKeyboardFocus (true) ? colours::textMuted : colours::hairline);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    for (int i = 0; i < segments.size(); ++i)
    {
        const auto bounds = segmentBounds (i);
        if (i == selected)
        {
            g.setColour (colours::track);
            g.fillRoundedRectangle (bounds, 3.0f);
            g.setColour (colours::text);
            g.setFont (VeskLookAndFeel::boldLabelFont());
        }
        else
        {
            g.setColour (colours::textMuted);
            g.setFont (VeskLookAndFeel::labelFont());
        }
        g.drawText (segments[i], bounds, juce::Justification::centred, true);
    }
}
} // namespace vesk::ui
