/*
 * Stands in front of another LogicSession and puts a consent question before the operations that
 * act on Logic. Such a method hands gated() a command name and a lambda, and the lambda runs only
 * once consent.acquire() has agreed to that command. Two methods return an optional that cannot
 * carry a refusal text, so they ask the gate themselves and answer nullopt. Status, project, track
 * list, transport state, tempo and preflight queries are forwarded without asking, and so is
 * requestPermissions().
 */
#include "brain/logic/ConsentedLogicSession.h"

namespace vesk::brain
{
ConsentedLogicSession::ConsentedLogicSession (LogicSession& i, LogicConsent& c) : inner (i), consent (c) {}

// Result is named by the caller because the refusal is built here: it must be
// default-constructible and have ok and message members. The lambda is called before this returns,
// which is why callers may capture their arguments by reference.
template <typename Result, typename Call>
Result ConsentedLogicSession::gated (const char* command, Call&& call)
{
    if (consent.acquire (command))
        return call();
    Result refused {};
    refused.ok = false;
    // The step state is read after the failed acquire, so the wording matches the state the
    // refusal left behind.
    refused.message = LogicConsent::refusal (consent.stepState() == 3);
    return refused;
}

bool ConsentedLogicSession::isAvailable() const { return inner.isAvailable(); }
juce::String ConsentedLogicSession::unavailableReason() const { return inner.unavailableReason(); }

// Answers a question about the present, so it checks for consent already held instead of calling
// acquire(). Both conditions must hold, and the wrapped session is not consulted when consent is
// missing.
bool ConsentedLogicSession::interfaceAllowedNow() const
{
    return consent.heldWithoutAsking() && inner.interfaceAllowedNow();
}

juce::StringArray ConsentedLogicSession::setupNotes() const { return inner.setupNotes(); }
juce::String ConsentedLogicSession::settingsUrl() const { return inner.settingsUrl(); }
LogicResult ConsentedLogicSession::requestPermissions() { return inner.requestPermissions(); }
std::optional<LogicProject> ConsentedLogicSession::currentProject() { return inner.currentProject(); }
LogicTrackList ConsentedLogicSession::listTracks() { return inner.listTracks(); }

LogicResult ConsentedLogicSession::selectTrack (int trackIndex)
{
    return gated<LogicResult> ("select-track", [&] { return inner.selectTrack (trackIndex); });
}

NewLogicTrack ConsentedLogicSession::newAudioTrack (const juce::String& name)
{
    return gated<NewLogicTrack> ("new-audio-track", [&] { return inner.newAudioTrack (name); });
}

LogicResult ConsentedLogicSession::importAudio (const juce::File& file, int trackIndex)
{
    return gated<LogicResult> ("import-audio", [&] { return inner.importAudio (file, trackIndex); });
}

ExportedTracks ConsentedLogicSession::exportTracks (const juce::File& folder)
{
    return gated<ExportedTracks> ("export-tracks", [&] { return inner.exportTracks (folder); });
}

// The five insert methods share the command name "insert-plugin", so the gate cannot tell a track
// insert from one on the output.
LogicResult ConsentedLogicSession::insertVeskEq (int trackIndex)
{
    return gated<LogicResult> ("insert-plugin", [&] { return inner.insertVeskEq (trackIndex); });
}

LogicResult ConsentedLogicSession::insertVeskEqOnOutput()
{
    return gated<LogicResult> ("insert-plugin", [&] { return inner.insertVeskEqOnOutput(); });
}

// Listing plug-ins is gated although it changes nothing in the project. Here nullopt can mean a
// refusal as well as a failed read, so a caller must not take it for "no plug-in".
std::optional<bool> ConsentedLogicSession::outputHasVeskEq()
{
    if (! consent.acquire ("list-plugins"))
        return std::nullopt;
    return inner.outputHasVeskEq();
}

LogicPluginList ConsentedLogicSession::listPlugins (int trackIndex)
{
    return gated<LogicPluginList> ("list-plugins", [&] { return inner.listPlugins (trackIndex); });
}

LogicInsert ConsentedLogicSession::insertVeskEqInFirstFreeSlot (int trackIndex)
{
    return gated<LogicInsert> ("insert-plugin", [&] { return inner.insertVeskEqInFirstFreeSlot (trackIndex); });
}

LogicInsert ConsentedLogicSession::insertVeskEqInSlot (int trackIndex, int slot)
{
    return gated<LogicInsert> ("insert-plugin", [&] { return inner.insertVeskEqInSlot (trackIndex, slot); });
}

LogicInsert ConsentedLogicSession::insertVeskEqAtTop (int trackIndex)
{
    return gated<LogicInsert> ("insert-plugin", [&] { return inner.insertVeskEqAtTop (trackIndex); });
}

// Both removal methods ask under "remove-plugin", separately from the inserts.
LogicResult ConsentedLogicSession::removeVeskEqFromTop (int trackIndex)
{
    return gated<LogicResult> ("remove-plugin", [&] { return inner.removeVeskEqFromTop (trackIndex); });
}

LogicResult ConsentedLogicSession::removeVeskEq (int trackIndex, int slot)
{
    return gated<LogicResult> ("remove-plugin", [&] { return inner.removeVeskEq (trackIndex, slot); });
}

LogicResult ConsentedLogicSession::deleteTrack (int trackIndex)
{
    return gated<LogicResult> ("delete-track", [&] { return inner.deleteTrack (trackIndex); });
}

LogicResult ConsentedLogicSession::muteTrack (int trackIndex, bool on)
{
    return gated<LogicResult> ("mute-track", [&] { return inner.muteTrack (trackIndex, on); });
}

LogicResult ConsentedLogicSession::dismissAlerts()
{
    return gated<LogicResult> ("dismiss-alerts", [&] { return inner.dismissAlerts(); });
}

LogicResult ConsentedLogicSession::play()
{
    return gated<LogicResult> ("play", [&] { return inner.play(); });
}

LogicResult ConsentedLogicSession::stop()
{
    return gated<LogicResult> ("stop", [&] { return inner.stop(); });
}

LogicResult ConsentedLogicSession::goToStart()
{
    return gated<LogicResult> ("go-to-start", [&] { return inner.goToStart(); });
}

std::optional<bool> ConsentedLogicSession::isPlaying() { return inner.isPlaying(); }

// Without consent no track is disarmed and the result is nullopt, with no refusal text for the
// caller to show.
std::optional<LogicSession::Disarmed> ConsentedLogicSession::disarmTracks()
{
    if (! consent.acquire ("disarm-tracks"))
        return std::nullopt;
    return inner.disarmTracks();
}

LogicTempo ConsentedLogicSession::readTempo() { return inner.readTempo(); }
std::optional<LogicPreflight> ConsentedLogicSession::preflight() { return inner.preflight(); }
} // namespace vesk::brain
