#pragma once

#include "brain/logic/LogicSession.h"

#include <functional>
#include <map>
#include <mutex>

namespace vesk::brain
{
// An in-memory Logic for running the brain without the driver and for scripting
// scenarios: tracks and slots, arm and monitoring states, alerts, a tempo, refusals
// of chosen operations and hooks. Every operation that reads or changes Logic is
// written to a call log. Track indexes count from 0.
class FakeLogicSession : public LogicSession
{
public:
    struct Track
    {
        juce::String name;
        bool muted = false;
        juce::File audioFile;
        bool hasVeskEq = false;
        juce::String type = "audio";
        std::vector<juce::String> slots; // from the top; empty text for a free slot
        std::optional<bool> audio;       // what the slot list says of the strip, when it says
    };

    // Hooks: set by the owner before use; called without the lock held.
    std::function<void (const Track&)> onVeskEqInserted;
    std::function<void()> onPlay;
    std::function<void()> onStop;
    std::function<void()> onGoToStart;
    std::function<std::vector<juce::File> (const juce::File&)> exporter;
    std::function<void (const Track&)> onVeskEqSlotted;
    std::function<void()> onOutputInsert;

    FakeLogicSession() = default;

    void setProject (std::optional<LogicProject> project);

    // Scripting the fake.
    void setCanMovePlugins (bool canMove);
    void setTracks (std::vector<Track> tracks);
    std::vector<Track> tracks() const;
    void setSelectedIndex (int index);
    int selectedIndex() const;
    void setAvailable (bool available, const juce::String& unavailableText = {});
    void refuseNext (const juce::String& operation, const juce::String& message, int count = 1);
    void setOutputVeskEq (bool on);
    int outputInserts() const;
    int outputRemovals() const;
    void setPlaying (std::optional<bool> playing);
    void setTempo (std::optional<LogicTempo> tempo);
    void setArmedTracks (const juce::StringArray& names);
    juce::StringArray armedTracks() const;
    void setSelectedTracks (const juce::StringArray& names);
    void setAlerts (const juce::StringArray& alerts);
    void setMonitoredTracks (const juce::StringArray& names);
    void setBlockingWindows (const juce::StringArray& windows);
    juce::StringArray blockingWindows() const;
    juce::StringArray calls() const;

    bool isAvailable() const override;
    juce::String unavailableReason() const override;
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
    struct Refusal
    {
        juce::String message;
        int count = 1;
    };

    std::optional<juce::String> refuse (const juce::String& operation, const juce::String& line);
    LogicResult transport (const juce::String& operation, const std::function<void()>& hook);
    static int placeVeskEq (Track& track);
    bool validIndex (int index) const;
    static juce::String noTrack (int index);
    juce::String unavailableTextLocked() const;

    bool canMovePlugins = false;
    mutable std::mutex lock;
    std::vector<Track> trackList;
    int selected = -1;
    juce::StringArray callLog;
    std::map<juce::String, Refusal> refusals;
    bool available = true;
    std::optional<LogicProject> project;
    bool outputVeskEq = false;
    int insertsOnOutput = 0;
    int removalsFromOutput = 0;
    std::optional<bool> playing;
    std::optional<LogicTempo> tempo;
    juce::StringArray armed;
    juce::StringArray selectedNames;
    juce::StringArray alertTexts;
    juce::StringArray monitored;
    juce::StringArray blocking;
    juce::String unavailableText;
};

// What the fake Logic's export writes for a track: a stereo 32-bit float WAV of
// two seconds, sounding from 0.5 s to 1.5 s (a sine at a quarter of full scale)
// or silent.
bool writeFakeExport (const juce::File& file, double sampleRate, bool sounding);
} // namespace vesk::brain
