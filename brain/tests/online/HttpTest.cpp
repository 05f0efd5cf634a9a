/*
 * The tests run http::send against a local server and check the address and form-encoding rules
 * from tables. In a result, ok means that an HTTP answer arrived, whatever its status: a 404 or a
 * redirect is ok, while a refused or dropped connection, a time-out, a cancel and a rejected
 * argument are not. Each send test starts its own server and scripts a path before sending, then
 * mostly judges by the requests the server recorded.
 */
#include "brain/online/Http.h"
#include "testing/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace vesk::brain
{
using vesk::testing::LocalHttpServer;

namespace
{
// One call to send() and the optional headers it should produce. The GET cases pass a content type
// too, so its absence on the wire shows that the empty body decides.
struct HeaderCase
{
    const char* method;
    const char* body;
    const char* token;
    const char* contentType;
    bool expectContentType;
    bool expectToken;
};
} // namespace

TEST (HttpSend, SendsOnlyTheHeadersItShould)
{
    const HeaderCase cases[] = {
        { "GET", "", "", "application/json", false, false },       // no body: no content type
        { "GET", "", "id-token-1", "application/json", false, true },
        { "POST", "{\"a\": 1}", "", "application/json", true, false }, // no token: no token line
        { "POST", "grant_type=x", "tok", "application/x-www-form-urlencoded", true, true },
    };

    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    server.script ("/echo", LocalHttpServer::Answer::json (200, "{\"fine\": true}"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.method) + " body=" + c.body + " token=" + c.token);
        // The server is shared by all the cases and keeps earlier requests, so each case checks
        // that exactly one was added.
        const auto before = server.requests().size();
        const auto r = http::send (c.method, server.url ("/echo?x=1"), c.body, c.token, 5000, c.contentType);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.status, 200);
        EXPECT_EQ (r.body, "{\"fine\": true}");

        const auto all = server.requests();
        ASSERT_EQ (all.size(), before + 1);
        const auto& seen = all.back();
        EXPECT_EQ (seen.method, c.method);
        EXPECT_EQ (seen.target, "/echo?x=1");
        EXPECT_EQ (seen.body, c.body);
        EXPECT_EQ (seen.hasHeader ("Content-Type"), c.expectContentType);
        if (c.expectContentType)
        {
            EXPECT_EQ (seen.header ("Content-Type"), c.contentType);
        }
        EXPECT_EQ (seen.hasHeader ("X-Vesk-Token"), c.expectToken);
        if (c.expectToken)
        {
            EXPECT_EQ (seen.header ("X-Vesk-Token"), c.token);
        }
        // With an Expect header a client may pause for the server's go-ahead before it sends the
        // body.
        EXPECT_FALSE (seen.hasHeader ("Expect"));
    }
}

TEST (HttpSend, ALargeBodyGoesOutWhole)
{
    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    server.script ("/big", LocalHttpServer::Answer::json (200, "{}"));
    // Ten characters repeated 20,000 times give 200,000 bytes, so a cut or partly sent body would
    // differ from the original.
    const auto body = juce::String::repeatedString ("0123456789", 20000);
    const auto r = http::send ("POST", server.url ("/big"), body, "t", 5000, "text/plain");
    EXPECT_TRUE (r.ok);
    ASSERT_EQ (server.count ("/big"), 1);
    EXPECT_EQ (server.requestsTo ("/big")[0].body, body);
}

TEST (HttpSend, ErrorStatusesComeBackWithTheirBodyAndRedirectsAreNotFollowed)
{
    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    server.script ("/missing", LocalHttpServer::Answer::json (404, "{\"error\": {\"message\": \"gone\"}}"));
    auto redirect = LocalHttpServer::Answer::text (302, "moved along");
    // The target is a scripted path on the same server, so a followed redirect would be counted
    // there and come back as 200 instead of 302.
    redirect.extraHeaders.push_back ("Location: " + server.url ("/elsewhere"));
    server.script ("/moved", redirect);
    server.script ("/elsewhere", LocalHttpServer::Answer::json (200, "{}"));

    const auto notFound = http::send ("GET", server.url ("/missing"), {}, {}, 5000, {});
    EXPECT_TRUE (notFound.ok);
    EXPECT_EQ (notFound.status, 404);
    EXPECT_EQ (notFound.body, "{\"error\": {\"message\": \"gone\"}}");

    const auto moved = http::send ("GET", server.url ("/moved"), {}, "secret", 5000, {});
    EXPECT_TRUE (moved.ok);
    EXPECT_EQ (moved.status, 302);
    EXPECT_EQ (moved.body, "moved along");
    EXPECT_EQ (server.count ("/elsewhere"), 0) << "the token must not follow a redirect";
}

TEST (HttpSend, NoAnswerMeansNotOkStatusZero)
{
    // The inner server is destroyed at the end of its block, which leaves the number of a port
    // where nothing should be listening any more.
    int closedPort = 0;
    {
        LocalHttpServer gone;
        ASSERT_TRUE (gone.start());
        closedPort = gone.port();
    }
    const auto refused = http::send ("GET", "http://127.0.0.1:" + juce::String (closedPort) + "/x", {}, {}, 2000, {});
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.status, 0);
    EXPECT_EQ (refused.body, "");

    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    // Here the connection is made and then closed without a reply, unlike the refused one above,
    // yet the result must look the same.
    auto dropped = LocalHttpServer::Answer();
    dropped.dropConnection = true;
    server.script ("/drop", dropped);
    const auto r = http::send ("GET", server.url ("/drop"), {}, {}, 2000, {});
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.status, 0);
}

