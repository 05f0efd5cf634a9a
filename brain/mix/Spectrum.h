#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>
#include <optional>

// The plug-in's 31-band third-octave spectrum (dB per band) and its six-band summary.
namespace vesk::brain::spectrum
{
constexpr int bandCount = 31;
using Levels = std::array<double, bandCount>;

// Centres of the 31 bands in Hz, ascending from 20 Hz.
const std::array<double, bandCount>& centresHz();

// "sub", "low", "lowMid", "mid", "presence", "air".
const std::array<const char*, 6>& bandNames();

// The group of a frequency; the lower edge belongs to the higher group.
juce::String bandNameFor (double hz);

// The levels when the value is an array of exactly 31 finite numbers (bools as 0 and 1).
std::optional<Levels> parse (const juce::var& value);

// Power means in dB of the six groups, never below -100 dB.
struct Summary
{
    double sub = -100.0;
    double low = -100.0;
    double lowMid = -100.0;
    double mid = -100.0;
    double presence = -100.0;
    double air = -100.0;
};

Summary summarise (const Levels& levelsDb);

// {"sub", "low", "lowMid", "mid", "presence", "air"}, each rounded to 0.1 dB.
juce::var summariseToVar (const Levels& levelsDb);

// One input of the masking search.
struct Track
{
    juce::String id;
    juce::String label;
    Levels levelsDb {};
};

// One run of neighbouring bands two tracks share.
struct Overlap
{
    double fromHz = 0.0;
    double toHz = 0.0;
    juce::StringArray bands; // group names, ascending
};

struct MaskingPair
{
    std::uint64_t a = 0; // index into the input, a < b
    std::uint64_t b = 0;
    double score = 0.0;
    std::vector<Overlap> overlaps;
};

// Pairs whose bands are both within windowDb of their own peak in at least minBands
// bands, highest score first.
std::vector<MaskingPair> findMasking (const std::vector<Track>& tracks, double windowDb, int minBands);
} // namespace vesk::brain::spectrum
