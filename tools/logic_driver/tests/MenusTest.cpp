// Menu paths, closing menus, the Inspector and the editing context.

#include "tools/logic_driver/src/Commands.h"
#include "tools/logic_driver/testing/FakeLogic.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
// Checks how the driver presses menu items, closes menus left open, shows and hides the Inspector,
// and prepares the context for an editing command. The fixture opens one project in the fake DAW;
// SetUp brings it to the front and runs Logic::require, which fills ctx.driving for driven() to
// read. Tests then change how the fake reacts, for instance whether its menus close on cancel, and
// look at the error's step and message and at counters of presses, Escapes and posted events.
struct MenuCase : ::testing::Test, fake::FakeRun
{
    MenuCase() : FakeRun ("new-audio-track") {}

    fake::FakeLogic logic { desktop };
    // Must be declared after logic, because members are initialised in that order.
    fake::NodeRef window = logic.addProject();

    void SetUp() override
    {
        desktop.bringToFront (logic.app);
        ASSERT_TRUE (Logic::require (ctx).ok());
    }
    Logic driven() { return *ctx.driving; }
    // Counts key-down events only, so a press and its release make one.
    size_t keysPosted() const
    {
        return static_cast<size_t> (std::count_if (desktop.events.begin(), desktop.events.end(),
                                                   [] (const fake::PostedEvent& e) { return e.kind == fake::PostedEvent::Kind::key && e.down; }));
    }
};

TEST_F (MenuCase, PressMenuPathNamesThePathUpToTheFailingTitle)
{
    logic.addMenuItem ({ "Track", "New Track\xE2\x80\xA6" });
    auto disabled = logic.addMenuItem ({ "Track", "Other", "Deep" });
    logic.addMenuItem ({ "Track", "Other" })->node->set ("AXEnabled", false);
    struct Row
    {
        std::vector<std::string> path;
        std::string message;
    };
    // Titles must match exactly: three dots are not the single ellipsis character. The path is
    // walked from the left and stops at the first problem, so the disabled "Other" is reported
    // before its missing child, and "Deep" is not mentioned after "Missing".
    const Row rows[] = {
        { { "Track", "New Track..." }, "menu item not found: Track > New Track..." },
        { { "Trak", "New Track\xE2\x80\xA6" }, "menu item not found: Trak" },
        { { "Track", "Other", "Missing" }, "menu item is disabled: Track > Other" },
        { { "Track", "Missing", "Deep" }, "menu item not found: Track > Missing" },
    };
    for (const auto& row : rows)
    {
        auto pressed = Logic::pressMenuPath (driven(), row.path);
        ASSERT_FALSE (pressed.ok());
        EXPECT_EQ (pressed.error().step, "menu");
        EXPECT_EQ (pressed.error().message, row.message);
    }
    auto fine = Logic::pressMenuPath (driven(), { "Track", "New Track\xE2\x80\xA6" });
    EXPECT_TRUE (fine.ok()) << fine.error().message;
    EXPECT_FALSE (Logic::openMenuTitle (driven())) << "no menu was opened on the way";
    logic.menuBar.reset();
    EXPECT_EQ (Logic::pressMenuPath (driven(), { "Track" }).error().message, "Logic has no menu bar");
}

TEST_F (MenuCase, CloseOpenMenusEscalatesFromCancelToEscapeToFailure)
{
    logic.addMenuItem ({ "Edit", "Undo" });
    ASSERT_TRUE (Logic::closeOpenMenus (ctx, driven()).ok());
    EXPECT_EQ (keysPosted(), 0u) << "no menu open: nothing posted";
    // With nothing to close, the DAW is not brought forward either.
    EXPECT_EQ (logic.app->activationRequests, 0);

    logic.openMenu ("Edit");
    ASSERT_TRUE (Logic::closeOpenMenus (ctx, driven()).ok());
    EXPECT_EQ (keysPosted(), 0u) << "closed by AXCancel";

    // The fake now ignores AXCancel, so the driver has to go on to the Escape key, and one press
    // is enough.
    logic.menusCloseOnCancel = false;
    logic.openMenu ("Edit");
    ASSERT_TRUE (Logic::closeOpenMenus (ctx, driven()).ok());
    EXPECT_EQ (logic.escapes, 1);

    logic.menusCloseOnEscape = false;
    logic.openMenu ("Edit");
    auto stuck = Logic::closeOpenMenus (ctx, driven());
    ASSERT_FALSE (stuck.ok());
    EXPECT_EQ (stuck.error().step, "menu");
    EXPECT_EQ (stuck.error().message, "the Edit menu stays open and cannot be closed");
    // The counter continues from 1, so the driver sent three more Escapes before it gave up.
    EXPECT_EQ (logic.escapes, 4);
}

