/*
 * Keeps a user signed in on a background thread: it trades a browser sign-in for tokens, renews
 * them, fetches the account details and reports the state to listeners. Commands go into a queue
 * that the thread empties between periodic fetches, so callers don't wait on the network. Tokens
 * are guarded by tokenLock, while the queue, state and details are guarded by stateLock. Locks
 * nest in the order refreshLock, storeLock, tokenLock. Change notifications go out with stateLock
 * released, so a listener can read the state back.
 */
#include "brain/online/AccountSession.h"

#include "brain/base/Json.h"
#include "brain/online/BrowserLauncher.h"
#include "brain/online/Http.h"
#include "brain/online/Keychain.h"
#include "common/Secure.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdlib>
#include <sys/socket.h>
#include <optional>

namespace vesk::brain
{
namespace
{
// Shipped addresses of the outside services; the environment can move each.
constexpr const char* shippedAccountUrl = "https://account.dralin.com";
constexpr const char* shippedGenerateUrl = "https://ai.dralin.com/api/v1/generate";
constexpr const char* shippedIdentityUrl = "https://identitytoolkit.googleapis.com";
constexpr const char* shippedTokenUrl = "https://securetoken.googleapis.com";

// The limits here are in milliseconds: 20 seconds per request, ten minutes between account fetches
// and ten minutes for the user to finish in the browser.
constexpr int requestTimeoutMs = 20000;
constexpr juce::int64 fetchIntervalMs = 600000;
// An ID token is renewed this long before it expires, so it doesn't run out while a request is
// under way. One valid for 3600 seconds is handed out for the first 3540.
constexpr juce::int64 renewMarginMs = 60000;
constexpr int signInWaitMs = 600000;

// Needed for literals with characters outside ASCII, such as the ellipsis in the checking message;
// the plain juce::String constructor expects ASCII.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

const juce::String& signInSentence()
{
    static const juce::String s ("Sign in to use the Sound Engineer.");
    return s;
}

const juce::String& unreachableSentence()
{
    static const juce::String s ("VeskEQ can't reach its account server right now. Check your internet connection.");
    return s;
}

// Wall-clock time, used for token expiry and the fetch schedule, so changing the system clock
// moves both. The sign-in waits use the high-resolution counter instead.
juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis();
}

// Unset and blank variables both come back empty, so callers need only one check.
juce::String environment (const char* name)
{
    const auto* value = std::getenv (name);
    return value == nullptr ? juce::String() : juce::String::fromUTF8 (value).trim();
}

// Callers append paths that begin with a slash, so "host//" has to become "host" to avoid doubled
// slashes in the request.
juce::String withoutTrailingSlashes (juce::String text)
{
    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);
    return text;
}

// An address from the environment, or empty when unset or not permitted.
juce::String permittedUrlFrom (const char* name, bool trimSlashes)
{
    auto value = environment (name);
    if (trimSlashes)
        value = withoutTrailingSlashes (value);
    // Tested before the address check so that an unset variable doesn't log a warning.
    if (value.isEmpty())
        return {};
    if (! http::isAllowedServiceUrl (value))
    {
        juce::Logger::writeToLog (juce::String ("Ignoring ") + name
                                  + ": a service address must begin with https:// (http:// only for this computer)");
        return {};
    }
    return value;
}

