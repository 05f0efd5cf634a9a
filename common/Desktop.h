#pragma once

#include <juce_core/juce_core.h>

// Opening addresses with the desktop's own handler, and the checks an address
// must pass first. Both programs open addresses only through here.
namespace vesk::desktop
{
// An https:// address with a host name, and no whitespace or control
// characters anywhere: what a download or web page may be.
bool isWebAddress (const juce::String& address);

// As isWebAddress, but http:// is allowed as well for loopback hosts (the
// local stand-ins of the online services, the sign-in callback).
bool isWebAddressOrLoopback (const juce::String& address);

// One of this system's own settings pages (see PlatformTexts.h).
bool isSettingsAddress (const juce::String& address);

// Hands the address to xdg-open as its one argument, started with an argument
// vector (never a shell) in a process group of its own with none of this
// process's descriptors but the standard three. False when the address has
// control characters or begins with "-", or the program could not be started;
// with failureWaitMs, also when xdg-open fails within that time (no browser or
// handler to hand it to). Callers check what kind of address it must be first.
bool openAddress (const juce::String& address, int failureWaitMs = 0);
} // namespace vesk::desktop