TEST_F (MenuCase, ChooseMenuPressesAgainOnlyWhenTheEffectIsNotThere)
{
    int tracks = 0;
    auto add = logic.addMenuItem ({ "Track", "New Audio Track" }, [&] { ++tracks; });
    ASSERT_TRUE (Logic::chooseMenu (ctx, driven(), { "Track", "New Audio Track" }).ok());
    EXPECT_EQ (tracks, 1);

    // The command runs but its menu shows open: without a check it runs twice...
    add->leavesMenuOpen = true;
    logic.menusCloseOnCancel = true;
    // The menu staying open looks like a press that did nothing, so the item is pressed once more
    // and an error follows, although the command ran both times. The counts go from 1 to 3.
    auto twice = Logic::chooseMenu (ctx, driven(), { "Track", "New Audio Track" });
    EXPECT_EQ (add->presses, 3);
    EXPECT_EQ (tracks, 3);
    ASSERT_FALSE (twice.ok());
    EXPECT_EQ (twice.error().message, "menu item did not run (menu stayed open): Track > New Audio Track");

    // ...with the check the second press is skipped.
    const int before = tracks;
    // The check is false before the first press and true after it, so the open menu no longer
    // matters: one press, from 3 to 4, and success.
    ASSERT_TRUE (Logic::chooseMenu (ctx, driven(), { "Track", "New Audio Track" }, [&] { return tracks > before; }).ok());
    EXPECT_EQ (tracks, before + 1);
    EXPECT_EQ (add->presses, 4);

    // An effect already there before the first press: nothing is pressed.
    ASSERT_TRUE (Logic::chooseMenu (ctx, driven(), { "Track", "New Audio Track" }, [] { return true; }).ok());
    EXPECT_EQ (add->presses, 4);
}

TEST_F (MenuCase, TheInspectorIsShownOnceAndHiddenByItsRestore)
{
    logic.addInspectorButton (window);
    // The last argument is the caller's step name, which comes back as the step of the error when
    // the Inspector does not appear.
    auto restore = Logic::showInspector (ctx, driven(), AX (window), "insert-plugin");
    ASSERT_TRUE (restore.ok());
    ASSERT_TRUE (restore->has_value());
    EXPECT_TRUE (logic.inspectorShown);
    (**restore)();
    EXPECT_FALSE (logic.inspectorShown);

    logic.setInspectorShown (true);
    const size_t clicks = desktop.events.size();
    auto already = Logic::showInspector (ctx, driven(), AX (window), "insert-plugin");
    ASSERT_TRUE (already.ok());
    // No restore is given for an Inspector that was already open, so the caller cannot hide one it
    // did not show.
    EXPECT_FALSE (already->has_value());
    EXPECT_EQ (desktop.events.size(), clicks) << "no click";

    logic.setInspectorShown (false);
    // Without its mixer the Inspector does not count as shown. The driver keeps looking for at
    // least 4 s before it reports the failure.
    logic.mixerComesWithInspector = false;
    const double before = desktop.clock.now();
    auto noMixer = Logic::showInspector (ctx, driven(), AX (window), "insert-plugin");
    ASSERT_FALSE (noMixer.ok());
    EXPECT_EQ (noMixer.error().step, "insert-plugin");
    EXPECT_EQ (noMixer.error().message, "the Inspector did not appear after pressing the control bar's Inspector button");
    EXPECT_GE (desktop.clock.now() - before, 4.0);
}

TEST_F (MenuCase, WithoutAButtonTheViewMenuShowsTheInspector)
{
    auto none = Logic::showInspector (ctx, driven(), AX (window), "list-plugins");
    ASSERT_FALSE (none.ok());
    EXPECT_EQ (none.error().step, "list-plugins");
    EXPECT_EQ (none.error().message, "neither the control bar's Inspector button nor a View > Show Inspector item was found");

    auto item = logic.addInspectorMenu (window);
    auto restore = Logic::showInspector (ctx, driven(), AX (window), "list-plugins");
    ASSERT_TRUE (restore.ok());
    ASSERT_TRUE (restore->has_value());
    // The item's title tells the state: it offers to hide the Inspector while that is visible.
    EXPECT_EQ (Logic::inspectorMenuTitle (driven()), std::optional<std::string> ("Hide Inspector"));
    (**restore)();
    EXPECT_EQ (Logic::inspectorMenuTitle (driven()), std::optional<std::string> ("Show Inspector"));

    logic.setInspectorShown (true);
    const int presses = item->presses;
    auto shown = Logic::showInspector (ctx, driven(), AX (window), "list-plugins");
    ASSERT_TRUE (shown.ok());
    EXPECT_FALSE (shown->has_value());
    EXPECT_EQ (item->presses, presses);
}

TEST_F (MenuCase, TheContextFindsTheProjectWindowBeforeMenusAndAlerts)
{
    logic.addAlert ({ "First \"odd\" thing" }, { "OK" });
    logic.addAlert ({ "Second", "line" }, { "Go" });
    // This alert is one the driver answers itself by pressing OK. It is therefore missing from the
    // list in the message, and the single "OK" below is its button; the two unexpected alerts are
    // left alone.
    logic.addAlert ({ "No input source selected." }, { "OK" });
    auto blocked = commands::context (ctx);
    ASSERT_FALSE (blocked.ok());
    EXPECT_EQ (blocked.error().step, "alert");
    // The texts of one alert are joined with a space, "Second" and "line" giving "Second line",
    // and the list is written as JSON, which is why the quotes are escaped.
    EXPECT_EQ (blocked.error().message, R"(an unexpected alert is open: ["First \"odd\" thing", "Second line"]; answer it in Logic)");
    EXPECT_EQ (logic.pressedButtons, std::vector<std::string> { "OK" });

    // A run of its own, because the fixture always has a project open.
    fake::FakeRun other ("play");
    fake::FakeLogic startDialog (other.desktop);
    startDialog.addWindow ("Choose a Project", "AXDialog");
    // An unexpected alert is open here too, yet the error names the project: the window is looked
    // for first.
    startDialog.addAlert ({ "Unknown" }, { "OK" });
    auto noProject = commands::context (other.ctx);
    ASSERT_FALSE (noProject.ok());
    EXPECT_EQ (noProject.error().step, "project");
}
} // namespace
} // namespace vesk::logic
