#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// Opens an address in the desktop's browser through xdg-open, started with an
// argument vector (never a shell). False when the address is not https:// (or
// http:// to a loopback host), the program could not be started, or it failed
// within a few seconds (no browser to hand the address to).
bool openInBrowser (const juce::String& url);
} // namespace vesk::brain