// Accepts up to 100 letters, digits, hyphens and underscores. A missing or rejected value leaves
// the key empty rather than stopping the session from being built.
juce::String apiKeyFromEnvironment()
{
    const auto value = environment ("VESK_IDENTITY_API_KEY");
    if (value.isEmpty())
        return {};
    if (value.length() > 100 || ! value.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"))
    {
        juce::Logger::writeToLog ("Ignoring VESK_IDENTITY_API_KEY: not a valid key");
        return {};
    }
    return value;
}

// A body that isn't JSON, or has no error message in it, parses to an empty text and so gives the
// fallback. The server's own text is cut to 300 characters because it is shown to the user as the
// status message.
juce::String serverMessage (const http::Response& response, const juce::String& fallback)
{
    const auto parsed = juce::JSON::parse (response.body);
    const auto text = parsed["error"]["message"].toString().trim().substring (0, 300);
    return text.isEmpty() ? fallback : text;
}

bool is2xx (int status)
{
    return status >= 200 && status <= 299;
}

// Answers the browser and closes so that the answer arrives even when the
// browser sent more than was read: closing with unread input would reset the
// connection and lose the answer.
void answerAndClose (juce::StreamingSocket& socket, const juce::String& text)
{
    socket.write (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8()));
    ::shutdown (socket.getRawSocketHandle(), SHUT_WR);
    char sink[1024];
    // Draining ends after 200 ms or 65536 bytes, whichever comes first, so a browser that keeps
    // the connection open or keeps sending can't hold up the account thread.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 200;
    for (int total = 0; total < 65536 && juce::Time::getMillisecondCounterHiRes() < end;)
    {
        const int ready = socket.waitUntilReady (true, 20);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const int n = socket.read (sink, sizeof (sink), false);
        // Zero means that the browser has closed its side and a negative value is an error; either
        // way there is nothing left to drain.
        if (n <= 0)
            break;
        total += n;
    }
    socket.close();
}

juce::int64 secondsMember (const juce::var& value)
{
    // Token services send the seconds as a text ("3600") or a number.
    if (value.isString())
        return value.toString().trim().getLargeIntValue();
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<juce::int64> (value);
    // A missing or unexpected value counts as zero seconds. The token then looks expired at once,
    // and the next idToken call renews it instead of relying on an unknown lifetime.
    return 0;
}
} // namespace

namespace account
{
juce::String baseUrl()
{
    const auto fromEnvironment = permittedUrlFrom ("VESK_ACCOUNT_URL", true);
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (shippedAccountUrl);
}

// A dedicated override wins and is used exactly as given, path included. Otherwise an overridden
// account server also receives the generate requests, under the standard path, so one variable can
// redirect both. The shipped address comes last.
juce::String generateUrl()
{
    const auto fromEnvironment = permittedUrlFrom ("VESK_GENERATE_URL", false);
    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;
    const auto base = permittedUrlFrom ("VESK_ACCOUNT_URL", true);
    if (base.isNotEmpty())
        return base + "/api/v1/generate";
    return shippedGenerateUrl;
}
} // namespace account

// Reads the environment once. The session keeps its own copy of the result, so later changes to
// the variables don't reach a running session.
AccountEndpoints AccountEndpoints::live()
{
    AccountEndpoints e;
    e.accountUrl = account::baseUrl();
    e.generateUrl = account::generateUrl();
    const auto identity = permittedUrlFrom ("VESK_IDENTITY_URL", true);
    e.identityUrl = identity.isNotEmpty() ? identity : juce::String (shippedIdentityUrl);
    const auto token = permittedUrlFrom ("VESK_TOKEN_URL", true);
    e.tokenUrl = token.isNotEmpty() ? token : juce::String (shippedTokenUrl);
    e.apiKey = apiKeyFromEnvironment();
    return e;
}

// These names are sent out in the "state" field of brainInfoField, so renaming one changes what
// the receivers see. The return after the switch covers values outside the enum.
juce::String AccountSession::nameOf (State state)
{
    switch (state)
    {
        case State::signedOut: return "signedOut";
        case State::signingIn: return "signingIn";
        case State::ready: return "ready";
        case State::error: return "error";
    }
    return "signedOut";
}

AccountSession::AccountSession (AccountEndpoints e)
    : juce::Thread ("VeskEQ account"), endpoints (std::move (e))
{
    openUrl = [] (const juce::String& url) { return openInBrowser (url); };
}

AccountSession::~AccountSession()
{
    // The thread works on this object's members, so it has to end before they are destroyed.
    // Requests under way are given a cancel check on the exit flag, which helps them end within
    // the three seconds.
    stop (3000);
}

void AccountSession::start()
{
    startThread();
}

bool AccountSession::stop (int timeoutMs)
{
    // The exit flag has to be set before the wake-up. In the other order the thread could wake,
    // find no reason to leave and go back to sleep for up to ten minutes. The result is false when
    // the thread hasn't ended in time.
    signalThreadShouldExit();
    wake.signal();
    return waitForThreadToExit (timeoutMs);
}

