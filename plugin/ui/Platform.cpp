#include "plugin/ui/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::ui::platform
{
namespace
{
Actions desktopActions()
{
    Actions a;
    a.openUrl = [] (const juce::URL& url) { return url.launchInDefaultBrowser(); };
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
} // namespace vesk::ui::platform
