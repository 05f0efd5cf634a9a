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
// A text field of the DAW: how it takes a value set through accessibility,
// and whether its editing ends.
struct FakeField
{
    enum class Takes
    {
        value,   // stores what is set
        altered, // stores it altered (the application normalises it)
        nothing  // refuses the write
    };

    NodeRef node;
    Takes takes = Takes::value;
    // Offers "AXConfirm"; confirming ends the editing unless it stays editing.
    bool confirms = true;
    bool staysEditing = false;
    bool editing = true;
    bool selectedAll = false;
    int returns = 0;
    std::string typed;
};
using FieldRef = std::shared_ptr<FakeField>;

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

    // The control bar of a window: a tempo display with its own value or
    // children, a signature display of parts, and the playhead position.
    NodeRef addControlBar (const NodeRef& window, std::optional<std::string> tempo = std::string ("120.0000"),
                           std::optional<std::vector<std::string>> signature = std::vector<std::string> { "4", "4" });
    NodeRef setMenuBar (const std::vector<std::string>& titles);
    FieldRef addTextField (const NodeRef& parent, const std::string& description, FakeField::Takes takes = FakeField::Takes::value);
    void focus (const FieldRef& field);
    std::vector<NodeRef> shownWindows() const;

    FakeDesktop& desktop;
    AppRef app;
    NodeRef element;
    std::vector<NodeRef> windows;
    NodeRef mainWindow;
    int frontmostWrites = 0;
    std::vector<std::string> pressedButtons;
    NodeRef menuBar;
    std::vector<FieldRef> fields;
    FieldRef focused;
    // Key presses that reached another application than the DAW.
    int strayKeys = 0;
    std::vector<std::pair<NodeRef, int>> clicks;

private:
    void deliver (const PostedEvent& posted);
    NodeRef hit (Point point) const;
};
} // namespace vesk::logic::fake
