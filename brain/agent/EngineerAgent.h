#pragma once

#include "brain/BeforeAfter.h"
#include "brain/Change.h"
#include "brain/PromptHandler.h"
#include "brain/agent/EngineerTools.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::brain
{
class ConversationLog;
class LlmBackend;
struct LlmRequest;
class PreferenceMemory;
class ProjectHistory;
class Session;
class UndoStack;

// The engineer: takes every prompt, undo and compare that arrives over the wire and
// runs it as one job at a time on its own worker thread, reporting progress and the
// result to the instance that asked.
class EngineerAgent : public PromptHandler
{
public:
    using Progress = std::function<void (const juce::String&)>;

    struct Origin
    {
        juce::String instanceId;
        juce::String requestId;
    };

    // One prompt or undo while it runs.
    struct Request
    {
        juce::String project;
        juce::String promptText;
        juce::String instanceId;
        juce::String requestId;
        bool isUndo = false;
        Progress progress;
        BeforeAfter::Snapshot before;
        bool closed = false; // finish has started: the change set is pushed
    };

    struct Outcome
    {
        juce::String state; // "done" or "error"
        juce::String summary;
        std::vector<Change> changes;
        std::vector<Measure> measures;
    };

    struct LastRequest
    {
        juce::String requestId;
        std::vector<Change> changes;
    };

    using Job = std::function<Outcome (const Progress&)>;

    EngineerAgent (Session& session, LlmBackend& backend, EngineerTools& tools, UndoStack& undoStack);
    ~EngineerAgent() override;

    EngineerAgent (const EngineerAgent&) = delete;
    EngineerAgent& operator= (const EngineerAgent&) = delete;

    void handlePrompt (const juce::String& instanceId, const juce::String& requestId, const juce::String& text) override;
    void handleUndo (const juce::String& instanceId, const juce::String& requestId) override;
    void handleCompare (const juce::String& instanceId, bool active, bool dry) override;
    juce::var lastRequestMessage (const juce::String& instanceId) override;

    void setConversationLog (ConversationLog* log) noexcept { conversationLog = log; }
    void setPreferenceMemory (PreferenceMemory* memory) noexcept { preferenceMemory = memory; }
    void setProjectHistory (ProjectHistory* projectHistory) noexcept { history = projectHistory; }
    void setModelPreferences (bool on) noexcept { modelPreferences = on; }
    void setProjectProvider (std::function<juce::String()> provider) { projectProvider = std::move (provider); }

    // The waits of the undo retries and of the settle before the after-measure.
    void setDelays (int firstRetryMs, int secondRetryMs, int settleForMs) noexcept
    {
        retryFirstMs = firstRetryMs;
        retrySecondMs = secondRetryMs;
        settleMs = settleForMs;
    }

    // How long one undo, or one compare switch, may take in all against plug-ins
    // or a Logic that do not answer.
    void setRestoreBudget (int ms) noexcept { restoreBudgetMs = ms; }

    void cancel() noexcept { cancelled = true; }
    void stop() noexcept
    {
        stopRequested = true;
        cancelled = true;
    }
    bool waitForIdle (int timeoutMs) const;
    bool isBusy() const noexcept { return busy; }

    // The brain is going: refuses new jobs, cancels the running one and waits for it
    // (up to jobWaitMs), then puts Compare and Dry back (up to releaseMs). False
    // when either did not finish in time.
    bool shutdown (int jobWaitMs, int releaseMs);

    // Back to normal listening, for a change of Logic project.
    void endCompare();

    // Puts the mix back from Compare or Dry before the brain goes, so no instance
    // stays set aside or bypassed; false when that did not finish in time.
    bool releaseForShutdown (int timeoutMs);

    juce::String currentProject() const;

    static juce::String systemPrompt (bool garageBand);
    static juce::var statusMessage (const juce::String& requestId, const juce::String& state, const juce::String& summary,
                                    const std::vector<Change>& changes, const std::vector<Measure>& measures);
    static juce::var changeList (const std::vector<Change>& changes);
    static juce::var userTurn (const juce::Array<juce::var>& parts);
    static juce::String progressTextFor (const juce::String& tool);

private:
    // Jobs and their closing.
    void launch (const juce::String& instanceId, const juce::String& requestId, Job job);
    void runJob (const juce::String& instanceId, const juce::String& requestId, const Job& job);
    Outcome runPrompt (const juce::String& text, const Progress& progress, const Origin& origin);
    Outcome loop (Request& request, LlmRequest& model, ChangeSet& changes, const juce::String& text,
                  const Progress& progress);
    Outcome runUndo (const Origin& origin, const Progress& progress);
    Outcome undoRequest (const juce::String& project, const Progress& progress);
    EngineerTools::RestoreResult restoreWithRetries (const Change& change, const EngineerTools::RestoreLimits& limits);
    Outcome finish (Request& request, ChangeSet& changes, const juce::String& state, const juce::String& summary);
    void appendSkipped (Outcome& outcome);
    std::vector<Measure> measureAfter (const Request& request, const std::vector<Change>& changes);
    void setLastRequest (const juce::String& project, LastRequest last);
    void record (const Request& request, const Outcome& outcome);
    void learnPreferences (const Request& request, const Outcome& outcome);
    bool takeBusy() noexcept;
    bool takeBusyAfterFinish() noexcept;

    // Compare and dry listening.
    void launchCompare();
    void syncCompare();
    void releaseCompare();
    void applyLastRequestAside();
    void applyDry();
    bool settledLocked() const;
    juce::var lastRequestFor (const Instance& instance, const juce::String& project);
    void sendLastRequest();
    void clearLastRequest (const juce::String& project);
    void sendDry (bool active, const std::map<juce::String, double>& trims);
    juce::String projectOf (const Instance& instance) const;

    int retryFirstMs = 300;
    int retrySecondMs = 50;
    int settleMs = 3000;
    int restoreBudgetMs = 15000;

    mutable std::mutex stateLock;
    std::mutex compareLock;
    std::map<juce::String, LastRequest> lastRequests;

    std::atomic<bool> compareWanted { false };
    bool compareApplied = false;
    bool dryWanted = false;
    bool dryApplied = false;
    bool dryLevelMatched = false;
    juce::String compareOwner;
    juce::String asideProject;
    juce::String compareError;
    std::vector<Change> aside;

    Session& session;
    LlmBackend& backend;
    EngineerTools& tools;
    UndoStack& undoStack;
    std::function<juce::String()> projectProvider;
    ConversationLog* conversationLog = nullptr;
    PreferenceMemory* preferenceMemory = nullptr;
    ProjectHistory* history = nullptr;
    bool modelPreferences = false;

    std::atomic<bool> busy { false };
    // The job holding busy is about to let go (its last message is on its way, or
    // it is a short compare sync): a new request waits for it instead of being refused.
    std::atomic<bool> finishing { false };
    std::atomic<bool> cancelled { false };
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> closing { false }; // shutdown has begun: no new job starts
    std::mutex threadLock;
    std::thread worker;
};
} // namespace vesk::brain
