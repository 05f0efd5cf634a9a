/*
 * Rebuilds a JSON tree depth first, turning non-finite doubles into void and logging where each
 * stood; the caller's arrays and objects are left unchanged.
 */
#include "brain/base/JsonFinite.h"

#include <cmath>

namespace vesk::brain::json
{
juce::var withFiniteNumbers (const juce::var& value, juce::StringArray& paths, const juce::String& path)
{
    if (value.isDouble())
    {
        if (std::isfinite (static_cast<double> (value)))
            return value;
        paths.add (path);
        return {};
    }
    if (const auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        copy.ensureStorageAllocated (array->size());
        // With path "mix", a NaN in second place under "gain" is logged as "mix.gain[1]".
        for (int i = 0; i < array->size(); ++i)
            copy.add (withFiniteNumbers (array->getReference (i), paths, path + "[" + juce::String (i) + "]"));
        return copy;
    }
    if (auto* object = value.getDynamicObject())
    {
        auto* copy = new juce::DynamicObject();
        for (const auto& member : object->getProperties())
            copy->setProperty (member.name, withFiniteNumbers (member.value, paths, path + "." + member.name.toString()));
        return juce::var (copy);
    }
    // Strings, integers, booleans and void cannot hold a NaN.
    return value;
}
} // namespace vesk::brain::json
