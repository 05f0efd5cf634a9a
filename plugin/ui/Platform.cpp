#include "plugin/ui/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::ui::platform
{
namespace
{
Actions desktopActions()
{
    Actions a;
    a.openUrl = [] (const juce::String& address) { return juce::Process::openDocument (address, {}); };
    a.copyText = [] (const juce::String& text) { juce::SystemClipboard::copyTextToClipboard (text); };
    return a;
}
} // namespace

Actions& actions()
{
    static Actions current = desktopActions();
    return current;
}

void resetActions()
{
    actions() = desktopActions();
}

bool openSettings (const juce::String& settingsUrl)
{
    const auto address = settingsUrl.isEmpty() ? juce::String (accessibilitySettings) : settingsUrl.trim();
    if (! address.startsWithIgnoreCase (settingsScheme) || address.containsAnyOf ("\r\n\t ") || ! actions().openUrl)
        return false;
    return actions().openUrl (address);
}
} // namespace vesk::ui::platform
