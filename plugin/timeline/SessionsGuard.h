#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vesk::plugin
{
// Decides whether a path that a brain message names may be opened or written:
// only when its canonical path lies inside the brain's Sessions folder. Any
// process can talk to the plug-in's port owner, so a path alone is never trusted.
using PathGuard = std::function<bool (const juce::File&)>;

// The Sessions folder the brain's runtime file announces; without a runtime
// file (no brain running yet) the default one of the support folder, where a
// brain started with its defaults keeps its captures and renders.
juce::File brainSessionsFolder();

// The guard over that folder. A file or folder that does not exist yet counts
// by its nearest existing parent (a capture folder the writer will create).
bool liesInsideBrainSessions (const juce::File& file);
} // namespace vesk::plugin
