#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// The engineer's standing instructions: the main text, or the main text, a blank
// line and the GarageBand addendum. The learned-preference section is added by the
// prompt loop.
juce::String systemPrompt (bool garageBand);
} // namespace vesk::brain
