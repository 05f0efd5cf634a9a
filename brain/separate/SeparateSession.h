#pragma once

#include "brain/analysis/AnalysisStems.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/separate/SeparateEngine.h"

#include <functional>
#include <optional>

// Stems of captured tracks written with the one stem model of the process,
// beside every segment as the analysis names them (AnalysisStems.h), reused
// while fresh, and the vocal measured under the mix.
namespace vesk::brain::separate
{
// Every segment exists and has all four stems, none older than it.
bool hasStems (const analysis::InstanceCapture& capture);
bool modelInstalled (juce::String* reason = nullptr);
analysis::VocalProbe probeVocal (const analysis::InstanceCapture& capture, const juce::File& captureFolder,
                                 const std::function<void (const juce::String&)>& progress);
bool separateCapture (const analysis::InstanceCapture& capture, const juce::File& captureFolder,
                      const std::function<void (const juce::String&)>& progress, const std::function<bool()>& cancelled,
                      analysis::SeparationReport& report, juce::String& error);

// The stem model's separation as the song analyser runs it.
const analysis::StemSeparation& stemSeparation();

// How the process's model is loaded: loadModel unless replaced (tests stand a
// model in). Replacing it forgets the model loaded so far.
using ModelLoader = std::function<std::unique_ptr<ChunkModel> (const juce::File& model, const juce::File& cache, juce::String& error)>;
void useModelLoader (ModelLoader loader);
} // namespace vesk::brain::separate
