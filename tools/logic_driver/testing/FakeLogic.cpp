/*
 * Simulates Logic Pro's accessibility tree and its reactions to input. The constructor hooks the
 * fake desktop, so posted events reach deliver() and point lookups reach elementAt(). Builder
 * methods hang nodes on a window, and the callbacks of those nodes change shared state such as
 * selected, tracks, sections and popup; layoutTracks(), layoutStrips() and layoutLanes() then
 * bring the nodes in line with it. Delayed reactions go through desktop.clock in virtual time.
 * addTracksArea() has to run before addTrack(), and addStrips() before addSection().
 */
#include "tools/logic_driver/testing/FakeLogic.h"

#include "tools/logic_driver/src/Input.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace vesk::logic::fake
{
namespace
{
// The character a US key press types.
char reverseKey (int code, bool shift)
{
    // The table leads from a character to its key code, so it is searched backwards. With shift, a
    // letter is raised to its capital and another key is looked up by its base character. An
    // unknown code, or a shifted key without a symbol, gives '?'.
    for (const auto& [character, key] : input::unshifted())
    {
        if (key != code)
            continue;
        if (! shift)
            return static_cast<char> (character);
        if (character >= U'a' && character <= U'z')
            return static_cast<char> (character - U'a' + U'A');
        for (const auto& [symbol, base] : input::shiftedSymbols())
            if (base == character)
                return static_cast<char> (symbol);
    }
    return '?';
}
} // namespace

FakeLogic::FakeLogic (FakeDesktop& d, int pid, std::string bundlePath) : desktop (d)
{
    app = desktop.addApp (pid, "Logic Pro", std::string ("com.apple.logic10"), bundlePath);
    element = app->element;
    element->set ("AXTitle", std::string ("Logic Pro"));
    desktop.localizations[bundlePath] = { "Base", "en", "de", "fr" };
    // Window lists are computed on each read, so hiding the app or closing a window shows at once.
    // These callbacks hold this, so the object must stay at its address for as long as they can be
    // called.
    element->computed["AXWindows"] = [this]() -> AttrValue {
        std::vector<ElementRef> list;
        for (const auto& window : shownWindows())
            list.push_back (window);
        return list;
    };
    element->computed["AXMainWindow"] = [this]() -> AttrValue {
        const auto shown = shownWindows();
        // A main window that is closed or hidden reads as an empty value, though mainWindow still
        // points to it.
        if (mainWindow && std::find (shown.begin(), shown.end(), mainWindow) != shown.end())
            return ElementRef (mainWindow);
        return {};
    };
    element->computed["AXChildren"] = [this]() -> AttrValue {
        std::vector<ElementRef> list;
        if (menuBar)
            list.push_back (menuBar);
        for (const auto& window : shownWindows())
            list.push_back (window);
        return list;
    };
    element->computed["AXFocusedWindow"] = [this]() -> AttrValue {
        const auto shown = shownWindows();
        if (surfaces.window && surfaces.key && std::find (shown.begin(), shown.end(), surfaces.window) != shown.end())
            return ElementRef (surfaces.window);
        return {};
    };
    element->computed["AXMenuBar"] = [this]() -> AttrValue { return menuBar ? AttrValue (ElementRef (menuBar)) : AttrValue {}; };
    element->computed["AXFocusedUIElement"] = [this]() -> AttrValue {
        return focused ? AttrValue (ElementRef (focused->node)) : AttrValue {};
    };
    desktop.onEvent = [this] (const PostedEvent& posted) { deliver (posted); };
    // Points resolve to an element only while this app is in front; otherwise the lookup gives
    // null.
    desktop.pointHit = [this] (Point point) -> ElementRef { return desktop.front == app ? elementAt (point) : nullptr; };
    element->onSet = [this] (const std::string& name, const AttrValue& value) {
        // The write is counted and stored as an attribute. This callback does not itself change
        // desktop.front, which is what deliver() checks.
        if (name == "AXFrontmost")
            ++frontmostWrites;
        element->attributes[name] = value;
        return true;
    };
}

std::vector<NodeRef> FakeLogic::shownWindows() const
{
    // Hit tests and window reads all pass through here, so a hidden app, or one whose windows are
    // not due yet, has neither visible nor clickable windows.
    if (app->hidden || desktop.clock.now() < app->windowsShownAt)
        return {};
    std::vector<NodeRef> shown;
    for (const auto& window : windows)
        if (! window->gone)
            shown.push_back (window);
    return shown;
}

NodeRef FakeLogic::addWindow (const std::string& title, const std::string& subrole, std::optional<std::string> document, Rect frame)
{
    auto window = FakeNode::make ("AXWindow", { { "AXTitle", title } });
    if (! subrole.empty())
        window->set ("AXSubrole", subrole);
    if (document)
        window->set ("AXDocument", *document);
    window->setFrame (frame);
    // The parent is set by hand because the window goes into windows and not into the element's
    // own children; AXChildren is computed from that list.
    window->parent = element;
    window->onAction ("AXRaise", [] { return true; });
    windows.push_back (window);
    return window;
}

NodeRef FakeLogic::addProject (const std::string& name, const std::string& folder)
{
    // The window becomes mainWindow, which the export sheet and the rename field attach to. A
    // project "Song" gets the title "Song.logicx - Tracks".
    mainWindow = addWindow (name + ".logicx - Tracks", "AXStandardWindow", "file://" + folder + "/" + name + ".logicx/");
    return mainWindow;
}

NodeRef FakeLogic::addAlert (const std::vector<std::string>& texts, const std::vector<std::string>& buttons, bool staysOpen)
{
    auto alert = addWindow ("", "AXDialog", std::nullopt, { { 400, 300 }, { 420, 160 } });
    // addWindow() sets a title in every case, so it is erased again: an alert is recognised by its
    // description and has no title attribute.
    alert->attributes.erase ("AXTitle");
    alert->set ("AXDescription", std::string ("alert"));
    for (const auto& text : texts)
        alert->add ("AXStaticText", { { "AXValue", text } });
    for (const auto& title : buttons)
    {
        auto button = alert->add ("AXButton", { { "AXTitle", title } });
        // The button belongs to the alert's own tree, so a strong reference here would form a
        // cycle and keep the alert alive for good.
        std::weak_ptr<FakeNode> weakAlert = alert;
        button->onAction ("AXPress", [this, weakAlert, title, staysOpen] {
            // The press is recorded before the alert closes, and also when staysOpen keeps it on
            // screen.
            pressedButtons.push_back (title);
            if (auto open = weakAlert.lock(); open && ! staysOpen)
                close (open);
            return true;
        });
    }
    return alert;
}

// An absent tempo or signature adds no node at all, instead of an empty one. A signature of {"4",
// "4"} gives a group with two texts. The tempo is display text and has no effect on how fast
// position() advances.
NodeRef FakeLogic::addControlBar (const NodeRef& window, std::optional<std::string> tempo,
                                  std::optional<std::vector<std::string>> signature)
{
    auto bar = window->add ("AXGroup", { { "AXDescription", std::string ("Control Bar") } });
    auto lcd = bar->add ("AXGroup", { { "AXDescription", std::string ("LCD") } });
    auto displays = lcd->add ("AXGroup");
    displays->add ("AXStaticText", { { "AXDescription", std::string ("Playhead Position") }, { "AXValue", std::string ("1 1 1 1") } });
    if (tempo)
        displays->add ("AXStaticText", { { "AXDescription", std::string ("Tempo") }, { "AXValue", *tempo } });
    if (signature)
    {
        auto shown = displays->add ("AXGroup", { { "AXDescription", std::string ("Time Signature") } });
        for (const auto& part : *signature)
            shown->add ("AXStaticText", { { "AXValue", part } });
    }
    return bar;
}

// Builds a new bar in place of the current one. Items added earlier through addMenuItem() stay on
// the old bar, so call this before adding them.
NodeRef FakeLogic::setMenuBar (const std::vector<std::string>& titles)
{
    menuBar = FakeNode::make ("AXMenuBar");
    menuBar->parent = element;
    for (const auto& title : titles)
    {
        auto item = menuBar->add ("AXMenuBarItem", { { "AXTitle", title } });
        item->add ("AXMenu")->add ("AXMenuItem", { { "AXTitle", title + " Item" } });
    }
    return menuBar;
}

FieldRef FakeLogic::addTextField (const NodeRef& parent, const std::string& description, FakeField::Takes takes)
{
    auto field = std::make_shared<FakeField>();
    field->takes = takes;
    field->node = parent->add ("AXTextField", { { "AXDescription", description }, { "AXValue", std::string() } });
    // The field owns its node and the node owns these callbacks, so they hold the field weakly.
    // The fields list keeps it alive.
    std::weak_ptr<FakeField> weak = field;
    field->node->onSet = [this, weak] (const std::string& name, const AttrValue& value) {
        auto f = weak.lock();
        if (! f)
            return false;
        if (name == "AXFocused")
        {
            // Writing false, or a value that is no bool, is accepted but does not take the focus
            // away.
            if (std::get_if<bool> (&value) && std::get<bool> (value))
                focus (f);
            return true;
        }
        if (name != "AXValue" || f->takes == FakeField::Takes::nothing)
            return false;
        const auto* text = std::get_if<std::string> (&value);
        if (! text)
            return false;
        // An altered field accepts the write and stores something else: "120" is kept as "120 1",
        // which a caller notices only by reading the value back.
        f->node->attributes["AXValue"] = f->takes == FakeField::Takes::altered ? *text + " 1" : *text;
        return true;
    };
    field->node->onAction ("AXConfirm", [weak] {
        auto f = weak.lock();
        if (! f || ! f->confirms)
            return false;
        // With staysEditing the action reports success, yet editing stays set and onDone is not
        // run.
        if (! f->staysEditing)
        {
            f->editing = false;
            if (f->onDone)
                f->onDone();
        }
        return true;
    });
    fields.push_back (field);
    return field;
}

// From here on, keys that deliver() does not treat as a command are typed into this field, until
// another one is focused or focused is reset.
void FakeLogic::focus (const FieldRef& field) { focused = field; }

NodeRef FakeLogic::hit (Point point) const
{
    // Children are tried last to first, so a node added later wins where two overlap, and a child
    // counts even outside its parent's frame. Nodes without onClick are passed over, so a click on
    // a plain label reaches the clickable node around it.
    std::function<NodeRef (const NodeRef&)> deepest = [&] (const NodeRef& node) -> NodeRef {
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            if (auto inner = deepest (*it))
                return inner;
        const auto position = node->attributes.find ("AXPosition");
        const auto extent = node->attributes.find ("AXSize");
        if (node->gone || ! node->onClick || position == node->attributes.end() || extent == node->attributes.end())
            return nullptr;
        const auto* p = std::get_if<Point> (&position->second);
        const auto* s = std::get_if<Size> (&extent->second);
        return p && s && Rect { *p, *s }.contains (point) ? node : nullptr;
    };
    for (const auto& window : shownWindows())
        if (auto node = deepest (window))
            return node;
    return nullptr;
}

// The order of the key cases is their precedence: Escape first, then the dialog shortcuts, the
// track commands and Return, and last the text typed into the focused field. Key-up events are
// ignored.
void FakeLogic::deliver (const PostedEvent& posted)
{
    const bool inFront = desktop.front == app;
    if (posted.kind == PostedEvent::Kind::key)
    {
        if (! posted.down)
            return;
        if (! inFront)
        {
            // Keys sent while another app is in front are counted and have no other effect.
            ++strayKeys;
            return;
        }
        if (posted.code == 53)
        {
            ++escapes;
            // One Escape closes an open export menu and stops there; it takes a second one to
            // cancel the dialog.
            if (closeExportMenus())
                return;
            if (menusCloseOnEscape)
                closeMenus();
            // Escape cancels the export dialog, like its Cancel button.
            if (exporting.dialog && ! exporting.dialog->gone)
            {
                ++exporting.cancels;
                closeExportDialog();
            }
            return;
        }
        // The mask is Command (0x100000) with Shift (0x20000), and code 5 is the G key. Both bits
        // must be set, while other modifiers are ignored. The export dialog comes before the
        // import panel if both are open.
        if (posted.code == 5 && (posted.flags & 0x120000) == 0x120000 && exporting.dialog && ! exporting.dialog->gone)
        {
            if (! exporting.sheetAppears)
                return;
            openGoToFolder (exporting.dialog, [this] (const std::string& path) { exporting.folder = path; });
            return;
        }
        if (posted.code == 5 && (posted.flags & 0x120000) == 0x120000 && panel && ! panel->gone)
        {
            if (! sheetAppears)
                return;
            openGoToFolder (panel, [this] (const std::string& path) {
                // Shows the last part of the path: "/tmp/kick.wav" gives "kick.wav | 44.1 kHz | 16
                // bit". Without a slash, find_last_of() returns npos, adding 1 wraps to 0 and the
                // whole text is shown.
                panel->add ("AXStaticText", { { "AXValue", path.substr (path.find_last_of ('/') + 1) + " | 44.1 kHz | 16 bit" } });
            });
            return;
        }
        // Command with the Delete key removes a track only when no text field has the focus. A
        // negative deleteDelay counts the key and deletes nothing.
        if (posted.code == 51 && (posted.flags & event::commandFlag) != 0 && ! focused)
        {
            ++deleteKeys;
            if (deleteDelay == 0.0)
                deleteSelected();
            else if (deleteDelay > 0.0)
                desktop.clock.after (deleteDelay, [this] { deleteSelected(); });
            return;
        }
        // Command with Option and A. This test must stay ahead of the Command-A test below, which
        // looks at the Command bit alone and would take the chord for Select All in a focused
        // field.
        if (posted.code == 0 && (posted.flags & 0x180000) == 0x180000)
        {
            ++chords;
            if (chordDelay == 0.0)
                addNewAudioTrack();
            else if (chordDelay > 0.0)
                desktop.clock.after (chordDelay, [this] { addNewAudioTrack(); });
            return;
        }
        // Return moves the playhead only if addTransport() made a play button and no field has the
        // focus; in a focused field it ends the editing instead.
        if (posted.code == 36 && playButton && ! focused)
        {
            ++transport.returns;
            if (transport.returnWorks)
                returnToStart();
            return;
        }
        if (! focused)
            return;
        if (posted.code == 36)
        {
            ++focused->returns;
            focused->editing = false;
            // onDone may reset focused, as the Go to Folder and rename handlers do, so nothing may
            // use focused after this call. The field itself lives on in fields.
            if (focused->onDone)
                focused->onDone();
            return;
        }
        if (posted.code == 0 && (posted.flags & event::commandFlag) != 0)
        {
            focused->selectedAll = true;
            return;
        }
        const char c = reverseKey (posted.code, (posted.flags & event::shiftFlag) != 0);
        // The first character after Select All replaces the typed text. AXValue is left as it was,
        // but the handlers that read a field prefer typed when it is not empty.
        if (focused->selectedAll)
        {
            focused->typed.clear();
            focused->selectedAll = false;
        }
        focused->typed += c;
        return;
    }
    // A click takes effect on the left button's release; press and move events do nothing here.
    if (posted.kind == PostedEvent::Kind::mouse && posted.code == event::leftMouseUp && inFront)
        if (auto node = hit (posted.point))
        {
            // Recorded before the callback, which may rebuild the tree. The local node and the
            // entry in clicks keep the node alive while its own callback runs.
            clicks.emplace_back (node, posted.clickState);
            node->onClick (posted.clickState);
        }
}

// Adds the sheet to the holder, focuses its path field and returns at once. The chosen callback
// runs later, when the field's editing ends, and not at all if the holder has closed by then.
void FakeLogic::openGoToFolder (const NodeRef& holder, std::function<void (const std::string&)> chosen)
{
    auto sheet = holder->add ("AXSheet");
    auto field = addTextField (sheet, "path");
    field->node->set ("AXIdentifier", std::string ("PathTextField"));
    focus (field);
    std::weak_ptr<FakeField> weak = field;
    std::weak_ptr<FakeNode> weakSheet = sheet;
    std::weak_ptr<FakeNode> weakHolder = holder;
    field->onDone = [this, weak, weakSheet, weakHolder, chosen] {
        auto f = weak.lock();
        auto shown = weakSheet.lock();
        auto open = weakHolder.lock();
        if (! f || ! shown || ! open || open->gone)
            return;
        const auto* value = std::get_if<std::string> (&f->node->attributes["AXValue"]);
        // Typed keys win over a value written through accessibility. If neither is there, the
        // chosen callback receives an empty path.
        const std::string path = ! f->typed.empty() ? f->typed : value ? *value : std::string();
        // The sheet is gone and the focus cleared before the callback runs, so the callback sees
        // the holder as it will remain.
        open->remove (shown);
        shown->gone = true;
        focused.reset();
        chosen (path);
    };
}

namespace
{
// Looks at direct children only and returns the first match, so equal titles in different menus do
// not collide.
NodeRef childTitled (const NodeRef& parent, const std::string& title)
{
    for (const auto& child : parent->children)
    {
        const auto found = child->attributes.find ("AXTitle");
        if (found != child->attributes.end() && std::get_if<std::string> (&found->second) && std::get<std::string> (found->second) == title)
            return child;
    }
    return nullptr;
}

NodeRef submenuOf (const NodeRef& item)
{
    for (const auto& child : item->children)
        if (std::get_if<std::string> (&child->attributes["AXRole"]) && std::get<std::string> (child->attributes["AXRole"]) == "AXMenu")
            return child;
    return nullptr;
}
} // namespace

// Walks the path and creates only the levels that are missing, so {"File", "Export", ...} and
// {"File", "Import", ...} share one File item. The path must hold at least one title, as
// path.front() is read below.
MenuItemRef FakeLogic::addMenuItem (const std::vector<std::string>& path, std::function<void()> action)
{
    if (! menuBar)
        setMenuBar ({});
    NodeRef container = menuBar;
    NodeRef item;
    for (size_t i = 0; i < path.size(); ++i)
    {
        if (i > 0)
        {
            // Below the bar, each item keeps its entries in an AXMenu child, so the tree
            // alternates item, menu, item. The menu is made the first time an entry needs it.
            auto menu = submenuOf (item);
            if (! menu)
            {
                menu = item->add ("AXMenu");
                menu->onAction ("AXCancel", [this] {
                    if (menusCloseOnCancel)
                        closeMenus();
                    return true;
                });
            }
            container = menu;
        }
        item = childTitled (container, path[i]);
        if (! item)
        {
            item = container->add (i == 0 ? "AXMenuBarItem" : "AXMenuItem", { { "AXTitle", path[i] } });
            if (i == 0)
            {
                item->set ("AXSelected", false);
                item->onAction ("AXCancel", [this] {
                    if (menusCloseOnCancel)
                        closeMenus();
                    return true;
                });
            }
        }
    }
    auto made = std::make_shared<FakeMenuItem>();
    made->node = item;
    made->action = std::move (action);
    menuItems.push_back (made);
    std::weak_ptr<FakeMenuItem> weak = made;
    const std::string top = path.front();
    item->onAction ("AXPress", [this, weak, top] {
        auto m = weak.lock();
        if (! m)
            return false;
        // Counted before the checks below, so an ignored press shows up in presses too.
        ++m->presses;
        if (m->leavesMenuOpen)
            openMenu (top);
        // Returns true although nothing happens: the caller is told that the press worked and has
        // to notice the missing effect itself.
        if (m->ignoresPress || ! m->action)
            return true;
        if (m->delay > 0.0)
            desktop.clock.after (m->delay, m->action);
        else
            m->action();
        return true;
    });
    return made;
}

// A menu counts as open when its bar item has AXSelected set; no other state records it. An
// unknown title, or no bar, changes nothing.
void FakeLogic::openMenu (const std::string& title)
{
    if (menuBar)
        if (auto item = childTitled (menuBar, title))
            item->set ("AXSelected", true);
}

void FakeLogic::closeMenus()
{
    if (popup)
    {
        // Marked gone before it leaves the window, so that code still holding the pop-up can tell
        // that it has closed.
        popup->gone = true;
        if (auto window = popup->parent.lock())
            window->remove (popup);
        popup.reset();
    }
    if (menuBar)
        for (const auto& item : menuBar->children)
            item->set ("AXSelected", false);
}

// Brings the button's value, the menu item's title and the Mixer area in line with one flag.
// Whichever control was added is updated, so button and menu can exist together or alone.
void FakeLogic::setInspectorShown (bool shown)
{
    inspectorShown = shown;
    if (inspectorButton)
        inspectorButton->set ("AXValue", std::int64_t (shown ? 1 : 0));
    if (inspectorItem)
        inspectorItem->node->set ("AXTitle", std::string (shown ? "Hide Inspector" : "Show Inspector"));
    if (inspectorWindow)
    {
        if (mixer)
            inspectorWindow->remove (mixer);
        // The area is dropped on each call and made anew when shown, so a Mixer node held from
        // before does not come back after hiding and showing.
        mixer.reset();
        if (shown && mixerComesWithInspector)
        {
            mixer = inspectorWindow->add ("AXLayoutArea", { { "AXDescription", std::string ("Mixer") } });
            // Beside the Tracks area, so that clicks on headers never land on a strip.
            mixer->setFrame ({ { 320, 400 }, { 200, 400 } });
        }
    }
    // Has to come last: it puts the strips into the mixer just made, and retires the old strip
    // nodes when there is none.
    layoutStrips();
}

NodeRef FakeLogic::addInspectorButton (const NodeRef& window)
{
    inspectorWindow = window;
    inspectorButton = window->add ("AXCheckBox", { { "AXDescription", std::string ("Inspector") } });
    inspectorButton->setFrame ({ { 20, 40 }, { 24, 24 } });
    inspectorButton->onClick = [this] (int) { setInspectorShown (! inspectorShown); };
    // Applies the current state to the new button, which has no value until then. It also builds
    // the Mixer area if the Inspector starts out shown.
    setInspectorShown (inspectorShown);
    return inspectorButton;
}

MenuItemRef FakeLogic::addInspectorMenu (const NodeRef& window)
{
    inspectorWindow = window;
    inspectorItem = addMenuItem ({ "View", "Show Inspector" });
    // Set after the item was made, which works because the press handler looks up the action when
    // it runs.
    inspectorItem->action = [this] { setInspectorShown (! inspectorShown); };
    setInspectorShown (inspectorShown);
    return inspectorItem;
}

NodeRef FakeLogic::addTracksArea (const NodeRef& window, int visibleRows)
{
    auto area = window->add ("AXGroup", { { "AXDescription", std::string ("Tracks") } });
    // The viewport has room for visibleRows headers. Headers beyond it still exist, but with
    // frames outside this rectangle until scrolling moves them in.
    tracksViewport = { { 0, 200 }, { 300, rowHeight * visibleRows } };
    auto scroll = area->add ("AXScrollArea");
    scroll->setFrame (tracksViewport);
    tracksContent = scroll->add ("AXGroup");
    tracksContainer = tracksContent->add ("AXGroup", { { "AXDescription", std::string ("Tracks header") } });
    scrollBar = area->add ("AXScrollBar", { { "AXValue", 0.0 } });
    scrollBar->setFrame ({ { 300, 200 }, { 15, rowHeight * visibleRows } });
    scrollBar->onSet = [this] (const std::string& name, const AttrValue& value) {
        if (name != "AXValue")
            return false;
        const double* position = std::get_if<double> (&value);
        if (! position)
            return false;
        // The bar's 0 to 1 covers the rows that do not fit. With 10 tracks and 4 visible rows, 0.5
        // scrolls by three rows; when all rows fit the range is 0 and the offset stays 0.
        const double scrollable = std::max (0.0, rowHeight * static_cast<double> (tracks.size()) - tracksViewport.size.height);
        scrollTo (std::clamp (*position, 0.0, 1.0) * scrollable);
        return true;
    };
    inspectorName = window->add ("AXTextField", { { "AXIdentifier", std::string ("_NS:10") }, { "AXValue", std::string() } });
    layoutTracks();
    return area;
}

TrackRef FakeLogic::addTrack (const std::string& name, bool audio)
{
    auto track = std::make_shared<FakeTrack>();
    // Indexes start at 1 and follow the position in tracks; removeTrack() numbers them anew to
    // keep it so.
    track->index = static_cast<std::int64_t> (tracks.size()) + 1;
    track->name = name;
    track->audio = audio;
    track->header = tracksContainer->add ("AXLayoutItem");
    // The track owns the header, so the header's callback must not own the track.
    std::weak_ptr<FakeTrack> weak = track;
    track->header->onClick = [this, weak] (int) {
        if (auto t = weak.lock())
        {
            ++t->headerClicks;
            selectTrack (t);
        }
    };
    tracks.push_back (track);
    refreshTrack (track);
    layoutTracks();
    return track;
}

// Rebuilds the header's controls from the track's state. The header node and its onClick stay, but
// the Mute, Record Enable and Input Monitoring nodes are replaced, so one held across a refresh is
// out of date.
void FakeLogic::refreshTrack (const TrackRef& track)
{
    auto& header = track->header;
    header->set ("AXDescription", "Track " + std::to_string (track->index) + " \xE2\x80\x9C" + track->name + "\xE2\x80\x9D");
    header->children.clear();
    if (track->hasMute)
    {
        track->mute = header->add ("AXCheckBox", { { "AXDescription", std::string ("Mute") }, { "AXValue", std::int64_t (track->muted ? 1 : 0) } });
        std::weak_ptr<FakeTrack> weak = track;
        track->mute->onClick = [this, weak] (int) {
            auto t = weak.lock();
            if (! t)
                return;
            ++t->muteClicks;
            // Flips whatever state holds when it runs, so two clicks within the delay cancel out.
            // It goes through late->mute and not the clicked node, because a refresh may have
            // replaced the checkbox in the meantime.
            auto flip = [this, weak] {
                if (auto late = weak.lock())
                {
                    late->muted = ! late->muted;
                    late->mute->set ("AXValue", std::int64_t (late->muted ? 1 : 0));
                }
            };
            // A negative delay means that the click is counted and the mute never changes.
            if (t->muteDelay < 0.0)
                return;
            if (t->muteDelay > 0.0)
                desktop.clock.after (t->muteDelay, flip);
            else
                flip();
        };
    }
    if (track->audio)
    {
        // With selectionByRecordEnable, "2" marks the selected track and hides its armed state;
        // otherwise "1" is armed and "0" is not.
        const bool showsSelection = selectionByRecordEnable && selected == track && ! track->selectionDisarmed;
        track->recordEnable = header->add ("AXCheckBox", { { "AXDescription", std::string ("Record Enable") },
                                                           { "AXValue", std::string (showsSelection ? "2" : track->armed ? "1" : "0") } });
        std::weak_ptr<FakeTrack> weak = track;
        track->recordEnable->onClick = [weak] (int) {
            auto t = weak.lock();
            if (! t)
                return;
            ++t->recordClicks;
            if (! t->recordClickWorks)
                return;
            // A click on "2" takes the mark away before any arming: successive clicks read "2",
            // "0", "1", "0". selectionDisarmed keeps a later refresh from bringing the "2" back.
            if (t->recordEnable->attributes["AXValue"] == AttrValue (std::string ("2")))
            {
                t->selectionDisarmed = true;
                t->armed = false;
                t->recordEnable->set ("AXValue", std::string ("0"));
                return;
            }
            t->armed = ! t->armed;
            t->recordEnable->set ("AXValue", std::string (t->armed ? "1" : "0"));
        };
        if (track->inputMonitoring)
        {
            auto monitoring = header->add ("AXCheckBox", { { "AXDescription", std::string ("Input Monitoring") }, { "AXValue", *track->inputMonitoring } });
            monitoring->onClick = [weak, node = std::weak_ptr<FakeNode> (monitoring)] (int) {
                auto t = weak.lock();
                auto n = node.lock();
                if (! t || ! n)
                    return;
                t->inputMonitoring = *t->inputMonitoring == "1" ? "0" : "1";
                n->set ("AXValue", *t->inputMonitoring);
            };
        }
    }
    for (const auto& child : header->children)
        child->parent = header;
    // The new controls have no frames yet, and a click cannot hit them until this places them.
    layoutTracks();
}

// Accepts null, which clears the selection and the Inspector's name field.
void FakeLogic::selectTrack (const TrackRef& track)
{
    selected = track;
    if (inspectorName)
        inspectorName->set ("AXValue", track ? track->name : std::string());
    // All tracks are refreshed, not just the new one, since the previously selected track may have
    // to lose its "2" in Record Enable.
    for (const auto& t : tracks)
        refreshTrack (t);
    layoutStrips();
}

// Takes an offset in points, not the scroll bar's 0 to 1, and does not clamp it; the scroll bar's
// handler clamps before calling.
void FakeLogic::scrollTo (double offset)
{
    scrollOffset = offset;
    layoutTracks();
}

void FakeLogic::layoutTracks()
{
    if (! tracksContent)
        return;
    // Scrolling down moves the content up: row i lies at top + i * rowHeight, so a row above the
    // viewport gets a y below 200.
    const double top = tracksViewport.minY() - scrollOffset;
    const double height = std::max (rowHeight * static_cast<double> (tracks.size()), 1.0);
    tracksContent->setFrame ({ { 0, top }, { 300, height } });
    tracksContainer->setFrame ({ { 0, top }, { 300, height } });
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const double y = top + rowHeight * static_cast<double> (i);
        tracks[i]->header->setFrame ({ { 0, y }, { 300, rowHeight } });
        // Controls are placed by their order in the header, 25 points apart. Mute is at 200 and
        // Record Enable at 225, but without Mute, Record Enable moves to 200.
        double x = 200;
        for (const auto& child : tracks[i]->header->children)
        {
            child->setFrame ({ { x, y + 10 }, { 20, 20 } });
            x += 25;
        }
    }
}

