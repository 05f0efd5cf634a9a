// Known alerts answered by their text, the rest reported, blocking windows closed.

#include "tools/logic_driver/src/Alerts.h"
#include "tools/logic_driver/src/Context.h"
#include "tools/logic_driver/testing/FakeLogic.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
using Texts = std::vector<std::string>;

struct AlertSpec
{
    Texts texts;
    Texts buttons;
    // When true, pressing a button is recorded but the alert remains on screen.
    bool staysOpen = false;
};

struct DismissRow
{
    const char* what;
    std::vector<AlertSpec> alerts;
    // Restricts which kinds of alert may be answered. No value allows them all, while an empty set
    // allows none, so the two must not be confused.
    std::optional<std::set<std::string>> only;
    bool skipMissingAudio;
    Texts handled;
    Texts unknown;
    // The titles of the buttons pressed, in order, across all the alerts of the row.
    Texts pressed;
};

// An alert that is not answered must end up in unknown with its full text and without any button
// pressed, whether its text is unfamiliar, its kind is excluded by only, or no button fits.
TEST (DriverAlerts, DismissAnswersKnownAlertsByTheirRowAndReportsTheRest)
{
    const std::string missing = "The audio file \"Vox.wav\" was not found in its expected location.";
    const std::string autoSave = "Logic Pro has auto-saved a version of project \"Song\".";
    // In the auto-save rows both "Open Auto-Saved" and "Open Last Saved" contain "saved", so the
    // order of the buttons cannot decide: the first is passed over although it comes first. With
    // "Cancel" as the only other button nothing is pressed and the alert is reported.
    const DismissRow rows[] = {
        { "any letter case", { { { "The Audio Device is NOT available." }, { "Cancel", "OK" } } }, std::nullopt, false,
          { "audio-interface-unavailable" }, {}, { "OK" } },
        { "one known, one not",
          { { { "No input source selected." }, { "OK" } }, { { "Something", "else" }, { "OK" } } }, std::nullopt, false,
          { "no-input-source" }, { "Something else" }, { "OK" } },
        { "missing audio without skipping", { { { missing }, { "Skip All", "Search" } } }, std::nullopt, false, {}, { missing }, {} },
        { "missing audio with skipping", { { { missing }, { "Search", "Skip All" } } }, std::nullopt, true, { "missing-audio" }, {},
          { "Skip All" } },
        { "auto-save takes the saved button that is not the auto-saved one",
          { { { autoSave }, { "Open Auto-Saved", "Open Last Saved" } } }, std::nullopt, false, { "auto-save-recovery" }, {},
          { "Open Last Saved" } },
        { "auto-save without a fitting button", { { { autoSave }, { "Open Auto-Saved", "Cancel" } } }, std::nullopt, false, {},
          { autoSave }, {} },
        { "only export-needs-stop", { { { "The audio device is not available." }, { "OK" } } },
          std::set<std::string> { "export-needs-stop" }, false, {}, { "The audio device is not available." }, {} },
        { "an empty only matches nothing", { { { "No input source selected." }, { "OK" } } }, std::set<std::string> {}, false, {},
          { "No input source selected." }, {} },
        { "a pressed alert that stays is handled, the next one too",
          { { { "No input source selected." }, { "OK" }, true }, { { "The audio interface is not available" }, { "OK" } } },
          std::nullopt, false, { "no-input-source", "audio-interface-unavailable" }, {}, { "OK", "OK" } },
        { "no alerts", {}, std::nullopt, false, {}, {}, {} },
    };
    for (const auto& row : rows)
    {
        // A new desktop for each row, so that neither pressed buttons nor elapsed time carry over.
        fake::FakeDesktop desktop;
        fake::FakeLogic logic (desktop);
        logic.addProject();
        for (const auto& alert : row.alerts)
            logic.addAlert (alert.texts, alert.buttons, alert.staysOpen);
        auto platform = desktop.platform();
        Context ctx (platform, "dismiss-alerts");
        // This is the virtual clock, so the difference measured below is the time dismiss spent
        // waiting, not the time the test takes.
        const double start = desktop.clock.now();
        const auto result = alerts::dismiss (ctx, *Logic::current (ctx), row.only, row.skipMissingAudio);
        EXPECT_EQ (result.handled, row.handled) << row.what;
        EXPECT_EQ (result.unknown, row.unknown) << row.what;
        EXPECT_EQ (logic.pressedButtons, row.pressed) << row.what;
        // Looks at the first alert only, so a row with an alert that stays open has to list it
        // first.
        const bool stayed = ! row.alerts.empty() && row.alerts.front().staysOpen;
        // An alert that stays after the press costs a wait of about 2 virtual seconds before the
        // next one is taken. In the other rows the clock must not move at all.
        if (stayed)
            EXPECT_NEAR (desktop.clock.now() - start, 2.0, 0.11) << row.what;
        else
            EXPECT_EQ (desktop.clock.now(), start) << row.what;
    }
}

