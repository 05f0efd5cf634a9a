/*
 * Draws one centred message that says why the Graph view has nothing to show, chosen from the
 * processor's graph state and repainted only when its text changes.
 */
#include "plugin/editor/GraphPlaceholder.h"

#include "plugin/processor/VeskEqProcessor.h"
#include "plugin/ui/Colours.h"
#include "plugin/ui/Fonts.h"

namespace vesk::plugin
{
GraphPlaceholder::GraphPlaceholder (VeskEqProcessor& p) : processor (p)
{
    refreshFromDocument();
}

// The status counts only when a region is present; without one the ARA hint wins whatever the
// status says.
juce::String GraphPlaceholder::messageFor (bool documentPresent, const juce::String& status)
{
    if (! documentPresent)
        return "Graph mode edits the notes of an audio region through ARA.\n"
               "Use VeskEQ as an ARA extension on a region in the host to see them here.";
    return status.isNotEmpty() ? status : juce::String ("Nothing to show yet.");
}

void GraphPlaceholder::refreshFromDocument()
{
    const auto state = processor.readGraphState();
    const auto next = messageFor (state.hasRegion, state.status);
    // Makes repeated calls cheap: an unchanged text costs no repaint.
    if (next == message)
        return;
    message = next;
    repaint();
}

void GraphPlaceholder::paint (juce::Graphics& g)
{
    g.setColour (ui::colours::surface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (ui::colours::textMuted);
    g.setFont (ui::fonts::sans (13.0f));
    g.drawFittedText (message, getLocalBounds().reduced (24), juce::Justification::centred, 3);
}
} // namespace vesk::plugin
