/*
 * Runs a DriverLogicSession over a scripted driver program and checks its results, its wording,
 * and how often and with which arguments a subcommand was run. A test queues JSON answers or
 * failures on the fake, calls the session, which reaches the fake through LogicDriver, and then
 * reads the counts back. The fixture replaces the session's clock and sleeper, so cache ages and
 * retry pauses are moved by hand instead of waited for. The order of steps inside a test matters,
 * because the cached status and the remembered project carry over from one call to the next.
 */
#include "brain/logic/DriverLogicSession.h"
#include "common/PlatformTexts.h"
#include "brain/tests/logic/FakeDriverProgram.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace vesk::brain
{
using testing::FakeDriverProgram;

namespace
{
// The last two answers differ in effect: running with an empty project name lets a remembered
// project live on for a while, not running drops it at once.
const char* const withProject = R"({"ok": true, "logicRunning": true, "project": "Song", "projectPath": "/Music/Song.logicx"})";
const char* const noProject = R"({"ok": true, "logicRunning": true, "project": ""})";
const char* const notRunning = R"({"ok": true, "logicRunning": false})";

struct DriverSessionTest : ::testing::Test
{
    DriverSessionTest()
        : driver (fake.program(), 60000), session (DriverLogicSession::Timing {}, driver)
    {
        // Records the pause and returns at once, so a test can check the retry waits without
        // spending them.
        session.sleeper = [this] (int ms) { pauses.push_back (ms); };
        // Reads the member on every call, so adding to nowMs in a test moves the session's time
        // from its next call on.
        session.clock = [this] { return nowMs; };
    }

    // Members are built in declaration order: the driver takes its program from the fake and the
    // session takes the driver, so these three lines must stay in this order.
    FakeDriverProgram fake;
    LogicDriver driver;
    DriverLogicSession session;
    std::vector<int> pauses;
    juce::int64 nowMs = 1000000;
};
} // namespace

TEST_F (DriverSessionTest, StatusIsCachedForTwoSecondsAndRefetchedAfterPermissions)
{
    fake.ok ("status", withProject);
    fake.ok ("permissions");
    EXPECT_TRUE (session.isAvailable());
    // One millisecond short of the limit: the second isAvailable and the reason after it are both
    // served from the first status run.
    nowMs += 1999;
    EXPECT_TRUE (session.isAvailable());
    EXPECT_EQ (session.unavailableReason(), "");
    EXPECT_EQ (fake.count ("status"), 1);

    // Asking for permissions drops the cached status. The clock has not moved since the last
    // check, so the second status run can only come from that.
    EXPECT_TRUE (session.requestPermissions().ok);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "permissions", "--ask" }));
    EXPECT_TRUE (session.isAvailable());
    EXPECT_EQ (fake.count ("status"), 2);

    // Exactly 2000 ms after the last fetch counts as stale, so the limit itself is outside the
    // cache time: 1999 is fresh, 2000 is not.
    nowMs += 2000;
    session.isAvailable();
    EXPECT_EQ (fake.count ("status"), 3);
}

TEST_F (DriverSessionTest, PassingFailuresAreRetriedTwiceWithTheTwoPauses)
{
    // Two failing runs, then a good one: three status runs with two pauses between them, 300 ms
    // and then 800 ms. The caller sees only the final success.
    fake.answer ("status", R"({"ok": false, "step": "read", "error": "slow"})", 1, 1);
    fake.answer ("status", R"({"ok": false, "step": "read", "error": "slow"})", 1, 2);
    fake.ok ("status", withProject);
    EXPECT_TRUE (session.isAvailable());
    EXPECT_EQ (fake.count ("status"), 3);
    EXPECT_EQ (pauses, (std::vector<int> { 300, 800 }));

    pauses.clear();
    // This failure never clears, so the attempts run out and the last one is worded: the message
    // gets its full stop, then the step in brackets, then the hint that trying again may help.
    fake.fail ("play", "press", "no luck");
    const auto r = session.play();
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (fake.count ("play"), 3) << "three attempts at most";
    EXPECT_EQ (r.message, "no luck. (step: press) This may work if tried again.");

    fake.fail ("stop", "launch", "Logic could not be started");
    session.stop();
    EXPECT_EQ (fake.count ("stop"), 1) << "a failure that is not passing is not retried";
}

