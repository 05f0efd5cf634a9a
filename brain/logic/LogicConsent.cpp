/*
 * Gates the use of Logic's interface behind the musician's answer. A Step opens a scope, and the
 * first acquire in it sends a "consent" message and blocks its thread until handleMessage, running
 * on another thread, records an answer, or until the stop flag or the timeout ends the wait. The
 * outcome then holds for the rest of that step. A refusal also holds for later steps until
 * beginRequest, and collects skips for takeSkips and replyNote. One non-recursive mutex guards the
 * shared state, so messages and callbacks are copied under it and issued after it is released.
 */
#include "brain/logic/LogicConsent.h"

#include "brain/base/Json.h"
#include "brain/logic/LogicProgressScope.h"

#include <chrono>
#include <optional>

namespace vesk::brain
{
namespace
{
// Holds the wording of one request for the length of a makeNeed call. The steps list refers to a
// temporary array, so a Row must not be kept beyond the expression that builds it.
struct Row
{
    int seconds;
    // Completes the sentence "VeskEQ needs to use Logic for ... to", while how completes "It
    // will", so both start with a bare verb and have no full stop.
    const char* what;
    const char* how;
    std::initializer_list<const char*> steps;
    // Opens a sentence in replyNote, which adds the full stop itself; byHand follows it as whole
    // sentences.
    const char* skipWhat;
    const char* byHand;
};

// Compares whole words with case; an empty list matches nothing.
bool isOneOf (const juce::String& text, std::initializer_list<const char*> words)
{
    for (const auto* w : words)
        if (text == w)
            return true;
    return false;
}

// Builds the panel's sentence and copies the literals into owned strings. A row of 30 seconds with
// "export your tracks" reads "VeskEQ needs to use Logic for about 30 seconds to export your
// tracks."
LogicConsent::Need makeNeed (const Row& row)
{
    LogicConsent::Need need;
    need.seconds = row.seconds;
    // From 60 seconds up the text says "about a minute", while need.seconds keeps the exact number
    // for the message.
    const auto duration = row.seconds >= 60 ? juce::String ("about a minute")
                                            : "about " + juce::String (row.seconds) + " seconds";
    need.text = "VeskEQ needs to use Logic for " + duration + " to " + row.what + ". It will " + row.how
              + "; don't use the mouse until it's done.";
    for (const auto* s : row.steps)
        need.steps.add (s);
    need.skipWhat = row.skipWhat;
    need.byHand = row.byHand;
    return need;
}

void log (const juce::String& line)
{
    juce::Logger::writeToLog (line);
}
} // namespace

// Takes over the gate only when no step is open. A nested step stays inactive, so the outer step's
// name, stop flag and answer remain in force. The flag is kept as a pointer and polled during a
// wait, so it must outlive the step.
LogicConsent::Step::Step (LogicConsent& g, const juce::String& name, const std::atomic<bool>* flag) : gate (g)
{
    std::lock_guard guard (gate.lock);
    if (gate.stepActive)
        return;
    active = true;
    gate.stepActive = true;
    gate.stepName = name;
    gate.stopFlag = flag;
    // A new step starts unanswered, but declinedThisRequest is left alone: a "notNow" from an
    // earlier step still counts.
    gate.state = notAsked;
    gate.currentSkip = {};
}

// Only the step that opened the gate closes it; a nested one must not end the outer step's
// permission.
LogicConsent::Step::~Step()
{
    if (active)
        gate.endStep();
}

// The timeout bounds the wait for one answer. At zero or below, the first pass of the wait loop
// already counts as "not now", unless an answer or a stop came first.
LogicConsent::LogicConsent (int timeoutMs) : answerTimeoutMs (timeoutMs) {}

// Can be replaced at any time; a send that has already copied the old sender still uses it.
void LogicConsent::setSender (std::function<void (const juce::var&)> s)
{
    std::lock_guard guard (lock);
    sender = std::move (s);
}

// Runs on the thread that delivers the "stop" message. A wait that ends through the step's stop
// flag does not call it.
void LogicConsent::setOnStopped (std::function<void()> callback)
{
    std::lock_guard guard (lock);
    onStopped = std::move (callback);
}

// Runs only when the session permission really changes, either on the thread that calls
// setSessionAllowed or on the one waiting in acquire.
void LogicConsent::setOnModeChanged (std::function<void()> callback)
{
    std::lock_guard guard (lock);
    onModeChanged = std::move (callback);
}

// Picks the wording by command, refined by the step's name where one command serves several
// purposes. The tests run from special to general, so their order matters.
LogicConsent::Need LogicConsent::describe (const juce::String& stepName, const juce::String& command)
{
    static const std::initializer_list<const char*> trackCommands { "import-audio", "new-audio-track", "rename-track", "select-track" };
    static const std::initializer_list<const char*> pluginCommands { "insert-plugin", "list-plugins", "remove-plugin", "open-plugin", "close-plugin" };

    // Tested before any command, so that a delete-track inside an undo is explained as taking back
    // the last request and not as a plain deletion.
    if (stepName == "undo")
        return makeNeed ({ 30, "take back what the last request added in Logic",
                           "select the tracks and plug-in slots it added and remove them",
                           { "Select the tracks and plug-in slots the request added", "Delete or empty them, confirming Logic's alerts" },
                           "take back the tracks and plug-ins the last request added in Logic",
                           "Undo again when you can leave Logic alone for a moment, or remove them yourself (tracks VeskEQ added end in \"(VeskEQ)\"; select one and press Cmd-Delete)." });
    if (command == "export-tracks")
        return makeNeed ({ 30, "export your tracks", "open the Export dialog and press a few keys",
                           { "Open File > Export > All Tracks as Audio Files", "Choose WAV with effect plug-ins bypassed, and a folder", "Wait while Logic writes the files" },
                           "export your tracks through Logic",
                           "Nothing is needed from you: I can listen while the song plays instead, which takes as long as the song." });
    if (isOneOf (command, trackCommands))
    {
        // Inside a matching command group the step name selects the narrower text; other names,
        // including the empty one of a temporary step, get the general text below.
        if (stepName == "duplicate_track")
            return makeNeed ({ 30, "duplicate the track", "add a track, import a copy of the audio onto it and put VeskEQ on it",
                               { "Create a new audio track below the original", "Import the copy at bar 1 through File > Import", "Put VeskEQ on the new track" },
                               "duplicate the track",
                               "In Logic, select the track, press Cmd-D for a new track with the same settings, and Option-drag its region onto it." });
        return makeNeed ({ 60, "add new tracks and import audio onto them", "create tracks, open File > Import and put VeskEQ on them",
                           { "Create a new audio track for each take", "Import each take at bar 1 through File > Import", "Put VeskEQ on the new tracks" },
                           "add the new tracks and import their audio",
                           "Ask again when you can leave Logic alone for a minute and press Go; by hand, create a track for each take and drag it in at bar 1." });
    }
    if (isOneOf (command, pluginCommands))
    {
        if (stepName == "prepare_master")
            return makeNeed ({ 15, "put VeskEQ on the Stereo Out", "open the mixer and the Stereo Out's plug-in menu",
                               { "Show the Inspector or the Mixer", "Open the Stereo Out's empty Audio FX slot", "Choose VeskEQ" },
                               "put VeskEQ on the Stereo Out",
                               "In Logic's mixer, click an empty Audio FX slot on the Stereo Out and choose VeskEQ from the Audio Units menu." });
        if (stepName == "ensure_graph_mode" || stepName == "fix_notes")
            return makeNeed ({ 20, "move VeskEQ to the first plug-in slot", "open the track's plug-in menus in the Inspector",
                               { "Show the Inspector", "Empty VeskEQ's slot", "Put VeskEQ in the first slot" },
                               "move VeskEQ to the first plug-in slot",
                               "In Logic, drag VeskEQ to the top Audio FX slot of the vocal track." });
        return makeNeed ({ 60, "put VeskEQ on your tracks", "open each track's plug-in menu in the Inspector and click a few slots",
                           { "Show the Inspector", "Open each track's first empty Audio FX slot", "Choose VeskEQ, then close its window" },
                           "put VeskEQ on your tracks",
                           "In Logic, select all tracks (click the first track header, then Cmd-A), insert VeskEQ on one of them, then insert VeskEQ on the Stereo Out." });
    }
    if (command == "delete-track")
        return makeNeed ({ 15, "delete the tracks VeskEQ added", "select each one and confirm Logic's Delete alert",
                           { "Select each track VeskEQ added", "Delete it and confirm" },
                           "delete the tracks VeskEQ added",
                           "In Logic, select each track whose name ends in \"(VeskEQ)\" and press Cmd-Delete." });
    if (command == "mute-track")
        return makeNeed ({ 5, "mute or unmute a track", "click the track's Mute button",
                           { "Click the track's Mute button" }, "mute or unmute the track",
                           "Click the track's Mute button (M) in Logic." });
    if (isOneOf (command, { "play", "stop", "go-to-start", "disarm-tracks", "dismiss-alerts" }))
        return makeNeed ({ 10, "start playback from bar 1", "close Logic's alerts, switch off record-enable on armed tracks and press Play",
                           { "Close known alerts", "Switch off record-enable", "Go to bar 1 and press Play" },
                           "start Logic through its own buttons", "Press Play in Logic from bar 1 when I ask you to." });
    if (command == "quit")
        return makeNeed ({ 10, "close Logic without saving", "choose Quit and answer Don't Save",
                           { "Choose Logic Pro > Quit Logic Pro", "Answer Don't Save" }, "close Logic", "Quit Logic yourself." });
    // A command without wording of its own still gets a truthful, general request.
    return makeNeed ({ 20, "work in Logic", "click and press a few keys in Logic",
                       { "Click and press keys in Logic's window" }, "the steps that need Logic's interface",
                       "Ask again when you can leave Logic alone for a moment and press Go." });
}

// Lists the commands that need no go-ahead. Everything else counts as driving the interface, so a
// new driver command asks until it is added here.
bool LogicConsent::drivesInterface (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return true;
    return ! isOneOf (arguments[0], { "status", "permissions", "list-tracks", "transport-state", "tempo", "preflight", "dump-ax" });
}

// This becomes the message of the driver's failed result. The second text tells its reader
// outright that a retry is pointless, because the same request would be declined again.
juce::String LogicConsent::refusal (bool wasStopped)
{
    if (wasStopped)
        return "Stopped: the musician pressed Stop, so VeskEQ left Logic alone from here on.";
    return "Not done: the musician has not let VeskEQ use Logic's interface right now (they chose Not now). This is not an error to retry.";
}

// The caller must hold the lock. The state is passed in because the same stored request is sent
// first as "ask" and later as "running", with an unchanged id.
juce::var LogicConsent::messageLocked (const juce::String& stateText) const
{
    juce::Array<juce::var> stepList;
    for (const auto& s : steps)
        stepList.add (s);
    return json::object ({ { "type", "consent" },
                           { "id", requestId },
                           { "what", what },
                           { "seconds", seconds },
                           { "steps", juce::var (stepList) },
                           { "state", stateText } });
}

// Needs the lock and a requestId that is still set, so callers build this message before they
// clear the id.
juce::var LogicConsent::doneMessageLocked (const juce::String& outcome) const
{
    return json::object ({ { "type", "consent_done" }, { "id", requestId }, { "outcome", outcome } });
}

// Records a refusal, with the lock held. State and flag are set before the search for duplicates,
// so they hold even when the skip is already listed.
void LogicConsent::declineLocked (const Need& need)
{
    state = declined;
    declinedThisRequest = true;
    currentSkip = { need.skipWhat, need.byHand };
    // Several steps can be refused for the same purpose. Two that would both "put VeskEQ on your
    // tracks" leave one entry, so the reply names it once.
    for (const auto& s : skips)
        if (s.what == currentSkip.what)
            return;
    skips.push_back (currentSkip);
}

// Copies the sender under the lock and calls it without, because it may call back into the gate.
// Call it with the lock released; a void message or an unset sender is dropped.
void LogicConsent::send (const juce::var& message)
{
    std::function<void (const juce::var&)> s;
    {
        std::lock_guard guard (lock);
        s = sender;
    }
    if (message.isObject() && s)
        s (message);
}

// Closes the open step and forgets its answer and its stop flag, which may be gone once the step
// has ended.
void LogicConsent::endStep()
{
    juce::var done;
    {
        std::lock_guard guard (lock);
        // An id is left only when the step was let go and not stopped. Refusals and stops clear it
        // after preparing their own closing message, so the panel gets one "consent_done" per
        // request.
        if (requestId.isNotEmpty())
            done = doneMessageLocked ("done");
        requestId.clear();
        asking = false;
        stepActive = false;
        stepName.clear();
        stopFlag = nullptr;
        state = notAsked;
    }
    if (done.isObject())
        send (done);
}

// Returns at once when the step already has an answer, so one step asks at most once. Otherwise it
// may block for up to the answer timeout; call it without holding locks that the answering thread
// needs.
bool LogicConsent::acquire (const juce::String& command)
{
    // Gives a command outside any step a step of its own. It is declared before the guard below so
    // that it is destroyed after it: its destructor takes the same mutex and would deadlock if the
    // guard still held it.
    std::optional<Step> temporary;
    {
        std::unique_lock guard (lock);
        const bool needStep = ! stepActive;
        // Step's constructor locks the mutex itself, so it must be free here. If another thread
        // opens a step in between, the temporary one simply stays inactive.
        guard.unlock();
        if (needStep)
            temporary.emplace (*this, juce::String(), nullptr);
    }

    std::unique_lock guard (lock);
    if (state == running)
        return true;
    // After a stop in mid-step, later commands of the same step end here without a new question.
    if (state == declined || state == stopped)
        return false;

    const auto need = describe (stepName, command);
    // An earlier step of this request was refused: the musician isn't asked again, but this action
    // is still recorded for the reply.
    if (declinedThisRequest)
    {
        declineLocked (need);
        return false;
    }

    // Ids run "c-1", "c-2" and so on. handleMessage compares them, so a late answer to an older
    // request can't settle this one.
    requestId = "c-" + juce::String (nextId++);
    what = need.text;
    seconds = need.seconds;
    steps = need.steps;

    // With session permission nothing is asked, but the request is still announced, and its id
    // stays set so that the musician can press Stop.
    if (allowedForSession)
    {
        state = running;
        asking = false;
        const auto message = messageLocked ("running");
        guard.unlock();
        send (message);
        return true;
    }

    // These are set before the lock is released and the question sent. An answer may arrive before
    // send returns, and a later reset would erase it.
    asking = true;
    answer = noAnswer;
    answerSession = false;
    const auto askMessage = messageLocked ("ask");
    guard.unlock();
    log ("Logic's interface: asking (" + command + "): " + need.text);
    send (askMessage);
    LogicProgressScope::report ("Waiting for your go-ahead to use Logic...");
    guard.lock();

    bool timedOut = false;
    // The answer may have come while the lock was free, with its notification already spent, so it
    // is checked before any waiting.
    if (answer == noAnswer)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (answerTimeoutMs);
        while (answer == noAnswer)
        {
            // The stop flag is an atomic that wakes nobody, hence the short waits of 50 ms. It is
            // tested before the deadline, so a stop wins over a timeout when both hold.
            if (stopFlag != nullptr && stopFlag->load())
                answer = answerStop;
            else if (std::chrono::steady_clock::now() >= deadline)
            {
                // Silence counts as "notNow" and so declines the rest of the request too; only the
                // outcome sent to the panel and the log line differ.
                answer = answerNotNow;
                timedOut = true;
            }
            else
                answered.wait_for (guard, std::chrono::milliseconds (50));
        }
    }
    asking = false;

