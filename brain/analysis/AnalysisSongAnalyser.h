#pragma once

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/analysis/AnalysisStems.h"
#include "brain/analysis/AnalysisTimeline.h"

#include <functional>

// One capture folder into a song model: grid, timelines, classes, stems of a beat
// that hides a vocal, sections, hooks, key and the vocal layer. Never fails as a
// whole: problems become sentences in the model's notes.
namespace vesk::brain::analysis
{
class SongAnalyser
{
public:
    // A model whose sampleRate is 0 means nothing usable was captured. A beat
    // that hides a vocal is split with stems when their model is installed.
    static SongModel analyse (const juce::File& folder, const std::vector<InstanceInfo>& infos,
                              const std::function<void (const juce::String&)>& progress, juce::int64 startOffset,
                              const StemSeparation& stems);
};
} // namespace vesk::brain::analysis