TEST_F (DriverSessionTest, ChangingOperationsRetryOnlyWhenLogicCouldNotBeActivated)
{
    // Failing to come to the front happens before anything in the project has changed, so a second
    // run cannot add the track twice. The first run fails, the second succeeds, which makes two.
    fake.fail ("new-audio-track", "activate", "Logic did not come to the front", 1);
    fake.ok ("new-audio-track", R"({"ok": true, "track": {"index": 5}})");
    auto t = session.newAudioTrack ("Lead copy (VeskEQ)");
    EXPECT_TRUE (t.ok);
    EXPECT_EQ (t.index, 5);
    // The driver counts tracks from 1 and listPosition counts from 0, so index 5 becomes position
    // 4.
    EXPECT_EQ (t.listPosition, 4);
    EXPECT_EQ (fake.count ("new-audio-track"), 2);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "new-audio-track", "--name", "Lead copy (VeskEQ)", "--stereo" }));

    // A separate fake starts with its own counts and answers, so the two runs above do not mix
    // with the ones counted below.
    FakeDriverProgram other;
    LogicDriver otherDriver (other.program(), 60000);
    DriverLogicSession otherSession ({}, otherDriver);
    otherSession.sleeper = [] (int) {};
    // Here the failure comes at a later step than activation. Repeating a changing operation from
    // there could do part of it twice, so one run is all it gets.
    other.fail ("new-audio-track", "name", "the name field did not take the text");
    t = otherSession.newAudioTrack ("x");
    EXPECT_FALSE (t.ok);
    // Both numbers are -1 on failure; the position is not worked out as index minus one, which
    // would give -2.
    EXPECT_EQ (t.index, -1);
    EXPECT_EQ (t.listPosition, -1);
    EXPECT_EQ (other.count ("new-audio-track"), 1);

    // The step is the same as in the retried case above and only the message differs, so the step
    // name alone must not decide whether to retry.
    other.fail ("delete-track", "activate", "refusing: not a VeskEQ track");
    EXPECT_FALSE (otherSession.deleteTrack (3).ok);
    EXPECT_EQ (other.count ("delete-track"), 1) << "a refusal at activate is not passing";
}

