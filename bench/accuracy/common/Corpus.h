#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The accuracy bench's corpus: renders of recorded material with their truths
// known by construction, listed in one manifest in the corpus cache folder, so
// a second run reads what the first rendered.
namespace vesk::accuracy
{
// Material is tuned on one half and reported on the other, untouched.
enum class Half
{
    tune,
    heldOut,
};

const char* nameOf (Half half);

// Loop and one-shot files: within a collection sorted by path, even positions
// tune and odd positions are held out.
Half halfOfPosition (int position);

struct Case
{
    juce::String id;    // also the render's file name without ".wav"
    juce::String group; // the group of material the tables are printed by
    Half half = Half::tune;
    juce::String source; // sound font, kit or loop, for the listing of wrong readings

    // Key, when the render holds chords: tonic 0 = C; -1 means no key.
    int tonic = -1;
    bool minor = false;
    juce::String drums; // "none", "0 dB", "+6 dB", or "alone" for drums without chords

    // Pulse, when known: beats of 60 / bpm s from firstBeat, bars of beatsPerBar
    // beats from firstDownbeat (which may come before firstBeat when the music
    // starts mid-bar). 0 bpm means no pulse to score.
    double bpm = 0.0;
    int beatsPerBar = 4;
    double firstBeat = 0.0;
    double firstDownbeat = 0.0;
    double seconds = 0.0;

    bool hasKey() const noexcept { return tonic >= 0; }
    bool hasPulse() const noexcept { return bpm > 0.0; }
    std::vector<double> beatTimes() const;
    std::vector<double> downbeatTimes() const;
};

// The corpus cache folder: `option` when given, else $XDG_CACHE_HOME/VeskEQ/accuracy
// (~/.cache/VeskEQ/accuracy).
juce::File corpusFolder (const juce::String& option);

// One case a line, tab-separated, with a heading line.
bool writeManifest (const juce::File& file, const std::vector<Case>& cases);
std::vector<Case> readManifest (const juce::File& file);
} // namespace vesk::accuracy
