#pragma once

#include "brain/mix/TrackLevels.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::brain
{
// One control-surface strip as reported to callers.
struct MackieStrip
{
    int bankOffset = 0; // first visible strip, counted from the leftmost bank
    int strip = 0;      // 0 to 7
    juce::String name;  // up to 7 characters, trimmed
    float faderDb = 0.0f;
    float pan = 0.0f;   // -1 to +1
    std::optional<bool> mute;
};

// Logic's mixer as the tools move it. Nothing throws: without a connection every
// move returns false and every read returns empty results. A rebuilt mix reads
// its strips as track levels.
class LogicMixer : public offline::TrackLevels
{
public:
    virtual bool isConnected() const = 0;
    virtual juce::String surfaceProblem() const = 0;
    virtual std::vector<MackieStrip> getStrips() const = 0;
    virtual std::optional<MackieStrip> findTrack (const juce::String& trackName) = 0;
    virtual void noteTrackIndex (const juce::String& trackName, int position) = 0;
    virtual void noteTrackInList (const juce::String& trackName, int index, const std::vector<std::string>& allNames) = 0;
    virtual void forgetTrackIndexes() = 0;
    virtual bool setFaderDb (const juce::String& trackName, float db) = 0;
    virtual bool setPan (const juce::String& trackName, float pan) = 0;
    virtual bool setMute (const juce::String& trackName, bool on) = 0;
    virtual std::optional<bool> isPlaying() const = 0;
    virtual bool play() = 0;
    virtual bool stopPlayback() = 0;
    virtual bool returnToZero() = 0;

    std::optional<offline::TrackLevel> levelOf (const juce::String& trackName) override
    {
        const auto strip = findTrack (trackName);
        if (! strip)
            return std::nullopt;
        return offline::TrackLevel { strip->faderDb, strip->pan, strip->mute.value_or (false) };
    }
};
} // namespace vesk::brain
