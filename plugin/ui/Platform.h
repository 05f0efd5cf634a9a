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

// The system settings page for the permission the brain names. Only addresses
// of the platform's settings scheme are opened; an empty address opens the
// Accessibility page of the privacy settings; anything else is ignored.
bool openSettings (const juce::String& settingsUrl);

inline constexpr const char* settingsScheme = "x-apple.systempreferences:";
inline constexpr const char* accessibilitySettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
} // namespace vesk::ui::platform
