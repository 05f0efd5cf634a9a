#pragma once

#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// review_takes: every vocal take of the captured song judged for pitch, timing,
// level, noise and clipping, after making sure the song model is of that folder.
// Changes nothing; once started it runs to its end.
class TakeReviewer
{
public:
    explicit TakeReviewer (JobEnvironment& environment) : env (environment) {}

    juce::var run (const juce::var& args, const JobContext& context, SongWorkspace& workspace);

private:
    JobEnvironment& env;
};
} // namespace vesk::brain
