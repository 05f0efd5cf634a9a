// remove-duplicate-control-surface against the fake DAW's Control Surface
// Setup window.

#include "tools/logic_driver/src/ControlSurface.h"
#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/FakeLogic.h"

#include <gtest/gtest.h>

#include <functional>

namespace vesk::logic
{
namespace
{
// The number is read as a whole: "#02" counts as 2, while a sign, a trailing letter or no digits
// at all rule the name out. 9223372036854775807 is the largest signed 64-bit value, so the next
// number up does not fit and the name is not taken for a duplicate.
TEST (DriverControlSurface, DuplicateNamesAreMackieControlWithANumberAboveOne)
{
    const std::pair<const char*, bool> rows[] = {
        { "Mackie Control #2", true },   { "Mackie Control #02", true },  { "Mackie Control #9223372036854775807", true },
        { "Mackie Control", false },     { "Mackie Control #1", false },  { "Mackie Control #0", false },
        { "Mackie Control #", false },   { "Mackie Control #2a", false }, { "Mackie Control #9223372036854775808", false },
        { "Mackie Control 2", false },   { "mackie control #2", false },  { "Mackie Control #+2", false },
    };
    for (const auto& [name, duplicate] : rows)
        EXPECT_EQ (control_surface_setup::isDuplicateName (name), duplicate) << name;
}

// A desktop with a project, the given devices and an open setup window, on which run executes the
// real command once. Rows change the fake's behaviour between construction and run.
struct SurfaceDesk
{
    explicit SurfaceDesk (std::vector<fake::FakeSurface> devices)
    {
        logic.addProject();
        logic.surfaces.devices = std::move (devices);
        // Kept so that a row can change how the Delete menu item behaves.
        deleteItem = logic.addSurfaceSetup();
        desktop.bringToFront (logic.app);
    }
    std::string run()
    {
        auto platform = desktop.platform();
        // A name before :: is looked up among namespaces and types only, so this calls the
        // function in vesk::logic although the struct has a member called logic.
        return logic::run ({ "remove-duplicate-control-surface" }, platform).resultLine;
    }
    // Reads the fake DAW's own device list, so a removal that the result line claims can be
    // checked against what really remains.
    std::vector<std::string> left() const
    {
        std::vector<std::string> names;
        for (const auto& device : logic.surfaces.devices)
            names.push_back (device.name);
        return names;
    }