    if (answer == answerGo)
    {
        state = running;
        // The permission may have been switched on elsewhere during the wait, so the callback is
        // tied to a real change.
        const bool newlyAllowed = answerSession && ! allowedForSession;
        if (answerSession)
            allowedForSession = true;
        // The requestId stays set while the step runs: Stop must match it, and currentMessage
        // shows it to a new panel.
        const auto message = messageLocked ("running");
        auto modeChanged = onModeChanged;
        guard.unlock();
        log ("Logic's interface: go");
        send (message);
        if (newlyAllowed && modeChanged)
            modeChanged();
        return true;
    }

    if (answer == answerNotNow)
    {
        declineLocked (need);
        const auto message = doneMessageLocked (timedOut ? "timedOut" : "declined");
        // Without an id, further answers to this request are ignored and endStep sends no second
        // closing message.
        requestId.clear();
        guard.unlock();
        log (timedOut ? "Logic's interface: no answer, taken as not now" : "Logic's interface: not now");
        send (message);
        return false;
    }

    // A stop records no skip and leaves declinedThisRequest as it was, unlike "notNow".
    state = stopped;
    const auto message = doneMessageLocked ("stopped");
    requestId.clear();
    guard.unlock();
    log ("Logic's interface: stopped");
    send (message);
    return false;
}

