/*
 * Drives the prompt panel through a test session that plays the brain's side of the connection.
 * Messages sent by the session change what the panel shows, and what the panel sends is read back
 * from the session by message type, often after pumping the message loop because delivery takes a
 * few turns. Some tests hand a status straight to the panel instead. The panel uses the link owned
 * by the session, so it has to be destroyed first. The account gate and the hold button are tested
 * on their own, and several steps also compare a rendered picture with a stored one.
 */
#include "plugin/ui/ConversationView.h"
#include "plugin/ui/Fonts.h"
#include "plugin/ui/Platform.h"
#include "plugin/ui/PromptPanel.h"
#include "plugin/ui/VeskLookAndFeel.h"
#include "plugin/ui/tests/BrainSession.h"
#include "plugin/ui/tests/Screenshot.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::testing::BrainSession;
using vesk::ui::PromptPanel;

namespace
{
juce::String u8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// Milliseconds since the epoch. With the fixed time zone it keeps the times in the pictures the
// same on every run and machine.
constexpr juce::int64 fixedNow = 1700000000000; // 22:13 UTC

// The panel is declared after the session and the look and feel, so even the default order of
// destruction removes it before the objects it uses.
struct PanelTest : ::testing::Test
{
    std::unique_ptr<BrainSession> session;
    ui::VeskLookAndFeel lookAndFeel;
    std::unique_ptr<PromptPanel> panel;
    juce::StringArray opened;

    void SetUp() override
    {
        vesk::testing::useFixedTimeZone();
        // Records the address and reports success, so no browser opens during a test. It captures
        // the fixture, which is why TearDown has to reset the actions.
        ui::platform::actions().openUrl = [this] (const juce::String& address) { opened.add (address); return true; };
        ui::platform::actions().copyText = [] (const juce::String&) {};
    }

    void TearDown() override
    {
        // The panel goes first, while the link it refers to still exists.
        panel.reset();
        session.reset();
        ui::platform::resetActions();
    }

    // Can be called again within a test to start over with a fresh session and panel. Passing
    // false leaves the panel offline.
    void make (bool connect = true)
    {
        panel.reset(); // a panel made before goes while its link still exists
        session = std::make_unique<BrainSession> (connect);
        panel = std::make_unique<PromptPanel> (*session->link);
        panel->setLookAndFeel (&lookAndFeel);
        panel->clock = [] { return fixedNow; };
        panel->setBounds (0, 0, 720, 360);
    }

    void ready (const juce::String& account = "ready") { session->sendReady (account); }

