#pragma once

#include "brain/arrange/ArrangeModel.h"
#include "brain/arrange/ArrangeOps.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/moves/MapSpan.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace vesk::brain::analysis
{
struct BarGrid;
}

// Clip edits that move sung phrases in time without touching the audio inside
// them: quantising a vocal to a grid and aligning a double to its lead.
namespace vesk::brain::timing
{
struct Grid
{
    double sampleRate = 48000.0;
    double barSamples = 0.0; // not positive when the song has no tempo
    int timeSigNum = 4;
    int timeSigDen = 4;
    std::int64_t originSample = 0; // host sample where bar 1 starts

    double barAt (std::int64_t sample) const noexcept;

    // The one place the bar grids of the analysis, the moves and the timing
    // convert, each carrying the bar-1 origin.
    static Grid fromBarGrid (const analysis::BarGrid& grid);
    moves::Grid toMovesGrid() const noexcept;
};

enum class MoveStatus
{
    moved = 0,
    onGrid = 1,
    tooShort = 2,
    excluded = 3,
    limitedByNeighbour = 4,
    noMatch = 5,
    atCap = 6,
};

juce::String statusName (MoveStatus status);
std::optional<int> parseGridDivision (const juce::String& text);

struct QuantiseOptions
{
    double strength = 1.0;
    int division = 16;
    std::set<int> exclude;
    bool excludeLarge = false;
};

struct AlignOptions
{
    double maxShiftMs = 80.0;
    double minCorrelation = 0.4;
    double splitMs = 12.0;
};

struct PartReport
{
    std::int64_t fromSample = 0, toSample = 0;
    double wantedMs = 0.0, movedMs = 0.0;
    double correlation = 0.0;
    MoveStatus status = MoveStatus::moved;
    double residualMs = 0.0;
};

struct PhraseReport
{
    int number = 0;
    double bar = 1.0;
    std::int64_t onsetSample = 0;
    std::vector<PartReport> parts;
};

struct TimingPlan
{
    std::vector<arrange::Clip> clips;
    std::vector<PhraseReport> phrases;
    juce::StringArray notes;
    juce::String message;
    bool nothingToDo = false;
};

// One clip over the instance's whole capture, or none.
std::vector<arrange::Clip> wholeCapture (const arrange::CaptureStore& store, const juce::String& instanceId);

// The clips mixed to mono on the host timeline (index = host sample); parts of
// a clip before sample 0 are dropped.
std::vector<float> renderMono (const std::vector<arrange::Clip>& clips, arrange::AudioSource& source, double sampleRate);
std::vector<arrange::Clip> cutClips (const std::vector<arrange::Clip>& clips, std::int64_t from, std::int64_t to,
                                     std::int64_t shift, double fadeInMs, double fadeOutMs);
TimingPlan planQuantise (const std::vector<arrange::Clip>& clips, const std::vector<float>& mono, const Grid& grid,
                         const QuantiseOptions& options);
TimingPlan planAlign (const std::vector<arrange::Clip>& clips, const std::vector<float>& doubleMono,
                      const std::vector<float>& leadMono, const Grid& grid, const AlignOptions& options,
                      arrange::AudioSource* source);
} // namespace vesk::brain::timing
