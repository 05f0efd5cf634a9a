#pragma once

#include "brain/Change.h"
#include "brain/base/Instance.h"
#include "brain/agent/HostGated.h"
#include "brain/jobs/JobContext.h"
#include "brain/agent/ToolUnit.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/mix/SavedStyles.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vesk::brain
{
class LogicConsent;
class Session;

// Bounds the waits of restores: a deadline that a whole undo or compare shares,
// and the flag that stops it. The default waits as long as the timings say.
struct RestoreLimits
{
    double endsAtMs = 0.0;                   // on the millisecond counter; 0 is no deadline
    const std::atomic<bool>* stop = nullptr; // may be null

    static RestoreLimits within (int budgetMs, const std::atomic<bool>* stop);
    int cap (int ms) const; // ms, cut to what is left before the deadline
    bool spent() const;     // too little is left before the deadline to try anything
    bool stopped() const noexcept { return stop != nullptr && stop->load(); }
};

// The engineer's tool desk: built once at start-up, it holds what every tool shares
// (the session, the gated mixer and Logic session, the job environment, the song
// workspace, consent and failure bundles) and the families of tools, and turns each
// function call of the model into a JSON result through their rows. Everything here
// runs on the agent's worker thread, one call at a time.
class EngineerTools
{
public:
    using Progress = std::function<void (const juce::String&)>;

    // One instance chosen from the tool arguments, or why none could be.
    struct Resolution
    {
        std::optional<Instance> instance;
        juce::String error;
    };

    // The answer of a restore: the change as put back, or a sentence and whether
    // trying again may help.
    struct RestoreResult
    {
        std::optional<Change> restored;
        juce::String error;
        bool retryable = false;
        bool unconfirmed = false; // sent, but the plug-in did not confirm it in time
    };

    using RestoreLimits = vesk::brain::RestoreLimits;

    // What the post-run mix-health pass did; the agent reads only the note.
    struct MixHealthResult
    {
        bool ran = false;      // the gate measured the finished and rough mixes
        bool tookBack = false; // groups of moves were written back
        juce::String note;
        juce::var details; // the gate's record when it ran
    };

    EngineerTools (Session& session, LogicMixer& mixer, LogicSession& logic, const juce::File& supportFolder,
                   JobTiming timing);
    ~EngineerTools();

    EngineerTools (const EngineerTools&) = delete;
    EngineerTools& operator= (const EngineerTools&) = delete;

    // One tool call, with the Logic progress scope, the consent step and the GarageBand refusal.
    juce::var call (const juce::String& name, const juce::var& args, ChangeSet& changes, Progress progress,
                    const std::atomic<bool>* cancelled);

    // The name-to-handler step of call.
    juce::var dispatch (const juce::String& name, const juce::var& args, ChangeSet& changes, Progress progress,
                        const std::atomic<bool>* cancelled);

    static juce::var declarations (bool garageBand);
    static bool isLogicOnly (const juce::String& name);
    static juce::var logicOnlyResult (const juce::String& name, const juce::var& args);
    static bool isJobTool (const juce::String& name);

    // The names the dispatch knows, in the order it compares them.
    static const juce::StringArray& toolNames();
    static int longestToolName();

    // How many calls of one model step are run; the rest are refused unrun.
    static constexpr int maxCallsPerStep = 64;

    // Writes a failure bundle for a failed call; the empty File when none was written.
    juce::File recordFailure (const juce::String& tool, const juce::var& args, const juce::String& error);

    void setConsent (LogicConsent* gate) noexcept { consentGate = gate; }
    LogicConsent* consent() const noexcept { return consentGate; }

    // The brain log that failure bundles copy their tail from.
    void setLogFile (const juce::File& file) { logFile = file; }
    juce::File reportsFolder() const;

    HostGatedMixer& gatedMixer() noexcept { return mixer; }
    HostGatedLogicSession& gatedLogic() noexcept { return logic; }
    JobEnvironment& environment() noexcept { return env; }
    const JobTiming& timing() const noexcept { return env.timing; }
    SongWorkspace& workspace() noexcept { return songWorkspace; }
    const juce::File& supportDirectory() const noexcept { return supportFolder; }
    // The musician's saved styles, which the server's style messages reach too.
    SavedStyles& savedStyles() noexcept;

    // One family of tools by its class, for the units that use another one and for tests.
    template <typename Unit>
    Unit& unit() const
    {
        for (const auto& u : units)
            if (auto* found = dynamic_cast<Unit*> (u.get()))
                return *found;
        jassertfalse; // every unit is built with the desk
        throw std::logic_error ("The tool desk has no such unit.");
    }

    // The instance a tool's arguments name.
    Resolution resolve (const juce::var& instance, const juce::var& role, const juce::StringArray& paramIds) const;
    static bool paramUsedIn (const juce::String& paramId, Role role);

    // A request starts: every unit resets what it keeps for one request.
    void useRequest (const juce::String& promptText);

    // Putting one recorded change back.
    RestoreResult restore (const Change& change, const RestoreLimits& limits = {});
    std::optional<Instance> findInstanceFor (const Change& change) const;
    // Sends what puts a change back and waits for the plug-in to report it; `what` names it ("its section levels").
    RestoreResult restoreByMessage (const Change& change, const juce::var& message, const std::function<bool (const Instance&)>& reported,
                                    const juce::String& what, const RestoreLimits& limits);
    // Polls the instance's reports until the predicate holds, the wait ends or stop is set.
    bool waitForReport (const juce::String& instanceId, const std::function<bool (const Instance&)>& confirmed,
                        int timeoutMs, const std::atomic<bool>* stop);

    // The checks the agent runs after a request's tools: the mix against the rough mix,
    // then the vocal balance against the last balance_vocals call. Each returns the
    // note for the musician (empty when all was well or nothing could be measured).
    MixHealthResult enforceMixHealth (ChangeSet& changes, Progress progress, const std::atomic<bool>* cancelled);
    juce::String enforceBalance (ChangeSet& changes, Progress progress, const std::atomic<bool>* cancelled);

    // The keys a call gains when the musician stopped (3) or declined (2) the use of
    // Logic's interface during it; other states leave the result as it is.
    static juce::var withConsentNotes (const juce::var& result, int stepState, const juce::String& skipped);

private:
    RestoreResult restoreParameter (const Change& change, const RestoreLimits& limits);
    RestoreResult restoreParamMap (const Change& change, const RestoreLimits& limits);
    RestoreResult restoreMixer (const Change& change);
    RestoreResult restoreTrack (const Change& change);
    RestoreResult restoreMute (const Change& change);
    RestoreResult restoreArrangement (const Change& change, const RestoreLimits& limits);

    Session& session;
    HostGatedMixer mixer;
    HostGatedLogicSession logic;
    JobEnvironment env;
    SongWorkspace songWorkspace;
    LogicConsent* consentGate = nullptr;
    juce::File supportFolder;
    juce::File logFile;
    std::vector<std::unique_ptr<ToolUnit>> units; // built last: they hold references to what is above
};
} // namespace vesk::brain
