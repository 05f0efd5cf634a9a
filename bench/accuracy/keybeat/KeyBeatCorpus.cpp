/*
 * Builds a list of test cases, each pairing known tempo, beat and key values with a function that
 * produces the matching audio when called. The truth is filled in while the list is built, which
 * reads the recorded loops and songs at once because their tempos come from the files; kits are
 * loaded and audio is rendered only when a case's function runs. Those functions hold a reference
 * to the Material, so it must outlive the recipes. Material keeps loaded kits and loops in memory
 * and chord renders on disk, with one once-flag per key, so cases that share a source load it a
 * single time. Case ids also seed the random variation, so changing how an id is spelled changes
 * the audio.
 */
#include "bench/accuracy/keybeat/KeyBeatCorpus.h"

#include "testing/RecordedMusic.h"

#include <cmath>
#include <mutex>
#include <random>

namespace vesk::accuracy::keybeat
{
namespace recorded = testing::recorded;

namespace
{
// Names that are not absolute paths are resolved as folders under here; absolute names are taken
// as sound font files instead.
const juce::File hydrogenKits ("/usr/share/hydrogen/data/drumkits");

const std::vector<SoundFont>& soundFonts()
{
    return generalMidiSoundFonts();
}

struct Groove
{
    const char* group;
    Pattern pattern;
    // The two tempos a kit gets are neighbours in this list, so a list needs at least two entries
    // for them to differ.
    std::vector<double> tempos; // of the beat (a dotted quarter in 12/8 and 6/8)
};

// Builds a pattern from one character per step. The kick line sets the length, so it must be
// written out in full even where the others are short or empty.
Pattern pattern (int beatsPerBar, int stepsPerBeat, const char* kick, const char* snare, const char* hat, const char* ride = "",
                 double swing = 0.0)
{
    Pattern p;
    p.beatsPerBar = beatsPerBar;
    p.stepsPerBeat = stepsPerBeat;
    p.lines = { kick, snare, hat, ride };
    // Taken before the loop because the loop rewrites the lines. Shorter lines are filled with
    // rests and longer ones cut: the swing groove's empty snare becomes twelve dots to match its
    // twelve-step kick.
    const auto steps = p.lines[0].length();
    for (auto& line : p.lines)
        line = line.paddedRight ('.', steps).substring (0, steps);
    p.swing = swing;
    return p;
}

// Song drums pick grooves by position in this list, so entries must not be reordered without
// changing that table in recipes. A line normally holds beats times steps characters, 16 for 4 by
// 4; the bossa has 16 at 8 to the bar and so spans two bars.
const std::vector<Groove>& grooves()
{
    static const std::vector<Groove> all {
        { "rock", pattern (4, 4, "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x."), { 80, 100, 110, 125, 140, 170 } },
        { "pop", pattern (4, 4, "X......xX.......", "....X.......X...", "x.x.x.x.x.x.x.x."), { 90, 100, 115, 128 } },
        { "funk", pattern (4, 4, "X..X...X..X.....", "....X..o.o..X..o", "xoxoxoxoxoxoxoxo"), { 95, 110, 125, 140, 160, 175 } },
        { "half-time", pattern (4, 4, "X.........X.....", "........X.......", "x.x.x.x.x.x.x.x."), { 130, 145, 160, 175 } },
        { "house", pattern (4, 4, "X...X...X...X...", "....X.......X...", "..x...x...x...x."), { 118, 122, 126, 130 } },
        { "shuffle", pattern (4, 3, "X.....X.x...", "...X.....X..", "x.xx.xx.xx.x"), { 80, 90, 100, 105, 120, 140 } },
        { "swing", pattern (4, 3, "o.....o.....", "", "...x.....x..", "x..x.xx..x.x"), { 100, 120, 140, 160, 180 } },
        { "12/8", pattern (4, 3, "X.....X.x...", "...X.....X..", "XxxXxxXxxXxx"), { 55, 65, 75, 85, 95 } },
        { "6/8", pattern (2, 3, "X.....", "...X..", "XxxXxx"), { 60, 70, 80, 95, 110 } },
        { "3/4", pattern (3, 4, "X...........", "....x...x...", "x.x.x.x.x.x."), { 80, 100, 120, 140, 160 } },
        { "bossa", pattern (4, 2, "X..xX..xX..xX..x", "x..x..x...x..x..", "xxxxxxxxxxxxxxxx"), { 120, 135, 150, 165 } },
    };
    return all;
}

// The groove's hits from the start mode: 0 on the downbeat at once, 1 after a
// second of silence, 2 from the middle of a bar after 0.3 s.
struct Start
{
    // Both in seconds from the start of the buffer. The downbeat can be negative, when the bar
    // began before the audio does.
    double firstBeat, firstDownbeat;
};

Start startOf (int mode, double bpm, int beatsPerBar)
{
    const double beat = 60.0 / bpm;
    if (mode == 1)
        return { 1.0, 1.0 };
    // The bar line is placed half a bar, in whole beats, before the first beat heard. In 4/4 at
    // 120 the beat is 0.5 s, so the downbeat is 0.3 - 2 * 0.5 = -0.7 and the groove enters on beat
    // 3; in 3/4 the half rounds down to one beat and it enters on beat 2.
    if (mode == 2)
        return { 0.3, 0.3 - std::max (1, beatsPerBar / 2) * beat };
    return { 0.0, 0.0 };
}

// Chord instruments: a General MIDI program and how it plays the bar.
struct Instrument
{
    const char* name;
    int program;
    int hitsPerBar; // 1 held, 2 on 1 and 3, 4 strummed on every beat
};

const std::vector<Instrument>& instruments()
{
    static const std::vector<Instrument> all {
        { "piano", 0, 2 },       { "electric piano", 4, 2 }, { "nylon guitar", 24, 4 }, { "steel guitar", 25, 4 },
        { "clean guitar", 27, 4 }, { "organ", 16, 1 },        { "pad", 89, 1 },          { "strings", 48, 1 },
        { "brass", 61, 2 },
    };
    return all;
}

struct Progression
{
    const char* name;
    std::vector<std::pair<int, bool>> chords; // semitones above the tonic, minor chord
};

// Both lists must keep four entries, since recipes picks one with a literal modulo of 4. The flag
// on a chord is its own quality, not the key's: the V at 7 semitones is major in three of the
// minor progressions and minor in the last.
const std::vector<Progression>& progressions (bool minor)
{
    static const std::vector<Progression> major {
        { "I-IV-V-I", { { 0, false }, { 5, false }, { 7, false }, { 0, false }, { 0, false }, { 5, false }, { 7, false }, { 0, false } } },
        { "I-vi-IV-V", { { 0, false }, { 9, true }, { 5, false }, { 7, false }, { 0, false }, { 9, true }, { 5, false }, { 7, false } } },
        { "I-vi-IV-V IV-V-iii-vi", { { 0, false }, { 9, true }, { 5, false }, { 7, false }, { 5, false }, { 7, false }, { 4, true }, { 9, true } } },
        { "I-V-vi-IV", { { 0, false }, { 7, false }, { 9, true }, { 5, false }, { 0, false }, { 7, false }, { 9, true }, { 5, false } } },
    };
    static const std::vector<Progression> minorOnes {
        { "i-iv-V-i", { { 0, true }, { 5, true }, { 7, false }, { 0, true }, { 0, true }, { 5, true }, { 7, false }, { 0, true } } },
        // Home to i: looped without it, i-VI-III-VII is as much the relative major's vi-IV-I-V.
        { "i-VI-III-VII i-VI-VII-i", { { 0, true }, { 8, false }, { 3, false }, { 10, false }, { 0, true }, { 8, false }, { 10, false }, { 0, true } } },
        { "i-iv-VII-III VI-iv-V-i", { { 0, true }, { 5, true }, { 10, false }, { 3, false }, { 8, false }, { 5, true }, { 7, false }, { 0, true } } },
        { "i-VI-iv-v", { { 0, true }, { 8, false }, { 5, true }, { 7, true }, { 0, true }, { 8, false }, { 5, true }, { 7, true } } },
    };
    return minor ? minorOnes : major;
}

// The chords, `bars` long from `start` seconds, as a MIDI track at bpm.
juce::MidiMessageSequence chordTrack (const Instrument& instrument, const Progression& progression, int tonic, int bars, double bpm,
                                      double start, unsigned seed)
{
    // One generator feeds the notes in the order they are written, so the same seed repeats the
    // same velocities, and adding or reordering notes changes those after it.
    std::mt19937 rng (seed);
    std::normal_distribution<double> loud (0.0, 6.0);
    juce::MidiMessageSequence track;
    constexpr double ticks = 480.0;
    // Track times are in ticks, so the start is converted at the song's own tempo: 0.5 s at 96 bpm
    // is 0.8 beats, or 384 ticks.
    const double startTicks = start * bpm / 60.0 * ticks;
    // The tempo event takes microseconds per beat, 500000 at 120 bpm. It must agree with the bpm
    // used for the ticks or the chords drift from the stated beat.
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / bpm)), 0.0);
    track.addEvent (juce::MidiMessage::programChange (1, instrument.program), 0.0);
    for (int b = 0; b < bars; ++b)
    {
        // Chords change once a bar and wrap round, so 16 bars play an eight-chord progression
        // twice.
        const auto& chord = progression.chords[(size_t) b % progression.chords.size()];
        const auto notes = recorded::triad (tonic, chord.first, chord.second);
        const double bar = startTicks + b * 4.0 * ticks;
        const double length = 4.0 * ticks / instrument.hitsPerBar;
        for (int h = 0; h < instrument.hitsPerBar; ++h)
            for (size_t n = 0; n < notes.size(); ++n)
            {
                // A strum reaches the strings one after another.
                const double at = bar + h * length + (instrument.hitsPerBar == 4 ? (double) n * 8.0 : 0.0);
                // Velocities centre on 84, and on 76 for the second and fourth hits of a bar,
                // which gives the strum a light accent. The clamp keeps a rare far draw from going
                // silent or out of MIDI range.
                const auto v = (juce::uint8) std::clamp ((int) std::lround (84 + loud (rng) - (h % 2) * 8), 30, 120);
                track.addEvent (juce::MidiMessage::noteOn (1, notes[n], v), at);
                // The release comes 12 ticks before the next hit, so a pitch that repeats is let
                // go before it is struck again. Strummed notes start apart but end together.
                track.addEvent (juce::MidiMessage::noteOff (1, notes[n]), bar + (h + 1) * length - 12.0);
            }
    }
    // Links each note-on to its note-off, which JUCE does not do as events are added.
    track.updateMatchedPairs();
    return track;
}
} // namespace

