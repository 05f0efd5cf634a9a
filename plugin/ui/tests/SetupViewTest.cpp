/*
 * Plays both sides of the setup view: the tests send it the brain's messages through a
 * BrainSession, click its buttons, and check the rows it builds, the messages it sends back and
 * the addresses it opens. A test calls make first, because info sends through the session that
 * make creates. Clicks made with triggerClick are delivered later by the message loop, so the loop
 * has to run before their effect is checked. The flag file test needs no session or view, since it
 * uses static functions only.
 */
#include "common/PlatformTexts.h"
#include "plugin/ui/Platform.h"
#include "plugin/ui/SetupView.h"
#include "plugin/ui/VeskLookAndFeel.h"
#include "plugin/ui/tests/BrainSession.h"
#include "plugin/ui/tests/Screenshot.h"
#include "testing/FileMode.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::testing::BrainSession;
using vesk::ui::SetupView;

namespace
{
// Holds one session and one view per test. The view is built on the session's link, so wherever
// both are replaced or dropped, the view goes first.
struct SetupTest : ::testing::Test
{
    std::unique_ptr<BrainSession> session;
    std::unique_ptr<SetupView> view;
    // Members are destroyed in reverse order, so this would go before the view that uses it;
    // TearDown therefore resets the view by hand.
    ui::VeskLookAndFeel lookAndFeel;
    juce::StringArray opened;

    void SetUp() override
    {
        // Records the address instead of opening it, and returns true as a successful opening
        // would. The lambda holds this fixture, so TearDown has to put the normal actions back.
        ui::platform::actions().openUrl = [this] (const juce::String& address) { opened.add (address); return true; };
    }

    void TearDown() override
    {
        view.reset();
        session.reset();
        ui::platform::resetActions();
    }

    // Builds a new session and view; with connect false the view stays in its offline state. The
    // size is the one screenshot renders at, so taking a picture does not change the layout.
    void make (bool connect = true)
    {
        view.reset(); // a view made before goes while its link still exists
        session = std::make_unique<BrainSession> (connect);
        view = std::make_unique<SetupView> (*session->link);
        view->setLookAndFeel (&lookAndFeel);
        view->setBounds (0, 0, 760, 640);
    }

    // Sends a brain info message in which everything is ready, after edit has changed the fields a
    // test cares about. Each call starts again from these defaults, so a change made in one call
    // is gone in the next unless it is repeated.
    void info (const std::function<void (wire::BrainInfoFields&)>& edit)
    {
        wire::BrainInfoFields f;
        f.aiAvailable = true;
        f.model = "gemini-x";
        f.account = wire::accountField ("ready", "singer@example.com", {});
        f.crashReports = wire::crashReportsField (false, true);
        f.logicInterface = "ask";
        f.mackieConnected = true;
        f.driverAvailable = true;
        f.brainPath = "/opt/VeskEQ/VeskBrain";
        edit (f);
        session->send (wire::brainInfoMessage (f));
    }

    // Finds a row by its title, or gives nullptr, which tests also use to show that a row is
    // absent. The pointer leads into the caller's vector, so look the row up again after assigning
    // a new list to it.
    const SetupView::Row* row (std::vector<SetupView::Row>& rows, const char* title)
    {
        for (auto& r : rows)
            if (r.title == title)
                return &r;
        return nullptr;
    }

    void screenshot (const juce::String& name)
    {
        const auto image = vesk::testing::renderComponent (*view, 760, 640);
        const auto result = vesk::testing::checkScreenshot (image, name);
        // EXPECT rather than ASSERT: a picture that differs fails the test but lets its remaining
        // checks run.
        EXPECT_TRUE (result.matches) << result.message;
    }
};
} // namespace

