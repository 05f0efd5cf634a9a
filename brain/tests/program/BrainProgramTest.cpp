#include "brain/program/BrainOptions.h"
#include "brain/tests/LinkTestSupport.h"
#include "brain/tests/agent/AgentFixture.h"
#include "brain/tests/program/BrainProcess.h"
#include "common/AtomicFile.h"
#include "common/RuntimeFile.h"
#include "common/Version.h"
#include "protocol/Messages.h"
#include "testing/FileMode.h"
#include "testing/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace vesk::brain
{
using testing::BrainHome;
using testing::BrainProcess;
using testing::TestClient;
using vesk::testing::LocalHttpServer;

namespace
{
// Polls every 20 ms until the file can be read, and gives up early when the brain has exited, so a
// failed start does not cost the whole timeout. The result is empty if the file never became
// readable.
std::optional<runtime::RuntimeInfo> waitForRuntimeFile (const juce::File& file, BrainProcess& brain, int timeoutMs = 15000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end && brain.running())
    {
        if (auto info = runtime::read (file))
            return info;
        juce::Thread::sleep (20);
    }
    // One last look, for a file written between the previous read and the end of the loop.
    return runtime::read (file);
}

using vesk::testing::modeOf;

// Generous: a brain under a sanitizer on a loaded machine takes seconds to stop;
// these are only waited out when it never does.
constexpr int exitWaitMs = 30000;

// The next brain_info that satisfies the test, within the time.
juce::var brainInfoWhere (TestClient& client, const std::function<bool (const juce::var&)>& wanted, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        // Waits in slices of up to 500 ms. A brain_info that does not fit is used up and gone, so
        // a caller that needs facts from several messages has to collect them inside its test
        // function.
        const auto m = client.nextOfType ("brain_info", 500);
        if (! m.isVoid() && wanted (m))
            return m;
    }
    // A void value marks the timeout; callers check isVoid before they use the fields.
    return {};
}

void makeCaptures (const juce::File& sessions, int count)
{
    for (int i = 0; i < count; ++i)
    {
        // Makes one capture folder per day with a single recording in it: a count of 5 gives
        // s-20240101-120000 to s-20240105-120000. The day is a single digit added to the text, so
        // the names keep their form up to a count of 9.
        const auto folder = sessions.getChildFile ("s-2024010" + juce::String (i + 1) + "-120000");
        folder.createDirectory();
        folder.getChildFile ("vocal-1.wav").replaceWithText ("audio");
    }
}

