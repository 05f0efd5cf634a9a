#pragma once

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/analysis/AnalysisTimeline.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

namespace vesk::brain
{
// The current song: its capture folder, the model analysed from it and the facts
// tools hand to each other about it. Owned by the tool desk; worker thread only.
struct SongWorkspace
{
    juce::File folder;
    std::optional<analysis::SongModel> song;
    std::vector<analysis::InstanceInfo> instances;
    std::vector<juce::var> judgePasses;
    std::map<juce::String, juce::String> importedTracks; // track name -> source instance id
    juce::var noArguments;

    // A new capture becomes current; its model is not analysed yet.
    void begin (const juce::File& captureFolder)
    {
        folder = captureFolder;
        song.reset();
        instances.clear();
    }

    // A successful analysis: the model and the descriptions it was made with
    // describe the analysed folder, and its judge passes start again.
    void storeAnalysis (const juce::File& analysedFolder, std::vector<analysis::InstanceInfo> descriptions, analysis::SongModel model)
    {
        folder = analysedFolder;
        instances = std::move (descriptions);
        song = std::move (model);
        judgePasses.clear();
    }

    bool hasCapture() const { return folder != juce::File(); }
};
} // namespace vesk::brain