// Only queues the action for the thread to perform in order. Unknown action names are dropped
// here, so perform sees just these three.
void AccountSession::handleMessage (const juce::var& message)
{
    const auto action = message["action"].toString();
    if (action != "signIn" && action != "signOut" && action != "refresh")
        return;
    {
        std::lock_guard<std::mutex> g (stateLock);
        actions.push_back ({ action });
    }
    wake.signal();
}

// The refresh token decides, not the ID token: a session whose ID token has expired still counts,
// because idToken can renew it.
bool AccountSession::hasSession() const
{
    std::lock_guard<std::mutex> g (tokenLock);
    return heldRefreshToken.isNotEmpty();
}

juce::String AccountSession::generateUrl() const
{
    return endpoints.generateUrl;
}

AccountSession::State AccountSession::state() const
{
    std::lock_guard<std::mutex> g (stateLock);
    return currentState;
}

juce::String AccountSession::message() const
{
    std::lock_guard<std::mutex> g (stateLock);
    return currentMessage;
}

bool AccountSession::hasPendingAction() const
{
    std::lock_guard<std::mutex> g (stateLock);
    return ! actions.empty();
}

void AccountSession::setState (State newState, const juce::String& newMessage)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> g (stateLock);
        // Reaching ready always notifies, even with the same state and message, because
        // fetchAccount may have stored a new email that this comparison doesn't see.
        changed = newState == State::ready || newState != currentState || newMessage != currentMessage;
        currentState = newState;
        currentMessage = newMessage;
    }
    // Called after stateLock is released. The listener may call state, message or brainInfoField,
    // which take the same lock and would otherwise deadlock.
    if (changed)
        notifyChanged();
}

void AccountSession::setMessage (const juce::String& newMessage)
{
    {
        std::lock_guard<std::mutex> g (stateLock);
        currentMessage = newMessage;
    }
    notifyChanged();
}

void AccountSession::notifyChanged()
{
    if (onChange)
        onChange();
}

void AccountSession::run()
{
    // A refresh token from an earlier run restores the session without a browser. It is checked by
    // fetching the account straight away.
    const auto stored = keychain::read (endpoints.keychainService, refreshAccount);
    if (stored.isNotEmpty())
    {
        {
            std::lock_guard<std::mutex> g (tokenLock);
            heldRefreshToken = stored;
        }
        setState (State::signingIn, utf8 ("Checking your VeskEQ account…"));
        fetchAccount();
    }
    else
    {
        setState (State::signedOut, signInSentence());
    }

    while (! threadShouldExit())
    {
        juce::int64 waitMs = fetchIntervalMs;
        bool idle = true;
        juce::int64 dueAt = 0;
        {
            std::lock_guard<std::mutex> g (stateLock);
            idle = actions.empty();
            dueAt = nextFetchMs;
        }
        // With a session the wait lasts until the next fetch is due: 90 seconds ahead gives 90000.
        // An overdue fetch gives 0 rather than a negative wait. Without a session the full
        // interval stands, and a queued action ends it early.
        if (hasSession())
            waitMs = juce::jlimit<juce::int64> (0, fetchIntervalMs, dueAt - nowMs());
        if (idle)
            wake.wait (static_cast<int> (waitMs));
        if (threadShouldExit())
            return;

        // One action is taken per pass and goes before a due fetch. The due time is read again
        // because it may be out of date after the wait.
        std::optional<Action> next;
        {
            std::lock_guard<std::mutex> g (stateLock);
            if (! actions.empty())
            {
                next = actions.front();
                actions.pop_front();
            }
            dueAt = nextFetchMs;
        }
        if (next)
            perform (*next);
        else if (hasSession() && nowMs() >= dueAt)
            fetchAccount();
    }
}

void AccountSession::perform (const Action& action)
{
    if (action.name == "signOut")
    {
        signOut (signInSentence());
        return;
    }
    if (action.name == "signIn")
    {
        signIn();
        return;
    }
    if (action.name == "refresh" && hasSession())
        fetchAccount();
}

