#pragma once

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/separate/SeparateEngine.h"

#include <functional>
#include <optional>

// Stems of captured tracks: four float WAV files beside every segment, reused
// while fresh, the stem instances named and recognised, the vocal measured
// under the mix, and the one stem model of the process.
namespace vesk::brain::separate
{
struct Report
{
    int segments = 0;
    double audioSeconds = 0.0;
    double seconds = 0.0;
    double modelSeconds = 0.0;
    int chunks = 0;
    bool reusedEarlierStems = false;
    double vocalDb = -200.0;
    bool vocalFound = true;
};

struct VocalProbe
{
    bool ok = false;
    int probes = 0;
    double vocalDb = -200.0;
    juce::String note;
};

juce::File stemFile (const juce::File& segment, int stem);
juce::String stemInstanceId (const juce::String& instanceId, int stem);
// For "<id>#<stem name>": the id, and the stem through the pointer.
std::optional<juce::String> baseInstanceOf (const juce::String& id, int* stem = nullptr);
analysis::InstanceCapture stemCapture (const analysis::InstanceCapture& capture, int stem);
// Every segment exists and has all four stems, none older than it.
bool hasStems (const analysis::InstanceCapture& capture);
bool modelInstalled (juce::String* reason = nullptr);
analysis::SongModel withoutStemVocals (const analysis::SongModel& song);
VocalProbe probeVocal (const analysis::InstanceCapture& capture, const juce::File& captureFolder,
                       const std::function<void (const juce::String&)>& progress);
juce::String separationCaveat();
bool separateCapture (const analysis::InstanceCapture& capture, const juce::File& captureFolder,
                      const std::function<void (const juce::String&)>& progress, const std::function<bool()>& cancelled,
                      Report& report, juce::String& error);

// How the process's model is loaded: loadModel unless replaced (tests stand a
// model in). Replacing it forgets the model loaded so far.
using ModelLoader = std::function<std::unique_ptr<ChunkModel> (const juce::File& model, const juce::File& cache, juce::String& error)>;
void useModelLoader (ModelLoader loader);
} // namespace vesk::brain::separate
