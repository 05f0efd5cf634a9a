#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Onset strength, the tracker's first stage: how hard the music hits, frame by
// frame. Everything later reads the beat only through these envelopes.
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
    // Shares (0 to 1) of the buffer's whole energy in the kick band and above
    // the mid band: where a drum kit's kick and its hats and snares sound, and
    // a piano's or a guitar's chords hardly do.
    double kickShare = 0.0;
    double highShare = 0.0;
};

// One level in dB per frame of hop samples over a window (floor -100 dB).
std::vector<double> shortTimeLevelDb (const std::vector<float>& samples, std::size_t hop, std::size_t window);

// Onset strength in 4 ms frames; empty vectors for an empty input. Every
// vector has one value per frame, frame f starting at sample f * hop, and no
// value is negative.
OnsetEnvelope onsetEnvelope (const std::vector<float>& samples, double sampleRate);

// The loud hits the grid follows: the strengths, or for an envelope built by
// hand without them the level rises. One value per frame of `onsets`.
const std::vector<double>& loudHits (const OnsetEnvelope& envelope);

// The kick-band hits bar 1 is read from: the kick strengths, or without them
// the low band's level rises.
const std::vector<double>& kickHits (const OnsetEnvelope& envelope);

// Whether the buffer holds no drum kit: hardly any of its energy in the kick
// band or above the mid band. False for an envelope built by hand without the
// strengths.
bool withoutDrums (const OnsetEnvelope& envelope);

// The population spread of the level rises (0 for an empty or flat envelope):
// without spread there is no pulse.
double spreadOf (const std::vector<double>& onsets);
} // namespace vesk::brain::beat