// Tells whether acquire would succeed in the current step without a question. It is a snapshot and
// may be outdated once the lock is released.
bool LogicConsent::heldWithoutAsking() const
{
    std::lock_guard guard (lock);
    return state == running || (state == notAsked && ! declinedThisRequest && allowedForSession);
}

// Returns the private enum as a number. LogicDriver compares it with 3 for stopped, so the enum's
// values must not shift.
int LogicConsent::stepState() const
{
    std::lock_guard guard (lock);
    return state;
}

// Empty until the step is refused. It survives the end of the step and is cleared when the next
// one opens.
LogicConsent::Skip LogicConsent::stepSkip() const
{
    std::lock_guard guard (lock);
    return currentSkip;
}

bool LogicConsent::sessionAllowed() const
{
    std::lock_guard guard (lock);
    return allowedForSession;
}

// Setting the value it already has does nothing, so the callback can't cause an endless echo. A
// question already waiting is not answered by this; it applies from the next unanswered acquire.
void LogicConsent::setSessionAllowed (bool allowed)
{
    std::function<void()> modeChanged;
    {
        std::lock_guard guard (lock);
        if (allowedForSession == allowed)
            return;
        allowedForSession = allowed;
        modeChanged = onModeChanged;
    }
    log (allowed ? "Logic's interface: allowed for this session" : "Logic's interface: ask each time");
    if (modeChanged)
        modeChanged();
}