// Returns a usable ID token, or an empty text when signed out, refused or unable to reach the
// token service. Callers tell these apart with hasSession, since a refusal also ends the session.
juce::String AccountSession::idToken (bool force)
{
    // Held through the whole renewal so that callers arriving together don't each send one. The
    // second waits, then finds the new token in the check below unless it asked for a forced
    // renewal.
    std::lock_guard<std::mutex> serial (refreshLock);
    {
        std::lock_guard<std::mutex> g (tokenLock);
        if (heldRefreshToken.isEmpty())
            return {};
        if (! force && heldIdToken.isNotEmpty() && nowMs() < idTokenExpiryMs - renewMarginMs)
            return heldIdToken;
    }
    if (! refreshTokens())
        return {};
    std::lock_guard<std::mutex> g (tokenLock);
    return heldIdToken;
}

bool AccountSession::refreshTokens()
{
    // The token and generation are copied so that tokenLock isn't held during the request;
    // otherwise even hasSession would block on the network. The generation later shows whether the
    // session changed in the meantime.
    juce::String refresh;
    juce::uint64 generation = 0;
    {
        std::lock_guard<std::mutex> g (tokenLock);
        refresh = heldRefreshToken;
        generation = sessionGeneration;
    }
    const auto response = http::send ("POST",
                                      endpoints.tokenUrl + "/v1/token?key=" + http::formEncode (endpoints.apiKey),
                                      "grant_type=refresh_token&refresh_token=" + http::formEncode (refresh),
                                      {}, requestTimeoutMs, "application/x-www-form-urlencoded",
                                      [this] { return threadShouldExit(); });
    // A failed connection says nothing about the sign-in, so the tokens are kept and a later call
    // can try again. The same goes for other statuses such as 500, further down.
    if (! response.ok)
        return false;

    // These statuses mean that the refresh token itself was turned down, so keeping it would only
    // repeat the failure. The signOut call runs with refreshLock held, so a listener it notifies
    // must not call idToken on this thread.
    if (response.status == 400 || response.status == 401 || response.status == 403)
    {
        juce::Logger::writeToLog ("Account: the sign-in was refused on refresh (HTTP " + juce::String (response.status) + ")");
        signOut ("Your VeskEQ sign-in has expired. Sign in again to keep using the Sound Engineer.");
        return false;
    }

    if (! is2xx (response.status))
        return false;
    const auto parsed = juce::JSON::parse (response.body);
    const auto id = parsed["id_token"].toString();
    if (id.isEmpty())
        return false;

    const auto rotated = parsed["refresh_token"].toString();
    bool store = false;
    // Covers both the change in memory and the Keychain write. Without it, a signOut between the
    // two would remove the entry and the late write would put it back, bringing the session back
    // at the next start.
    std::lock_guard<std::mutex> storing (storeLock);
    {
        std::lock_guard<std::mutex> g (tokenLock);
        // Signed out (or in again) while the answer was on its way: it is void.
        if (generation != sessionGeneration || heldRefreshToken != refresh)
            return false;
        heldIdToken = id;
        idTokenExpiryMs = nowMs() + secondsMember (parsed["expires_in"]) * 1000;
        // The service may replace the refresh token on renewal. The Keychain is written only when
        // it did, which avoids a write on each renewal.
        if (rotated.isNotEmpty() && rotated != heldRefreshToken)
        {
            heldRefreshToken = rotated;
            store = true;
        }
    }
    if (store)
        keychain::write (endpoints.keychainService, refreshAccount, rotated);
    return true;
}

