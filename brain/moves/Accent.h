#pragma once

#include "brain/base/Instance.h"
#include "brain/moves/Beat.h"
#include "brain/moves/MapSpan.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Vocal accents: short output-gain boosts on the syllables that land on the beat's
// strong positions or start a sung line, and what such boosts do to the vocal's
// loudness over time.
namespace vesk::brain::accent
{
enum class Where
{
    Downbeats = 0,   // only the first position of the bar
    BeatAccents = 1, // the positions the beat itself hits hardest
};

struct AccentMap
{
    int positions = 8;           // positions per bar (eighth notes)
    std::vector<double> weights; // mean onset strength against the strongest position
    std::vector<bool> strong;
    bool anyStrong = false;
};

struct Syllable
{
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
};

struct Hit
{
    int position = -1;  // bar position answered, -1 for a line start
    double weight = 1.0;
    double boostDb = 0.0;
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
    double startBar = 1.0; // 15 ms before the syllable, on the project grid
    double endBar = 1.0;   // 15 ms after it
    double bar = 1.0;      // the syllable's start
};

struct Plan
{
    std::vector<Hit> hits;
    AccentMap map;
    int barsWithAccent = 0;
    int syllableCount = 0;
    double beatBpm = 0.0;
    double projectBpm = 0.0;
    bool tempoDiffers = false;
    juce::String tempoNote;
    juce::String message;       // why there are no accents
    bool messageIsNote = false; // an ordinary outcome rather than an error
};

// Which positions of the bar the beat accents, bar by bar from the grid's origin.
AccentMap beatAccents (const std::vector<float>& beat, const moves::Grid& grid, int positions, Where where);

// The same from the beat's onset envelope at the grid's sample rate, for a caller
// that has it already; beatLength is the beat's length in samples.
AccentMap beatAccents (const beat::OnsetEnvelope& envelope, std::size_t beatLength, const moves::Grid& grid, int positions,
                       Where where);

// The vocal's syllables from its level alone, in start order.
std::vector<Syllable> syllables (const std::vector<float>& vocal, double sampleRate);

// Accents that follow the beat: vocal and beat are mono, sample-aligned, at the
// grid's sample rate, with the grid's timeline starting at their sample 0.
Plan plan (const std::vector<float>& vocal, const std::vector<float>& beat, const moves::Grid& grid, int positions, Where where,
           double amountDb);

// One accent on the first syllable of every sung line.
Plan lineStarts (const std::vector<float>& vocal, const moves::Grid& grid, double amountDb);

// The first plan with the second's hits added; a second hit replaces a first one
// within 30 ms of it.
Plan combined (Plan first, const Plan& second, double sampleRate);

// One flat span of the parameter per hit, at valueAt(bar) + boost, limited to the
// parameter's range: the plug-in clamps what it receives, so an unclamped value
// would never read back as the map that was sent.
std::vector<moves::MapSpan> spansFor (const std::vector<Hit>& hits, const ParamSpec& param,
                                      const std::function<double (double)>& valueAt);

// Whether a span is short and flat enough to be an earlier run's accent, and its
// length in seconds (0 for a ramp).
std::pair<bool, double> isAccentSpan (const moves::MapSpan& span, const moves::Grid& grid);

// The dB offset the spans of one parameter add to baseValue at count points
// startSample + i * step, with 30 ms fades centred on each span's edges.
std::vector<double> envelopeDb (const std::vector<moves::MapSpan>& spans, const juce::String& param, double baseValue,
                                const moves::Grid& grid, std::int64_t startSample, std::size_t count, double step);

// Per-block energies with the gain envelope of the parameter's spans applied.
std::vector<double> withEnvelope (const std::vector<double>& blocks, const std::vector<moves::MapSpan>& spans,
                                  const juce::String& param, double baseValue, const moves::Grid& grid, std::size_t blockSize);

// How much louder, in dB, the spans make the gated (active) blocks.
double loudnessAddedDb (const std::vector<double>& blocks, const std::vector<moves::MapSpan>& spans, const juce::String& param,
                        double baseValue, const moves::Grid& grid, std::size_t blockSize);
} // namespace vesk::brain::accent