juce::String LogicConsent::modeField() const
{
    return sessionAllowed() ? "session" : "ask";
}

void LogicConsent::handleMessage (const juce::var& message)
{
    const auto type = message["type"].toString();
    if (type == "consent_mode")
    {
        // A missing member reads as false, which means asking each time.
        setSessionAllowed (static_cast<bool> (message["allowSession"]));
        return;
    }
    if (type != "consent")
        return;

    const auto id = message["id"].toString();
    const auto answerText = message["answer"].toString();
    juce::var done;
    std::function<void()> stoppedCallback;
    {
        std::lock_guard guard (lock);
        // An empty id is refused explicitly, because requestId is also empty when no request is
        // open.
        if (id.isEmpty() || id != requestId)
            return;
        if (asking)
        {
            // The first answer stands until acquire has picked it up; a second click can't change
            // it.
            if (answer != noAnswer)
                return;
            if (answerText == "go")
            {
                answer = answerGo;
                // Session permission is read only together with "go".
                answerSession = static_cast<bool> (message["session"]);
            }
            else if (answerText == "notNow")
            {
                answer = answerNotNow;
                answerSession = false;
            }
            else if (answerText == "stop")
            {
                answer = answerStop;
                answerSession = false;
                stoppedCallback = onStopped;
            }
            else
            {
                return;
            }
            answered.notify_all();
            // The thread waiting in acquire sends the messages for the answer. Only a stop goes on
            // from here, to the log line and the callback, with done left void.
            if (answer != answerStop)
                return;
        }
        else
        {
            // Once the step is running, "stop" is the only answer with a meaning; acquire is no
            // longer waiting, so this branch changes the state and prepares the closing message
            // itself.
            if (answerText != "stop" || state != running)
                return;
            state = stopped;
            done = doneMessageLocked ("stopped");
            requestId.clear();
            stoppedCallback = onStopped;
        }
    }
    log ("Logic's interface: the musician pressed Stop");
    if (done.isObject())
        send (done);
    if (stoppedCallback)
        stoppedCallback();
}

