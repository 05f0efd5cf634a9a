/*
 * Carries out LogicSession operations by running the driver and turning its outcomes into results
 * with readable messages. Calls go through one of two retry helpers: plain() for those that may be
 * repeated, activateOnly() for those that change the project. Availability, project, notes and
 * settings link come from a cached status that refreshStatus() renews; stateLock guards the cached
 * fields and refreshLock lets one refresh run at a time. setupNotes() and settingsUrl() only read
 * that cache, so call isAvailable() or unavailableReason() first.
 */
#include "brain/logic/DriverLogicSession.h"

#include "common/PlatformTexts.h"

#include <chrono>
#include <optional>

namespace vesk::brain
{
namespace
{
// Drops the typed value of an outcome and keeps the common fields, so simple() and describe() can
// serve driver calls of different kinds.
template <typename Outcome>
DriverResult asResult (const Outcome& o)
{
    DriverResult r;
    r.ok = o.ok;
    r.error = o.error;
    r.step = o.step;
    r.message = o.message;
    r.json = o.json;
    return r;
}

// Permission texts must name the process that the permission is asked for; the fallback covers a
// status that reports none.
juce::String responsibleName (const LogicDriver::Outcome<LogicDriver::StatusInfo>& status)
{
    return status.value.responsibleProcess.isNotEmpty() ? status.value.responsibleProcess : juce::String ("VeskBrain");
}

const char* const ownPlugin = "VeskEQ";
} // namespace

// Real sleeping and the steady clock are the defaults. Either function may be empty: the retry
// helpers then do not wait, and now() reads the steady clock directly.
DriverLogicSession::DriverLogicSession (Timing t, LogicDriver& d) : timing (t), driver (d)
{
    sleeper = [] (int ms) { juce::Thread::sleep (ms); };
    clock = steadyMs;
}

// Counts from an arbitrary start, so values are good only for differences and not as a time of
// day.
juce::int64 DriverLogicSession::steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

juce::int64 DriverLogicSession::now() const
{
    return clock ? clock() : steadyMs();
}

// Runs the call at most three times. With retryable failures throughout, that is run,
// retryDelay1Ms, run, retryDelay2Ms, run, and the third outcome is returned whatever it is. An
// error that is not retryable ends the loop at once.
template <typename Run>
auto DriverLogicSession::plain (Run&& run) const
{
    auto r = run();
    for (int attempt = 1; attempt < 3 && ! r.ok && LogicDriver::isRetryable (r.error); ++attempt)
    {
        if (sleeper)
            sleeper (attempt == 1 ? timing.retryDelay1Ms : timing.retryDelay2Ms);
        r = run();
    }
    return r;
}

// Has the same limit and delays as plain(), but the failed step must also be "activate". A
// retryable error in a later step goes back to the caller after that run.
template <typename Run>
auto DriverLogicSession::activateOnly (Run&& run) const
{
    // Operations that change the project are repeated only when Logic could not
    // be brought to the front: anything later may already have changed it.
    auto r = run();
    for (int attempt = 1; attempt < 3 && ! r.ok && LogicDriver::isRetryable (r.error) && r.step == "activate"; ++attempt)
    {
        if (sleeper)
            sleeper (attempt == 1 ? timing.retryDelay1Ms : timing.retryDelay2Ms);
        r = run();
    }
    return r;
}

LogicResult DriverLogicSession::simple (const DriverResult& r) const
{
    if (r.ok)
        return { true, {} };
    return { false, describe (r) };
}

// Builds the sentence shown to the user. A retryable failure with message "the menu did not open"
// and step "menu" becomes "the menu did not open. (step: menu) This may work if tried again." An
// error that is not retryable gets no added full stop and no last sentence.
juce::String DriverLogicSession::describe (const DriverResult& r)
{
    if (r.error == DriverError::userBusy)
        return "You were using the mouse or keyboard the whole time, so I did not touch Logic. Let go of them for a couple of seconds and ask again.";
    // These messages stand alone, without step or retry hint. With an empty message the general
    // wording below is used.
    if ((r.error == DriverError::unsupportedLanguage || r.error == DriverError::notAllowed) && r.message.isNotEmpty())
        return r.message;
    auto text = r.message.isNotEmpty() ? r.message : toString (r.error);
    const bool retryable = LogicDriver::isRetryable (r.error);
    // The driver's messages are clauses; the sentence after one needs its full stop.
    if (const auto trimmed = text.trimEnd(); retryable && ! trimmed.endsWithChar ('.') && ! trimmed.endsWithChar ('!') && ! trimmed.endsWithChar ('?'))
        text = trimmed + ".";
    if (r.step.isNotEmpty())
        text << " (step: " << r.step << ")";
    if (retryable)
        text << " This may work if tried again.";
    return text;
}

// An empty return means Logic can be used, and isAvailable() relies on that. For a successful
// status the order matters: a stopped Logic is reported before a language problem, and that before
// a missing project.
juce::String DriverLogicSession::reasonFor (const LogicDriver::Outcome<LogicDriver::StatusInfo>& status)
{
    const auto& s = status.value;
    if (status.ok)
    {
        if (! s.logicRunning)
            return "Logic Pro is not running.";
        if (s.languageProblem.isNotEmpty())
            return s.languageProblem;
        if (s.project.isNotEmpty())
            return {};
        return "Logic has no project open.";
    }

    const auto n = responsibleName (status);
    if (status.error == DriverError::cliMissing)
        return "VeskEQ's Logic driver is not installed. " + status.message;
    if (status.error == DriverError::accessibilityDenied)
        return platform::accessibilityDenied (n);
    if (status.error == DriverError::logicNotRunning)
        return "Logic Pro is not running.";
    if (status.error == DriverError::noProject)
        return "Logic has no project window open (a start dialog or an alert may be in the way).";
    if (status.error == DriverError::unsupportedLanguage && s.languageProblem.isNotEmpty())
        return s.languageProblem;
    // Errors without a text of their own here get the general wording, including the retry hint
    // where it applies.
    return describe (asResult (status));
}

// A denied automation permission yields a note, not a reason, so it does not by itself make the
// session unavailable.
juce::StringArray DriverLogicSession::notesFor (const LogicDriver::Outcome<LogicDriver::StatusInfo>& status)
{
    if (status.value.automation != "denied")
        return {};
    const auto n = responsibleName (status);
    return { platform::automationDenied (n) };
}

// Accessibility comes first, so when both permissions are denied the link leads to that one.
juce::String DriverLogicSession::settingsUrlFor (const LogicDriver::Outcome<LogicDriver::StatusInfo>& status)
{
    if (status.error == DriverError::accessibilityDenied)
        return platform::texts().accessibilitySettings;
    if (status.value.automation == "denied")
        return platform::texts().automationSettings;
    return {};
}

// Holding refreshLock throughout makes a second caller wait and then find the fresh cache instead
// of starting another driver run. stateLock is released while the driver runs and sleeps, so
// setupNotes() and settingsUrl() are not held up.
void DriverLogicSession::refreshStatus() const
{
    std::lock_guard<std::mutex> serial (refreshLock);
    {
        std::lock_guard<std::mutex> g (stateLock);
        // A cached time later than now (a clock that stepped back) is stale.
        const auto age = now() - lastStatusAt;
        // Zero means that no status is cached: requestPermissions() sets it to force a new run.
        if (lastStatusAt != 0 && age >= 0 && age < timing.statusCacheMs)
            return;
    }

    const auto status = plain ([this] { return driver.status(); });
    const auto newReason = reasonFor (status);
    const auto newNotes = notesFor (status);
    const auto newLink = settingsUrlFor (status);

    // "Seen" means this status can be believed about the project, even if a language problem makes
    // Logic unusable. "Gone" means Logic is not running. Anything else, such as a timeout, says
    // nothing certain about the project.
    const bool seen = newReason.isEmpty() || (status.ok && status.value.languageProblem.isNotEmpty());
    const bool gone = (status.ok && ! status.value.logicRunning) || (! status.ok && status.error == DriverError::logicNotRunning);
    bool keep = false;
    // Called without stateLock but with refreshLock held, so the callback must not call
    // isAvailable(), unavailableReason() or currentProject() on this object: they would lock the
    // same mutex again.
    if (! seen && ! gone && keepProjectWhile)
        keep = keepProjectWhile();

    // Taken after the run and its retries, so the cache age counts from when the answer arrived.
    const auto t = now();
    std::lock_guard<std::mutex> g (stateLock);
    reason = newReason;
    notes = newNotes;
    settingsLink = newLink;
    lastStatusAt = t;
    if (seen)
    {
        projectName = status.value.project;
        projectPath = status.value.projectPath;
        lastProjectAt = t;
    }
    else if (gone)
    {
        projectName.clear();
        projectPath.clear();
    }
    else if (keep)
    {
        // Restarts the memory period, so the project stays known for as long as the callback
        // agrees.
        lastProjectAt = t;
    }
    else if (t - lastProjectAt > timing.projectMemoryMs || t < lastProjectAt)
    {
        // The last sighting is older than projectMemoryMs, or the clock stepped back. Before that
        // point an uncertain status leaves name and path alone, so a brief failure does not lose
        // the project.
        projectName.clear();
        projectPath.clear();
    }
}

bool DriverLogicSession::isAvailable() const
{
    refreshStatus();
    std::lock_guard<std::mutex> g (stateLock);
    return reason.isEmpty();
}

juce::String DriverLogicSession::unavailableReason() const
{
    refreshStatus();
    std::lock_guard<std::mutex> g (stateLock);
    return reason;
}

juce::StringArray DriverLogicSession::setupNotes() const
{
    std::lock_guard<std::mutex> g (stateLock);
    return notes;
}

juce::String DriverLogicSession::settingsUrl() const
{
    std::lock_guard<std::mutex> g (stateLock);
    return settingsLink;
}

// The cached status is dropped whether or not the request succeeded, so the next availability
// check asks the driver again.
LogicResult DriverLogicSession::requestPermissions()
{
    const auto r = driver.requestPermissions();
    {
        std::lock_guard<std::mutex> g (stateLock);
        lastStatusAt = 0;
    }
    return simple (r);
}

// Can return a remembered project while isAvailable() is false; a name or a path alone is enough.
std::optional<LogicProject> DriverLogicSession::currentProject()
{
    refreshStatus();
    std::lock_guard<std::mutex> g (stateLock);
    if (projectPath.isEmpty() && projectName.isEmpty())
        return std::nullopt;
    return LogicProject { projectName, projectPath };
}

LogicTrackList DriverLogicSession::listTracks()
{
    const auto r = plain ([this] { return driver.listTracks(); });
    LogicTrackList list;
    if (! r.ok)
    {
        list.message = describe (asResult (r));
        return list;
    }
    list.ok = true;
    // A track for which the driver gives no type is listed as "audio".
    for (const auto& t : r.value)
        list.tracks.push_back ({ t.index, t.name, t.muted, t.type.isEmpty() ? juce::String ("audio") : t.type });
    return list;
}

LogicResult DriverLogicSession::selectTrack (int trackIndex)
{
    return simple (asResult (plain ([&] { return driver.selectTrack (trackIndex); })));
}

NewLogicTrack DriverLogicSession::newAudioTrack (const juce::String& name)
{
    const auto r = activateOnly ([&] { return driver.newAudioTrack (name, true); });
    NewLogicTrack t;
    if (! r.ok)
    {
        t.message = describe (asResult (r));
        return t;
    }
    t.ok = true;
    t.index = r.value.index;
    // The driver's index starts at 1 and the list position at 0: index 5 becomes position 4.
    t.listPosition = r.value.index - 1;
    return t;
}

LogicResult DriverLogicSession::importAudio (const juce::File& file, int trackIndex)
{
    // The import depends on the playhead, so a failed move ends the job before anything is added.
    // The move may be repeated freely, the import only under the activateOnly() rule.
    const auto start = plain ([this] { return driver.goToStart(); });
    if (! start.ok)
        return { false, "Could not move Logic's playhead to bar 1: " + describe (start) };
    return simple (activateOnly ([&] { return driver.importAudio (file, trackIndex); }));
}

ExportedTracks DriverLogicSession::exportTracks (const juce::File& folder)
{
    const auto r = activateOnly ([&] { return driver.exportTracks (folder); });
    ExportedTracks out;
    if (! r.ok)
    {
        out.message = describe (r);
        return out;
    }
    // Only plain names inside the folder: getChildFile would follow "../" and
    // absolute paths, and later jobs move these files.
    for (const auto& f : LogicDriver::parseExportedFiles (r.json))
        if (f.name.isNotEmpty() && ! f.name.containsChar ('/') && f.name != "." && f.name != ".."
            && ! f.name.containsChar (0))
            out.files.push_back (folder.getChildFile (f.name));
    // Names that were skipped do not fail the export as long as one usable file is left.
    out.ok = ! out.files.empty();
    if (! out.ok)
        out.message = "Logic reported the export finished but wrote no files.";
    return out;
}

LogicResult DriverLogicSession::insertVeskEq (int trackIndex)
{
    return simple (activateOnly ([&] { return driver.insertPlugin (trackIndex, ownPlugin, 1); }));
}

// Looks before inserting, so a second call does not add a second VeskEQ. If the slots cannot be
// read it inserts nothing, because it could not tell whether one is already there.
LogicResult DriverLogicSession::insertVeskEqOnOutput()
{
    const auto list = plain ([this] { return driver.listPlugins (LogicDriver::PluginTarget::output()); });
    if (! list.ok)
        return { false, "Could not read the Stereo Out's plug-in slots, so nothing was inserted: " + describe (asResult (list)) };
    if (list.value.contains (ownPlugin))
        return { true, {} };
    return simple (activateOnly ([this] { return driver.insertPluginOnOutput (ownPlugin); }));
}

std::optional<bool> DriverLogicSession::outputHasVeskEq()
{
    const auto list = plain ([this] { return driver.listPlugins (LogicDriver::PluginTarget::output()); });
    // A failed read stays distinct from false, which means that the slots were read and hold no
    // VeskEQ.
    if (! list.ok)
        return std::nullopt;
    return list.value.contains (ownPlugin);
}

LogicPluginList DriverLogicSession::listPlugins (int trackIndex)
{
    // Track index -1 stands for the Stereo Out, here and in removeVeskEq().
    const auto target = trackIndex == -1 ? LogicDriver::PluginTarget::output() : LogicDriver::PluginTarget::track (trackIndex);
    const auto r = plain ([&] { return driver.listPlugins (target); });
    LogicPluginList list;
    if (! r.ok)
    {
        list.message = describe (asResult (r));
        return list;
    }
    list.ok = true;
    for (const auto& s : r.value.slots)
        list.slots.push_back ({ s.slot, s.plugin });
    list.audio = r.value.audio;
    return list;
}

LogicInsert DriverLogicSession::insertVeskEqInFirstFreeSlot (int trackIndex)
{
    // Slot 0 asks the driver for the first free slot, so the slot actually used has to come from
    // its reply.
    const auto r = activateOnly ([&] { return driver.insertPlugin (trackIndex, ownPlugin, 0); });
    if (! r.ok)
        return { false, describe (r), 0 };
    return { true, {}, static_cast<int> (r.json["slot"]) };
}

LogicInsert DriverLogicSession::insertVeskEqInSlot (int trackIndex, int slot)
{
    const auto r = activateOnly ([&] { return driver.insertPlugin (trackIndex, ownPlugin, slot); });
    if (! r.ok)
        return { false, describe (r), 0 };
    const auto reported = r.json["slot"];
    // Prefers the slot the driver reports: asked for 3 and told 4, the result is 4. Without a
    // report it is the slot asked for.
    return { true, {}, reported.isVoid() ? slot : static_cast<int> (reported) };
}

LogicResult DriverLogicSession::removeVeskEq (int trackIndex, int slot)
{
    const auto target = trackIndex == -1 ? LogicDriver::PluginTarget::output() : LogicDriver::PluginTarget::track (trackIndex);
    return simple (activateOnly ([&] { return driver.removePlugin (target, slot, ownPlugin); }));
}

LogicResult DriverLogicSession::deleteTrack (int trackIndex)
{
    // Repeating a deletion after a later step could hit the track that has moved up into the same
    // index, hence activateOnly().
    return simple (activateOnly ([&] { return driver.deleteTrack (trackIndex, false); }));
}

LogicResult DriverLogicSession::muteTrack (int trackIndex, bool on)
{
    // The wanted state is passed, not a toggle, so a repeat cannot undo the first attempt.
    const auto r = plain ([&] { return driver.muteTrack (trackIndex, on); });
    if (! r.ok)
        return { false, describe (asResult (r)) };
    // A successful run is not enough: the state read back must match the request.
    if (r.value.muted != on)
        return { false, juce::String ("Logic did not show the track as ") + (on ? "muted." : "unmuted.") };
    return { true, {} };
}

LogicResult DriverLogicSession::dismissAlerts() { return simple (plain ([this] { return driver.dismissAlerts(); })); }
LogicResult DriverLogicSession::play() { return simple (plain ([this] { return driver.play(); })); }
LogicResult DriverLogicSession::stop() { return simple (plain ([this] { return driver.stop(); })); }
LogicResult DriverLogicSession::goToStart() { return simple (plain ([this] { return driver.goToStart(); })); }

std::optional<bool> DriverLogicSession::isPlaying()
{
    const auto r = plain ([this] { return driver.transportState(); });
    if (! r.ok)
        return std::nullopt;
    return r.value;
}

std::optional<LogicSession::Disarmed> DriverLogicSession::disarmTracks()
{
    const auto r = plain ([this] { return driver.disarmTracks(); });
    // A failure in the "disarm-tracks" step itself still returns the names in the driver's reply,
    // since some tracks may already be disarmed. A failure in another step gives nullopt.
    if (! r.ok && r.step != "disarm-tracks")
        return std::nullopt;
    Disarmed d;
    if (const auto* list = r.json["disarmed"].getArray())
        for (const auto& element : *list)
            d.names.add (element["name"].toString());
    // An empty message marks complete success; otherwise names holds what was reported before the
    // failure.
    d.message = r.ok ? juce::String() : r.message;
    return d;
}

LogicTempo DriverLogicSession::readTempo()
{
    const auto r = plain ([this] { return driver.tempo(); });
    LogicTempo t;
    if (! r.ok)
    {
        t.message = describe (asResult (r));
        return t;
    }
    // The driver can succeed without having read usable values, so tempo and numerator must be
    // positive before ok is set. Otherwise the message quotes the raw texts to show what was
    // found.
    if (r.value.bpm > 0.0 && r.value.numerator > 0)
    {
        t.ok = true;
        t.bpm = r.value.bpm;
        t.numerator = r.value.numerator;
        t.denominator = r.value.denominator;
        t.tempoChanges = r.value.tempoChanges;
        return t;
    }
    t.message = "the control bar's tempo/time signature could not be read (tempo text \"" + r.value.tempoText
                + "\", signature text \"" + r.value.signatureText + "\")";
    if (r.value.dump.isNotEmpty())
        t.message << " AX dump: " << r.value.dump;
    return t;
}

std::optional<LogicPreflight> DriverLogicSession::preflight()
{
    const auto r = plain ([this] { return driver.preflight(); });
    if (! r.ok)
        return std::nullopt;

    // Keeps "not reported" apart from zero: a missing field gives nullopt, "0" gives 0 and " 1 "
    // gives 1.
    auto optionalInt = [] (const juce::var& v) -> std::optional<int> {
        if (v.isVoid() || v.isUndefined())
            return std::nullopt;
        return v.toString().trim().getIntValue();
    };

    LogicPreflight p;
    // A list missing from the reply leaves its part of the result empty and does not fail the
    // preflight.
    if (const auto* tracks = r.json["tracks"].getArray())
        for (const auto& t : *tracks)
        {
            TrackInputState s;
            s.name = t["name"].toString();
            // Only a real JSON boolean counts; a number 1 or the text "true" is read as not
            // selected.
            s.selected = t["selected"].isBool() && static_cast<bool> (t["selected"]);
            s.recordEnable = optionalInt (t["recordEnable"]);
            s.inputMonitoring = optionalInt (t["inputMonitoring"]);
            p.tracks.push_back (s);
        }
    if (const auto* alerts = r.json["alerts"].getArray())
        for (const auto& a : *alerts)
            p.alerts.add (a.toString());
    if (const auto* windows = r.json["blockingWindows"].getArray())
        for (const auto& w : *windows)
            p.blockingWindows.add (w.toString());
    return p;
}
} // namespace vesk::brain
