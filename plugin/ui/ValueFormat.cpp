/*
 * Turns numbers into display text: the unit picks the decimals, the sign and the suffix, and all
 * digits come from one locale-independent routine.
 */
#include "plugin/ui/ValueFormat.h"

#include <charconv>
#include <cmath>

namespace vesk::ui::format
{
namespace
{
const juce::String minusSign = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));

juce::String signed_ (double v, int decimals)
{
    const auto magnitude = fixed (std::abs (v), decimals);
    // Digits that are all zero get no sign, so -0.04 at one decimal reads 0.0 and not as a
    // negative zero.
    if (magnitude.containsOnly ("0."))
        return magnitude;
    if (v < 0)
        return minusSign + magnitude;
    if (v > 0)
        return "+" + magnitude;
    return magnitude;
}
} // namespace

juce::String fixed (double v, int decimals)
{
    if (! std::isfinite (v))
        return "0";
    // The largest double has 309 digits before the point, which leaves room for a sign, the point
    // and over 80 decimals.
    char text[400];
    const auto written = std::to_chars (text, text + sizeof (text), v, std::chars_format::fixed, juce::jmax (0, decimals));
    return juce::String (text, static_cast<size_t> (written.ptr - text));
}

juce::String value (double v, const juce::String& unit, bool whole)
{
    if (unit == "Hz")
    {
        if (std::abs (v) >= 1000.0)
            return fixed (v / 1000.0, 1) + " kHz";
        auto text = fixed (v, ! whole && v < 100.0 ? 1 : 0);
        // Turns 50.0 into 50 and leaves 62.5 alone. Without the test for a point, 440 would lose
        // its last zero.
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text + " Hz";
    }
    if (unit == "dB" || unit == "dBTP" || unit == "LUFS" || unit == "st" || unit == "cents")
        return signed_ (v, whole ? 0 : 1) + " " + unit;
    if (unit == "%")
        return fixed (v, 0) + " %";
    if (unit == "ms")
        return fixed (v, ! whole && v < 10.0 ? 1 : 0) + " ms";
    if (unit == ":1")
        return fixed (v, 1) + ":1";
    if (unit.isEmpty())
        return fixed (v, whole ? 0 : (std::abs (v) < 10.0 ? 2 : 1));
    return fixed (v, whole ? 0 : 1) + " " + unit;
}
} // namespace vesk::ui::format
