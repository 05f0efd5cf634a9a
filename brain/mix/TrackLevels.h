#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vesk::brain::offline
{
// A track's place in the mix as its mixer strip shows it.
struct TrackLevel
{
    double faderDb = 0.0;
    double pan = 0.0; // -1 to +1
    bool muted = false; // false too when the strip does not say
};

// Where a rebuilt mix reads each track's fader, pan and mute (the Logic mixer
// answers it): nothing when the track's strip cannot be read.
class TrackLevels
{
public:
    virtual ~TrackLevels() = default;
    virtual std::optional<TrackLevel> levelOf (const juce::String& trackName) = 0;
};
} // namespace vesk::brain::offline
