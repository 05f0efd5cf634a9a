#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The few desktop actions the views take, behind functions that tests replace.
namespace vesk::ui::platform
{
struct Actions
{
    // Opens an address with the system's default handler (browser, settings).
    std::function<bool (const juce::URL&)> openUrl;
    // Puts text on the system clipboard.
    std::function<void (const juce::String&)> copyText;
};

// The process-wide actions; they start as the desktop's own.
Actions& actions();

// Restores the desktop's own actions.
void resetActions();
} // namespace vesk::ui::platform
