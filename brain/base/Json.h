#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <optional>
#include <utility>

// Small JSON builders shared by every message, file and tool result of the brain.
namespace vesk::brain::json
{
// A JSON array holding copies of the values, in the same order.
juce::var array (std::initializer_list<juce::var> values);
juce::var array (const juce::Array<juce::var>& values);

// A new JSON object with the pairs set in list order.
juce::var object (std::initializer_list<std::pair<juce::Identifier, juce::var>> pairs);

// The value of an int, 64-bit int, double or bool (as 0 or 1) when it is finite;
// nothing for strings, objects, void, NaN and infinities.
std::optional<double> number (const juce::var& value);
} // namespace vesk::brain::json