// A stored sign-in for the brain's owner-only secrets file and stand-ins that renew it.
void signInThroughStandIns (BrainHome& home, LocalHttpServer& services)
{
    // The renewal answers with the token "id-live", which the tests later look for in the header
    // of the brain's requests.
    services.script ("/v1/token", LocalHttpServer::Answer::json (200, R"({"id_token": "id-live", "expires_in": "3600"})"));
    services.script ("/api/v1/account", LocalHttpServer::Answer::json (200, R"({"email": "ann@example.com"})"));
    services.script ("/api/v1/latest", LocalHttpServer::Answer::json (200, R"({"version": "0.0.1", "url": "https://x.org"})"));
    // These replace the unreachable addresses BrainHome put in, so this helper has to run before
    // the brain starts.
    home.environment["VESK_ACCOUNT_URL"] = services.baseUrl().toStdString();
    home.environment["VESK_TOKEN_URL"] = services.baseUrl().toStdString();

    // The home has no session bus, so the brain falls back to its secrets file. Folder and file
    // get the owner-only modes because the file store refuses a file that others could read.
    const auto secrets = home.support().getChildFile ("Secrets");
    secrets.createDirectory();
    ::chmod (secrets.getFullPathName().toRawUTF8(), 0700);
    files::replaceAtomically (secrets.getChildFile ("secrets.json"),
                              juce::String (R"({"com.dralin.veskeq.account": {"refreshToken": "rt-stored"}})"), 0600);
}

// Starts the brain over the home and connects a Lead Vox plug-in once the sign-in
// is ready; the empty text, or what went wrong.
juce::String startWithLeadVox (BrainProcess& brain, BrainHome& home, std::unique_ptr<TestClient>& plugin)
{
    // Failures come back as text because an ASSERT can only be used in a function that returns
    // nothing; the caller asserts that the text is empty. The client stays connected in the
    // caller's pointer.
    const int port = BrainProcess::freePort();
    if (! brain.start ({ "--fake-logic", "--port", juce::String (port), "--support-dir", home.support().getFullPathName() }, home.environment))
        return "The brain did not start.";
    const auto info = waitForRuntimeFile (home.runtimeFile(), brain);
    if (! info)
        return "The brain wrote no runtime file.";
    plugin = std::make_unique<TestClient> (port);
    auto hello = agenttest::hello ("v1", "Lead Vox", 0);
    // The token is known only from the runtime file, so the hello cannot be completed before the
    // brain has written it.
    testing::signHello (hello, info->token);
    hello.getDynamicObject()->setProperty ("version", vesk::versionText());
    if (! plugin->sendMessage (hello))
        return "The hello did not go out.";
    // A prompt sent while signed out is refused, so callers may only go on once the account is
    // ready.
    if (brainInfoWhere (*plugin, [] (const juce::var& m) { return m["account"]["state"].toString() == "ready"; }).isVoid())
        return "The sign-in never became ready.";
    return {};
}

// An executable stand-in for the driver program in the folder; the shell script's
// lines after its first.
juce::File standInDriver (const juce::File& folder, const juce::String& script)
{
    const auto file = folder.getChildFile ("veskeq-logic");
    // The line ending is given because JUCE writes a carriage return and newline by default, and a
    // carriage return after /bin/sh would become part of the interpreter's name. An empty File
    // reports any failed step.
    if (! folder.createDirectory() || ! file.replaceWithText ("#!/bin/sh\n" + script, false, false, "\n")
        || ::chmod (file.getFullPathName().toRawUTF8(), 0755) != 0)
        return {};
    return file;
}

int capturesLeft (const juce::File& sessions)
{
    // Counts recordings at any depth; as makeCaptures puts one in each folder, the number is also
    // that of the folders left with their audio.
    return sessions.findChildFiles (juce::File::findFiles, true, "*.wav").size();
}
} // namespace

TEST (BrainCommandLine, OptionsTable)
{
    // A made-up folder, used to see how relative paths are resolved: "rel/support" becomes
    // "/work/here/rel/support".
    const juce::File cwd ("/work/here");
    struct Case
    {
        juce::StringArray args;
        bool ok;
        int port;
        juce::String supportDir;
        bool fake;
        bool modelPreferences;
    };
    // The rows fix some rules that are easy to change by accident. The first of two equal options
    // wins, so 5000 beats 6000. An option at the very end without a value counts as not given,
    // while an empty port is an error and an empty support folder is not. The limits 1024 and
    // 65535 are inside the range, and 1023 and 65536 are the first values outside it.
    const Case cases[] = {
        { {}, true, 47810, "", false, false },
        { { "--port" }, true, 47810, "", false, false },
        { { "--port", "5000" }, true, 5000, "", false, false },
        { { "--port", "5000", "--port", "6000" }, true, 5000, "", false, false },
        { { "--port", "1024" }, true, 1024, "", false, false },
        { { "--port", "65535" }, true, 65535, "", false, false },
        { { "--port", "1023" }, false, 0, "", false, false },
        { { "--port", "65536" }, false, 0, "", false, false },
        { { "--port", "80a" }, false, 0, "", false, false },
        { { "--port", "" }, false, 0, "", false, false },
        { { "--port", "-5000" }, false, 0, "", false, false },
        { { "--port", "99999999999" }, false, 0, "", false, false },
        { { "--fake-logic" }, true, 47810, "", true, false },
        { { "--model-preferences", "--port" }, true, 47810, "", false, true },
        { { "--support-dir", "" , "--fake-logic" }, true, 47810, "", true, false },
        { { "--support-dir", "rel/support" }, true, 47810, "/work/here/rel/support", false, false },
        { { "--support-dir", "/abs/s", "--support-dir", "/other" }, true, 47810, "/abs/s", false, false },
        { { "stray", "--support-dir" }, true, 47810, "", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto o = BrainOptions::parse (c.args, cwd);
        EXPECT_EQ (o.ok, c.ok);
        // In a refused row the remaining columns are fillers and are not compared.
        if (! c.ok)
        {
            EXPECT_TRUE (o.error.contains ("--port needs a number from 1024 to 65535"));
            continue;
        }
        EXPECT_EQ (o.port, c.port);
        // A support folder that was not given is an empty File, which the table writes as empty
        // text.
        EXPECT_EQ (o.supportDir == juce::File() ? juce::String() : o.supportDir.getFullPathName(), c.supportDir);
        EXPECT_EQ (o.fakeLogic, c.fake);
        EXPECT_EQ (o.modelPreferences, c.modelPreferences);
    }
    EXPECT_EQ (BrainOptions::usage(), "usage: VeskBrain [--port 1024-65535] [--support-dir PATH] [--fake-logic]");
}

TEST (BrainCommandLine, HelpAndWordsItDoesNotKnow)
{
    const juce::File cwd ("/work/here");
    struct Case
    {
        juce::StringArray args;
        bool help;
        juce::String warning; // empty: none
    };
    // "--odd" follows --support-dir and is therefore its value, not an unknown word. The last
    // three rows cover the wording for two, one and three words, with "it" or "them" to match.
    // Help is recognised even beside a port that the parser refuses.
    const Case cases[] = {
        { {}, false, "" },
        { { "--port", "5000", "--support-dir", "--odd", "--fake-logic", "--model-preferences" }, false, "" },
        { { "--help" }, true, "" },
        { { "-h", "--port", "80a" }, true, "" },
        { { "--prot", "47900" }, false, "VeskBrain does not know \"--prot\" or \"47900\" and ignores them; VeskBrain --help lists its options." },
        { { "--fake-logic", "-x" }, false, "VeskBrain does not know \"-x\" and ignores it; VeskBrain --help lists its options." },
        { { "a", "b", "c" }, false, "VeskBrain does not know \"a\", \"b\" or \"c\" and ignores them; VeskBrain --help lists its options." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto o = BrainOptions::parse (c.args, cwd);
        EXPECT_EQ (o.help, c.help);
        EXPECT_EQ (o.unknownWarning(), c.warning);
    }
    EXPECT_TRUE (BrainOptions::helpText().startsWith (BrainOptions::usage() + "\n"));
}

TEST (BrainProgram, HelpPrintsTheUsageAndExitsCreatingNothing)
{
    for (const auto* flag : { "--help", "-h" })
    {
        SCOPED_TRACE (flag);
        // A new home for each flag, so that nothing made under one can affect the checks under the
        // other.
        BrainHome home;
        BrainProcess brain;
        ASSERT_TRUE (brain.start ({ flag, "--support-dir", home.support().getFullPathName() }, home.environment));
        EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (0));
        EXPECT_TRUE (brain.output().startsWith (BrainOptions::helpText())) << brain.output();
        // The support folder is named on the command line, yet asking for help must not create it.
        EXPECT_FALSE (home.support().exists());
        EXPECT_FALSE (home.runtimeFile().exists());
    }
}

TEST (BrainProgram, AMistypedOptionIsNamedAndTheBrainStillStarts)
{
    BrainHome home;
    const int port = BrainProcess::freePort();
    BrainProcess brain;
    ASSERT_TRUE (brain.start ({ "--prot", "47900", "--port", juce::String (port), "--support-dir", home.support().getFullPathName() },
                              home.environment));
    const auto info = waitForRuntimeFile (home.runtimeFile(), brain);
    ASSERT_TRUE (info.has_value()) << brain.output();
    // The number after the mistyped option is not taken for the port; the brain listens on the one
    // given correctly.
    EXPECT_EQ (info->port, port);
    brain.signal (SIGTERM);
    EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (0));
    const auto output = brain.output();
    // Index 0 means the warning is the first thing the program prints.
    EXPECT_EQ (output.indexOf ("VeskBrain does not know \"--prot\" or \"47900\""), 0) << output;
    EXPECT_FALSE (output.contains ("ALSA lib")) << "no raw lines of the sound library: " << output;
}

TEST (BrainProgram, AFirstStartMakesItsFoldersOwnerOnlyAndTheNextSweepsStaleTemporaryFiles)
{
    BrainHome home;
    // This test gives no --support-dir, so the brain works out its folder from XDG_DATA_HOME,
    // which the home points at "data".
    const auto support = home.root().getChildFile ("data/VeskEQ");
    // One full run up to a normal exit. It is used twice: the first run creates the folders, and
    // the second starts with the leftovers planted in between.
    const auto startAndStop = [&] {
        const int port = BrainProcess::freePort();
        BrainProcess brain;
        EXPECT_TRUE (brain.start ({ "--port", juce::String (port) }, home.environment));
        EXPECT_TRUE (waitForRuntimeFile (home.runtimeFile(), brain).has_value()) << brain.output();
        brain.signal (SIGTERM);
        EXPECT_EQ (brain.waitForExit (8000), std::optional<int> (0)) << brain.output();
    };
    startAndStop();
    for (const auto& folder : { support, support.getChildFile ("Sessions"), home.root().getChildFile ("state/VeskEQ") })
        EXPECT_EQ (modeOf (folder), 0700) << folder.getFullPathName();

    // What a kill at a rename leaves: swept when stale, kept while it may still be written.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // Three leftovers at different depths, in the support folder itself, in the projects and
    // inside a single session, so a sweep of the top level alone would not pass.
    const std::vector<juce::File> stale { support.getChildFile (".preferences.json.tmp-a1B2c3"), support.getChildFile ("Projects/.0a1b.json.tmp-Zz09Yy"),
                                          support.getChildFile ("Sessions/s-20240101-120000/.inst-1.json.tmp-xYz123") };
    for (const auto& f : stale)
    {
        // The parent may not exist yet, so it is made first.
        ASSERT_TRUE (f.getParentDirectory().createDirectory());
        ASSERT_TRUE (f.replaceWithText ("half"));
        ASSERT_TRUE (f.setLastModificationTime (old));
    }
    // Named just like the first stale file except for its ending and only moments old, so age
    // alone decides that it is kept.
    const auto fresh = support.getChildFile (".preferences.json.tmp-d4E5f6");
    ASSERT_TRUE (fresh.replaceWithText ("being written"));
    startAndStop();
    for (const auto& f : stale)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();
    EXPECT_TRUE (fresh.existsAsFile());
    // Without --support-dir the log is in the state folder; the tests that give one read brain.log
    // there instead. The number in the line matches the three stale files, leaving out the fresh
    // one.
    EXPECT_TRUE (home.root().getChildFile ("state/VeskEQ/brain.log").loadFileAsString().contains (
        "Removed 3 unfinished temporary files an earlier stop left behind"));
}

TEST (BrainProgram, ABadPortGivesTheUsageAndExitStatusTwoCreatingNothing)
{
    // Checked first, so that a program that was not built is reported as such and not as a failed
    // start.
    ASSERT_TRUE (BrainProcess::program().existsAsFile()) << "VeskBrain is built beside the tests";
    // A letter in the number, one below the range, one above it, and an empty text, which still
    // reaches the program as an argument of its own.
    for (const auto* value : { "80a", "1023", "65536", "" })
    {
        SCOPED_TRACE (value);
        BrainHome home;
        BrainProcess brain;
        ASSERT_TRUE (brain.start ({ "--port", value, "--support-dir", home.support().getFullPathName() }, home.environment));
        // Status 2 sets a wrong command line apart from the 0 of a normal stop or a help request.
        EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (2));
        EXPECT_TRUE (brain.output().contains ("usage: VeskBrain [--port 1024-65535] [--support-dir PATH] [--fake-logic]")) << brain.output();
        EXPECT_FALSE (home.support().exists());
        EXPECT_FALSE (home.runtimeFile().exists());
    }
}

