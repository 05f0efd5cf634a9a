#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vesk::plugin
{
// Decides whether a path that a brain message names may be opened or written:
// only when its canonical path lies inside the Sessions folder that the brain's
// runtime file announces. Any process can talk to the plug-in's port owner, so
// a path alone is never trusted.
using PathGuard = std::function<bool (const juce::File&)>;

// The guard over the runtime file of this machine's brain.
bool liesInsideBrainSessions (const juce::File& file);
} // namespace vesk::plugin