Material::Material (juce::File cacheFolder, juce::File rendersFolder) : cache (std::move (cacheFolder)), renders (std::move (rendersFolder)) {}

// Returns the flag for a key, creating it on first use. The lock covers only the map lookup, not
// the work done under the flag. Flags are held by pointer and never removed, so the reference
// stays valid after the lock is released. Callers prefix their keys with file, kit or loop so the
// kinds cannot share a flag.
std::once_flag& Material::onceFor (const juce::String& key)
{
    const std::scoped_lock guard (lock);
    auto& slot = onces[key];
    if (slot == nullptr)
        slot = std::make_unique<std::once_flag>();
    return *slot;
}

// A file already on disk is used as it is, without comparing it to what make would give, so the
// file name has to identify the content. An empty result is not written, and once make has
// returned normally it is not called again for that file in this Material. The first caller also
// reads the file back, so it gets the same samples as later ones.
std::vector<float> Material::madeOnce (const juce::File& file, const std::function<std::vector<float>()>& make)
{
    std::call_once (onceFor ("file:" + file.getFullPathName()), [&file, &make] {
        if (! file.existsAsFile())
            if (const auto made = make(); ! made.empty())
                writeRender (file, made);
    });
    return readRender (file);
}

std::vector<float> Material::midiOnce (const juce::File& file, const juce::MidiMessageSequence& track, const juce::File& font, double seconds)
{
    return madeOnce (file, [&track, &font, seconds] {
        auto made = renderMidi (track, font);
        // Cuts or pads the render with silence to the exact length asked for. An empty render is
        // left empty, because padding it would store a failure as a silent file.
        if (! made.empty())
            made.resize ((size_t) (seconds * renderRate), 0.0f);
        return made;
    });
}

