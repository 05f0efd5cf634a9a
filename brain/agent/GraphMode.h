#pragma once

#include <juce_core/juce_core.h>

// How an instance's note graph (the "graph" member of its metrics) reads to the
// model: a state, a small summary object and one sentence. Pure functions.
namespace vesk::brain::graphmode
{
enum class State
{
    notBound = 0,
    analysing = 1,
    ready = 2
};

State stateOf (const juce::var& graph);

// The analysis progress in percent from "status", or -1 when none can be read.
int analysingPercent (const juce::var& graph);

// {bound, state, analysingPercent (while analysing), noteCount, editedCount (when bound)}.
juce::var summary (const juce::var& graph);

juce::String sentence (const juce::var& graph);
} // namespace vesk::brain::graphmode