void AccountSession::fetchAccount()
{
    {
        std::lock_guard<std::mutex> g (stateLock);
        // Set before the request, so a failure is also followed by the full interval. Otherwise
        // run would find the fetch still due and retry without pause.
        nextFetchMs = nowMs() + fetchIntervalMs;
    }

    auto token = idToken (false);
    if (token.isEmpty())
    {
        // An empty token with the session still held means that renewal failed for the moment. If
        // the session is gone, signOut has already set the state and message, which must not be
        // overwritten here.
        if (hasSession())
            setState (State::error, unreachableSentence());
        return;
    }

    const auto url = endpoints.accountUrl + "/api/v1/account";
    const auto cancelled = [this] { return threadShouldExit(); };
    auto response = http::send ("GET", url, {}, token, requestTimeoutMs, {}, cancelled);
    // The server can refuse a token that still looks valid here. It is renewed by force and the
    // request repeated just once, so a lasting 401 falls through to the error below instead of
    // looping.
    if (response.ok && response.status == 401)
    {
        token = idToken (true);
        if (token.isEmpty())
            return;
        response = http::send ("GET", url, {}, token, requestTimeoutMs, {}, cancelled);
    }

    if (! response.ok)
    {
        setState (State::error, unreachableSentence());
        return;
    }
    if (! is2xx (response.status))
    {
        juce::Logger::writeToLog ("Account: the account server answered HTTP " + juce::String (response.status));
        setState (State::error, serverMessage (response, "VeskEQ's account server had a problem. Try again in a minute."));
        return;
    }

    const auto parsed = juce::JSON::parse (response.body);
    {
        std::lock_guard<std::mutex> g (stateLock);
        details.email = parsed["email"].toString();
        detailsFetched = true;
    }
    setState (State::ready, {});
}

// Clears memory first, then the Keychain, then the account details. It must not take refreshLock,
// because refreshTokens calls it with that lock already held.
void AccountSession::signOut (const juce::String& newMessage)
{
    {
        std::lock_guard<std::mutex> storing (storeLock);
        {
            std::lock_guard<std::mutex> g (tokenLock);
            heldIdToken.clear();
            heldRefreshToken.clear();
            idTokenExpiryMs = 0;
            // Makes a renewal still under way discard its answer, so it can't bring tokens back
            // after the sign-out.
            ++sessionGeneration;
        }
        keychain::remove (endpoints.keychainService, refreshAccount);
    }
    {
        std::lock_guard<std::mutex> g (stateLock);
        details = {};
        detailsFetched = false;
    }
    juce::Logger::writeToLog ("Account: signed out");
    setState (State::signedOut, newMessage);
}

juce::String AccountSession::needsAccount() const
{
    const auto s = state();
    if (s == State::signedOut || s == State::signingIn)
        return "signIn";
    // An error with a session held, such as an unreachable account server, doesn't ask for a new
    // sign-in. An error without one does, as when the local listener couldn't be opened.
    if (s == State::error && ! hasSession())
        return "signIn";
    return {};
}

juce::String AccountSession::refusalMessage (const juce::String& code) const
{
    if (code == "signIn")
        return "Sign in to VeskEQ in Setup to use the Sound Engineer.";
    return {};
}

// An empty result means that nothing is refused. Since "signIn" is the only code needsAccount
// gives, a true flag lets the prompt through in every state.
juce::var AccountSession::promptRefusal (bool flag) const
{
    const auto code = needsAccount();
    if (code.isEmpty() || (flag && code == "signIn"))
        return {};
    return json::object ({ { "message", refusalMessage (code) }, { "needsAccount", code } });
}

juce::var AccountSession::brainInfoField() const
{
    State s;
    juce::String text, email, handAddress;
    bool fetched = false;
    {
        // Everything is copied under one lock so that state, message and email belong to the same
        // moment; the object is built after it is released.
        std::lock_guard<std::mutex> g (stateLock);
        handAddress = handOpenAddress;
        s = currentState;
        text = currentMessage;
        email = details.email;
        fetched = detailsFetched;
    }
    // The email appears only once it has been fetched, and stays visible through a later error.
    // While signing in or signed out the field is null.
    const bool showEmail = (s == State::ready || s == State::error) && fetched && email.isNotEmpty();
    auto field = json::object ({ { "state", nameOf (s) }, { "email", showEmail ? juce::var (email) : juce::var() }, { "message", text } });
    if (s == State::signingIn && handAddress.isNotEmpty())
        field.getDynamicObject()->setProperty ("signInUrl", handAddress);
    return field;
}