// Returns null when the kit could not be loaded; that outcome is remembered too, so it is not
// retried. The pointer refers to storage that is filled once and never replaced, and stays valid
// as long as the Material.
const Kit* Material::kit (const juce::String& name)
{
    std::call_once (onceFor ("kit:" + name), [this, &name] {
        auto made = std::make_unique<std::optional<Kit>>();
        // A kit that is not in the list, such as one a demo song names, falls back to held out and
        // the default channel.
        KitInfo info { name, Half::heldOut, false };
        // The namespace is spelled out because inside this class the plain name means the member
        // map.
        for (const auto& k : keybeat::kits())
            if (k.name == name)
                info = k;
        const auto half = info.half;
        if (juce::File::isAbsolutePath (name))
        {
            Kit k;
            k.name = juce::File (name).getFileNameWithoutExtension();
            k.half = half;
            k.soundFont = juce::File (name);
            k.channel = info.channel;
            *made = std::move (k);
        }
        else
        {
            *made = hydrogenKit (hydrogenKits.getChildFile (name), half, cache.getChildFile ("samples"));
        }
        // Locked only to store the result, so a slow load does not hold up other keys. The lock
        // must not be held when onceFor is called, as it takes the same mutex.
        const std::scoped_lock guard (lock);
        kits[name] = std::move (made);
    });
    const std::scoped_lock guard (lock);
    const auto& k = kits[name];
    return k != nullptr && k->has_value() ? &**k : nullptr;
}

