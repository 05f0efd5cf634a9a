/*
 * Stands between callers and the Logic mixer and session, and holds calls back while the plug-in
 * session reports GarageBand. The mixer wrapper answers with false, an empty value or nothing at
 * all, while the session wrapper passes most of its actions through its gated template. Each
 * method asks for the host again, so one object can refuse a call and forward the next. A new
 * method has to make the same check before it reaches inner, or it would slip past the gate.
 */
#include "brain/agent/HostGated.h"

#include "brain/Session.h"

namespace vesk::brain
{
// The session wrapper also gives this text as its unavailableReason, so it has to read well as a
// full explanation on its own.
juce::String garageBandRefusal()
{
    return "VeskEQ is running in GarageBand, and only Logic Pro can be driven by VeskEQ. This needs Logic.";
}

// The answer is never cached: the gate opens and closes as instances come and go.
HostGatedMixer::HostGatedMixer (LogicMixer& innerToUse, Session& sessionToUse) : inner (innerToUse), session (sessionToUse) {}

// The mixer methods below all ask here first, so the rule for when the gate is closed sits in one
// place.
bool HostGatedMixer::gated() const { return session.isGarageBand(); }
bool HostGatedMixer::isConnected() const { return gated() ? false : inner.isConnected(); }
// Empty while gated, so a missing control surface is not reported as the problem in GarageBand;
// the explanation comes from the session wrapper instead.
juce::String HostGatedMixer::surfaceProblem() const { return gated() ? juce::String() : inner.surfaceProblem(); }
std::vector<MackieStrip> HostGatedMixer::getStrips() const { return gated() ? std::vector<MackieStrip>() : inner.getStrips(); }

// Nothing while gated, the same type of answer a caller must handle anyway, so no strip values are
// made up.
std::optional<MackieStrip> HostGatedMixer::findTrack (const juce::String& trackName)
{
    return gated() ? std::nullopt : inner.findTrack (trackName);
}

// Dropped without a sign while gated. A position noted in that time is not kept for later, so it
// has to be noted again once the gate opens.
void HostGatedMixer::noteTrackIndex (const juce::String& trackName, int position)
{
    if (! gated())
        inner.noteTrackIndex (trackName, position);
}

void HostGatedMixer::noteTrackInList (const juce::String& trackName, int index, const std::vector<std::string>& allNames)
{
    if (! gated())
        inner.noteTrackInList (trackName, index, allNames);
}

void HostGatedMixer::forgetTrackIndexes()
{
    if (! gated())
        inner.forgetTrackIndexes();
}

// False is all a caller gets here while gated. The result carries no reason, so the refusal text
// must be fetched elsewhere.
bool HostGatedMixer::setFaderDb (const juce::String& trackName, float db) { return gated() ? false : inner.setFaderDb (trackName, db); }
bool HostGatedMixer::setPan (const juce::String& trackName, float pan) { return gated() ? false : inner.setPan (trackName, pan); }
bool HostGatedMixer::setMute (const juce::String& trackName, bool on) { return gated() ? false : inner.setMute (trackName, on); }
// Nothing rather than false, because false would claim that playback is stopped.
std::optional<bool> HostGatedMixer::isPlaying() const { return gated() ? std::nullopt : inner.isPlaying(); }
bool HostGatedMixer::play() { return gated() ? false : inner.play(); }
bool HostGatedMixer::stopPlayback() { return gated() ? false : inner.stopPlayback(); }
bool HostGatedMixer::returnToZero() { return gated() ? false : inner.returnToZero(); }

HostGatedLogicSession::HostGatedLogicSession (LogicSession& innerToUse, Session& sessionToUse)
    : inner (innerToUse), session (sessionToUse)
{
}

// Plays the part that gated has in the mixer wrapper; in this class gated is the name of the
// template that takes the call.
bool HostGatedLogicSession::garageBand() const { return session.isGarageBand(); }

bool HostGatedLogicSession::isAvailable() const { return garageBand() ? false : inner.isAvailable(); }
// Pairs with isAvailable: while that is false because of GarageBand, this gives the matching
// reason and inner is not asked.
juce::String HostGatedLogicSession::unavailableReason() const { return garageBand() ? garageBandRefusal() : inner.unavailableReason(); }
bool HostGatedLogicSession::interfaceAllowedNow() const { return garageBand() ? false : inner.interfaceAllowedNow(); }
juce::StringArray HostGatedLogicSession::setupNotes() const { return garageBand() ? juce::StringArray() : inner.setupNotes(); }
juce::String HostGatedLogicSession::settingsUrl() const { return garageBand() ? juce::String() : inner.settingsUrl(); }
// The call to inner is wrapped in a lambda, so writing it here does not yet run it. The lambda
// holds its surroundings by reference and must therefore run before the method returns, which also
// goes for the methods below built this way.
LogicResult HostGatedLogicSession::requestPermissions() { return gated<LogicResult> ([&] { return inner.requestPermissions(); }); }

// Unlike the actions, this still gives a project in GarageBand, so work there can be kept apart by
// song.
std::optional<LogicProject> HostGatedLogicSession::currentProject()
{
    if (! garageBand())
        return inner.currentProject();
    // Each GarageBand song gets its own project key.
    const auto songId = session.garageBandSongId();
    // A song id of "abc" gives "garageband:abc". Without an id the key is plain "GarageBand",
    // which all such songs share.
    return LogicProject { songId.isNotEmpty() ? "garageband:" + songId : juce::String ("GarageBand"), {} };
}

LogicTrackList HostGatedLogicSession::listTracks() { return gated<LogicTrackList> ([&] { return inner.listTracks(); }); }
LogicResult HostGatedLogicSession::selectTrack (int t) { return gated<LogicResult> ([&] { return inner.selectTrack (t); }); }

NewLogicTrack HostGatedLogicSession::newAudioTrack (const juce::String& name)
{
    return gated<NewLogicTrack> ([&] { return inner.newAudioTrack (name); });
}

LogicResult HostGatedLogicSession::importAudio (const juce::File& file, int t)
{
    return gated<LogicResult> ([&] { return inner.importAudio (file, t); });
}

ExportedTracks HostGatedLogicSession::exportTracks (const juce::File& folder)
{
    return gated<ExportedTracks> ([&] { return inner.exportTracks (folder); });
}

LogicResult HostGatedLogicSession::insertVeskEq (int t) { return gated<LogicResult> ([&] { return inner.insertVeskEq (t); }); }
LogicResult HostGatedLogicSession::insertVeskEqOnOutput() { return gated<LogicResult> ([&] { return inner.insertVeskEqOnOutput(); }); }

// A definite no in GarageBand, not the empty answer that isPlaying gives, so callers can tell the
// two apart.
std::optional<bool> HostGatedLogicSession::outputHasVeskEq()
{
    if (garageBand())
        return false;
    return inner.outputHasVeskEq();
}

LogicPluginList HostGatedLogicSession::listPlugins (int t) { return gated<LogicPluginList> ([&] { return inner.listPlugins (t); }); }
LogicInsert HostGatedLogicSession::insertVeskEqInFirstFreeSlot (int t) { return gated<LogicInsert> ([&] { return inner.insertVeskEqInFirstFreeSlot (t); }); }
LogicInsert HostGatedLogicSession::insertVeskEqInSlot (int t, int s) { return gated<LogicInsert> ([&] { return inner.insertVeskEqInSlot (t, s); }); }
LogicInsert HostGatedLogicSession::insertVeskEqAtTop (int t) { return gated<LogicInsert> ([&] { return inner.insertVeskEqAtTop (t); }); }
LogicResult HostGatedLogicSession::removeVeskEqFromTop (int t) { return gated<LogicResult> ([&] { return inner.removeVeskEqFromTop (t); }); }
LogicResult HostGatedLogicSession::removeVeskEq (int t, int s) { return gated<LogicResult> ([&] { return inner.removeVeskEq (t, s); }); }
LogicResult HostGatedLogicSession::deleteTrack (int t) { return gated<LogicResult> ([&] { return inner.deleteTrack (t); }); }
LogicResult HostGatedLogicSession::muteTrack (int t, bool on) { return gated<LogicResult> ([&] { return inner.muteTrack (t, on); }); }
LogicResult HostGatedLogicSession::dismissAlerts() { return gated<LogicResult> ([&] { return inner.dismissAlerts(); }); }
LogicResult HostGatedLogicSession::play() { return gated<LogicResult> ([&] { return inner.play(); }); }
LogicResult HostGatedLogicSession::stop() { return gated<LogicResult> ([&] { return inner.stop(); }); }
LogicResult HostGatedLogicSession::goToStart() { return gated<LogicResult> ([&] { return inner.goToStart(); }); }
// Returns an optional without room for a reason, so it checks the host directly instead of going
// through the template.
std::optional<bool> HostGatedLogicSession::isPlaying() { return garageBand() ? std::nullopt : inner.isPlaying(); }

// Nothing is disarmed while gated, and the empty result also means there is no record of disarmed
// tracks to act on.
std::optional<LogicSession::Disarmed> HostGatedLogicSession::disarmTracks()
{
    return garageBand() ? std::nullopt : inner.disarmTracks();
}

LogicTempo HostGatedLogicSession::readTempo() { return gated<LogicTempo> ([&] { return inner.readTempo(); }); }

std::optional<LogicPreflight> HostGatedLogicSession::preflight()
{
    // Not answered in GarageBand.
    return garageBand() ? std::nullopt : inner.preflight();
}
} // namespace vesk::brain
