#pragma once

#include "brain/Change.h"
#include "brain/agent/DoNoHarm.h"
#include "brain/agent/HostGated.h"
#include "brain/analysis/AnalysisTakeReview.h"
#include "brain/base/Instance.h"
#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/mix/GenreReference.h"
#include "brain/mix/SavedStyles.h"
#include "brain/mix/StyleTable.h"
#include "brain/moves/MapSpan.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

// The engineer's tool desk: built once at start-up, it owns what the tools share and
// turns each function call of the model into a JSON result. Everything here runs on
// the agent's worker thread, one call at a time.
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
    const mix::ReferenceSet& references() const noexcept { return genreReferences; }
    SavedStyles& savedStyles() noexcept { return styles; }
    guard::State& guardState() noexcept { return guardNow; }

    // Session reading and instance resolution.
    Resolution resolve (const juce::var& instance, const juce::var& role, const juce::StringArray& paramIds) const;
    static bool paramUsedIn (const juce::String& paramId, Role role);
    juce::var getSession() const;
    juce::var getTrackDetail (const juce::var& args) const;
    juce::var getMaskingReport() const;
    juce::var detailOf (const Instance& instance, bool full) const;

    // The one way tools write plug-in parameters.
    juce::var setPluginParams (const juce::var& args, ChangeSet& changes);

    // Mode and key.
    juce::var setMode (const juce::var& args, ChangeSet& changes);
    juce::var applyDetectedKey (const juce::var& args, ChangeSet& changes);
    static juce::String inputTypeForMedianHz (double hz);

    // Section levels.
    juce::var setSectionLevel (const juce::var& args, ChangeSet& changes, const JobContext& ctx, bool setting);
    RestoreResult restoreLevelMap (const Change& change, const RestoreLimits& limits = {});

    // Styles.
    juce::var getStyle (const juce::var& args);
    juce::var saveStyle (const juce::var& args);
    juce::var renameStyle (const juce::var& args);
    juce::var deleteStyle (const juce::var& args);
    juce::var snapshotRole (const std::vector<Instance>& instances) const;
    juce::String classOfInstance (const Instance& instance) const;

    // Logic's mixer.
    juce::var getLogicMixer();
    juce::var checkLogicReady();
    juce::var setLogicFader (const juce::var& args, ChangeSet& changes);
    juce::var setLogicPan (const juce::var& args, ChangeSet& changes);
    bool noteTrackPosition (const juce::String& trackName);
    std::optional<MackieStrip> findTrackSettled (const juce::String& trackName);
    juce::StringArray restoreOtherStrips (const juce::String& movedTrack, const juce::String& foundStrip,
                                          const std::vector<MackieStrip>& before);
    bool retryOnceSettled (const std::function<bool()>& operation);

    // Putting one recorded change back.
    RestoreResult restore (const Change& change, const RestoreLimits& limits = {});
    std::optional<Instance> findInstanceFor (const Change& change) const;

    // The do-no-harm guard: each request's allowance, and the caps every
    // set_plugin_params call passes through (unless values are being taken back).
    void useRequest (const juce::String& promptText);
    juce::var applyGuardrails (const Instance& instance, const juce::var& params, std::vector<guard::Capped>& capped);
    // How loud the instance's loud phrases are in the current capture, in dB.
    std::optional<double> loudLevelDb (const Instance& instance);

    // The post passes and the mix tools; until they exist they change nothing
    // and the mix tools answer that they are not available.
    MixHealthResult enforceMixHealth (ChangeSet& changes, Progress progress, const std::atomic<bool>* cancelled);
    // Solves the master limiter's drive again for its target; a sentence, or empty when nothing was done.
    juce::String resolveLimiterDrive (ChangeSet& changes, const JobContext& context);
    // The post-run vocal balance check: the note for the musician, empty when all was well or nothing could be measured.
    juce::String enforceBalance (ChangeSet& changes, Progress progress, const std::atomic<bool>* cancelled);
    // The vocal stack set against the beat; the last arguments that were not a preview are kept for the check.
    juce::var balanceVocals (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    const juce::var& balanceArgs() const noexcept { return lastBalanceArgs; }
    RestoreResult restoreParamMap (const Change& change, const RestoreLimits& limits = {});

    // Logic's tracks and the master: putting VeskEQ where it is needed.
    juce::var prepareMaster (ChangeSet& changes, const JobContext& context);
    juce::var addVeskEqEverywhere (const juce::var& args, ChangeSet& changes, const JobContext& context);
    juce::var duplicateTrack (const juce::var& args, ChangeSet& changes, const JobContext& context);

    // Carrying an instance's settings over to a re-created one: its state as JSON,
    // the wait for the new instance, and the state sent to it (the problems, or empty).
    static juce::var instanceState (const Instance& instance);
    std::optional<Instance> waitForNewInstance (const juce::String& trackName, const std::set<juce::String>& knownIds,
                                                const JobContext& context) const;
    juce::String restoreInstanceState (const juce::String& instanceId, const juce::var& state);

    // Moves over time. Every tool that writes them reads the instance's list through
    // movesTarget, builds the whole new list and hands both to commitMoves, which
    // sends it, records one Change and waits briefly for the plug-in's report.
    std::optional<juce::String> movesTarget (const juce::var& args, bool vocalOnly, const juce::StringArray& wanted,
                                             std::optional<Instance>& instance, std::vector<moves::MapSpan>& current) const;
    juce::var commitMoves (const Instance& instance, const std::vector<moves::MapSpan>& before,
                           const std::vector<moves::MapSpan>& after, const juce::String& reason, const juce::String& tool,
                           ChangeSet& changes, const JobContext& ctx, const juce::var& setReport);
    juce::var setSectionParams (const juce::var& args, ChangeSet& changes, const JobContext& ctx, bool clear);
    juce::var sweepParam (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var rideVocal (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var throwDelay (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var openSpace (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var accentVocal (const juce::var& args, ChangeSet& changes, const JobContext& ctx);

    // The vocal gate. Its take review is a seam: tests hand it what a review found.
    using TakeReviewer = std::function<analysis::TakeReview (const juce::File& folder, const analysis::SongModel& song)>;
    juce::var gateVocals (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    void setTakeReviewer (TakeReviewer reviewer); // empty: the real review

    // Restores of the kinds the Logic and note tools record.
    RestoreResult restoreOutputPlugin (const Change& change, const RestoreLimits& limits = {});
    RestoreResult restoreTrackPlugin (const Change& change);
    RestoreResult restoreNoteEdits (const Change& change, const RestoreLimits& limits = {});
    RestoreResult restoreGraphSlot (const Change& change);

    // Graph mode: VeskEQ seated first on its strip so Logic binds it to the audio region.
    struct GraphOutcome
    {
        juce::String status; // "already_bound", "unavailable", "failed", "needs_permission", "not_connected", "reseated", "not_bound"
        juce::var result;
        juce::String instanceId; // the instance to work with afterwards
    };
    GraphOutcome ensureGraphFor (const Instance& instance, bool allowMovingOther, const JobContext& ctx);
    juce::var ensureGraphMode (const juce::var& args, const JobContext& ctx);
    // The plug-in names of a strip's slots joined by "|", trailing free slots dropped.
    static juce::String slotLayout (const std::vector<LogicPluginSlot>& slots);
    // "1 VeskEQ, 3 EQ", or "no plug-ins".
    static juce::String layoutWords (const juce::String& layout);

    // The note tools.
    juce::var getNotes (const juce::var& args) const;
    juce::var editNotes (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var fixNotes (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    // Adds a "notePass" hint to every track of a take review with a pitch finding.
    void annotateTakeReview (juce::var& result) const;
    // "A4" 69, "C#5" 73, "Bb3" 58; nothing for anything else.
    static std::optional<int> midiOfPitchName (const juce::String& name);


    // The keys a call gains when the musician stopped (3) or declined (2) the use of
    // Logic's interface during it; other states leave the result as it is.
    static juce::var withConsentNotes (const juce::var& result, int stepState, const juce::String& skipped);

    // Records the imported tracks a delivery result lists in the song workspace.
    void noteImportedTracks (const juce::var& result);

private:
    RestoreResult restoreParameter (const Change& change, const RestoreLimits& limits);
    // Sends what puts a change back and waits for the plug-in to report it; `what` names it ("its section levels").
    RestoreResult restoreByMessage (const Change& change, const juce::var& message, const std::function<bool (const Instance&)>& reported,
                                    const juce::String& what, const RestoreLimits& limits);
    // Polls the instance's reports until the predicate holds, the wait ends or stop is set.
    bool waitForReport (const juce::String& instanceId, const std::function<bool (const Instance&)>& confirmed,
                        int timeoutMs, const std::atomic<bool>* stop);
    RestoreResult restoreMixer (const Change& change);
    RestoreResult restoreTrack (const Change& change);
    RestoreResult restoreMute (const Change& change);
    RestoreResult restoreArrangement (const Change& change, const RestoreLimits& limits);
    juce::var moveStrip (const juce::var& args, ChangeSet& changes, bool fader);

    Session& session;
    StyleTable styleTable;
    SavedStyles styles;
    guard::State guardNow;
    HostGatedMixer mixer;
    HostGatedLogicSession logic;
    JobEnvironment env;
    SongWorkspace songWorkspace;
    mix::ReferenceSet genreReferences = mix::ReferenceSet::embedded();
    LogicConsent* consentGate = nullptr;
    TakeReviewer takeReviewer;
    std::map<juce::String, juce::var> levelMapsSent; // this request's last level map per instance
    juce::var lastBalanceArgs; // of the last balance_vocals call that was not a preview
    juce::File supportFolder;
    juce::File logFile;
};
} // namespace vesk::brain
