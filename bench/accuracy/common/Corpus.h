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

// How a render's sound was made. A rule is fitted on the other families and
// scored on the one left out, so no reading is tuned to one way of making sound.
enum class Family
{
    generalMidi,   // General MIDI sample fonts played by fluidsynth
    physicalModel, // plucked, struck and bowed models of our own
    fm,            // frequency-modulation synthesis of our own
    multiSampled,  // multi-sampled recordings: kits, loops, sampled instruments
    voice,         // sung and spoken voices (formant singers, speech synthesisers)
};

const char* nameOf (Family family);
const std::vector<Family>& allFamilies();

// Loop and one-shot files: within a collection sorted by path, even positions
// tune and odd positions are held out.
Half halfOfPosition (int position);
// The half of a file by its position in its folder, sorted by path.
Half halfOfFile (const juce::File& file);

struct Case
{
    juce::String id;    // also the render's file name without ".wav"
    juce::String group; // the group of material the tables are printed by
    Half half = Half::tune;
    juce::String source; // sound font, kit or loop, for the listing of wrong readings
    Family family = Family::generalMidi; // how its sound was made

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
    // The project tempo the readers are given; 0: the true tempo (a project
    // left at its default runs at another).
    double projectBpm = 0.0;

    bool hasKey() const noexcept { return tonic >= 0; }
    bool hasPulse() const noexcept { return bpm > 0.0; }
    std::vector<double> beatTimes() const;
    std::vector<double> downbeatTimes() const;
};

// Every General MIDI sound font in the archive that fluidsynth plays, by half;
// `quick` marks the one per half a quick run keeps.
struct SoundFont
{
    juce::String path;
    Half half;
    bool quick;

    juce::String name() const { return juce::File (path).getFileNameWithoutExtension(); }
};

const std::vector<SoundFont>& generalMidiSoundFonts();

// The corpus cache folder: `option` when given, else $XDG_CACHE_HOME/VeskEQ/accuracy
// (~/.cache/VeskEQ/accuracy).
juce::File corpusFolder (const juce::String& option);

// One case a line, tab-separated, with a heading line.
bool writeManifest (const juce::File& file, const std::vector<Case>& cases);
std::vector<Case> readManifest (const juce::File& file);
} // namespace vesk::accuracy
