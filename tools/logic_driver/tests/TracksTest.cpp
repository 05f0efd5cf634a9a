// The track list and the track commands over the fake DAW's Tracks area.

#include "tools/logic_driver/src/Driver.h"
#include "tools/logic_driver/src/Tracks.h"
#include "tools/logic_driver/testing/FakeProject.h"
#include "tools/logic_driver/testing/FakeRun.h"

#include <gtest/gtest.h>

namespace vesk::logic
{
namespace
{
// Covers the track list from the parsing of one header's description up to whole commands. The
// TrackCase tests call list, find, select and reveal directly on a fake Tracks area showing four
// rows; the CommandDesk tests go through the command line and compare result lines. In both, the
// fake counts header and Mute clicks, which shows that the driver leaves a correct state alone and
// does not undo a click that took effect late. The two strings here are the curly quotes around a
// track's name.
const std::string open = "\xE2\x80\x9C", close = "\xE2\x80\x9D";

TEST (DriverTracks, HeaderDescriptionsFollowTheTrackGrammar)
{
    struct Row
    {
        std::string description;
        // Number and name, or empty when the description is not a track header's.
        std::optional<std::pair<std::int64_t, std::string>> expected;
    };
    // The name runs from the first opening quote to the last closing one, so quotes inside it
    // survive, as in the third row, and text after it is dropped. One blank must follow "Track",
    // the digits must be ASCII, and a leading zero is allowed: 07 reads as 7.
    const Row rows[] = {
        { "Track 3 " + open + "Bass" + close, std::make_pair (3, "Bass") },
        { "Track 12 " + open + "Lead Vox" + close + ", more text", std::make_pair (12, "Lead Vox") },
        { "Track 4: " + open + "My " + open + "big" + close + " synth" + close, std::make_pair (4, "My " + open + "big" + close + " synth") },
        { "Track 7 " + open + close, std::make_pair (7, "") },
        { "Track 07 " + open + "x" + close, std::make_pair (7, "x") },
        { "Track 3 \"Bass\"", std::nullopt },
        { "track 3 " + open + "Bass" + close, std::nullopt },
        { "Track " + open + "Bass" + close, std::nullopt },
        { "Track 3 " + close + "Bass" + open, std::nullopt },
        { "Track \xEF\xBC\x93 " + open + "Fullwidth" + close, std::nullopt },   // a numeric run that is not ASCII
        { "Track 3\xC2\xB2 " + open + "Squared" + close, std::nullopt },         // the run takes the superscript too
        { "Track 99999999999999999999 " + open + "Big" + close, std::nullopt }, // beyond 64 bits
        { "Track  3 " + open + "Two blanks" + close, std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ (tracks::parseHeaderDescription (row.description), row.expected) << row.description;
}

// FakeRun supplies the desktop and the context. As a base class it is built before the members
// below, which need the desktop.
struct TrackCase : ::testing::Test, fake::FakeRun
{
    TrackCase() : FakeRun ("select-track") {}

    // These three are initialised in the order they are declared and each uses an earlier one, so
    // they must not be reordered.
    fake::FakeLogic logic { desktop };
    fake::NodeRef window = logic.addProject();
    fake::NodeRef area = logic.addTracksArea (window, 4);

    // This is not done in the constructor, because an assertion that returns cannot be used there.
    void SetUp() override
    {
        desktop.bringToFront (logic.app);
        ASSERT_TRUE (Logic::require (ctx).ok());
    }
    // Reads the list afresh on each call, so it has to be called again after a change. A list that
    // cannot be read is recorded as a test failure and comes back empty.
    std::vector<Track> read()
    {
        auto list = tracks::list (AX (window));
        EXPECT_TRUE (list.ok());
        return list ? *list : std::vector<Track> {};
    }
};

TEST_F (TrackCase, TheListReadsNamesTypesMutesAndSelection)
{
    auto bass = logic.addTrack ("Bass");
    auto vox = logic.addTrack ("Vox");
    auto synth = logic.addTrack ("Synth", false);
    vox->muted = true;
    // The header shows the new mute state after this, not when the field is set.
    logic.refreshTrack (vox);
    logic.selectTrack (vox);
    auto list = read();
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[1].json(), (JsonObject { { "index", 2 }, { "name", "Vox" }, { "type", "audio" }, { "muted", true }, { "selected", true } }));
    // The lack of Record Enable means "other" here because the other two tracks have it. When no
    // track has it, as below, the type is "unknown".
    EXPECT_EQ (list[2].type, "other");
    EXPECT_FALSE (list[0].selected);
    EXPECT_FALSE (list[2].selected) << "a track without Record Enable is not selected in that mode";

    // Without any Record Enable element types cannot be told.
    for (auto& t : logic.tracks)
        t->audio = false, logic.refreshTrack (t);
    for (const auto& t : read())
        EXPECT_EQ (t.type, "unknown");
}

TEST_F (TrackCase, InspectorSelectionNeedsAUniqueName)
{
    // From here on the selection is told by the Inspector's name, which cannot tell two tracks of
    // the same name apart.
    logic.selectionByRecordEnable = false;
    auto a = logic.addTrack ("Vox");
    auto b = logic.addTrack ("Vox");
    auto c = logic.addTrack ("Keys");
    logic.selectTrack (b);
    auto list = read();
    EXPECT_FALSE (list[0].selected);
    EXPECT_FALSE (list[1].selected) << "two tracks named alike: neither";
    logic.selectTrack (c);
    EXPECT_TRUE (read()[2].selected);

    // Asked for by name, two matches are an error that points to --index; neither is picked.
    auto byName = tracks::find (read(), std::nullopt, std::string ("Vox"));
    ASSERT_FALSE (byName.ok());
    EXPECT_EQ (byName.error().message, "2 tracks are named \"Vox\"; use --index");

    // Selecting the second Vox: the Inspector name after the click is the proof.
    auto selected = tracks::select (ctx, *ctx.driving, AX (window), 2);
    ASSERT_TRUE (selected.ok()) << selected.error().message;
    EXPECT_EQ (selected->index, 2);
    // The list read above left both Vox tracks unselected, since the name alone proves nothing.
    // After its own click on track 2, select does report it as selected.
    EXPECT_TRUE (selected->selected);
    EXPECT_EQ (b->headerClicks, 1);
}

TEST_F (TrackCase, FindByIndexOrNameAndItsFailures)
{
    // The message counts the tracks, so an empty project shows as 0.
    EXPECT_EQ (tracks::find (read(), 1, std::nullopt).error().message, "no track with index 1; project has 0 tracks");
    logic.addTrack ("Bass");
    logic.addTrack ("Vox");
    logic.tracks[1]->index = 1; // two headers with one number
    logic.refreshTrack (logic.tracks[1]);
    // The name given here fits the second header, but it is not used to choose between the two
    // headers numbered 1.
    EXPECT_EQ (tracks::find (read(), 1, std::string ("Vox"))->name, "Bass") << "the index wins, first in order";
    EXPECT_EQ (tracks::find (read(), std::nullopt, std::nullopt).error().step, "args");
    // Names are compared with case: "vox" does not find "Vox".
    EXPECT_EQ (tracks::find (read(), std::nullopt, std::string ("vox")).error().message, "no track named \"vox\"");
    EXPECT_EQ (tracks::find (read(), 99, std::nullopt).error().step, "find-track");
}

TEST_F (TrackCase, SelectRevealsAHiddenHeaderClicksItAndVerifies)
{
    // Ten rows of 40 pt make 400 pt in a view of 160, which leaves 240 pt to scroll.
    for (int i = 1; i <= 10; ++i)
        logic.addTrack ("T" + std::to_string (i));
    logic.selectTrack (logic.tracks[0]);
    auto already = tracks::select (ctx, *ctx.driving, AX (window), 1);
    ASSERT_TRUE (already.ok());
    EXPECT_EQ (logic.tracks[0]->headerClicks, 0) << "already selected: nothing clicked";

    // Four rows of 40 pt show at 200..360 of a 400 pt list: T6 (at 400) is
    // scrolled to the middle, (400 - 200 - 60) / 240 of the way...
    auto sixth = tracks::select (ctx, *ctx.driving, AX (window), 6);
    ASSERT_TRUE (sixth.ok()) << sixth.error().message;
    EXPECT_EQ (sixth->name, "T6");
    // T6 starts 200 pt down the list. Less (160 - 40) / 2 = 60, which puts it in the middle of the
    // view, that gives 140.
    EXPECT_NEAR (logic.scrollOffset, 140.0, 1e-6);
    // ...and T9 as far as the list goes.
    auto ninth = tracks::select (ctx, *ctx.driving, AX (window), 9);
    ASSERT_TRUE (ninth.ok()) << ninth.error().message;
    EXPECT_EQ (logic.selected, logic.tracks[8]);
    // T9 starts 320 pt down and would need 320 - 60 = 260 to be centred, but the list ends at 240.
    // The row is in view there and can be clicked.
    EXPECT_NEAR (logic.scrollOffset, 240.0, 1e-6);
    EXPECT_EQ (logic.tracks[8]->headerClicks, 1);

    auto missing = tracks::select (ctx, *ctx.driving, AX (window), 42);
    ASSERT_FALSE (missing.ok());
    EXPECT_EQ (missing.error().step, "find-track");
}

TEST_F (TrackCase, RevealIsQuietWithoutAScrollAreaOrAnythingToScroll)
{
    // One row fits into the view, so there is no way to scroll and no need to.
    logic.addTrack ("One");
    auto list = read();
    EXPECT_TRUE (tracks::reveal (ctx, list[0]).ok());
    // This header stands alone without a scroll area above it. Reveal answers with success here as
    // well, instead of failing the command that called it.
    Track loose;
    loose.header = AX (fake::FakeNode::make ("AXLayoutItem"));
    EXPECT_TRUE (tracks::reveal (ctx, loose).ok());
}

// A project desk for whole commands. Runs on the same desk share its tracks, so later steps of a
// test build on earlier ones.
struct CommandDesk : fake::FakeProject
{
    CommandDesk() : FakeProject (6) {}
    RunOutcome run (std::vector<std::string> arguments)
    {
        auto platform = desktop.platform();
        return logic::run (arguments, platform);
    }
};

TEST (DriverTrackCommands, ListSelectAndPreflightAnswerTheirKeys)
{
    CommandDesk desk;
    EXPECT_EQ (desk.run ({ "list-tracks" }).resultLine, R"({"ok":true,"project":"Song.logicx","tracks":[]})");
    auto bass = desk.logic.addTrack ("Bass");
    auto keys = desk.logic.addTrack ("Keys", false);
    bass->armed = true;
    // Without a monitoring value preflight answers null, which is kept apart from "0".
    bass->inputMonitoring.reset();
    desk.logic.refreshTrack (bass);
    EXPECT_EQ (desk.run ({ "select-track", "--name", "Keys" }).resultLine,
               R"({"ok":true,"track":{"index":2,"muted":false,"name":"Keys","selected":true,"type":"other"}})")
        << "no header shows Record Enable 2: the Inspector's name tells the selection";
    // recordEnable is the text of the check box, "1" for the armed Bass, and null for Keys, which
    // has no such box.
    EXPECT_EQ (desk.run ({ "preflight" }).resultLine,
               R"({"alerts":[],"blockingWindows":[],"ok":true,"projectWindow":true,"tracks":[{"index":1,"inputMonitoring":null,"name":"Bass","recordEnable":"1","selected":false},{"index":2,"inputMonitoring":null,"name":"Keys","recordEnable":null,"selected":true}]})");
    EXPECT_EQ (desk.run ({ "select-track" }).resultLine, R"({"error":"specify --index or --name","ok":false,"step":"args"})");
    EXPECT_EQ (desk.run ({ "select-track", "--index", "x" }).resultLine, R"({"error":"--index must be an integer","ok":false,"step":"args"})");

    // The state before a project is open: no project window, a chooser and an alert. Preflight
    // reports the alert's text, and the chooser is not listed as a blocking window.
    CommandDesk start;
    start.logic.close (start.window);
    start.logic.addWindow ("Choose a Project", "AXDialog");
    start.logic.addAlert ({ "The audio device is not available." }, { "OK" });
    EXPECT_EQ (start.run ({ "preflight" }).resultLine,
               R"({"alerts":["The audio device is not available."],"blockingWindows":[],"ok":true,"projectWindow":false,"tracks":[]})");
    EXPECT_EQ (start.logic.pressedButtons.size(), 0u) << "preflight answers nothing";
}

TEST (DriverTrackCommands, MuteChecksItsFlagsFirstAndSurvivesALateClick)
{
    // No DAW runs here, so an answer from step args proves that the flags were checked before the
    // DAW was looked for. With a single valid flag the run gets as far as launch, although --index
    // is still missing.
    fake::FakeDesktop empty;
    auto platform = empty.platform();
    EXPECT_EQ (run ({ "mute-track", "--on", "--off", "--index", "1" }, platform).resultLine,
               R"({"error":"specify exactly one of --on or --off","ok":false,"step":"args"})");
    EXPECT_EQ (run ({ "mute-track", "--index", "1" }, platform).resultLine,
               R"({"error":"specify exactly one of --on or --off","ok":false,"step":"args"})");
    EXPECT_NE (run ({ "mute-track", "--on" }, platform).resultLine.find (R"("step":"launch")"), std::string::npos);

    CommandDesk desk;
    auto vox = desk.logic.addTrack ("Vox");
    // The same gap in the arguments with a DAW present: now the missing index is what gets
    // reported.
    EXPECT_EQ (desk.run ({ "mute-track", "--on" }).resultLine, R"({"error":"missing --index","ok":false,"step":"args"})");

    vox->muteDelay = 2.2; // after the first attempt's verification, before the second reads
    const double start = desk.desktop.clock.now();
    EXPECT_EQ (desk.run ({ "mute-track", "--index", "1", "--on" }).resultLine,
               R"({"ok":true,"track":{"index":1,"muted":true,"name":"Vox","selected":false,"type":"audio"}})");
    // Mute is a toggle, so clicking again after the late change would have turned it off.
    EXPECT_EQ (vox->muteClicks, 1) << "the late click is not undone by a second";
    // The run took more than 2 s of the fake clock, so the mute did arrive late and was waited
    // for.
    EXPECT_GT (desk.desktop.clock.now() - start, 2.0);

    EXPECT_EQ (desk.run ({ "mute-track", "--index", "1", "--on" }).resultLine,
               R"({"ok":true,"track":{"index":1,"muted":true,"name":"Vox","selected":false,"type":"audio"}})");
    EXPECT_EQ (vox->muteClicks, 1) << "already muted: nothing clicked";

    // Without a Mute check box a track reads as not muted, and cannot be muted.
    vox->muted = false;
    vox->hasMute = false;
    desk.logic.refreshTrack (vox);
    EXPECT_EQ (desk.run ({ "mute-track", "--index", "1", "--on" }).resultLine,
               R"({"error":"could not click Mute on track 1","ok":false,"step":"mute-track"})");

    auto never = desk.logic.addTrack ("Never");
    // A negative delay means the click never takes effect. The driver clicks three times in all,
    // then gives up and names the state it wanted.
    never->muteDelay = -1.0;
    EXPECT_EQ (desk.run ({ "mute-track", "--index", "2", "--on" }).resultLine,
               R"({"error":"track 2 did not reach muted=true","ok":false,"step":"mute-track"})");
    EXPECT_EQ (never->muteClicks, 3);
}

TEST (DriverTrackCommands, DismissAlertsReportsEachKind)
{
    CommandDesk desk;
    // This text is known to the driver and is reported as no-input-source. The next alert is not
    // known, so its own text is handed back under unrecognised.
    desk.logic.addAlert ({ "No input source selected." }, { "OK" });
    desk.logic.addAlert ({ "Something new" }, { "OK" });
    auto setup = desk.logic.addWindow ("Control Surface Setup");
    auto closeButton = fake::FakeNode::make ("AXButton");
    // Pressing the button removes the window from the fake, so the driver can find it gone
    // afterwards.
    closeButton->onAction ("AXPress", [&] {
        desk.logic.close (setup);
        return true;
    });
    // The button is reached through the window's close button attribute, so it does not have to be
    // one of the window's children.
    setup->set ("AXCloseButton", ElementRef (closeButton));
    // The setup window appears under both closedWindows and dismissed, while the alert that was
    // answered appears under dismissed alone.
    EXPECT_EQ (desk.run ({ "dismiss-alerts" }).resultLine,
               R"({"closedWindows":["control-surface-setup"],"dismissed":["no-input-source","control-surface-setup"],"ok":true,"unrecognised":["Something new"]})");
}
} // namespace
} // namespace vesk::logic
