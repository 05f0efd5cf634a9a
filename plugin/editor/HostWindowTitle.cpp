/*
 * Finds a window title by climbing the X11 window tree from the component's native window towards
 * the root and keeping the last name met. Xlib is loaded on the first call into one static table
 * with its own display connection, which later calls reuse. A mutex guards both the loading and
 * the calls, since they share that connection.
 */
#include "plugin/editor/HostWindowTitle.h"

#include <dlfcn.h>
#include <mutex>

namespace vesk::plugin
{
namespace
{
// Just the Xlib calls needed here, loaded at run time like JUCE loads its own,
// so the plug-in has no link-time dependency on X11.
struct Xlib
{
    using Display = void;
    using Window = unsigned long;
    using Atom = unsigned long;

    void* (*openDisplay) (const char*) = nullptr;
    int (*queryTree) (Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
    int (*fetchName) (Display*, Window, char**) = nullptr;
    int (*getWindowProperty) (Display*, Window, Atom, long, long, int, Atom, Atom*, int*, unsigned long*, unsigned long*,
                              unsigned char**) = nullptr;
    Atom (*internAtom) (Display*, const char*, int) = nullptr;
    int (*freeMemory) (void*) = nullptr;
    // Stays null unless the library, all six functions and the connection are there, so callers
    // need to test only this pointer. The table is static, so a failed load is not tried again.
    Display* display = nullptr;

    Xlib()
    {
        void* lib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (lib == nullptr)
            return;
        openDisplay = reinterpret_cast<decltype (openDisplay)> (::dlsym (lib, "XOpenDisplay"));
        queryTree = reinterpret_cast<decltype (queryTree)> (::dlsym (lib, "XQueryTree"));
        fetchName = reinterpret_cast<decltype (fetchName)> (::dlsym (lib, "XFetchName"));
        getWindowProperty = reinterpret_cast<decltype (getWindowProperty)> (::dlsym (lib, "XGetWindowProperty"));
        internAtom = reinterpret_cast<decltype (internAtom)> (::dlsym (lib, "XInternAtom"));
        freeMemory = reinterpret_cast<decltype (freeMemory)> (::dlsym (lib, "XFree"));
        if (openDisplay && queryTree && fetchName && getWindowProperty && internAtom && freeMemory)
            display = openDisplay (nullptr);
    }

    juce::String nameOf (Window w) const
    {
        const Atom netWmName = internAtom (display, "_NET_WM_NAME", 0);
        const Atom utf8 = internAtom (display, "UTF8_STRING", 0);
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Zero means success here, while XFetchName below returns nonzero for it. The length 1024
        // counts 32-bit units, so up to 4096 bytes of the name are read.
        if (getWindowProperty (display, w, netWmName, 0, 1024, 0, utf8, &actualType, &format, &count, &after, &data) == 0
            && data != nullptr)
        {
            const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (count));
            freeMemory (data);
            if (name.isNotEmpty())
                return name;
        }
        // Windows without a usable UTF-8 name fall back to the older WM_NAME property.
        char* plain = nullptr;
        if (fetchName (display, w, &plain) != 0 && plain != nullptr)
        {
            const auto name = juce::String (plain);
            freeMemory (plain);
            return name;
        }
        return {};
    }
};

std::mutex xlibLock;
} // namespace

juce::String x11HostWindowTitle (juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return {};

    const std::lock_guard<std::mutex> lock (xlibLock);
    static const Xlib x;
    if (x.display == nullptr)
        return {};

    auto window = reinterpret_cast<Xlib::Window> (peer->getNativeHandle());
    juce::String best;
    // The limit of 64 ends the climb even if the tree changes meanwhile. With an unnamed container
    // inside a host window "Song" inside an unnamed frame, best is set once, to "Song".
    for (int depth = 0; window != 0 && depth < 64; ++depth)
    {
        Xlib::Window root = 0, parent = 0;
        Xlib::Window* children = nullptr;
        unsigned int count = 0;
        if (x.queryTree (x.display, window, &root, &parent, &children, &count) == 0)
            break;
        // Only the parent is needed, but Xlib allocates the child list and the caller must free
        // it.
        if (children != nullptr)
            x.freeMemory (children);
        // Comes before the name is read, so a title on the root window never counts.
        if (window == root)
            break;
        // The plug-in's own window is skipped: only the host's windows count.
        if (depth > 0)
            if (auto name = x.nameOf (window).trim(); name.isNotEmpty())
                best = name;
        window = parent;
    }
    return best;
}
} // namespace vesk::plugin
