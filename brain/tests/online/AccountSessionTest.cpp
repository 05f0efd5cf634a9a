#include "brain/online/AccountSession.h"
#include "brain/online/Http.h"
#include "brain/online/Keychain.h"
#include "testing/LocalHttpServer.h"
#include "testing/LogCapture.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace vesk::brain
{
using vesk::testing::LocalHttpServer;
using State = AccountSession::State;

namespace
{
const juce::String service { "com.dralin.veskeq.account" };

class MemoryStore final : public SecretStore
{
public:
    bool write (const juce::String& s, const juce::String& a, const juce::String& v) override
    {
        std::lock_guard<std::mutex> g (lock);
        if (refuseWrites)
            return false;
        items[s + "/" + a] = v;
        return true;
    }
    juce::String read (const juce::String& s, const juce::String& a) override
    {
        std::lock_guard<std::mutex> g (lock);
        auto it = items.find (s + "/" + a);
        return it == items.end() ? juce::String() : it->second;
    }
    bool remove (const juce::String& s, const juce::String& a) override
    {
        std::lock_guard<std::mutex> g (lock);
        items.erase (s + "/" + a);
        ++removals;
        return true;
    }
    juce::String describe() const override { return "memory"; }

    std::mutex lock;
    std::map<juce::String, juce::String> items;
    // Set and read by the test thread while the session's thread uses the store.
    std::atomic<bool> refuseWrites { false };
    std::atomic<int> removals { 0 };
};

template <typename Predicate>
bool eventually (Predicate p, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (p())
            return true;
        juce::Thread::sleep (5);
    }
    return p();
}

// Plays the browser: one raw request to the sign-in listener, the whole answer back.
juce::String browse (int port, const juce::String& raw)
{
    juce::StreamingSocket socket;
    if (! socket.connect ("127.0.0.1", port, 2000))
        return {};
    socket.write (raw.toRawUTF8(), static_cast<int> (raw.getNumBytesAsUTF8()));
    juce::MemoryBlock answer;
    char buffer[1024];
    const auto end = juce::Time::getMillisecondCounterHiRes() + 4000;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        const int ready = socket.waitUntilReady (true, 50);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const int n = socket.read (buffer, sizeof (buffer), false);
        if (n <= 0)
            break;
        answer.append (buffer, static_cast<size_t> (n));
    }
    return answer.toString();
}

juce::String get (const juce::String& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

struct AccountSessionTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (server.start());
        keychain::setStore (store);
        endpoints.accountUrl = server.baseUrl();
        endpoints.generateUrl = server.url ("/api/v1/generate");
        endpoints.identityUrl = server.baseUrl();
        endpoints.tokenUrl = server.baseUrl();
        endpoints.apiKey = "KEY123";
    }

    void TearDown() override
    {
        finish();
        keychain::setStore (nullptr);
    }

    // The thread's change callback reads `session`: it stops before the
    // pointer is cleared.
    void finish()
    {
        if (session != nullptr)
            session->stop (10000);
        session.reset();
    }

    AccountSession& make()
    {
        session = std::make_unique<AccountSession> (endpoints);
        session->openUrl = [this] (const juce::String& url) {
            std::lock_guard<std::mutex> g (lock);
            opened.add (url);
            return browserOpens;
        };
        session->onChange = [this] {
            std::lock_guard<std::mutex> g (lock);
            published.push_back ({ session->state(), session->message() });
            refusals.add (juce::JSON::toString (session->promptRefusal (false), true));
        };
        return *session;
    }

    // The services' answers to a browser sign-in that goes through.
    void scriptHandOff()
    {
        server.script ("/api/v1/handoff/redeem", LocalHttpServer::Answer::json (200, R"({"customToken": "custom-tok"})"));
        server.script ("/v1/accounts:signInWithCustomToken",
                       LocalHttpServer::Answer::json (200, R"({"idToken": "id-A", "refreshToken": "rt-A", "expiresIn": "3600"})"));
        scriptAccount ("ann@example.com");
    }

    void holdRefreshToken (const juce::String& token) { store->items[service + "/refreshToken"] = token; }
    juce::String storedRefreshToken() { return store->read (service, "refreshToken"); }

    void scriptTokens (const juce::String& json) { server.script ("/v1/token", LocalHttpServer::Answer::json (200, json)); }
    void scriptAccount (const juce::String& email)
    {
        server.script ("/api/v1/account", LocalHttpServer::Answer::json (200, "{\"email\": \"" + email + "\", \"plan\": \"pro\"}"));
    }

    // Starts a session that holds a refresh token and waits until it is ready.
    AccountSession& startReady (const juce::String& tokenAnswer = R"({"id_token": "id-1", "expires_in": "3600", "refresh_token": "rt-1"})")
    {
        holdRefreshToken ("rt-1");
        scriptTokens (tokenAnswer);
        scriptAccount ("ann@example.com");
        auto& s = make();
        s.start();
        EXPECT_TRUE (eventually ([&] { return s.state() == State::ready; }));
        return s;
    }

    std::vector<std::pair<State, juce::String>> publishedStates()
    {
        std::lock_guard<std::mutex> g (lock);
        return published;
    }

    juce::String lastOpened()
    {
        std::lock_guard<std::mutex> g (lock);
        return opened.isEmpty() ? juce::String() : opened[opened.size() - 1];
    }

    vesk::testing::LogCapture log;
    LocalHttpServer server;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    AccountEndpoints endpoints;
    std::unique_ptr<AccountSession> session;
    std::mutex lock;
    juce::StringArray opened;
    bool browserOpens = true; // under lock
    std::vector<std::pair<State, juce::String>> published;
    juce::StringArray refusals;
};
} // namespace

