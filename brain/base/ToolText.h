#pragma once

#include "brain/base/Json.h"
#include "brain/base/Rounding.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

// The small JSON and text helpers that tool arguments and results share, from
// the measures up to the tool desk.
namespace vesk::brain::tooltext
{
// The text of a string value, trimmed; anything else gives the empty text.
inline juce::String text (const juce::var& value)
{
    return value.isString() ? value.toString().trim() : juce::String();
}

// A string, number or boolean argument as text, trimmed; objects, arrays and
// missing values give the empty text.
inline juce::String scalarText (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString().trim();
    return {};
}

// A flag argument counts only as a JSON boolean.
inline std::optional<bool> flag (const juce::var& value)
{
    if (value.isBool())
        return (bool) value;
    return std::nullopt;
}

// Halves away from zero.
inline double roundTo (double x, int decimals)
{
    return roundToDecimals (x, decimals);
}

// A JSON object with the pairs in order.
inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> pairs)
{
    auto* o = new juce::DynamicObject();
    for (const auto& p : pairs)
        o->setProperty (p.first, p.second);
    return juce::var (o);
}

inline void set (juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    if (auto* o = object.getDynamicObject())
        o->setProperty (key, value);
}

// Words in straight double quotes, as the tools quote what the model should say.
inline juce::String quoted (const juce::String& words)
{
    return "\"" + words + "\"";
}

// "Lead Vox · Vocal": the middle dot joins label parts everywhere.
inline juce::String middleDot()
{
    return juce::String::fromUTF8 (" \xc2\xb7 ");
}
} // namespace vesk::brain::tooltext
