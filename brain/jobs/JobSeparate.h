#pragma once

#include "brain/jobs/JobContext.h"
#include "brain/jobs/SongWorkspace.h"

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// separate_track: one captured track of the current song into four stem WAV
// files in its capture folder. Changes nothing in the DAW or the plug-ins.
class TrackSeparator
{
public:
    juce::var run (const juce::var& args, const JobContext& context, SongWorkspace& workspace);
};
} // namespace vesk::brain
