/*
 * These tests check the consent panel from two sides. The first two tests hand requests straight
 * to the panel's show() and read back its lines, button bounds and heights. The last one lets
 * messages from a BrainSession reach the panel through the link, clicks the buttons and reads the
 * answers the session collected. A request is either a question or already running, and that state
 * decides the text, the visible buttons and the height. Clicks are handled asynchronously, so the
 * message loop has to be pumped before an answer can be checked.
 */
#include "plugin/ui/ConsentPanel.h"
#include "plugin/ui/VeskLookAndFeel.h"
#include "plugin/ui/tests/BrainSession.h"

#include <gtest/gtest.h>

using namespace vesk;
using vesk::testing::BrainSession;

namespace
{
// The steps are filled in on every request so that the exact line comparisons fail if one of them
// reaches the panel's text.
ConsentRequest request (const char* id, const char* what, int seconds, bool running)
{
    ConsentRequest r;
    r.id = id;
    r.what = what;
    r.seconds = seconds;
    r.running = running;
    r.steps = { "Open the mixer", "Add a track" };
    return r;
}
} // namespace

TEST (ConsentPanel, WorkingLineSaysHowLong)
{
    BrainSession session (false);
    ui::ConsentPanel panel (*session.link);
    // The cases sit on both sides of each limit. Zero and negative durations drop the bracket,
    // values below 60 are given in seconds, and from 60 on the minutes are rounded down: 119 / 60
    // gives 1, worded "a minute", and 179 / 60 gives 2.
    const struct { int seconds; const char* first; } cases[] = {
        { 0, "VeskEQ is using Logic now." },
        { -5, "VeskEQ is using Logic now." },
        { 1, "VeskEQ is using Logic now (about 1 seconds)." },
        { 59, "VeskEQ is using Logic now (about 59 seconds)." },
        { 60, "VeskEQ is using Logic now (about a minute)." },
        { 119, "VeskEQ is using Logic now (about a minute)." },
        { 120, "VeskEQ is using Logic now (about 2 minutes)." },
        { 179, "VeskEQ is using Logic now (about 2 minutes)." },
    };
    for (const auto& c : cases)
    {
        panel.show (request ("c-1", "Add a track?", c.seconds, true));
        const auto lines = panel.getLines();
        ASSERT_EQ (lines.size(), 2);
        EXPECT_EQ (lines[0], c.first) << c.seconds;
        EXPECT_EQ (lines[1], "Don't use the mouse or keyboard until it's done. Stop ends it before the next step.");
    }
    // With the same id but not yet running, the question is the only line, and its 30 seconds are
    // not mentioned.
    panel.show (request ("c-1", "Add a track?", 30, false));
    EXPECT_EQ (panel.getLines(), juce::StringArray { "Add a track?" }) << "steps are never shown";
}