// Loads in the same way as kit. An unreadable file is kept as an empty vector and reported as
// null, so callers need only the one check.
const std::vector<float>* Material::loop (const juce::String& path)
{
    std::call_once (onceFor ("loop:" + path), [this, &path] {
        auto made = std::make_unique<std::vector<float>> (readAudio (juce::File (path), cache.getChildFile ("samples")));
        const std::scoped_lock guard (lock);
        loops[path] = std::move (made);
    });
    const std::scoped_lock guard (lock);
    const auto& l = loops[path];
    return l != nullptr && ! l->empty() ? l.get() : nullptr;
}

// Lists the kits found on this machine, in a fixed order. Tempos, start modes and song drums are
// chosen by position, so adding, removing or installing a kit shifts the choices for those after
// it.
std::vector<KitInfo> kits()
{
    std::vector<KitInfo> out {
        { "GMRockKit", Half::tune, true },
        { "TR808EmulationKit", Half::tune, false },
        { "HardElectro1", Half::tune, false },
        { "ColomboAcousticDrumkit", Half::tune, false },
        { "VariBreaks", Half::tune, false },
        { "Millo-Drums_v.1", Half::tune, false },
        { "ElectricEmpireKit", Half::heldOut, false },
        { "ForzeeStereo", Half::heldOut, true },
        { "Millo_MultiLayered2", Half::heldOut, false },
        { "Millo_MultiLayered3", Half::heldOut, false },
        { "rumpf_kit_z01_h2", Half::heldOut, false },
        { "BJA_Pacific", Half::heldOut, false },
        { "Audiophob", Half::heldOut, false },
        { "circAfrique v4", Half::heldOut, false },
        { "Gimme A Hand 1.0", Half::heldOut, false },
        // The avldrums kits, and every General MIDI sound font's own kit.
        { "/usr/share/sounds/sf2/Black_Pearl_4_LV2.sf2", Half::heldOut, false, 1 },
        { "/usr/share/sounds/sf2/Red_Zeppelin_4_LV2.sf2", Half::heldOut, false, 1 },
    };
    // Each sound font also serves as a drum kit on the default channel and keeps its own half, so
    // its drums and its chords fall on the same side of the split.
    for (const auto& f : soundFonts())
        out.push_back ({ f.path, f.half, false });
    std::vector<KitInfo> present;
    for (const auto& k : out)
        if (juce::File::isAbsolutePath (k.name) ? juce::File (k.name).existsAsFile() : hydrogenKits.getChildFile (k.name).isDirectory())
            present.push_back (k);
    return present;
}

