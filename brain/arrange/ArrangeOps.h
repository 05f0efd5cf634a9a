#pragma once

#include "brain/arrange/ArrangeModel.h"

#include <optional>
#include <vector>

// The edit operations that turn an arrangement request into plan clips: take
// copies, trims and moves, and adlib placement. Pure functions of the song and
// an optional source of captured audio.
namespace vesk::brain::arrange
{
// Captured audio as the operations read it.
class AudioSource
{
public:
    virtual ~AudioSource() = default;

    // count mono samples of the instance from startSample on the song timeline.
    virtual bool readMono (const juce::String& instanceId, juce::int64 startSample, int count, float* out) = 0;
};

struct CopyOptions
{
    double zeroCrossingMs = 2.0;
    double fadeInMs = 8.0;
    double gainDb = 0.0;
};

struct OpResult
{
    std::vector<Clip> clips;
    juce::StringArray warnings;
    juce::StringArray errors;
    int slotCount = 0;
};

enum class AdlibPattern
{
    SameSlots = 0,
    BarEnds = 1,
    FillGaps = 2,
};

// The nearest zero crossing within window samples of sample, or sample itself.
juce::int64 snapToZeroCrossing (AudioSource& source, const juce::String& instanceId, juce::int64 sample, juce::int64 window);

std::vector<const Section*> orderedSections (const Song& song, const std::vector<int>& indices, juce::StringArray& errors);

OpResult copyTakeToSections (const Song& song, const VocalTake& take, const std::vector<int>& targetSections, const CopyOptions& options, AudioSource* source);

OpResult trimTake (const Song& song, const VocalTake& take, double startBar, double endBar, const CopyOptions& options, AudioSource* source);

juce::StringArray moveClip (ArrangementPlan& plan, const juce::String& trackName, int clipIndex, juce::int64 dstStartSample);

std::optional<AdlibPattern> parsePattern (const juce::String& text);
juce::String patternName (AdlibPattern pattern);

struct PlacementOptions
{
    double density = 1.0;
    bool ignoreLead = false;
    double leadGuardMs = 60.0;
    double zeroCrossingMs = 2.0;
    double fadeInMs = 3.0;
    double fadeOutMs = 15.0;
    double gainDb = 0.0;
    std::vector<Span> extraLeadSpans;
    std::vector<Span> occupied;
};

// Adlib snippets spread over the target sections by pattern and density, clear
// of lead entries and of each other; clips sorted by destination.
OpResult placeAdlibPattern (const Song& song, const std::vector<Adlib>& adlibs, AdlibPattern pattern, const std::vector<int>& targetSections,
                            const PlacementOptions& options, AudioSource* source);
} // namespace vesk::brain::arrange
