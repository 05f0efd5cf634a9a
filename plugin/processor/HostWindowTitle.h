#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

namespace vesk::plugin
{
// The desktop's tree of native windows, as far as finding the host's window
// title needs it. The X window system's is the one used; tests give their own.
class NativeWindowTree
{
public:
    using Window = std::uintptr_t;

    struct Links
    {
        Window root = 0;
        Window parent = 0;
    };

    virtual ~NativeWindowTree() = default;

    // The root and parent of a window; nothing when the window system does not know it.
    virtual std::optional<Links> linksOf (Window window) = 0;
    // The window's title, empty when it has none.
    virtual juce::String nameOf (Window window) = 0;
};

// The title of the host window that holds `window`: the trimmed name of its
// highest named ancestor below the root. The window itself is the plug-in's own
// and does not count. Empty when no ancestor has a name.
juce::String hostWindowTitle (NativeWindowTree& windows, NativeWindowTree::Window window);

// The title of the native window that holds the component's peer, read through
// the X window system; empty without a peer, without an X display or when no
// window above the peer's has a name.
juce::String hostWindowTitle (juce::Component& component);
} // namespace vesk::plugin
