#pragma once

#include <juce_core/juce_core.h>

#include <array>

// What the musician is told to do where the answer depends on the system VeskEQ
// runs on: one table per platform, chosen when the program is built, so no view
// or brain message tells a Linux user to open a Mac's Applications folder.
namespace vesk::platform
{
struct Texts
{
    // The Setup row "VeskEQ helper running" while the brain cannot be reached.
    const char* helperNotRunning;
    // The Setup row "Track import (optional)" when the brain gives no reason:
    // after "Lets the engineer create real tracks for arrangements. ".
    const char* trackImportHowTo;
    // The settings pages the Open Settings button may open; empty entries when
    // the system has none (the button is then not offered).
    std::array<const char*, 2> settingsAddresses;
    const char* accessibilitySettings; // opened when the brain names no page
    const char* automationSettings;
    // The Setup row "Track import (optional)": the detail before the brain's
    // path when track import is off; empty where adding that file means nothing.
    const char* trackImportAddFile;
};

const Texts& texts();

// True when this system has a settings page the musician can be sent to.
bool hasSettingsPages();

// The brain's reason why it cannot work in Logic without Accessibility access,
// and its note when it may not bring Logic to the front; `program` is the name
// of the program the system asks about.
juce::String accessibilityDenied (const juce::String& program);
juce::String automationDenied (const juce::String& program);
} // namespace vesk::platform