TEST (BrainProgram, ServesAPluginAndShutsDownOnSigterm)
{
    // The server is started before its base address is asked for, because the address goes into
    // the brain's environment.
    LocalHttpServer services;
    ASSERT_TRUE (services.start());
    services.script ("/api/v1/latest", LocalHttpServer::Answer::json (200, R"({"version": "9.9.9", "url": "https://dralin.com/veskeq", "notes": "New."})"));

    BrainHome home;
    home.environment["VESK_ACCOUNT_URL"] = services.baseUrl().toStdString();
    const int port = BrainProcess::freePort();
    BrainProcess brain;
    // A relative support folder that does not exist yet, below the working folder.
    ASSERT_TRUE (brain.start ({ "--fake-logic", "--port", juce::String (port), "--support-dir", "fresh/support" }, home.environment, home.root()));
    // The brain is started in the home's root, so the relative path must resolve to this folder
    // and not to one below the tests' working folder.
    const auto support = home.root().getChildFile ("fresh/support");

    const auto info = waitForRuntimeFile (home.runtimeFile(), brain);
    ASSERT_TRUE (info.has_value()) << brain.output();
    EXPECT_EQ (info->port, port);
    EXPECT_EQ (info->token.length(), 64);
    // The runtime file has to name the sessions folder by its full path, as its readers do not
    // share the brain's working folder.
    EXPECT_EQ (info->sessionsDir, support.getChildFile ("Sessions"));
    EXPECT_TRUE (support.getChildFile ("Sessions").isDirectory());
    EXPECT_EQ (modeOf (home.runtimeFile()), 0600);
    EXPECT_EQ (modeOf (home.runtimeFile().getParentDirectory()), 0700);

    TestClient plugin (port);
    ASSERT_TRUE (plugin.sendMessage (testing::pluginHello ("inst-1", "Lead", juce::String (vesk::versionText()), info->token)));
    const auto first = plugin.nextOfType ("brain_info", 15000);
    ASSERT_FALSE (first.isVoid()) << brain.output();
    juce::StringArray keys;
    for (const auto& p : first.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    // Fixes the exact fields of brain_info and their order, which JUCE keeps as they were added. A
    // new, renamed or moved field has to be changed here as well.
    EXPECT_EQ (keys.joinIntoString (","), "type,aiAvailable,model,mackieConnected,driverAvailable,driverReason,brainPath,settingsUrl,setupRisks,account,update,crashReports,logicInterface,fakeLogic");
    EXPECT_FALSE (static_cast<bool> (first["aiAvailable"]));
    EXPECT_EQ (first["model"].toString(), "gemini-flash-latest");
    EXPECT_FALSE (static_cast<bool> (first["mackieConnected"]));
    // Checked only on machines without a sequencer, as the message depends on the hardware support
    // of the system.
    if (! juce::File ("/dev/snd/seq").exists())
    {
        // Without a MIDI sequencer the surface cannot be made; the brain says why and serves on.
        // It tries once it is listening, so the line may come after the first answer.
        EXPECT_TRUE (testing::eventually ([&] {
            return brain.output().contains ("Mackie Control unavailable: Could not create the virtual MIDI ports \"Vesk Control\": "
                                            "this system has no MIDI sequencer (/dev/snd/seq is missing)");
        })) << brain.output();
    }
    EXPECT_TRUE (static_cast<bool> (first["fakeLogic"])) << "Setup says the stand-in session is not a real Logic";
    EXPECT_EQ (first["brainPath"].toString(), BrainProcess::program().getFullPathName());
    EXPECT_EQ (first["account"]["state"].toString(), "signedOut");
    EXPECT_TRUE (static_cast<bool> (first["crashReports"]["askConsent"]));
    EXPECT_EQ (first["logicInterface"].toString(), "ask");
    // The stem model's runtime waits for the first separation.
    const auto mapped = brain.memoryMap();
    EXPECT_TRUE (mapped.contains ("VeskBrain")) << "the map was read";
    EXPECT_FALSE (mapped.contains ("libtorch")) << "a brain that has not separated anything holds no libtorch";

    // Parts known later come in later brain_info: the first look at Logic runs
    // beside the server, the update check after it starts.
    bool driven = static_cast<bool> (first["driverAvailable"]);
    bool offered = first["update"]["version"].toString() == "9.9.9";
    // Skipped when the first message already had both, since a further brain_info might not come
    // and the wait would run to its end.
    if (! (driven && offered))
        brainInfoWhere (plugin, [&] (const juce::var& m) {
            driven = driven || static_cast<bool> (m["driverAvailable"]);
            offered = offered || m["update"]["version"].toString() == "9.9.9";
            return driven && offered;
        });
    EXPECT_TRUE (driven) << "the fake Logic is available";
    EXPECT_TRUE (offered) << "the update checker's offer reaches the panel";

    // Signed out: the prompt is refused with the account code.
    ASSERT_TRUE (plugin.sendMessage (testing::fromPlugin ("prompt", "inst-1", { { "requestId", "r1" }, { "text", "Brighten the vocal" } })));
    const auto status = plugin.nextOfType ("prompt_status", 15000);
    // The answer carries the id of the request, which ties it to this prompt and not to some other
    // status.
    EXPECT_EQ (status["requestId"].toString(), "r1");
    EXPECT_EQ (status["state"].toString(), "error");
    EXPECT_EQ (status["needsAccount"].toString(), "signIn");

    // A wrong token is refused and the connection closed.
    TestClient intruder (port);
    ASSERT_TRUE (intruder.sendMessage (testing::pluginHello ("inst-2", "Beat", juce::String (vesk::versionText()), juce::String::repeatedString ("0", 64))));
    EXPECT_TRUE (intruder.closedByPeer (15000));

    // The same SIGTERM has to give exit status 0 and take the runtime file away, so that a plug-in
    // does not find the address of a brain that is gone.
    brain.signal (SIGTERM);
    EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (0)) << brain.output();
    EXPECT_FALSE (home.runtimeFile().exists()) << "the runtime file goes with the brain";

    const auto log = support.getChildFile ("brain.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("---- VeskEQ Brain started ----"));
    EXPECT_TRUE (log.contains ("VeskEQ Brain listening on 127.0.0.1:" + juce::String (port) + ", model gemini-flash-latest, support folder "
                               + support.getFullPathName() + ", fake Logic"));
    EXPECT_TRUE (log.contains ("Shutting down"));
    EXPECT_FALSE (log.contains (info->token)) << "the link token never reaches the log";
    juce::StringArray lines;
    lines.addLines (log);
    // A log line is a 19-character date and time, two spaces and the text. For the 13 characters
    // of "Shutting down" that makes 21 + 13 = 34. Position 4 is the dash after the year and
    // position 13 the colon after the hour.
    bool sawTimestamp = false;
    for (const auto& l : lines)
        if (l.contains ("Shutting down"))
            sawTimestamp = l.endsWith ("  Shutting down") && l.length() == 21 + 13
                           && l.substring (0, 19).containsOnly ("0123456789-: ") && l[4] == '-' && l[13] == ':';
    EXPECT_TRUE (sawTimestamp);
}

TEST (BrainProgram, ASecondBrainLeavesTheFirstAndItsFoldersAlone)
{
    BrainHome home;
    const int port = BrainProcess::freePort();
    BrainProcess first;
    ASSERT_TRUE (first.start ({ "--fake-logic", "--port", juce::String (port), "--support-dir", home.support().getFullPathName() }, home.environment));
    const auto info = waitForRuntimeFile (home.runtimeFile(), first);
    ASSERT_TRUE (info.has_value()) << first.output();

    // Captures the start-up pruning would take, and the first brain's log.
    const auto sessions = home.support().getChildFile ("Sessions");
    // Made only after the first brain is up, so that its own start-up pruning cannot take them and
    // any loss is the work of a later one.
    makeCaptures (sessions, 5);
    const auto logFile = home.support().getChildFile ("brain.log");

    // Same port and same support folder. The taken port is what it reports, and it leaves with
    // status 0, since a brain already running is not an error.
    BrainProcess second;
    ASSERT_TRUE (second.start ({ "--port", juce::String (port), "--support-dir", home.support().getFullPathName() }, home.environment));
    EXPECT_EQ (second.waitForExit (exitWaitMs), std::optional<int> (0));
    EXPECT_TRUE (second.output().contains ("Port " + juce::String (port) + " is in use; another VeskBrain is probably running. Exiting."))
        << second.output();
    EXPECT_EQ (capturesLeft (sessions), 5) << "nothing pruned";
    const auto log = logFile.loadFileAsString();
    // Equal first and last positions mean that the start line does not appear a second time.
    EXPECT_EQ (log.indexOf ("---- VeskEQ Brain started ----"), log.lastIndexOf ("---- VeskEQ Brain started ----"))
        << "the second brain opened no log of its own there";
    EXPECT_FALSE (log.contains ("is in use")) << "nothing logged into the first brain's log";
    const auto still = runtime::read (home.runtimeFile());
    ASSERT_TRUE (still.has_value());
    EXPECT_EQ (still->token, info->token) << "the first brain's runtime file stays";

    // A home of its own, with only the port in common. That its folders do not appear shows that
    // the port is tried before anything is created.
    BrainHome other;
    BrainProcess third;
    ASSERT_TRUE (third.start ({ "--port", juce::String (port), "--support-dir", other.support().getFullPathName() }, other.environment));
    // Ends with 0 like the second brain, although no other brain uses its support folder.
    EXPECT_EQ (third.waitForExit (exitWaitMs), std::optional<int> (0));
    EXPECT_FALSE (other.support().exists());
    EXPECT_FALSE (other.runtimeFile().exists());

    // On a port of its own, the support folder is what it finds taken: the
    // first is found through the runtime file, and all of it is left alone.
    BrainProcess fourth;
    ASSERT_TRUE (fourth.start ({ "--port", juce::String (BrainProcess::freePort()), "--support-dir", home.support().getFullPathName() },
                               home.environment));
    EXPECT_EQ (fourth.waitForExit (exitWaitMs), std::optional<int> (0));
    EXPECT_TRUE (fourth.output().contains ("The support folder " + home.support().getFullPathName() + " is in use by another VeskBrain (port "
                                           + juce::String (port) + "); only one brain runs per support folder (give this one its own with "
                                           "--support-dir). Exiting."))
        << fourth.output();
    EXPECT_EQ (capturesLeft (sessions), 5) << "nothing pruned";
    const auto logAfter = logFile.loadFileAsString();
    EXPECT_EQ (logAfter.indexOf ("---- VeskEQ Brain started ----"), logAfter.lastIndexOf ("---- VeskEQ Brain started ----"));
    EXPECT_FALSE (logAfter.contains ("in use by another")) << "nothing logged into the first brain's log";
    // Reading the file again shows more than that it exists: an equal token means it was not
    // rewritten by the brain that gave up.
    const auto after = runtime::read (home.runtimeFile());
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (after->token, info->token) << "the first brain's runtime file stays";

    // The first still serves.
    TestClient plugin (port);
    ASSERT_TRUE (plugin.sendMessage (testing::pluginHello ("inst-1", "Lead", juce::String (vesk::versionText()), info->token)));
    EXPECT_FALSE (plugin.nextOfType ("brain_info", 15000).isVoid());

    // SIGINT, as sent by Ctrl+C, has to end the brain in the same orderly way as SIGTERM.
    first.signal (SIGINT);
    EXPECT_EQ (first.waitForExit (exitWaitMs), std::optional<int> (0));
}

// Two brains of two support folders under one runtime folder: the plug-ins keep
// the first, the second writes its runtime file in its own support folder, and
// neither's exit takes the other's.
TEST (BrainProgram, BrainsOfTwoSupportFoldersKeepTheirOwnRuntimeFiles)
{
    BrainHome home;
    // Lies in the same home, so both brains get the same runtime folder and differ in support
    // folder and port alone.
    const auto otherSupport = home.root().getChildFile ("other-support");
    const int firstPort = BrainProcess::freePort();
    BrainProcess first;
    ASSERT_TRUE (first.start ({ "--fake-logic", "--port", juce::String (firstPort), "--support-dir", home.support().getFullPathName() },
                              home.environment));
    // The second brain is started only once this file exists, so there is no race over which of
    // them owns the shared runtime file.
    const auto firstInfo = waitForRuntimeFile (home.runtimeFile(), first);
    ASSERT_TRUE (firstInfo.has_value()) << first.output();

    const int secondPort = BrainProcess::freePort();
    BrainProcess second;
    ASSERT_TRUE (second.start ({ "--fake-logic", "--port", juce::String (secondPort), "--support-dir", otherSupport.getFullPathName() },
                               home.environment));
    // Where the second brain puts its runtime file once the shared one is taken; waiting for this
    // path and not the shared one is what makes the wait mean anything.
    const auto ownFile = otherSupport.getChildFile ("brain.json");
    const auto secondInfo = waitForRuntimeFile (ownFile, second);
    ASSERT_TRUE (secondInfo.has_value()) << second.output();
    EXPECT_EQ (secondInfo->port, secondPort);
    EXPECT_EQ (secondInfo->sessionsDir, otherSupport.getChildFile ("Sessions"));
    EXPECT_EQ (modeOf (ownFile), 0600);
    EXPECT_TRUE (second.output().contains ("The runtime file " + home.runtimeFile().getFullPathName() + " belongs to another VeskBrain (port "
                                           + juce::String (firstPort) + "), so the plug-ins keep finding that one; this brain's runtime file is "
                                           + ownFile.getFullPathName() + "."))
        << second.output();
    const auto shared = runtime::read (home.runtimeFile());
    ASSERT_TRUE (shared.has_value());
    EXPECT_EQ (shared->token, firstInfo->token) << "the plug-ins' runtime file is not replaced";

    // Each serves the plug-ins that read its own file.
    for (const auto& [port, token] : { std::pair { firstPort, firstInfo->token }, std::pair { secondPort, secondInfo->token } })
    {
        TestClient plugin (port);
        ASSERT_TRUE (plugin.sendMessage (testing::pluginHello ("inst-1", "Lead", juce::String (vesk::versionText()), token)));
        EXPECT_FALSE (plugin.nextOfType ("brain_info", 15000).isVoid()) << port;
    }

    // The second brain leaves first, while the shared file is still in use, to show that it
    // removes its own file and not the other's.
    second.signal (SIGTERM);
    EXPECT_EQ (second.waitForExit (exitWaitMs), std::optional<int> (0)) << second.output();
    EXPECT_FALSE (ownFile.exists()) << "its own runtime file goes with it";
    const auto stillShared = runtime::read (home.runtimeFile());
    ASSERT_TRUE (stillShared.has_value()) << "the first brain's runtime file stays";
    EXPECT_EQ (stillShared->token, firstInfo->token);

    // A brain killed outright leaves no lock behind: the next one of its folder starts.
    first.signal (SIGKILL);
    // An end by a signal gives a negative status, so only its presence is checked here. Waiting
    // also makes sure the process is gone before the next brain looks for it.
    ASSERT_TRUE (first.waitForExit (exitWaitMs).has_value());
    const int nextPort = BrainProcess::freePort();
    BrainProcess next;
    ASSERT_TRUE (next.start ({ "--fake-logic", "--port", juce::String (nextPort), "--support-dir", home.support().getFullPathName() },
                             home.environment));
    // A killed brain cannot remove its runtime file, so the old one is still there and
    // waitForRuntimeFile would return it at once. The test waits for the new port to appear in it
    // instead.
    EXPECT_TRUE (testing::eventually ([&] {
        const auto now = runtime::read (home.runtimeFile());
        return now && now->port == nextPort;
    }, 30000)) << next.output();
    next.signal (SIGTERM);
    EXPECT_EQ (next.waitForExit (exitWaitMs), std::optional<int> (0)) << next.output();
    // The new brain took over the file left by the killed one, and so it also removes it.
    EXPECT_FALSE (home.runtimeFile().exists());
}

TEST (BrainProgram, AStoredSignInIsRenewedAndCrashReportsGoOutWithIt)
{
    LocalHttpServer services;
    ASSERT_TRUE (services.start());
    services.script ("/api/v1/crash", LocalHttpServer::Answer::json (200, "{}"));
    BrainHome home;
    // A refresh token kept in the owner-only file, reporting switched on, one report waiting.
    signInThroughStandIns (home, services);
    // Written before the start, because without a stored choice the brain asks for consent.
    home.support().getChildFile ("settings.json").replaceWithText (R"({"crashReports": "on"})");
    const auto homePath = juce::String (home.environment["HOME"]);
    ASSERT_TRUE (home.reportsFolder().createDirectory());
    // The report holds the full path of the home folder, so the upload can be checked for it:
    // "<home>/Music/x" must go out as "~/Music/x".
    home.reportsFolder().getChildFile ("VeskBrain-2024-05-01-101010.ips").replaceWithText ("crashed in " + homePath + "/Music/x");

    const int port = BrainProcess::freePort();
    BrainProcess brain;
    ASSERT_TRUE (brain.start ({ "--fake-logic", "--port", juce::String (port), "--support-dir", home.support().getFullPathName() }, home.environment));
    const auto info = waitForRuntimeFile (home.runtimeFile(), brain);
    ASSERT_TRUE (info.has_value()) << brain.output();

    TestClient plugin (port);
    ASSERT_TRUE (plugin.sendMessage (testing::pluginHello ("inst-1", "Lead", juce::String (vesk::versionText()), info->token)));
    const auto ready = brainInfoWhere (plugin, [] (const juce::var& m) { return m["account"]["state"].toString() == "ready"; });
    ASSERT_FALSE (ready.isVoid()) << brain.output();
    EXPECT_EQ (ready["account"]["email"].toString(), "ann@example.com");
    EXPECT_TRUE (static_cast<bool> (ready["aiAvailable"]));

    // An ASSERT, because the next line takes the first request and there must be one.
    ASSERT_TRUE (testing::eventually ([&] { return services.count ("/api/v1/crash") >= 1; })) << brain.output();
    const auto upload = services.requestsTo ("/api/v1/crash")[0];
    // The upload carries the renewed token, while the stored refresh token goes to the token
    // address alone.
    EXPECT_EQ (upload.header ("X-Vesk-Token"), "id-live");
    EXPECT_EQ (juce::JSON::parse (upload.body)["report"].toString(), "crashed in ~/Music/x");
    EXPECT_EQ (services.requestsTo ("/v1/token")[0].body, "grant_type=refresh_token&refresh_token=rt-stored");
    EXPECT_TRUE (testing::eventually ([&] {
        return home.support().getChildFile ("crash-reports-sent.json").loadFileAsString().contains ("VeskBrain-2024-05-01-101010.ips");
    }));

    brain.signal (SIGTERM);
    EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (0)) << brain.output();
    const auto log = home.support().getChildFile ("brain.log").loadFileAsString();
    // Neither the stored nor the renewed token may show up in the log, and it is read after the
    // exit so that all of it is there.
    for (const auto* secret : { "rt-stored", "id-live" })
        EXPECT_FALSE (log.contains (secret)) << secret;
}

TEST (BrainProgram, ASignedInPromptSetsAParameterOnThePlugin)
{
    LocalHttpServer services;
    ASSERT_TRUE (services.start());
    BrainHome home;
    signInThroughStandIns (home, services);
    home.environment["VESK_GENERATE_URL"] = services.url ("/api/v1/generate").toStdString();
    // Two answers in the order of the model calls: the first asks for a tool run that sets hpfFreq
    // to 90, and the second, after the tool's result, is the closing text that becomes the
    // summary.
    services.script ("/api/v1/generate", {
        LocalHttpServer::Answer::json (200, R"({"candidates": [{"content": {"role": "model", "parts": [{"functionCall": {"name": "set_plugin_params",
            "args": {"instance": "Lead Vox", "params": {"hpfFreq": 90}, "reason": "Clear the rumble"}}}]}, "finishReason": "STOP"}]})"),
        LocalHttpServer::Answer::json (200, R"({"candidates": [{"content": {"role": "model", "parts": [{"text": "I cleared the rumble under the vocal."}]}, "finishReason": "STOP"}]})"),
    });

    BrainProcess brain;
    std::unique_ptr<TestClient> client;
    // The helper connects as instance "v1" under the name "Lead Vox", which is the name the
    // scripted tool call uses.
    const auto failure = startWithLeadVox (brain, home, client);
    ASSERT_TRUE (failure.isEmpty()) << failure << brain.output();
    auto& plugin = *client;

    ASSERT_TRUE (plugin.sendMessage (testing::fromPlugin ("prompt", "v1", { { "requestId", "r1" }, { "text", "clean up the low end" } })));
    // One loop gathers both messages, since other messages may come before, between and after
    // them. It ends at the first status for r1 that is not "thinking", or after 20 seconds.
    juce::var setParams, done;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 20000;
    while (done.isVoid() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto m = plugin.nextMessage (200);
        const auto type = m["type"].toString();
        if (type == "set_params")
        {
            // Kept for the checks below. Its values are then echoed back, so that the brain sees
            // the change arrive as it would from a real plug-in.
            setParams = m;
            plugin.sendMessage (wire::paramsMessage ("v1", m["params"])); // the plug-in reports the new value
        }
        else if (type == "prompt_status" && m["requestId"].toString() == "r1" && m["state"].toString() != "thinking")
            done = m;
    }
    ASSERT_FALSE (setParams.isVoid()) << brain.output();
    EXPECT_DOUBLE_EQ (static_cast<double> (setParams["params"]["hpfFreq"]), 90.0);
    ASSERT_FALSE (done.isVoid()) << brain.output();
    EXPECT_EQ (done["state"].toString(), "done");
    EXPECT_EQ (done["summary"].toString(), "I cleared the rumble under the vocal.");
    // The model is called with the renewed token, not with the stored one.
    EXPECT_EQ (services.requestsTo ("/api/v1/generate")[0].header ("X-Vesk-Token"), "id-live");

    brain.signal (SIGTERM);
    EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (0)) << brain.output();
    EXPECT_TRUE (home.support().getChildFile ("Projects").isDirectory()) << "the request's history was saved";
}

