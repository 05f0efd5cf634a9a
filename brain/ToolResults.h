#pragma once

#include "brain/base/Instance.h"
#include "brain/logic/LogicSession.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace vesk::brain
{
// {"error": message}: the common failure of tools and jobs.
juce::var errorResult (const juce::String& message);

// {<flagKey>: false, "changed": false, "nothingToDo": true, "reason": reason}.
juce::var nothingToDoResult (const juce::String& flagKey, const juce::String& reason);

// The host timeline as the instance's last metrics report it.
struct TimelineReading
{
    bool playing = false;
    double timeInSamples = 0.0;
    double samplesPerBar = 0.0; // 0 when it cannot be worked out
    bool valid = false;         // a fresh reading
};

// Reads the "timeline" object of the instance's metrics; invalid when there is
// none or the metrics are older than maxAgeMs.
TimelineReading readTimeline (const Instance& instance, int maxAgeMs);
TimelineReading readTimeline (const Instance& instance, int maxAgeMs, std::int64_t nowMs);

// Logic's index of the one track with this name (ignoring case, no trimming);
// nothing when no track or more than one has it.
std::optional<int> uniqueTrackIndex (const LogicTrackList& list, const juce::String& name);
} // namespace vesk::brain
