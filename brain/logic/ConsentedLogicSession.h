/*
 * Declares a LogicSession that wraps another one, so code written against the interface gets the
 * consent check without knowing about it. Calls go to the gate first where one is needed, then to
 * the wrapped session, whose result comes back unchanged.
 */
#pragma once

#include "brain/logic/LogicConsent.h"
#include "brain/logic/LogicSession.h"

namespace vesk::brain
{
// Asks the consent gate before every operation that changes Logic or drives its
// interface; reads pass straight through. A refused operation never reaches the
// wrapped session.
class ConsentedLogicSession : public LogicSession
{
public:
    ConsentedLogicSession (LogicSession& inner, LogicConsent& consent);

    bool isAvailable() const override;
    juce::String unavailableReason() const override;
    // True only when consent is already held and the wrapped session allows it too.
    bool interfaceAllowedNow() const override;
    juce::StringArray setupNotes() const override;
    juce::String settingsUrl() const override;
    LogicResult requestPermissions() override;
    std::optional<LogicProject> currentProject() override;
    LogicTrackList listTracks() override;
    LogicResult selectTrack (int trackIndex) override;
    NewLogicTrack newAudioTrack (const juce::String& name) override;
    LogicResult importAudio (const juce::File& file, int trackIndex) override;
    ExportedTracks exportTracks (const juce::File& folder) override;
    LogicResult insertVeskEq (int trackIndex) override;
    LogicResult insertVeskEqOnOutput() override;
    // Needs consent like listPlugins(); a refusal gives nullopt, not false.
    std::optional<bool> outputHasVeskEq() override;
    LogicPluginList listPlugins (int trackIndex) override;
    LogicInsert insertVeskEqInFirstFreeSlot (int trackIndex) override;
    LogicInsert insertVeskEqInSlot (int trackIndex, int slot) override;
    LogicInsert insertVeskEqAtTop (int trackIndex) override;
    LogicResult removeVeskEqFromTop (int trackIndex) override;
    LogicResult removeVeskEq (int trackIndex, int slot) override;
    LogicResult deleteTrack (int trackIndex) override;
    LogicResult muteTrack (int trackIndex, bool on) override;
    LogicResult dismissAlerts() override;
    LogicResult play() override;
    LogicResult stop() override;
    LogicResult goToStart() override;
    std::optional<bool> isPlaying() override;
    std::optional<Disarmed> disarmTracks() override;
    LogicTempo readTempo() override;
    std::optional<LogicPreflight> preflight() override;

private:
    // Defined in the .cpp, which is enough because only the member functions there use it.
    template <typename Result, typename Call>
    Result gated (const char* command, Call&& call);

    // Neither object is owned: both must outlive this wrapper.
    LogicSession& inner;
    LogicConsent& consent;
};
} // namespace vesk::brain
