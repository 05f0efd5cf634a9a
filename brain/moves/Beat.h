#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The pulse of a beat (an instrumental mix, mono): tempo, beat grid and first
// downbeat, so vocal accents land on the beat as it was played rather than on the
// project's nominal tempo.
namespace vesk::brain::beat
{
struct OnsetEnvelope
{
    std::uint64_t hop = 1;          // samples per 4 ms frame
    std::vector<double> onsets;     // level rises of the low and mid bands
    std::vector<double> lowOnsets;  // level rises of the low band alone
    // Rises of the bands' amplitude against each band's loudest frame (0 to 1 a
    // band): a hit counts by how loud it is, so a hat after silence does not
    // weigh as much as a kick or a snare.
    std::vector<double> strength;    // low and mid bands
    std::vector<double> kickStrength; // kick band: the low band through a further 100 Hz pole
    std::vector<double> highStrength; // above the mid band: snares, claps and hats, hardly a kick
};

// A confidence under this is a guess: callers do not follow such a grid.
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
    // 0 to 1, under 0.5 when unsure: the weakest of how steadily the followed
    // beats keep the grid's tempo, the share of the strong onsets on its
    // sixteenths, how far its beats pulse above its other sixteenths, and
    // (away from a project tempo the beats fit) how clearly it fits the hits
    // better than a tempo 2:3, 3:4 or 4:5 off it.
    double confidence = 0.0;
    // 0 to 1, under 0.5 when bar 1 is a guess: how clearly the chosen bar
    // position beats the best other one (a pattern turned by half a bar can fit
    // as well). The grid's confidence above does not include it: a clear beat
    // can be followed whatever beat of the bar it starts on.
    double downbeatConfidence = 0.0;
    juce::String reason;         // why nothing was found
};

// One level in dB per frame of hop samples over a window (floor -100 dB).
std::vector<double> shortTimeLevelDb (const std::vector<float>& samples, std::size_t hop, std::size_t window);

// Onset strength in 4 ms frames; empty vectors for an empty input.
OnsetEnvelope onsetEnvelope (const std::vector<float>& samples, double sampleRate);

// The tracker; hintBpm is the tempo to prefer (0 or less prefers 120).
Track track (const std::vector<float>& samples, double sampleRate, int beatsPerBar, double hintBpm);

// The same from the beat's onset envelope, for a caller that needs the envelope
// too: sampleCount is the length of the beat it was made from.
Track track (const OnsetEnvelope& envelope, std::size_t sampleCount, double sampleRate, int beatsPerBar, double hintBpm);
} // namespace vesk::brain::beat