// Also works for a node that is not in windows, such as the export sheet: the erase finds nothing
// and the node is still marked gone.
void FakeLogic::close (const NodeRef& window)
{
    windows.erase (std::remove (windows.begin(), windows.end(), window), windows.end());
    window->gone = true;
}
} // namespace vesk::logic::fake

namespace vesk::logic::fake
{
namespace
{
// Marks the whole subtree, so that a reference to a button deep inside a discarded strip reads as
// gone too, not just the strip.
void forget (const NodeRef& node)
{
    node->gone = true;
    for (const auto& child : node->children)
        forget (child);
}

// A menu entry that does nothing itself when pressed (its submenu is there).
NodeRef entry (const NodeRef& menu, const std::string& title, std::function<bool()> press = [] { return true; })
{
    auto made = menu->add ("AXMenuItem", { { "AXTitle", title } });
    made->onAction ("AXPress", std::move (press));
    return made;
}
} // namespace

// Finds what is at a point, while hit() finds what reacts to a click: nodes without onClick count
// here, a gone node hides its subtree, and the window added last is searched first.
NodeRef FakeLogic::elementAt (Point point) const
{
    std::function<NodeRef (const NodeRef&)> deepest = [&] (const NodeRef& node) -> NodeRef {
        if (node->gone)
            return nullptr;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            if (auto inner = deepest (*it))
                return inner;
        const auto position = node->attributes.find ("AXPosition");
        const auto extent = node->attributes.find ("AXSize");
        if (position == node->attributes.end() || extent == node->attributes.end())
            return nullptr;
        const auto* p = std::get_if<Point> (&position->second);
        const auto* s = std::get_if<Size> (&extent->second);
        return p && s && Rect { *p, *s }.contains (point) ? node : nullptr;
    };
    const auto shown = shownWindows();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (auto node = deepest (*it))
            return node;
    return nullptr;
}

void FakeLogic::addStrips (const NodeRef& window, bool quickHelp, bool withMixerButton)
{
    stripsWindow = window;
    if (quickHelp)
    {
        quickHelpButton = window->add ("AXCheckBox", { { "AXDescription", std::string ("Quick Help") } });
        quickHelpButton->setFrame ({ { 1100, 40 }, { 24, 24 } });
        quickHelpButton->onClick = [this] (int) {
            ++quickHelpClicks;
            // The new state is fixed at the click, so two clicks within the delay set the same
            // state twice. The mute toggle behaves the other way.
            const bool to = ! quickHelpOn;
            if (quickHelpDelay < 0.0)
                return;
            if (quickHelpDelay > 0.0)
                desktop.clock.after (quickHelpDelay, [this, to] { setQuickHelp (to); });
            else
                setQuickHelp (to);
        };
        setQuickHelp (quickHelpOn);
    }
    inspectorGroup = window->add ("AXGroup", { { "AXDescription", std::string ("Inspector") } });
    if (withMixerButton)
    {
        mixerButton = window->add ("AXCheckBox", { { "AXDescription", std::string ("Mixer") }, { "AXValue", std::int64_t (0) } });
        mixerButton->setFrame ({ { 60, 40 }, { 24, 24 } });
        mixerButton->onClick = [this] (int) {
            ++mixerClicks;
            mixerShown = ! mixerShown;
            layoutStrips();
        };
    }
    layoutStrips();
}

// Moves the existing strips through positionStrips() and does not rebuild them, so strip nodes
// found before the change remain valid.
void FakeLogic::setQuickHelp (bool on)
{
    quickHelpOn = on;
    if (quickHelpButton)
        quickHelpButton->set ("AXValue", std::int64_t (on ? 1 : 0));
    positionStrips();
}

SectionRef FakeLogic::addSection (const std::string& title)
{
    auto section = std::make_shared<FakeSection>();
    section->title = title;
    // Triangles are stacked 30 points apart: the first section is at 100, the second at 130.
    const double y = 100.0 + 30.0 * static_cast<double> (sections.size());
    auto group = inspectorGroup->add ("AXGroup");
    group->add ("AXStaticText", { { "AXValue", title + ": Audio 1" } });
    section->triangle = group->add ("AXDisclosureTriangle");
    section->triangle->setFrame ({ { 5, y }, { 12, 12 } });
    std::weak_ptr<FakeSection> weak = section;
    auto toggle = [this, weak] {
        // A section with folds unset takes the click or press and stays as it is.
        if (auto s = weak.lock(); s && s->folds)
        {
            s->open = ! s->open;
            s->triangle->set ("AXValue", std::int64_t (s->open ? 1 : 0));
            positionStrips();
        }
    };
    section->triangle->onClick = [this, weak, toggle] (int) {
        auto s = weak.lock();
        if (! s || s->foldDelay < 0.0)
            return;
        if (s->foldDelay > 0.0)
            desktop.clock.after (s->foldDelay, toggle);
        else
            toggle();
    };
    // The press toggles at once and ignores foldDelay, which applies to clicks alone.
    section->triangle->onAction ("AXPress", [toggle] {
        toggle();
        return true;
    });
    section->triangle->set ("AXValue", std::int64_t (1));
    sections.push_back (section);
    return section;
}

// Gives how many points the strips are shifted up from their full position. Each folded section
// gives back foldHeight, and so does Quick Help when its button exists and it is off. With
// stripTopHidden 50 and foldHeight 30, one fold leaves 20 and two leave 0, not -10.
double FakeLogic::stripClip() const
{
    double room = quickHelpButton && ! quickHelpOn ? foldHeight : 0.0;
    for (const auto& section : sections)
        if (! section->open)
            room += foldHeight;
    return std::max (0.0, stripTopHidden - room);
}

// Builds one strip's nodes from its state and lists the item in stripNodes for the next rebuild.
// The callbacks keep a plain pointer to the strip, so the strip must outlive both the nodes and
// any slot menu opened from them.
NodeRef FakeLogic::stripNode (const NodeRef& area, FakeStrip& strip, const std::string& name, Rect frame)
{
    auto item = area->add ("AXLayoutItem");
    item->setFrame (frame);
    stripNodes.push_back (item);
    const double x = frame.minX(), y = frame.minY();
    if (strip.channelMode)
    {
        auto mode = item->add ("AXButton", { { "AXDescription", std::string ("channel mode") }, { "AXValue", *strip.channelMode } });
        mode->setFrame ({ { x + 5, y }, { 20, 8 } });
        FakeStrip* owner = &strip;
        mode->onClick = [this, owner] (int) {
            if (! channelModeClickWorks || ! owner->channelMode)
                return;
            owner->channelMode = *owner->channelMode == "Mono" ? "Stereo" : "Mono";
            layoutStrips();
        };
    }
    for (size_t i = 0; i < strip.slots.size(); ++i)
    {
        // Slots are 20 points apart and 18 high: in a strip whose top is at 400, slot 2 begins at
        // 450.
        const Rect slotFrame { { x + 5, y + 10 + 20.0 * static_cast<double> (i) }, { 180, 18 } };
        FakeStrip* owner = &strip;
        // An empty slot is a single button that opens the insert menu. A filled one is a group,
        // with "open" on the left 20 points and "list" on the other 160, whose menu also offers
        // removal.
        if (! strip.slots[i])
        {
            auto button = item->add ("AXButton", { { "AXDescription", std::string ("audio plug-in") } });
            button->setFrame (slotFrame);
            button->onClick = [this, owner, i, slotFrame] (int) { openSlotMenu (owner, i, slotFrame, false); };
            continue;
        }
        auto group = item->add ("AXGroup", { { "AXDescription", *strip.slots[i] } });
        group->setFrame (slotFrame);
        auto openButton = group->add ("AXButton", { { "AXDescription", std::string ("open") } });
        openButton->setFrame ({ slotFrame.origin, { 20, 18 } });
        // The name is copied, so the button opens the plug-in it was drawn for and does not depend
        // on the slot afterwards.
        openButton->onClick = [this, name = *strip.slots[i]] (int) { addPluginWindow (name); };
        const Rect listFrame { { slotFrame.minX() + 20, slotFrame.minY() }, { 160, 18 } };
        auto list = group->add ("AXButton", { { "AXDescription", std::string ("list") } });
        list->setFrame (listFrame);
        list->onClick = [this, owner, i, listFrame] (int) { openSlotMenu (owner, i, listFrame, true); };
    }
    auto field = item->add ("AXTextField", { { "AXDescription", std::string ("name") }, { "AXValue", name } });
    field->setFrame ({ { x + 5, y + 190 }, { 180, 16 } });
    if (strip.record)
        item->add ("AXCheckBox", { { "AXDescription", std::string ("record") }, { "AXValue", std::int64_t (0) } });
    if (strip.bounce)
        item->add ("AXButton", { { "AXDescription", std::string ("bounce") } });
    return item;
}

// Discards the strip nodes and builds them again from the tracks, the output and the flags. Call
// it after a change to slots, selection or mixer visibility; nodes held from before are then
// marked gone.
void FakeLogic::layoutStrips()
{
    for (const auto& node : stripNodes)
    {
        forget (node);
        if (auto area = node->parent.lock())
            area->remove (node);
    }
    stripNodes.clear();
    if (! stripsWindow)
        return;
    if (mixerButton)
        mixerButton->set ("AXValue", std::int64_t (mixerShown ? 1 : 0));
    if (mixer)
    {
        // Remembers the clip these frames were laid out with, because positionStrips() moves them
        // by the difference from it.
        laidClip = stripClip();
        const double top = 400.0 - laidClip;
        // The Inspector shows the selected track's strip, with the output beside it if
        // outputInInspector is set. With nothing selected, the output still keeps its place at
        // 420.
        if (selected)
            stripNode (mixer, selected->strip, selected->name, { { 320, top }, { 100, 210 } });
        if (outputInInspector)
            stripNode (mixer, output, outputName, { { 420, top }, { 100, 210 } });
    }
    if (mixerWindowArea)
    {
        stripsWindow->remove (mixerWindowArea);
        forget (mixerWindowArea);
        mixerWindowArea.reset();
    }
    if (mixerShown)
    {
        mixerWindowArea = stripsWindow->add ("AXLayoutArea", { { "AXDescription", std::string ("Channel Strips") } });
        mixerWindowArea->setFrame ({ { 540, 500 }, { 900, 220 } });
        // Here all tracks get a strip, 100 points apart, and the output follows the last: with two
        // tracks it is at 740. These strips do not depend on the Inspector's clip.
        double x = 540;
        for (const auto& track : tracks)
        {
            stripNode (mixerWindowArea, track->strip, track->name, { { x, 500 }, { 100, 210 } });
            x += 100;
        }
        stripNode (mixerWindowArea, output, outputName, { { x, 500 }, { 100, 210 } });
    }
}

void FakeLogic::positionStrips()
{
    // Folding moves the Inspector's strips; their elements stay the same.
    const double shift = laidClip - stripClip();
    // If the clip goes from 50 to 20, the shift is 30 and the strips move 30 points down. Storing
    // the new clip makes a second call without another fold shift by 0.
    laidClip = stripClip();
    // Frames are absolute, so each descendant with a position has to move along with its strip.
    // The Mixer area itself stays where it is.
    std::function<void (const NodeRef&)> move = [&] (const NodeRef& node) {
        const auto found = node->attributes.find ("AXPosition");
        if (found != node->attributes.end())
            if (auto* p = std::get_if<Point> (&found->second))
                p->y += shift;
        for (const auto& child : node->children)
            move (child);
    };
    if (mixer)
        for (const auto& item : mixer->children)
            move (item);
}

// Without closeButton the window offers no control of its own for closing it.
NodeRef FakeLogic::addPluginWindow (const std::string& title, bool closeButton)
{
    auto window = addWindow (title, "AXFloatingWindow", std::nullopt, { { 500, 200 }, { 400, 300 } });
    if (closeButton)
    {
        std::weak_ptr<FakeNode> weak = window;
        window->add ("AXButton", { { "AXDescription", std::string ("close") } })->onAction ("AXPress", [this, weak] {
            if (auto open = weak.lock())
                close (open);
            return true;
        });
    }
    return window;
}

void FakeLogic::openSlotMenu (FakeStrip* strip, size_t slot, Rect frame, bool forRemoval)
{
    // Closes a pop-up that is still open first, so there is one at most and popup can refer to it.
    closeMenus();
    if (! stripsWindow)
        return;
    openedMenus.push_back (forRemoval ? "list" : "slot");
    popup = stripsWindow->add ("AXMenu");
    popup->setFrame ({ { frame.minX() + 2, frame.minY() }, { 200, 300 } });
    // The delay rule for inserting and removing: negative means that it never happens, zero at
    // once, and positive later on the virtual clock.
    auto later = [this] (double delay, std::function<void()> effect) {
        if (delay < 0.0)
            return;
        if (delay > 0.0)
            desktop.clock.after (delay, std::move (effect));
        else
            effect();
    };
    // Captures by value, later included, because the menu entries run it after this method has
    // returned.
    auto insert = [this, strip, slot, later] (const std::string& name) {
        // The menu closes whatever insertDelay says, so with a negative delay the choice looks
        // accepted while the slot stays empty.
        closeMenus();
        later (insertDelay, [this, strip, slot, name] {
            // Checked when the effect runs, as the strip may have fewer slots by then than when
            // the menu opened.
            if (slot < strip->slots.size())
                strip->slots[slot] = name;
            if (opensPluginWindow)
                addPluginWindow (name);
            layoutStrips();
        });
    };
    if (forRemoval)
        entry (popup, "No Plug-in", [this, strip, slot, later] {
            closeMenus();
            // The hook runs after the menu has closed and before the slot is cleared, even if
            // removeDelay is 0.
            if (onNoPlugin)
                onNoPlugin();
            later (removeDelay, [this, strip, slot] {
                if (slot < strip->slots.size())
                    strip->slots[slot].reset();
                layoutStrips();
            });
            return true;
        });
    auto units = entry (popup, "Audio Units")->add ("AXMenu");
    for (const auto& maker : audioUnits)
    {
        auto made = entry (units, maker.title);
        if (! maker.hasSubmenu)
            continue;
        auto plugins = made->add ("AXMenu");
        for (const auto& plugin : maker.plugins)
        {
            const std::string name = plugin.name;
            // A plug-in without formats is inserted by pressing its name. Otherwise its name leads
            // to one more menu, and the format pressed there is recorded while the slot still
            // receives just the name.
            if (plugin.formats.empty())
            {
                entry (plugins, name, [insert, name] {
                    insert (name);
                    return true;
                });
                continue;
            }
            auto formats = entry (plugins, name)->add ("AXMenu");
            for (const auto& format : plugin.formats)
                entry (formats, format, [this, insert, name, format] {
                    pressedFormats.push_back (format);
                    insert (name);
                    return true;
                });
        }
    }
}
} // namespace vesk::logic::fake