TEST (BrainProgram, SigtermDuringAPromptStopsItFirstAndTellsThePlugin)
{
    LocalHttpServer services;
    ASSERT_TRUE (services.start());
    BrainHome home;
    signInThroughStandIns (home, services);
    home.environment["VESK_GENERATE_URL"] = services.url ("/api/v1/generate").toStdString();
    // An answer that does not come keeps the model request open, so the prompt is certain to be
    // still running when the signal arrives.
    LocalHttpServer::Answer holdOpen;
    holdOpen.noAnswer = true; // the model keeps the prompt open until the brain gives up on it
    services.script ("/api/v1/generate", holdOpen);

    BrainProcess brain;
    std::unique_ptr<TestClient> client;
    const auto failure = startWithLeadVox (brain, home, client);
    ASSERT_TRUE (failure.isEmpty()) << failure << brain.output();
    auto& plugin = *client;

    ASSERT_TRUE (plugin.sendMessage (testing::fromPlugin ("prompt", "v1", { { "requestId", "r1" }, { "text", "clean up the low end" } })));
    // The signal must wait until the model call has reached the server; sent earlier, it could
    // stop the brain before the prompt was under way.
    ASSERT_TRUE (testing::eventually ([&] { return ! services.requestsTo ("/api/v1/generate").empty(); })) << brain.output();
    // Exactly one call at this point is the baseline for the count after the exit.
    ASSERT_EQ (services.requestsTo ("/api/v1/generate").size(), 1u) << brain.output();

    brain.signal (SIGTERM);

    // The running prompt is stopped while the plug-in can still hear about it.
    juce::var done;
    // The client goes on reading after the signal, because the closing status comes over the
    // connection the brain is about to drop.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 20000;
    while (done.isVoid() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto m = plugin.nextMessage (200);
        if (m["type"].toString() == "prompt_status" && m["requestId"].toString() == "r1" && m["state"].toString() != "thinking")
            done = m;
    }
    ASSERT_FALSE (done.isVoid()) << brain.output();
    // A stopped prompt ends as an error with a reason the user can read, not as done and not in
    // silence.
    EXPECT_EQ (done["state"].toString(), "error");
    EXPECT_EQ (done["summary"].toString(), "Stopped because VeskEQ is shutting down.");

    EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (0)) << brain.output();
    // A retry or a next step of the stopped prompt would show up here as a second request.
    EXPECT_EQ (services.requestsTo ("/api/v1/generate").size(), 1u) << "no further model call after the stop";
    const auto log = home.support().getChildFile ("brain.log").loadFileAsString();
    EXPECT_FALSE (log.contains ("Exiting with work still in flight")) << log;
}
TEST (BrainProgram, FindsTheDriverInItsSupportFolderWhenRunOutsideTheBuild)
{
    BrainHome home;
    home.environment["VESKEQ_LOGIC_CLI"] = ""; // unset: the brain looks for the driver itself

    // The brain copied out of the build tree, so no build of the driver is beside it.
    const auto copy = home.root().getChildFile ("bin/VeskBrain");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (BrainProcess::program().copyFileTo (copy));
    // The mode is set explicitly, so that starting the copy does not depend on whether copying
    // kept the executable bit.
    ASSERT_EQ (::chmod (copy.getFullPathName().toRawUTF8(), 0755), 0);

    // A stand-in driver in the support folder given on the command line.
    const auto support = home.root().getChildFile ("elsewhere/support");
    ASSERT_NE (standInDriver (support, "if [ \"$1\" = status ]; then\n"
                                       "  echo '{\"ok\": true, \"logicRunning\": true, \"project\": \"Song\", "
                                       "\"languageProblem\": \"The stand-in driver answered.\"}'\n"
                                       "  exit 0\n"
                                       "fi\n"
                                       "echo '{\"ok\": true}'\n"),
               juce::File());

    const int port = BrainProcess::freePort();
    BrainProcess brain;
    // Has to come before start, which otherwise takes the program beside the tests.
    brain.useProgram (copy);
    ASSERT_TRUE (brain.start ({ "--port", juce::String (port), "--support-dir", support.getFullPathName() }, home.environment));
    const auto info = waitForRuntimeFile (home.runtimeFile(), brain);
    ASSERT_TRUE (info.has_value()) << brain.output();

    TestClient plugin (port);
    ASSERT_TRUE (plugin.sendMessage (testing::pluginHello ("inst-1", "Lead", juce::String (vesk::versionText()), info->token)));
    // Earlier brain_info messages may not have the driver's answer yet, so the test waits for the
    // exact sentence.
    const auto seen = brainInfoWhere (plugin, [] (const juce::var& m) {
        return m["driverReason"].toString() == "The stand-in driver answered.";
    }, 15000);
    ASSERT_FALSE (seen.isVoid()) << brain.output();
    EXPECT_FALSE (static_cast<bool> (seen["driverAvailable"]));

    brain.signal (SIGTERM);
    EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (0)) << brain.output();
}

