// The fake DAW quitting: save questions in turn, then the application ends.

#include "tools/logic_driver/testing/FakeLogic.h"

namespace vesk::logic::fake
{
MenuItemRef FakeLogic::addQuitCommand()
{
    return addMenuItem ({ "Logic Pro", "Quit Logic Pro" }, [this] { askToSave(); });
}

// Asks about the first unsaved document only. The handler for the don't-save button calls back in
// here, so the questions come one after another until the list is empty.
void FakeLogic::askToSave()
{
    if (quitting.unsaved.empty())
    {
        // With quits off, the command ends here without an error and the application simply stays
        // running.
        if (quitting.quits)
            desktop.clock.after (quitting.delay, [this] { app->terminated = true; });
        return;
    }
    const auto name = quitting.unsaved.front();
    auto alert = addAlert ({ "Do you want to save the changes made in the document \xE2\x80\x9C" + name + "\xE2\x80\x9D?",
                             "Your changes will be lost if you don\xE2\x80\x99t save them." },
                           { quitting.dontSave, "Cancel", "Save" });
    for (const auto& child : alert->children)
        if (child->attributes["AXTitle"] == AttrValue (quitting.dontSave))
        {
            // The handler is stored on a child of the alert, so holding the alert strongly would
            // form a cycle that is never freed.
            std::weak_ptr<FakeNode> weak = alert;
            child->onAction ("AXPress", [this, weak] {
                pressedButtons.push_back (quitting.dontSave);
                ++quitting.dontSaves;
                if (auto open = weak.lock())
                    close (open);
                // With questionReturns set, the name stays at the front and the same question is
                // asked again.
                if (! quitting.questionReturns && ! quitting.unsaved.empty())
                    quitting.unsaved.erase (quitting.unsaved.begin());
                askToSave();
                return true;
            });
        }
}
} // namespace vesk::logic::fake
