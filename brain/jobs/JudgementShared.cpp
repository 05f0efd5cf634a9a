/*
 * Looks up current parameter values across captured instances and words the failure message for a
 * capture without audio.
 */
#include "brain/jobs/JudgementShared.h"

namespace vesk::brain
{
judge::ValueLookup currentValueLookup (std::vector<Instance> instances)
{
    return [instances = std::move (instances)] (const juce::String& track, const juce::String& parameter) -> std::optional<double> {
        const auto wanted = track.trim();
        // An instance on the track that lacks the parameter does not end the search, so a second
        // instance there can still answer.
        for (const auto& instance : instances)
            if (instance.trackName.trim().equalsIgnoreCase (wanted))
                if (const auto* spec = instance.findSpec (parameter))
                    return instance.valueOf (*spec);
        return std::nullopt;
    };
}

juce::String noMixText (const juce::StringArray& buildNotes)
{
    juce::String message ("The capture holds no audio to build a mix from");
    if (! buildNotes.isEmpty())
        message << ": " << buildNotes.joinIntoString (" ");
    return message;
}
} // namespace vesk::brain
