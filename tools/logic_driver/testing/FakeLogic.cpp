#include "tools/logic_driver/testing/FakeLogic.h"

#include "tools/logic_driver/src/Input.h"

#include <algorithm>
#include <functional>
#include <map>

namespace vesk::logic::fake
{
namespace
{
// The character a US key press types.
char reverseKey (int code, bool shift)
{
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
    element->computed["AXWindows"] = [this]() -> AttrValue {
        std::vector<ElementRef> list;
        for (const auto& window : shownWindows())
            list.push_back (window);
        return list;
    };
    element->computed["AXMainWindow"] = [this]() -> AttrValue {
        const auto shown = shownWindows();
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
    element->computed["AXMenuBar"] = [this]() -> AttrValue { return menuBar ? AttrValue (ElementRef (menuBar)) : AttrValue {}; };
    element->computed["AXFocusedUIElement"] = [this]() -> AttrValue {
        return focused ? AttrValue (ElementRef (focused->node)) : AttrValue {};
    };
    desktop.onEvent = [this] (const PostedEvent& posted) { deliver (posted); };
    element->onSet = [this] (const std::string& name, const AttrValue& value) {
        if (name == "AXFrontmost")
            ++frontmostWrites;
        element->attributes[name] = value;
        return true;
    };
}

std::vector<NodeRef> FakeLogic::shownWindows() const
{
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
    window->parent = element;
    window->onAction ("AXRaise", [] { return true; });
    windows.push_back (window);
    return window;
}

NodeRef FakeLogic::addProject (const std::string& name, const std::string& folder)
{
    mainWindow = addWindow (name + ".logicx - Tracks", "AXStandardWindow", "file://" + folder + "/" + name + ".logicx/");
    return mainWindow;
}

NodeRef FakeLogic::addAlert (const std::vector<std::string>& texts, const std::vector<std::string>& buttons, bool staysOpen)
{
    auto alert = addWindow ("", "AXDialog", std::nullopt, { { 400, 300 }, { 420, 160 } });
    alert->attributes.erase ("AXTitle");
    alert->set ("AXDescription", std::string ("alert"));
    for (const auto& text : texts)
        alert->add ("AXStaticText", { { "AXValue", text } });
    for (const auto& title : buttons)
    {
        auto button = alert->add ("AXButton", { { "AXTitle", title } });
        std::weak_ptr<FakeNode> weakAlert = alert;
        button->onAction ("AXPress", [this, weakAlert, title, staysOpen] {
            pressedButtons.push_back (title);
            if (auto open = weakAlert.lock(); open && ! staysOpen)
                close (open);
            return true;
        });
    }
    return alert;
}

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
    std::weak_ptr<FakeField> weak = field;
    field->node->onSet = [this, weak] (const std::string& name, const AttrValue& value) {
        auto f = weak.lock();
        if (! f)
            return false;
        if (name == "AXFocused")
        {
            if (std::get_if<bool> (&value) && std::get<bool> (value))
                focus (f);
            return true;
        }
        if (name != "AXValue" || f->takes == FakeField::Takes::nothing)
            return false;
        const auto* text = std::get_if<std::string> (&value);
        if (! text)
            return false;
        f->node->attributes["AXValue"] = f->takes == FakeField::Takes::altered ? *text + " 1" : *text;
        return true;
    };
    field->node->onAction ("AXConfirm", [weak] {
        auto f = weak.lock();
        if (! f || ! f->confirms)
            return false;
        if (! f->staysEditing)
            f->editing = false;
        return true;
    });
    fields.push_back (field);
    return field;
}

void FakeLogic::focus (const FieldRef& field) { focused = field; }

NodeRef FakeLogic::hit (Point point) const
{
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

void FakeLogic::deliver (const PostedEvent& posted)
{
    const bool inFront = desktop.front == app;
    if (posted.kind == PostedEvent::Kind::key)
    {
        if (! posted.down)
            return;
        if (! inFront)
        {
            ++strayKeys;
            return;
        }
        if (posted.code == 53)
        {
            ++escapes;
            if (menusCloseOnEscape)
                closeMenus();
            return;
        }
        if (! focused)
            return;
        if (posted.code == 36)
        {
            ++focused->returns;
            focused->editing = false;
            return;
        }
        if (posted.code == 0 && (posted.flags & event::commandFlag) != 0)
        {
            focused->selectedAll = true;
            return;
        }
        const char c = reverseKey (posted.code, (posted.flags & event::shiftFlag) != 0);
        if (focused->selectedAll)
        {
            focused->typed.clear();
            focused->selectedAll = false;
        }
        focused->typed += c;
        return;
    }
    if (posted.kind == PostedEvent::Kind::mouse && posted.code == event::leftMouseUp && inFront)
        if (auto node = hit (posted.point))
        {
            clicks.emplace_back (node, posted.clickState);
            node->onClick (posted.clickState);
        }
}

namespace
{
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
        ++m->presses;
        if (m->leavesMenuOpen)
            openMenu (top);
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

void FakeLogic::openMenu (const std::string& title)
{
    if (menuBar)
        if (auto item = childTitled (menuBar, title))
            item->set ("AXSelected", true);
}

void FakeLogic::closeMenus()
{
    if (menuBar)
        for (const auto& item : menuBar->children)
            item->set ("AXSelected", false);
}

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
        mixer.reset();
        if (shown && mixerComesWithInspector)
            mixer = inspectorWindow->add ("AXLayoutArea", { { "AXDescription", std::string ("Mixer") } });
    }
}

NodeRef FakeLogic::addInspectorButton (const NodeRef& window)
{
    inspectorWindow = window;
    inspectorButton = window->add ("AXCheckBox", { { "AXDescription", std::string ("Inspector") } });
    inspectorButton->setFrame ({ { 20, 40 }, { 24, 24 } });
    inspectorButton->onClick = [this] (int) { setInspectorShown (! inspectorShown); };
    setInspectorShown (inspectorShown);
    return inspectorButton;
}

MenuItemRef FakeLogic::addInspectorMenu (const NodeRef& window)
{
    inspectorWindow = window;
    inspectorItem = addMenuItem ({ "View", "Show Inspector" });
    inspectorItem->action = [this] { setInspectorShown (! inspectorShown); };
    setInspectorShown (inspectorShown);
    return inspectorItem;
}

NodeRef FakeLogic::addTracksArea (const NodeRef& window, int visibleRows)
{
    auto area = window->add ("AXGroup", { { "AXDescription", std::string ("Tracks") } });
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
    track->index = static_cast<std::int64_t> (tracks.size()) + 1;
    track->name = name;
    track->audio = audio;
    track->header = tracksContainer->add ("AXLayoutItem");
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
            auto flip = [this, weak] {
                if (auto late = weak.lock())
                {
                    late->muted = ! late->muted;
                    late->mute->set ("AXValue", std::int64_t (late->muted ? 1 : 0));
                }
            };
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
        const bool showsSelection = selectionByRecordEnable && selected == track;
        track->recordEnable = header->add ("AXCheckBox", { { "AXDescription", std::string ("Record Enable") },
                                                           { "AXValue", std::string (showsSelection ? "2" : track->armed ? "1" : "0") } });
        if (track->inputMonitoring)
            header->add ("AXCheckBox", { { "AXDescription", std::string ("Input Monitoring") }, { "AXValue", *track->inputMonitoring } });
    }
    for (const auto& child : header->children)
        child->parent = header;
    layoutTracks();
}

void FakeLogic::selectTrack (const TrackRef& track)
{
    selected = track;
    if (inspectorName)
        inspectorName->set ("AXValue", track ? track->name : std::string());
    for (const auto& t : tracks)
        refreshTrack (t);
}

void FakeLogic::scrollTo (double offset)
{
    scrollOffset = offset;
    layoutTracks();
}

void FakeLogic::layoutTracks()
{
    if (! tracksContent)
        return;
    const double top = tracksViewport.minY() - scrollOffset;
    const double height = std::max (rowHeight * static_cast<double> (tracks.size()), 1.0);
    tracksContent->setFrame ({ { 0, top }, { 300, height } });
    tracksContainer->setFrame ({ { 0, top }, { 300, height } });
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const double y = top + rowHeight * static_cast<double> (i);
        tracks[i]->header->setFrame ({ { 0, y }, { 300, rowHeight } });
        double x = 200;
        for (const auto& child : tracks[i]->header->children)
        {
            child->setFrame ({ { x, y + 10 }, { 20, 20 } });
            x += 25;
        }
    }
}

void FakeLogic::close (const NodeRef& window)
{
    windows.erase (std::remove (windows.begin(), windows.end(), window), windows.end());
    window->gone = true;
}
} // namespace vesk::logic::fake