    // As if typed: the editor tells its listeners on a later turn.
    void type (const juce::String& text)
    {
        panel->getPromptBox().setText (text, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // triggerClick posts the click instead of running it, so the message loop has to turn before
    // the result can be checked.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // Gives the panel a status directly, without the connection, so the effect can be checked on
    // the next line.
    void status (const juce::String& id, const juce::String& state, const juce::String& summary, const juce::String& needs = {})
    {
        PromptStatus s;
        s.requestId = id;
        s.state = state;
        s.summary = summary;
        s.needsAccount = needs;
        panel->promptStatusChanged (s);
    }

    void screenshot (const juce::String& name)
    {
        const auto image = vesk::testing::renderComponent (*panel, 720, 360);
        const auto result = vesk::testing::checkScreenshot (image, name);
        EXPECT_TRUE (result.matches) << result.message;
        // Sets the fixture's look and feel again, so that the steps after a picture run with it
        // whatever the rendering left behind.
        panel->setLookAndFeel (&lookAndFeel);
    }
};

// One row of the table below: the account state, its message and what the last request needed,
// with the gate they should produce.
struct Gate
{
    const char* state;
    const char* message;
    const char* needs;
    ui::account::Gate expected;
};
} // namespace

TEST (AccountGate, FirstMatchingRowDecides)
{
    // The order matters where two rows could match. An account that is signing in offers Cancel
    // even though the request needs a sign-in, while a ready account with the same need gets the
    // sign-in gate. An error shows its own message if it has one and a standard sentence
    // otherwise. An empty state gives no gate.
    const Gate cases[] = {
        { "signingIn", "", "signIn", { "Finish signing in in your browser.", "Cancel", "signOut" } },
        { "signedOut", "", "", { "Sign in to your VeskEQ account to use the Sound Engineer.", "Sign in", "signIn" } },
        { "ready", "", "signIn", { "Sign in to your VeskEQ account to use the Sound Engineer.", "Sign in", "signIn" } },
        { "error", "", "", { "VeskEQ couldn't check your account.", "Try again", "refresh" } },
        { "error", "The account server is down.", "", { "The account server is down.", "Try again", "refresh" } },
        { "ready", "", "", {} },
        { "", "", "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::account::gateFor ({ c.state, {}, c.message, {} }, c.needs), c.expected) << c.state << " " << c.needs;

    // No browser could be opened: the gate copies the address instead of cancelling.
    const ui::account::Gate byHand { "VeskEQ couldn't open a browser. Copy the sign-in address and open it in a browser on this computer.",
                                     "Copy address", ui::account::copySignInAddress };
    // The address decides here: the message "x" is not shown and the button copies instead of
    // cancelling. The next line shows that the same address has no effect once the account is
    // ready.
    EXPECT_EQ (ui::account::gateFor ({ "signingIn", {}, "x", "http://127.0.0.1:9/signin?port=1" }, "signIn"), byHand);
    EXPECT_EQ (ui::account::gateFor ({ "ready", {}, "", "http://127.0.0.1:9/signin?port=1" }, ""), ui::account::Gate {});
}

TEST (HoldButton, HoldsOrLatchesByTheClock)
{
    // 256 ms before the 32-bit counter wraps. After the first click 56 ms are left, so adding 5000
    // wraps it to 4944 while the button is latched.
    juce::uint32 now = 0xffffff00u; // close to wrapping
    std::vector<bool> changes;
    PromptPanel::HoldButton button ("Compare");
    // The test moves this clock by hand, so no real waiting decides between a click and a hold.
    button.clock = [&] { return now; };
    button.onEngagedChange = [&] (bool on) { changes.push_back (on); };

    button.press();
    now += 200;
    button.release();
    EXPECT_TRUE (button.isEngaged()) << "a short click latches";
    now += 5000;
    // The button is still latched from the first click. This second click ends the latch, and its
    // 10 ms do not latch it again.
    button.press();
    now += 10;
    button.release();
    EXPECT_FALSE (button.isEngaged()) << "the next click releases, however short";

    button.press();
    // 200 ms counted as a click and 400 ms counts as a hold, so the limit lies between the two.
    now += 400;
    button.release();
    EXPECT_FALSE (button.isEngaged()) << "held 400 ms: released on mouse-up";
    EXPECT_EQ (changes, (std::vector<bool> { true, false, true, false }));

    // Disabled: presses are ignored, but an engaged button still lets go.
    button.press();
    // Disabling in the middle of a press must not leave the button stuck, so the release still has
    // to work.
    button.setEnabled (false);
    now += 1000;
    button.release();
    EXPECT_FALSE (button.isEngaged());
    button.press();
    EXPECT_FALSE (button.isEngaged());

    button.setEnabled (true);
    button.press();
    button.setEngaged (false);
    EXPECT_FALSE (button.getToggleState());
    // Four changes up to the list above, two from the press that was disabled midway and one from
    // the last press make 7. The ignored press and setEngaged (false) add none.
    EXPECT_EQ (changes.size(), 7u) << "setEngaged tells nobody";
}

TEST_F (PanelTest, ControlsFollowTheBrainsState)
{
    make (false);
    EXPECT_TRUE (panel->getPromptBox().isVisible());
    EXPECT_FALSE (panel->getPromptBox().isEnabled()) << "offline";
    EXPECT_FALSE (panel->getUndoButton().isEnabled());
    EXPECT_FALSE (panel->getDryButton().isEnabled());
    screenshot ("prompt-offline");

    // Replaces the offline session and panel with a connected pair.
    make();
    ready();
    type ("   ");
    EXPECT_TRUE (panel->getPromptBox().isEnabled());
    EXPECT_FALSE (panel->getSendButton().isEnabled()) << "white space only";
    type ("warmer");
    EXPECT_TRUE (panel->getSendButton().isEnabled());
    EXPECT_TRUE (panel->getUndoButton().isEnabled());
    EXPECT_TRUE (panel->getDryButton().isEnabled());
    EXPECT_FALSE (panel->getCompareButton().isEnabled()) << "nothing to compare yet";

    // No model: the box shows but cannot be used.
    wire::BrainInfoFields noModel;
    noModel.account = wire::accountField ("ready", {}, {});
    session->send (wire::brainInfoMessage (noModel));
    EXPECT_FALSE (panel->getPromptBox().isEnabled());

    // Signed out: the gate replaces the box.
    ready ("signedOut");
    EXPECT_FALSE (panel->getPromptBox().isVisible());
    EXPECT_FALSE (panel->getSendButton().isVisible());
    EXPECT_TRUE (panel->getGateButton().isVisible());
    EXPECT_EQ (panel->getGateButton().getButtonText(), "Sign in");
    // The button follows the gate's text at a distance of 14 pixels, so its position depends on
    // the width of that text.
    EXPECT_EQ (panel->getGateButton().getX(), panel->getGateArea().getRight() + 14);
    screenshot ("prompt-signed-out");
    click (panel->getGateButton());
    // The click's message still has to cross the connection, so the loop runs until the session
    // has received it.
    BrainSession::pumpUntil ([&] { return ! session->sent ("account").empty(); });
    EXPECT_EQ (session->sent ("account")[0]["action"].toString(), "signIn");
}

TEST_F (PanelTest, ARequestRunsFromSendToItsEnd)
{
    make();
    ready();
    type ("brighter vocal");
    panel->send();
    // An assertion, since the next line reads the first element of the list.
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return ! session->sent ("prompt").empty(); }));
    const auto id = session->sent ("prompt")[0]["requestId"].toString();
    // The panel waits for the same ID that it sent, and uses it to pick out the statuses that
    // concern it.
    EXPECT_EQ (panel->getPendingRequestId(), id);
    EXPECT_EQ (panel->getPromptBox().getText(), "");
    EXPECT_EQ (panel->getStatusLine(), u8 ("Working\xe2\x80\xa6"));
    EXPECT_FALSE (panel->getSendButton().isEnabled());
    EXPECT_FALSE (panel->getUndoButton().isEnabled());
    type ("next one");
    EXPECT_TRUE (panel->getPromptBox().isEnabled()) << "the next request can be typed";
    // The text stays in the box, but no second request leaves while the first is pending.
    panel->send();
    EXPECT_EQ (session->sent ("prompt").size(), 1u) << "Return does nothing while busy";

