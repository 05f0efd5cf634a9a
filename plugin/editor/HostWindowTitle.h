#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::plugin
{
// The title of the host window that holds the component, read from the X window
// system (the highest named ancestor of the component's window), trimmed; empty
// without a peer, without an X display or when no ancestor has a name.
juce::String x11HostWindowTitle (juce::Component& component);
} // namespace vesk::plugin
