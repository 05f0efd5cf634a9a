/*
 * Holds the user-facing texts that differ between macOS and other systems, with the branch picked
 * at compile time. The fixed texts sit in one constant table that texts() hands out by reference,
 * and hasSettingsPages derives its answer from that table's addresses. The two denial messages are
 * built on each call, because they contain the program's name.
 */
#include "common/PlatformTexts.h"

namespace vesk::platform
{
namespace
{
#if defined(__APPLE__)
constexpr const char* accessibilityPage = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr const char* automationPage = "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

// The initialisers are positional, so their order must match the members of Texts.
constexpr Texts table {
    "VeskEQ's helper isn't running. Open VeskEQ from your Applications folder (or reinstall VeskEQ).",
    "Without it, arrangements play inside VeskEQ. To turn it on, open Settings, then add VeskEQ to Accessibility and switch it on. "
    "Then restart VeskEQ.",
    { accessibilityPage, automationPage },
    accessibilityPage,
    automationPage,
    "If VeskEQ isn't listed, add this file: ",
};
#else
// Null addresses make hasSettingsPages return false. The single-page entries are empty strings,
// not null, so they can still be read as text.
constexpr Texts table {
    "VeskEQ's helper isn't running. Start VeskBrain with scripts/run in the VeskEQ folder and leave that terminal open.",
    "Without it, arrangements play inside VeskEQ. Logic Pro does not run on this system, so track import cannot be turned on here.",
    { nullptr, nullptr },
    "",
    "",
    "",
};
#endif
} // namespace

const Texts& texts()
{
    // The table has static storage, so the reference stays valid for the program's life.
    return table;
}

bool hasSettingsPages()
{
    // Null and the empty string both count as no page; one real address is enough for true.
    for (const auto* page : table.settingsAddresses)
        if (page != nullptr && *page != 0)
            return true;
    return false;
}

juce::String accessibilityDenied (const juce::String& program)
{
#if defined(__APPLE__)
    return "macOS has not given " + program + " Accessibility permission, which VeskEQ Brain needs to work in Logic for you. "
           "Open System Settings > Privacy & Security > Accessibility and switch on " + program
           + " (add it with the + button if it is not listed; if it is already on, switch it off and on again), then restart VeskEQ Brain.";
#else
    return program + " cannot work in Logic on this system: Logic Pro and the Accessibility access it needs exist only on a Mac. "
                     "Arrangements play inside VeskEQ instead.";
#endif
}

juce::String automationDenied (const juce::String& program)
{
#if defined(__APPLE__)
    return "macOS does not let " + program + " control Logic Pro, which VeskEQ uses to bring Logic to the front when another app holds on to it. "
           "Open System Settings > Privacy & Security > Automation and switch on Logic Pro under " + program + ".";
#else
    return program + " cannot bring Logic Pro to the front on this system; nothing here can change that.";
#endif
}
} // namespace vesk::platform