bool AccountSession::open (const juce::String& url)
{
    return openUrl && openUrl (url);
}

void AccountSession::openSignInPage (const juce::String& address)
{
    // Noted before the attempt, so a failed one also counts towards the interval that limits
    // reopening in waitForCallback.
    lastOpenedAt = juce::Time::getMillisecondCounterHiRes();
    if (open (address))
        return;
    // The address carries the sign-in's state value, so only the failure is logged.
    juce::Logger::writeToLog ("Account: no browser could be opened for signing in (is xdg-open installed?); "
                              "the panels show the sign-in address to open by hand");
    {
        std::lock_guard<std::mutex> g (stateLock);
        handOpenAddress = address;
    }
    // Comes after the address is stored, because this notifies the listener and brainInfoField
    // then adds the address to its answer.
    setState (State::signingIn, "VeskEQ couldn't open a browser. To sign in, open this address in a browser on this computer:");
}

// Removes only the sign-ins at the front. With signIn, signOut queued, the first is taken and
// signOut is left at the front, where hasPendingAction sees it and ends the wait.
bool AccountSession::takeQueuedSignIns()
{
    std::lock_guard<std::mutex> g (stateLock);
    bool taken = false;
    while (! actions.empty() && actions.front().name == "signIn")
    {
        actions.pop_front();
        taken = true;
    }
    return taken;
}

void AccountSession::afterSignIn (bool stored)
{
    if (stored)
    {
        juce::Logger::writeToLog ("Account: signed in");
        fetchAccount();
        return;
    }
    // A queued action may have ended the wait, and run takes it next, so no message about an
    // unfinished sign-in is shown over it.
    if (hasPendingAction() || threadShouldExit())
        return;
    // Signing in again while already signed in leaves the old tokens in place until new ones
    // arrive. After an abandoned attempt, fetching the account replaces the signing-in state.
    if (hasSession())
        fetchAccount();
    else
        setState (State::signedOut, "Signing in didn't finish. Try again when you're ready.");
}

void AccountSession::signIn()
{
    juce::StreamingSocket listener;
    if (! listener.createListener (0, "127.0.0.1"))
    {
        const auto sentence = "VeskEQ couldn't start signing in. Try again.";
        setState (hasSession() ? state() : State::error, sentence);
        return;
    }

    // The verifier stays here and only its hash goes into the address; finishSignIn sends it later
    // to prove that the same program started the sign-in. The state value ties the browser's
    // callback to this attempt.
    const auto verifier = randomToken (32);
    const auto stateValue = randomToken (16);
    setState (State::signingIn, "Finish signing in in your browser.");

    const auto address = endpoints.accountUrl + "/signin?port=" + juce::String (listener.getBoundPort()) + "&state=" + stateValue
                       + "&challenge=" + pkceChallenge (verifier);
    openSignInPage (address);

    const auto code = waitForCallback (listener, stateValue, address);
    listener.close();
    {
        // The listener is closed, so the address can no longer complete a sign-in and must not be
        // offered any more.
        std::lock_guard<std::mutex> g (stateLock);
        handOpenAddress.clear();
    }

    if (code.isNotEmpty())
    {
        // On failure finishSignIn has already set the state and its message, so afterSignIn is
        // skipped to avoid replacing them.
        if (finishSignIn (code, verifier))
            afterSignIn (true);
        return;
    }
    afterSignIn (false);
}

juce::String AccountSession::answerText (int status, const juce::String& text)
{
    // A 204 has no body, so the text is ignored. The Allow-Origin header lets a script on the
    // sign-in page, which has another origin, see that its request succeeded.
    if (status == 204)
        return "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";

    const auto body = "<!doctype html><meta charset=\"utf-8\"><title>VeskEQ</title>"
                      "<body style=\"font:16px -apple-system,Helvetica,sans-serif;margin:48px;color:#222\">"
                      + text + "</body>";
    // Content-Length counts UTF-8 bytes, not characters: an "é" counts as two. A character count
    // would cut the page short.
    return "HTTP/1.1 " + juce::String (status) + " Not Found"
           + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: "
           + juce::String (static_cast<int> (body.getNumBytesAsUTF8())) + "\r\n\r\n" + body;
}