TEST (AccountEndpoints, ComeFromTheEnvironmentWithinTheAddressRule)
{
    struct Case
    {
        const char* account;
        const char* generate;
        const char* expectAccount;
        const char* expectGenerate;
        bool logsIgnoring;
    };
    const Case cases[] = {
        { nullptr, nullptr, "https://account.dralin.com", "https://ai.dralin.com/api/v1/generate", false },
        { " https://acc.example.com/// ", nullptr, "https://acc.example.com", "https://acc.example.com/api/v1/generate", false },
        { "https://acc.example.com", "https://gen.example.com/v9/go/", "https://acc.example.com", "https://gen.example.com/v9/go/", false },
        { "http://127.0.0.1:9000/", nullptr, "http://127.0.0.1:9000", "http://127.0.0.1:9000/api/v1/generate", false },
        { "http://acc.example.com", nullptr, "https://account.dralin.com", "https://ai.dralin.com/api/v1/generate", true },
        { nullptr, "http://gen.example.com/x", "https://account.dralin.com", "https://ai.dralin.com/api/v1/generate", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.account == nullptr ? "-" : c.account) + " / " + (c.generate == nullptr ? "-" : c.generate));
        vesk::testing::ScopedEnvironment env;
        vesk::testing::LogCapture log;
        c.account == nullptr ? env.unset ("VESK_ACCOUNT_URL") : env.set ("VESK_ACCOUNT_URL", c.account);
        c.generate == nullptr ? env.unset ("VESK_GENERATE_URL") : env.set ("VESK_GENERATE_URL", c.generate);
        const auto e = AccountEndpoints::live();
        EXPECT_EQ (e.accountUrl, c.expectAccount);
        EXPECT_EQ (e.generateUrl, c.expectGenerate);
        EXPECT_EQ (account::baseUrl(), c.expectAccount);
        EXPECT_EQ (log.contains ("must begin with https://"), c.logsIgnoring) << log.all();
    }
}

TEST (AccountEndpoints, IdentityTokenAndKeySettings)
{
    vesk::testing::ScopedEnvironment env;
    vesk::testing::LogCapture log;
    env.unset ("VESK_IDENTITY_URL");
    env.unset ("VESK_TOKEN_URL");
    env.unset ("VESK_IDENTITY_API_KEY");
    auto e = AccountEndpoints::live();
    EXPECT_EQ (e.identityUrl, "https://identitytoolkit.googleapis.com");
    EXPECT_EQ (e.tokenUrl, "https://securetoken.googleapis.com");
    EXPECT_EQ (e.keychainService, "com.dralin.veskeq.account");

    env.set ("VESK_IDENTITY_URL", "http://localhost:7001/");
    env.set ("VESK_TOKEN_URL", "http://192.168.1.4:7002");
    env.set ("VESK_IDENTITY_API_KEY", "AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q");
    e = AccountEndpoints::live();
    EXPECT_EQ (e.identityUrl, "http://localhost:7001");
    EXPECT_EQ (e.tokenUrl, "https://securetoken.googleapis.com") << "plain http to another machine is refused";
    EXPECT_EQ (e.apiKey, "AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q");
    EXPECT_TRUE (log.contains ("Ignoring VESK_TOKEN_URL"));

    env.set ("VESK_IDENTITY_API_KEY", "abc&key=evil");
    EXPECT_EQ (AccountEndpoints::live().apiKey, "");
    EXPECT_TRUE (log.contains ("Ignoring VESK_IDENTITY_API_KEY: not a valid key"));
    EXPECT_FALSE (log.all().contains ("abc&key=evil"));
}

