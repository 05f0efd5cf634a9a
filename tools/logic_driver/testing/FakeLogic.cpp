#include "tools/logic_driver/testing/FakeLogic.h"

#include <algorithm>

namespace vesk::logic::fake
{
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

void FakeLogic::close (const NodeRef& window)
{
    windows.erase (std::remove (windows.begin(), windows.end(), window), windows.end());
    window->gone = true;
}
} // namespace vesk::logic::fake
