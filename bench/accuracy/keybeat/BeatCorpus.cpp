#include "bench/accuracy/keybeat/BeatCorpus.h"

#include "testing/RecordedMusic.h"

#include <array>
#include <cmath>
#include <random>

namespace vesk::accuracy::keybeat
{
namespace
{
namespace recorded = testing::recorded;

Pattern grid (int stepsPerBeat, const char* kick, const char* snare, const char* hat, const char* ride = "")
{
    Pattern p;
    p.beatsPerBar = 4;
    p.stepsPerBeat = stepsPerBeat;
    p.lines = { kick, snare, hat, ride };
    const auto steps = p.lines[0].length();
    for (auto& line : p.lines)
        line = line.paddedRight ('.', steps).substring (0, steps);
    return p;
}

struct Groove
{
    const char* name;
    Pattern pattern;
    std::vector<double> tempos;
};

// Grooves that open mid-bar, one set a half: the held-out ones are other
// patterns, not the tuning ones on other kits.
const std::vector<Groove>& midBarGrooves (Half half)
{
    static const std::vector<Groove> tune {
        { "rock", grid (4, "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x."), { 92, 104, 116, 132 } },
        { "four on the floor", grid (4, "X...X...X...X...", "....X.......X...", "..x...x...x...x."), { 120, 124, 128 } },
    };
    static const std::vector<Groove> heldOut {
        // Motown: snare on every beat, the kick on 1, the "and" of 2 and 3.
        { "motown", grid (4, "X.....x.X.......", "x...X...x...X...", "x.x.x.x.x.x.x.x."), { 96, 108, 120 } },
        // Disco: four on the floor with open hats on the "and"s.
        { "disco", grid (4, "X...X...X...X...", "....X.......X...", "x.X.x.X.x.X.x.X."), { 112, 118, 126 } },
        // A two-bar rock groove with a kick pickup into bar 1.
        { "two-bar rock", grid (4, "X.....X...X.....X.......X.x...x.", "....X.......X.......X.......X...", "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x."),
          { 88, 100, 140 } },
    };
    return half == Half::tune ? tune : heldOut;
}

// Recorded loops of known bar counts, split into halves by their place in
// their folders as every file of the bench is.
struct LoopFile
{
    const char* path;
    int bars;
};

const std::vector<LoopFile>& loopFiles()
{
    static const std::vector<LoopFile> all {
        { "/usr/share/lmms/samples/beats/break01.ogg", 1 },       { "/usr/share/lmms/samples/beats/break02.ogg", 1 },
        { "/usr/share/lmms/samples/beats/break03.ogg", 1 },       { "/usr/share/lmms/samples/beats/house_loop01.ogg", 1 },
        { "/usr/share/lmms/samples/beats/electro_beat02.ogg", 1 }, { "/usr/share/sonic-pi/samples/loop_amen.flac", 1 },
        { "/usr/share/sonic-pi/samples/loop_amen_full.flac", 4 }, { "/usr/share/sonic-pi/samples/loop_breakbeat.flac", 1 },
        { "/usr/share/sonic-pi/samples/loop_mika.flac", 4 },      { "/usr/share/sonic-pi/samples/loop_mehackit2.flac", 1 },
    };
    return all;
}

// C, A minor, F, G (tuning) or D minor, G, C, A minor (held out), a bar each,
// root first then the chord from middle C up.
std::array<int, 4> chordOf (Half half, int bar)
{
    static const std::array<std::array<int, 4>, 4> tune { { { 48, 60, 64, 67 }, { 45, 60, 64, 69 }, { 41, 60, 65, 69 }, { 43, 59, 62, 67 } } };
    static const std::array<std::array<int, 4>, 4> heldOut { { { 50, 62, 65, 69 }, { 43, 59, 62, 67 }, { 48, 60, 64, 67 }, { 45, 60, 64, 69 } } };
    return (half == Half::tune ? tune : heldOut)[(size_t) bar % 4];
}

using Note = vesk::testing::recorded::MidiNote;

// Tuning textures: a sixteenth arpeggio up the chord, comping in eighths over
// a bass on 1 and 3, and a sixteenth strum down and up.
std::vector<Note> tuneTexture (int kind, int bars, std::mt19937& rng)
{
    std::normal_distribution<double> touch (0.0, 5.0);
    const auto v = [&] (double base) { return std::clamp ((int) std::lround (base + touch (rng)), 20, 120); };
    std::vector<Note> notes;
    for (int bar = 0; bar < bars; ++bar)
    {
        const auto c = chordOf (Half::tune, bar);
        for (int step = 0; step < 16; ++step)
        {
            const double at = 4.0 * bar + step / 4.0;
            if (kind == 0)
                notes.push_back ({ c[(size_t) step % 4] + 12, at, 0.25, v (step % 4 == 0 ? 84 : 76) });
            else if (kind == 1)
            {
                if (step % 2 == 0)
                    for (int n = 1; n < 4; ++n)
                        notes.push_back ({ c[(size_t) n], at, 0.3, v (step % 4 == 0 ? 82 : 70) });
                if (step % 8 == 0)
                    notes.push_back ({ c[0] - 12, at, 1.9, v (88) });
            }
            else
                for (int n = 1; n < 4; ++n)
                {
                    const int string = step % 2 == 0 ? n : 4 - n;
                    notes.push_back ({ c[(size_t) string], at + 0.012 * (n - 1), 0.25, v (step % 4 == 0 ? 88 : step % 2 == 0 ? 74 : 62) });
                }
        }
    }
    return notes;
}

// Held-out textures, other comping: an Alberti bass with the melody note on
// the beat, a ballad of broken eighths over a held bass, and an arpeggio up
// and down two octaves in sixteenths.
std::vector<Note> heldOutTexture (int kind, int bars, std::mt19937& rng)
{
    std::normal_distribution<double> touch (0.0, 6.0);
    const auto v = [&] (double base) { return std::clamp ((int) std::lround (base + touch (rng)), 20, 120); };
    std::vector<Note> notes;
    for (int bar = 0; bar < bars; ++bar)
    {
        const auto c = chordOf (Half::heldOut, bar);
        if (kind == 0)
        {
            static const int alberti[4] = { 0, 3, 2, 3 }; // low, high, middle, high
            for (int step = 0; step < 8; ++step)
            {
                const int n = alberti[step % 4];
                notes.push_back ({ (n == 0 ? c[1] - 12 : c[(size_t) n] - 12), 4.0 * bar + step / 2.0, 0.5, v (step % 2 == 0 ? 72 : 62) });
                if (step % 2 == 0)
                    notes.push_back ({ c[(size_t) (1 + step / 2 % 3)] + 12, 4.0 * bar + step / 2.0, 1.0, v (80) });
            }
        }
        else if (kind == 1)
        {
            notes.push_back ({ c[0] - 12, 4.0 * bar, 4.0, v (84) });
            static const int broken[8] = { 1, 2, 3, 2, 1, 2, 3, 2 };
            for (int step = 0; step < 8; ++step)
                notes.push_back ({ c[(size_t) broken[step]], 4.0 * bar + step / 2.0, 0.5, v (step % 2 == 0 ? 66 : 56) });
        }
        else
        {
            static const int shape[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1 };
            for (int step = 0; step < 16; ++step)
            {
                const int i = shape[step];
                notes.push_back ({ c[(size_t) (1 + i % 3)] + 12 * (i / 3) - 12, 4.0 * bar + step / 4.0, 0.25, v (step % 4 == 0 ? 80 : 72) });
            }
        }
    }
    return notes;
}

Family kitFamily (const juce::String& kitName)
{
    return juce::File::isAbsolutePath (kitName) ? Family::generalMidi : Family::multiSampled;
}

// One-drops: kick and snare together on beat 3 and nothing as loud on 1. The
// tuning ones with hats on the eighths and a ride on 1; the held-out ones
// with the hats on the "and"s only and a ghost snare before the drop.
const std::vector<Groove>& oneDrops (Half half)
{
    static const std::vector<Groove> tune {
        { "one-drop, ride on 1", grid (4, "........X.......", "........X.......", "x.x.x.x.x.x.x.x.", "x..............."), { 72, 76, 80 } },
    };
    static const std::vector<Groove> heldOut {
        { "one-drop, hats on the ands", grid (4, "........X.......", "......o.X.......", "..x...x...x...x."), { 70, 78, 84 } },
    };
    return half == Half::tune ? tune : heldOut;
}

// Grooves under a project left at 120: each half its own patterns and tempi,
// 6/8 counted in dotted quarters among them.
struct OffTempo
{
    const char* name;
    Pattern pattern;
    std::vector<double> tempos;
};

Pattern sixEight (const char* kick, const char* snare, const char* hat)
{
    Pattern p;
    p.beatsPerBar = 2;
    p.stepsPerBeat = 3;
    p.lines = { kick, snare, hat, "" };
    for (auto& line : p.lines)
        line = line.paddedRight ('.', 6).substring (0, 6);
    return p;
}

const std::vector<OffTempo>& offTempoGrooves (Half half)
{
    static const std::vector<OffTempo> tune {
        { "rock", grid (4, "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x."), { 70, 88, 160 } },
        { "half-time", grid (4, "X.........x.....", "........X.......", "x.x.x.x.x.x.x.x."), { 145, 175 } },
        { "6/8", sixEight ("X.....", "...X..", "xxxxxx"), { 68 } },
    };
    static const std::vector<OffTempo> heldOut {
        { "backbeat with a kick on the and of 2", grid (4, "X.....X...X.....", "....X.......X...", "x.x.x.x.x.x.x.x."), { 84, 150 } },
        { "half-time, sixteenth hats", grid (4, "X.....x...x.....", "........X.......", "xxxxxxxxxxxxxxxx"), { 165, 175 } },
        { "6/8", sixEight ("X..x..", "...X..", "x.xx.x"), { 68 } },
    };
    return half == Half::tune ? tune : heldOut;
}

// Chords pushed an eighth ahead of each bar (C, A minor, F, G or the held-out
// progression): the tuning ones struck on the push and again on 2, 3 and 4,
// the held-out ones comped in eighths from the push. The bass comes with the
// push.
std::vector<Note> pushedChords (Half half, int bars, std::mt19937& rng)
{
    std::normal_distribution<double> touch (0.0, 5.0);
    const auto v = [&] (double base) { return std::clamp ((int) std::lround (base + touch (rng)), 20, 120); };
    std::vector<Note> notes;
    for (int bar = 1; bar < bars; ++bar)
    {
        const auto c = chordOf (half, bar);
        const double push = 4.0 * bar - 0.5;
        const auto strike = [&] (double at, double beats, double velocity) {
            for (int n = 1; n < 4; ++n)
                notes.push_back ({ c[(size_t) n], at, beats, v (velocity) });
        };
        if (half == Half::tune)
        {
            strike (push, 1.4, 88);
            for (double beat : { 1.5, 2.5, 3.5 })
                strike (push + beat, 0.9, 72);
        }
        else
            for (int e = 0; e < 8; ++e)
                strike (push + 0.5 * e, 0.4, e == 0 ? 90 : e % 2 == 1 ? 78 : 66);
        notes.push_back ({ c[0] - 12, push, 2.0, v (90) });
    }
    return notes;
}
// A groove played on a kit, `seconds` long, its bars from `firstDownbeat` and
// its hits from `from`; nothing when the kit is missing.
std::function<std::vector<float>()> grooveOnKit (Material& material, const juce::String& kitName, const Pattern& p, double bpm,
                                                 double firstDownbeat, double from, double seconds, unsigned seed)
{
    return [&material, kitName, p, bpm, firstDownbeat, from, seconds, seed] {
        const auto* drums = material.kit (kitName);
        if (drums == nullptr)
            return std::vector<float> {};
        return play (*drums, hitsOf (p, bpm, firstDownbeat, from, seconds, seed), seconds);
    };
}

// A groove on a kit from the bar line after 0.3 s of silence.
Recipe grooveFromSilence (Material& material, const KitInfo& kit, Half half, const char* group, const char* idTag, const char* grooveName,
                          const Pattern& p, double bpm, double seconds)
{
    Recipe r;
    auto& c = r.truth;
    c.group = group;
    c.half = half;
    c.source = kitLabel (kit.name) + " " + grooveName;
    c.id = juce::String ("bt-") + idTag + "-" + slug (c.source) + "-" + juce::String ((int) bpm);
    c.drums = "groove";
    c.family = kitFamily (kit.name);
    c.bpm = bpm;
    c.beatsPerBar = p.beatsPerBar;
    c.firstBeat = c.firstDownbeat = 0.3;
    c.seconds = seconds;
    r.render = grooveOnKit (material, kit.name, p, bpm, 0.3, 0.3, seconds, seedOf (c.id));
    return r;
}

} // namespace

Family beatFamilyOf (const Case& c)
{
    if (c.id.startsWith ("bt-"))
        return c.family;
    return c.source.containsIgnoreCase (".sf2") || c.source.containsIgnoreCase (".sf3") ? Family::generalMidi : Family::multiSampled;
}

std::vector<Recipe> beatRecipes (Material& material)
{
    std::vector<Recipe> out;
    constexpr double seconds = 16.0;

    // Recorded loops played from their first sample and repeated whole, at
    // their own tempo and 20 % slower.
    for (const auto& file : loopFiles())
    {
        const auto* loop = material.loop (file.path);
        if (loop == nullptr || loop->empty())
            continue;
        for (double factor : { 1.0, 0.8 })
        {
            const double length = (double) loop->size() / renderRate / factor;
            const int repeats = std::max (2, (int) std::ceil (seconds / length));
            Recipe r;
            auto& c = r.truth;
            c.group = "loop from its start";
            c.half = halfOfFile (juce::File (file.path));
            c.source = juce::File (file.path).getFileName();
            c.id = "bt-loop-" + slug (juce::File (file.path).getFileNameWithoutExtension()) + "-x" + juce::String (factor, 1);
            c.drums = "loop"; // drums, but not the key tables' drums alone
            c.family = Family::multiSampled;
            c.bpm = file.bars * 4 * 60.0 / length;
            c.seconds = repeats * length;
            const auto path = juce::String (file.path);
            const auto work = material.cache.getChildFile ("work");
            r.render = [&material, path, factor, repeats, work] {
                const auto* l = material.loop (path);
                if (l == nullptr)
                    return std::vector<float> {};
                const auto once = factor == 1.0 ? *l : stretched (*l, factor, work);
                std::vector<float> whole;
                for (int i = 0; i < repeats; ++i)
                    whole.insert (whole.end(), once.begin(), once.end());
                return whole;
            };
            out.push_back (std::move (r));
        }
    }

    // Grooves cut from a longer performance so the buffer opens on beat 2, 3
    // or 4 with sound at once.
    const auto allKits = kits();
    for (const auto half : { Half::tune, Half::heldOut })
    {
        const auto& grooves = midBarGrooves (half);
        int n = 0;
        for (const auto& kit : allKits)
        {
            if (kit.half != half)
                continue;
            for (int beat : { 2, 3, 4 })
            {
                const auto& groove = grooves[(size_t) (n / 3) % grooves.size()];
                const double bpm = groove.tempos[(size_t) n % groove.tempos.size()];
                ++n;
                Recipe r;
                auto& c = r.truth;
                c.group = "opens mid-bar";
                c.half = half;
                c.source = kitLabel (kit.name) + " " + groove.name;
                c.id = "bt-midbar-" + slug (groove.name) + "-" + slug (c.source) + "-" + juce::String ((int) bpm) + "-b" + juce::String (beat);
                c.drums = "groove";
                c.family = kitFamily (kit.name);
                c.bpm = bpm;
                c.firstBeat = 0.0;
                c.firstDownbeat = -(beat - 1) * 60.0 / bpm;
                c.seconds = seconds;
                r.render = grooveOnKit (material, kit.name, groove.pattern, bpm, c.firstDownbeat, 0.0, seconds, seedOf (c.id));
                out.push_back (std::move (r));
            }
        }
    }

    // Textures without drums at a known tempo, on the sound fonts of each half.
    struct Voice
    {
        const char* name;
        int program;
    };
    const Voice tuneVoices[] = { { "piano", 0 }, { "piano", 0 }, { "nylon guitar", 24 } };
    const Voice heldOutVoices[] = { { "electric piano", 4 }, { "piano", 1 }, { "harp", 46 } };
    const char* const tuneKinds[] = { "sixteenth arpeggio", "eighth comping", "sixteenth strum" };
    const char* const heldOutKinds[] = { "alberti bass", "ballad", "arpeggio up and down" };
    int songs[2] = { 0, 0 };
    for (const auto& font : generalMidiSoundFonts())
    {
        if (! juce::File (font.path).existsAsFile())
            continue;
        const bool tune = font.half == Half::tune;
        for (int kind = 0; kind < 3; ++kind)
            for (int twice = 0; twice < 2; ++twice)
            {
                const int k = songs[tune ? 0 : 1]++;
                const double bpm = tune ? std::array<double, 4> { 84, 96, 108, 120 }[(size_t) k % 4]
                                        : std::array<double, 5> { 76, 92, 104, 116, 132 }[(size_t) k % 5];
                const int bars = (int) std::ceil (seconds / (4 * 60.0 / bpm));
                const auto& voice = tune ? tuneVoices[kind] : heldOutVoices[kind];
                Recipe r;
                auto& c = r.truth;
                c.group = "no drums";
                c.half = font.half;
                c.source = juce::File (font.path).getFileName() + " " + voice.name + ", " + (tune ? tuneKinds[kind] : heldOutKinds[kind]);
                c.id = "bt-texture-" + slug (font.name()) + "-" + slug (tune ? tuneKinds[kind] : heldOutKinds[kind]) + "-" + juce::String ((int) bpm);
                c.drums = "no drums";
                c.family = Family::generalMidi;
                c.bpm = bpm;
                c.seconds = bars * 4 * 60.0 / bpm + 1.0;
                std::mt19937 rng (seedOf (c.id));
                const auto notes = tune ? tuneTexture (kind, bars, rng) : heldOutTexture (kind, bars, rng);
                const auto track = vesk::testing::recorded::midiTrackOf (voice.program, notes, bpm);
                const auto fontFile = juce::File (font.path);
                const double length = c.seconds;
                r.render = [track, fontFile, length] {
                    auto made = renderMidi (track, fontFile);
                    if (! made.empty())
                        made.resize ((size_t) (length * renderRate), 0.0f);
                    return made;
                };
                out.push_back (std::move (r));
            }
    }
    // One-drops on the kits of each half, from the bar line after silence.
    for (const auto half : { Half::tune, Half::heldOut })
    {
        int n = 0;
        for (const auto& kit : allKits)
        {
            if (kit.half != half)
                continue;
            for (const auto& groove : oneDrops (half))
            {
                const double bpm = groove.tempos[(size_t) n++ % groove.tempos.size()];
                out.push_back (grooveFromSilence (material, kit, half, "one-drop", "onedrop", groove.name, groove.pattern, bpm, seconds));
            }
        }
    }

    // Grooves in a project left at 120 that run at another tempo.
    for (const auto half : { Half::tune, Half::heldOut })
    {
        int n = 0;
        for (const auto& kit : allKits)
        {
            if (kit.half != half)
                continue;
            for (const auto& groove : offTempoGrooves (half))
            {
                const double bpm = groove.tempos[(size_t) n++ % groove.tempos.size()];
                auto r = grooveFromSilence (material, kit, half, "project at 120", "at120", groove.name, groove.pattern, bpm, seconds);
                r.truth.projectBpm = 120.0;
                out.push_back (std::move (r));
            }
        }
    }

    // Chords pushed an eighth ahead of the bar on the sound fonts of each
    // half, alone and over a rock groove on a kit of the same half.
    int pushes[2] = { 0, 0 };
    for (const auto& font : generalMidiSoundFonts())
    {
        if (! juce::File (font.path).existsAsFile())
            continue;
        const bool tune = font.half == Half::tune;
        std::vector<juce::String> halfKits;
        for (const auto& kit : allKits)
            if (kit.half == font.half)
                halfKits.push_back (kit.name);
        for (const bool drums : { false, true })
        {
            if (drums && halfKits.empty())
                continue;
            const int k = pushes[tune ? 0 : 1]++;
            const double bpm = tune ? std::array<double, 3> { 104, 112, 120 }[(size_t) k % 3] : std::array<double, 3> { 100, 116, 124 }[(size_t) k % 3];
            const int bars = (int) std::ceil (seconds / (4 * 60.0 / bpm)) + 1;
            const auto kitName = drums ? halfKits[(size_t) k % halfKits.size()] : juce::String();
            Recipe r;
            auto& c = r.truth;
            c.group = drums ? "pushed chords, drums" : "pushed chords";
            c.half = font.half;
            c.source = juce::File (font.path).getFileName() + " piano" + (drums ? " on " + kitLabel (kitName) : juce::String());
            c.id = "bt-pushed-" + slug (font.name()) + (drums ? "-" + slug (kitLabel (kitName)) : juce::String()) + "-" + juce::String ((int) bpm);
            c.drums = drums ? "groove" : "no drums";
            c.family = drums ? kitFamily (kitName) : Family::generalMidi;
            c.bpm = bpm;
            c.firstBeat = c.firstDownbeat = 0.0;
            c.seconds = bars * 4 * 60.0 / bpm;
            std::mt19937 rng (seedOf (c.id));
            const auto track = vesk::testing::recorded::midiTrackOf (tune ? 0 : 4, pushedChords (font.half, bars, rng), bpm);
            const auto fontFile = juce::File (font.path);
            const double length = c.seconds;
            const auto seed = seedOf (c.id);
            const auto rock = grid (4, "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.");
            r.render = [&material, track, fontFile, length, kitName, rock, bpm, seed] {
                auto made = renderMidi (track, fontFile);
                if (made.empty())
                    return made;
                made.resize ((size_t) (length * renderRate), 0.0f);
                if (kitName.isNotEmpty())
                {
                    const auto* kit = material.kit (kitName);
                    if (kit == nullptr)
                        return std::vector<float> {};
                    // The groove from bar 2, where the chords' first push lands.
                    const auto hits = play (*kit, hitsOf (rock, bpm, 4 * 60.0 / bpm, 4 * 60.0 / bpm - 0.1, length, seed), length);
                    for (size_t i = 0; i < made.size() && i < hits.size(); ++i)
                        made[i] += hits[i];
                }
                return made;
            };
            out.push_back (std::move (r));
        }
    }
    return out;
}
} // namespace vesk::accuracy::keybeat