    // A status with another ID must not end the pending request.
    status ("r-other", "done", "Not ours.");
    EXPECT_EQ (panel->getPendingRequestId(), id);
    status (id, "thinking", "Listening to the chorus");
    EXPECT_EQ (panel->getStatusLine(), u8 ("Working\xe2\x80\xa6  Listening to the chorus"));
    screenshot ("prompt-pending");

    // Built in full because the status helper has no parameter for changes.
    PromptStatus done;
    done.requestId = id;
    done.state = "done";
    done.summary = "Added air above 10 kHz.";
    done.changes = { { u8 ("Lead Vox \xc2\xb7 Vocal"), "airGain", 0.0, 2.0, "Air", "dB", "The top end was dull." } };
    panel->promptStatusChanged (done);
    EXPECT_TRUE (panel->getPendingRequestId().isEmpty());
    ASSERT_EQ (panel->getLocalItems().size(), 1u);
    EXPECT_EQ (panel->getLocalItems()[0].prompt, "brighter vocal");
    // The track is the part of the change's target before the middle dot: "Lead Vox · Vocal" gives
    // "Lead Vox".
    EXPECT_EQ (panel->getLocalItems()[0].track, "Lead Vox");

    // The brain's conversation replaces the local entry; its own items for this track are "You".
    auto entry = wire::conversationEntry (id, fixedNow, "Lead Vox", false, "brighter vocal", "done", "Added air above 10 kHz.",
                                          { wire::changeRecord (u8 ("Lead Vox \xc2\xb7 Vocal"), "airGain", "Air", "dB", 0.0, 2.0,
                                                                "The top end was dull.") });
    // The entry has the ID of the local item, so the panel drops its own copy and the request
    // appears once.
    session->send (wire::conversationMessage (true, { entry }));
    EXPECT_TRUE (panel->getLocalItems().empty());
    ASSERT_EQ (panel->getView().entries.size(), 1u);
    EXPECT_TRUE (panel->getView().entries[0].mine);

