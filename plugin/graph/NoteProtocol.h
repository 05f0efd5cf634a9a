#pragma once

#include "plugin/graph/GraphDocument.h"

#include <juce_core/juce_core.h>

// The note graph across the link: the "graph" object of the metrics and the
// edit records of a "note_edit" message. Both work on a snapshot and change
// nothing themselves.
namespace vesk::graph::notes_wire
{
struct Outcome
{
    bool ok = false;
    juce::String error;
    NoteEdits edits;
    int changed = 0;
};

int nearestScaleNote (float midi, int key, int scale);
// Void (JSON null) while no region is bound.
juce::var toMetrics (const GraphState& state, int key, int scale);
Outcome apply (const juce::var& message, const GraphState& state, int key, int scale);
} // namespace vesk::graph::notes_wire