TEST_F (DriverSessionTest, ReasonsNotesAndLinks)
{
    using Outcome = LogicDriver::Outcome<LogicDriver::StatusInfo>;
    // Builds a status that was read successfully; the language problem stays empty unless a case
    // sets it.
    auto success = [] (bool running, const juce::String& project, const juce::String& language = {}) {
        Outcome o;
        o.ok = true;
        o.value.logicRunning = running;
        o.value.project = project;
        o.value.languageProblem = language;
        return o;
    };
    // Fills in the responsible process although the outcome failed, because the access message
    // needs that name even without a usable status.
    auto failure = [] (DriverError e, const juce::String& message = {}, const juce::String& who = {}) {
        Outcome o;
        o.error = e;
        o.message = message;
        o.value.responsibleProcess = who;
        return o;
    };

    // The checks have an order: not running wins over a project name, and a language problem wins
    // over an otherwise good status.
    EXPECT_EQ (DriverLogicSession::reasonFor (success (false, "Song")), "Logic Pro is not running.");
    EXPECT_EQ (DriverLogicSession::reasonFor (success (true, "Song", "Logic runs in Klingon.")), "Logic runs in Klingon.");
    EXPECT_EQ (DriverLogicSession::reasonFor (success (true, "Song")), "");
    EXPECT_EQ (DriverLogicSession::reasonFor (success (true, "")), "Logic has no project open.");
    // The fixed sentence comes first and the driver's own message, with the path it looked at,
    // follows it.
    EXPECT_EQ (DriverLogicSession::reasonFor (failure (DriverError::cliMissing, "veskeq-logic not found at /x")),
               "VeskEQ's Logic driver is not installed. veskeq-logic not found at /x");
    // The platform's own words, naming the program the system asks about.
    EXPECT_EQ (DriverLogicSession::reasonFor (failure (DriverError::accessibilityDenied)), platform::accessibilityDenied ("VeskBrain"));
    // A reported process name replaces VeskBrain, which is only the fallback when none is known.
    EXPECT_EQ (DriverLogicSession::reasonFor (failure (DriverError::accessibilityDenied, {}, "Terminal")), platform::accessibilityDenied ("Terminal"));
    for (const auto& words : { platform::accessibilityDenied ("VeskBrain"), platform::automationDenied ("VeskBrain") })
        EXPECT_FALSE (words.contains ("System Settings")) << "no Mac directions on this system: " << words;
    EXPECT_EQ (DriverLogicSession::reasonFor (failure (DriverError::noProject)), "Logic has no project window open (a start dialog or an alert may be in the way).");
    // Without a step there is no bracketed part, but the full stop and the hint are still added.
    EXPECT_EQ (DriverLogicSession::reasonFor (failure (DriverError::stepFailed, "odd")), "odd. This may work if tried again.");

    EXPECT_EQ (DriverLogicSession::settingsUrlFor (failure (DriverError::accessibilityDenied)), juce::String (platform::texts().accessibilitySettings));
    // Denied automation does not make the status a failure. It shows up as a note and as a
    // settings link while the outcome stays ok.
    auto automation = success (true, "Song");
    automation.value.automation = "denied";
    EXPECT_EQ (DriverLogicSession::settingsUrlFor (automation), juce::String (platform::texts().automationSettings));
    ASSERT_EQ (DriverLogicSession::notesFor (automation).size(), 1);
    EXPECT_EQ (DriverLogicSession::notesFor (automation)[0], platform::automationDenied ("VeskBrain"));
    EXPECT_TRUE (DriverLogicSession::notesFor (success (true, "Song")).isEmpty());

    // For a busy user the fixed sentence replaces the driver's message completely.
    DriverResult busy;
    busy.error = DriverError::userBusy;
    busy.message = "ignored";
    EXPECT_EQ (DriverLogicSession::describe (busy),
               "You were using the mouse or keyboard the whole time, so I did not touch Logic. Let go of them for a couple of seconds and ask again.");
    // This message already ends in a full stop and must not get a second one, unlike "no luck" in
    // the retry test.
    DriverResult step;
    step.error = DriverError::stepFailed;
    step.step = "insert-plugin";
    step.message = "The slot did not open.";
    EXPECT_EQ (DriverLogicSession::describe (step), "The slot did not open. (step: insert-plugin) This may work if tried again.");
    DriverResult late;
    late.error = DriverError::timedOut;
    late.message = "veskeq-logic new-audio-track --name Vox timed out after 60 s";
    EXPECT_EQ (DriverLogicSession::describe (late), "veskeq-logic new-audio-track --name Vox timed out after 60 s. This may work if tried again.")
        << "the clause before the next sentence ends with its full stop";
    // With neither message nor step, the text falls back to the name of the error, without full
    // stop or hint.
    DriverResult refused;
    refused.error = DriverError::refused;
    EXPECT_EQ (DriverLogicSession::describe (refused), "refused");
    // A step is set here but left out of the text, and no hint to try again follows: only the
    // message is shown.
    DriverResult notAllowed;
    notAllowed.error = DriverError::notAllowed;
    notAllowed.step = "consent";
    notAllowed.message = "Not done.";
    EXPECT_EQ (DriverLogicSession::describe (notAllowed), "Not done.");
}