    // A done status the conversation already holds adds nothing.
    type ("again");
    panel->send();
    BrainSession::pumpUntil ([&] { return session->sent ("prompt").size() == 2; });
    status (panel->getPendingRequestId(), "done", "x");
    EXPECT_EQ (panel->getLocalItems().size(), 1u);
    session->send (wire::conversationMessage (true, { entry }));

    // Open the change list and show it.
    panel->setChangesExpanded (id, true);
    EXPECT_TRUE (panel->changesExpanded (id));
    screenshot ("prompt-ready-changes");
}

TEST_F (PanelTest, EndingsThatDoNotComeFromTheBrain)
{
    make();
    ready();

    // A refused request that needs sign-in goes back to the box and opens the gate.
    type ("warmer");
    panel->send();
    const auto first = panel->getPendingRequestId();
    // The need for a sign-in makes this different from other errors: the text returns to the box
    // for another try, and no item is added to the list.
    status (first, "error", "Sign in to VeskEQ in Setup to use the Sound Engineer.", "signIn");
    EXPECT_EQ (panel->getPromptBox().getText(), "warmer");
    EXPECT_TRUE (panel->getLocalItems().empty());
    EXPECT_EQ (panel->getGate().buttonText, "Sign in") << "even though the account says ready";
    ready ("signingIn");
    EXPECT_EQ (panel->getGate().buttonText, "Cancel") << "a changed account record clears the request";

    // Without a browser the gate's button copies the sign-in address; nothing goes to the brain.
    {
        wire::BrainInfoFields byHand;
        byHand.aiAvailable = true;
        // The fourth value is the address to open by hand. Having it while the account is signing
        // in turns Cancel into Copy address.
        byHand.account = wire::accountField ("signingIn", {}, "No browser.", "http://127.0.0.1:9/signin?port=4");
        session->send (wire::brainInfoMessage (byHand));
        ASSERT_TRUE (BrainSession::pumpUntil ([&] { return panel->getGate().buttonText == "Copy address"; }));
        juce::StringArray copied;
        panel->onCopyText = [&] (const juce::String& t) { copied.add (t); };
        // Taken before the action, so the comparison afterwards shows that no account message was
        // added.
        const auto accountSent = session->sent ("account").size();
        panel->runGateAction();
        EXPECT_EQ (copied, juce::StringArray { "http://127.0.0.1:9/signin?port=4" });
        EXPECT_EQ (session->sent ("account").size(), accountSent);
        // The callback refers to the local list, so it is removed before that list goes out of
        // scope.
        panel->onCopyText = nullptr;
    }
    // Ends the signing-in state, so the gate goes away and the next request can be typed and sent.
    ready();

    // The link reports a request it dropped: the panel does not wait for ever.
    type ("louder");
    panel->send();
    const auto second = panel->getPendingRequestId();
    status (second, "error", "This request did not reach VeskEQ's helper. Send it again.");
    EXPECT_TRUE (panel->getPendingRequestId().isEmpty());
    ASSERT_EQ (panel->getLocalItems().size(), 1u);
    EXPECT_EQ (panel->getLocalItems()[0].state, "error");

    // An error without words.
    type ("drier");
    panel->send();
    // An empty summary would leave the musician with no explanation, so the panel fills in a
    // general sentence.
    status (panel->getPendingRequestId(), "error", "");
    EXPECT_EQ (panel->getLocalItems().back().summary, "Something went wrong.");

    // The connection drops while a request runs.
    type ("wider");
    panel->send();
    ASSERT_FALSE (panel->getPendingRequestId().isEmpty());
    // Warmer, louder, drier and wider make four prompts. Waiting for the last one ensures that the
    // connection drops after the request has arrived, not before.
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return session->sent ("prompt").size() == 4; }));
    session->brain.drop (0);
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return panel->getPendingRequestId().isEmpty(); }));
    EXPECT_EQ (panel->getLocalItems().back().summary, "Lost the connection to the brain.");
    // This ending does not take the panel's clock, which would have given fixedNow.
    EXPECT_EQ (panel->getLocalItems().back().time, 0);
    EXPECT_TRUE (panel->getStatusLine().isEmpty());
}