namespace vesk::logic::fake
{
namespace
{
// Depth first, testing the node itself before its children, and returns the first match or null.
NodeRef findDescribed (const NodeRef& node, const std::string& description)
{
    const auto found = node->attributes.find ("AXDescription");
    if (found != node->attributes.end() && std::get_if<std::string> (&found->second) && std::get<std::string> (found->second) == description)
        return node;
    for (const auto& child : node->children)
        if (auto inner = findDescribed (child, description))
            return inner;
    return nullptr;
}
} // namespace

std::vector<std::int64_t> FakeLogic::position() const
{
    // Time from finished runs plus the current one, which is cut off at runningUntil. That bound
    // lets the playhead stop, or drift on for a while, without any scheduled event.
    double t = transport.accumulated;
    if (transport.runningSince)
        t += std::max (0.0, std::min (desktop.clock.now(), transport.runningUntil) - *transport.runningSince);
    // Whole ticks first, so that rounding in virtual time never shows.
    const auto ticks = static_cast<std::int64_t> (std::floor (t * 960.0 + 1e-6));
    // The rate is fixed at 960 ticks per second, with 480 to a beat and 1920 to a bar of four
    // beats. At 2.75 s there are 2640 ticks: one bar, one beat and 240 ticks, so the result is {2,
    // 2, 1, 241}. The third field is constant.
    const auto bar = ticks / 1920, beat = (ticks % 1920) / 480, tick = ticks % 480;
    return { 1 + bar, 1 + beat, 1, 1 + tick };
}

void FakeLogic::startPlaying()
{
    if (transport.playing)
        return;
    const auto now = desktop.clock.now();
    // Adds the previous run to accumulated before runningSince is overwritten; without this the
    // playhead would jump back by that run's length.
    if (transport.runningSince)
        transport.accumulated += std::max (0.0, std::min (now, transport.runningUntil) - *transport.runningSince);
    transport.runningSince = now;
    // So far ahead that the run has no end in practice; stopPlaying() sets the real one.
    transport.runningUntil = 1e300;
    transport.playing = true;
}

void FakeLogic::stopPlaying()
{
    if (! transport.playing)
        return;
    transport.playing = false;
    // runningSince stays set, so position() still counts this run. With movesAfterStop 0.5, the
    // playhead goes on for half a second after playing has turned false.
    transport.runningUntil = desktop.clock.now() + transport.movesAfterStop;
}

void FakeLogic::returnToStart()
{
    transport.accumulated = 0.0;
    // Dropping the run also ends any movement left over from a stop. While playing, a fresh run
    // starts from zero below.
    transport.runningSince.reset();
    if (transport.playing)
    {
        transport.runningSince = desktop.clock.now();
        transport.runningUntil = 1e300;
    }
}

void FakeLogic::addTransport (const NodeRef& window)
{
    // Reuses the playhead made by addControlBar() if the window has one, so call that first when
    // both are wanted; otherwise a small Control Bar is added for it.
    auto playhead = findDescribed (window, "Playhead Position");
    if (! playhead)
        playhead = window->add ("AXGroup", { { "AXDescription", std::string ("Control Bar") } })
                       ->add ("AXGroup", { { "AXDescription", std::string ("Playhead Position") } });
    auto bar = playhead->parent.lock();
    for (int i = 0; i < 4; ++i)
    {
        auto slider = playhead->add ("AXSlider");
        slider->computed["AXValue"] = [this, i]() -> AttrValue {
            // Sliders from transport.fields on have no value and take the role of a static text.
            // With fields at 2, just bar and beat remain.
            if (i >= transport.fields)
                return {};
            if (i == transport.blankField)
                return std::string();
            return std::to_string (position()[static_cast<size_t> (i)]);
        };
        slider->computed["AXRole"] = [this, i]() -> AttrValue { return std::string (i < transport.fields ? "AXSlider" : "AXStaticText"); };
    }
    // The count refers to a member of transport and rises even when the control is set not to
    // work. The lambda is captured by value below, since it is local to this method.
    auto act = [this] (int& count, bool works, std::function<void()> effect) {
        ++count;
        if (! works)
            return;
        if (transport.reactDelay > 0.0)
            desktop.clock.after (transport.reactDelay, std::move (effect));
        else
            effect();
    };
    playButton = bar->add ("AXCheckBox", { { "AXDescription", std::string ("Play") } });
    playButton->setFrame ({ { 400, 40 }, { 24, 24 } });
    playButton->computed["AXValue"] = [this]() -> AttrValue {
        // With buttonShowsPlaying unset the button stays at 0 while the position advances, so the
        // two signals can disagree.
        return std::int64_t (transport.playing && transport.buttonShowsPlaying ? 1 : 0);
    };
    playButton->onAction ("AXPress", [this, act] {
        act (transport.playPresses, transport.pressWorks, [this] { startPlaying(); });
        return true;
    });
    playButton->onClick = [this, act] (int) { act (transport.playClicks, transport.clickWorks, [this] { startPlaying(); }); };
    stopButton = bar->add ("AXButton", { { "AXDescription", std::string ("Stop") } });
    stopButton->setFrame ({ { 430, 40 }, { 24, 24 } });
    stopButton->onAction ("AXPress", [this, act] {
        act (transport.stopPresses, transport.pressWorks, [this] { stopPlaying(); });
        return true;
    });
    stopButton->onClick = [this, act] (int) { act (transport.stopClicks, transport.clickWorks, [this] { stopPlaying(); }); };
}
} // namespace vesk::logic::fake

