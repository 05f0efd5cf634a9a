/*
 * The tests drive GeminiClient at two levels: its static functions run on literal text with no
 * server, and whole generate() calls run against a scripted local HTTP server. For the second kind
 * the fixture supplies credentials whose token changes on a forced refresh, and a waiter that
 * records each delay instead of sleeping, so retry timing is checked as a list of milliseconds.
 * Answers must be scripted before generate() is called. Request counts grow over a whole test
 * because the server lives as long as the fixture.
 */
#include "brain/base/JsonFinite.h"
#include "brain/online/GeminiClient.h"
#include "testing/LocalHttpServer.h"
#include "testing/LogCapture.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>

namespace vesk::brain
{
using vesk::testing::LocalHttpServer;
using Status = LlmResponse::Status;

namespace
{
// Holds one token that a forced call swaps for the refreshed one, so the header of a post shows
// whether it was sent before or after a refresh. The swap lasts until a test sets the token back.
class FakeCredentials final : public ProxyCredentials
{
public:
    bool session = true;
    juce::String url;
    juce::String token { "tok-1" };
    juce::String refreshed { "tok-2" };
    // Counts forced calls made while a session exists; without one, idToken() returns before the
    // increment.
    std::atomic<int> forcedCalls { 0 };

    bool hasSession() const override { return session; }
    juce::String idToken (bool force) override
    {
        if (! session)
            return {};
        if (force)
        {
            ++forcedCalls;
            token = refreshed;
        }
        return token;
    }
    juce::String generateUrl() const override { return url; }
};

// Records the waits instead of sleeping.
struct WaitLog
{
    std::vector<int> waits;
    // False makes the waiter report that the wait was cut short, which generate() must turn into a
    // cancelled result.
    bool allow = true;
    GeminiClient::Waiter waiter()
    {
        // The lambda keeps a pointer to this WaitLog, so the log must outlive any client holding
        // the waiter. The cancel check it is handed goes unused; allow alone decides the outcome.
        return [this] (int ms, const std::function<bool()>&) {
            waits.push_back (ms);
            return allow;
        };
    }
};

// Malformed text gives a void var instead of an error, so a slip in a test's JSON shows up only in
// a later comparison.
juce::var parse (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// Gives an equal request on each call. The envelope test relies on this: it builds the expected
// body from a second call.
LlmRequest simpleRequest()
{
    LlmRequest r;
    r.system = "Be brief";
    r.contents.add (parse ("{\"role\": \"user\", \"parts\": [{\"text\": \"hi\"}]}"));
    r.tools = parse ("[{\"name\": \"f\"}]");
    return r;
}

LocalHttpServer::Answer gemini (const juce::String& body)
{
    return LocalHttpServer::Answer::json (200, body);
}

const char* const okReply = R"({"candidates": [{"content": {"role": "model", "parts": [{"text": "Done."}]}, "finishReason": "STOP"}]})";

// The extra text is pasted inside the error object straight after the code, so it has to begin
// with a comma, as in the retryAfter cases. Neither string is escaped.
LocalHttpServer::Answer proxyError (int status, const juce::String& code, const juce::String& extra = {})
{
    return LocalHttpServer::Answer::json (status, "{\"error\": {\"code\": \"" + code + "\"" + extra + "}}");
}

// Stands for a server that gives no HTTP answer at all, which the client reports as status code 0.
LocalHttpServer::Answer dropped()
{
    LocalHttpServer::Answer a;
    a.dropConnection = true;
    return a;
}

// Each run() builds a new client, so what carries over between runs in one test is the fixture's
// own state: the server's request list, the current token and the recorded waits.
struct GeminiProxyTest : ::testing::Test
{
    void SetUp() override
    {
        // Without this, a model name set on the machine running the tests would replace the
        // default that the envelope and log checks expect.
        env.unset ("VESK_GEMINI_MODEL");
        // A failed start returns from SetUp at once, and gtest then does not run the test body.
        ASSERT_TRUE (server.start());
        credentials.url = server.url ("/api/v1/generate");
    }

    // Scripts the path afresh, then makes one call. Answers are served in order and the last one
    // repeats, so a single scripted 500 answers all three attempts. Neither the request count nor
    // the wait list is reset here: counts in later checks are running totals, and a test clears
    // the waits itself.
    LlmResponse run (std::vector<LocalHttpServer::Answer> answers, const LlmRequest& request = simpleRequest())
    {
        server.script ("/api/v1/generate", std::move (answers));
        GeminiClient client (&credentials, waits.waiter());
        return client.generate (request);
    }

    vesk::testing::ScopedEnvironment env;
    vesk::testing::LogCapture log;
    LocalHttpServer server;
    FakeCredentials credentials;
    WaitLog waits;
};
} // namespace

// Compares the whole text, which pins the member order, the spacing and the absence of line
// breaks. It also shows the tool array being wrapped in functionDeclarations.
TEST (GeminiRequestBody, IsOneLineWithTheMembersInOrder)
{
    EXPECT_EQ (GeminiClient::buildRequestBody (simpleRequest()),
               R"({"systemInstruction": {"parts": [{"text": "Be brief"}]}, "contents": [{"role": "user", "parts": [{"text": "hi"}]}], )"
               R"("tools": [{"functionDeclarations": [{"name": "f"}]}], "generationConfig": {"temperature": 0.2}})");
}

TEST (GeminiRequestBody, WithoutToolsStillDeclaresAnEmptyListAndForbidsCalls)
{
    // A void tools value must become an empty declaration list, and forbidding tools must add
    // toolConfig after generationConfig.
    auto request = simpleRequest();
    request.tools = juce::var();
    request.allowTools = false;
    const auto body = GeminiClient::buildRequestBody (request);
    EXPECT_TRUE (body.contains (R"("tools": [{"functionDeclarations": []}])")) << body;
    EXPECT_TRUE (body.endsWith (R"("generationConfig": {"temperature": 0.2}, "toolConfig": {"functionCallingConfig": {"mode": "NONE"}}})")) << body;
    // A void var prints as null in JSON, so this catches the missing tools leaking into any part
    // of the body.
    EXPECT_FALSE (body.contains ("null"));
}

TEST (GeminiRequestBody, NonFiniteNumbersBecomeNullAndAreLoggedByPath)
{
    vesk::testing::LogCapture log;
    auto request = simpleRequest();
    request.contents.add (parse ("{\"role\": \"model\", \"parts\": [{\"text\": \"ok\"}]}"));
    auto turn = parse (R"({"role": "user", "parts": [{"functionResponse": {"name": "f", "response": {"gain": 0, "level": 1.5}}}]})");
    // JSON text cannot express infinity, so the turn is parsed with a gain of 0 and changed
    // afterwards. Copies of a var share the same object, so the change reaches turn itself.
    turn["parts"][0]["functionResponse"]["response"].getDynamicObject()->setProperty ("gain", std::numeric_limits<double>::infinity());
    request.contents.add (turn);

    const auto body = GeminiClient::buildRequestBody (request);
    EXPECT_TRUE (body.contains (R"("response": {"gain": null, "level": 1.5})")) << body;
    // The logged path starts at the contents array, not at the body: the simple request's turn is
    // index 0, the model turn is 1, and this one is therefore $[2].
    EXPECT_TRUE (log.contains ("Gemini request: replaced 1 non-finite number(s) with null, first at $[2].parts[0].functionResponse.response.gain"))
        << log.all();
}

TEST (GeminiRequestBody, WithFiniteNumbersCopiesEverythingElseAndCollectsEveryPath)
{
    juce::StringArray paths;
    auto value = parse (R"({"a": [1, 2.5, "x", true, null], "b": {"c": 0}})");
    // Replaces the 2.5 at index 1 through a pointer to the array held by value, so the var itself
    // now carries the NaN.
    value["a"].getArray()->set (1, std::numeric_limits<double>::quiet_NaN());
    value["b"].getDynamicObject()->setProperty ("c", -std::numeric_limits<double>::infinity());
    // The last argument is the prefix for the reported paths: index 1 of member a becomes $.a[1],
    // and member c of b becomes $.b.c. Both are collected, in the order they are met.
    const auto cleaned = json::withFiniteNumbers (value, paths, "$");
    EXPECT_EQ (juce::JSON::toString (cleaned, true), R"({"a": [1, null, "x", true, null], "b": {"c": null}})");
    EXPECT_EQ (paths, juce::StringArray ({ "$.a[1]", "$.b.c" }));
    // Copied vars share their arrays and objects, so cleaning in place would have changed the
    // caller's data. The NaN still being here shows that a separate tree was built.
    EXPECT_TRUE (std::isnan (static_cast<double> (value["a"][1]))) << "the original is left alone";
}

TEST (GeminiRequestBody, HomePathIsHidden)
{
    // The home path must end at a name boundary, so /Users/anna/x stays whole although it begins
    // with /Users/ann. The third case has slashes escaped as JSON allows, and its remaining
    // escaped slash is kept.
    const std::pair<const char*, const char*> cases[] = {
        { "/Users/ann/Music/a.wav", "~/Music/a.wav" },
        { R"("/Users/ann")", R"("~")" },
        { R"(\/Users\/ann\/x)", R"(~\/x)" },
        { "/Users/anna/x", "/Users/anna/x" },
        { "see /Users/ann/a and /Users/ann/b", "see ~/a and ~/b" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (GeminiClient::withoutHomePath (in, "/Users/ann"), out) << in;
    // A home of a single slash is the start of any absolute path, so replacing it would alter
    // ordinary text.
    EXPECT_EQ (GeminiClient::withoutHomePath ("/x/y", "/"), "/x/y") << "a one-character home changes nothing";
}

// Surrounding spaces are trimmed first. A value that is then blank counts as unset and falls back
// silently, while one with an inner space, a slash or too many characters falls back with a log
// line.
TEST (GeminiModelName, ComesFromTheEnvironmentWhenValid)
{
    struct Case
    {
        const char* value; // nullptr: unset
        const char* expected;
        bool logsIgnoring;
    };
    // At 101 characters this is one past the longest accepted name; the check after the loop
    // covers 100. The string must outlive the table, which stores a raw pointer into it.
    const juce::String longName = juce::String::repeatedString ("a", 101);
    const Case cases[] = {
        { nullptr, "gemini-flash-latest", false },
        { "  gemini-2.5-pro  ", "gemini-2.5-pro", false },
        { "   ", "gemini-flash-latest", false },
        { "gemini pro", "gemini-flash-latest", true },
        { "models/gemini", "gemini-flash-latest", true },
        { longName.toRawUTF8(), "gemini-flash-latest", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value == nullptr ? "unset" : c.value);
        // Made anew for each case, so neither a variable nor a log line from one case can affect
        // the next.
        vesk::testing::ScopedEnvironment env;
        vesk::testing::LogCapture log;
        if (c.value == nullptr)
            env.unset ("VESK_GEMINI_MODEL");
        else
            env.set ("VESK_GEMINI_MODEL", c.value);
        GeminiClient client (nullptr);
        EXPECT_EQ (client.modelName(), c.expected);
        EXPECT_EQ (log.contains ("Ignoring VESK_GEMINI_MODEL: not a valid model name"), c.logsIgnoring);
    }
    EXPECT_TRUE (GeminiClient::isValidModelName (juce::String::repeatedString ("a", 100)));
}

// Text alone does not make a reply good: UNEXPECTED_TOOL_CALL is a bad reply even with a text
// part. Parts marked as thought and text of only spaces do not count as an answer, so both end as
// empty.
TEST (GeminiReplies, AreReadIntoResultsWithSentences)
{
    struct Case
    {
        const char* body;
        Status status;
        const char* message;
    };
    const Case cases[] = {
        { "not json", Status::badReply, "Gemini sent a reply that could not be read." },
        { "[1, 2]", Status::badReply, "Gemini sent a reply that could not be read." },
        { R"({"promptFeedback": {"blockReason": "SAFETY"}})", Status::blocked, "Gemini declined this request (SAFETY). Try rephrasing it." },
        { R"({"candidates": []})", Status::empty, "Gemini returned no answer." },
        { R"({})", Status::empty, "Gemini returned no answer." },
        { R"({"candidates": [{"finishReason": "MALFORMED_FUNCTION_CALL"}]})", Status::badReply, "Gemini produced an invalid tool call. Try again." },
        { R"({"candidates": [{"finishReason": "UNEXPECTED_TOOL_CALL", "content": {"parts": [{"text": "x"}]}}]})", Status::badReply, "Gemini produced an invalid tool call. Try again." },
        { R"({"candidates": [{"finishReason": "SAFETY", "content": {}}]})", Status::blocked, "Gemini stopped before answering (SAFETY). Try rephrasing the request." },
        { R"({"candidates": [{"finishReason": "MAX_TOKENS", "content": {"parts": []}}]})", Status::empty, "Gemini returned an empty answer." },
        { R"({"candidates": [{"content": {"parts": [{"text": "thinking...", "thought": true}]}}]})", Status::empty, "Gemini returned an empty answer." },
        { R"({"candidates": [{"content": {"parts": [{"text": "   "}]}}]})", Status::empty, "Gemini returned an empty answer." },
        { R"({"candidates": [{"content": {"parts": [{"functionCall": {"args": {}}}]}}]})", Status::badReply, "Gemini produced a tool call with no name." },
        { okReply, Status::ok, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        const auto r = GeminiClient::parseResponse (200, c.body);
        EXPECT_EQ (r.status, c.status);
        EXPECT_EQ (r.message, c.message);
        EXPECT_EQ (r.statusCode, 200);
        // Failures must leave nothing half read behind, even where the reply held a text part or a
        // nameless call.
        if (c.status != Status::ok)
        {
            EXPECT_TRUE (r.content.isVoid());
            EXPECT_TRUE (r.functionCalls.empty());
            EXPECT_TRUE (r.text.isEmpty());
        }
    }
}

TEST (GeminiReplies, GatherTextAndCallsInOrder)
{
    // The parts mix what should be gathered with what should be passed over. Only the two plain
    // text parts are joined, with no separator added: "Raising " and "the vocal." rely on the
    // space in the first.
    const auto r = GeminiClient::parseResponse (200, R"({"candidates": [{"finishReason": "STOP", "content": {"parts": [
        {"text": "secret plan", "thought": true},
        {"text": "Raising "},
        {"functionCall": {"id": "c1", "name": "set_plugin_params", "args": {"gain": 2}}},
        {"text": "the vocal."},
        {"functionCall": {"name": "read_mix", "args": [1]}},
        {"inlineData": {}}
    ]}}]})");
    ASSERT_EQ (r.status, Status::ok);
    EXPECT_EQ (r.text, "Raising the vocal.");
    EXPECT_EQ (r.finishReason, "STOP");
    ASSERT_EQ (r.functionCalls.size(), 2u);
    EXPECT_EQ (r.functionCalls[0].id, "c1");
    EXPECT_EQ (r.functionCalls[0].name, "set_plugin_params");
    EXPECT_EQ (static_cast<int> (r.functionCalls[0].args["gain"]), 2);
    // A call without an id is still accepted and gets an empty one; a missing name, by contrast,
    // spoils the whole reply.
    EXPECT_EQ (r.functionCalls[1].id, "");
    EXPECT_NE (r.functionCalls[1].args.getDynamicObject(), nullptr) << "a non-object args becomes an empty object";
    EXPECT_EQ (r.functionCalls[1].args.getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (r.content["role"].toString(), "model") << "the missing role is filled in";
    // The content keeps all six parts, including the thought and the inlineData that text and
    // functionCalls leave out.
    EXPECT_EQ (r.content["parts"].size(), 6);

    // A call with no text beside it is a full answer, even without args or a finishReason.
    const auto onlyCall = GeminiClient::parseResponse (200, R"({"candidates": [{"content": {"role": "model", "parts": [{"functionCall": {"name": "f"}}]}}]})");
    EXPECT_EQ (onlyCall.status, Status::ok);
    EXPECT_TRUE (onlyCall.text.isEmpty());
}

// The sentence depends on status and code together. A 401 gives the sign-in sentence even when the
// code says ai_paused, and bad_model counts only with a 400: with a 404 it falls through to the
// general sentence. A 503 needs its code to tell maintenance from an AI service that is not
// answering.
TEST (GeminiReplies, ProxyErrorsGetTheirSentences)
{
    struct Case
    {
        int status;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { 401, "ai_paused", "Your VeskEQ sign-in has expired. Sign in again in Setup, then try again." },
        { 429, "", "The Sound Engineer is busy with your other requests. Try again in a moment." },
        { 413, "", "That request carries too much for the Sound Engineer to read at once. Try asking about fewer tracks." },
        { 503, "ai_paused", "The Sound Engineer is paused for maintenance. Try again shortly." },
        { 502, "", "The Sound Engineer's AI service isn't answering right now. Try again in a minute." },
        { 503, "ai_unavailable", "The Sound Engineer's AI service isn't answering right now. Try again in a minute." },
        { 400, "bad_model", "This version of VeskEQ asked for an AI model the server no longer offers. Update VeskEQ." },
        { 404, "bad_model", "VeskEQ's server had a problem (HTTP 404). Try again in a minute." },
        { 500, "", "VeskEQ's server had a problem (HTTP 500). Try again in a minute." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        const auto r = GeminiClient::parseProxyResponse (c.status, "{\"error\": {\"code\": \"" + juce::String (c.code) + "\"}}");
        EXPECT_EQ (r.status, Status::serverError);
        EXPECT_EQ (r.statusCode, c.status);
        EXPECT_EQ (r.message, c.message);
    }
    // A 200 is read as a Gemini reply instead of being searched for a proxy error.
    EXPECT_EQ (GeminiClient::parseProxyResponse (200, okReply).status, Status::ok);
}

TEST_F (GeminiProxyTest, PostsTheEnvelopeWithTheTwoHeaders)
{
    const auto r = run ({ gemini (okReply) });
    ASSERT_EQ (r.status, Status::ok) << r.message;
    EXPECT_EQ (r.text, "Done.");
    EXPECT_EQ (r.statusCode, 200);

    const auto posts = server.requestsTo ("/api/v1/generate");
    ASSERT_EQ (posts.size(), 1u);
    EXPECT_EQ (posts[0].method, "POST");
    EXPECT_EQ (posts[0].header ("Content-Type"), "application/json");
    EXPECT_EQ (posts[0].header ("X-Vesk-Token"), "tok-1");
    // The built body goes into the envelope character for character, its own spacing included, so
    // the expected post can be made by joining strings.
    EXPECT_EQ (posts[0].body, "{\"model\":\"gemini-flash-latest\",\"request\":" + GeminiClient::buildRequestBody (simpleRequest()) + "}");
    EXPECT_TRUE (log.contains ("Gemini gemini-flash-latest via VeskEQ: ok in ")) << log.all();
    EXPECT_FALSE (log.all().contains ("tok-1"));
}

TEST_F (GeminiProxyTest, NoAnswerIsTriedThreeTimesAPartThenUnreachable)
{
    const auto r = run ({ dropped() });
    EXPECT_EQ (r.status, Status::unreachable);
    EXPECT_EQ (r.message, "Could not reach VeskEQ's server (offline, or no answer within 120 s).");
    EXPECT_EQ (r.statusCode, 0);
    EXPECT_EQ (server.count ("/api/v1/generate"), 3);
    // Three attempts have two gaps between them; no wait follows the last failure.
    EXPECT_EQ (waits.waits, (std::vector<int> { 1500, 1500 }));
    EXPECT_TRUE (log.contains ("via VeskEQ: HTTP 0 in ")) << log.all();
}

TEST_F (GeminiProxyTest, ServerErrorsAreRetriedButMaintenanceIsNot)
{
    // A 503 would normally be tried again, but the ai_paused code ends the call after one post,
    // with no wait.
    auto r = run ({ proxyError (503, "ai_paused") });
    EXPECT_EQ (r.status, Status::serverError);
    EXPECT_EQ (r.message, "The Sound Engineer is paused for maintenance. Try again shortly.");
    EXPECT_EQ (server.count ("/api/v1/generate"), 1);
    EXPECT_TRUE (waits.waits.empty());
    EXPECT_TRUE (log.contains ("via VeskEQ: HTTP 503 ai_paused in ")) << log.all();

    waits.waits.clear();
    r = run ({ proxyError (500, "boom"), proxyError (502, ""), gemini (okReply) });
    EXPECT_EQ (r.status, Status::ok);
    // One post from the maintenance run plus three here: the 500, the 502 and the 200 that ends
    // the retries.
    EXPECT_EQ (server.count ("/api/v1/generate"), 4);
    EXPECT_EQ (waits.waits, (std::vector<int> { 1500, 1500 }));

    waits.waits.clear();
    r = run ({ proxyError (500, "") });
    EXPECT_EQ (r.message, "VeskEQ's server had a problem (HTTP 500). Try again in a minute.");
    // The single scripted 500 answers all three attempts, so the total goes from 4 to 7. The last
    // failure supplies the message.
    EXPECT_EQ (server.count ("/api/v1/generate"), 7);

    waits.waits.clear();
    r = run ({ proxyError (400, "bad_model") });
    EXPECT_EQ (server.count ("/api/v1/generate"), 8) << "a 4xx is not retried";
    EXPECT_TRUE (waits.waits.empty());
}

TEST_F (GeminiProxyTest, A401IsRefreshedOnceWithAFreshToken)
{
    // The 401 makes the client ask for a forced token and post again; the second answer is then
    // the result.
    auto r = run ({ proxyError (401, ""), gemini (okReply) });
    EXPECT_EQ (r.status, Status::ok);
    auto posts = server.requestsTo ("/api/v1/generate");
    ASSERT_EQ (posts.size(), 2u);
    EXPECT_EQ (posts[0].header ("X-Vesk-Token"), "tok-1");
    EXPECT_EQ (posts[1].header ("X-Vesk-Token"), "tok-2");
    EXPECT_EQ (credentials.forcedCalls, 1);
    EXPECT_TRUE (waits.waits.empty()) << "the re-post after a refresh goes at once";

    // The first run left the refreshed token in the fake. Putting the old one back lets the second
    // run start from the same state.
    credentials.token = "tok-1";
    r = run ({ proxyError (401, "") });
    EXPECT_EQ (r.status, Status::serverError);
    EXPECT_EQ (r.statusCode, 401);
    EXPECT_EQ (r.message, "Your VeskEQ sign-in has expired. Sign in again in Setup, then try again.");
    // Two posts from the first run, then one post and one re-post here. The script would answer
    // 401 for ever, so the client itself has to stop.
    EXPECT_EQ (server.count ("/api/v1/generate"), 4) << "a second 401 is not refreshed again";
    EXPECT_EQ (credentials.forcedCalls, 2);
}

TEST_F (GeminiProxyTest, ARefreshThatGivesNoTokenEndsTheCall)
{
    // The forced call now returns an empty token. With nothing new to send there is no second
    // post, and the first 401 stays the result.
    credentials.refreshed = "";
    const auto r = run ({ proxyError (401, "") });
    EXPECT_EQ (r.status, Status::serverError);
    EXPECT_EQ (r.statusCode, 401);
    EXPECT_EQ (server.count ("/api/v1/generate"), 1);
}

TEST_F (GeminiProxyTest, SlowDownWaitsAsAskedWithinBoundsAtMostThreeTimes)
{
    // The proxy names its wait in seconds and the client keeps it between 500 and 30000 ms: 0.1 s
    // would be 100 ms and is raised to 500, 90 s is cut to 30000, and 3.25 s passes as 3250.
    auto r = run ({ proxyError (429, "slow_down", ", \"retryAfter\": 0.1"), proxyError (429, "slow_down", ", \"retryAfter\": 90"),
                    proxyError (429, "slow_down", ", \"retryAfter\": 3.25"), gemini (okReply) });
    EXPECT_EQ (r.status, Status::ok);
    EXPECT_EQ (waits.waits, (std::vector<int> { 500, 30000, 3250 }));

    waits.waits.clear();
    r = run ({ proxyError (429, "slow_down") });
    EXPECT_EQ (r.status, Status::serverError);
    EXPECT_EQ (r.message, "The Sound Engineer is busy with your other requests. Try again in a moment.");
    EXPECT_EQ (waits.waits, (std::vector<int> { 2000, 2000, 2000 })) << "two seconds when the proxy names no wait";
    // Each run makes one post and up to three more after waits: four in the first run, where the
    // fourth succeeds, and four in the second, where the client gives up.
    EXPECT_EQ (server.count ("/api/v1/generate"), 4 + 4);
}

TEST_F (GeminiProxyTest, TheTokenNeverReachesTheMessage)
{
    credentials.token = "tok-SECRET-123";
    // The reply repeats the token as its block reason, which normally goes straight into the
    // message. The token must therefore be replaced in the finished sentence as well as kept out
    // of the log.
    const auto r = run ({ gemini (R"({"promptFeedback": {"blockReason": "tok-SECRET-123"}})") });
    EXPECT_EQ (r.status, Status::blocked);
    EXPECT_EQ (r.message, "Gemini declined this request ([redacted]). Try rephrasing it.");
    EXPECT_FALSE (log.all().contains ("tok-SECRET-123"));
}

TEST_F (GeminiProxyTest, WithoutASessionNothingIsPosted)
{
    // A client without credentials must act like one that is signed out, not read through the null
    // pointer.
    GeminiClient none (nullptr, waits.waiter());
    EXPECT_FALSE (none.isAvailable());
    auto r = none.generate (simpleRequest());
    EXPECT_EQ (r.status, Status::notSignedIn);
    EXPECT_EQ (r.message, "Sign in to VeskEQ in Setup to use the Sound Engineer.");
    EXPECT_EQ (r.statusCode, 0);

    credentials.session = false;
    GeminiClient signedOut (&credentials, waits.waiter());
    EXPECT_FALSE (signedOut.isAvailable());
    EXPECT_EQ (signedOut.generate (simpleRequest()).status, Status::notSignedIn);

    credentials.session = true;
    credentials.token = "";
    // Has a session but can give no token. isAvailable() looks at the session alone and stays
    // true, while generate() fails for want of a token.
    struct NoToken final : ProxyCredentials
    {
        bool hasSession() const override { return true; }
        juce::String idToken (bool) override { return {}; }
        juce::String generateUrl() const override { return "http://127.0.0.1:1/x"; }
    } noToken;
    GeminiClient offline (&noToken, waits.waiter());
    EXPECT_TRUE (offline.isAvailable());
    r = offline.generate (simpleRequest());
    EXPECT_EQ (r.status, Status::notSignedIn);
    // The status is the same as when signed out, so only the sentence tells the user that the
    // connection, not the sign-in, needs attention.
    EXPECT_EQ (r.message, "Could not reach VeskEQ's server to check your sign-in. Check your internet connection.");
    EXPECT_EQ (server.requests().size(), 0u);
}

TEST_F (GeminiProxyTest, ACancelEndsTheCallBetweenAttemptsAndDuringAPost)
{
    // Cancelled during a retry wait.
    waits.allow = false;
    // The 500 would lead to a retry, but the refused wait ends the call before a second post.
    auto r = run ({ proxyError (500, "") });
    EXPECT_EQ (r.status, Status::cancelled);
    EXPECT_EQ (server.count ("/api/v1/generate"), 1);

    // Cancelled while the proxy keeps the post waiting, with the real waiter.
    LocalHttpServer::Answer silent;
    silent.noAnswer = true;
    server.script ("/api/v1/generate", silent);
    // Atomic because this thread sets it while generate() reads it on another through the
    // request's cancelled function.
    std::atomic<bool> stop { false };
    auto request = simpleRequest();
    request.cancelled = [&] { return stop.load(); };
    GeminiClient client (&credentials);
    // The first half of the test has already left a request in the list, so the wait below is for
    // one more than this.
    const auto before = static_cast<int> (server.requests().size());
    // The lambda refers to locals of this test. A future from std::async waits for its task when
    // destroyed, and as the last of these locals declared it goes first, so an early return cannot
    // leave the task with dead references.
    auto pending = std::async (std::launch::async, [&] { return client.generate (request); });
    // Stopping only once the server has the post makes the cancel land during the post, not before
    // it.
    ASSERT_TRUE (server.waitForRequests (before + 1, 20000));
    stop = true;
    // Well inside the post's own time-out: only the cancel can end it this soon.
    static_assert (GeminiClient::postTimeoutMs > 60000);
    ASSERT_EQ (pending.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    r = pending.get();
    EXPECT_EQ (r.status, Status::cancelled);
    EXPECT_EQ (r.message, "The request was stopped before the Sound Engineer answered.");
}
} // namespace vesk::brain