    // The desktop has to be declared before logic, which is built from it.
    fake::FakeDesktop desktop;
    fake::FakeLogic logic { desktop };
    fake::MenuItemRef deleteItem;
};

// Leaves the ports at their defaults. Duplicates made this way get deleted, so the defaults pass
// the driver's check for "Vesk Control" on both ports.
fake::FakeSurface ours (const std::string& name) { return { name }; }
// Only the input port differs. One wrong port is enough for the driver to refuse the deletion.
fake::FakeSurface elsewhere (const std::string& name) { return { name, "IAC Bus 1", "Vesk Control" }; }

TEST (DriverControlSurface, DeletesOnlyDuplicatesItIsSureOf)
{
    struct Row
    {
        const char* what;
        std::vector<fake::FakeSurface> devices;
        // Applied after the desk is built and before the command runs.
        std::function<void (SurfaceDesk&)> setUp;
        // The whole result line is compared, so an extra, absent or renamed key fails the row too.
        // The port refusal and the final device count report "removed", while the errors about the
        // selection, the key window and an unexpected alert leave it out.
        std::string line;
        std::vector<std::string> left;
    };
    const auto nothing = [] (SurfaceDesk&) {};
    const std::string unexpected = "an unexpected alert appeared after Edit > Delete: ";
    // With duplicates #2 to #7, each of the four passes removes one, #2 to #5, so #6 and #7 remain
    // and the final count fails. A duplicate with no plain "Mackie Control" beside it is still
    // deleted, and then the count fails because nothing is left. In the "#1" row the DAW keeps
    // both devices while the line lists one, since "Mackie Control #1" is neither the plain name
    // nor a duplicate.
    const Row rows[] = {
        { "only the one device", { ours ("Mackie Control") }, nothing,
          R"({"devices":["Mackie Control"],"ok":true,"remaining":["Mackie Control"],"removed":[],"windowClosed":true})", { "Mackie Control" } },
        { "one duplicate on our ports", { ours ("Mackie Control"), ours ("Mackie Control #2") }, nothing,
          R"({"devices":["Mackie Control"],"ok":true,"remaining":["Mackie Control"],"removed":["Mackie Control #2"],"windowClosed":true})",
          { "Mackie Control" } },
        { "#1 is never a duplicate", { ours ("Mackie Control #1"), ours ("Mackie Control") }, nothing,
          R"({"devices":["Mackie Control"],"ok":true,"remaining":["Mackie Control"],"removed":[],"windowClosed":true})",
          { "Mackie Control #1", "Mackie Control" } },
        { "no confirmation to answer", { ours ("Mackie Control"), ours ("Mackie Control #02") },
          [] (SurfaceDesk& d) { d.logic.surfaces.confirmation.clear(); },
          R"({"devices":["Mackie Control"],"ok":true,"remaining":["Mackie Control"],"removed":["Mackie Control #02"],"windowClosed":true})",
          { "Mackie Control" } },
        { "a duplicate on another port", { ours ("Mackie Control"), elsewhere ("Mackie Control #2") }, nothing,
          R"({"error":"\"Mackie Control #2\" uses Input Port \"IAC Bus 1\" and Output Port \"Vesk Control\", not \"Vesk Control\" on both; refusing to delete it","ok":false,"removed":[],"step":"control-surface"})",
          { "Mackie Control", "Mackie Control #2" } },
        { "six duplicates: four passes",
          { ours ("Mackie Control"), ours ("Mackie Control #2"), ours ("Mackie Control #3"), ours ("Mackie Control #4"),
            ours ("Mackie Control #5"), ours ("Mackie Control #6"), ours ("Mackie Control #7") },
          nothing,
          R"({"devices":["Mackie Control","Mackie Control #6","Mackie Control #7"],"error":"expected exactly one Mackie Control device afterwards, found [\"Mackie Control\", \"Mackie Control #6\", \"Mackie Control #7\"]","ok":false,"removed":["Mackie Control #2","Mackie Control #3","Mackie Control #4","Mackie Control #5"],"step":"control-surface"})",
          { "Mackie Control", "Mackie Control #6", "Mackie Control #7" } },
        { "a duplicate alone", { ours ("Mackie Control #2") }, nothing,
          R"({"devices":[],"error":"expected exactly one Mackie Control device afterwards, found []","ok":false,"removed":["Mackie Control #2"],"step":"control-surface"})",
          {} },
        { "another alert after Delete", { ours ("Mackie Control"), ours ("Mackie Control #2") },
          [] (SurfaceDesk& d) { d.logic.surfaces.confirmation = "The project was changed."; },
          R"({"error":")" + unexpected + R"(The project was changed.","ok":false,"step":"control-surface"})",
          { "Mackie Control", "Mackie Control #2" } },
        { "the selection is clicked when setting it does not take", { ours ("Mackie Control"), ours ("Mackie Control #2") },
          [] (SurfaceDesk& d) { d.logic.surfaces.selectionTakes = false; },
          R"({"devices":["Mackie Control"],"ok":true,"remaining":["Mackie Control"],"removed":["Mackie Control #2"],"windowClosed":true})",
          { "Mackie Control" } },
        { "a selection that takes nothing", { ours ("Mackie Control"), ours ("Mackie Control #2") },
          [] (SurfaceDesk& d) { d.logic.surfaces.selectionTakes = d.logic.surfaces.clickSelects = false; },
          R"({"error":"could not select \"Mackie Control #2\" in the device list","ok":false,"step":"control-surface"})",
          { "Mackie Control", "Mackie Control #2" } },
        { "behind another window that keeps the focus", { ours ("Mackie Control"), ours ("Mackie Control #2") },
          [] (SurfaceDesk& d) { d.logic.surfaces.key = d.logic.surfaces.raiseMakesKey = false; },
          R"({"error":"the Control Surface Setup window is not Logic's key window; Edit > Delete would act elsewhere, so it was not pressed","ok":false,"step":"control-surface"})",
          { "Mackie Control", "Mackie Control #2" } },
        { "raised to be key", { ours ("Mackie Control"), ours ("Mackie Control #2") },
          [] (SurfaceDesk& d) { d.logic.surfaces.key = false; },
          R"({"devices":["Mackie Control"],"ok":true,"remaining":["Mackie Control"],"removed":["Mackie Control #2"],"windowClosed":true})",
          { "Mackie Control" } },
        { "a late delete with the menu left open is never pressed again",
          { ours ("Mackie Control"), ours ("Mackie Control #2"), elsewhere ("Mackie Control #3") },
          [] (SurfaceDesk& d) {
              // Without a confirmation there is no alert to show that the press was received, so
              // the driver has to go by the device list alone.
              d.logic.surfaces.confirmation.clear();
              // The device stays listed for a while after the press. Taking that for a press that
              // failed and pressing Delete again could hit another device, here #3, which must
              // survive.
              d.logic.surfaces.deleteDelay = 0.5;
              // An open menu looks like a press that did not take effect, which adds a second
              // temptation to repeat it. The expected line has #2 removed once and then the
              // refusal over the ports of #3.
              d.deleteItem->leavesMenuOpen = true;
          },
          R"({"error":"\"Mackie Control #3\" uses Input Port \"IAC Bus 1\" and Output Port \"Vesk Control\", not \"Vesk Control\" on both; refusing to delete it","ok":false,"removed":["Mackie Control #2"],"step":"control-surface"})",
          { "Mackie Control", "Mackie Control #3" } },
    };
    for (const auto& row : rows)
    {
        // The constructor takes the devices by value, so the row's own list stays intact when they
        // are moved into the fake.
        SurfaceDesk desk (row.devices);
        row.setUp (desk);
        // The command has to run before left is read, because left reports the state at the moment
        // of the call.
        EXPECT_EQ (desk.run(), row.line) << row.what;
        EXPECT_EQ (desk.left(), row.left) << row.what;
        // Checked for the failing rows too: a refused or abandoned run must not have sent Delete
        // to the wrong place either.
        EXPECT_EQ (desk.logic.surfaces.strayDeletes, 0) << row.what;
    }

    // The constructor opens the setup window, so it is closed again here. The driver then answers
    // with an error and does not try to open the window itself.
    SurfaceDesk closed ({ ours ("Mackie Control") });
    closed.logic.close (closed.logic.surfaces.window);
    EXPECT_EQ (closed.run(), R"({"error":"Logic's Control Surface Setup window is not open (Logic > Control Surfaces > Setup...); refusing to look for it elsewhere","ok":false,"step":"control-surface"})");
}
} // namespace
} // namespace vesk::logic
