/*
 * Runs each prompt or undo as a job on one worker thread and sends its result back to the instance
 * that asked. The public handlers wrap the work in a closure, launch claims the busy flag and
 * starts the thread, and runJob turns whatever the job returns or throws into one final status
 * message. finish closes a request by pushing its change set to the undo stack, measuring the
 * effect, remembering the last request, logging the exchange and learning preferences, in that
 * order. Compare switches use the same worker and busy flag, so they never overlap with a job.
 * stateLock guards the last requests and the Compare state, and threadLock guards the thread
 * object.
 */
#include "brain/agent/EngineerAgent.h"

#include "brain/ConversationLog.h"
#include "brain/LlmBackend.h"
#include "brain/PreferenceMemory.h"
#include "brain/ProjectHistory.h"
#include "brain/Session.h"
#include "brain/UndoStack.h"
#include "brain/agent/SystemPrompt.h"
#include "brain/logic/LogicConsent.h"
#include "protocol/Messages.h"

#include <thread>

namespace vesk::brain
{
namespace
{
// Returns null for pluginParam, which tells changeList to show the change's own paramId instead of
// a general word.
const char* kindWord (ChangeKind kind)
{
    switch (kind)
    {
        case ChangeKind::logicFader: return "fader";
        case ChangeKind::logicPan: return "pan";
        case ChangeKind::logicTrack: return "track";
        case ChangeKind::logicMute: return "mute";
        case ChangeKind::logicOutputPlugin: return "output plug-in";
        case ChangeKind::logicTrackPlugin: return "track plug-in";
        case ChangeKind::arrangement: return "arrangement";
        case ChangeKind::levelMap: return "section levels";
        case ChangeKind::paramMap: return "moves over time";
        case ChangeKind::noteEdits: return "note edits";
        case ChangeKind::graphSlot: return "Graph mode slot";
        case ChangeKind::pluginParam: break;
    }
    return nullptr;
}
} // namespace

EngineerAgent::EngineerAgent (Session& sessionToUse, LlmBackend& backendToUse, EngineerTools& toolsToUse,
                              UndoStack& undoStackToUse)
    : session (sessionToUse), backend (backendToUse), tools (toolsToUse), undoStack (undoStackToUse)
{
}

EngineerAgent::~EngineerAgent()
{
    // Set before the join so that a job watching the flag can end early; the join itself has no
    // time limit.
    cancelled = true;
    {
        std::lock_guard guard (threadLock);
        if (worker.joinable())
            worker.join();
    }
    // Last resort: nothing may stay set aside or bypassed. Sends fail quietly when
    // the connections are already gone.
    bool applied = false;
    {
        std::lock_guard guard (stateLock);
        applied = compareApplied;
    }
    if (applied)
    {
        // With nothing wanted, syncCompare only releases and applies nothing new. It runs on the
        // destroying thread, after the worker is joined and with stateLock free, because
        // syncCompare takes that lock itself.
        compareWanted = false;
        syncCompare();
    }
}

juce::String EngineerAgent::systemPrompt (bool garageBand)
{
    return vesk::brain::systemPrompt (garageBand);
}

// Without a provider the project is the empty string, which then serves as the key for the last
// request.
juce::String EngineerAgent::currentProject() const
{
    return projectProvider ? projectProvider() : juce::String();
}

void EngineerAgent::handlePrompt (const juce::String& instanceId, const juce::String& requestId, const juce::String& text)
{
    // Captured by value, like the text, because the job runs after this call has returned and its
    // reference arguments may be gone.
    const Origin origin { instanceId, requestId };
    launch (instanceId, requestId, [this, text, origin] (const Progress& progress) { return runPrompt (text, progress, origin); });
}

void EngineerAgent::handleUndo (const juce::String& instanceId, const juce::String& requestId)
{
    const Origin origin { instanceId, requestId };
    launch (instanceId, requestId, [this, origin] (const Progress& progress) { return runUndo (origin, progress); });
}

bool EngineerAgent::takeBusy() noexcept
{
    // The exchange lets only one of several simultaneous callers win. A failed exchange overwrites
    // expected, so each call starts with a fresh false.
    bool expected = false;
    return busy.compare_exchange_strong (expected, true);
}

bool EngineerAgent::takeBusyAfterFinish() noexcept
{
    // A request sent right after the last one's answer arrives must not be
    // refused because that job's thread has not quite let go yet.
    for (int waitedMs = 0;; ++waitedMs)
    {
        if (takeBusy())
            return true;
        // An ordinary running job leads to an immediate refusal; only a finishing one is waited
        // for, through about 2000 sleeps of 1 ms.
        if (! finishing.load() || waitedMs >= 2000)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

bool EngineerAgent::waitForIdle (int timeoutMs) const
{
    return waitUntil ([this] { return ! busy.load(); }, timeoutMs, 20);
}

bool EngineerAgent::shutdown (int jobWaitMs, int releaseMs)
{
    // Must come before cancel: launch clears cancelled and then checks closing again, so a job
    // that slips in during shutdown still starts out cancelled.
    closing = true;
    cancel();
    const bool idle = waitForIdle (jobWaitMs);
    // A Stop the musician pressed earlier must not cut the putting back short.
    stopRequested = false;
    // Skipped when the job did not end in time, because releasing Compare needs the worker that
    // job still holds.
    const bool released = idle && releaseForShutdown (releaseMs);
    return idle && released;
}

void EngineerAgent::launch (const juce::String& instanceId, const juce::String& requestId, Job job)
{
    if (closing)
    {
        session.sendTo (instanceId, statusMessage (requestId, "error",
                                                   "VeskEQ's helper is shutting down, so this request was not started.",
                                                   {}, {}));
        return;
    }
    // From here this call owns busy. Either runJob gives it back or, if the thread cannot start,
    // the catch block below does.
    if (! takeBusyAfterFinish())
    {
        session.sendTo (instanceId,
                        statusMessage (requestId, "error", "I'm still working on another request. Try again in a moment.", {}, {}));
        return;
    }

    // Assigning to a std::thread that is still joinable ends the process, so the old one is joined
    // first. Since busy was free, that thread has only its last few steps left.
    std::lock_guard guard (threadLock);
    if (worker.joinable())
        worker.join();
    cancelled = false;
    stopRequested = false;
    // A shutdown that began meanwhile cancels this job from its start.
    if (closing)
        cancelled = true;
    try
    {
        worker = std::thread ([this, instanceId, requestId, job = std::move (job)] { runJob (instanceId, requestId, job); });
    }
    catch (const std::exception& e)
    {
        // Without a worker the request cannot run; the agent must not stay busy.
        juce::Logger::writeToLog ("Engineer failed: " + juce::String (e.what()));
        busy = false;
        session.sendTo (instanceId, statusMessage (requestId, "error", "Something went wrong inside the engineer.", {}, {}));
    }
}

// Both catch clauses matter: an exception that left the thread function would terminate the
// process, and the sender would get no final answer.
void EngineerAgent::runJob (const juce::String& instanceId, const juce::String& requestId, const Job& job)
{
    const Progress progress = [this, instanceId, requestId] (const juce::String& text) {
        session.sendTo (instanceId, statusMessage (requestId, "thinking", text, {}, {}));
    };

    Outcome outcome;
    try
    {
        outcome = job (progress);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Engineer failed: " + juce::String (e.what()));
        outcome = { "error", "Something went wrong inside the engineer.", {}, {} };
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Engineer failed: an unknown error");
        outcome = { "error", "Something went wrong inside the engineer.", {}, {} };
    }

    // Raised before the answer goes out, so a client that replies at once is made to wait rather
    // than refused. busy falls first and finishing second; the other way round, a caller could
    // find busy still held with finishing already down.
    finishing = true;
    session.sendTo (instanceId, statusMessage (requestId, outcome.state, outcome.summary, outcome.changes, outcome.measures));
    busy = false;
    finishing = false;
}

EngineerAgent::Outcome EngineerAgent::finish (Request& request, ChangeSet& changes, const juce::String& state,
                                              const juce::String& summary)
{
    request.closed = true;
    undoStack.push (changes, request.project);

    Outcome outcome;
    outcome.state = state;
    outcome.summary = summary;
    outcome.changes = changes.effective().changes();

    if (state == "error" && ! outcome.changes.empty())
        outcome.summary << " Changes made before that are still in place; Undo will take them back.";

    appendSkipped (outcome);

    // An undo is neither measured nor remembered. A prompt that changed nothing also leaves the
    // project's earlier last request in place, so Compare still works on that one.
    if (! request.isUndo && ! outcome.changes.empty())
    {
        outcome.measures = measureAfter (request, outcome.changes);
        setLastRequest (request.project, { request.requestId, outcome.changes });
    }

    // Comes after the measuring and the skipped note, because the log entry stores both.
    record (request, outcome);
    learnPreferences (request, outcome);
    return outcome;
}

void EngineerAgent::appendSkipped (Outcome& outcome)
{
    auto* consent = tools.consent();
    if (consent == nullptr)
        return;
    const auto note = LogicConsent::replyNote (consent->takeSkips());
    if (note.isEmpty())
        return;
    if (outcome.summary.isNotEmpty())
        outcome.summary << "\n\n";
    outcome.summary << note;
}

std::vector<Measure> EngineerAgent::measureAfter (const Request& request, const std::vector<Change>& changes)
{
    // Without readings from before there is nothing to compare, so the settle wait, 3 seconds by
    // default, is skipped too.
    if (request.before.readings.empty())
        return {};
    if (request.progress)
        request.progress ("Measuring the result...");
    pauseFor (settleMs, &cancelled);

    const auto live = session.liveInstances();
    const auto after = BeforeAfter::take (live, juce::Time::currentTimeMillis());
    return BeforeAfter::moved (request.before, after, BeforeAfter::subjects (live, changes));
}

// The lock is released before sending, because lastRequestFor takes stateLock again for each
// instance and a std::mutex cannot be locked twice by one thread.
void EngineerAgent::setLastRequest (const juce::String& project, LastRequest last)
{
    {
        std::lock_guard guard (stateLock);
        lastRequests[project] = std::move (last);
    }
    sendLastRequest();
}

void EngineerAgent::record (const Request& request, const Outcome& outcome)
{
    // The history is saved even when no conversation log is set.
    if (conversationLog == nullptr)
    {
        if (history != nullptr)
            history->save (request.project);
        return;
    }

    const auto sender = session.find (request.instanceId);
    ConversationEntry entry;
    entry.time = juce::Time::currentTimeMillis();
    entry.requestId = request.requestId;
    entry.track = sender ? sender->trackName : juce::String();
    entry.prompt = request.promptText;
    entry.state = outcome.state;
    entry.summary = outcome.summary;
    entry.isUndo = request.isUndo;
    entry.changes = changeList (outcome.changes);
    if (! outcome.measures.empty())
        entry.measures = BeforeAfter::toVar (outcome.measures);

    conversationLog->append (request.project, entry);
    if (history != nullptr)
        history->save (request.project);

    const auto message = ConversationLog::message ({ entry }, false);
    session.broadcast (message);
    // An instance the session does not find when the entry is made is sent the message directly,
    // in addition to the broadcast.
    if (! sender && request.instanceId.isNotEmpty())
        session.sendTo (request.instanceId, message);
}

void EngineerAgent::learnPreferences (const Request& request, const Outcome& outcome)
{
    if (preferenceMemory == nullptr || request.isUndo || outcome.changes.empty())
        return;

    std::vector<PreferenceMemory::Derived> lines;
    // A request that ended in an error but made changes still reaches learn, with an empty list of
    // lines. The model is asked only when that is switched on and the backend is available, and
    // its lines follow the derived ones.
    if (outcome.state == "done")
    {
        const auto list = changeList (outcome.changes);
        lines = preferenceMemory->derive (request.promptText, list);
        if (modelPreferences && backend.isAvailable())
            for (auto& line : PreferenceMemory::deriveWithModel (backend, request.promptText, outcome.summary, list))
                lines.push_back (std::move (line));
    }
    preferenceMemory->learn (request.project, lines, juce::Time::currentTimeMillis());
}

juce::var EngineerAgent::statusMessage (const juce::String& requestId, const juce::String& state,
                                        const juce::String& summary, const std::vector<Change>& changes,
                                        const std::vector<Measure>& measures)
{
    const auto list = changeList (changes);
    juce::Array<juce::var> measureList;
    if (! measures.empty())
        if (const auto* m = BeforeAfter::toVar (measures).getArray())
            measureList = *m;
    // changeList returns an array even for no changes, which this dereference relies on.
    return wire::promptStatusMessage (requestId, state, summary, *list.getArray(), measureList);
}

juce::var EngineerAgent::changeList (const std::vector<Change>& changes)
{
    juce::Array<juce::var> list;
    for (const auto& c : changes)
    {
        // For example, a logicFader change is listed as "fader", while a pluginParam change with
        // paramId "compRatio" is listed as "compRatio".
        const char* word = kindWord (c.kind);
        list.add (wire::changeRecord (c.targetLabel, word != nullptr ? juce::String (word) : c.paramId, c.paramLabel,
                                      c.unit, c.fromDisplay, c.toDisplay, c.reason));
    }
    return list;
}

juce::var EngineerAgent::userTurn (const juce::Array<juce::var>& parts)
{
    auto* turn = new juce::DynamicObject();
    turn->setProperty ("role", "user");
    turn->setProperty ("parts", parts);
    return juce::var (turn);
}
} // namespace vesk::brain