// Builds the dialog with addWindow instead of addAlert, so dismiss has to recognise it from an
// ordinary window's content.
TEST (DriverAlerts, TheMissingAudioDialogAsAPlainWindowCountsToo)
{
    fake::FakeDesktop desktop;
    fake::FakeLogic logic (desktop);
    auto window = logic.addWindow ("Audio File Not Found", "AXDialog");
    window->add ("AXStaticText", { { "AXValue", std::string ("Vox.wav was not found in its expected location") } });
    // The extra group puts the button one level below the window's direct children, which is what
    // separates the plain title lookup from the deeper search.
    window->add ("AXGroup")->add ("AXButton", { { "AXTitle", std::string ("Skip All") } })->onAction ("AXPress", [&] {
        logic.close (window);
        return true;
    });
    auto platform = desktop.platform();
    Context ctx (platform, "dismiss-alerts");
    const auto logicApp = *Logic::current (ctx);
    EXPECT_FALSE (alerts::button ("Skip All", AX (window))) << "a title lookup sees direct children only";
    const auto result = alerts::dismiss (ctx, logicApp, std::nullopt, true);
    EXPECT_EQ (result.handled, Texts { "missing-audio" }) << "the nested button is found by the deeper search";
    EXPECT_TRUE (window->gone);
}

// Three static texts give "One", an empty text and "2" from the integer inside the group. Joined
// with single spaces they make "One  2", with two spaces where the empty one stands.
TEST (DriverAlerts, AlertTextJoinsStaticTextsWithEmptyOnesTakingPart)
{
    auto alert = fake::FakeNode::make ("AXWindow");
    alert->add ("AXStaticText", { { "AXValue", std::string ("One") } });
    alert->add ("AXStaticText");
    alert->add ("AXGroup")->add ("AXStaticText", { { "AXValue", std::int64_t (2) } });
    EXPECT_EQ (alerts::text (AX (alert)), "One  2");
}

TEST (DriverAlerts, BlockingWindowsAreClosedByTheirWholeTitle)
{
    fake::FakeDesktop desktop;
    fake::FakeLogic logic (desktop);
    // The capitals show that letter case does not count when titles are compared.
    auto setup = logic.addWindow ("Control Surface SETUP", "AXStandardWindow");
    // The close button is an attribute of the window and not one of its children, so a walk over
    // the children would not meet it.
    setup->set ("AXCloseButton", ElementRef (fake::FakeNode::make ("AXButton")));
    // The attribute holds the general element type, so it is cast back to the fake node before an
    // action can be attached.
    auto closeButton = std::static_pointer_cast<fake::FakeNode> (std::get<ElementRef> (setup->attributes["AXCloseButton"]));
    closeButton->onAction ("AXPress", [&] {
        // The window goes 0.3 virtual seconds after the press, so closeBlockingWindows has to wait
        // for it to vanish before counting it as closed.
        desktop.clock.after (0.3, [&] { logic.close (setup); });
        return true;
    });
    // Contains the wanted title with a word added, so a match on part of the title would make the
    // count below 2 instead of 1.
    logic.addWindow ("Control Surface Setup Help", "AXStandardWindow");
    auto platform = desktop.platform();
    Context ctx (platform, "remove-duplicate-control-surface");
    const auto logicApp = *Logic::current (ctx);
    ASSERT_EQ (alerts::openBlockingWindows (logicApp).size(), 1u);
    EXPECT_EQ (alerts::closeBlockingWindows (ctx, logicApp), Texts { "control-surface-setup" });
    EXPECT_TRUE (alerts::openBlockingWindows (logicApp).empty());

    // One that never closes is left out, without an error.
    auto stuck = logic.addWindow ("control surface setup", "AXStandardWindow");
    auto stuckClose = fake::FakeNode::make ("AXButton");
    // The press reports success but nothing closes. The empty result shows that a window is listed
    // for having gone, not for having had its button pressed.
    stuckClose->onAction ("AXPress", [] { return true; });
    stuck->set ("AXCloseButton", ElementRef (stuckClose));
    EXPECT_TRUE (alerts::closeBlockingWindows (ctx, logicApp).empty());
}

TEST (DriverAlerts, TheSaveQuestionIsFoundByItsText)
{
    fake::FakeDesktop desktop;
    fake::FakeLogic logic (desktop);
    // An unrelated alert is put in first, so that taking whichever alert comes first would give
    // the wrong one.
    logic.addAlert ({ "No input source selected." }, { "OK" });
    auto save = logic.addAlert ({ "Do you want to save the changes to the project \"Song\"?" }, { "Don't Save", "Save" });
    auto platform = desktop.platform();
    Context ctx (platform, "quit");
    const auto found = alerts::saveSheet (*Logic::current (ctx));
    ASSERT_TRUE (found);
    EXPECT_TRUE (found->sameElement (AX (save)));
}
} // namespace
} // namespace vesk::logic
