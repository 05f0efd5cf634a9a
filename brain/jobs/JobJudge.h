#pragma once

#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"
#include "brain/mix/GenreReference.h"

#include <juce_core/juce_core.h>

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

} // namespace vesk::brain
