#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vesk::brain
{
// Every record with ok and message: ok means done and message is empty; otherwise
// message says why, in sentences the musician can read as they stand.
struct LogicResult
{
    bool ok = false;
    juce::String message;
};

struct NewLogicTrack
{
    bool ok = false;
    juce::String message;
    int index = -1;        // this session's numbering
    int listPosition = -1; // position in Logic's track list from 0 (for the mixer)
};

struct LogicTrack
{
    int index = 0;
    juce::String name;
    bool muted = false;
    juce::String type = "audio"; // "audio" or "other"
};

struct LogicTrackList
{
    bool ok = false;
    juce::String message;
    std::vector<LogicTrack> tracks;
};

struct LogicPluginSlot
{
    int slot = 0; // from 1 at the top of the strip
    juce::String plugin;

    // True for "VeskEQ" in any letter case, a name Logic cut short, or the name
    // followed by more text.
    bool isVeskEq() const;
};

struct LogicPluginList
{
    bool ok = false;
    juce::String message;
    std::vector<LogicPluginSlot> slots;
    std::optional<bool> audio;
};

struct LogicInsert
{
    bool ok = false;
    juce::String message;
    int slot = 0; // 0 when not known
};

struct ExportedTracks
{
    bool ok = false;
    juce::String message;
    std::vector<juce::File> files; // at least one when ok
};

struct LogicProject
{
    juce::String name;
    juce::String path; // may be empty when only the name is known
};

struct LogicTempo
{
    bool ok = false;
    juce::String message;
    double bpm = 0.0;
    int numerator = 0;
    int denominator = 0;
    bool tempoChanges = false;
};

struct TrackInputState
{
    juce::String name;
    bool selected = false;
    std::optional<int> recordEnable;    // 0 off, anything else on
    std::optional<int> inputMonitoring; // 0 off, anything else on
};

struct LogicPreflight
{
    std::vector<TrackInputState> tracks;
    juce::StringArray alerts;
    juce::StringArray blockingWindows;
};

// Logic Pro as an application the brain can operate. Nothing throws; failures come
// back as ok false with a sentence, or as an empty optional when a state could not
// be read. Operations may block for a long time and are called from several threads.
class LogicSession
{
public:
    struct Disarmed
    {
        juce::StringArray names;
        juce::String message;
    };

    virtual ~LogicSession() = default;

    virtual bool isAvailable() const = 0;
    virtual juce::String unavailableReason() const = 0;
    virtual bool interfaceAllowedNow() const;
    virtual juce::StringArray setupNotes() const;
    virtual juce::String settingsUrl() const;
    virtual LogicResult requestPermissions();
    virtual std::optional<LogicProject> currentProject() = 0;
    virtual LogicTrackList listTracks() = 0;
    virtual LogicResult selectTrack (int trackIndex) = 0;
    virtual NewLogicTrack newAudioTrack (const juce::String& name) = 0;
    virtual LogicResult importAudio (const juce::File& file, int trackIndex) = 0;
    virtual ExportedTracks exportTracks (const juce::File& folder) = 0;
    virtual LogicResult insertVeskEq (int trackIndex) = 0;
    virtual LogicResult insertVeskEqOnOutput() = 0;
    virtual std::optional<bool> outputHasVeskEq() = 0;
    virtual LogicPluginList listPlugins (int trackIndex) = 0;
    virtual LogicInsert insertVeskEqInFirstFreeSlot (int trackIndex) = 0;
    virtual LogicInsert insertVeskEqInSlot (int trackIndex, int slot) = 0;
    virtual LogicInsert insertVeskEqAtTop (int trackIndex);
    virtual LogicResult removeVeskEqFromTop (int trackIndex);
    virtual LogicResult removeVeskEq (int trackIndex, int slot) = 0;
    virtual LogicResult deleteTrack (int trackIndex) = 0;
    virtual LogicResult muteTrack (int trackIndex, bool on) = 0;
    virtual LogicResult dismissAlerts() = 0;
    virtual LogicResult play() = 0;
    virtual LogicResult stop() = 0;
    virtual LogicResult goToStart() = 0;
    virtual std::optional<bool> isPlaying() = 0;
    virtual std::optional<Disarmed> disarmTracks() = 0;
    virtual LogicTempo readTempo() = 0;
    virtual std::optional<LogicPreflight> preflight() = 0;

    // The sentences of the two moves the driver cannot make.
    static juce::String cannotMakeRoomText();
    static juce::String cannotMoveText();
};
} // namespace vesk::brain