TEST_F (AccountSessionTest, WithoutARefreshTokenItIsSignedOutAndRefusesPrompts)
{
    auto& s = make();
    s.start();
    ASSERT_TRUE (eventually ([&] { return publishedStates().size() == 1; }));
    EXPECT_EQ (s.state(), State::signedOut);
    EXPECT_EQ (s.message(), "Sign in to use the Sound Engineer.");
    EXPECT_FALSE (s.hasSession());
    EXPECT_EQ (s.idToken (false), "");
    EXPECT_EQ (s.needsAccount(), "signIn");
    EXPECT_EQ (juce::JSON::toString (s.promptRefusal (false), true),
               R"({"message": "Sign in to VeskEQ in Setup to use the Sound Engineer.", "needsAccount": "signIn"})");
    EXPECT_TRUE (s.promptRefusal (true).isVoid());
    EXPECT_EQ (juce::JSON::toString (s.brainInfoField(), true),
               R"({"state": "signedOut", "email": null, "message": "Sign in to use the Sound Engineer."})");
    EXPECT_EQ (server.requests().size(), 0u);

    // "refresh" without a session does nothing at all.
    s.handleMessage (juce::JSON::parse (R"({"type": "account", "action": "refresh"})"));
    s.handleMessage (juce::JSON::parse (R"({"type": "account", "action": "dance"})"));
    ASSERT_TRUE (eventually ([&] { return ! s.hasPendingAction(); }));
    juce::Thread::sleep (50);
    EXPECT_EQ (server.requests().size(), 0u);
    EXPECT_EQ (publishedStates().size(), 1u);
}

