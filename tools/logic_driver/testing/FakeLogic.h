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

// A menu item whose press runs an action, at once, late, or never, and may
// leave its menu open.
struct FakeMenuItem
{
    NodeRef node;
    std::function<void()> action;
    double delay = 0.0;
    bool ignoresPress = false;
    bool leavesMenuOpen = false;
    int presses = 0;
};
using MenuItemRef = std::shared_ptr<FakeMenuItem>;

// One track of the fake project and its header in the Tracks area.
struct FakeTrack
{
    std::int64_t index = 0;
    std::string name;
    bool audio = true;
    bool muted = false;
    bool armed = false;
    bool hasMute = true;
    std::optional<std::string> inputMonitoring = std::string ("0");
    // A click on Mute takes effect this late (negative: never).
    double muteDelay = 0.0;
    int muteClicks = 0;
    int headerClicks = 0;
    NodeRef header;
    NodeRef mute;
    NodeRef recordEnable;
};
using TrackRef = std::shared_ptr<FakeTrack>;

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

    // A menu command by its path of titles, made with its menus as needed.
    MenuItemRef addMenuItem (const std::vector<std::string>& path, std::function<void()> action = {});
    // Opens a menu-bar menu as the musician would.
    void openMenu (const std::string& title);
    std::vector<MenuItemRef> menuItems;
    bool menusCloseOnCancel = true;
    bool menusCloseOnEscape = true;
    int escapes = 0;

    // The control bar's Inspector button, or (without it) the View menu's
    // Show/Hide Inspector item; the Mixer area shows while the Inspector does.
    NodeRef addInspectorButton (const NodeRef& window);
    MenuItemRef addInspectorMenu (const NodeRef& window);
    void setInspectorShown (bool shown);
    bool inspectorShown = false;
    bool mixerComesWithInspector = true;

    // The Tracks area of a window, `visibleRows` headers tall; selection shows
    // as Record Enable "2" on the selected header or only in the Inspector's name field.
    NodeRef addTracksArea (const NodeRef& window, int visibleRows = 8);
    TrackRef addTrack (const std::string& name, bool audio = true);
    void selectTrack (const TrackRef& track);
    // Rebuilds a header after its track's fields changed.
    void refreshTrack (const TrackRef& track);
    void scrollTo (double offset);
    bool selectionByRecordEnable = true;
    std::vector<TrackRef> tracks;
    TrackRef selected;
    NodeRef inspectorName;
    NodeRef scrollBar;
    double scrollOffset = 0.0;
    static constexpr double rowHeight = 40.0;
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
    void closeMenus();
    void layoutTracks();
    NodeRef inspectorWindow;
    NodeRef inspectorButton;
    MenuItemRef inspectorItem;
    NodeRef mixer;
    NodeRef tracksContainer;
    NodeRef tracksContent;
    Rect tracksViewport;
    NodeRef hit (Point point) const;
};
} // namespace vesk::logic::fake