// Offline, the checklist has five rows; those that depend on the brain's own settings, such as
// crash reports, are left out. The indexes used below follow the order of titles checked first.
TEST_F (SetupTest, NotConnected)
{
    make (false);
    EXPECT_EQ (view->getRowTitles(), (juce::StringArray { "VeskEQ account", "VeskEQ helper running", "AI available",
                                                          "Logic mixer linked", "Track import (optional)" }));
    auto rows = view->buildRows();
    EXPECT_EQ (rows[0].body, "Sign in once VeskEQ's helper is running.");
    EXPECT_EQ (rows[0].status, SetupView::needed);
    EXPECT_EQ (rows[2].body, "Available once VeskEQ's helper is running.");
    EXPECT_EQ (rows[3].status, SetupView::needed);
    // What to do is said in this system's words.
    EXPECT_EQ (row (rows, "VeskEQ helper running")->body, juce::String (platform::texts().helperNotRunning));
    const auto* import = row (rows, "Track import (optional)");
    EXPECT_EQ (import->status, SetupView::optional);
    EXPECT_EQ (import->body, "Lets the engineer create real tracks for arrangements. " + juce::String (platform::texts().trackImportHowTo));
    EXPECT_TRUE (import->detail.isEmpty());
    for (const auto& r : rows)
    {
        for (const auto* macWords : { "Applications folder", "System Settings", "Accessibility and switch" })
        {
            if (! platform::hasSettingsPages())
            {
                EXPECT_FALSE (r.body.contains (macWords)) << r.title << ": " << macWords;
            }
        }
    }

    // Open Settings with no address opens the Accessibility page, where the
    // system has one; here the button is offered only then.
    if (platform::hasSettingsPages())
    {
        // ASSERT stops the test here if the list is empty, because the next line reads its first
        // element.
        ASSERT_EQ (import->controls.size(), 1u);
        EXPECT_EQ (import->controls[0], &view->openSettingsButton);
    }
    else
    {
        EXPECT_TRUE (import->controls.empty());
    }
    // The click is made even where the button is not offered, so the handler itself must open
    // nothing on a system without settings pages.
    view->openSettingsButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (opened.size(), platform::hasSettingsPages() ? 1 : 0);
    screenshot ("setup-offline");
}

// Sends one view a series of brain messages and reads the rows anew after most of them, to show
// that they follow the latest state and keep nothing from the one before.
TEST_F (SetupTest, ConnectedRowsFollowTheBrain)
{
    make();
    info ([] (auto&) {});
    EXPECT_EQ (view->getRowTitles(), (juce::StringArray { "VeskEQ account", "Crash reports", "VeskEQ helper running", "AI available",
                                                          "Logic mixer linked", "Track import (optional)",
                                                          "Let VeskEQ use Logic's interface", "Logic ready to record" }));
    auto rows = view->buildRows();
    EXPECT_EQ (rows[0].body, "singer@example.com");
    EXPECT_EQ (rows[0].controls[0], &view->signOutButton);
    EXPECT_TRUE (view->crashReportsToggle.getToggleState());
    EXPECT_EQ (row (rows, "AI available")->body, "Using gemini-x.");
    EXPECT_EQ (row (rows, "Logic ready to record")->body, "Nothing in Logic will get in the way of recording the song.");
    EXPECT_EQ (view->logicInterfaceControl.getSelectedIndex(), 0);
    screenshot ("setup-ready");

    info ([] (auto& f)
    {
        f.account = wire::accountField ("error", {}, {});
        // With (false, true) the row was a toggle that is on; with (true, false) it turns into a
        // question with two controls.
        f.crashReports = wire::crashReportsField (true, false);
        f.logicInterface = "session";
        // Each risk becomes a line of the row's body, and one or more of them turn its status to
        // needed.
        f.setupRisks = { "Track 3 is armed.", "An alert is open in Logic." };
    });
    rows = view->buildRows();
    EXPECT_EQ (rows[0].body, "VeskEQ couldn't check your account.");
    EXPECT_EQ (rows[0].controls[0], &view->tryAgainButton);
    EXPECT_EQ (rows[1].title, "Send crash reports to help fix problems");
    EXPECT_EQ (rows[1].controls.size(), 2u);
    EXPECT_EQ (row (rows, "Logic ready to record")->status, SetupView::needed);
    EXPECT_EQ (row (rows, "Logic ready to record")->body, "Track 3 is armed.\nAn alert is open in Logic.");
    EXPECT_EQ (view->logicInterfaceControl.getSelectedIndex(), 1);

    // Track import: the settings button only when there is an address to open, or no reason.
    info ([] (auto& f)
    {
        // A reason without an address: the reason is shown in the body, and no settings button is
        // offered on any system.
        f.driverAvailable = false;
        f.driverReason = "Accessibility is off for VeskBrain.";
        f.settingsUrl = "";
    });
    rows = view->buildRows();
    auto* import = row (rows, "Track import (optional)");
    EXPECT_TRUE (import->controls.empty());
    EXPECT_EQ (import->body, "Lets the engineer create real tracks for arrangements. Accessibility is off for VeskBrain.");
    // Adding the brain to a settings list is a Mac's step; elsewhere there is no detail.
    const juce::String addFile (platform::texts().trackImportAddFile);
    // The detail is this system's text followed by the brainPath that info sends. Where that text
    // is empty the detail must be empty too, not a path standing alone.
    EXPECT_EQ (import->detail, addFile.isEmpty() ? juce::String() : addFile + "/opt/VeskEQ/VeskBrain");
    EXPECT_EQ (addFile.isEmpty(), ! platform::hasSettingsPages());
    // While the driver is unavailable the row is left out altogether, rather than shown as needed.
    EXPECT_EQ (row (rows, "Logic ready to record"), nullptr);

    info ([] (auto& f)
    {
        f.driverAvailable = false;
        f.settingsUrl = "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
    });
    rows = view->buildRows();
    // A Mac's settings page opens only on a Mac.
    const int pages = platform::hasSettingsPages() ? 1 : 0;
    EXPECT_EQ (row (rows, "Track import (optional)")->controls.size(), static_cast<size_t> (pages));
    view->openSettingsButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // This is the first click in the test, so the count is 1 where there are settings pages and 0
    // elsewhere.
    EXPECT_EQ (opened.size(), pages);

    // An address of any other scheme from the brain is never opened.
    info ([] (auto& f)
    {
        f.driverAvailable = false;
        f.settingsUrl = "file:///bin/sh";
    });
    view->openSettingsButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // The count is the same as before the click, so the file address was not added to it.
    EXPECT_EQ (opened.size(), pages);
}

