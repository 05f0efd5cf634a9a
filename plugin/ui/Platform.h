#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The few desktop actions the views take, behind functions that tests replace.
namespace vesk::ui::platform
{
struct Actions
{
    // Opens an address with the system's default handler (browser, settings).
    std::function<bool (const juce::String&)> openUrl;
    // Puts text on the system clipboard.
    std::function<void (const juce::String&)> copyText;
};

// The process-wide actions; they start as the desktop's own.
Actions& actions();

// Restores the desktop's own actions.
void resetActions();

// Opens a download or web page the brain names: only an https:// address with
// a host and no control characters; anything else is ignored (false).
bool openWebAddress (const juce::String& address);

// The system settings page for the permission the brain names. Only this
// system's own settings pages are opened; an empty address opens its
// Accessibility page, where it has one; anything else is ignored (false).
bool openSettings (const juce::String& settingsUrl);
} // namespace vesk::ui::platform