// An id is set only while a request is being asked or is running, so those two states cover all
// that a new panel must be shown.
juce::var LogicConsent::currentMessage() const
{
    std::lock_guard guard (lock);
    if (requestId.isEmpty())
        return {};
    return messageLocked (asking ? "ask" : "running");
}

// Call before the steps of a new request; otherwise a refusal from the previous one would still
// decline them unasked.
void LogicConsent::beginRequest()
{
    std::lock_guard guard (lock);
    declinedThisRequest = false;
    skips.clear();
}

std::vector<LogicConsent::Skip> LogicConsent::takeSkips()
{
    std::lock_guard guard (lock);
    auto taken = std::move (skips);
    // A moved-from vector has no guaranteed content, so it is cleared to start empty.
    skips.clear();
    return taken;
}

// No skips give an empty text, one gives a single paragraph, and more give a line per skip under
// the shared lead.
juce::String LogicConsent::replyNote (const std::vector<Skip>& list)
{
    const juce::String lead ("Skipped, because VeskEQ did not have your go-ahead to use Logic's interface:");
    if (list.empty())
        return {};
    if (list.size() == 1)
        return lead + " " + list.front().what + ". " + list.front().byHand;
    auto note = lead;
    for (const auto& s : list)
        note << "\n- " << s.what << ". " << s.byHand;
    return note;
}
} // namespace vesk::brain