namespace vesk::logic::fake
{
TrackRef FakeLogic::addNewAudioTrack()
{
    TrackRef made;
    // Adds one track plus alsoAdds more and selects the last. With two tracks present and alsoAdds
    // 1, they are "Audio 3" and "Audio 4", and "Audio 4" is selected.
    for (int i = 0; i <= alsoAdds; ++i)
    {
        made = addTrack ("Audio " + std::to_string (tracks.size() + 1));
        made->strip.channelMode = newTrackMode;
        made->armed = newTracksArmed;
        if (newTracksArmed)
            made->inputMonitoring = std::string ("1");
    }
    // Also refreshes the headers, which addTrack() drew before armed and inputMonitoring were set.
    selectTrack (made);
    return made;
}

// Adds both the New Audio Track and the Rename Track commands, and returns the item of the first.
MenuItemRef FakeLogic::addTrackMenu()
{
    auto added = addMenuItem ({ "Track", "New Audio Track" }, [this] { addNewAudioTrack(); });
    addMenuItem ({ "Track", "Rename Track" }, [this] {
        if (! selected || ! mainWindow)
            return;
        // One field serves all renames. Its typed text is cleared below, or the previous name
        // would win over the new value.
        if (! renameField)
            renameField = addTextField (mainWindow, "track name");
        renameField->node->set ("AXValue", selected->name);
        renameField->editing = true;
        renameField->typed.clear();
        focus (renameField);
        std::weak_ptr<FakeField> weak = renameField;
        renameField->onDone = [this, weak] {
            auto field = weak.lock();
            // With renameApplies unset, the edit ends but the track keeps its name and the field
            // keeps the focus.
            if (! field || ! selected || ! renameApplies)
                return;
            const auto* value = std::get_if<std::string> (&field->node->attributes["AXValue"]);
            // Typed keys come first, then the field's value, which starts as the current name, so
            // confirming without a change keeps the name.
            selected->name = ! field->typed.empty() ? field->typed : value ? *value : selected->name;
            focused.reset();
            selectTrack (selected);
        };
    });
    return added;
}
} // namespace vesk::logic::fake

