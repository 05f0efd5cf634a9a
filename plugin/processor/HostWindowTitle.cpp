/*
 * Finds the title of the host window around the plug-in by climbing from the plug-in's native
 * window through its ancestors. The climb itself knows only NativeWindowTree; X11WindowTree
 * supplies the links and names through Xlib functions looked up at run time. The component
 * overload joins the two, with one display connection shared by all callers under one lock. A
 * missing peer, library, symbol or display gives an empty title.
 */
#include "plugin/processor/HostWindowTitle.h"

#include <dlfcn.h>
#include <mutex>

namespace vesk::plugin
{
namespace
{
// Just the Xlib calls needed here, loaded at run time like JUCE loads its own,
// so the plug-in has no link-time dependency on X11.
class X11WindowTree final : public NativeWindowTree
{
public:
    X11WindowTree()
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
        // The connection is opened only when all six functions were found, so a non-null display
        // also means that each pointer can be called. linksOf and nameOf rely on that and check
        // neither; available() has to be asked first.
        if (openDisplay && queryTree && fetchName && getWindowProperty && internAtom && freeMemory)
            display = openDisplay (nullptr);
    }

    bool available() const noexcept { return display != nullptr; }

    std::optional<Links> linksOf (Window window) override
    {
        XWindow root = 0, parent = 0;
        XWindow* children = nullptr;
        unsigned int count = 0;
        if (queryTree (display, static_cast<XWindow> (window), &root, &parent, &children, &count) == 0)
            return std::nullopt;
        // Xlib hands over an allocated list of children even though only the root and parent are
        // wanted, and the caller has to free it.
        if (children != nullptr)
            freeMemory (children);
        return Links { static_cast<Window> (root), static_cast<Window> (parent) };
    }

    // _NET_WM_NAME (UTF-8), else WM_NAME.
    juce::String nameOf (Window window) override
    {
        const auto w = static_cast<XWindow> (window);
        const Atom netWmName = internAtom (display, "_NET_WM_NAME", 0);
        const Atom utf8 = internAtom (display, "UTF8_STRING", 0);
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // XGetWindowProperty reports success as 0, while XQueryTree and XFetchName report failure
        // as 0. The length of 1024 counts 32-bit units, so up to 4096 bytes of title are read. A
        // property of another type comes back with a count of 0, which makes the name empty and
        // leads on to WM_NAME.
        if (getWindowProperty (display, w, netWmName, 0, 1024, 0, utf8, &actualType, &format, &count, &after, &data) == 0
            && data != nullptr)
        {
            const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (count));
            freeMemory (data);
            if (name.isNotEmpty())
                return name;
        }
        char* plain = nullptr;
        if (fetchName (display, w, &plain) != 0 && plain != nullptr)
        {
            const auto name = juce::String (plain);
            freeMemory (plain);
            return name;
        }
        return {};
    }

private:
    using Display = void;
    using XWindow = unsigned long;
    using Atom = unsigned long;

    void* (*openDisplay) (const char*) = nullptr;
    int (*queryTree) (Display*, XWindow, XWindow*, XWindow*, XWindow**, unsigned int*) = nullptr;
    int (*fetchName) (Display*, XWindow, char**) = nullptr;
    int (*getWindowProperty) (Display*, XWindow, Atom, long, long, int, Atom, Atom*, int*, unsigned long*, unsigned long*,
                              unsigned char**) = nullptr;
    Atom (*internAtom) (Display*, const char*, int) = nullptr;
    int (*freeMemory) (void*) = nullptr;
    Display* display = nullptr;
};

std::mutex x11Lock;
} // namespace

// Each named ancestor overwrites the one below it, so the highest wins. With window 5 under 4
// "Track", 3 unnamed, 2 "Host" and root 1, depth 0 skips window 5, best becomes "Track", stays so
// at 3, turns into "Host" at 2, and the loop stops at 1 without reading the root's name. A window
// whose links can't be read ends the climb with what was found so far.
juce::String hostWindowTitle (NativeWindowTree& windows, NativeWindowTree::Window window)
{
    juce::String best;
    // The depth limit guards against a tree that loops.
    for (int depth = 0; window != 0 && depth < 64; ++depth)
    {
        const auto links = windows.linksOf (window);
        if (! links || window == links->root)
            break;
        if (depth > 0)
            if (auto name = windows.nameOf (window).trim(); name.isNotEmpty())
                best = name;
        window = links->parent;
    }
    return best;
}

juce::String hostWindowTitle (juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return {};

    // Taken before the static is first reached, so making the connection and each later climb run
    // one thread at a time; the calls share a single Xlib display.
    const std::lock_guard<std::mutex> lock (x11Lock);
    static X11WindowTree x11;
    if (! x11.available())
        return {};
    return hostWindowTitle (x11, reinterpret_cast<NativeWindowTree::Window> (peer->getNativeHandle()));
}
} // namespace vesk::plugin