TEST_F (DriverSessionTest, WithoutTheDriverProgramItSaysWhy)
{
    vesk::testing::TempFolder temp;
    // The folder exists but holds no such file, so the path is valid and the program is missing.
    LogicDriver missing (temp.file ("veskeq-logic"), 60000);
    DriverLogicSession s ({}, missing);
    EXPECT_FALSE (s.isAvailable());
    // Only the start is compared, because the rest is the temporary path, which changes between
    // runs.
    EXPECT_TRUE (s.unavailableReason().startsWith ("VeskEQ's Logic driver is not installed. veskeq-logic not found at "));
    // Without the program these calls return empty optionals or a failed result, which the caller
    // has to check before use.
    EXPECT_FALSE (s.currentProject().has_value());
    EXPECT_FALSE (s.preflight().has_value());
    EXPECT_FALSE (s.listTracks().ok);
}

TEST_F (DriverSessionTest, TheProjectIsRememberedWhileLogicRuns)
{
    bool instancesConnected = false;
    // The callback reads the local by reference, so changing the flag later in the test changes
    // the session's answer without setting the callback again.
    session.keepProjectWhile = [&] { return instancesConnected; };

    fake.ok ("status", withProject);
    auto project = session.currentProject();
    ASSERT_TRUE (project.has_value());
    EXPECT_EQ (project->name, "Song");
    EXPECT_EQ (project->path, "/Music/Song.logicx");

    // Logic still runs but shows no project: kept for fifteen minutes.
    fake.ok ("status", noProject);
    // 900000 ms is fifteen minutes since the project was last seen. It also outdates the cached
    // status, so the answer without a project is really fetched.
    nowMs += 900000;
    EXPECT_TRUE (session.currentProject().has_value()) << "exactly the memory time keeps it";
    // The reason follows the current status, not the memory: a project can be remembered while the
    // session reports none open.
    EXPECT_EQ (session.unavailableReason(), "Logic has no project open.");
    // This takes the age to 902001 ms, beyond the fifteen minutes, and is also more than the two
    // seconds of the status cache.
    nowMs += 2001;
    EXPECT_FALSE (session.currentProject().has_value());

    // With a plug-in connected it is kept as long as that lasts.
    fake.ok ("status", withProject);
    // Enough to outdate the cached status; otherwise the session would not yet see the project
    // that is open again.
    nowMs += 5000;
    ASSERT_TRUE (session.currentProject().has_value());
    fake.ok ("status", noProject);
    instancesConnected = true;
    // One step of 800000 ms is still inside the memory time, but the second makes 1600000 ms, so
    // from there only the connected plug-in keeps the project.
    for (int i = 0; i < 3; ++i)
    {
        nowMs += 800000;
        EXPECT_TRUE (session.currentProject().has_value());
    }

    // Logic gone: forgotten at once.
    fake.ok ("status", notRunning);
    // The flag is still true, so this shows that Logic not running outranks a connected plug-in.
    nowMs += 3000;
    EXPECT_FALSE (session.currentProject().has_value());
    EXPECT_EQ (session.unavailableReason(), "Logic Pro is not running.");
}

