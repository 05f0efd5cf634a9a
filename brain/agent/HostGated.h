#pragma once

#include "brain/logic/LogicMixer.h"
#include "brain/logic/LogicSession.h"

namespace vesk::brain
{
class Session;

// The refusal of every Logic operation while the plug-ins run in GarageBand.
juce::String garageBandRefusal();

// The mixer as the tools see it: while the plug-ins run in GarageBand every call
// answers at once as "not connected" instead of reaching the control surface.
class HostGatedMixer : public LogicMixer
{
public:
    HostGatedMixer (LogicMixer& inner, Session& session);

    bool isConnected() const override;
    juce::String surfaceProblem() const override;
    std::vector<MackieStrip> getStrips() const override;
    std::optional<MackieStrip> findTrack (const juce::String& trackName) override;
    void noteTrackIndex (const juce::String& trackName, int position) override;
    void noteTrackInList (const juce::String& trackName, int index, const std::vector<std::string>& allNames) override;
    void forgetTrackIndexes() override;
    bool setFaderDb (const juce::String& trackName, float db) override;
    bool setPan (const juce::String& trackName, float pan) override;
    bool setMute (const juce::String& trackName, bool on) override;
    std::optional<bool> isPlaying() const override;
    bool play() override;
    bool stopPlayback() override;
    bool returnToZero() override;

private:
    bool gated() const;

    LogicMixer& inner;
    Session& session;
};

// The Logic session as the tools see it: in GarageBand every operation is refused
// without asking consent or starting the driver; otherwise calls pass through.
class HostGatedLogicSession : public LogicSession
{
public:
    HostGatedLogicSession (LogicSession& inner, Session& session);

    bool isAvailable() const override;
    juce::String unavailableReason() const override;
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
    bool garageBand() const;

    // In GarageBand the refused value of the result type, otherwise the call.
    template <typename Result, typename Call>
    Result gated (Call&& call)
    {
        if (garageBand())
        {
            Result refused {};
            refused.ok = false;
            refused.message = garageBandRefusal();
            return refused;
        }
        return call();
    }

    LogicSession& inner;
    Session& session;
};
} // namespace vesk::brain
