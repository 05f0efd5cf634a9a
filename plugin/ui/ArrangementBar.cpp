/*
 * Draws a one-line status message beside a bypass toggle and a clear button. The owner pushes a
 * State in through setState, which syncs the toggle and repaints; paint then builds the message
 * from that stored state. Clicks go the other way, out through onBypass and onClear, and a bypass
 * click updates the stored state first, so text and toggle agree before the owner hears of it.
 */
#include "plugin/ui/ArrangementBar.h"

#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/Text.h"

namespace vesk::ui
{
ArrangementBar::ArrangementBar()
{
    bypassToggle.setClickingTogglesState (true);
    bypassToggle.setEnabled (false);
    bypassToggle.onClick = [this]
    {
        state.bypassed = bypassToggle.getToggleState();
        repaint();
        if (onBypass)
            onBypass (state.bypassed);
    };
    clearButton.onClick = [this]
    {
        if (onClear)
            onClear();
    };
    addAndMakeVisible (bypassToggle);
    addAndMakeVisible (clearButton);
}

void ArrangementBar::setState (const State& newState)
{
    if (newState == state)
        return;
    state = newState;
    // Notification is off so that a state pushed in from outside does not run the click handler
    // and go back out through onBypass.
    bypassToggle.setToggleState (state.bypassed, juce::dontSendNotification);
    bypassToggle.setEnabled (state.status == 1);
    repaint();
}

juce::String ArrangementBar::describe() const
{
    const auto suffix = state.label.isNotEmpty() ? ": " + state.label : juce::String();
    switch (state.status)
    {
        case 0: return "Loading VeskEQ arrangement" + suffix;
        case 2: return "VeskEQ arrangement could not be loaded. " + state.error;
        default: break;
    }
    if (state.bypassed)
        return "Hearing the original track" + text::dotSeparator + "the VeskEQ arrangement" + suffix + " is paused";
    return "Playing VeskEQ arrangement" + suffix + text::dotSeparator + "Bounce in Place to keep it";
}

void ArrangementBar::resized()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), w = b.getWidth(), h = b.getHeight();
    const int by = b.getY() + (h - 22) / 2;
    // Below 56 wide the button keeps its size and is centred on the space left: at width 40, c is
    // 40 and x is -8.
    const int c = juce::jmin (w, 56);
    clearButton.setBounds (x + w - c - (56 - c) / 2, by, 56, 22);
    int room = w - c;
    room -= juce::jmin (room, 8);
    const int t = juce::jmin (room, 96);
    bypassToggle.setBounds (x + room - t - (96 - t) / 2, by, 96, 22);
    textArea = { x, b.getY(), room - t - juce::jmin (room - t, 8), h };
}

void ArrangementBar::paint (juce::Graphics& g)
{
    g.setFont (fonts::sans (12.0f));
    g.setColour (state.status == 2 ? colours::warning : colours::textMuted);
    g.drawText (describe(), textArea, juce::Justification::centredLeft, true);
}
} // namespace vesk::ui
