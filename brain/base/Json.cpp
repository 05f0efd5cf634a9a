/*
 * Builds juce::var arrays and objects from value lists and reads numbers back out as optional
 * doubles.
 */
#include "brain/base/Json.h"

#include <cmath>

namespace vesk::brain::json
{
juce::var array (std::initializer_list<juce::var> values)
{
    juce::Array<juce::var> items;
    items.ensureStorageAllocated (static_cast<int> (values.size()));
    for (const auto& v : values)
        items.add (v);
    return juce::var (std::move (items));
}

juce::var array (const juce::Array<juce::var>& values)
{
    return juce::var (values);
}

juce::var object (std::initializer_list<std::pair<juce::Identifier, juce::var>> pairs)
{
    // The returned var holds a counted reference, so the object is freed when its last holder lets
    // go.
    auto* obj = new juce::DynamicObject();
    for (const auto& [key, value] : pairs)
        obj->setProperty (key, value);
    return juce::var (obj);
}

std::optional<double> number (const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool> (value) ? 1.0 : 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const auto d = static_cast<double> (value);
        // Infinities and NaN fall through to nullopt, as JSON has no text for them.
        if (std::isfinite (d))
            return d;
    }
    return std::nullopt;
}
} // namespace vesk::brain::json