namespace vesk::logic::fake
{
void FakeLogic::layoutLanes()
{
    if (! lanes)
        return;
    // The lanes are built anew each time; the old ones are marked gone for anyone who still holds
    // them.
    for (const auto& child : lanes->children)
        child->gone = true;
    lanes->children.clear();
    lanes->add ("AXValueIndicator", { { "AXDescription", std::string ("Playhead thumb") } })->setFrame ({ { 400, 190 }, { 10, 10 } });
    for (const auto& track : tracks)
    {
        auto lane = lanes->add ("AXLayoutArea", { { "AXDescription", "Track " + std::to_string (track->index) + " \xE2\x80\x9C" + track->name + "\xE2\x80\x9D" } });
        // Regions are kept per track in their own map, keyed by the track's address, and survive
        // each rebuild of the nodes. A track without any gets an empty lane.
        for (const auto& [description, x] : regions[track.get()])
            lane->add ("AXLayoutItem", { { "AXDescription", description } })->setFrame ({ { x, 200 }, { 120, 30 } });
    }
}

// Before addImport() there is no Lanes group: the result is null, but the region is stored and
// appears once the group is made.
NodeRef FakeLogic::addRegion (const TrackRef& track, const std::string& description, double x)
{
    regions[track.get()].emplace_back (description, x);
    layoutLanes();
    return lanes;
}

void FakeLogic::addImport (const NodeRef& window)
{
    lanes = window->add ("AXGroup", { { "AXDescription", std::string ("Lanes") } });
    layoutLanes();
    addMenuItem ({ "File", "Import", "Audio File\xE2\x80\xA6" }, [this] {
        panel = addWindow ("Import Audio File", "AXDialog", std::nullopt, { { 300, 200 }, { 600, 400 } });
        panel->set ("AXIdentifier", std::string ("open-panel"));
        auto finish = [this] {
            close (panel);
            // The target is fixed when the panel closes, so selecting another track during
            // importDelay does not redirect the import.
            const auto target = selected;
            desktop.clock.after (importDelay, [this, target] {
                // Alerts and regions arrive at the same moment; the regions do not wait for an
                // answer to the alerts.
                for (int i = 0; i < sampleRateAlerts; ++i)
                    addAlert ({ "Change project sample rate to 44.1 kHz?" }, { "Convert File", "Don't Convert" });
                for (const auto& text : otherAlerts)
                    addAlert ({ text }, { "OK" });
                // With no track selected, the alerts still come up but no region is added.
                if (target)
                    for (const auto& region : importRegions)
                        regions[target.get()].emplace_back (region.description, region.x);
                layoutLanes();
            });
        };
        auto open = panel->add ("AXButton", { { "AXIdentifier", std::string ("OKButton") }, { "AXTitle", std::string ("Open") } });
        open->setFrame ({ { 800, 560 }, { 80, 24 } });
        open->onAction ("AXPress", [this, finish] {
            // A press can be set to have no effect, while a click on the same button finishes the
            // import regardless.
            if (openPressWorks)
                finish();
            return true;
        });
        open->onClick = [this, finish] (int) {
            ++openClicks;
            finish();
        };
        panel->add ("AXButton", { { "AXIdentifier", std::string ("CancelButton") }, { "AXTitle", std::string ("Cancel") } })
            ->onAction ("AXPress", [this] {
                ++cancels;
                close (panel);
                return true;
            });
    });
}
} // namespace vesk::logic::fake

