#pragma once
// The DAW on the fake desktop: its application with bundle, localisations
// and language preference, its windows and alerts, built as an element tree
// the driver reads like the real one.

#include "tools/logic_driver/testing/FakeDesktop.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk::logic::fake
{
class FakeLogic
{
public:
    explicit FakeLogic (FakeDesktop& desktop, int pid = 777, std::string bundlePath = "/Applications/Logic Pro.app");

    NodeRef addWindow (const std::string& title, const std::string& subrole = "AXStandardWindow",
                       std::optional<std::string> document = std::nullopt, Rect frame = { { 0, 25 }, { 1200, 800 } });
    // The usual project window: "<name>.logicx - Tracks", its document a file URL; made the main window.
    NodeRef addProject (const std::string& name = "Song", const std::string& folder = "/Users/me/Music");
    // An alert of static texts and buttons; a pressed button closes it unless it stays open.
    NodeRef addAlert (const std::vector<std::string>& texts, const std::vector<std::string>& buttons, bool staysOpen = false);
    void close (const NodeRef& window);
    std::vector<NodeRef> shownWindows() const;

    FakeDesktop& desktop;
    AppRef app;
    NodeRef element;
    std::vector<NodeRef> windows;
    NodeRef mainWindow;
    int frontmostWrites = 0;
    std::vector<std::string> pressedButtons;
};
} // namespace vesk::logic::fake