TEST (BrainProgram, FindsTheDriverBuiltBesideItAndSaysTheDawIsNotRunning)
{
    BrainHome home;
    home.environment["VESKEQ_LOGIC_CLI"] = ""; // unset: the brain looks for the driver itself
    const int port = BrainProcess::freePort();
    BrainProcess brain;
    // Started from the build folder and without --fake-logic, so the search leads to the driver
    // built beside the brain.
    ASSERT_TRUE (brain.start ({ "--port", juce::String (port), "--support-dir", home.support().getFullPathName() }, home.environment));
    const auto info = waitForRuntimeFile (home.runtimeFile(), brain);
    ASSERT_TRUE (info.has_value()) << brain.output();

    // The real driver of this build answers status on Linux: trusted, the DAW not running.
    TestClient plugin (port);
    ASSERT_TRUE (plugin.sendMessage (testing::pluginHello ("inst-1", "Lead", juce::String (vesk::versionText()), info->token)));
    // Accepts the first reason of any kind, so that a wrong one fails in the comparison below with
    // its text shown and not as a timeout.
    const auto seen = brainInfoWhere (plugin, [] (const juce::var& m) { return m["driverReason"].toString().isNotEmpty(); }, 15000);
    ASSERT_FALSE (seen.isVoid()) << brain.output();
    EXPECT_FALSE (static_cast<bool> (seen["driverAvailable"]));
    EXPECT_EQ (seen["driverReason"].toString(), "Logic Pro is not running.");
    // Outside the fake mode the field is left out, not sent as false.
    EXPECT_FALSE (seen.hasProperty ("fakeLogic"));
    const auto logFile = home.support().getChildFile ("brain.log");
    const auto expected = juce::String ("Logic cannot be driven: Logic Pro is not running.");
    // Polled, because the log line may be written a little later than the message to the plug-in.
    EXPECT_TRUE (testing::eventually ([&] { return logFile.loadFileAsString().contains (expected); })) << logFile.loadFileAsString();
    EXPECT_FALSE (home.support().getChildFile ("veskeq-logic").exists()) << "found beside the build, not installed";

    brain.signal (SIGTERM);
    EXPECT_EQ (brain.waitForExit (exitWaitMs), std::optional<int> (0)) << brain.output();
}
} // namespace vesk::brain