TEST_F (PanelTest, UndoIsARequestToo)
{
    make();
    ready();
    // Undo takes the same path as a prompt: it has a request ID, makes the panel wait and shows up
    // in the list before any answer arrives.
    click (panel->getUndoButton());
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return ! session->sent ("undo").empty(); }));
    EXPECT_EQ (panel->getPendingRequestId(), session->sent ("undo")[0]["requestId"].toString());
    ASSERT_EQ (panel->getView().entries.size(), 1u);
    EXPECT_TRUE (panel->getView().entries[0].item.isUndo);
    // The same refusal that puts a prompt's text back into the box. An undo has no text, so the
    // box stays empty.
    status (panel->getPendingRequestId(), "error", "", "signIn");
    EXPECT_EQ (panel->getPromptBox().getText(), "") << "an undo puts no text back";
}

TEST_F (PanelTest, BannersAndDownload)
{
    make();
    wire::BrainInfoFields info;
    info.aiAvailable = true;
    info.account = wire::accountField ("ready", {}, {});
    info.update = wire::updateField ("0.5.0", "https://example.com/VeskEQ-0.5.0.pkg", "Faster.");
    session->send (wire::brainInfoMessage (info));
    EXPECT_EQ (panel->getBannerLines(), juce::StringArray { "VeskEQ 0.5.0 is available." });
    EXPECT_TRUE (panel->getDownloadButton().isVisible());
    EXPECT_EQ (panel->getDownloadButton().getY(), 16);

    // The restart notice goes above the update and pushes it down one row of 36 pixels: 16 + 36 =
    // 52. It also disables the prompt box, while the download button keeps working.
    session->send (wire::restartNeededMessage());
    EXPECT_EQ (panel->getBannerLines().size(), 2);
    EXPECT_EQ (panel->getBannerLines()[0], wire::words::restartMessage);
    EXPECT_EQ (panel->getDownloadButton().getY(), 52) << "the button sits on the update row";
    EXPECT_FALSE (panel->getPromptBox().isEnabled());
    screenshot ("prompt-banners");

    click (panel->getDownloadButton());
    BrainSession::pumpUntil ([&] { return ! opened.isEmpty(); });
    EXPECT_EQ (opened, juce::StringArray { "https://example.com/VeskEQ-0.5.0.pkg" });

    // The banner still names the new version, but an address that is not a web address hides the
    // button.
    info.update = wire::updateField ("0.5.1", "file:///etc/passwd", "");
    session->send (wire::brainInfoMessage (info));
    EXPECT_EQ (panel->getBannerLines()[1], "VeskEQ 0.5.1 is available.");
    EXPECT_FALSE (panel->getDownloadButton().isVisible());
    // Even a click triggered on the hidden button opens nothing, so the list keeps its single
    // address.
    click (panel->getDownloadButton());
    EXPECT_EQ (opened.size(), 1) << "only web addresses are opened";
}

