#pragma once

#include "brain/analysis/AnalysisTimeline.h"

#include <juce_core/juce_core.h>

#include <vector>

// The vocal layer of the song analysis: where voices sound and which tracks carry
// adlibs.
namespace vesk::brain::analysis
{
// One sounding span on the host timeline, half-open.
struct Activity
{
    juce::int64 start = 0;
    juce::int64 end = 0;
    double rmsDb = 0.0;
};

// True when the name, lower-cased without spaces, hyphens, underscores and full
// stops, contains "adlib".
bool isAdlibName (const juce::String& trackName);

// The sounding spans of a timeline, sorted and disjoint. The threshold adapts to
// the track: rangeDb below its loud frames, never below a floor over its quiet
// ones; spans closer than mergeGap join, and joined spans shorter than minLength
// (both in samples) are dropped.
std::vector<Activity> detectActivity (const TimelineAudio& audio, double sampleRate, double mergeGap, double minLength, double rangeDb);
} // namespace vesk::brain::analysis
