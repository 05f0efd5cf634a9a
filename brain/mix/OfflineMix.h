#pragma once

#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/Instance.h"
#include "brain/mix/OfflineMaster.h"
#include "brain/mix/OfflineStrip.h"
#include "brain/mix/TrackLevels.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

// The song's mix rebuilt offline from a capture folder: every captured track
// through its strip with the current settings, placed with Logic's faders and
// pans; or the captured Stereo Out as it was recorded. Optionally mastered.
namespace vesk::brain::offline
{
enum class MixSource
{
    Tracks = 0,    // rebuilt from the captured tracks
    StereoOut = 1, // the captured Stereo Out as recorded
};

struct MixedTrack
{
    juce::String trackName;
    double faderDb = 0.0;
    double pan = 0.0;
    bool fromMixer = false; // false: 0 dB and centre, the mixer had no answer
};

// One track rendered alone at its fader and pan.
struct Stem
{
    juce::String instanceId;
    juce::String trackName;
    Role role = Role::Vocal;
    double sampleRate = 0.0;
    juce::int64 startSample = 0; // on the host timeline
    std::vector<float> left, right;
    juce::String sourceInstanceId; // set when the audio is another instance's capture
};

struct BuiltMix
{
    Stereo mix; // index 0 is host sample 0
    double sampleRate = 0.0;
    double bpm = 120.0;
    std::vector<MixedTrack> tracks;
    juce::StringArray skipped; // "<label>: <reason>"
    juce::StringArray notes;
    std::vector<Stem> stems;
    bool fromStereoOut = false;
};

struct RenderedMix
{
    BuiltMix mix;
    Stereo mastered; // empty without a master pass
    Measurement measurement;
};

// One instance's capture laid onto the timeline from its first frame.
struct PlacedAudio
{
    juce::int64 startSample = 0; // never negative
    Channels channels;
    double sampleRate = 0.0;
    std::optional<double> bpm;

    juce::int64 length() const noexcept { return channels.empty() ? 0 : (juce::int64) channels.front().size(); }
};

// The capture's readable segments of its own sample rate, laid side by side
// (later segments win where they overlap) and cut at host sample 0. Nothing when
// no audio is left. Each unreadable segment adds a note.
std::optional<PlacedAudio> loadPlaced (const analysis::InstanceCapture& capture, juce::StringArray& notes);

// Captured track id -> the id of the instance that now stands for it, used
// only while the captured track is muted in Logic.
using CopiesMap = std::map<juce::String, juce::String>;

BuiltMix buildMix (const juce::File& captureFolder, const std::vector<Instance>& instances, TrackLevels& mixer, MixSource source,
                   const CancelFn& cancel, bool withStems, const CopiesMap* copies);

// buildMix with stems, then the master chain when master parameters are given.
RenderedMix renderMix (const juce::File& captureFolder, const std::vector<Instance>& instances, TrackLevels& mixer, MixSource source,
                       const MasterParams* master, const CancelFn& cancel, const CopiesMap* copies);
} // namespace vesk::brain::offline
