#pragma once

#include "brain/logic/LogicDriver.h"
#include "brain/logic/LogicSession.h"

#include <functional>
#include <mutex>

namespace vesk::brain
{
// The real Logic session: every operation is one or more runs of the driver
// program, with retries of passing failures, a status cached for two seconds,
// the remembered open project and sentences for the musician.
class DriverLogicSession final : public LogicSession
{
public:
    struct Timing
    {
        int statusCacheMs = 2000;
        int retryDelay1Ms = 300;
        int retryDelay2Ms = 800;
        int projectMemoryMs = 900000;
    };

    DriverLogicSession (Timing timing, LogicDriver& driver);

    // Asked when Logic reports no project: while true the last project is kept.
    std::function<bool()> keepProjectWhile;

    // Seams for tests: the pause between attempts and the clock of the status cache
    // and the project memory, monotonic milliseconds (steadyMs) unless replaced.
    std::function<void (int)> sleeper;
    std::function<juce::int64()> clock;
    static juce::int64 steadyMs();

    static juce::String describe (const DriverResult& result);
    static juce::String reasonFor (const LogicDriver::Outcome<LogicDriver::StatusInfo>& status);
    static juce::StringArray notesFor (const LogicDriver::Outcome<LogicDriver::StatusInfo>& status);
    static juce::String settingsUrlFor (const LogicDriver::Outcome<LogicDriver::StatusInfo>& status);


    void refreshStatus() const;

    bool isAvailable() const override;
    juce::String unavailableReason() const override;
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
    template <typename Run>
    auto plain (Run&& run) const;
    template <typename Run>
    auto activateOnly (Run&& run) const;
    LogicResult simple (const DriverResult& result) const;
    juce::int64 now() const;

    const Timing timing;
    LogicDriver& driver;

    mutable std::mutex refreshLock;
    mutable std::mutex stateLock;
    mutable juce::int64 lastStatusAt = 0; // on clock; 0: never
    mutable juce::int64 lastProjectAt = 0;
    mutable juce::String reason;
    mutable juce::StringArray notes;
    mutable juce::String settingsLink;
    mutable juce::String projectName;
    mutable juce::String projectPath;
};
} // namespace vesk::brain