TEST_F (PanelTest, CompareAndDryHoldTheBrainsListening)
{
    make();
    ready();
    // A last request that covers tracks is what gives Compare something to switch, so the button
    // becomes available.
    wire::LastRequestFields last;
    last.requestId = "r-1";
    last.total = 3;
    session->send (wire::lastRequestMessage (last));
    EXPECT_TRUE (panel->getCompareButton().isEnabled());

    juce::uint32 now = 1000;
    // Replaces the button's clock, so the 100 ms below count as a short click and latch it.
    panel->getCompareButton().clock = [&] { return now; };
    panel->getCompareButton().press();
    now += 100;
    panel->getCompareButton().release();
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return ! session->sent ("compare").empty(); }));
    EXPECT_TRUE (static_cast<bool> (session->sent ("compare")[0]["active"]));
    EXPECT_EQ (panel->getCompareCaption(), juce::StringArray { u8 ("Before the last request \xe2\x80\x94 all tracks") });

    // The brain confirms the comparison and lists what it could not switch, which adds a second
    // caption line.
    last.comparing = true;
    last.notSwitched = { "Logic fader on Beat", "Note edits" };
    session->send (wire::lastRequestMessage (last));
    EXPECT_EQ (panel->getCompareCaption().size(), 2);
    EXPECT_EQ (panel->getCompareCaption()[1], "Not switched: Logic fader on Beat, Note edits");
    // The panel's 720 less 16 on each side gives 688, and the two caption lines share a height of
    // 32.
    EXPECT_EQ (panel->captionBounds(), juce::Rectangle<int> (16, 68, 688, 32));
    screenshot ("prompt-compare");

    // The brain ends compare elsewhere: the button lets go without sending.
    last.comparing = false;
    last.notSwitched = {};
    // The state comes from the brain, so the button follows it silently. Sending it back would
    // raise the count above 1.
    session->send (wire::lastRequestMessage (last));
    EXPECT_FALSE (panel->getCompareButton().isEngaged());
    EXPECT_EQ (session->sent ("compare").size(), 1u);

    // Dry, level-matched.
    last.dryActive = true;
    last.levelMatched = true;
    session->send (wire::lastRequestMessage (last));
    EXPECT_EQ (panel->getCompareCaption(), juce::StringArray { u8 ("Dry \xe2\x80\x94 every VeskEQ bypassed (level-matched)") });

    // Closing the editor lets go of a held Dry.
    last.dryActive = false;
    // Ends the brain's Dry state before the button is pressed, so the next compare message comes
    // from the press itself.
    session->send (wire::lastRequestMessage (last));
    // There is no release on purpose: the button is still held when the panel is destroyed.
    panel->getDryButton().press();
    BrainSession::pumpUntil ([&] { return session->sent ("compare").size() == 2; });
    // The panel's destruction has to send the release, or the brain would stay in Dry with no
    // button left to end it. The session lives on and receives it as the third message.
    panel.reset();
    ASSERT_TRUE (BrainSession::pumpUntil ([&] { return session->sent ("compare").size() == 3; }));
    EXPECT_EQ (session->sent ("compare")[2]["mode"].toString(), "dry");
    EXPECT_FALSE (static_cast<bool> (session->sent ("compare")[2]["active"]));
}

TEST_F (PanelTest, ConsentTakesItsPlaceAboveTheControls)
{
    make();
    ready();
    session->send (wire::consentRequestMessage ("c-1", "May VeskEQ add a track called Doubles (VeskEQ) under Lead Vox?", 30, {}, "ask"));
    const auto height = panel->consentHeight();
    // The consent panel gets the width less 16 on each side, and the 8 is the space kept below it.
    EXPECT_EQ (height, panel->getConsentPanel().heightFor (720 - 32) + 8);
    EXPECT_EQ (panel->getConsentPanel().getBounds(), juce::Rectangle<int> (16, 12, 688, height - 8));
    // The prompt box moves down by the whole consent height, from 12 + 22 = 34 to 34 + height.
    EXPECT_EQ (panel->getPromptBox().getY(), 12 + height + 22);
    screenshot ("prompt-consent");

    // The same ID with the state "running" replaces the question in place, and the reserved height
    // becomes 66.
    session->send (wire::consentRequestMessage ("c-1", "May VeskEQ add a track?", 30, {}, "running"));
    EXPECT_EQ (panel->consentHeight(), 66);
    screenshot ("prompt-consent-running");
}

TEST_F (PanelTest, ExpandAllAndTheToggleLines)
{
    make();
    ready();
    auto entry = wire::conversationEntry ("r-5", fixedNow, "Beat", false, "tighter low end", "done", "Done.",
                                          { wire::changeRecord ("Beat", "lowCut", "Low cut", "Hz", 30.0, 45.0) });
    session->send (wire::conversationMessage (true, { entry }));
    auto& view = panel->getView();
    // The entry's track is "Beat", while the session's own track is "Lead Vox".
    EXPECT_FALSE (view.entries[0].mine) << "from another track";

    view.onToggleChanges ("r-5");
    EXPECT_TRUE (panel->changesExpanded ("r-5"));
    view.onToggleChanges ("r-5");
    EXPECT_FALSE (panel->changesExpanded ("r-5"));

    click (panel->getExpandAllButton());
    // Expand all is a flag beside the list of open IDs, and a change list is open if either says
    // so. The ID is added and toggled off while the flag is set, so the entry closes as soon as
    // the flag is cleared.
    EXPECT_TRUE (view.expandAll);
    view.expandedIds.add ("r-5");
    view.onToggleChanges ("r-5");
    EXPECT_FALSE (view.expandedIds.contains ("r-5"));
    EXPECT_TRUE (panel->changesExpanded ("r-5")) << "stays open while Expand all is on";
    panel->setExpandAll (false);
    EXPECT_FALSE (panel->changesExpanded ("r-5"));

    juce::StringArray copied;
    panel->onCopyText = [&] (const juce::String& t) { copied.add (t); };
    panel->selectAllText();
    EXPECT_TRUE (panel->hasSelection());
    // commandModifier is Cmd on macOS and Ctrl elsewhere, so the copy shortcut works the same way
    // on each system.
    view.keyPressed (juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0));
    ASSERT_EQ (copied.size(), 1);
    EXPECT_EQ (copied[0], panel->getAllText());
}

