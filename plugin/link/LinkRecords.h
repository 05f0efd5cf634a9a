#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What the link learns from the brain, as plain values handed out by copy.
namespace vesk
{
struct AccountInfo
{
    juce::String state; // "signedOut", "signingIn", "ready", "error", or empty before the brain reported
    juce::String email;
    juce::String message;
    juce::String signInUrl; // the sign-in page to open by hand: no browser could be opened

    bool operator== (const AccountInfo&) const = default;
};

struct UpdateInfo
{
    juce::String version, url, notes; // all empty: no update known

    bool isEmpty() const { return version.isEmpty() && url.isEmpty() && notes.isEmpty(); }
    bool operator== (const UpdateInfo&) const = default;
};

struct CrashReportSettings
{
    bool askConsent = false;
    bool enabled = false;

    bool operator== (const CrashReportSettings&) const = default;
};

struct BrainInfo
{
    bool connected = false;
    bool aiAvailable = false;
    bool mackieConnected = false;
    juce::String model;
    bool driverAvailable = false;
    juce::String driverReason;
    bool fakeLogic = false; // the brain works on its stand-in Logic session (--fake-logic)
    juce::String settingsUrl;
    juce::String brainPath;
    juce::StringArray setupRisks;
    AccountInfo account;
    UpdateInfo update;
    std::optional<CrashReportSettings> crashReports; // absent until a brain_info carries them
    juce::String logicInterface; // "session", "ask" or empty
    juce::String restartMessage; // not empty: the plug-in must be reloaded first

    // The fields a brain_info reports (connected and restartMessage excluded).
    bool sameReport (const BrainInfo& other) const;
};

struct PromptChange
{
    juce::String target, param;
    juce::var from, to; // number or text, as sent
    juce::String name, unit, reason;
};

struct PromptMeasure
{
    juce::String scope, label, unit;
    double from = 0.0, to = 0.0;
};

struct PromptStatus
{
    juce::String requestId;
    juce::String state; // "thinking", "done" or "error"
    juce::String summary;
    std::vector<PromptChange> changes;
    std::vector<PromptMeasure> measures;
    juce::String needsAccount; // "signIn" or empty
};

struct ConversationItem
{
    juce::String requestId, track, prompt, summary, state;
    bool isUndo = false;
    juce::int64 time = 0; // milliseconds since 1970, UTC
    std::vector<PromptChange> changes;
    std::vector<PromptMeasure> measures;
};

struct ConsentRequest
{
    juce::String id; // empty: no request
    juce::String what;
    int seconds = 0;
    juce::StringArray steps;
    bool running = false;

    bool isEmpty() const { return id.isEmpty(); }
    bool operator== (const ConsentRequest&) const = default;
};

struct LastRequestInfo
{
    juce::String requestId; // empty: none
    int total = 0;
    bool comparing = false;
    bool dryActive = false;
    bool levelMatched = false;
    juce::StringArray notSwitched;
    juce::String error;
};

// Readers of the brain's messages.
namespace records
{
PromptStatus promptStatusFrom (const juce::var& message);
std::vector<PromptChange> changesFrom (const juce::var& list);
std::vector<PromptMeasure> measuresFrom (const juce::var& list);
ConsentRequest consentFrom (const juce::var& message);
LastRequestInfo lastRequestFrom (const juce::var& message);

// The held record updated by a brain_info message.
BrainInfo brainInfoFrom (const BrainInfo& held, const juce::var& message);

// Merges a conversation message into the list (replace, duplicates by request id
// and time dropped, newest 50 kept).
void mergeConversation (std::vector<ConversationItem>& list, const juce::var& message);
} // namespace records
} // namespace vesk
