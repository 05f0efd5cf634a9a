#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// Opens an http(s) address in the desktop's browser through xdg-open, started
// with an argument vector (never a shell), in a session of its own. False when
// the address is not http(s) or the program could not be started.
bool openInBrowser (const juce::String& url);
} // namespace vesk::brain
