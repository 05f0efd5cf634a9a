#pragma once

#include "brain/moves/BeatOnsets.h"

#include <juce_core/juce_core.h>

#include <vector>

// The pulse of a beat (an instrumental mix, mono): tempo, beat grid and first
// downbeat, so vocal accents land on the beat as it was played rather than on the
// project's nominal tempo. The tracker runs in stages, each with its own
// header: onset strength (BeatOnsets.h), tempo (BeatTempo.h), beat phase
// (BeatPhase.h) and bar 1 (BeatBarOne.h), over the measures of how hits sit on
// a grid that they share (BeatHits.h).
namespace vesk::brain::beat
{
// A confidence (the grid's or bar 1's) under this is a guess: callers do not
// follow such a grid or count such a bar. Half: each confidence is built so
// that a rival reading fitting as well as the chosen one (another sixteenth,
// a relative tempo, another beat of the bar) reads under it, and one clearly
// ahead reads above it.
constexpr double sureConfidence = 0.5;

struct Track
{
    bool found = false;
    double bpm = 0.0;
    double beatSamples = 0.0;
    double barSamples = 0.0;
    double downbeatSample = 0.0; // in [0, barSamples)
    int beatsPerBar = 4;
    std::vector<double> beats;   // every grid beat inside the buffer, in samples
    // 0 to 1, under sureConfidence when unsure: the weakest of how steadily
    // the followed beats keep the grid's tempo, the share of the strong onsets
    // on its sixteenths, how far its beats pulse above its other sixteenths,
    // how clearly it fits the hits better than a tempo 2:3, 3:4 or 4:5 off it
    // (1 for a project tempo the beats fit), and how clearly the music settles
    // its octave (1 where the project tempo, or its double or half, is the
    // grid's within about 4 %). Built in BeatConfidence.h.
    double confidence = 0.0;
    // 0 to 1, under sureConfidence when bar 1 is a guess: how clearly the
    // chosen bar position beats the best other one (a pattern turned by half a
    // bar can fit as well), or how clearly the chords change there rather
    // than mid-bar; never above the grid's confidence, since the bar is
    // counted on the grid. The grid's confidence does not include it: a clear
    // beat can be followed whatever beat of the bar it starts on.
    double downbeatConfidence = 0.0;
    juce::String reason;         // why nothing was found
};

// The tracker; hintBpm is the tempo to prefer (0 or less prefers 120). It is a
// preference: it settles the octave only of a grid whose tempo, or its double
// or half, it fits within about 4 %.
Track track (const std::vector<float>& samples, double sampleRate, int beatsPerBar, double hintBpm);

// The same from the beat's onset envelope, for a caller that needs the envelope
// too: samples is the beat it was made from, read again only for the chords
// that tell bar 1.
Track track (const OnsetEnvelope& envelope, const std::vector<float>& samples, double sampleRate, int beatsPerBar, double hintBpm);
} // namespace vesk::brain::beat
