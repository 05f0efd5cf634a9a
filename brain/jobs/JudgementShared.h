#pragma once

#include "brain/base/Instance.h"
#include "brain/mix/Judge.h"

#include <juce_core/juce_core.h>

#include <vector>

// What the jobs that judge and measure the captured song's mix share.
namespace vesk::brain
{
// The "current" of suggested moves: the value of the parameter in the first of
// these instances on that track (trimmed, ignoring case) that has it. The
// instances are a copy, so later changes are not seen.
judge::ValueLookup currentValueLookup (std::vector<Instance> instances);

// "The capture holds no audio to build a mix from", with the build's notes after a colon.
juce::String noMixText (const juce::StringArray& buildNotes);
} // namespace vesk::brain
