// play, stop, transport-state and go-to-start against the fake transport.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/testing/FakeProject.h"

#include <gtest/gtest.h>

#include <functional>

namespace vesk::logic
{
namespace
{
// Runs transport subcommands against a simulated Logic window and compares the whole JSON result
// line, so an extra or missing field fails a case. The first test walks a table: each row builds
// its own desk, puts the fake into a state, runs one subcommand, then may read the fake's counters
// to see how the result was reached. The second test adds a typing musician and also looks at the
// lines the desktop collected. Time comes from the desktop's fake clock, so setups move the
// playhead by advancing it.
struct TransportDesk : fake::FakeProject
{
    // Without a transport the window has neither Play button nor position display, which is how
    // the two "not found" rows get their errors.
    explicit TransportDesk (bool withTransport) : FakeProject (4)
    {
        if (withTransport)
            logic.addTransport (window);
    }
    RunOutcome run (const std::string& subcommand)
    {
        auto platform = desktop.platform();
        // The qualification is needed: a plain run here would find this member instead of the free
        // function.
        return logic::run ({ subcommand }, platform);
    }
    void playFor (double seconds)
    {
        // Starts playback in the fake directly, not through the button, so playPresses stays 0 and
        // the counters show only what the subcommand did.
        logic.startPlaying();
        desktop.clock.advance (seconds);
    }
};

TEST (DriverTransport, CommandsAgreeWithTheButtonAndThePlayhead)
{
    using Setup = std::function<void (TransportDesk&)>;
    using Check = std::function<void (TransportDesk&)>;
    struct Row
    {
        const char* what;
        bool transport;
        // Called without a test for emptiness, so each row needs a callable here; an empty
        // std::function would throw std::bad_function_call. Rows with no preparation pass nothing.
        Setup setUp;
        const char* subcommand;
        std::string line;
        // May be left empty with {} when the result line alone settles the case.
        Check check;
    };
    const auto nothing = [] (TransportDesk&) {};
    // The R"x(...)x" delimiter is needed where the expected text contains a closing bracket
    // followed by a quote, as in "(at [1])", which would end a plain R"( literal early. blankField
    // counts from 0: with 2, the third field reads -1 and the position becomes [1, 1, -1, 1].
    const Row rows[] = {
        { "play while playing presses nothing", true, [] (TransportDesk& d) { d.playFor (1); }, "play",
          R"({"alreadyPlaying":true,"ok":true,"playing":true})", [] (TransportDesk& d) { EXPECT_EQ (d.logic.transport.playPresses, 0); } },
        { "a press Logic ignores is followed by a click", true, [] (TransportDesk& d) { d.logic.transport.pressWorks = false; }, "play",
          R"({"ok":true,"playing":true})",
          [] (TransportDesk& d) {
              EXPECT_EQ (d.logic.transport.playPresses, 1);
              // One press and one click: the click is a fallback within the same attempt, and its
              // success ends the command.
              EXPECT_EQ (d.logic.transport.playClicks, 1);
          } },
        { "no control bar: two attempts", false, nothing, "play",
          R"({"error":"the Play button was not found in the control bar","ok":false,"step":"transport"})", {} },
        { "neither press nor click starts it", true,
          [] (TransportDesk& d) {
              d.logic.transport.pressWorks = false;
              d.logic.transport.clickWorks = false;
          },
          "play", R"({"error":"Logic did not start playing after the Play click","ok":false,"step":"play"})",
          [] (TransportDesk& d) { EXPECT_EQ (d.logic.transport.playClicks, 2); } },
        { "stop while standing still", true, nothing, "stop", R"({"alreadyStopped":true,"ok":true,"playing":false})",
          [] (TransportDesk& d) { EXPECT_EQ (d.logic.transport.stopPresses, 0); } },
        { "stop while playing", true, [] (TransportDesk& d) { d.playFor (3); }, "stop", R"({"ok":true,"playing":false})",
          [] (TransportDesk& d) { EXPECT_EQ (d.logic.transport.stopPresses, 1); } },
        { "the playhead keeps moving after Stop", true,
          [] (TransportDesk& d) {
              d.playFor (3);
              // The moving playhead outranks the button here. The row after this one has the same
              // movement but no readable fields, and there stop succeeds on the button alone.
              d.logic.transport.movesAfterStop = 5;
          },
          "stop", R"({"error":"the playhead is still moving after Stop","ok":false,"step":"stop"})", {} },
        { "an unreadable display leaves the button to decide", true,
          [] (TransportDesk& d) {
              d.playFor (3);
              d.logic.transport.fields = 0;
              d.logic.transport.movesAfterStop = 5;
          },
          "stop", R"({"ok":true,"playing":false})", {} },
        { "state with the display hidden", true, [] (TransportDesk& d) { d.logic.transport.fields = 0; }, "transport-state",
          R"({"ok":true,"playButton":false,"playing":false})", {} },
        { "playing with the button reading 0", true,
          [] (TransportDesk& d) {
              // Button and playhead disagree: playing follows the playhead, while playButton
              // passes on what the button shows.
              d.logic.transport.buttonShowsPlaying = false;
              d.playFor (2.25);
          },
          "transport-state", R"({"ok":true,"playButton":false,"playing":true,"position":[2,2,1,49]})", {} },
        { "at bar 1 already", true, nothing, "go-to-start", R"({"ok":true,"position":[1,1,1,1]})",
          [] (TransportDesk& d) { EXPECT_EQ (d.logic.transport.returns, 0); } },
        { "Return brings it to bar 1", true,
          [] (TransportDesk& d) {
              d.playFor (5);
              // Stopped away from bar 1, so exactly one Return is needed; the row before it,
              // already at bar 1, expects none.
              d.logic.stopPlaying();
          },
          "go-to-start", R"({"ok":true,"position":[1,1,1,1]})", [] (TransportDesk& d) { EXPECT_EQ (d.logic.transport.returns, 1); } },
        { "one field is never bar 1", true, [] (TransportDesk& d) { d.logic.transport.fields = 1; }, "go-to-start",
          R"x({"error":"playhead did not reach bar 1 (at [1])","ok":false,"step":"go-to-start"})x",
          [] (TransportDesk& d) { EXPECT_EQ (d.logic.transport.returns, 1); } },
        { "a blank field reads -1", true, [] (TransportDesk& d) { d.logic.transport.blankField = 2; }, "go-to-start",
          R"x({"error":"playhead did not reach bar 1 (at [1, 1, -1, 1])","ok":false,"step":"go-to-start"})x", {} },
        { "no position display", false, nothing, "go-to-start",
          R"({"error":"playhead position display not found","ok":false,"step":"go-to-start"})", {} },
    };
    for (const auto& row : rows)
    {
        // A fresh desk per row starts counters, clock and fake settings anew, so rows can be added
        // or reordered freely.
        TransportDesk desk (row.transport);
        row.setUp (desk);
        EXPECT_EQ (desk.run (row.subcommand).resultLine, row.line) << row.what;
        if (row.check)
            row.check (desk);
    }
}

TEST (DriverTransport, GoToStartWaitsForTheTypingMusicianAndTakesTheDawBack)
{
    TransportDesk desk (true);
    desk.playFor (5);
    // Leaves the playhead away from bar 1, so the command has real work to do while the musician
    // types.
    desk.logic.stopPlaying();
    // The last argument is a point on the clock, not a duration, hence now() plus 3 s.
    desk.desktop.musicianInputEvery (event::keyDown, 0.5, desk.desktop.clock.now() + 3.0);
    const auto line = desk.run ("go-to-start").resultLine;
    EXPECT_EQ (line, R"({"ok":true,"position":[1,1,1,1]})");
    const auto lines = desk.desktop.lines();
    // ASSERT, not EXPECT: front() on an empty container below would be undefined behaviour.
    ASSERT_GE (lines.size(), 2u);
    EXPECT_NE (lines.front().find ("waiting"), std::string::npos) << lines.front();
}
} // namespace
} // namespace vesk::logic
