#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

// The stems a capture is separated into, as the analysis reads them: four float
// WAV files beside every segment, each stem an instance of its own named
// "<id>#<stem name>". The stem model that writes them is brain/separate's; the
// song analyser runs it through StemSeparation.
namespace vesk::brain::analysis
{
struct InstanceCapture;
struct SongModel;

constexpr int stemCount = 4;

// 0 "drums", 1 "bass", 2 "other", 3 "vocals"; any other index: empty.
juce::String stemName (int index);

juce::File stemFile (const juce::File& segment, int stem);
juce::String stemInstanceId (const juce::String& instanceId, int stem);
// For "<id>#<stem name>": the id, and the stem through the pointer.
std::optional<juce::String> baseInstanceOf (const juce::String& id, int* stem = nullptr);
InstanceCapture stemCapture (const InstanceCapture& capture, int stem);
SongModel withoutStemVocals (const SongModel& song);
juce::String separationCaveat();

// What separating one capture did.
struct SeparationReport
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

// Stem separation as the song analyser runs it on a beat that may hide a vocal;
// separate::stemSeparation() is the stem model's.
class StemSeparation
{
public:
    virtual ~StemSeparation() = default;

    virtual bool modelInstalled() const = 0;
    virtual VocalProbe probeVocal (const InstanceCapture& capture, const juce::File& captureFolder,
                                   const std::function<void (const juce::String&)>& progress) const = 0;
    // The capture's four stems beside its segments; false with the sentence in error.
    virtual bool separateCapture (const InstanceCapture& capture, const juce::File& captureFolder,
                                  const std::function<void (const juce::String&)>& progress, SeparationReport& report,
                                  juce::String& error) const = 0;
};
} // namespace vesk::brain::analysis
