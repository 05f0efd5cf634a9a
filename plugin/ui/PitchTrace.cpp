/*
 * Shows the last four seconds of detected and corrected pitch as two curves over lanes of notes.
 * On each timer tick the waiting points are moved from the fifo into a history, which is trimmed,
 * and the visible pitch range is eased towards what the history holds; then a repaint is
 * requested. Painting reads this state without changing it and takes key and scale afresh from the
 * parameters, so a new scale shows on the next tick.
 */
#include "plugin/ui/PitchTrace.h"

#include "plugin/params/ParamLayout.h"
#include "plugin/tune/PitchCorrector.h"
#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/VeskLookAndFeel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::tune
{
namespace colours = vesk::ui::colours;
using vesk::ui::VeskLookAndFeel;

PitchTrace::PitchTrace (PitchTraceFifo& f, juce::AudioProcessorValueTreeState& p) : fifo (f), parameters (p)
{
    startTimerHz (30);
}

PitchTrace::~PitchTrace()
{
    stopTimer();
}

juce::String PitchTrace::noteName (int note)
{
    return vesk::eq::param::noteName (note);
}

int PitchTrace::parameterIndex (const char* id) const
{
    const auto* raw = parameters.getRawParameterValue (id);
    // Parameter values are stored as atomic floats, so the index is rounded rather than truncated.
    // An id the tree doesn't know reads as 0.
    return raw != nullptr ? (int) std::nearbyint (raw->load (std::memory_order_relaxed)) : 0;
}

// Picks the smallest step that leaves 13 pixels between names. At 5 pixels per semitone, 1 and 2
// give 5 and 10, which is too tight, and 3 gives 15.
int PitchTrace::noteNameStep (float pixelsPerSemitone) noexcept
{
    // Steps that divide the octave, so the same notes are named in every octave.
    for (const int step : { 1, 2, 3, 4, 6 })
        if ((float) step * pixelsPerSemitone >= 13.0f)
            return step;
    // At 2 pixels per semitone even a step of 6 gives just 12, so one name per octave remains.
    return 12;
}

bool PitchTrace::isInScale (int note) const
{
    // The second modulo brings negative notes into range: -1 becomes 11.
    return isScaleNote (parameterIndex (vesk::eq::param::key), parameterIndex (vesk::eq::param::scale), ((note % 12) + 12) % 12);
}

void PitchTrace::timerCallback()
{
    std::array<TracePoint, 256> batch;
    // Pops until the fifo has nothing left, since more than one batch may have gathered since the
    // last tick.
    for (;;)
    {
        const int n = fifo.pop (batch.data(), (int) batch.size());
        if (n <= 0)
            break;
        points.insert (points.end(), batch.begin(), batch.begin() + n);
    }
    // Four seconds of points, so 400 at 100 per second, but at least the two that paint needs for
    // a curve. The oldest go first.
    const auto limit = (size_t) std::max (2L, std::lround (4.0f * fifo.pointsPerSecond()));
    while (points.size() > limit)
        points.pop_front();
    updateView();
    repaint();
}

void PitchTrace::updateView()
{
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (const auto& p : points)
        for (float v : { p.detected, p.corrected })
            if (v >= 0.0f)
            {
                lo = any ? std::min (lo, v) : v;
                hi = any ? std::max (hi, v) : v;
                any = true;
            }
    // Without any usable pitch the view stays where it was instead of jumping.
    if (! any)
        return;
    // Six semitones of air around the range, kept between 14 and 36. A range from 60 to 64 asks
    // for 10 and gets 14, which stops a held note from being magnified.
    const float targetSpan = std::clamp (hi - lo + 6.0f, 14.0f, 36.0f);
    // Each tick covers 12 percent of the distance left. At 30 ticks a second, about 2 percent of a
    // jump remains after one second, so the view glides.
    centre += ((hi + lo) / 2.0f - centre) * 0.12f;
    span += (targetSpan - span) * 0.12f;
}

void PitchTrace::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (colours::surface);
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (colours::hairline);
    g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, std::max (0.0f, bounds.getWidth() - 1.0f),
                            std::max (0.0f, bounds.getHeight() - 1.0f), 3.0f, 1.0f);

    const juce::Rectangle<float> inner (bounds.getX() + 12.0f, bounds.getY() + 10.0f, std::max (0.0f, bounds.getWidth() - 24.0f),
                                        std::max (0.0f, bounds.getHeight() - 20.0f));
    const juce::Rectangle<float> plot (inner.getX() + 38.0f, inner.getY() + 18.0f, std::max (0.0f, inner.getWidth() - 38.0f),
                                       std::max (0.0f, inner.getHeight() - 18.0f - 16.0f));
    // Too small for a readable plot: the card alone is drawn.
    if (plot.getWidth() < 20.0f || plot.getHeight() < 20.0f)
        return;

    const float lo = centre - span / 2.0f;
    // Maps lo to the bottom edge, with higher notes further up. With lo = 53, a span of 14 and a
    // plot 140 pixels high, note 60 lies 70 pixels above the bottom.
    const auto yOf = [&] (float v) { return plot.getBottom() - (v - lo) / span * plot.getHeight(); };
    const float pixelsPerSemitone = plot.getHeight() / span;
    const int key = parameterIndex (vesk::eq::param::key);
    const int scale = parameterIndex (vesk::eq::param::scale);

    g.setFont (VeskLookAndFeel::valueFont().withHeight (11.0f));
    // Names at one even step: every note when they fit, else every second,
    // third… note counted from the key, each on its own lane line.
    const int nameStep = noteNameStep (pixelsPerSemitone);
    // Starts and ends a lane beyond the range; lanes outside the plot are skipped below, with half
    // a pixel of tolerance at the edges.
    for (int n = (int) std::floor (lo) - 1; n <= (int) std::ceil (lo + span) + 1; ++n)
    {
        const float y = yOf ((float) n);
        if (y < plot.getY() - 0.5f || y > plot.getBottom() + 0.5f)
            continue;
        const bool inScale = isScaleNote (key, scale, n);
        // Counted from the key, so the key's own note is named at whatever step. With key 2 and
        // step 3, note 5 is named; note 1 gives -1, which wraps to 2, and is not.
        const bool named = (((n - key) % nameStep) + nameStep) % nameStep == 0;
        // Lanes that are neither in the scale nor named are left out below 9 pixels per semitone,
        // where they would crowd the plot.
        if (inScale || named || pixelsPerSemitone >= 9.0f)
        {
            g.setColour (inScale ? colours::hairline.brighter (0.35f) : colours::hairline);
            g.drawHorizontalLine ((int) std::lround (y), plot.getX(), plot.getRight());
        }
        if (named)
        {
            g.setColour (inScale ? colours::text : colours::textMuted.withAlpha (0.6f));
            g.drawText (noteName (n), juce::Rectangle<float> (inner.getX(), y - 7.0f, 32.0f, 14.0f), juce::Justification::centredRight,
                        false);
        }
    }

    const auto labels = VeskLookAndFeel::labelFont().withHeight (11.0f);
    g.setFont (labels);
    g.setColour (colours::textMuted);
    const juce::Rectangle<float> axis (plot.getX(), plot.getBottom() + 2.0f, plot.getWidth(), 14.0f);
    // The 4 has to match the history length in timerCallback and the time scale of the curves
    // below.
    g.drawText ("-" + juce::String (4) + " s", axis, juce::Justification::centredLeft, false);
    g.drawText ("now", axis, juce::Justification::centredRight, false);

    struct Entry
    {
        const char* text;
        juce::Colour colour;
        float thickness;
    };
    const Entry legend[] = { { "Corrected", colours::accent, 2.0f }, { "Detected", colours::textMuted, 1.5f } };
    const juce::Rectangle<float> row (inner.getX(), inner.getY(), inner.getWidth(), 14.0f);
    float remaining = row.getWidth();
    // Placed from the right edge inwards, so the first entry ends up rightmost.
    for (const auto& e : legend)
    {
        // The extra 30 covers a 16 pixel swatch, 6 pixels before the text and 8 to spare after it.
        const float itemWidth = std::min (remaining, vesk::ui::fonts::textWidth (labels, e.text) + 30.0f);
        const float itemX = row.getX() + remaining - itemWidth;
        g.setColour (e.colour);
        g.fillRect (juce::Rectangle<float> (itemX, row.getCentreY() - e.thickness / 2.0f, 16.0f, e.thickness));
        g.setColour (colours::textMuted);
        g.drawText (e.text, juce::Rectangle<float> (itemX + 22.0f, row.getY(), std::max (0.0f, itemWidth - 22.0f), row.getHeight()),
                    juce::Justification::centredLeft, false);
        remaining -= itemWidth;
        remaining -= std::min (6.0f, remaining);
    }

    if (points.size() < 2)
        return;
    // Confines the curves to the plot, and restores the old clip region on return.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (plot.toNearestInt());
    // Pixels per point, chosen so that a full history just spans the plot: 400 pixels at 100
    // points per second make 1.
    const float step = plot.getWidth() / (4.0f * fifo.pointsPerSecond());
    const juce::PathStrokeType::EndCapStyle butt = juce::PathStrokeType::butt;
    g.setColour (colours::textMuted);
    g.strokePath (curvePath (points, &TracePoint::detected, plot.getRight(), step, yOf),
                  juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, butt));
    // Stroked second, so the corrected curve lies on top where the two meet.
    g.setColour (colours::accent);
    g.strokePath (curvePath (points, &TracePoint::corrected, plot.getRight(), step, yOf),
                  juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, butt));
}
} // namespace vesk::tune
