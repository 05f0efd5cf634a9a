#pragma once

#include "brain/online/ProxyCredentials.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace vesk::brain
{
namespace account
{
// VESK_ACCOUNT_URL (trimmed, trailing "/" removed) when it is a permitted
// service address, else the shipped address of the account web service.
juce::String baseUrl();

// VESK_GENERATE_URL when set and permitted; else baseUrl() + "/api/v1/generate"
// when VESK_ACCOUNT_URL is set and permitted; else the shipped proxy address.
juce::String generateUrl();
} // namespace account

struct AccountEndpoints
{
    juce::String accountUrl;      // no trailing "/"
    juce::String generateUrl;     // full URL of the generate proxy
    juce::String identityUrl;     // origin of the identity service (custom-token sign-in)
    juce::String tokenUrl;        // origin of the secure-token service
    juce::String apiKey;          // web API key of the identity and token services
    juce::String keychainService { "com.dralin.veskeq.account" };

    // Reads the environment each time: VESK_ACCOUNT_URL, VESK_GENERATE_URL,
    // VESK_IDENTITY_URL, VESK_TOKEN_URL and VESK_IDENTITY_API_KEY.
    static AccountEndpoints live();
};

// The musician's sign-in to the account web service and the tokens the brain's
// online requests carry. The refresh token lives in the keychain, the id token
// only in memory. A thread of its own performs the panels' account actions and
// refetches the account record every ten minutes.
class AccountSession final : public ProxyCredentials, private juce::Thread
{
public:
    enum class State
    {
        signedOut,
        signingIn,
        ready,
        error
    };

    static juce::String nameOf (State state);

    struct Details
    {
        juce::String email;
    };

    explicit AccountSession (AccountEndpoints endpoints);
    ~AccountSession() override;

    // Called after published changes; set by the start-up, before start().
    std::function<void()> onChange;
    // Opens a URL for the musician; by default the desktop's browser. False (or
    // empty): no browser opened, so the panels show the address instead.
    std::function<bool (const juce::String&)> openUrl;

    // While a sign-in waits for its callback, another sign-in request opens the
    // same page again, at most this often.
    std::atomic<int> reopenIntervalMs { 5000 };

    void start();
    bool stop (int timeoutMs);

    // The panels' "account" message: queues "signIn", "signOut" or "refresh".
    void handleMessage (const juce::var& message);

    // ProxyCredentials
    bool hasSession() const override;
    juce::String idToken (bool force) override;
    juce::String generateUrl() const override;

    State state() const;
    juce::String message() const;
    bool hasPendingAction() const;
    void setState (State newState, const juce::String& newMessage);
    void setMessage (const juce::String& newMessage);
    void notifyChanged();

    // The browser sign-in hand-off; runs on the account thread.
    void signIn();

    juce::String needsAccount() const;
    juce::String refusalMessage (const juce::String& code) const;
    juce::var promptRefusal (bool flag) const;
    juce::var brainInfoField() const;

    // Encodings of the sign-in hand-off.
    static juce::String base64Url (const void* bytes, size_t length);
    static juce::String pkceChallenge (const juce::String& verifier);
    static juce::String randomToken (size_t byteCount);

    // The raw HTTP answer the sign-in listener writes to the browser.
    static juce::String answerText (int status, const juce::String& text);

    static constexpr const char* refreshAccount = "refreshToken";

private:
    struct Action
    {
        juce::String name;
    };

    void run() override;
    void perform (const Action& action);
    void fetchAccount();
    bool refreshTokens();
    void signOut (const juce::String& newMessage);
    void afterSignIn (bool stored);
    juce::String waitForCallback (juce::StreamingSocket& listener, const juce::String& stateValue, const juce::String& address);
    void openSignInPage (const juce::String& address);
    bool takeQueuedSignIns();
    bool finishSignIn (const juce::String& code, const juce::String& verifier);
    void signInFailed (const juce::String& sentence);
    bool open (const juce::String& url);

    const AccountEndpoints endpoints;

    mutable std::mutex stateLock;
    State currentState = State::signedOut;
    juce::String currentMessage;
    Details details;
    bool detailsFetched = false;
    std::deque<Action> actions;
    juce::int64 nextFetchMs = 0;
    juce::String handOpenAddress; // the sign-in page no browser opened; empty otherwise
    double lastOpenedAt = 0.0;    // the account thread's own

    mutable std::mutex tokenLock;
    juce::String heldIdToken;
    juce::String heldRefreshToken;
    juce::int64 idTokenExpiryMs = 0;
    // Counts sign-ins and sign-outs: a renewal started under an older count
    // belongs to a session that is gone and must not bring it back.
    juce::uint64 sessionGeneration = 0;
    // Held while the stored refresh token is written or removed, so a renewal's
    // store and a sign-out's removal never interleave.
    std::mutex storeLock;

    std::mutex refreshLock;
    juce::WaitableEvent wake;
};
} // namespace vesk::brain
