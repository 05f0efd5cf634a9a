#pragma once

#include <juce_core/juce_core.h>

namespace vesk::ui::format
{
// The display text of a parameter or measured value with its unit; `whole`
// asks for no decimals. Negative signed values carry the minus sign U+2212.
juce::String value (double v, const juce::String& unit, bool whole);

// Fixed-point text of v with `decimals` places, independent of the locale.
juce::String fixed (double v, int decimals);
} // namespace vesk::ui::format