std::vector<LoopInfo> loops()
{
    // Only loops whose bar count is certain (a one-bar break whose only other
    // reading would be outside 60-180 bpm, or the full amen break's four bars).
    struct Known
    {
        const char* folder;
        const char* file;
        int bars;
    };
    static const std::vector<Known> known {
        { "/usr/share/lmms/samples/beats", "break01.ogg", 1 },
        { "/usr/share/lmms/samples/beats", "break02.ogg", 1 },
        { "/usr/share/lmms/samples/beats", "break03.ogg", 1 },
        { "/usr/share/lmms/samples/beats", "electro_beat02.ogg", 1 },
        { "/usr/share/lmms/samples/beats", "house_loop01.ogg", 1 },
        { "/usr/share/sonic-pi/samples", "loop_amen.flac", 1 },
        { "/usr/share/sonic-pi/samples", "loop_amen_full.flac", 4 },
        { "/usr/share/sonic-pi/samples", "loop_breakbeat.flac", 1 },
        { "/usr/share/sonic-pi/samples", "loop_mehackit2.flac", 1 },
        { "/usr/share/sonic-pi/samples", "loop_perc1.flac", 1 },
    };
    std::vector<LoopInfo> out;
    for (const auto& k : known)
    {
        const juce::File folder (k.folder);
        auto files = folder.findChildFiles (juce::File::findFiles, false);
        // The order in which a folder is listed is not guaranteed, and the half depends on the
        // position, so the names are sorted first.
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
        const auto file = folder.getChildFile (k.file);
        // The position counts the folder's files, not the entries in the table above, so adding a
        // known loop leaves the others' halves alone while adding a file to the folder can move
        // them. A missing file gives -1 and is skipped.
        const int position = files.indexOf (file);
        if (position < 0)
            continue;
        out.push_back ({ file.getFullPathName(), k.bars, halfOfPosition (position), 0.0 });
    }
    return out;
}

