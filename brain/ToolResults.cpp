/*
 * Builds small JSON results in a fixed shape, reads the host timeline out of an instance's metrics
 * and looks up a track index by name.
 */
#include "brain/ToolResults.h"

#include "brain/base/Json.h"

namespace vesk::brain
{
juce::var errorResult (const juce::String& message)
{
    return json::object ({ { "error", message } });
}

juce::var nothingToDoResult (const juce::String& flagKey, const juce::String& reason)
{
    return json::object ({ { juce::Identifier (flagKey), false },
                           { "changed", false },
                           { "nothingToDo", true },
                           { "reason", reason } });
}

TimelineReading readTimeline (const Instance& instance, int maxAgeMs)
{
    return readTimeline (instance, maxAgeMs, juce::Time::currentTimeMillis());
}

// Takes the current time as an argument, so the result depends on the inputs alone. A metricsAt of
// 0 counts as no metrics, and an age of exactly maxAgeMs is still accepted.
TimelineReading readTimeline (const Instance& instance, int maxAgeMs, std::int64_t nowMs)
{
    TimelineReading reading;
    const auto& timeline = instance.metrics["timeline"];
    if (! timeline.isObject() || instance.metricsAt == 0 || nowMs - instance.metricsAt > maxAgeMs)
        return reading;

    const auto& playing = timeline["playing"];
    reading.playing = playing.isBool() && static_cast<bool> (playing);
    reading.timeInSamples = json::number (timeline["timeInSamples"]).value_or (0.0);

    const auto bpm = json::number (timeline["bpm"]);
    const auto num = json::number (timeline["timeSigNum"]).value_or (4.0);
    const auto den = json::number (timeline["timeSigDen"]).value_or (4.0);
    // At 48000 Hz and 120 bpm a quarter note lasts 24000 samples, so 4/4 gives 96000 per bar and
    // 6/8 gives 6 * 24000 * 4 / 8 = 72000. Without a usable tempo or sample rate the length stays
    // 0, but the reading is still valid.
    if (bpm && *bpm > 0.0 && instance.sampleRate > 0.0 && num > 0.0 && den > 0.0)
        reading.samplesPerBar = num * (instance.sampleRate * 60.0 / *bpm) * 4.0 / den;

    reading.valid = true;
    return reading;
}

std::optional<int> uniqueTrackIndex (const LogicTrackList& list, const juce::String& name)
{
    std::optional<int> found;
    for (const auto& track : list.tracks)
    {
        if (! track.name.equalsIgnoreCase (name))
            continue;
        // A second match makes the name ambiguous, and returning either index could point at the
        // wrong track.
        if (found)
            return std::nullopt;
        found = track.index;
    }
    return found;
}
} // namespace vesk::brain
