#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::testing
{
// Renders a component headless at a fixed size and compares the picture with
// the committed reference image of that name. VESK_SCREENSHOT_DIR also writes
// every picture to that folder; VESK_UPDATE_REFERENCES=1 rewrites the references.
struct ScreenshotResult
{
    bool matches = false;
    juce::String message;
};

juce::Image renderComponent (juce::Component& component, int width, int height);
ScreenshotResult checkScreenshot (const juce::Image& image, const juce::String& name);

// Fixes the local time zone so that clock texts are the same everywhere.
void useFixedTimeZone();
} // namespace vesk::testing
