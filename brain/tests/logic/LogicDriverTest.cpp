/*
 * Checks how LogicDriver turns a command into one run of an external program, and that run's
 * output into a typed result. Where a run is wanted, the driver points at a FakeDriverProgram, a
 * real shell script, so launching, argument passing and reading are exercised end to end; the
 * parse tests hand literal text to static functions instead. A LogicConsent gate is attached where
 * a command must be allowed first, and a LogicProgressScope where progress is to be heard. Answers
 * have to be scripted before the run that uses them, and lastArguments() tells only of the latest
 * run, so it is read before the next one.
 */
#include "brain/logic/LogicConsent.h"
#include "brain/logic/LogicDriver.h"
#include "brain/logic/LogicProgressScope.h"
#include "brain/tests/logic/FakeDriverProgram.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace vesk::brain
{
using testing::FakeDriverProgram;

// The look for the program comes before the question to the musician. Were the order reversed, the
// gate would send an "ask" message, and sent would not be empty at the end.
TEST (LogicDriverRun, AMissingProgramFailsAtOnceWithoutAskingAnyone)
{
    vesk::testing::TempFolder temp;
    LogicConsent gate (50);
    juce::Array<juce::var> sent;
    gate.setSender ([&] (const juce::var& m) { sent.add (m); });

    LogicDriver driver (temp.file ("nowhere/veskeq-logic"), 60000);
    driver.setConsent (&gate);
    const auto r = driver.run ({ "insert-plugin", "--output", "--name", "VeskEQ" });
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, DriverError::cliMissing);
    // Only the two ends of the message are compared, because the install folder named between them
    // is not set by this test.
    EXPECT_TRUE (r.message.startsWith ("veskeq-logic not found at " + temp.file ("nowhere/veskeq-logic").getFullPathName() + " (install it to "));
    EXPECT_TRUE (r.message.endsWith (" or set VESKEQ_LOGIC_CLI)"));
    EXPECT_TRUE (sent.isEmpty());
}

// A driver built with an empty File falls back on defaultCliPath(), so the variable decides for it
// too.
TEST (LogicDriverRun, ProgramComesFromTheEnvironmentFirst)
{
    vesk::testing::ScopedEnvironment env;
    env.set ("VESKEQ_LOGIC_CLI", "/opt/somewhere/veskeq-logic");
    EXPECT_EQ (LogicDriver::defaultCliPath().getFullPathName(), "/opt/somewhere/veskeq-logic");
    EXPECT_EQ (LogicDriver (juce::File(), 60000).program().getFullPathName(), "/opt/somewhere/veskeq-logic");
    env.unset ("VESKEQ_LOGIC_CLI");
    // With the variable gone, the folder depends on what this machine holds, so only the program's
    // name can be checked.
    EXPECT_TRUE (LogicDriver::defaultCliPath().getFullPathName().endsWith ("veskeq-logic"));
}