// No browser could be opened: the row shows the sign-in address and copies it.
TEST_F (SetupTest, ASignInWithoutABrowserShowsTheAddressToCopy)
{
    juce::StringArray copied;
    // Takes the place of the clipboard, so the test can see exactly what was copied; TearDown
    // removes it.
    ui::platform::actions().copyText = [&] (const juce::String& t) { copied.add (t); };
    make();
    const juce::String address ("http://127.0.0.1:9/signin?port=4&state=s&challenge=c");
    info ([&] (auto& f) { f.account = wire::accountField ("signingIn", {}, "No browser opened.", address); });
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return view->buildRows()[0].detail == address; }));
    const auto rows = view->buildRows();
    EXPECT_EQ (rows[0].body, "No browser opened.");
    // Comparing the whole vector checks the order of the buttons too, and that no third one is
    // there.
    EXPECT_EQ (rows[0].controls, (std::vector<juce::Component*> { &view->copyAddressButton, &view->cancelButton }));
    view->copyAddressButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (copied, juce::StringArray { address });
    // Copying the address happens in the view alone; it must not send an account message, which
    // could start or cancel a sign-in.
    EXPECT_TRUE (session->sent ("account").empty());

    // With a browser, the plain waiting row.
    info ([] (auto& f) { f.account = wire::accountField ("signingIn", {}, "Finish signing in in your browser."); });
    // The second message carries no address, so the wait ends only once the old one has been
    // cleared from the row.
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return view->buildRows()[0].detail.isEmpty(); }));
    EXPECT_EQ (view->buildRows()[0].body, "Finish signing in in your browser.");
}

// Checks that the wording names the real cause when several states could give the same status.
TEST_F (SetupTest, RowsSayWhatIsTrueOnThisMachine)
{
    make();
    // The brain's stand-in Logic session: done, but not a real Logic.
    info ([] (auto& f) { f.fakeLogic = true; });
    auto rows = view->buildRows();
    EXPECT_EQ (row (rows, "Track import (optional)")->status, SetupView::done);
    EXPECT_EQ (row (rows, "Track import (optional)")->body,
               "VeskEQ can create tracks in the helper's stand-in Logic session (VeskBrain --fake-logic), not in a real Logic.");
    EXPECT_EQ (row (rows, "Logic ready to record")->body,
               "The helper's stand-in Logic session (VeskBrain --fake-logic) is ready; no real Logic is checked.");
    info ([] (auto&) {});
    rows = view->buildRows();
    EXPECT_EQ (row (rows, "Track import (optional)")->body, "VeskEQ can create tracks in Logic.");

    // Signed out, the AI is out of reach for that reason, not the network.
    info ([] (auto& f)
    {
        // Here the AI is unavailable and the account signed out, and the account's reason wins.
        // The later message keeps the account ready with the AI still unavailable, which leaves
        // the connection as the reason.
        f.aiAvailable = false;
        f.account = wire::accountField ("signedOut", {}, {});
    });
    rows = view->buildRows();
    EXPECT_EQ (row (rows, "AI available")->body, "Available once you sign in to your VeskEQ account (above).");
    EXPECT_EQ (row (rows, "AI available")->status, SetupView::needed);
    info ([] (auto& f) { f.aiAvailable = false; });
    rows = view->buildRows();
    EXPECT_EQ (row (rows, "AI available")->body, "VeskEQ can't reach the AI service. Check your internet connection.");
}