TEST (HttpSend, GivesUpAtItsTimeOutAndWhenCancelled)
{
    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    auto silent = LocalHttpServer::Answer();
    silent.noAnswer = true;
    server.script ("/silent", silent);

    // The server never answers: only the time-out ends the request.
    auto timedOut = std::async (std::launch::async, [&] { return http::send ("POST", server.url ("/silent"), "{}", {}, 1000, "application/json"); });
    // The 60 s limit only keeps a hang from blocking the check; the request itself should end
    // after about 1000 ms.
    ASSERT_EQ (timedOut.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    const auto answer = timedOut.get();
    EXPECT_FALSE (answer.ok);
    EXPECT_EQ (answer.status, 0);

    // With a time-out far beyond the wait here, only the cancel can end it.
    std::atomic<bool> stop { false };
    auto cancelled = std::async (std::launch::async, [&] {
        // The time-out is 3,600,000 ms, a full hour. The cancel check runs on another thread,
        // which is why stop is atomic.
        return http::send ("POST", server.url ("/silent"), "{}", {}, 3600000, "application/json", [&] { return stop.load(); });
    });
    // The timed-out post was the first request, so the second is this one. Setting stop after it
    // arrives tests a cancel in mid-request.
    ASSERT_TRUE (server.waitForRequests (2, 20000));
    stop = true;
    ASSERT_EQ (cancelled.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "a cancel ends the wait, not the time-out";
    EXPECT_FALSE (cancelled.get().ok);
}

TEST (HttpSend, RefusesWhatWouldLeakOrSplitHeadersWithoutTouchingTheNetwork)
{
    LocalHttpServer server;
    ASSERT_TRUE (server.start());
    // The path would answer 200, so a failed result below comes from the refusal and not from a
    // missing answer.
    server.script ("/x", LocalHttpServer::Answer::json (200, "{}"));

    const juce::String hostPort = "127.0.0.1:" + juce::String (server.port());
    EXPECT_FALSE (http::send ("GET", "http://user@" + hostPort + "/x", {}, {}, 2000, {}).ok);
    EXPECT_FALSE (http::send ("GET", "ftp://" + hostPort + "/x", {}, {}, 2000, {}).ok);
    // A line break inside a header value would end that header and start a new one, here X-Other.
    // The token and the content type both become header values, so both are checked.
    EXPECT_FALSE (http::send ("GET", server.url ("/x"), {}, "tok\r\nX-Other: 1", 2000, {}).ok);
    EXPECT_FALSE (http::send ("POST", server.url ("/x"), "b", {}, 2000, "text/plain\r\nX-Other: 1").ok);
    // No recorded request means that each of the four calls was refused before anything was sent.
    EXPECT_EQ (server.requests().size(), 0u);
}

TEST (HttpRules, ServiceAddressesMustBeHttpsOrLoopbackHttp)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://account.dralin.com", true },
        { "https://account.dralin.com/api/v1", true },
        { "HTTPS://Example.org:8443/x?y=1", true },
        { "http://127.0.0.1:8080", true },
        { "http://127.5.6.7/x", true },
        { "http://localhost:3000/api", true },
        { "http://[::1]:9000/", true },
        { "http://account.dralin.com", false },
        { "http://10.0.0.1", false },
        { "http://127.0.0.1.example.com/", false },
        { "http://localhost.example.com", false },
        { "http://127.0.0.1@evil.example/", false },
        { "https://user:pw@account.dralin.com", false },
        { "ftp://127.0.0.1/", false },
        { "file:///etc/passwd", false },
        { "https://", false },
        { "http://127.0.0.1:99999/", false },
        { "http://127.0.0.1:/", false },
        { " https://account.dralin.com", false },
        { "https://account.dralin.com/a b", false },
        { "account.dralin.com", false },
        { "", false },
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ (http::isAllowedServiceUrl (url), allowed) << url;
}

// Escapes work on UTF-8 bytes, not characters: a two-byte letter gives two escapes and the
// three-byte euro sign gives three. A space becomes %20, and a plus sign becomes %2B so that it
// cannot be read back as a space.
TEST (HttpRules, FormEncodeKeepsOnlyTheUnreservedCharacters)
{
    const std::pair<juce::String, juce::String> cases[] = {
        { "a b+c/d=e", "a%20b%2Bc%2Fd%3De" },
        { "AZaz09_-.~()", "AZaz09_-.~()" },
        { "&?#%:", "%26%3F%23%25%3A" },
        { juce::String::fromUTF8 ("\xc3\xa9"), "%C3%A9" },
        { juce::String::fromUTF8 ("\xe2\x82\xac"), "%E2%82%AC" },
        { "", "" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (http::formEncode (in), out) << in;
}
} // namespace vesk::brain