// The fake script writes each word it received on a line of its own and lists its open
// descriptors, which makes visible what really crossed into the child process.
TEST (LogicDriverRun, PassesEveryWordAsItIsAndNothingOfTheBrainsOwnDescriptors)
{
    FakeDriverProgram fake;
    fake.ok ("select-track");
    LogicDriver driver (fake.program(), 60000);

    // A descriptor the brain holds open without close-on-exec.
    int leak[2];
    // pipe() sets no close-on-exec flag, so both ends would pass through fork and exec into the
    // script unless the driver closes them in the child.
    ASSERT_EQ (::pipe (leak), 0);

    // If a shell ever read this word, $(touch pwned) would create a file, the semicolon would
    // begin a second command and the quotes would vanish. It must arrive as one word, character
    // for character.
    const auto tricky = juce::String ("Lead $(touch pwned) `id` ; rm -rf x \"quoted\" 'single'");
    const auto r = driver.run ({ "select-track", "--name", tricky });
    EXPECT_TRUE (r.ok) << r.message;
    EXPECT_EQ (fake.lastArguments(), juce::StringArray (juce::String ("select-track"), juce::String ("--name"), tricky));
    // A relative touch lands in the working directory of the process that ran it, so both the
    // script's folder and the test's own are looked at.
    EXPECT_FALSE (fake.path().getChildFile ("pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());

    // The pipe is still open here, so its two numbers cannot have been given to something else in
    // this process. contains() compares whole entries: descriptor 3 is not found in "13".
    const auto fds = fake.lastDescriptors();
    EXPECT_FALSE (fds.contains (juce::String (leak[0])) || fds.contains (juce::String (leak[1]))) << fds.joinIntoString (" ");
    ::close (leak[0]);
    ::close (leak[1]);
}

// Five lines go in and two texts come out. The line that is not JSON and the "text-entry" step are
// passed over, and neither leading spaces nor the order of the keys matters.
TEST (LogicDriverRun, ProgressLinesReachTheScopeInOrderAndTheLastLineIsTheResult)
{
    FakeDriverProgram fake;
    fake.ok ("import-audio",
             "{\"progress\": \"waiting-for-musician\", \"input\": \"keyboard\"}\n"
             "not json at all\n"
             "{\"progress\": \"text-entry\"}\n"
             "  {\"input\": \"mouse\", \"progress\": \"waiting-for-musician\"}\n"
             "{\"ok\": true, \"track\": {\"index\": 3}}\n");
    LogicDriver driver (fake.program(), 60000);
    juce::StringArray texts;
    // The scope is not handed to the driver; it takes effect by being alive while run() is called,
    // so it has to be created first.
    LogicProgressScope scope ([&] (const juce::String& t) { texts.add (t); });
    const auto r = driver.run ({ "import-audio" });
    EXPECT_TRUE (r.ok) << r.message;
    EXPECT_EQ (static_cast<int> (r.json["track"]["index"]), 3);
    EXPECT_EQ (texts, juce::StringArray ({ "Waiting for you to finish typing...", "Waiting for you to let go of the mouse..." }));
}

// The sleep is a child of the script and inherits its output pipe. Killing the script alone would
// leave the pipe open for 30 seconds, and a reader waiting for its end would wait as long.
TEST (LogicDriverRun, AHangingDriverIsKilledWithEverythingItStartedAtTheLimit)
{
    FakeDriverProgram fake;
    fake.script ("hang", "sleep 30\n");
    fake.ok ("hang");
    LogicDriver driver (fake.program(), 60000);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto r = driver.run ({ "hang", "--x" }, 1500);
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_EQ (r.error, DriverError::timedOut);
    // The limit is reported in whole seconds, cut down: 1500 ms reads as 1 s.
    EXPECT_EQ (r.message, "veskeq-logic hang --x timed out after 1 s");
    // The script sleeps before it prints, so the scripted answer never came out and there is
    // nothing to parse.
    EXPECT_TRUE (r.json.isVoid());
    // 5000 ms leaves a slow machine some 3.5 seconds over the limit, yet stays far below the 30
    // seconds of the sleep.
    EXPECT_LT (took, 5000.0) << "the sleeping grandchild must not keep the output open";
}

// The same gate sees a read-only command, a driving command nobody answers for, and the driving
// command again once the session is allowed.
TEST (LogicDriverRun, ReadOnlyCommandsNeverAskDrivingOnesDo)
{
    FakeDriverProgram fake;
    fake.ok ("status", "{\"ok\": true, \"logicRunning\": true}");
    fake.ok ("play");
    LogicDriver driver (fake.program(), 60000);
    LogicConsent gate (50);
    juce::Array<juce::var> sent;
    gate.setSender ([&] (const juce::var& m) { sent.add (m); });
    driver.setConsent (&gate);

    EXPECT_TRUE (driver.run ({ "status" }).ok);
    EXPECT_TRUE (sent.isEmpty());

    // Nobody answers within the gate's time-out: the run is refused and never started.
    const auto refused = driver.run ({ "play" });
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.error, DriverError::notAllowed);
    EXPECT_EQ (refused.step, "consent");
    EXPECT_EQ (refused.message, LogicConsent::refusal (false));
    // The fake counts its own starts, and a count file that does not exist reads as 0. This shows
    // that the refusal came before the launch, not after it.
    EXPECT_EQ (fake.count ("play"), 0);
    ASSERT_FALSE (sent.isEmpty());
    EXPECT_EQ (sent[0]["state"].toString(), "ask");

    // With the session allowed, the same command runs without an answer to any question. The count
    // of 1 below is this run alone.
    gate.beginRequest();
    gate.setSessionAllowed (true);
    EXPECT_TRUE (driver.run ({ "play" }).ok);
    EXPECT_EQ (fake.count ("play"), 1);
}

// A result counts only when its ok flag and the exit code agree: true with 0, false with anything
// else. A mismatch is badOutput, whatever step or error the JSON carries.
TEST (LogicDriverParse, ResultsAgainstExitCodes)
{
    struct Case
    {
        const char* output;
        int exitCode;
        bool ok;
        DriverError error;
        const char* step;
        const char* message;
        // True also for some badOutput rows: a result that contradicts the exit code is still kept
        // in json, while output without a result leaves json void.
        bool hasJson;
    };
    // In the fourth row the step "project" is dropped because exit code 0 contradicts ok=false.
    // The string "true" is not a boolean and reads as false. A numeric step and an array as error
    // both read as empty, which leaves stepFailed. An object without an ok key is no result at
    // all. The last two rows show that a result may span several lines, or follow progress lines.
    const Case cases[] = {
        { R"({"ok": true})", 0, true, DriverError::none, "", "", true },
        { R"({"ok": true})", 1, false, DriverError::badOutput, "", "veskeq-logic reported ok=true with exit code 1", true },
        { R"({"ok": false, "step": "project", "error": "No project is open."})", 1, false, DriverError::noProject, "project", "No project is open.", true },
        { R"({"ok": false, "step": "project"})", 0, false, DriverError::badOutput, "", "veskeq-logic reported ok=false with exit code 0", true },
        { R"({"ok": "true"})", 0, false, DriverError::badOutput, "", "veskeq-logic reported ok=false with exit code 0", true },
        { R"({"ok": false, "step": 5, "error": ["x"]})", 2, false, DriverError::stepFailed, "", "", true },
        { "", 0, false, DriverError::badOutput, "", "veskeq-logic produced no JSON result (exit code 0)", false },
        { "progress\n{\"state\": 1}", 1, false, DriverError::badOutput, "", "veskeq-logic produced no JSON result (exit code 1)", false },
        { "{\n  \"ok\": true,\n  \"tracks\": []\n}\n", 0, true, DriverError::none, "", "", true },
        { "{\"progress\": \"waiting-for-musician\"}\n{\"ok\": true}\n", 0, true, DriverError::none, "", "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.output) + " / " + juce::String (c.exitCode));
        const auto r = LogicDriver::parseOutput (c.output, c.exitCode);
        EXPECT_EQ (r.ok, c.ok);
        EXPECT_EQ (r.error, c.error);
        EXPECT_EQ (r.step, c.step);
        EXPECT_EQ (r.message, c.message);
        EXPECT_EQ (r.json.getDynamicObject() != nullptr, c.hasJson);
    }
}

// Covers the three decisions taken from text or error kind alone: which error a failed step means,
// what the musician is told while waiting, and which errors are worth another try.
TEST (LogicDriverParse, ClassifyProgressAndRetry)
{
    // Some steps settle the error by themselves: "args" stays badArguments although its message
    // says "refusing". For others the message decides, so "find-track" gives alertBlocking for an
    // unexpected dialog and notFound for a missing track. Step names are compared with their case,
    // so "Alert" is only stepFailed.
    const std::tuple<const char*, const char*, DriverError> classes[] = {
        { "accessibility", "", DriverError::accessibilityDenied },
        { "language", "", DriverError::unsupportedLanguage },
        { "user-busy", "", DriverError::userBusy },
        { "launch", "", DriverError::logicNotRunning },
        { "project", "", DriverError::noProject },
        { "alert", "", DriverError::alertBlocking },
        { "find-track", "unexpected dialog: Save?", DriverError::alertBlocking },
        { "find-track", "no such track", DriverError::notFound },
        { "args", "refusing to do that", DriverError::badArguments },
        { "delete-track", "refusing to delete a track of the musician", DriverError::refused },
        { "insert-plugin", "VeskEQ was not found in Logic's Audio Units", DriverError::pluginNotFound },
        { "insert-plugin", "the slot menu did not open", DriverError::stepFailed },
        { "Alert", "", DriverError::stepFailed },
        { "", "", DriverError::stepFailed },
    };
    for (const auto& [step, message, error] : classes)
        EXPECT_EQ (LogicDriver::classify (step, message), error) << step << " / " << message;

    // Of the inputs tried, only "keyboard" gives the typing text; the unknown "pen" falls to the
    // mouse text. An empty text means there is nothing to show, and covers other steps, results,
    // bare words and broken JSON alike.
    const std::pair<const char*, const char*> progress[] = {
        { R"({"progress": "waiting-for-musician", "input": "keyboard"})", "Waiting for you to finish typing..." },
        { R"({"progress":"waiting-for-musician","input":"pointer"})", "Waiting for you to let go of the mouse..." },
        { R"({"progress": "waiting-for-musician", "input": "mouse"})", "Waiting for you to let go of the mouse..." },
        { R"({"input": "pen", "progress": "waiting-for-musician"})", "Waiting for you to let go of the mouse..." },
        { R"({"progress": "text-entry"})", "" },
        { R"({"ok": true})", "" },
        { "waiting-for-musician", "" },
        { "{broken", "" },
    };
    for (const auto& [line, text] : progress)
        EXPECT_EQ (LogicDriver::progressMessage (line), text) << line;

    // The enumerators are checked by number, so putting a new one in the middle of DriverError
    // shifts the rest and fails here. The sweep takes in 17, a value toString() has no name for.
    for (int e = 0; e <= 18; ++e)
        EXPECT_EQ (LogicDriver::isRetryable (static_cast<DriverError> (e)), e == 3 || e == 9 || e == 16) << e;
    EXPECT_EQ (toString (static_cast<DriverError> (17)), "unknown");
    EXPECT_EQ (toString (DriverError::stepFailed), "stepFailed");
}

// Both parsers read the text a display shows, so they must cope with words around the numbers and
// refuse what cannot be a real value.
TEST (LogicDriverParse, TempoAndSignatureTexts)
{
    // 0.0 means that no tempo was found. A comma works as the decimal point, and reading ends at a
    // second point, so "120.5.3" gives 120.5. The number must also be plausible: 96 and 999 are
    // taken, 12 and 1000 are not, which is also why the 4 in "4/4" is no tempo.
    const std::pair<const char*, double> tempos[] = {
        { "120 BPM", 120.0 }, { "120,5", 120.5 }, { "Tempo 96.000", 96.0 }, { "999", 999.0 },
        { "4/4", 0.0 }, { "12", 0.0 }, { "1000", 0.0 }, { "", 0.0 }, { "no digits", 0.0 },
        { "120.5.3", 120.5 }, { "bar 4/", 0.0 },
    };
    for (const auto& [text, bpm] : tempos)
        EXPECT_DOUBLE_EQ (LogicDriver::parseTempoText (text), bpm) << text;

    struct Sig
    {
        const char* text;
        bool ok;
        int n, d;
    };
    // Spaces around the slash and words around the pair are accepted. An upper number of 0 or 65
    // is refused, and so are 3 and 128 as the lower one. 99999999999 is beyond a 32-bit int (at
    // most 2147483647) and has to be refused, not wrapped into some small number.
    const Sig signatures[] = {
        { "4/4", true, 4, 4 }, { "6 / 8", true, 6, 8 }, { "12/8", true, 12, 8 }, { "Metre 7/16 x", true, 7, 16 },
        { "/4", false, 0, 0 }, { "4/", false, 0, 0 }, { "4/3", false, 0, 0 }, { "0/4", false, 0, 0 },
        { "65/4", false, 0, 0 }, { "4/128", false, 0, 0 }, { "x/4", false, 0, 0 }, { "99999999999/4", false, 0, 0 },
    };
    for (const auto& s : signatures)
    {
        int n = 0, d = 0;
        EXPECT_EQ (LogicDriver::parseSignatureText (s.text, n, d), s.ok) << s.text;
        // The two outputs are compared only after a success; what they hold after a refusal is
        // left open here.
        if (s.ok)
        {
            EXPECT_EQ (n, s.n) << s.text;
            EXPECT_EQ (d, s.d) << s.text;
        }
    }
}

// The JSON comes from another program, so a field of the wrong type reads as its empty value, and
// the rest of the record stays usable.
TEST (LogicDriverParse, LenientRecords)
{
    // The bare "x" is not an object and is dropped, which leaves one track out of two entries.
    const auto tracks = LogicDriver::parseTracks (juce::JSON::parse (R"({"tracks": ["x", {"index": 2, "name": "Lead", "type": "audio", "muted": true, "selected": "yes"}]})"));
    ASSERT_EQ (tracks.size(), 1u);
    EXPECT_EQ (tracks[0].index, 2);
    EXPECT_EQ (tracks[0].name, "Lead");
    EXPECT_TRUE (tracks[0].muted);
    EXPECT_FALSE (tracks[0].selected) << "a non-boolean reads as false";

    // parseStatus() does not look at ok: a failed status still carries fields worth showing. The
    // tempo and signature texts are turned into numbers on the way, and the numeric project reads
    // as empty.
    const auto status = LogicDriver::parseStatus (juce::JSON::parse (
        R"({"ok": false, "logicRunning": true, "project": 4, "projectPath": "/p/Song.logicx", "responsibleProcess": {"name": "Terminal"},
            "automation": "denied", "tempoText": "128 BPM", "signatureText": "3/4"})"));
    EXPECT_TRUE (status.logicRunning);
    EXPECT_EQ (status.project, "");
    EXPECT_EQ (status.projectPath, "/p/Song.logicx");
    EXPECT_EQ (status.responsibleProcess, "Terminal");
    EXPECT_EQ (status.automation, "denied");
    EXPECT_DOUBLE_EQ (status.tempo.bpm, 128.0);
    EXPECT_EQ (status.tempo.numerator, 3);
    EXPECT_EQ (status.tempo.denominator, 4);

    const auto plugins = LogicDriver::parsePluginList (juce::JSON::parse (R"({"mode": "strip", "audio": "yes", "slots": ["x", {"slot": 2, "plugin": "VeskE"}]})"));
    // audio has three states. "yes" is not a boolean and leaves it unset, which must stay apart
    // from the real false checked further down.
    EXPECT_FALSE (plugins.audio.has_value());
    // Unlike the track list, a slot entry that is not an object is kept, as slot 0 without a
    // plugin name, so both entries are counted.
    ASSERT_EQ (plugins.slots.size(), 2u);
    EXPECT_EQ (plugins.slots[0].slot, 0);
    EXPECT_EQ (plugins.slots[0].plugin, "");
    EXPECT_TRUE (plugins.contains ("VeskEQ")) << "a name Logic cut short";
    // contains() ignores case as well as accepting a name cut short.
    EXPECT_TRUE (LogicDriver::parsePluginList (juce::JSON::parse (R"({"slots": [{"slot": 1, "plugin": "veskeq"}]})")).contains ("VeskEQ"));
    // An empty name is the start of every name, so it has to be excluded from the match on
    // shortened names, or an empty slot would pass for the plug-in.
    EXPECT_FALSE (LogicDriver::parsePluginList (juce::JSON::parse (R"({"slots": [{"slot": 1, "plugin": ""}]})")).contains ("VeskEQ"));
    EXPECT_EQ (LogicDriver::parsePluginList (juce::JSON::parse (R"({"audio": false})")).audio, std::optional<bool> (false));

    // 5000000000 does not fit in 32 bits, so the size has to stay 64 bits wide all the way.
    // Entries with an empty or absent name are dropped.
    const auto files = LogicDriver::parseExportedFiles (juce::JSON::parse (R"({"files": [{"name": "a.wav", "bytes": 5000000000}, {"name": ""}, {"bytes": 3}]})"));
    ASSERT_EQ (files.size(), 1u);
    EXPECT_EQ (files[0].bytes, 5000000000LL);
}

// Each call is followed at once by a look at the words the script received. No gate is set on this
// driver, so the driving commands run without a question.
TEST (LogicDriverCommands, BuildTheirArgumentListsAndReadTheirValues)
{
    FakeDriverProgram fake;
    fake.ok ("insert-plugin");
    fake.ok ("new-audio-track", R"({"ok": true, "track": {"index": 7, "name": "Dup"}})");
    fake.ok ("delete-track");
    fake.ok ("remove-plugin");
    fake.ok ("mute-track", R"({"ok": true, "track": {"index": 2, "muted": true}})");
    // The reply contradicts itself on purpose, with playing true inside a failed result, so the
    // check below can tell whether the value is taken from a failed run.
    fake.answer ("transport-state", R"({"ok": false, "playing": true, "step": "x", "error": "y"})", 1);
    fake.answer ("status", R"({"ok": false, "step": "accessibility", "error": "denied", "responsibleProcess": {"name": "Terminal"}})", 1);
    LogicDriver driver (fake.program(), 60000);

    // Slot 0 means no particular slot, so the --slot option is left out altogether; slot 2 in the
    // next call adds it.
    driver.insertPlugin (3, "VeskEQ", 0);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "insert-plugin", "--track-index", "3", "--name", "VeskEQ" }));
    driver.insertPlugin (3, "VeskEQ", 2);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "insert-plugin", "--track-index", "3", "--name", "VeskEQ", "--slot", "2" }));
    const auto track = driver.newAudioTrack ("Dup", false);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "new-audio-track", "--name", "Dup" }));
    EXPECT_EQ (track.value.index, 7);
    driver.deleteTrack (4, false);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "delete-track", "--index", "4" }));
    // The target chooses the option that says where: output() gives --output where a track would
    // be named.
    driver.removePlugin (LogicDriver::PluginTarget::output(), 1, "VeskEQ");
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "remove-plugin", "--output", "--slot", "1", "--name", "VeskEQ" }));
    EXPECT_TRUE (driver.muteTrack (2, true).value.muted);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "mute-track", "--index", "2", "--on" }));

    EXPECT_FALSE (driver.transportState().value) << "a failed run reports not playing, whatever it says";
    const auto status = driver.status();
    EXPECT_EQ (status.error, DriverError::accessibilityDenied);
    EXPECT_EQ (status.value.responsibleProcess, "Terminal") << "a failed status still fills what it carries";

    // Without a program there is no JSON either, so status() returns a value with its fields still
    // empty.
    vesk::testing::TempFolder temp;
    LogicDriver missing (temp.file ("none"), 60000);
    EXPECT_EQ (missing.status().value.responsibleProcess, "");
}
} // namespace vesk::brain

