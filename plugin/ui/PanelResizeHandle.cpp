/*
 * Turns vertical drags on a thin strip into new panel heights. The handle doesn't know the panel:
 * it reads and sets the height through callbacks, each tested before the call. A press records the
 * starting height and pointer position, drags are measured against these, and the release ends the
 * drag and settles the hover state.
 */
#include "plugin/ui/PanelResizeHandle.h"

#include "plugin/ui/Colours.h"

namespace vesk::ui
{
PanelResizeHandle::PanelResizeHandle()
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setTitle ("Resize the Sound Engineer panel");
    setDescription ("Drag up or down to change how much room the conversation has. Double-click to reset.");
}

void PanelResizeHandle::setHovered (bool h)
{
    if (hovered == h)
        return;
    hovered = h;
    repaint();
}

void PanelResizeHandle::pressAt (int screenY)
{
    dragging = true;
    startHeight = getHeight ? getHeight() : 0;
    startScreenY = screenY;
    setHovered (true);
}

// Works from the press, not from the last event, and in screen coordinates, which stay valid while
// the handle itself moves. Pressed at 500 with a height of 200, a pointer at 460 asks for 240.
// Limits on the height are up to setHeight.
void PanelResizeHandle::dragTo (int screenY)
{
    // Dragging up makes the panel taller.
    if (dragging && setHeight)
        setHeight (startHeight + startScreenY - screenY);
}

void PanelResizeHandle::releaseOver (bool mouseIsOver)
{
    dragging = false;
    setHovered (mouseIsOver);
}

void PanelResizeHandle::mouseEnter (const juce::MouseEvent&) { setHovered (true); }

void PanelResizeHandle::mouseExit (const juce::MouseEvent&)
{
    // During a drag the pointer may leave the strip; the highlight stays until releaseOver
    // decides.
    if (! dragging && hovered)
        setHovered (false);
}

void PanelResizeHandle::mouseDown (const juce::MouseEvent& e) { pressAt (e.getScreenY()); }
void PanelResizeHandle::mouseDrag (const juce::MouseEvent& e) { dragTo (e.getScreenY()); }
void PanelResizeHandle::mouseUp (const juce::MouseEvent&) { releaseOver (isMouseOver()); }

void PanelResizeHandle::mouseDoubleClick (const juce::MouseEvent&)
{
    if (reset)
        reset();
}

void PanelResizeHandle::paint (juce::Graphics& g)
{
    g.setColour (hovered ? colours::textMuted : colours::hairline);
    g.fillRect (0, 4, getWidth(), 1);
}
} // namespace vesk::ui