TEST_F (DriverSessionTest, OperationsWordTheirOwnFailures)
{
    // Stereo Out already holds VeskEQ under a shortened name: nothing inserted.
    fake.ok ("list-plugins", R"({"ok": true, "slots": [{"slot": 1, "plugin": "Channel EQ"}, {"slot": 2, "plugin": "VeskE"}]})");
    EXPECT_TRUE (session.insertVeskEqOnOutput().ok);
    EXPECT_EQ (fake.count ("insert-plugin"), 0);
    EXPECT_EQ (session.outputHasVeskEq(), std::optional<bool> (true));
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "list-plugins", "--output" }));

    // The driver reports ok, but the track it sends back is not muted. The session compares that
    // state with the one asked for and turns the success into a failure.
    fake.ok ("mute-track", R"({"ok": true, "track": {"index": 2, "muted": false}})");
    EXPECT_EQ (session.muteTrack (2, true).message, "Logic did not show the track as muted.");

    fake.ok ("export-tracks", R"({"ok": true, "files": []})");
    vesk::testing::TempFolder out;
    EXPECT_EQ (session.exportTracks (out.path()).message, "Logic reported the export finished but wrote no files.");
    // The second entry has no byte count and is still accepted; the names are resolved against the
    // folder that was passed in.
    fake.ok ("export-tracks", R"({"ok": true, "files": [{"name": "Lead.wav", "bytes": 10}, {"name": "Beat.wav"}]})");
    const auto exported = session.exportTracks (out.path());
    ASSERT_TRUE (exported.ok);
    ASSERT_EQ (exported.files.size(), 2u);
    EXPECT_EQ (exported.files[1], out.path().getChildFile ("Beat.wav"));

    // An ok answer is not enough: "--" holds no number, so the reading fails and the message
    // carries both raw texts and the dump for diagnosis.
    fake.ok ("tempo", R"({"ok": true, "tempoText": "--", "signatureText": "4/4", "dump": "AXStaticText"})");
    EXPECT_EQ (session.readTempo().message,
               "the control bar's tempo/time signature could not be read (tempo text \"--\", signature text \"4/4\") AX dump: AXStaticText");
    // The number is taken from the front of "92 BPM", and "6/8" gives the denominator 8.
    fake.ok ("tempo", R"({"ok": true, "tempoText": "92 BPM", "signatureText": "6/8", "tempoChanges": true})");
    const auto tempo = session.readTempo();
    EXPECT_TRUE (tempo.ok);
    EXPECT_DOUBLE_EQ (tempo.bpm, 92.0);
    EXPECT_EQ (tempo.denominator, 8);
    EXPECT_TRUE (tempo.tempoChanges);

    // Importing moves the playhead first. When that fails, import-audio must not run, or the file
    // would land at whatever position the playhead has.
    fake.fail ("go-to-start", "launch", "Logic is gone");
    const auto imported = session.importAudio (out.path().getChildFile ("take.wav"), 3);
    EXPECT_EQ (imported.message, "Could not move Logic's playhead to bar 1: Logic is gone (step: launch)");
    EXPECT_EQ (fake.count ("import-audio"), 0);

    // A failure partway still returns a value, because Beat has already been disarmed and the
    // caller needs its name. The message tells what went wrong with Lead.
    fake.answer ("disarm-tracks", R"({"ok": false, "step": "disarm-tracks", "error": "Lead stayed armed", "disarmed": [{"name": "Beat"}]})", 1);
    const auto disarmed = session.disarmTracks();
    ASSERT_TRUE (disarmed.has_value());
    EXPECT_EQ (disarmed->names, juce::StringArray ({ "Beat" }));
    EXPECT_EQ (disarmed->message, "Lead stayed armed");
    // With no list of disarmed tracks in the failure there is nothing to report, and the optional
    // stays empty.
    fake.fail ("disarm-tracks", "launch", "gone");
    EXPECT_FALSE (session.disarmTracks().has_value());

    fake.ok ("insert-plugin", R"({"ok": true})");
    EXPECT_EQ (session.insertVeskEqInSlot (4, 3).slot, 3) << "the asked slot when none is reported";
    fake.ok ("insert-plugin", R"({"ok": true, "slot": 2})");
    // No slot goes into the arguments, so the driver picks one and its answer, 2, is the only
    // source for the result.
    EXPECT_EQ (session.insertVeskEqInFirstFreeSlot (4).slot, 2);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "insert-plugin", "--track-index", "4", "--name", "VeskEQ" }));
}

