#pragma once

#include "brain/agent/ToolUnit.h"
#include "brain/logic/LogicMixer.h"

#include <functional>
#include <optional>
#include <vector>

namespace vesk::brain
{
// Logic's mixer through the control surface: reading the strips, checking Logic is
// ready, and moving a track's fader or pan.
class LogicMixerTools : public ToolUnit
{
public:
    using ToolUnit::ToolUnit;
    static const std::vector<ToolRow<LogicMixerTools>>& tools();

    juce::var getLogicMixer();
    juce::var checkLogicReady();
    juce::var setLogicFader (const juce::var& args, ChangeSet& changes);
    juce::var setLogicPan (const juce::var& args, ChangeSet& changes);

    // Tells the surface where a track sits in Logic's list, so its strip is found.
    bool noteTrackPosition (const juce::String& trackName);

private:
    std::optional<MackieStrip> findTrackSettled (const juce::String& trackName);
    juce::StringArray restoreOtherStrips (const juce::String& movedTrack, const juce::String& foundStrip,
                                          const std::vector<MackieStrip>& before);
    bool retryOnceSettled (const std::function<bool()>& operation);
    juce::var moveStrip (const juce::var& args, ChangeSet& changes, bool fader);
};
} // namespace vesk::brain
