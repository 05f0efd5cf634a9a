/*
 * Paints the two meter views from values that others hand in: a table of label and value rows, and
 * a bar spectrum with a decibel grid. Neither asks the processor for anything. The table repaints
 * itself when setRows gets different rows, while whoever writes the spectrum's levels must also
 * call its repaint.
 */
#include "plugin/editor/MeterReadout.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/ValueFormat.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <cmath>

namespace vesk::plugin
{
namespace colours = vesk::ui::colours;
using vesk::ui::VeskLookAndFeel;

juce::String MeterReadout::reading (float value, const juce::String& unit)
{
    // Written as a negated comparison so that NaN, too, gives "--".
    if (! (value > -99.9f))
        return "--";
    return ui::format::fixed (value, 1) + " " + unit;
}

void MeterReadout::setRows (const std::vector<Row>& newRows)
{
    if (newRows == rows)
        return;
    rows = newRows;
    repaint();
}

void MeterReadout::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds();
    g.setColour (colours::surface);
    g.fillRoundedRectangle (b.toFloat(), 3.0f);
    // Also keeps the division by the row count below from dividing by zero.
    if (rows.empty())
        return;

    const int inner = juce::jmax (b.getHeight() - 16, 0);
    // Whole pixels per row, at most 22. At a height of 164, inner is 148: eight rows get 18 each
    // and leave 4 free at the bottom.
    const int nominal = inner / static_cast<int> (rows.size());
    const int width = juce::jmax (b.getWidth() - 24, 0);
    int y = b.getY() + 8;
    int left = inner;
    for (const auto& row : rows)
    {
        const int h = juce::jmin (nominal, left, 22);
        const juce::Rectangle<int> area (b.getX() + 12, y, width, h);
        g.setFont (VeskLookAndFeel::labelFont());
        g.setColour (colours::textMuted);
        g.drawText (row.label, area, juce::Justification::centredLeft, true);
        g.setFont (VeskLookAndFeel::valueFont());
        g.setColour (row.warn ? colours::warning : colours::text);
        g.drawText (row.value, area, juce::Justification::centredRight, true);
        y += h;
        left -= h;
    }
}

void SpectrumDisplay::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (colours::surface);
    g.fillRoundedRectangle (b, 3.0f);

    const float L = b.getX() + 28.0f;
    const float P = juce::jmax (b.getWidth() - 56.0f, 0.0f);
    const float T = b.getY() + 10.0f;
    const float Q = juce::jmax (juce::jmax (b.getHeight() - 20.0f, 0.0f) - 16.0f, 0.0f);
    const float B = T + Q;
    // Maps -90 dB to the bottom B and -10 dB to the top T; -50 dB lands halfway.
    auto heightOf = [&] (float d) { return B - Q * (d + 90.0f) / 80.0f; };

    g.setFont (VeskLookAndFeel::labelFont());
    for (int db : { -80, -60, -40, -20 })
    {
        const int line = static_cast<int> (heightOf (static_cast<float> (db)));
        g.setColour (colours::hairline);
        g.fillRect (juce::Rectangle<float> (L, static_cast<float> (line), P, 1.0f));
        g.setColour (colours::textMuted);
        g.drawText (juce::String (db), juce::Rectangle<float> (b.getX() + 2.0f, static_cast<float> (line) - 7.0f, 24.0f, 14.0f),
                    juce::Justification::centredRight, false);
    }

    const float band = P / static_cast<float> (numBands);
    g.setColour (colours::accent);
    for (int i = 0; i < numBands; ++i)
    {
        float d = levels[static_cast<size_t> (i)];
        // Infinite, NaN and very low levels draw no bar. Without this a level under -90 would give
        // a negative height.
        if (! std::isfinite (d) || d < -90.0f)
            continue;
        // Louder bands stop at the top of the plot.
        d = juce::jmin (d, -10.0f);
        const float top = heightOf (d);
        g.fillRect (juce::Rectangle<float> (L + static_cast<float> (i) * band + 1.0f, top, band - 2.0f, B - top));
    }

    g.setColour (colours::textMuted);
    // Positions are in bands, the half being a band's centre: 7.5 is the middle of the bar with
    // index 7. Ten one-third-octave bands make a decade, hence the steps of ten.
    const std::pair<float, const char*> labels[] = { { 7.5f, "100" }, { 17.5f, "1k" }, { 27.5f, "10k" } };
    for (const auto& [c, text] : labels)
        g.drawText (text, juce::Rectangle<float> (L + c * band - 20.0f, B + 2.0f, 40.0f, 16.0f), juce::Justification::centred, false);
}
} // namespace vesk::plugin
