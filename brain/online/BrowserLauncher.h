#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// Opens an address in the desktop's browser through xdg-open, started with an
// argument vector (never a shell). False when the address is not https:// (or
// http:// to a loopback host) or the program could not be started.
bool openInBrowser (const juce::String& url);
} // namespace vesk::brain