// The empty field's text is never cut: the example where it fits, the short
// prompt where it does not (the frame's narrowest panel), measured in its font.
TEST_F (PanelTest, ThePromptFieldsTextFitsTheField)
{
    make();
    ready();
    const auto full = PromptPanel::promptPlaceholder();
    // Makes sure that the full text really holds the example; otherwise the comparison with the
    // short prompt would say nothing.
    ASSERT_TRUE (full.contains ("e.g."));
    // At 600 pixels the example does not fit and the short prompt appears; at 760 and 1044 the
    // full text is shown.
    const struct { int width; bool example; } cases[] = { { 600, false }, { 760, true }, { 1044, true } };
    for (const auto& c : cases)
    {
        panel->setBounds (0, 0, c.width, 360);
        auto& box = panel->getPromptBox();
        ASSERT_TRUE (box.isVisible());
        // The text starts after the border and the left indent, so both come off the width of the
        // box.
        const int room = box.getWidth() - box.getBorder().getLeftAndRight() - box.getLeftIndent();
        const auto shown = box.getTextToShowWhenEmpty();
        EXPECT_LE (ui::fonts::textWidth (PromptPanel::promptFont(), shown), static_cast<float> (room)) << c.width << ": " << shown;
        EXPECT_EQ (shown == full, c.example) << c.width << ": " << shown;
        EXPECT_TRUE (shown.startsWith ("Ask the Sound Engineer"));
    }
}

TEST_F (PanelTest, NarrowPanelsNeverGoNegative)
{
    make();
    ready();
    // Much narrower than the buttons beside the prompt box need. The box gives up its width down
    // to 0 instead of going below it, since a negative size would break the layout.
    panel->setBounds (0, 0, 120, 60);
    for (auto* c : panel->getChildren())
    {
        EXPECT_GE (c->getWidth(), 0);
        EXPECT_GE (c->getHeight(), 0);
    }
    EXPECT_EQ (panel->getPromptBox().getWidth(), 0);
    // The conversation keeps a minimum width for its text even when the panel offers less.
    EXPECT_GE (panel->getView().contentWidth, 200);
}

TEST_F (PanelTest, ScrollingStaysWhereTheMusicianReads)
{
    make();
    ready();
    // Low enough that twelve entries do not fit, so there is something to scroll.
    panel->setBounds (0, 0, 720, 260);
    juce::Array<juce::var> entries;
    for (int i = 0; i < 12; ++i)
        entries.add (wire::conversationEntry ("r-" + juce::String (i), fixedNow, "Lead Vox", false, "request " + juce::String (i),
                                              "done", "A reply that takes a line.", {}));
    session->send (wire::conversationMessage (true, entries));
    auto& viewport = panel->getViewport();
    // The view was at the end before the entries arrived, so it moves along with them.
    EXPECT_TRUE (panel->viewingLatest());
    EXPECT_GT (viewport.getViewPositionY(), 0);

    // Scrolling up by hand ends the following, so a status that arrives later must not move the
    // view.
    viewport.setViewPosition (0, 0);
    EXPECT_FALSE (panel->viewingLatest());
    type ("x");
    session->send (wire::promptStatusMessage ("unrelated", "thinking", "x"));
    EXPECT_EQ (viewport.getViewPositionY(), 0) << "reading older requests is not disturbed";
    // Sending is the musician's own action, so it brings the view back to the end, where the new
    // request appears.
    panel->send();
    EXPECT_TRUE (panel->viewingLatest()) << "after Send the view goes to the new request";
}
