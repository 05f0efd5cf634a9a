#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk::ui
{
// The strip above the Sound Engineer panel: drag to resize, double-click to reset.
class PanelResizeHandle : public juce::Component
{
public:
    PanelResizeHandle();

    std::function<int()> getHeight;
    std::function<void (int)> setHeight;
    std::function<void()> reset;

    bool isHovered() const noexcept { return hovered; }
    bool isDragging() const noexcept { return dragging; }

    // The mouse handling, with the screen y of the pointer.
    void pressAt (int screenY);
    void dragTo (int screenY);
    void releaseOver (bool mouseIsOver);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    bool hovered = false;
    bool dragging = false;
    int startHeight = 0;
    int startScreenY = 0;

    void setHovered (bool h);
};
} // namespace vesk::ui
