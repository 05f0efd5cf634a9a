#pragma once

#include "bench/accuracy/common/Corpus.h"
#include "bench/accuracy/common/Render.h"

#include <functional>
#include <map>
#include <vector>

// The key and beat corpus: drum patterns of every groove on every kit, recorded
// loops of known length, and chord songs in every key on every General MIDI
// sound font, alone and under drums.
namespace vesk::accuracy::keybeat
{
struct Recipe
{
    Case truth;
    bool quick = false; // part of the quick run
    std::function<std::vector<float>()> render;
};

// Kits and loops are loaded lazily by the renders that use them, once each.
class Material
{
public:
    // Samples and work files go in the cache folder, renders in their own.
    Material (juce::File cacheFolder, juce::File rendersFolder);

    const Kit* kit (const juce::String& name);
    // A loop file as samples and its tempo from its length and bar count.
    const std::vector<float>* loop (const juce::String& path);

    // A render made once into `file` by `make` and read back by every later
    // caller, however many ask at once.
    std::vector<float> madeOnce (const juce::File& file, const std::function<std::vector<float>()>& make);
    // A General MIDI track played through `font` once into `file`, `seconds` long.
    std::vector<float> midiOnce (const juce::File& file, const juce::MidiMessageSequence& track, const juce::File& font, double seconds);

    juce::File cache, renders;

private:
    std::mutex lock;
    std::map<juce::String, std::unique_ptr<std::optional<Kit>>> kits;
    std::map<juce::String, std::unique_ptr<std::vector<float>>> loops;
    std::map<juce::String, std::unique_ptr<std::once_flag>> onces;
    std::once_flag& onceFor (const juce::String& key);
};

// A kit as a case's name and source show it: a Hydrogen kit's folder name, a
// sound font's file name.
inline juce::String kitLabel (const juce::String& name)
{
    return juce::File::isAbsolutePath (name) ? juce::File (name).getFileName() : name;
}

struct KitInfo
{
    juce::String name; // a Hydrogen kit's folder name, or a sound font's file name
    Half half;
    bool quick;
    int channel = 10; // a sound font's kit: the channel it plays on
};

struct LoopInfo
{
    juce::String path;
    int bars;
    Half half;
    double seconds;
};

std::vector<KitInfo> kits();
std::vector<LoopInfo> loops();

std::vector<Recipe> recipes (Material& material);

// Key songs comped a chord a bar, half bar or beat (KeyComping.cpp). They
// carry the project's tempo for the key readers; the beat readers leave them
// out, so the beat groups stay what they were.
std::vector<Recipe> compingRecipes (Material& material);

// Case ids and seeds, alike in every recipe file, so a render's id names the
// same material whichever file makes it.
// A pitch class in an id ("C", "Cs", ...; 0 = C).
const char* idPitchName (int pitchClass);
// Humanising seeds from the case's name, so a render never depends on the
// order of the recipes.
unsigned seedOf (const juce::String& name);
// A name as id characters: spaces and slashes as underscores, dots as dashes.
juce::String slug (juce::String s);

// A note of a key song: start and length in beats from the song's start, MIDI
// note number, velocity 1 to 127.
struct TrackNote
{
    double beat, length;
    int pitch;
    int velocity;
};
// The notes as one General MIDI program's track at `bpm`, 480 ticks a beat,
// each let go a little before its length ends.
juce::MidiMessageSequence trackOf (const std::vector<TrackNote>& notes, int program, double bpm);
bool compingCase (const Case& c);

// Key songs by generator family (KeyFamilies.cpp): every rotation of eight
// four-chord loops, power-chord riffs, hard progressions and a song that
// moves up a whole step, each through a General MIDI font and through
// strings, an electric piano and an organ synthesised by the bench.
inline const juce::String loopGroup = "loop rotations", riffGroup = "power riffs", modulationGroup = "up a whole step";
std::vector<Recipe> familyRecipes (Material& material);
// A loop has no home chord of its own: its relative key counts as right.
bool relativeCountsRight (const Case& c);
// They carry the project's tempo for the key readers; the beat readers leave them out.
bool familyCase (const Case& c);
} // namespace vesk::accuracy::keybeat
