#pragma once

#include <juce_core/juce_core.h>

namespace vesk::eq::param
{
// docs/PARAMS.md as the parameter table makes it: every id with its name, unit,
// range, default and choices, in host order.
juce::String parametersDocument();
} // namespace vesk::eq::param
