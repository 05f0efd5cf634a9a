#pragma once

#include "brain/base/ToolText.h"

#include <juce_core/juce_core.h>

// Helpers the tool desk's source files share beside the brain's tool texts; not
// part of its interface.
namespace vesk::brain::tooltext
{
// A reason from the model as shown beside a change: one line of at most 160 characters.
inline juce::String cleanReason (const juce::var& value)
{
    if (! value.isString())
        return {};
    return value.toString()
        .replaceCharacter ('\r', ' ')
        .replaceCharacter ('\n', ' ')
        .replaceCharacter ('\t', ' ')
        .trim()
        .substring (0, 160);
}

inline void warnNoReason (const juce::String& tool, const juce::String& target)
{
    juce::Logger::writeToLog ("Warning: " + tool + " changed " + target + " without a reason");
}
} // namespace vesk::brain::tooltext