juce::String AccountSession::waitForCallback (juce::StreamingSocket& listener, const juce::String& stateValue,
                                              const juce::String& address)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + signInWaitMs;

    while (juce::Time::getMillisecondCounterHiRes() < deadline && ! threadShouldExit())
    {
        // One sign-in at a time: another click shows this one's page again
        // rather than starting over, which would break the page already open.
        if (takeQueuedSignIns())
        {
            if (juce::Time::getMillisecondCounterHiRes() - lastOpenedAt >= reopenIntervalMs.load())
                openSignInPage (address);
            notifyChanged();
        }
        if (hasPendingAction())
            return {};
        // The short wait makes the loop look at the deadline, the exit flag and the queue about
        // five times a second, even when no browser connects.
        if (listener.waitUntilReady (true, 200) <= 0)
            continue;
        std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());
        if (connection == nullptr)
            continue;

        // Read the request: up to 8192 bytes, until the blank line, the peer
        // closes, or two seconds have passed.
        const auto accepted = juce::Time::getMillisecondCounterHiRes();
        juce::MemoryBlock raw;
        char chunk[1024];
        while (raw.getSize() < 8192 && juce::Time::getMillisecondCounterHiRes() - accepted < 2000)
        {
            const int ready = connection->waitUntilReady (true, 100);
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
            // Shrinks the last read to the room left: with 7700 bytes held, at most 492 are asked
            // for instead of 1024.
            const int wanted = static_cast<int> (juce::jmin<size_t> (sizeof (chunk), 8192 - raw.getSize()));
            const int n = connection->read (chunk, wanted, false);
            if (n <= 0)
                break;
            raw.append (chunk, static_cast<size_t> (n));
            if (juce::String::fromUTF8 (static_cast<const char*> (raw.getData()), static_cast<int> (raw.getSize())).contains ("\r\n\r\n"))
                break;
        }

        const auto text = juce::String::fromUTF8 (static_cast<const char*> (raw.getData()), static_cast<int> (raw.getSize()));
        const auto firstLine = text.upToFirstOccurrenceOf ("\r\n", false, false);
        juce::String code;
        if (firstLine.startsWith ("GET "))
        {
            const auto target = firstLine.substring (4).upToFirstOccurrenceOf (" ", false, false);
            const auto path = target.upToFirstOccurrenceOf ("?", false, false);
            // The request line holds only a path and query, so a host is put in front to let
            // juce::URL split the parameters.
            const juce::URL parsed ("http://127.0.0.1" + target);
            const auto& names = parsed.getParameterNames();
            const auto& values = parsed.getParameterValues();
            const auto stateIndex = names.indexOf ("state");
            const auto codeIndex = names.indexOf ("code");
            const auto givenState = stateIndex >= 0 ? values[stateIndex] : juce::String();
            const auto givenCode = codeIndex >= 0 ? values[codeIndex] : juce::String();
            // Path, state value and a non-empty code must all fit. The state comparison takes
            // constant time so that its duration doesn't show how much of a guess matched.
            if (path == "/callback" && stateIndex >= 0 && secure::constantTimeEquals (givenState, stateValue)
                && givenCode.isNotEmpty())
                code = givenCode;
        }

        if (code.isNotEmpty())
        {
            answerAndClose (*connection, answerText (204, {}));
            return code;
        }
        // Other requests, such as a browser asking for an icon, get this page and the loop goes on
        // waiting, so they don't end the sign-in.
        answerAndClose (*connection, answerText (404, "This page isn't part of signing in to VeskEQ. You can close this tab."));
    }
    return {};
}

void AccountSession::signInFailed (const juce::String& sentence)
{
    // A failed attempt leaves an earlier session untouched, so it shows as an error; without one
    // the user is back to signed out.
    setState (hasSession() ? State::error : State::signedOut, sentence);
}

