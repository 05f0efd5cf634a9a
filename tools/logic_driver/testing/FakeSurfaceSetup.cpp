// The fake DAW's Control Surface Setup window.

#include "tools/logic_driver/testing/FakeLogic.h"

namespace vesk::logic::fake
{
// Sets up the window once and returns the Delete command that acts on it. The rows are not made
// here but in layoutSurfaces, which runs again after each deletion.
MenuItemRef FakeLogic::addSurfaceSetup()
{
    auto& s = surfaces;
    s.window = addWindow ("Control Surface Setup", "AXStandardWindow", std::nullopt, { { 200, 100 }, { 700, 500 } });
    std::weak_ptr<FakeNode> weak = s.window;
    auto closeButton = FakeNode::make ("AXButton");
    closeButton->onAction ("AXPress", [this, weak] {
        if (auto open = weak.lock())
            close (open);
        return true;
    });
    // The close button is an attribute of the window, not one of its children, so it survives when
    // layoutSurfaces clears the children.
    s.window->set ("AXCloseButton", ElementRef (closeButton));
    // The action reports success even when raiseMakesKey is off, so a caller can learn that the
    // window failed to become key only by looking further.
    s.window->onAction ("AXRaise", [this] {
        if (surfaces.raiseMakesKey)
            surfaces.key = true;
        return true;
    });
    layoutSurfaces();
    return addMenuItem ({ "Edit", "Delete" }, [this] {
        // A Delete sent while the window is not key is counted and leaves the devices alone, which
        // lets a test notice a misdirected command.
        if (! surfaces.key)
        {
            ++surfaces.strayDeletes;
            return;
        }
        if (surfaces.selected < 0)
            return;
        if (surfaces.confirmation.empty())
        {
            deleteSurface();
            return;
        }
        auto alert = addAlert ({ surfaces.confirmation }, surfaces.confirmationButtons);
        // Only a button titled Delete or OK gets the handler that deletes. The alert is closed
        // before the deletion starts.
        for (const auto& child : alert->children)
            if (child->attributes["AXTitle"] == AttrValue (std::string ("Delete")) || child->attributes["AXTitle"] == AttrValue (std::string ("OK")))
            {
                std::weak_ptr<FakeNode> weakAlert = alert;
                child->onAction ("AXPress", [this, weakAlert] {
                    if (auto open = weakAlert.lock())
                        close (open);
                    deleteSurface();
                    return true;
                });
            }
    });
}

void FakeLogic::deleteSurface()
{
    // The row is fixed now, so a selection made during the delay does not change which index is
    // deleted.
    const int chosen = surfaces.selected;
    auto act = [this, chosen] {
        // Checked when the deletion runs, because the list may have shrunk while it was waiting.
        if (chosen < 0 || chosen >= static_cast<int> (surfaces.devices.size()))
            return;
        ++surfaces.deletes;
        // With three devices and row 2 selected, two remain and the selection drops to 1. Deleting
        // the only device leaves -1, meaning no selection.
        surfaces.devices.erase (surfaces.devices.begin() + chosen);
        // The list selects the row that moved up into the deleted one's place.
        if (surfaces.selected >= static_cast<int> (surfaces.devices.size()))
            surfaces.selected = static_cast<int> (surfaces.devices.size()) - 1;
        // Rows capture their index, so after a removal they must be built again to match the
        // devices.
        layoutSurfaces();
    };
    if (surfaces.deleteDelay > 0.0)
        desktop.clock.after (surfaces.deleteDelay, act);
    else
        act();
}

void FakeLogic::layoutSurfaces()
{
    auto& s = surfaces;
    // Old nodes are marked gone before they are dropped, so that code still holding one can tell
    // it has left the window.
    for (const auto& child : s.window->children)
        child->gone = true;
    s.window->children.clear();
    s.list = s.window->add ("AXOutline");
    for (size_t i = 0; i < s.devices.size(); ++i)
    {
        const int index = static_cast<int> (i);
        auto row = s.list->add ("AXRow");
        // Worked out at each read from the one shared selection, so choosing a row deselects the
        // others without touching them.
        row->computed["AXSelected"] = [this, index]() -> AttrValue { return surfaces.selected == index; };
        row->onSet = [this, index] (const std::string& name, const AttrValue& value) {
            if (name != "AXSelected" || ! surfaces.selectionTakes)
                return false;
            // Setting false is accepted but leaves the selection as it was.
            if (std::get_if<bool> (&value) && std::get<bool> (value))
                surfaces.selected = index;
            return true;
        };
        auto label = row->add ("AXCell")->add ("AXStaticText", { { "AXValue", s.devices[i].name } });
        // Rows lie 24 points apart, so index 2 starts at 130 + 48 = 178.
        label->setFrame ({ { 220, 130 + 24.0 * index }, { 200, 20 } });
        label->onClick = [this, index] (int) {
            if (surfaces.clickSelects)
                surfaces.selected = index;
        };
    }
    // The selected device's ports, as the window shows them.
    const auto port = [this] (bool input) -> AttrValue {
        // Covers both no selection and an index past the end; either way the pop-up buttons read
        // as empty text.
        if (surfaces.selected < 0 || surfaces.selected >= static_cast<int> (surfaces.devices.size()))
            return std::string();
        const auto& device = surfaces.devices[static_cast<size_t> (surfaces.selected)];
        return input ? device.input : device.output;
    };
    auto settings = s.window->add ("AXGroup", { { "AXDescription", std::string ("Device settings") } });
    settings->add ("AXStaticText", { { "AXValue", std::string ("Input Port") } });
    settings->add ("AXPopUpButton")->computed["AXValue"] = [port] { return port (true); };
    settings->add ("AXStaticText", { { "AXValue", std::string ("Output Port") } });
    settings->add ("AXPopUpButton")->computed["AXValue"] = [port] { return port (false); };
}
} // namespace vesk::logic::fake