TEST_F (DriverSessionTest, PreflightAndTrackListAreRead)
{
    // The two switches arrive as text, number, null or not at all. Text "1" and number 2 both
    // become integers, and null becomes an empty optional, which is different from 0.
    fake.ok ("preflight", R"({"ok": true, "tracks": [
        {"name": "Lead", "selected": true, "recordEnable": "1", "inputMonitoring": null},
        {"name": "Beat", "recordEnable": 2, "inputMonitoring": "1"}],
        "alerts": ["Save changes?"], "blockingWindows": ["Control Surface Setup"]})");
    const auto p = session.preflight();
    ASSERT_TRUE (p.has_value());
    ASSERT_EQ (p->tracks.size(), 2u);
    EXPECT_TRUE (p->tracks[0].selected);
    EXPECT_EQ (p->tracks[0].recordEnable, std::optional<int> (1));
    EXPECT_FALSE (p->tracks[0].inputMonitoring.has_value());
    EXPECT_EQ (p->tracks[1].recordEnable, std::optional<int> (2));
    EXPECT_EQ (p->tracks[1].inputMonitoring, std::optional<int> (1));
    EXPECT_EQ (p->alerts, juce::StringArray ({ "Save changes?" }));
    EXPECT_EQ (p->blockingWindows, juce::StringArray ({ "Control Surface Setup" }));

    // An empty type is read as "audio", while a type that is given, such as "other", is passed on
    // unchanged.
    fake.ok ("list-tracks", R"({"ok": true, "tracks": [{"index": 1, "name": "Lead", "type": ""}, {"index": 2, "name": "Bus", "type": "other", "muted": true}]})");
    const auto list = session.listTracks();
    ASSERT_TRUE (list.ok);
    ASSERT_EQ (list.tracks.size(), 2u);
    EXPECT_EQ (list.tracks[0].type, "audio");
    EXPECT_EQ (list.tracks[1].type, "other");
    EXPECT_TRUE (list.tracks[1].muted);
}
} // namespace vesk::brain

namespace vesk::brain
{
TEST_F (DriverSessionTest, AClockThatStepsBackStillRefreshesAndForgets)
{
    fake.ok ("status", withProject);
    ASSERT_TRUE (session.currentProject().has_value());
    EXPECT_EQ (fake.count ("status"), 1);

    // An hour back: the cached status and the project memory are stale, not fresh
    // for another hour.
    fake.ok ("status", noProject);
    // The age of the status becomes -3600000 ms. A test for "less than 2000" alone would call that
    // fresh, so a negative age has to count as stale.
    nowMs -= 3600000;
    EXPECT_EQ (session.unavailableReason(), "Logic has no project open.");
    EXPECT_EQ (fake.count ("status"), 2);
    EXPECT_FALSE (session.currentProject().has_value());

    // The clock the session uses by itself is monotonic.
    DriverLogicSession plain ({}, driver);
    // Two readings can fall in the same millisecond, so equal values are allowed and only a step
    // back fails.
    const auto a = DriverLogicSession::steadyMs();
    const auto b = DriverLogicSession::steadyMs();
    EXPECT_LE (a, b);
}

TEST_F (DriverSessionTest, ExportKeepsOnlyPlainFileNamesInsideTheFolder)
{
    vesk::testing::TempFolder exports;
    // Of the six names only the last is a plain file name. The others contain a separator, are
    // absolute, or name a directory, and are dropped without failing the export.
    fake.ok ("export-tracks", R"({"ok": true, "files": [{"name": "../x.wav", "bytes": 1}, {"name": "/etc/passwd", "bytes": 2},
                                 {"name": "a/b.wav", "bytes": 3}, {"name": ".", "bytes": 4}, {"name": "..", "bytes": 5},
                                 {"name": "ok.wav", "bytes": 6}]})");
    const auto result = session.exportTracks (exports.path());
    ASSERT_TRUE (result.ok) << result.message;
    ASSERT_EQ (result.files.size(), 1u);
    EXPECT_EQ (result.files[0], exports.path().getChildFile ("ok.wav"));

    // The names are filtered before the check for an empty list, so an export whose names are all
    // dropped fails just like one that reported none.
    fake.ok ("export-tracks", R"({"ok": true, "files": [{"name": "../../escape.wav", "bytes": 1}]})");
    const auto none = session.exportTracks (exports.path());
    EXPECT_FALSE (none.ok);
    EXPECT_EQ (none.message, "Logic reported the export finished but wrote no files.");
}
} // namespace vesk::brain
