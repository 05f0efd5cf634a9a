#pragma once

#include "plugin/graph/GraphDocument.h"

#include <juce_core/juce_core.h>

// The notes of the bound region as the brain sees them in the metrics, and the
// note edits it sends back.
namespace vesk::graph::notes_wire
{
struct Outcome
{
    bool ok = false;
    juce::String message;
    NoteEdits edits;
};

juce::var toMetrics (const GraphState& state, int key, int scale);
Outcome apply (const juce::var& message, const GraphState& state, int key, int scale);
} // namespace vesk::graph::notes_wire