TEST_F (AccountSessionTest, AStoredSignInIsCheckedRenewedAndFetched)
{
    auto& s = startReady();
    EXPECT_TRUE (s.hasSession());
    EXPECT_EQ (s.message(), "");
    EXPECT_EQ (s.needsAccount(), "");
    EXPECT_TRUE (s.promptRefusal (false).isVoid());
    EXPECT_EQ (juce::JSON::toString (s.brainInfoField(), true), R"({"state": "ready", "email": "ann@example.com", "message": ""})");

    const auto states = publishedStates();
    ASSERT_GE (states.size(), 2u);
    EXPECT_EQ (states[0].first, State::signingIn);
    EXPECT_EQ (states[0].second, juce::String::fromUTF8 ("Checking your VeskEQ account\xe2\x80\xa6"));
    EXPECT_EQ (refusals[0], R"({"message": "Sign in to VeskEQ in Setup to use the Sound Engineer.", "needsAccount": "signIn"})")
        << "prompts are refused while the account is being checked";
    EXPECT_EQ (states.back().first, State::ready);

    const auto renewals = server.requestsTo ("/v1/token");
    ASSERT_EQ (renewals.size(), 1u);
    EXPECT_EQ (renewals[0].method, "POST");
    EXPECT_EQ (renewals[0].query ("key"), "KEY123");
    EXPECT_EQ (renewals[0].body, "grant_type=refresh_token&refresh_token=rt-1");
    EXPECT_EQ (renewals[0].header ("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE (renewals[0].hasHeader ("X-Vesk-Token"));

    const auto fetches = server.requestsTo ("/api/v1/account");
    ASSERT_EQ (fetches.size(), 1u);
    EXPECT_EQ (fetches[0].method, "GET");
    EXPECT_EQ (fetches[0].header ("X-Vesk-Token"), "id-1");
    EXPECT_FALSE (fetches[0].hasHeader ("Content-Type"));

    // A fresh token is handed out without renewing; a forced one renews.
    EXPECT_EQ (s.idToken (false), "id-1");
    EXPECT_EQ (server.count ("/v1/token"), 1);
    EXPECT_EQ (s.idToken (true), "id-1");
    EXPECT_EQ (server.count ("/v1/token"), 2);
    EXPECT_EQ (s.generateUrl(), server.url ("/api/v1/generate"));

    for (const auto& secret : { "rt-1", "id-1" })
        EXPECT_FALSE (log.all().contains (secret)) << secret;
}

TEST_F (AccountSessionTest, ATokenWithoutLifetimeIsRenewedEveryTimeAndARotatedRefreshTokenIsStored)
{
    auto& s = startReady (R"({"id_token": "id-1", "refresh_token": "rt-2"})");
    EXPECT_EQ (storedRefreshToken(), "rt-2");
    const auto before = server.count ("/v1/token");
    EXPECT_EQ (s.idToken (false), "id-1");
    EXPECT_EQ (s.idToken (false), "id-1");
    EXPECT_EQ (server.count ("/v1/token"), before + 2);
    EXPECT_EQ (server.requestsTo ("/v1/token").back().body, "grant_type=refresh_token&refresh_token=rt-2");
}

TEST_F (AccountSessionTest, TwoCallersWithAnExpiredTokenShareOneRenewal)
{
    auto& s = startReady (R"({"id_token": "id-1", "expires_in": 30})"); // inside the renewal margin
    auto slow = LocalHttpServer::Answer::json (200, R"({"id_token": "id-2", "expires_in": 3600})");
    slow.delayMs = 300;
    server.script ("/v1/token", slow);
    const auto before = server.count ("/v1/token");

    juce::String a, b;
    std::thread first ([&] { a = s.idToken (false); });
    std::thread second ([&] { b = s.idToken (false); });
    first.join();
    second.join();
    EXPECT_EQ (a, "id-2");
    EXPECT_EQ (b, "id-2");
    EXPECT_EQ (server.count ("/v1/token"), before + 1);
}

TEST_F (AccountSessionTest, RenewalRefusalsSignOutButOtherFailuresKeepTheSession)
{
    struct Case
    {
        int status;
        bool signsOut;
    };
    for (const auto& c : { Case { 402, false }, Case { 500, false }, Case { 404, false }, Case { 400, true }, Case { 401, true }, Case { 403, true } })
    {
        SCOPED_TRACE (c.status);
        published.clear();
        auto& s = startReady();
        server.script ("/v1/token", LocalHttpServer::Answer::json (c.status, "{}"));
        EXPECT_EQ (s.idToken (true), "");
        EXPECT_EQ (s.hasSession(), ! c.signsOut);
        if (c.signsOut)
        {
            EXPECT_EQ (s.state(), State::signedOut);
            EXPECT_EQ (s.message(), "Your VeskEQ sign-in has expired. Sign in again to keep using the Sound Engineer.");
            EXPECT_EQ (storedRefreshToken(), "");
            EXPECT_TRUE (log.contains ("Account: the sign-in was refused on refresh (HTTP " + juce::String (c.status) + ")"));
        }
        else
        {
            EXPECT_EQ (s.state(), State::ready);
            EXPECT_EQ (storedRefreshToken(), "rt-1");
        }
        finish();
    }
}

TEST_F (AccountSessionTest, AccountRecordFailuresPublishErrorsWhileTheSessionStays)
{
    holdRefreshToken ("rt-1");
    scriptTokens (R"({"id_token": "id-1", "expires_in": 3600})");
    server.script ("/api/v1/account", LocalHttpServer::Answer::json (503, R"({"error": {"message": "  Down for a moment.  "}})"));
    auto& s = make();
    s.start();
    ASSERT_TRUE (eventually ([&] { return s.state() == State::error; }));
    EXPECT_EQ (s.message(), "Down for a moment.");
    EXPECT_EQ (s.needsAccount(), "") << "the session is still held";
    EXPECT_TRUE (log.contains ("Account: the account server answered HTTP 503"));

    server.script ("/api/v1/account", LocalHttpServer::Answer::json (500, "oops"));
    s.handleMessage (juce::JSON::parse (R"({"action": "refresh"})"));
    ASSERT_TRUE (eventually ([&] { return s.message() == "VeskEQ's account server had a problem. Try again in a minute."; }));

    // A 401 on the record renews the id token once and asks again.
    server.script ("/api/v1/account", { LocalHttpServer::Answer::json (401, "{}"), LocalHttpServer::Answer::json (200, R"({"email": "b@x.org"})") });
    scriptTokens (R"({"id_token": "id-9", "expires_in": 3600})");
    s.handleMessage (juce::JSON::parse (R"({"action": "refresh"})"));
    ASSERT_TRUE (eventually ([&] { return s.state() == State::ready; }));
    const auto fetches = server.requestsTo ("/api/v1/account");
    EXPECT_EQ (fetches.back().header ("X-Vesk-Token"), "id-9");
    EXPECT_EQ (s.brainInfoField()["email"].toString(), "b@x.org");
}

TEST_F (AccountSessionTest, SignOutForgetsEverythingAndRemovesTheKeychainItem)
{
    auto& s = startReady();
    s.handleMessage (juce::JSON::parse (R"({"action": "signOut"})"));
    ASSERT_TRUE (eventually ([&] { return s.state() == State::signedOut; }));
    EXPECT_FALSE (s.hasSession());
    EXPECT_EQ (storedRefreshToken(), "");
    EXPECT_EQ (s.message(), "Sign in to use the Sound Engineer.");
    EXPECT_TRUE (s.brainInfoField()["email"].isVoid());
    EXPECT_TRUE (log.contains ("Account: signed out"));

    // Signing out again still removes the item, but publishes nothing new.
    const int removals = store->removals.load();
    const auto publishedBefore = publishedStates().size();
    s.handleMessage (juce::JSON::parse (R"({"action": "signOut"})"));
    ASSERT_TRUE (eventually ([&] { return store->removals == removals + 1; }));
    juce::Thread::sleep (30);
    EXPECT_EQ (publishedStates().size(), publishedBefore);
}

TEST_F (AccountSessionTest, ARenewalAnsweredAfterSignOutDoesNotSignBackIn)
{
    auto& s = startReady();
    // The renewal goes out, the musician signs out, then its answer arrives
    // with a rotated refresh token.
    auto late = LocalHttpServer::Answer::json (200, R"({"id_token": "id-late", "expires_in": 3600, "refresh_token": "rt-late"})");
    late.delayMs = 400;
    server.script ("/v1/token", late);
    const auto before = server.count ("/v1/token");

    juce::String renewed = "unset";
    std::thread renewal ([&] { renewed = s.idToken (true); });
    ASSERT_TRUE (eventually ([&] { return server.count ("/v1/token") == before + 1; }));
    s.handleMessage (juce::JSON::parse (R"({"action": "signOut"})"));
    ASSERT_TRUE (eventually ([&] { return s.state() == State::signedOut; }));
    renewal.join();

    EXPECT_EQ (renewed, "") << "no id token from a session that was signed out";
    EXPECT_EQ (storedRefreshToken(), "") << "the refresh token is not stored again";
    EXPECT_FALSE (s.hasSession());
    EXPECT_EQ (s.idToken (false), "");
    EXPECT_EQ (s.state(), State::signedOut);
}

TEST_F (AccountSessionTest, BrowserSignInEndToEnd)
{
    scriptHandOff();

    auto& s = make();
    s.start();
    ASSERT_TRUE (eventually ([&] { return s.state() == State::signedOut; }));
    s.handleMessage (juce::JSON::parse (R"({"type": "account", "action": "signIn"})"));
    ASSERT_TRUE (eventually ([&] { return lastOpened().isNotEmpty(); }));
    EXPECT_EQ (s.state(), State::signingIn);
    EXPECT_EQ (s.message(), "Finish signing in in your browser.");

    const juce::URL page (lastOpened());
    EXPECT_TRUE (lastOpened().startsWith (server.baseUrl() + "/signin?port="));
    const auto& names = page.getParameterNames();
    const auto& values = page.getParameterValues();
    const int port = values[names.indexOf ("port")].getIntValue();
    const auto stateValue = values[names.indexOf ("state")];
    const auto challenge = values[names.indexOf ("challenge")];
    ASSERT_GT (port, 0);
    EXPECT_EQ (stateValue.length(), 22);
    EXPECT_EQ (challenge.length(), 43);

    // Whatever is not the expected callback gets the 404 page and the wait goes on.
    const auto notPart = browse (port, get ("/callback?state=wrong&code=abc"));
    EXPECT_TRUE (notPart.startsWith ("HTTP/1.1 404 Not Found\r\n")) << notPart;
    EXPECT_TRUE (notPart.contains ("This page isn't part of signing in to VeskEQ. You can close this tab."));
    EXPECT_TRUE (browse (port, get ("/callback?state=" + stateValue + "&code=")).startsWith ("HTTP/1.1 404"));
    EXPECT_TRUE (browse (port, get ("/elsewhere?state=" + stateValue + "&code=abc")).startsWith ("HTTP/1.1 404"));
    EXPECT_TRUE (browse (port, "OPTIONS /callback?state=" + stateValue + "&code=abc HTTP/1.1\r\n\r\n").startsWith ("HTTP/1.1 404"));
    EXPECT_TRUE (browse (port, juce::String::repeatedString ("x", 9000)).startsWith ("HTTP/1.1 404")) << "an endless request is still answered";
    EXPECT_EQ (s.state(), State::signingIn);

    const auto accepted = browse (port, get ("/callback?state=" + stateValue + "&code=the%20code"));
    EXPECT_EQ (accepted, "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE (eventually ([&] { return s.state() == State::ready; }));

    const auto redeem = server.requestsTo ("/api/v1/handoff/redeem");
    ASSERT_EQ (redeem.size(), 1u);
    EXPECT_EQ (redeem[0].header ("Content-Type"), "application/json");
    EXPECT_FALSE (redeem[0].hasHeader ("X-Vesk-Token"));
    const auto redeemBody = juce::JSON::parse (redeem[0].body);
    const auto verifier = redeemBody["verifier"].toString();
    EXPECT_EQ (redeem[0].body, "{\"code\": \"the code\", \"verifier\": \"" + verifier + "\"}");
    EXPECT_EQ (verifier.length(), 43);
    EXPECT_EQ (AccountSession::pkceChallenge (verifier), challenge) << "the page got the challenge of the secret verifier";

    const auto identity = server.requestsTo ("/v1/accounts:signInWithCustomToken");
    ASSERT_EQ (identity.size(), 1u);
    EXPECT_EQ (identity[0].query ("key"), "KEY123");
    EXPECT_EQ (identity[0].body, R"({"token": "custom-tok", "returnSecureToken": true})");

    EXPECT_EQ (storedRefreshToken(), "rt-A");
    EXPECT_EQ (s.idToken (false), "id-A");
    EXPECT_EQ (server.requestsTo ("/api/v1/account").back().header ("X-Vesk-Token"), "id-A");
    EXPECT_TRUE (log.contains ("Account: signed in"));
    for (const auto& secret : { juce::String ("the code"), verifier, stateValue, juce::String ("custom-tok"), juce::String ("rt-A"), juce::String ("id-A") })
        EXPECT_FALSE (log.all().contains (secret)) << secret;

    // The listener is gone once the callback came.
    juce::StreamingSocket late;
    EXPECT_FALSE (late.connect ("127.0.0.1", port, 300));
}

// The state value the sign-in page was opened with.
juce::String stateOf (const juce::String& address)
{
    const juce::URL page (address);
    return page.getParameterValues()[page.getParameterNames().indexOf ("state")];
}

// More clicks while a sign-in waits show the same page again, at most every
// reopenIntervalMs, and the page first opened still signs in.
TEST_F (AccountSessionTest, OneSignInAtATime)
{
    scriptHandOff();

    auto& s = make();
    s.reopenIntervalMs = 3600000;
    s.start();
    s.handleMessage (juce::JSON::parse (R"({"action": "signIn"})"));
    ASSERT_TRUE (eventually ([&] { return lastOpened().isNotEmpty(); }));
    const auto first = lastOpened();
    for (int i = 0; i < 19; ++i)
        s.handleMessage (juce::JSON::parse (R"({"action": "signIn"})"));
    ASSERT_TRUE (eventually ([&] { return ! s.hasPendingAction(); }));
    {
        std::lock_guard<std::mutex> g (lock);
        EXPECT_EQ (opened, juce::StringArray { first }) << "within the interval nothing opens again";
    }
    EXPECT_EQ (s.state(), State::signingIn);

    // Past the interval a click opens the very same page again.
    s.reopenIntervalMs = 0;
    s.handleMessage (juce::JSON::parse (R"({"action": "signIn"})"));
    ASSERT_TRUE (eventually ([&] { std::lock_guard<std::mutex> g (lock); return opened.size() == 2; }));
    EXPECT_EQ (lastOpened(), first);

    const int port = juce::URL (first).getParameterValues()[juce::URL (first).getParameterNames().indexOf ("port")].getIntValue();
    const auto accepted = browse (port, get ("/callback?state=" + stateOf (first) + "&code=abc"));
    EXPECT_TRUE (accepted.startsWith ("HTTP/1.1 204")) << accepted;
    ASSERT_TRUE (eventually ([&] { return s.state() == State::ready; }));
    EXPECT_EQ (server.count ("/api/v1/handoff/redeem"), 1);
}

// Without a browser the panels get the page's address to open by hand, and the
// log says why, without the address's secrets.
TEST_F (AccountSessionTest, WithoutABrowserTheAddressIsShownAndTheFailureLogged)
{
    scriptHandOff();
    browserOpens = false;

    auto& s = make();
    s.start();
    ASSERT_TRUE (eventually ([&] { return s.state() == State::signedOut; }));
    EXPECT_FALSE (s.brainInfoField().hasProperty ("signInUrl"));
    s.handleMessage (juce::JSON::parse (R"({"action": "signIn"})"));
    ASSERT_TRUE (eventually ([&] { return s.brainInfoField().hasProperty ("signInUrl"); }));
    const auto field = s.brainInfoField();
    EXPECT_EQ (field["state"].toString(), "signingIn");
    EXPECT_EQ (field["message"].toString(), "VeskEQ couldn't open a browser. To sign in, open this address in a browser on this computer:");
    EXPECT_EQ (field["signInUrl"].toString(), lastOpened());
    EXPECT_TRUE (log.contains ("Account: no browser could be opened for signing in")) << log.all();
    EXPECT_FALSE (log.all().contains (stateOf (lastOpened())));

    const juce::URL page (lastOpened());
    const int port = page.getParameterValues()[page.getParameterNames().indexOf ("port")].getIntValue();
    EXPECT_TRUE (browse (port, get ("/callback?state=" + stateOf (lastOpened()) + "&code=abc")).startsWith ("HTTP/1.1 204"));
    ASSERT_TRUE (eventually ([&] { return s.state() == State::ready; }));
    EXPECT_FALSE (s.brainInfoField().hasProperty ("signInUrl")) << "gone once signed in";
}

TEST_F (AccountSessionTest, AQueuedSignOutEndsTheWaitForTheBrowser)
{
    auto& s = make();
    s.start();
    s.handleMessage (juce::JSON::parse (R"({"action": "signIn"})"));
    ASSERT_TRUE (eventually ([&] { return lastOpened().isNotEmpty(); }));
    s.handleMessage (juce::JSON::parse (R"({"action": "signOut"})"));
    ASSERT_TRUE (eventually ([&] { return s.state() == State::signedOut && ! s.hasPendingAction(); }));
    EXPECT_EQ (s.message(), "Sign in to use the Sound Engineer.");
    EXPECT_EQ (server.count ("/api/v1/handoff/redeem"), 0);
}

TEST_F (AccountSessionTest, HandOffFailuresArePublishedAndAnEarlierSessionSurvives)
{
    struct Case
    {
        LocalHttpServer::Answer redeem;
        const char* sentence;
        const char* logLine;
    };
    const Case cases[] = {
        { LocalHttpServer::Answer::json (200, "{}"), "Signing in didn't go through. Try again.", "Account: handoff redeem failed with HTTP 200" },
        { LocalHttpServer::Answer::json (410, R"({"error": {"message": "That link has expired."}})"), "That link has expired.", "Account: handoff redeem failed with HTTP 410" },
    };

    for (bool signedInBefore : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.sentence) + (signedInBefore ? " (signed in before)" : ""));
            opened.clear();
            server.script ("/api/v1/handoff/redeem", c.redeem);
            AccountSession* s = nullptr;
            if (signedInBefore)
                s = &startReady();
            else
            {
                s = &make();
                s->start();
            }
            s->handleMessage (juce::JSON::parse (R"({"action": "signIn"})"));
            ASSERT_TRUE (eventually ([&] { return lastOpened().isNotEmpty(); }));
            const juce::URL page (lastOpened());
            const int port = page.getParameterValues()[page.getParameterNames().indexOf ("port")].getIntValue();
            const auto stateValue = page.getParameterValues()[page.getParameterNames().indexOf ("state")];
            browse (port, get ("/callback?state=" + stateValue + "&code=c"));

            const auto expected = signedInBefore ? State::error : State::signedOut;
            ASSERT_TRUE (eventually ([&] { return s->state() == expected; }));
            EXPECT_EQ (s->message(), c.sentence);
            EXPECT_TRUE (log.contains (c.logLine));
            EXPECT_EQ (s->hasSession(), signedInBefore);
            if (signedInBefore)
            {
                EXPECT_EQ (s->idToken (false), "id-1") << "the earlier sign-in stays usable";
                EXPECT_EQ (s->needsAccount(), "");
            }
            finish();
        }
}

TEST_F (AccountSessionTest, AnIdentityFailureOrARefusingKeychain)
{
    server.script ("/api/v1/handoff/redeem", LocalHttpServer::Answer::json (200, R"({"customToken": "ct"})"));
    server.script ("/v1/accounts:signInWithCustomToken", LocalHttpServer::Answer::json (200, R"({"idToken": "only-id"})"));
    auto signInOnce = [&] (AccountSession& s) {
        opened.clear();
        s.handleMessage (juce::JSON::parse (R"({"action": "signIn"})"));
        ASSERT_TRUE (eventually ([&] { return lastOpened().isNotEmpty(); }));
        const juce::URL page (lastOpened());
        const int port = page.getParameterValues()[page.getParameterNames().indexOf ("port")].getIntValue();
        const auto stateValue = page.getParameterValues()[page.getParameterNames().indexOf ("state")];
        browse (port, get ("/callback?state=" + stateValue + "&code=c"));
    };

    auto& s = make();
    s.start();
    signInOnce (s);
    ASSERT_TRUE (eventually ([&] { return s.message() == "Signing in didn't go through. Try again."; }));
    EXPECT_EQ (s.state(), State::signedOut);
    EXPECT_TRUE (log.contains ("Account: custom token sign-in failed with HTTP 200"));

    // The Keychain refusing the token leaves the sign-in valid until the brain quits.
    store->refuseWrites = true;
    server.script ("/v1/accounts:signInWithCustomToken", LocalHttpServer::Answer::json (200, R"({"idToken": "id-K", "refreshToken": "rt-K", "expiresIn": 3600})"));
    scriptAccount ("k@x.org");
    signInOnce (s);
    ASSERT_TRUE (eventually ([&] { return s.state() == State::ready; }));
    EXPECT_TRUE (log.contains ("Account: the Keychain refused the sign-in; it lasts until VeskEQ quits"));
    EXPECT_TRUE (s.hasSession());
    EXPECT_EQ (storedRefreshToken(), "");
}

TEST (AccountEncodings, ChallengeTokensAndAnswers)
{
    // The S256 example of the PKCE standard.
    EXPECT_EQ (AccountSession::pkceChallenge ("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    const unsigned char bytes[] = { 0xfb, 0xff, 0xfe };
    EXPECT_EQ (AccountSession::base64Url (bytes, 3), "-__-");
    EXPECT_EQ (AccountSession::base64Url (bytes, 1), "-w");

    const auto a = AccountSession::randomToken (16);
    const auto b = AccountSession::randomToken (16);
    EXPECT_NE (a, b);
    for (const auto& t : { a, b })
    {
        EXPECT_EQ (t.length(), 22);
        EXPECT_TRUE (t.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")) << t;
    }
    EXPECT_EQ (AccountSession::randomToken (32).length(), 43);

    const auto page = AccountSession::answerText (404, "Gone.");
    const auto body = page.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    EXPECT_EQ (body, "<!doctype html><meta charset=\"utf-8\"><title>VeskEQ</title><body style=\"font:16px -apple-system,Helvetica,sans-serif;margin:48px;color:#222\">Gone.</body>");
    EXPECT_TRUE (page.startsWith ("HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: "
                                  + juce::String (static_cast<int> (body.getNumBytesAsUTF8())) + "\r\n\r\n"));
}
} // namespace vesk::brain