namespace vesk::brain
{
// A driver that answers status once and then hangs: the brain listens at once,
// and SIGTERM ends the hung run and the brain within its bounded waits, with no
// driver run started after it.
TEST (BrainProgram, AHungDriverHoldsUpNeitherTheStartNorTheShutdown)
{
    BrainHome home;
    const auto driverFolder = home.root().getChildFile ("hung-driver");
    // Each run adds its first argument to "runs". The first one creates "answered" and replies;
    // every later one writes its pid and hangs. The pid goes to a temporary name and is then
    // renamed, so the test cannot read half a number, and exec turns the shell itself into the
    // sleep, so that pid belongs to the process that hangs.
    const auto standIn = standInDriver (driverFolder, "dir=$(dirname \"$0\")\n"
                                                      "echo \"$1\" >> \"$dir/runs\"\n"
                                                      "if [ ! -e \"$dir/answered\" ]; then\n"
                                                      "  : > \"$dir/answered\"\n"
                                                      "  echo '{\"ok\": true, \"logicRunning\": true, \"project\": \"Song\"}'\n"
                                                      "  exit 0\n"
                                                      "fi\n"
                                                      "echo $$ > \"$dir/hung.tmp\" && mv \"$dir/hung.tmp\" \"$dir/hung\"\n"
                                                      "exec sleep 600\n");
    ASSERT_NE (standIn, juce::File());
    // Replaces the path to no driver that BrainHome set, and must be in place before the start.
    home.environment["VESKEQ_LOGIC_CLI"] = standIn.getFullPathName().toStdString();

    const int port = BrainProcess::freePort();
    BrainProcess brain;
    ASSERT_TRUE (brain.start ({ "--port", juce::String (port), "--support-dir", home.support().getFullPathName() }, home.environment));
    const auto info = waitForRuntimeFile (home.runtimeFile(), brain, 30000);
    ASSERT_TRUE (info.has_value()) << "the brain listens while the driver hangs\n" << brain.output();

    TestClient plugin (port);
    ASSERT_TRUE (plugin.sendMessage (testing::pluginHello ("inst-1", "Lead", juce::String (vesk::versionText()), info->token)));
    // The plug-in gets its answer whether or not a driver run is hanging at that moment.
    EXPECT_FALSE (plugin.nextOfType ("brain_info", 10000).isVoid()) << brain.output();

    const auto hungFile = driverFolder.getChildFile ("hung");
    // From here on a run is known to hang, which the signal below has to meet.
    ASSERT_TRUE (vesk::testing::eventually ([&] { return hungFile.existsAsFile(); }, 30000)) << brain.output();
    const auto hungPid = hungFile.loadFileAsString().trim().getIntValue();
    // Text that is not a number reads as 0, and signal 0 to pid 0 would ask about the tests' own
    // process group and succeed.
    ASSERT_GT (hungPid, 0);
    // The list of runs just before the signal, with one line per run, is compared with the one
    // after the exit.
    juce::StringArray runsBefore;
    runsBefore.addLines (driverFolder.getChildFile ("runs").loadFileAsString().trim());

    brain.signal (SIGTERM);
    // Well inside the driver's own 60 s limit, so only a stop of the run can end it.
    EXPECT_EQ (brain.waitForExit (30000), std::optional<int> (0)) << brain.output();
    // Signal 0 sends nothing and only asks whether the process exists. The call fails once it does
    // not, and an ended process that nobody has reaped would still count as existing.
    EXPECT_NE (::kill (hungPid, 0), 0) << "the hung driver run was ended";
    juce::StringArray runsAfter;
    runsAfter.addLines (driverFolder.getChildFile ("runs").loadFileAsString().trim());
    // A brain that started the driver again while stopping would have added a line to "runs", and
    // the two lists would differ.
    EXPECT_EQ (runsAfter, runsBefore) << "no driver run starts after the stop";
}
} // namespace vesk::brain
