#pragma once

#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// measure_master: how loud the current capture's mix comes out of the Master
// chain offline, and the limiter drive that meets the chain's target. Keeps
// nothing and changes nothing.
class MasterMeasure
{
public:
    explicit MasterMeasure (JobEnvironment& environment) : env (environment) {}

    juce::var run (const juce::var& args, const JobContext& context, SongWorkspace& workspace);

private:
    JobEnvironment& env;
};
} // namespace vesk::brain
