#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain::json
{
// A copy of `value` with every infinite or not-a-number float replaced by void
// (written as null). The path of each replaced number is appended to `paths`:
// `path` names the value itself, "[i]" follows an array, "." and the member
// name follow an object.
juce::var withFiniteNumbers (const juce::var& value, juce::StringArray& paths, const juce::String& path);
} // namespace vesk::brain::json
