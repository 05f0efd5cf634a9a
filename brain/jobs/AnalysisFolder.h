#pragma once

#include "brain/Instance.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/mix/Judge.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What the jobs that judge, measure and review the captured song share: the
// folder they work on and the plug-in values their suggestions start from.
namespace vesk::brain
{
// The capture folder a job's "session_dir" names: an absolute path of an existing
// folder that lies below the sessions folder once links are resolved.
std::optional<juce::File> captureFolderArgument (const juce::String& text, const juce::File& sessionsFolder);

// The folder of an analysis job: "session_dir" when the arguments give one, else
// the workspace's current capture; or the sentence why there is none
// (noCapture when the workspace has no folder on disk).
struct AnalysisFolder
{
    juce::File folder;
    juce::String error;
};

AnalysisFolder analysisFolder (const juce::var& args, const juce::File& sessionsFolder, const SongWorkspace& workspace,
                               const juce::String& noCapture);

// The "current" of suggested moves: the value of the parameter in the first of
// these instances on that track (trimmed, ignoring case) that has it. The
// instances are a copy, so later changes are not seen.
judge::ValueLookup currentValueLookup (std::vector<Instance> instances);

// "The capture holds no audio to build a mix from", with the build's notes after a colon.
juce::String noMixText (const juce::StringArray& buildNotes);
} // namespace vesk::brain
