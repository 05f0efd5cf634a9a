/*
 * Tests the crash report upload against a local HTTP server, with temporary folders for the
 * settings and the reports. The fixture's reporter reads the consent mode from settings.json, asks
 * a callback for the sign-in token and posts report files to the scripted address. A list of
 * finished reports in the support folder carries over from run to run, so the tests often run the
 * upload twice and compare the server's request counts. The last test checks the text preparation
 * alone, without the fixture.
 */
#include "brain/program/CrashReporter.h"
#include "testing/LocalHttpServer.h"
#include "testing/LogCapture.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vesk::brain
{
using vesk::testing::LocalHttpServer;

namespace
{
struct CrashReporterTest : ::testing::Test
{
    void SetUp() override
    {
        // The server has to be running before its base address is handed to the reporter below.
        ASSERT_TRUE (server.start());
        server.script ("/api/v1/crash", LocalHttpServer::Answer::json (200, "{}"));
        // The token is read through a callback, so a test can sign in or out later by assigning
        // the member.
        reporter = std::make_unique<CrashReporter> (support.path(), server.baseUrl(), "0.4.3",
                                                    [this] { return token; }, reports.path());
        reporter->onChange = [this] { ++changes; };
    }

    // Report files, the first the newest.
    void addReports (int count)
    {
        const auto now = juce::Time::getCurrentTime();
        for (int i = 0; i < count; ++i)
        {
            // Counting from 10 keeps the day at two digits. The newest report gets the lowest
            // name, so sorting names downwards would not give newest first.
            const auto f = reports.file ("VeskBrain-2024-01-" + juce::String (i + 10) + ".ips");
            f.replaceWithText ("report " + juce::String (i));
            // Each file is set one minute older than the one before, since files written in a
            // quick loop could otherwise share a time and have no clear order.
            f.setLastModificationTime (now - juce::RelativeTime::minutes (i));
        }
    }

    // Returns the report texts from the posted bodies, such as "report 0", in the order the
    // requests came in; these are not file names.
    juce::StringArray reportNamesSent() const
    {
        juce::StringArray names;
        for (const auto& r : server.requestsTo ("/api/v1/crash"))
            names.add (juce::JSON::parse (r.body)["report"].toString());
        return names;
    }

    vesk::testing::LogCapture log;
    vesk::testing::TempFolder support;
    vesk::testing::TempFolder reports;
    LocalHttpServer server;
    juce::String token { "id-tok" };
    std::atomic<int> changes { 0 };
    // Declared last so that it is destroyed first: its callbacks use the token and the counter,
    // and its uploads use the server and folders above.
    std::unique_ptr<CrashReporter> reporter;
};
} // namespace

TEST_F (CrashReporterTest, NothingIsSentUntilTheMusicianSaysYes)
{
    addReports (2);
    EXPECT_EQ (reporter->mode(), "ask");
    EXPECT_EQ (juce::JSON::toString (reporter->brainInfoField(), true), R"({"askConsent": true, "enabled": false})");
    EXPECT_EQ (reporter->uploadPending(), 0);

    support.file ("settings.json").replaceWithText ("not json");
    EXPECT_EQ (reporter->mode(), "ask");
    // The choice is stored as a string. A boolean true is not taken as consent and still reads as
    // ask.
    support.file ("settings.json").replaceWithText (R"({"crashReports": true})");
    EXPECT_EQ (reporter->mode(), "ask");

    reporter->handleMessage (juce::JSON::parse (R"({"type": "crash_reports", "enabled": false})"));
    EXPECT_EQ (reporter->mode(), "off");
    EXPECT_TRUE (log.contains ("Crash reports: off"));
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (reporter->uploadPending(), 0);
    reporter->handleMessage (juce::JSON::parse (R"({"type": "crash_reports"})"));
    EXPECT_EQ (changes, 1) << "a message without enabled does nothing";
    EXPECT_EQ (server.requests().size(), 0u);
}

TEST_F (CrashReporterTest, SettingsFileKeepsOtherMembersInItsLayout)
{
    support.file ("settings.json").replaceWithText (R"({"theme": "dark", "crashReports": "ask"})");
    reporter->setMode ("off");
    const auto text = support.file ("settings.json").loadFileAsString();
    // The one-line input comes back in JUCE's multi-line layout with CRLF breaks. The other member
    // keeps its value and its place, and just the choice is replaced.
    EXPECT_EQ (text, "{\r\n  \"theme\": \"dark\",\r\n  \"crashReports\": \"off\"\r\n}");
}

TEST_F (CrashReporterTest, YesUploadsTheNewestTenPerRunWithThePreparedBody)
{
    addReports (12);
    // This file must never be posted. The totals of 12 below cover the VeskBrain reports alone.
    reports.file ("OtherApp-1.ips").replaceWithText ("not ours");
    reporter->handleMessage (juce::JSON::parse (R"({"enabled": true})"));
    EXPECT_TRUE (log.contains ("Crash reports: on"));
    // The yes starts the upload in the background, so the requests can be inspected only after it
    // has finished.
    ASSERT_TRUE (reporter->waitForUpload (10000));

    auto posts = server.requestsTo ("/api/v1/crash");
    ASSERT_EQ (posts.size(), 10u);
    EXPECT_EQ (posts[0].header ("X-Vesk-Token"), "id-tok");
    EXPECT_EQ (posts[0].header ("Content-Type"), "application/json");
    const auto body = juce::JSON::parse (posts[0].body);
    EXPECT_EQ (body["app"].toString(), "VeskBrain");
    EXPECT_EQ (body["version"].toString(), "0.4.3");
    EXPECT_EQ (body["os"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (body["report"].toString(), "report 0") << "newest first";
    EXPECT_TRUE (log.contains ("Crash reports: sent 10 of 10"));

    // Twelve reports with at most ten a run: the first run leaves reports 10 and 11, this one
    // sends them, and the next finds nothing.
    EXPECT_EQ (reporter->uploadPending(), 2);
    EXPECT_EQ (server.count ("/api/v1/crash"), 12);
    EXPECT_EQ (reportNamesSent()[11], "report 11");
    EXPECT_EQ (reporter->uploadPending(), 0);
    EXPECT_EQ (server.count ("/api/v1/crash"), 12) << "done reports are not sent again";

    const auto sentList = juce::JSON::parse (support.file ("crash-reports-sent.json").loadFileAsString());
    EXPECT_EQ (sentList.size(), 12);
    EXPECT_TRUE (support.file ("crash-reports-sent.json").loadFileAsString().contains ("\r\n"));
}

TEST_F (CrashReporterTest, RefusalsAreDoneButPassingRefusalsAreTriedAgain)
{
    reporter->setMode ("on");
    // True means the refusal is final. A 404 or 400 would come back the same for the same report,
    // while a missing sign-in, a timeout, a rate limit or a server error may pass.
    const std::pair<int, bool> cases[] = { { 404, true }, { 400, true }, { 503, false }, { 500, false },
                                           { 401, false }, { 403, false }, { 408, false }, { 429, false } };
    for (const auto& [status, done] : cases)
    {
        SCOPED_TRACE (status);
        vesk::testing::TempFolder folder;
        // A new support folder for each case starts with no list of finished reports. With a
        // shared one, VeskBrain-1.ips would count as done after the first case and never be posted
        // again.
        CrashReporter r (folder.path(), server.baseUrl(), "0.4.3", [] { return juce::String ("t"); }, reports.path());
        reports.path().deleteRecursively();
        reports.path().createDirectory();
        reports.file ("VeskBrain-1.ips").replaceWithText ("x");
        r.setMode ("on");
        server.script ("/api/v1/crash", LocalHttpServer::Answer::json (status, "{}"));
        // The server's count grows over all the cases, so each case compares against its own
        // starting value.
        const auto before = server.count ("/api/v1/crash");
        // Zero even for a final refusal: the return value counts accepted reports, not finished
        // ones.
        EXPECT_EQ (r.uploadPending(), 0);
        r.uploadPending();
        // Two runs were made. A finished report is posted by the first alone, an unfinished one by
        // both.
        EXPECT_EQ (server.count ("/api/v1/crash") - before, done ? 1 : 2);
    }
}

TEST_F (CrashReporterTest, WithoutASignInTheRunIsSkipped)
{
    addReports (1);
    reporter->setMode ("on");
    token = "";
    EXPECT_EQ (reporter->uploadPending(), 0);
    EXPECT_EQ (server.requests().size(), 0u);
    // A run skipped for want of a token must not mark anything as finished, or the report would be
    // lost once the musician signs in.
    EXPECT_FALSE (support.file ("crash-reports-sent.json").exists());

    token = "id-tok";
    EXPECT_EQ (reporter->uploadPending(), 1);
}

TEST_F (CrashReporterTest, ASecondRequestWhileOneRunsStartsNothing)
{
    addReports (3);
    reporter->setMode ("on");
    auto slow = LocalHttpServer::Answer::json (200, "{}");
    // With 150 ms for each answer, the run is still busy when the 20 ms wait below gives up.
    slow.delayMs = 150;
    server.script ("/api/v1/crash", slow);
    reporter->uploadInBackground();
    reporter->uploadInBackground();
    EXPECT_FALSE (reporter->waitForUpload (20)) << "the run is still under way";
    ASSERT_TRUE (reporter->waitForUpload (10000));
    // Three posts for three reports: a second run alongside the first could have posted some of
    // them twice.
    EXPECT_EQ (server.count ("/api/v1/crash"), 3);
}

TEST (CrashReportPrepare, HidesTheHomeFolderAndCapsTheSize)
{
    // The home folder is replaced as plain text, not by whole path parts, which is why /Users/anna
    // turns into ~a.
    EXPECT_EQ (CrashReporter::prepare ("at /Users/ann/x and /Users/anna/y", "/Users/ann"), "at ~/x and ~a/y");
    // A home folder of "/" is left alone; replacing it would turn each slash of the report into a
    // tilde.
    EXPECT_EQ (CrashReporter::prepare ("/x/y", "/"), "/x/y");

    const auto big = juce::String::repeatedString ("a", 300000);
    const auto cut = CrashReporter::prepare (big, "/home/nobody");
    EXPECT_LE (cut.getNumBytesAsUTF8(), 262144u);
    // The cut may give up at most three bytes below the 256 KiB cap, enough to avoid splitting a
    // UTF-8 character of up to four bytes.
    EXPECT_GT (cut.getNumBytesAsUTF8(), 262144u - 4u);
    EXPECT_TRUE (big.startsWith (cut));

    // At three bytes a character the cap falls inside one: 87381 whole characters make 262143
    // bytes, and one more would exceed it.
    const auto wide = juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x82\xac"), 100000); // 300000 bytes
    EXPECT_LE (CrashReporter::prepare (wide, "").getNumBytesAsUTF8(), 262144u);
}
} // namespace vesk::brain
