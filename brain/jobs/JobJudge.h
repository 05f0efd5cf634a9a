#pragma once

#include "brain/Instance.h"
#include "brain/agent/JobContext.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/mix/Judge.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vesk::brain
{
// The "current" of suggested moves: the value of the parameter in the first of
// these instances on that track (trimmed, ignoring case) that has it. The
// instances are a copy, so later changes are not seen.
judge::ValueLookup currentValueLookup (std::vector<Instance> instances);

// The capture folder a job's "session_dir" names: an absolute path of an existing
// folder that lies below the sessions folder once links are resolved.
std::optional<juce::File> captureFolderArgument (const juce::String& text, const juce::File& sessionsFolder);
juce::String captureFolderRefusal (const juce::File& sessionsFolder);
} // namespace vesk::brain