// Triggers three controls and checks what each one sends.
TEST_F (SetupTest, ButtonsSendTheirMessages)
{
    make();
    info ([] (auto& f) { f.account = wire::accountField ("signedOut", {}, {}); });
    view->signInButton.triggerClick();
    view->crashReportsToggle.triggerClick();
    // One run of the loop delivers both clicks queued above.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    view->logicInterfaceControl.select (1);
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return ! session->sent ("consent_mode").empty(); }));
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return ! session->sent ("crash_reports").empty(); }));
    // The account message has no wait of its own: its click was queued first, so the test counts
    // on it having arrived along with the other two.
    EXPECT_EQ (session->sent ("account")[0]["action"].toString(), "signIn");
    EXPECT_FALSE (static_cast<bool> (session->sent ("crash_reports")[0]["enabled"])) << "the toggle was on";
    // Index 1 is the choice shown for "session" in the brain's info, so selecting it must allow
    // the session.
    EXPECT_TRUE (static_cast<bool> (session->sent ("consent_mode")[0]["allowSession"]));
}

// The host kind is set before the info message, so the rows read afterwards reflect both. The
// GarageBand row comes last, and the Logic mixer row is gone.
TEST_F (SetupTest, GarageBandEndsTheChecklist)
{
    make();
    session->link->setHostKind ("garageband");
    info ([] (auto&) {});
    const auto titles = view->getRowTitles();
    EXPECT_EQ (titles[titles.size() - 1], "Working in GarageBand");
    EXPECT_FALSE (titles.contains ("Logic mixer linked"));
}

// An empty var stands for a brain that reports no crash settings. Both that and an account state
// the view does not know leave the row out instead of showing a guess.
TEST_F (SetupTest, CrashRowNeedsTheBrainsSettingsAndUnknownAccountsShowNoRow)
{
    make();
    info ([] (auto& f)
    {
        f.crashReports = juce::var();
        f.account = wire::accountField ("somethingNew", {}, {});
    });
    const auto titles = view->getRowTitles();
    EXPECT_FALSE (titles.contains ("Crash reports"));
    EXPECT_FALSE (titles.contains ("VeskEQ account"));
}