TEST (ConsentPanel, StatesButtonsAndHeights)
{
    BrainSession session (false);
    ui::ConsentPanel panel (*session.link);
    int changes = 0;
    panel.onChange = [&] { ++changes; };
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (panel.heightFor (600), 0);

    // The bounds are set before there is a request, so the button positions checked below must be
    // right without another resize after show().
    panel.setBounds (0, 0, 600, 74);
    panel.show (request ("c-1", "", 10, false));
    EXPECT_TRUE (panel.isVisible()) << "an empty question still shows the buttons";
    EXPECT_TRUE (panel.getGoButton().isVisible());
    EXPECT_TRUE (panel.getNotNowButton().isVisible());
    EXPECT_TRUE (panel.getAllowSessionToggle().isVisible());
    EXPECT_FALSE (panel.getStopButton().isVisible());
    EXPECT_EQ (panel.heightFor (600), 74);
    // Only show() has counted as a change so far; setting the bounds before it did not call
    // onChange.
    EXPECT_EQ (changes, 1);

    // Layout arithmetic at 600 x 74.
    EXPECT_EQ (panel.getGoButton().getBounds(), juce::Rectangle<int> (12 + 576 - 64, 10, 64, 26));
    // Margins of 12 and 10 leave 576 x 54 inside the panel. Go covers x 524 to 588, and Not now
    // starts at 588 - 146 = 442 and is 76 wide, so it ends at 518, 6 short of Go.
    EXPECT_EQ (panel.getNotNowButton().getBounds(), juce::Rectangle<int> (12 + 576 - 146, 10, 146 - 64 - 6, 26));
    EXPECT_EQ (panel.getAllowSessionToggle().getY(), 10 + 54 - 22);
    // The text ends at 12 + 416 = 428, 14 before Not now, and its height of 26 stops 6 above the
    // 22 pixel toggle row.
    EXPECT_EQ (panel.getTextArea(), juce::Rectangle<int> (12, 10, 600 - 184, 54 - 22 - 6));

    // A long question grows the panel; a narrow panel wraps at no less than 80 pixels.
    const auto longQuestion = juce::String::repeatedString ("May VeskEQ open the mixer and add a track? ", 12);
    panel.show (request ("c-1", longQuestion.toRawUTF8(), 10, false));
    EXPECT_GT (panel.heightFor (600), 74);
    // The 184 pixels taken beside the text leave less than nothing at width 100 and only 16 at
    // width 200, so the lower limit applies to both.
    EXPECT_EQ (panel.heightFor (100), panel.heightFor (200)) << "both lay out at 80";

    // The toggle is reset for a new request, kept for the same one.
    panel.getAllowSessionToggle().setToggleState (true, juce::dontSendNotification);
    // The question differs from the one before but the id does not, which shows that the id alone
    // decides whether the toggle is kept.
    panel.show (request ("c-1", "Add a track?", 10, false));
    EXPECT_TRUE (panel.getAllowSessionToggle().getToggleState());
    panel.show (request ("c-2", "Add a track?", 10, false));
    EXPECT_FALSE (panel.getAllowSessionToggle().getToggleState());

    // The request keeps its id and moves from question to running, so Stop replaces Go and later
    // takes the same rectangle at the right edge.
    panel.show (request ("c-2", "Add a track?", 10, true));
    EXPECT_FALSE (panel.getGoButton().isVisible());
    EXPECT_TRUE (panel.getStopButton().isVisible());
    EXPECT_EQ (panel.heightFor (600), 58);
    panel.setBounds (0, 0, 600, 58);
    EXPECT_EQ (panel.getStopButton().getBounds(), juce::Rectangle<int> (12 + 576 - 64, 10, 64, 26));

    // A default request hides the panel, whereas the one with an id and an empty question above
    // kept it open.
    panel.show ({});
    EXPECT_FALSE (panel.isVisible());
}

TEST (ConsentPanel, ButtonsAnswerThroughTheLink)
{
    BrainSession session;
    ui::ConsentPanel panel (*session.link);
    panel.setBounds (0, 0, 600, 80);

    session.send (wire::consentRequestMessage ("c-1", "Add a track?", 20, {}, "ask"));
    ASSERT_TRUE (panel.isVisible());
    panel.getAllowSessionToggle().setToggleState (true, juce::dontSendNotification);
    // triggerClick only posts the click to the message loop. Without the wait that follows, c-2
    // could replace c-1 before the click is handled.
    panel.getGoButton().triggerClick();
    BrainSession::pumpUntil ([&] { return session.sent ("consent").size() == 1; });

    session.send (wire::consentRequestMessage ("c-2", "Import the take?", 20, {}, "ask"));
    // The toggle is switched on here too, yet the answer checked below must carry a false session
    // flag, because a refusal is not extended to the session.
    panel.getAllowSessionToggle().setToggleState (true, juce::dontSendNotification);
    panel.getNotNowButton().triggerClick();
    BrainSession::pumpUntil ([&] { return ! panel.isVisible(); });
    EXPECT_FALSE (panel.isVisible()) << "not now hides at once";

    session.send (wire::consentRequestMessage ("c-3", "Export?", 20, {}, "running"));
    panel.getStopButton().triggerClick();
    // Three answers are expected because Not now sent one as well, although the wait above only
    // watched the panel hide.
    BrainSession::pumpUntil ([&] { return session.sent ("consent").size() == 3; });
    EXPECT_TRUE (panel.isVisible()) << "stop waits for the brain";
    session.send (wire::consentDoneMessage ("c-3", "stopped"));
    EXPECT_FALSE (panel.isVisible());

    const auto answers = session.sent ("consent");
    ASSERT_EQ (answers.size(), 3u);
    EXPECT_EQ (answers[0]["answer"].toString(), "go");
    EXPECT_TRUE (static_cast<bool> (answers[0]["session"]));
    EXPECT_EQ (answers[1]["answer"].toString(), "notNow");
    EXPECT_FALSE (static_cast<bool> (answers[1]["session"]));
    EXPECT_EQ (answers[2]["answer"].toString(), "stop");
    EXPECT_EQ (answers[2]["id"].toString(), "c-3");
}
