/*
 * Turns numbers, choice names and text into parameter values and back into something to show, and
 * works out what an instance is from its parameters. ParamSpec::parse accepts a value in its
 * various forms and passes numbers through clamp, so callers get a value in range and a flag
 * saying whether it was changed. The role is not stored: it is worked out from the "mode"
 * parameter on each call, and label and isOutputInstance follow it.
 */
#include "brain/base/Instance.h"

#include "brain/base/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesk::brain
{
juce::String roleName (Role role)
{
    switch (role)
    {
        case Role::Track: return "Track";
        case Role::Master: return "Master";
        case Role::Vocal: break;
    }
    return "Vocal";
}

std::optional<Role> parseRole (const juce::String& text)
{
    const auto t = text.trim();
    for (auto r : { Role::Vocal, Role::Track, Role::Master })
        if (t.equalsIgnoreCase (roleName (r)))
            return r;
    return std::nullopt;
}

juce::String parseHostApp (const juce::var& value)
{
    if (! value.isString())
        return {};
    const auto t = value.toString().trim().toLowerCase();
    if (t == "logic" || t == "garageband" || t == "other")
        return t;
    return {};
}

juce::String enharmonic (const juce::String& text)
{
    static const char* const pairs[][2] = { { "C#", "Db" }, { "D#", "Eb" }, { "F#", "Gb" }, { "G#", "Ab" }, { "A#", "Bb" } };
    for (const auto& p : pairs)
    {
        if (text.equalsIgnoreCase (p[0]))
            return p[1];
        if (text.equalsIgnoreCase (p[1]))
            return p[0];
    }
    return {};
}

double ParamSpec::clamp (double x) const
{
    // Limiting comes before rounding: with a range of 0 to 11, 12.7 becomes 11 and 2.5 becomes 3.
    // std::clamp requires min to be no greater than max.
    auto v = std::clamp (x, min, max);
    if (isChoice())
        v = std::round (v);
    return v;
}

std::optional<ParamSpec::ParsedValue> ParamSpec::parse (const juce::var& value) const
{
    double n = 0.0;
    if (const auto num = json::number (value))
    {
        n = *num;
    }
    else
    {
        if (! value.isString())
            return std::nullopt;
        const auto text = value.toString().trim();
        if (isChoice())
        {
            // Names are tried before numbers, so with the choices "2" and "4" the text "4" means
            // index 1 and not the value 4.
            auto index = choices.indexOf (text, true);
            if (index < 0)
            {
                // A list that spells a key "C#" thus also accepts "Db", and the other way round.
                const auto twin = enharmonic (text);
                if (twin.isNotEmpty())
                    index = choices.indexOf (twin, true);
            }
            if (index >= 0)
                return ParsedValue { static_cast<double> (index), false };
        }
        // Checking the characters first keeps out words such as "nan" and "inf", which strtod
        // would accept as numbers.
        if (! text.containsOnly ("0123456789.-+eE") || ! text.containsAnyOf ("0123456789"))
            return std::nullopt;
        n = std::strtod (text.toRawUTF8(), nullptr);
    }
    const auto v = clamp (n);
    // The flag also reports rounding: 2.4 for a choice becomes 2 and counts as clamped. The small
    // margin ignores floating-point noise.
    return ParsedValue { v, std::abs (v - n) > 1e-9 };
}

bool ParamSpec::sameValue (double a, double b) const
{
    // For a range of -60 to 0 the tolerance is 0.3.
    const double tolerance = isChoice() ? 0.25 : (max - min) * 0.005;
    return std::abs (a - b) <= tolerance;
}

juce::var ParamSpec::display (double x) const
{
    if (! isChoice())
        return std::round (x * 1000.0) / 1000.0;
    // Converting NaN or infinity to an int is undefined, so such values show the first choice, and
    // others are held within the list.
    const auto rounded = std::isfinite (x) ? std::clamp (std::round (x), 0.0, static_cast<double> (choices.size() - 1)) : 0.0;
    const auto index = static_cast<int> (rounded);
    return choices[index];
}

const ParamSpec* Instance::findSpec (const juce::String& paramId) const
{
    for (const auto& s : specs)
        if (s.id == paramId)
            return &s;
    return nullptr;
}

double Instance::valueOf (const ParamSpec& spec) const
{
    const auto it = params.find (spec.id);
    return it != params.end() ? it->second : spec.defaultValue;
}

Role Instance::role() const
{
    const auto* mode = findSpec ("mode");
    if (mode == nullptr)
        return Role::Vocal;
    // Rounding makes the exact comparisons below workable for a value such as 0.98, which reads as
    // 1.
    const auto v = std::round (valueOf (*mode));
    if (v == 1.0)
        return Role::Track;
    if (v == 2.0)
        return Role::Master;
    return Role::Vocal;
}

juce::String Instance::label() const
{
    const auto name = trackName.isEmpty() ? juce::String ("Untitled track") : trackName;
    // The middle dot is built from its code point, so it does not depend on the encoding of the
    // source file.
    return name + " " + juce::String::charToString (static_cast<juce::juce_wchar> (0x00B7)) + " " + roleName (role());
}

bool isOutputInstance (const Instance& instance)
{
    if (instance.role() == Role::Master)
        return true;
    // The name is a second way in, for an instance on the output track whose mode is not Master.
    const auto name = instance.trackName.trim();
    return name.equalsIgnoreCase ("Stereo Out") || name.equalsIgnoreCase ("Output") || name.equalsIgnoreCase ("Master");
}
} // namespace vesk::brain