namespace vesk::brain
{
// A name goes to the program as a plain word after its option, so one that starts with two dashes
// could be taken for an option. The driver refuses it before any launch.
TEST (LogicDriverRun, NamesThatLookLikeOptionsStartNoRun)
{
    FakeDriverProgram fake;
    LogicDriver driver (fake.program(), 60000);
    struct Case
    {
        const char* what;
        std::function<DriverResult()> call;
    };
    // The track calls return outcomes of their own types, each with a value. Copying the four
    // fields they share with DriverResult lets one table hold them next to the plug-in calls.
    auto asResult = [] (const auto& o) {
        DriverResult r;
        r.ok = o.ok;
        r.error = o.error;
        r.step = o.step;
        r.message = o.message;
        return r;
    };
    const std::vector<Case> cases {
        { "select a track", [&] { return asResult (driver.selectTrack (juce::String ("--index"))); } },
        { "new audio track", [&] { return asResult (driver.newAudioTrack ("--stereo", false)); } },
        { "rename a track", [&] { return asResult (driver.renameTrack (2, "--force")); } },
        { "insert on a track", [&] { return driver.insertPlugin (2, "--output", 1); } },
        { "insert on the output", [&] { return driver.insertPluginOnOutput ("--slot"); } },
        { "remove", [&] { return driver.removePlugin (LogicDriver::PluginTarget::track (1), 1, "--x"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = c.call();
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.error, DriverError::badArguments);
        EXPECT_EQ (r.step, "args");
        EXPECT_TRUE (r.message.contains ("begins with two dashes")) << r.message;
    }
    // The script logs each start, so an empty log proves that the refusals came from the driver
    // itself.
    EXPECT_TRUE (fake.calls().isEmpty()) << "no run was started";

    // One leading dash is a name like any other.
    fake.ok ("select-track", R"({"ok": true, "track": {"index": 3, "name": "-Dub"}})");
    EXPECT_TRUE (driver.selectTrack (juce::String ("-Dub")).ok);
    EXPECT_EQ (fake.lastArguments(), juce::StringArray ({ "select-track", "--name", "-Dub" }));
}

// A child that writes more than the pipe holds blocks until someone reads. The driver must
// therefore go on reading past its cap and throw the surplus away, or the script would hang.
TEST (LogicDriverRun, OutputPastTheCapIsDrainedAndTheRunEndsAsBadOutput)
{
    FakeDriverProgram fake;
    // 5 MiB of progress-like lines, then a result the cap has cut off.
    fake.script ("status", "head -c 5242880 /dev/zero | tr '\\\\0' 'x' | fold -w 1023\n"
                           "printf '{\"ok\": true}\\\\n'\n");
    LogicDriver driver (fake.program(), 60000);
    const auto r = driver.run ({ "status" });
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, DriverError::badOutput) << r.message;
    // Exit code 0 in the message shows that the script reached its own end, neither stopped by a
    // closed pipe nor killed at the time limit.
    EXPECT_EQ (r.message, "veskeq-logic produced no JSON result (exit code 0)");
}

// The insert waits for consent on one thread while the main thread lists tracks on the same
// driver. If run() kept a lock while asking, the list would wait too.
TEST (LogicDriverRun, ARunWaitingForConsentHoldsUpNoOther)
{
    FakeDriverProgram fake;
    fake.ok ("insert-plugin");
    fake.ok ("list-tracks", R"({"ok": true, "tracks": []})");
    // The time-out is long compared with the work below, so the insert is still waiting when the
    // list returns.
    LogicConsent gate (10000);
    // Guards askedId, which the sender writes while the waiting thread is being served and the
    // main thread reads.
    std::mutex lock;
    juce::String askedId;
    gate.setSender ([&] (const juce::var& m) {
        std::lock_guard guard (lock);
        if (m["state"].toString() == "ask")
            askedId = m["id"].toString();
    });
    LogicDriver driver (fake.program(), 60000);
    driver.setConsent (&gate);

    std::atomic<bool> insertDone { false };
    std::thread waiting ([&] {
        LogicConsent::Step step (gate, "add_veskeq_everywhere", nullptr);
        driver.insertPlugin (1, "VeskEQ", 0);
        insertDone = true;
    });
    // Wait until the musician is being asked.
    for (int i = 0; i < 500; ++i)
    {
        {
            // The lock is let go before each sleep, so the sender can store the id in between. The
            // loop gives up after 500 rounds of 2 ms, about one second.
            std::lock_guard guard (lock);
            if (askedId.isNotEmpty())
                break;
        }
        juce::Thread::sleep (2);
    }

    // Meanwhile a read-only run goes ahead at once.
    const auto list = driver.listTracks();
    EXPECT_TRUE (list.ok) << list.message;
    EXPECT_FALSE (insertDone.load()) << "the insert still waits for the musician";
    EXPECT_EQ (fake.count ("insert-plugin"), 0);

    juce::String id;
    {
        // The id is copied and the lock released before the answer is given, so a message sent
        // from within handleMessage() could still take it in the sender.
        std::lock_guard guard (lock);
        id = askedId;
    }
    gate.handleMessage (juce::JSON::parse (R"({"type": "consent", "id": ")" + id + R"(", "answer": "go"})"));
    // Joining first makes sure the insert has finished before its flag and its count are read.
    waiting.join();
    EXPECT_TRUE (insertDone.load());
    EXPECT_EQ (fake.count ("insert-plugin"), 1);
}

// The order of the search is the environment variable, then a build found from the brain's folder
// upwards, then the support folder.
TEST (LogicDriverSearch, BuildBesideTheBrainFirstThenTheSupportFolder)
{
    vesk::testing::ScopedEnvironment env;
    // A value left over from the machine would win over both folders and hide what the test looks
    // at.
    env.unset ("VESKEQ_LOGIC_CLI");
    vesk::testing::TempFolder tree;
    const auto support = tree.file ("support");
    const auto brainFolder = tree.file ("build/brain");
    ASSERT_TRUE (brainFolder.createDirectory());
    const auto installed = support.getChildFile ("veskeq-logic");
    ASSERT_TRUE (support.createDirectory());
    ASSERT_TRUE (installed.replaceWithText ("#!/bin/sh\n"));

    // Only the installed one: that one.
    EXPECT_EQ (LogicDriver::findCliPath (brainFolder, support), installed);

    // A build beside the brain's own wins, found from the brain's folder up.
    const auto built = tree.file ("build/tools/logic_driver/veskeq-logic");
    ASSERT_TRUE (built.getParentDirectory().createDirectory());
    ASSERT_TRUE (built.replaceWithText ("#!/bin/sh\n"));
    EXPECT_EQ (LogicDriver::findCliPath (brainFolder, support), built);
    EXPECT_EQ (LogicDriver::findCliPath (brainFolder.getChildFile ("x/y/z/w/v/u/t"), support), installed)
        << "a start folder that does not exist ends the search";
    // The folders have to exist, or the search would end at once and the next two checks would not
    // be about distance.
    ASSERT_TRUE (brainFolder.getChildFile ("1/2/3/4/5/6/7").createDirectory());
    // From build/brain/1/2/3/4/5/6, six steps up lead to build/brain and the seventh to build,
    // which holds tools/logic_driver. One folder deeper needs an eighth step and falls back on the
    // support folder.
    EXPECT_EQ (LogicDriver::findCliPath (brainFolder.getChildFile ("1/2/3/4/5/6"), support), built) << "seven folders up";
    EXPECT_EQ (LogicDriver::findCliPath (brainFolder.getChildFile ("1/2/3/4/5/6/7"), support), installed) << "not eight";

    // Layouts of other builds are not looked at.
    ASSERT_TRUE (built.deleteFile());
    ASSERT_TRUE (tree.file ("build/logic-driver/veskeq-logic").create().wasOk());
    EXPECT_EQ (LogicDriver::findCliPath (brainFolder, support), installed);

    // Neither: the support folder's path, so the failure names it.
    ASSERT_TRUE (installed.deleteFile());
    EXPECT_EQ (LogicDriver::findCliPath (brainFolder, support), installed);
    // The support folder is passed to the driver as well, because the message tells the user to
    // install the program there.
    const auto missing = LogicDriver (LogicDriver::findCliPath (brainFolder, support), 60000, support).run ({ "status" });
    EXPECT_EQ (missing.error, DriverError::cliMissing);
    EXPECT_TRUE (missing.message.contains ("(install it to " + support.getFullPathName() + "/ or set VESKEQ_LOGIC_CLI)"));

    // The variable's path is returned as it stands, though the test creates no file there.
    env.set ("VESKEQ_LOGIC_CLI", "/opt/x/veskeq-logic");
    EXPECT_EQ (LogicDriver::findCliPath (brainFolder, support).getFullPathName(), "/opt/x/veskeq-logic");
}
} // namespace vesk::brain
