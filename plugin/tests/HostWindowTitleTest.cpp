/*
 * Checks how a title is picked for a plug-in's window by walking up through its parents. Most
 * cases run hostWindowTitle on an in-memory window tree, which answers its questions about parents
 * and names from a map, so they need no real windows. The last test uses the overload that takes a
 * component.
 */
#include "plugin/processor/HostWindowTitle.h"

#include <gtest/gtest.h>

#include <map>

using vesk::plugin::NativeWindowTree;

namespace
{
// A desktop of a few windows: each known window has a parent and a name.
struct FakeTree : NativeWindowTree
{
    // Has no entry in windows: linksOf answers for it directly, with parent 0, and nameOf gives it
    // an empty name.
    static constexpr Window root = 1;

    struct Entry
    {
        Window parent;
        juce::String name;
    };
    std::map<Window, Entry> windows;
    // Counts linksOf calls, including those for the root and unknown windows, so a test can bound
    // the length of a walk.
    int lookups = 0;

    std::optional<Links> linksOf (Window w) override
    {
        ++lookups;
        if (w == root)
            return Links { root, 0 };
        const auto found = windows.find (w);
        if (found == windows.end())
            return std::nullopt;
        return Links { root, found->second.parent };
    }

    juce::String nameOf (Window w) override
    {
        const auto found = windows.find (w);
        return found == windows.end() ? juce::String() : found->second.name;
    }
};
} // namespace

TEST (HostWindowTitle, TheHighestNamedWindowAboveThePlugInsOwn)
{
    struct Case
    {
        const char* what;
        std::map<NativeWindowTree::Window, FakeTree::Entry> windows;
        NativeWindowTree::Window start;
        const char* expected;
    };
    // In the first case the walk goes 10, 11, 12, and the name on 12 wins over "Insert 1" with its
    // outer spaces trimmed.
    const Case cases[] = {
        { "host frame above a named slot",
          { { 10, { 11, "VeskEQ" } }, { 11, { 12, "Insert 1" } }, { 12, { FakeTree::root, "  Lead Vox - Session  " } } },
          10, "Lead Vox - Session" },
        { "unnamed and blank windows are passed over",
          { { 10, { 11, "" } }, { 11, { 12, "Lead Vox" } }, { 12, { 13, "" } }, { 13, { FakeTree::root, " \t" } } },
          10, "Lead Vox" },
        { "only the plug-in's own window has a name",
          { { 10, { 11, "VeskEQ" } }, { 11, { FakeTree::root, "" } } }, 10, "" },
        { "a parent the window system does not know ends the walk",
          { { 10, { 11, "" } }, { 11, { 99, "Bass" } } }, 10, "Bass" },
        { "an unknown window", {}, 10, "" },
        { "no window", { { 10, { FakeTree::root, "Lead Vox" } } }, 0, "" },
        { "the root itself", {}, FakeTree::root, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeTree tree;
        tree.windows = c.windows;
        EXPECT_EQ (vesk::plugin::hostWindowTitle (tree, c.start), c.expected);
    }
}

TEST (HostWindowTitle, ALoopInTheTreeEnds)
{
    FakeTree tree;
    // Windows 11 and 12 are each other's parent, so the walk from 10 never meets the root.
    tree.windows = { { 10, { 11, "" } }, { 11, { 12, "Drums" } }, { 12, { 11, "" } } };
    EXPECT_EQ (vesk::plugin::hostWindowTitle (tree, 10), "Drums");
    EXPECT_LE (tree.lookups, 64);
}

TEST (HostWindowTitle, AComponentWithoutAWindowHasNoTitle)
{
    // Never put on the desktop, so it has no native window, and its own name must not be returned
    // instead.
    juce::Component component;
    component.setName ("Lead Vox");
    EXPECT_EQ (vesk::plugin::hostWindowTitle (component), "");
}
