#include "brain/base/Json.h"

#include <charconv>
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
        if (std::isfinite (d))
            return d;
    }
    return std::nullopt;
}

namespace
{
void writeDouble (juce::OutputStream& out, double d)
{
    if (! std::isfinite (d))
    {
        out << "null";
        return;
    }
    char digits[64];
    const bool whole = std::abs (d) < 1.0e15 && d == std::trunc (d);
    const auto written = whole ? std::to_chars (digits, digits + sizeof (digits), d, std::chars_format::fixed, 1)
                               : std::to_chars (digits, digits + sizeof (digits), d);
    out.write (digits, (size_t) (written.ptr - digits));
}

void write (juce::OutputStream& out, const juce::var& value)
{
    if (value.isDouble())
    {
        writeDouble (out, static_cast<double> (value));
    }
    else if (const auto* items = value.getArray())
    {
        out << "[";
        for (int i = 0; i < items->size(); ++i)
        {
            if (i > 0)
                out << ", ";
            write (out, items->getReference (i));
        }
        out << "]";
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << "{";
        const auto& properties = object->getProperties();
        for (int i = 0; i < properties.size(); ++i)
        {
            if (i > 0)
                out << ", ";
            out << juce::JSON::toString (juce::var (properties.getName (i).toString())) << ": ";
            write (out, properties.getValueAt (i));
        }
        out << "}";
    }
    else
    {
        out << juce::JSON::toString (value, true);
    }
}
} // namespace

juce::String toText (const juce::var& value)
{
    juce::MemoryOutputStream out;
    write (out, value);
    return out.toUTF8();
}
} // namespace vesk::brain::json
