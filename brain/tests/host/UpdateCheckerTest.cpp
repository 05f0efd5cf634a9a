#include "brain/program/UpdateChecker.h"
#include "testing/LocalHttpServer.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace vesk::brain
{
using vesk::testing::LocalHttpServer;

TEST (UpdateChecker, OffersOnlyANewerVersionWithAnHttpsAddress)
{
    vesk::testing::LogCapture log;
    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    UpdateChecker checker (server.baseUrl(), "0.4.3");
    int changes = 0;
    checker.onChange = [&] { ++changes; };

    auto answer = [&] (int status, const juce::String& body) { server.script ("/api/v1/latest", LocalHttpServer::Answer::json (status, body)); };

    answer (200, R"({"version": "0.4.3", "url": "https://dralin.com/veskeq"})");
    EXPECT_FALSE (checker.checkNow());
    EXPECT_TRUE (checker.brainInfoField().isVoid());
    EXPECT_TRUE (log.lines().isEmpty()) << "nothing changed, nothing logged";

    answer (200, R"({"version": "0.5.0", "url": "http://dralin.com/veskeq"})");
    EXPECT_FALSE (checker.checkNow());
    EXPECT_TRUE (checker.brainInfoField().isVoid());

    const auto notes = juce::String::repeatedString ("n", 5000);
    answer (200, R"({"version": " 0.5.0 ", "url": " https://dralin.com/veskeq/0.5.0 ", "notes": ")" + notes + "\"}");
    EXPECT_TRUE (checker.checkNow());
    const auto offer = checker.brainInfoField();
    EXPECT_EQ (offer["version"].toString(), "0.5.0");
    EXPECT_EQ (offer["url"].toString(), "https://dralin.com/veskeq/0.5.0");
    EXPECT_EQ (offer["notes"].toString().length(), 2000);
    EXPECT_TRUE (log.contains ("Update available: VeskEQ 0.5.0"));
    EXPECT_EQ (changes, 1);
    EXPECT_TRUE (checker.checkNow() == false && changes == 1) << "the same answer changes nothing";

    const auto request = server.requestsTo ("/api/v1/latest").back();
    EXPECT_EQ (request.method, "GET");
    EXPECT_FALSE (request.hasHeader ("X-Vesk-Token"));

    // No answer or an error status keeps the offer.
    answer (503, "{}");
    EXPECT_FALSE (checker.checkNow());
    EXPECT_EQ (checker.brainInfoField()["version"].toString(), "0.5.0");

    // An unreadable body takes it away; so does the brain's own version.
    answer (200, "garbage");
    EXPECT_TRUE (checker.checkNow());
    EXPECT_TRUE (log.contains ("VeskEQ is up to date"));
    EXPECT_EQ (changes, 2);
}

TEST (UpdateChecker, InterpretTable)
{
    const std::pair<const char*, bool> cases[] = {
        { R"({"version": "0.4.4", "url": "https://x.org/a"})", true },
        { R"({"version": "1.0", "url": "https://x.org/a"})", true },
        { R"({"version": "0.4.2", "url": "https://x.org/a"})", false },
        { R"({"version": "", "url": "https://x.org/a"})", false },
        { R"({"url": "https://x.org/a"})", false },
        { R"({"version": "0.5.0"})", false },
        { R"({"version": "0.5.0", "url": "ftp://x.org/a"})", false },
        { "[]", false },
        // Passed on only when it passes the plug-in's own check for what it opens.
        { R"j({"version": "0.5.0", "url": "https://x.org/$(touch${IFS}/tmp/x)"})j", true },
        { R"({"version": "0.5.0", "url": "https:///etc/passwd"})", false },
        { R"({"version": "0.5.0", "url": "https://x.org/a
b"})", false },
        { R"({"version": "0.5.0", "url": "https://x.org/ab"})", false },
        { R"({"version": "0.5.0", "url": "https://x.org/a b"})", false },
        { R"j({"version": "0.5.0", "url": "https://$(reboot)/a"})j", false },
        { R"({"version": "0.5.0", "url": "https://me@x.org/a"})", false },
        { R"({"version": "0.5.0", "url": "http://x.org/a"})", false },
    };
    for (const auto& [body, offered] : cases)
        EXPECT_EQ (UpdateChecker::interpret (body, "0.4.3").getDynamicObject() != nullptr, offered) << body;
    EXPECT_TRUE (UpdateChecker::interpret (R"({"version": "0.5.0", "url": "https://x.org/a"})", "").isVoid());
}

TEST (UpdateChecker, ChecksAtStartAndStopsPromptly)
{
    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    server.script ("/api/v1/latest", LocalHttpServer::Answer::json (200, R"({"version": "9.0.0", "url": "https://x.org/a"})"));
    UpdateChecker checker (server.baseUrl(), "0.4.3");
    checker.start();
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    // The next check is twelve hours away: stopping ends that wait.
    EXPECT_TRUE (checker.stop (30000)) << "the twelve-hour wait ends on stop";
}
} // namespace vesk::brain
