#pragma once

#include "brain/Instance.h"
#include "brain/agent/JobContext.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/mix/GenreReference.h"
#include "brain/mix/Judge.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vesk::brain
{
// judge_mix: one stereo mix of the captured song, its vocals and its beat,
// judged against a genre reference or on fundamentals. A song is judged at most
// twice; an unchanged repeat answers the stored pass.
class MixJudge
{
public:
    enum class Source
    {
        none,
        rebuilt,   // rendered offline from the captured tracks
        stereoOut, // the Stereo Out capture as recorded
    };

    MixJudge (JobEnvironment& environment, const mix::ReferenceSet& references) : env (environment), referenceSet (references) {}

    juce::var run (const juce::var& args, const JobContext& context, SongWorkspace& workspace);

    static Source chooseSource (const juce::String& sourceText, bool hasStereoOut, bool hasTrackCaptures);

    // What changed between two passes: the finding ids resolved, still present and new.
    static juce::var compare (const juce::var& previous, const juce::var& now);

private:
    JobEnvironment& env;
    const mix::ReferenceSet& referenceSet;
};

// The "current" of suggested moves: the value of the parameter in the first of
// these instances on that track (trimmed, ignoring case) that has it. The
// instances are a copy, so later changes are not seen.
judge::ValueLookup currentValueLookup (std::vector<Instance> instances);

// The capture folder a job's "session_dir" names: an absolute path of an existing
// folder that lies below the sessions folder once links are resolved.
std::optional<juce::File> captureFolderArgument (const juce::String& text, const juce::File& sessionsFolder);
juce::String captureFolderRefusal (const juce::File& sessionsFolder);
} // namespace vesk::brain
