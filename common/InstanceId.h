#pragma once

#include <juce_core/juce_core.h>

namespace vesk::ids
{
// Instance ids become parts of file names, so only [A-Za-z0-9_-]{1,128} is accepted.
bool isValidInstanceId (const juce::String& id) noexcept;

// A fresh random id: a dashed lower-case UUID of 36 characters. The one place
// instance ids are made.
juce::String newInstanceId();
} // namespace vesk::ids
