/*
 * Routes the desktop actions the views take through one replaceable, process-wide set of
 * functions, and checks each address before it reaches the opener.
 */
#include "plugin/ui/Platform.h"

#include "common/Desktop.h"
#include "common/PlatformTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::ui::platform
{
namespace
{
Actions desktopActions()
{
    Actions a;
    // Through an argument vector: an address never reaches a shell.
    a.openUrl = [] (const juce::String& address) { return desktop::openAddress (address); };
    a.copyText = [] (const juce::String& text) { juce::SystemClipboard::copyTextToClipboard (text); };
    return a;
}
} // namespace

// Built on the first call and handed out by reference, so assigning to a member changes what later
// calls do until resetActions() runs.
Actions& actions()
{
    static Actions current = desktopActions();
    return current;
}

void resetActions()
{
    actions() = desktopActions();
}

bool openWebAddress (const juce::String& address)
{
    // An empty openUrl is tested too, as calling an empty std::function throws.
    if (! desktop::isWebAddress (address) || ! actions().openUrl)
        return false;
    return actions().openUrl (address);
}

bool openSettings (const juce::String& settingsUrl)
{
    const auto address = settingsUrl.isEmpty() ? juce::String (vesk::platform::texts().accessibilitySettings) : settingsUrl;
    if (! desktop::isSettingsAddress (address) || ! actions().openUrl)
        return false;
    return actions().openUrl (address);
}
} // namespace vesk::ui::platform