std::vector<Recipe> recipes (Material& material)
{
    std::vector<Recipe> out;
    constexpr double seconds = 20.0;
    const auto allKits = kits();

    // Drum grooves on every kit, two tempos each, turning through the tempos and starts.
    int n = 0;
    for (size_t g = 0; g < grooves().size(); ++g)
    {
        const auto& groove = grooves()[g];
        for (size_t k = 0; k < allKits.size(); ++k)
        {
            const auto& kit = allKits[k];
            for (int t = 0; t < 2; ++t, ++n)
            {
                // Each kit moves two tempos along the list and each groove shifts the starting
                // point by one. For rock, the first groove, the second kit gets entries 2 and 3:
                // 110 and 125.
                const double bpm = groove.tempos[(k * 2 + (size_t) t + g) % groove.tempos.size()];
                // The counter runs on across kits and grooves, so one kit's two takes use
                // different start modes.
                const auto start = startOf (n % 3, bpm, groove.pattern.beatsPerBar);
                Recipe r;
                r.quick = kit.quick && t == 0;
                auto& c = r.truth;
                c.group = groove.group;
                c.half = kit.half;
                c.source = kitLabel (kit.name);
                c.id = "beat-" + slug (groove.group) + "-" + slug (c.source) + "-" + juce::String ((int) bpm) + "-s" + juce::String (n % 3);
                c.drums = "alone";
                c.bpm = bpm;
                c.beatsPerBar = groove.pattern.beatsPerBar;
                c.firstBeat = start.firstBeat;
                c.firstDownbeat = start.firstDownbeat;
                c.seconds = seconds;
                // Copied because the kit list is local to this function and the render runs after
                // it has returned.
                const auto kitName = kit.name;
                const auto p = groove.pattern;
                const auto seed = seedOf (c.id);
                r.render = [&material, kitName, p, bpm, start, seed] {
                    const auto* drums = material.kit (kitName);
                    if (drums == nullptr)
                        return std::vector<float> {};
                    return play (*drums, hitsOf (p, bpm, start.firstDownbeat, start.firstBeat, seconds, seed), seconds);
                };
                out.push_back (std::move (r));
            }
        }
    }

    // Recorded loops, looped at their own tempo and stretched slower and faster.
    const auto allLoops = loops();
    for (size_t l = 0; l < allLoops.size(); ++l)
    {
        const auto info = allLoops[l];
        for (int s = 0; s < 3; ++s, ++n)
        {
            const double factor = s == 0 ? 1.0 : s == 1 ? 0.8 : 1.2;
            Recipe r;
            r.quick = s == 0;
            auto& c = r.truth;
            c.group = "breakbeat";
            c.half = info.half;
            c.source = juce::File (info.path).getFileName();
            c.drums = "alone";
            c.beatsPerBar = 4;
            const double silence = s == 2 ? 1.0 : 0.0;
            c.firstBeat = silence;
            c.firstDownbeat = silence;
            c.seconds = seconds;
            c.id = "loop-" + slug (juce::File (info.path).getFileNameWithoutExtension()) + "-x" + juce::String (factor, 1);
            const auto path = info.path;
            const int bars = info.bars;
            // The tempo is known only once the loop is read: the recipe's truth is
            // finished by the render's caller from the loop's length.
            const double length = [&material, &path] {
                const auto* loop = material.loop (path);
                return loop == nullptr ? 0.0 : (double) loop->size() / renderRate;
            }();
            if (length <= 0.0)
                continue;
            // Four beats a bar over the loop's length, times the stretch. A one-bar loop lasting 2
            // s is 120 bpm, and 96 at a factor of 0.8.
            c.bpm = bars * 4 * 60.0 / length * factor;
            const auto work = material.cache.getChildFile ("work");
            r.render = [&material, path, factor, silence, work] {
                const auto* loop = material.loop (path);
                if (loop == nullptr)
                    return std::vector<float> {};
                auto once = factor == 1.0 ? *loop : stretched (*loop, factor, work);
                // The loop fills only the time left after the silence, 19 s behind 1 s of lead-in,
                // so the case keeps its stated length.
                return delayed (looped (once, seconds - silence), silence);
            };
            out.push_back (std::move (r));
        }
    }

    // Hydrogen's demo songs as their drummers programmed them: on their own
    // kit (a tuning kit) and on two held-out kits each.
    {
        std::vector<KitInfo> heldOutKits;
        for (const auto& k : allKits)
            if (k.half == Half::heldOut && ! juce::File::isAbsolutePath (k.name))
                heldOutKits.push_back (k);
        auto songs = juce::File ("/usr/share/hydrogen/data/demo_songs").findChildFiles (juce::File::findFiles, false, "*.h2song");
        songs.addArray (hydrogenKits.findChildFiles (juce::File::findFiles, true, "*.h2song"));
        std::sort (songs.begin(), songs.end(), [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
        for (int s = 0; s < songs.size(); ++s)
        {
            const auto file = songs[s];
            // Read here only for the tempo and first hit that the truth needs; the render reads
            // the song again with its own seed.
            const auto probe = hydrogenSong (file, seconds, 0);
            const auto own = file.loadFileAsString().fromFirstOccurrenceOf ("<drumkit>", false, false).upToFirstOccurrenceOf ("</drumkit>", false, false);
            if (! probe || own.isEmpty() || ! hydrogenKits.getChildFile (own).isDirectory())
                continue;
            // The first pass uses the song's own kit. Without any held-out kits the loop stops
            // there, which also avoids a modulo by zero below.
            for (int k = 0; k < 3 && (k == 0 || ! heldOutKits.empty()); ++k)
            {
                // Each song moves two kits along the held-out list: the first takes kits 0 and 1,
                // the second 2 and 3, wrapping at the end.
                const auto kitName = k == 0 ? own : heldOutKits[(size_t) (s * 2 + k - 1) % heldOutKits.size()].name;
                Recipe r;
                r.quick = false;
                auto& c = r.truth;
                c.group = "hydrogen songs";
                c.half = k == 0 ? Half::tune : Half::heldOut;
                c.source = file.getFileName() + " on " + kitName;
                c.id = "song-" + slug (file.getFileNameWithoutExtension()) + "-" + slug (kitName);
                c.drums = "alone";
                c.bpm = probe->bpm;
                c.beatsPerBar = 4;
                // The last beat at or before the first hit, counting beats from zero. A first hit
                // at 0.6 s at 120 bpm is 1.2 beats in, so the first beat is 0.5 s. The small
                // addition keeps a hit right on a beat from rounding down to the one before.
                c.firstBeat = std::floor (probe->firstHit / (60.0 / probe->bpm) + 1e-6) * 60.0 / probe->bpm;
                c.firstDownbeat = 0.0;
                c.seconds = seconds;
                const auto seed = seedOf (c.id);
                r.render = [&material, kitName, file, seed] {
                    const auto* drums = material.kit (kitName);
                    const auto song = hydrogenSong (file, seconds, seed);
                    if (drums == nullptr || ! song)
                        return std::vector<float> {};
                    return play (*drums, song->hits, seconds);
                };
                out.push_back (std::move (r));
            }
        }
    }

    // Chord songs on every sound font: every instrument twice, turning through
    // the 24 keys, four progressions each, alone and under drums at the chords'
    // level and 6 dB above.
    std::map<Half, int> songCount;
    // Indexed by the numeric value of Half, so it relies on the two halves being 0 and 1.
    std::vector<KitInfo> kitsOf[2];
    for (const auto& k : allKits)
        kitsOf[(int) k.half].push_back (k);
    for (const auto& font : soundFonts())
    {
        if (! juce::File (font.path).existsAsFile())
            continue;
        for (size_t i = 0; i < instruments().size(); ++i)
            for (int twice = 0; twice < 2; ++twice, ++n)
            {
                // Songs are counted separately for each half, so each half walks through keys,
                // progressions and tempos from the beginning. Song 14, for example, has tonic 98 %
                // 12 = 2, is minor, takes the first progression and runs at 132 bpm for 16 bars
                // from 0 s.
                const int k = songCount[font.half]++;
                // Steps of seven semitones share no factor with 12, so twelve songs in a row cover
                // the twelve tonics; the mode then flips for the next twelve.
                const int tonic = (k * 7) % 12;
                const bool minor = (k / 12) % 2 == 1;
                const auto& progression = progressions (minor)[(size_t) (k / 3) % 4];
                const double bpm = std::array<double, 5> { 84, 96, 108, 120, 132 }[(size_t) k % 5];
                // Faster songs get twice the bars, so that they are not too short: 8 bars at 108
                // bpm last about 18 s, while 8 at 132 would last under 15.
                const int bars = bpm > 110 ? 16 : 8;
                const double start = k % 2 == 0 ? 0.0 : 0.5;
                // The extra 1.5 s leaves room for the last chord to ring out.
                const double length = start + bars * 4 * 60.0 / bpm + 1.5;
                const auto& instrument = instruments()[i];
                const auto fontName = juce::File (font.path).getFileNameWithoutExtension();
                // Everything the song is made of is in its name, so a render in the
                // cache is always the song its name says.
                const auto songId = "key-" + slug (fontName) + "-" + slug (instrument.name) + "-" + idPitchName (tonic) + (minor ? "m" : "")
                                    + "-" + slug (progression.name) + "-" + juce::String ((int) bpm) + (start > 0.0 ? "-late" : "");
                const auto track = chordTrack (instrument, progression, tonic, bars, bpm, start, seedOf (songId));
                const auto fontFile = juce::File (font.path);
                const auto alone = songId + "-none";
                // The versions with drums mix over this same file, so the chords are rendered once
                // for the three cases and are identical in them.
                const auto songFile = material.renders.getChildFile (alone + ".wav");
                const auto chords = [&material, track, fontFile, songFile, length] { return material.midiOnce (songFile, track, fontFile, length); };
                // The drums under it: a groove or a recorded loop, on a kit of the same half.
                const auto& sameHalf = kitsOf[(int) font.half];
                // Never a modulo by zero: this font exists, so kits() has listed it as a kit of
                // the same half.
                const auto drumKit = sameHalf[(size_t) k % sameHalf.size()].name;
                const int drumKind = k % 5;
                const auto drumLoops = allLoops;
                const auto drums = [&material, drumKit, drumKind, bpm, start, length, drumLoops, half = font.half, k] {
                    if (drumKind == 4)
                    {
                        std::vector<LoopInfo> mine;
                        for (const auto& l : drumLoops)
                            if (l.half == half)
                                mine.push_back (l);
                        if (mine.empty())
                            return std::vector<float> {};
                        const auto& info = mine[(size_t) k % mine.size()];
                        const auto* loop = material.loop (info.path);
                        if (loop == nullptr)
                            return std::vector<float> {};
                        const double loopBpm = info.bars * 4 * 60.0 / ((double) loop->size() / renderRate);
                        // Brings the loop to the song's tempo. A 100 bpm loop under a 120 bpm song
                        // is stretched by 1.2.
                        const auto once = stretched (*loop, bpm / loopBpm, material.cache.getChildFile ("work"));
                        return delayed (looped (once, length - start), start);
                    }
                    const auto* kit = material.kit (drumKit);
                    if (kit == nullptr)
                        return std::vector<float> {};
                    // Positions in grooves(): rock, pop, house and funk. They are in 4/4 like the
                    // chords, and the fifth drum kind is the loop handled above.
                    const auto& groove = grooves()[(size_t) std::array<int, 4> { 0, 1, 4, 2 }[(size_t) drumKind]];
                    // The seed depends on the kit and song but not on the mix level, so the 0 dB
                    // and +6 dB cases have the same hits.
                    return play (*kit, hitsOf (groove.pattern, bpm, start, start, length, seedOf (drumKit) + (unsigned) k), length);
                };
                for (int d = 0; d < 3; ++d)
                {
                    Recipe r;
                    r.quick = font.quick && i % 3 == 0 && twice == 0;
                    auto& c = r.truth;
                    c.group = instrument.name;
                    c.half = font.half;
                    c.source = juce::File (font.path).getFileName() + " " + progression.name
                               + (d == 0 ? "" : ", drums " + (drumKind == 4 ? juce::String ("loop") : kitLabel (drumKit)));
                    c.tonic = tonic;
                    c.minor = minor;
                    c.drums = d == 0 ? "none" : d == 1 ? "0 dB" : "+6 dB";
                    c.id = songId + (d == 0 ? "-none" : (d == 1 ? "-drums0-" : "-drums6-") + slug (drumKind == 4 ? juce::String ("loop") : kitLabel (drumKit)) + juce::String (drumKind));
                    c.seconds = length;
                    // Chords alone get no tempo or beat positions; those fields keep the defaults
                    // of Case.
                    if (d > 0)
                    {
                        c.bpm = bpm;
                        c.firstBeat = start;
                        c.firstDownbeat = start;
                    }
                    if (d == 0)
                        r.render = chords;
                    else
                        r.render = [chords, drums, d] { return mixedAt (chords(), drums(), d == 1 ? 0.0 : 6.0); };
                    out.push_back (std::move (r));
                }
            }
    }
    for (auto& r : compingRecipes (material))
        out.push_back (std::move (r));
    for (auto& r : familyRecipes (material))
        out.push_back (std::move (r));
    return out;
}

juce::MidiMessageSequence trackOf (const std::vector<TrackNote>& notes, int program, double bpm)
{
    juce::MidiMessageSequence track;
    constexpr double ticks = 480.0;
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / bpm)), 0.0);
    track.addEvent (juce::MidiMessage::programChange (1, program), 0.0);
    for (const auto& n : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (1, n.pitch, (juce::uint8) n.velocity), n.beat * ticks);
        track.addEvent (juce::MidiMessage::noteOff (1, n.pitch), (n.beat + n.length) * ticks - 6.0);
    }
    track.updateMatchedPairs();
    return track;
}
const char* idPitchName (int pitchClass)
{
    static const char* const names[12] = { "C", "Cs", "D", "Ds", "E", "F", "Fs", "G", "Gs", "A", "As", "B" };
    // Accepts values outside 0 to 11, including negative ones, where the remainder alone would be
    // negative: -1 becomes 11, which is B, and 13 becomes 1, which is Cs.
    return names[(pitchClass % 12 + 12) % 12];
}

unsigned seedOf (const juce::String& name)
{
    // The hash depends only on the text, so a name gives the same seed in every run. The mask
    // keeps the low 31 bits, which drops the sign.
    return (unsigned) (name.hashCode64() & 0x7fffffff);
}

juce::String slug (juce::String s)
{
    // Characters outside the list are dropped after the replacement, so names that differ only in
    // those give the same slug. For example, 12/8 becomes 12_8 and Millo-Drums_v.1 becomes
    // Millo-Drums_v-1.
    return s.replaceCharacters (" /.", "__-").retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
}
} // namespace vesk::accuracy::keybeat