namespace vesk::logic::fake
{
void FakeLogic::removeTrack (const TrackRef& track)
{
    tracks.erase (std::remove (tracks.begin(), tracks.end(), track), tracks.end());
    tracksContainer->remove (track->header);
    track->header->gone = true;
    // Closes the gap in the numbering: after track 2 of 3 is removed, the former track 3 has index
    // 2. Headers and lanes carry the index in their description, so both are redone below.
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i]->index = static_cast<std::int64_t> (i) + 1;
    if (selected == track)
        selected.reset();
    // Called even if the selection is now empty, since it refreshes the remaining headers, clears
    // the Inspector's name and rebuilds the strips.
    selectTrack (selected);
    layoutLanes();
}

void FakeLogic::deleteSelected()
{
    // A copy, so that the alert's Delete button removes the track selected now, even if the
    // selection changes while the alert is open.
    const auto target = selected;
    if (! target)
        return;
    if (! asksAboutRegions)
    {
        removeTrack (target);
        return;
    }
    auto alert = addAlert ({ "Delete Track and Regions?", "The track holds regions." }, { "Delete", "Cancel" });
    for (const auto& child : alert->children)
        if (child->attributes["AXTitle"] == AttrValue (std::string ("Delete")))
        {
            // Replaces the handler from addAlert(), which would only close the alert. The new one
            // therefore has to record the press and close the alert itself. Cancel keeps the
            // ordinary handler.
            child->actions.clear();
            std::weak_ptr<FakeNode> weak = alert;
            child->onAction ("AXPress", [this, weak, target] {
                pressedButtons.push_back ("Delete");
                if (auto open = weak.lock())
                    close (open);
                removeTrack (target);
                return true;
            });
        }
}

// Runs the same deletion as the Command-Delete key, but deleteDelay does not apply here; a delay
// for this path is set on the returned item.
MenuItemRef FakeLogic::addDeleteCommand()
{
    return addMenuItem ({ "Track", "Delete Track" }, [this] { deleteSelected(); });
}
} // namespace vesk::logic::fake
