#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>

// JSON as the link writes and reads it. Our own writer and reader rather than
// juce::JSON: lines come from another process, so the reader must refuse deep
// nesting, invalid UTF-8 and trailing garbage, and the writer must emit strict
// JSON (raw UTF-8, no "undefined", no non-standard escapes).
namespace vesk::wire
{
// One-line JSON text of `value`, UTF-8, without a line feed. Non-finite numbers,
// void and undefined values are written as null; numbers carry at most 15
// decimal places, each double in the shortest digits that read back as it
// (8.95, where juce::JSON writes 8.949999999999999). `spaced` puts a space after
// every colon and comma, the layout of the brain's request bodies and log lines.
std::string toJson (const juce::var& value, bool spaced = false);

// toJson followed by one "\n": a complete wire line.
std::string toLine (const juce::var& value);

// Parses one JSON text (any value at top level). Nothing when the bytes are not
// valid UTF-8, not strict JSON, nested deeper than the limit, or followed by
// anything but white space.
std::optional<juce::var> parseJson (std::string_view bytes);

// A wire message: parseJson, and the value must be an object.
std::optional<juce::var> parseMessage (std::string_view line);

// True for a JSON object (juce::var counts arrays as objects too).
bool isObject (const juce::var& value) noexcept;

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no NUL).
bool isValidUtf8 (std::string_view bytes) noexcept;
} // namespace vesk::wire