// Checks the measuring functions first with rows made by hand, then the positions in the real
// layout.
TEST_F (SetupTest, RowsGrowWithTheirTextAndPlaceTheirControls)
{
    make();
    info ([] (auto&) {});
    SetupView::Row shortRow { "T", "One line.", {}, 0, {} };
    // Twelve copies of a 40-character sentence make 480 characters, enough to wrap at the view's
    // text width. Both rows are measured at the same width, so only the text can make the
    // difference.
    SetupView::Row longRow { "T", juce::String::repeatedString ("A long body that wraps onto more lines. ", 12), {}, 0, {} };
    const int w = view->getTextWidth();
    EXPECT_GT (view->rowHeight (longRow, w), view->rowHeight (shortRow, w) + 20);
    const int plain = view->rowHeight (shortRow, w);
    shortRow.detail = "Detail.";
    // The detail adds its own line as well as the gap above it, hence strictly more than the gap.
    EXPECT_GT (view->rowHeight (shortRow, w), plain + SetupView::detailGap);
    // Controls sit beside the text: they make a row narrower, not taller.
    shortRow.detail = {};
    shortRow.controls.push_back (&view->signOutButton);
    EXPECT_EQ (view->rowHeight (shortRow, w), plain);
    // rowTextWidth takes the width of the whole row, so textLeft is added to the text width w
    // before the call. What is left is w less the controls and the gap beside them.
    EXPECT_EQ (SetupView::rowTextWidth (shortRow, w + SetupView::textLeft), w - SetupView::controlsWidth (shortRow) - SetupView::controlGap);

    // The sign-out button: at the account row's right, in its middle.
    const auto& bounds = view->getRowBounds();
    ASSERT_FALSE (bounds.empty());
    const auto& first = bounds[0];
    // The button is 84 by 28 and ends at the row's right edge. In a row 60 high it would start (60
    // - 28) / 2 = 16 below the top.
    EXPECT_EQ (view->signOutButton.getBounds(),
               juce::Rectangle<int> (first.getRight() - 84, first.getY() + (first.getHeight() - 28) / 2, 84, 28));
    EXPECT_TRUE (view->signOutButton.isVisible());
    EXPECT_FALSE (view->signInButton.isVisible());

    // Every control in its own row, clear of the row's text; Done in the heading.
    const auto rows = view->buildRows();
    // Row i and bounds i belong together, so buildRows must keep the order in which the rows were
    // laid out.
    for (size_t i = 0; i < rows.size(); ++i)
        for (auto* control : rows[i].controls)
        {
            EXPECT_TRUE (bounds[i].contains (control->getBounds())) << rows[i].title;
            EXPECT_GE (control->getX(), SetupView::textLeft + SetupView::rowTextWidth (rows[i], bounds[i].getWidth())) << rows[i].title;
        }
    // Being a child of the view and not of the checklist, the button stays in place when the list
    // scrolls.
    EXPECT_EQ (view->doneButton.getParentComponent(), view.get());
    EXPECT_EQ (view->doneButton.getRight(), view->getWidth() - 32);
    EXPECT_LT (view->doneButton.getBottom(), view->getChecklistViewport().getY());
}

// The picture's last row is whole: at the view's size the checklist needs no scrolling.
TEST_F (SetupTest, TheConnectedChecklistIsWholeInView)
{
    make();
    info ([] (auto&) {});
    auto& viewport = view->getChecklistViewport();
    ASSERT_FALSE (view->getRowBounds().empty());
    // A checklist taller than its viewport would scroll and cut off rows in the picture; a new row
    // or longer text can break this.
    EXPECT_LE (view->getChecklist().getHeight(), viewport.getHeight());
    EXPECT_TRUE (viewport.getViewArea().contains (view->logicInterfaceControl.getBounds()))
        << view->logicInterfaceControl.getBounds().toString() << " in " << viewport.getViewArea().toString();
}

