#pragma once

#include "brain/analysis/AnalysisTakeReview.h"

#include <juce_core/juce_core.h>

// Settings for the plug-in's own gate on a vocal, worked out from the levels
// measured between and inside its phrases.
namespace vesk::brain::gate
{
struct Plan
{
    bool ok = false;
    juce::String reason; // why no gate is set, only when ok is false
    double thresholdDb = -50.0;
    double rangeDb = 20.0;
    double holdMs = 60.0;
    double releaseMs = 120.0;
    double expectedReductionDb = 0.0;
    double noiseFloorAfterDb = 0.0;
};

// The gate for one reviewed track, or the sentence saying why it gets none.
// The gate is an expander: the gaps are turned down by the range, not muted.
Plan plan (const analysis::GateEvidence& evidence);
} // namespace vesk::brain::gate
