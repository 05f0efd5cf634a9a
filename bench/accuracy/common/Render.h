#pragma once

#include "bench/accuracy/common/Corpus.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>
#include <vector>

// Rendering the corpus from Debian's recorded material: drum parts played from
// patterns on recorded kits (Hydrogen's kits, or a General MIDI drum sound
// font through fluidsynth), files read and stretched through sox, and renders
// written as WAV. Outside programs run from argument vectors.
namespace vesk::accuracy
{
constexpr double renderRate = 44100.0;

enum class Piece
{
    kick,
    snare,
    hat,
    ride,
};

struct Hit
{
    double seconds = 0.0;
    Piece piece = Piece::kick;
    float velocity = 1.0f; // 0 to 1
};

struct Kit
{
    struct Layer
    {
        float minVelocity = 0.0f, maxVelocity = 1.0f;
        std::vector<float> samples;
    };

    juce::String name;
    Half half = Half::tune;
    juce::File soundFont;                      // a drum sound font, or none
    int channel = 10;                          // the MIDI channel its kit plays on (1 for a font of kits alone)
    std::array<std::vector<Layer>, 4> pieces;  // recorded layers, by Piece
    std::array<juce::String, 4> pieceNames;    // the kit's names for them
};

// A Hydrogen kit from its drumkit.xml: kick, snare, hat and ride picked by the
// instruments' names, their layers converted once into `cache`. Nothing when a
// kick or a snare cannot be found.
std::optional<Kit> hydrogenKit (const juce::File& folder, Half half, const juce::File& cache);

// Every drum part: the hits placed at their times.
std::vector<float> play (const Kit& kit, const std::vector<Hit>& hits, double seconds);

// One bar pattern (or several bars) on a grid of steps: one character per step
// per piece, 'X' loud, 'x' normal, 'o' a ghost, anything else silent.
struct Pattern
{
    int beatsPerBar = 4;
    int stepsPerBeat = 4;
    std::array<juce::String, 4> lines; // by Piece; all of one length (bars * beatsPerBar * stepsPerBeat)
    double swing = 0.0;                // share of a step the odd steps are late by
};

// The pattern's hits from the bar at firstDownbeat (earlier bars too, when it is
// positive), kept from `from` on, humanised by the seed: timing spread 5 ms,
// velocity 8 %.
std::vector<Hit> hitsOf (const Pattern& pattern, double bpm, double firstDownbeat, double from, double seconds, unsigned seed);

// Any file sox reads, as mono floats at renderRate, converted once into `cache`;
// empty when it cannot be read.
std::vector<float> readAudio (const juce::File& source, const juce::File& cache);

// The samples played `factor` times faster, pitch kept (sox's tempo); empty on failure.
std::vector<float> stretched (const std::vector<float>& samples, double factor, const juce::File& work);

// Chords and lines from a General MIDI track through one sound font.
std::vector<float> renderMidi (const juce::MidiMessageSequence& track, const juce::File& soundFont);

// A render as a mono 32-bit float WAV at renderRate, written atomically.
bool writeRender (const juce::File& file, const std::vector<float>& samples);
std::vector<float> readRender (const juce::File& file);

// `b` added to `a` at `db` above a's level (RMS of each), to the longer's length.
std::vector<float> mixedAt (const std::vector<float>& a, const std::vector<float>& b, double db);

// The samples repeated to `seconds`.
std::vector<float> looped (const std::vector<float>& samples, double seconds);

// Silence before, then the samples.
std::vector<float> delayed (const std::vector<float>& samples, double seconds);
} // namespace vesk::accuracy