// Two exchanges: the code and verifier buy a custom token, which then buys the ID and refresh
// tokens. Nothing held is changed until both have succeeded.
bool AccountSession::finishSignIn (const juce::String& code, const juce::String& verifier)
{
    const auto cancelled = [this] { return threadShouldExit(); };
    const auto redeemBody = juce::JSON::toString (json::object ({ { "code", code }, { "verifier", verifier } }), true);
    const auto redeem = http::send ("POST", endpoints.accountUrl + "/api/v1/handoff/redeem", redeemBody, {},
                                    requestTimeoutMs, "application/json", cancelled);
    if (! redeem.ok)
    {
        signInFailed (unreachableSentence());
        return false;
    }
    const auto customToken = juce::JSON::parse (redeem.body)["customToken"].toString();
    if (! is2xx (redeem.status) || customToken.isEmpty())
    {
        juce::Logger::writeToLog ("Account: handoff redeem failed with HTTP " + juce::String (redeem.status));
        signInFailed (serverMessage (redeem, "Signing in didn't go through. Try again."));
        return false;
    }

    const auto signInBody = juce::JSON::toString (json::object ({ { "token", customToken }, { "returnSecureToken", true } }), true);
    const auto identity = http::send ("POST",
                                      endpoints.identityUrl + "/v1/accounts:signInWithCustomToken?key="
                                          + http::formEncode (endpoints.apiKey),
                                      signInBody, {}, requestTimeoutMs, "application/json", cancelled);
    const auto parsed = juce::JSON::parse (identity.body);
    const auto id = parsed["idToken"].toString();
    const auto refresh = parsed["refreshToken"].toString();
    if (! identity.ok || ! is2xx (identity.status) || id.isEmpty() || refresh.isEmpty())
    {
        juce::Logger::writeToLog ("Account: custom token sign-in failed with HTTP " + juce::String (identity.status));
        signInFailed (identity.ok ? juce::String ("Signing in didn't go through. Try again.") : unreachableSentence());
        return false;
    }

    // Taken for the same reason as in refreshTokens, and released on return, before afterSignIn
    // starts a fetch that may need it again.
    std::lock_guard<std::mutex> storing (storeLock);
    {
        std::lock_guard<std::mutex> g (tokenLock);
        heldIdToken = id;
        heldRefreshToken = refresh;
        idTokenExpiryMs = nowMs() + secondsMember (parsed["expiresIn"]) * 1000;
        // Voids any renewal still running for the previous session, whose answer would otherwise
        // overwrite these tokens.
        ++sessionGeneration;
    }
    if (! keychain::write (endpoints.keychainService, refreshAccount, refresh))
        juce::Logger::writeToLog ("Account: the Keychain refused the sign-in; it lasts until VeskEQ quits");
    return true;
}

// Base64 in the form that fits a URL without escaping: the bytes FB FF give "+/8=" and come out as
// "-_8".
juce::String AccountSession::base64Url (const void* bytes, size_t length)
{
    auto text = juce::Base64::toBase64 (bytes, length);
    text = text.replaceCharacter ('+', '-').replaceCharacter ('/', '_');
    while (text.endsWithChar ('='))
        text = text.dropLastCharacters (1);
    return text;
}

juce::String AccountSession::pkceChallenge (const juce::String& verifier)
{
    const auto* utf8Bytes = verifier.toRawUTF8();
    // Hashes the verifier's text as sent, not the random bytes behind it, as PKCE's S256 method
    // requires. The 32-byte digest becomes 43 characters.
    const juce::SHA256 digest (utf8Bytes, verifier.getNumBytesAsUTF8());
    const auto raw = digest.getRawData();
    return base64Url (raw.getData(), raw.getSize());
}

// The result is longer than byteCount: 32 bytes give 43 characters and 16 give 22. If the first
// source yields nothing, arc4random_buf fills the block; it has no failure result to handle.
juce::String AccountSession::randomToken (size_t byteCount)
{
    if (const auto bytes = secure::randomBytes (byteCount))
        return base64Url (bytes->getData(), bytes->getSize());
    juce::MemoryBlock fallback (byteCount, false);
    ::arc4random_buf (fallback.getData(), byteCount);
    return base64Url (fallback.getData(), fallback.getSize());
}
} // namespace vesk::brain