// Follows the taste lists through a whole exchange: the view asks for them, shows what arrives,
// and sends deletions and renames while changing its own copy at once. The steps build on each
// other, so the counts further down depend on the earlier ones.
TEST_F (SetupTest, TasteDataFlows)
{
    make();
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return ! session->sent ("list_my_styles").empty(); }));
    // This has no wait of its own; the test counts on the preferences request having arrived by
    // the time the styles request has.
    EXPECT_EQ (session->sent ("list_preferences").size(), 1u);

    auto& list = view->getTasteList();
    EXPECT_EQ (list.listHeight(), 58) << "no lines, no styles";

    // Two lines share the id p1 on purpose. The view keeps them both, since the lines are shown as
    // sent and not merged by id.
    session->send (wire::preferencesMessage ({ wire::preferenceLine ("p1", "Vocals a little forward", 1, ""),
                                               wire::preferenceLine ("p2", "Less reverb", 0, "2026-12-01"),
                                               wire::preferenceLine ("p1", "Duplicate id", 3, "2026-12-02") }));
    ASSERT_EQ (view->getTastes().size(), 3u);
    EXPECT_EQ (SetupView::TasteList::countText (view->getTastes()[0]), "1 time");
    // The line was sent with a date, but a count of 0 hides it; the first line has a count and no
    // date, and shows the count alone.
    EXPECT_EQ (SetupView::TasteList::countText (view->getTastes()[1]), "0 times") << "never used, so never last used";
    EXPECT_EQ (SetupView::TasteList::countText (view->getTastes()[2]), "3 times, last 2026-12-02");

    list.tasteDeleteButton (0).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (view->getTastes().size(), 1u) << "both lines with the id go";
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return ! session->sent ("delete_preference").empty(); }));
    // Two lines went, but the brain needs the id only once.
    EXPECT_EQ (session->sent ("delete_preference").size(), 1u);
    EXPECT_EQ (session->sent ("delete_preference")[0]["id"].toString(), "p1");

    session->send (wire::myStylesMessage ({ wire::savedStyleRecord ("Late Night", "Dark and close", "vocal", "2026-11-30"),
                                            wire::savedStyleRecord ("Radio", "Bright", "mix", "") }));
    ASSERT_EQ (view->getStyles().size(), 2u);
    // One preference line at 32, two styles at 48 each and 82 for the rest make 210.
    EXPECT_EQ (list.listHeight(), 32 * 1 + 0 + 48 * 2 + 82);

    // Rename: unchanged text sends nothing; a new name sends and renames locally.
    list.startEditing (0);
    // While a style is edited its two buttons change roles, so the same button objects mean Save
    // and Cancel until the edit ends.
    EXPECT_EQ (list.renameButton (0).getButtonText(), "Save");
    EXPECT_EQ (list.styleDeleteButton (0).getButtonText(), "Cancel");
    // The spaces around the name are trimmed before it is compared, so this counts as unchanged.
    list.getRenameEditor().setText ("  Late Night  ", false);
    list.commitRename();
    EXPECT_EQ (list.getEditingIndex(), -1);
    list.startEditing (1);
    list.styleDeleteButton (1).triggerClick(); // cancels instead of deleting
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (view->getStyles().size(), 2u);
    list.startEditing (0);
    list.getRenameEditor().setText ("Midnight", false);
    // This time the edit is saved through the button, where commitRename was called directly
    // before; both end the same way.
    list.renameButton (0).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (view->getStyles()[0].name, "Midnight");
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return ! session->sent ("rename_my_style").empty(); }));
    // Exactly one message shows that neither the unchanged name nor the cancelled edit sent
    // anything.
    EXPECT_EQ (session->sent ("rename_my_style").size(), 1u);
    EXPECT_EQ (session->sent ("rename_my_style")[0]["newName"].toString(), "Midnight");

    // A refusal is shown until the next list; a list without styles empties it.
    session->send (wire::myStylesMessage ({ wire::savedStyleRecord ("Late Night", "Dark and close", "vocal", "2026-11-30") },
                                          "A style called Midnight already exists."));
    EXPECT_EQ (list.getStylesError(), "A style called Midnight already exists.");
    view->tasteButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (view->isShowingTaste());
    // The button's text names the page it leads to, so on the taste page it offers the checklist.
    EXPECT_EQ (view->tasteButton.getButtonText(), "Setup checklist");
    screenshot ("setup-taste");

    session->send (wire::makeObject ({ { "type", "my_styles" } }));
    EXPECT_TRUE (view->getStyles().empty());
}

// The flag's path is static state shared by all views, so it is pointed into a temporary folder
// before anything is read or written.
TEST_F (SetupTest, TheFlagFileOpensSetupOnce)
{
    vesk::testing::TempFolder folder;
    SetupView::setFlagFile (folder.file ("VeskEQ/setup-shown"));
    EXPECT_FALSE (SetupView::hasBeenShown());
    // The VeskEQ folder does not exist yet, so markShown has to create it as well as the file.
    SetupView::markShown();
    EXPECT_TRUE (SetupView::hasBeenShown());
    // The line ending is compared byte for byte and is the same on every system.
    EXPECT_EQ (folder.file ("VeskEQ/setup-shown").loadFileAsString(), "shown\r\n");
    // Octal modes: 0600 lets only the owner read and write the file, and 0700 on the folder adds
    // the right to enter it.
    EXPECT_EQ (vesk::testing::modeOf (folder.file ("VeskEQ/setup-shown")), 0600) << "the owner's alone";
    EXPECT_EQ (vesk::testing::modeOf (folder.file ("VeskEQ")), 0700);

    // A folder that cannot be made leaves nothing behind.
    folder.file ("blocked").replaceWithText ("a file, not a folder");
    SetupView::setFlagFile (folder.file ("blocked/setup-shown"));
    // The parent path is a file, so no folder can be made there. The call must return quietly, and
    // Setup still counts as not shown.
    SetupView::markShown();
    EXPECT_FALSE (SetupView::hasBeenShown());
}
