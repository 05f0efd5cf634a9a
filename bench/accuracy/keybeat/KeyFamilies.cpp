#include "bench/accuracy/keybeat/KeyBeatCorpus.h"
#include "testing/HalfPeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <random>

// Key songs made by several ways of making sound, so a key rule fitted on some
// is scored on the one left out: a General MIDI sample font, plucked and
// struck strings modelled here (Karplus-Strong), and an FM electric piano and
// a tonewheel organ synthesised here. The material: every rotation of common
// four-chord loops, power-chord riffs, progressions the profiles find hard,
// and a song that moves up a whole step.
namespace vesk::accuracy::keybeat
{
namespace
{
// A chord: its root above the key's tonic, the intervals above its root, and
// the bass note under it (semitones above the tonic; the root unless given).
struct Chord
{
    int root;
    std::vector<int> intervals;
    int bass = -100;
};

const std::vector<int> maj { 0, 4, 7 }, mnr { 0, 3, 7 }, dom7 { 0, 4, 7, 10 }, min7 { 0, 3, 7, 10 }, dim { 0, 3, 6 }, power { 0, 7, 12 };

struct Song
{
    juce::String name;
    bool minor;
    std::vector<Chord> chords; // one a bar
};

struct Note
{
    double beat, length;
    int pitch;
    float velocity; // 0 to 1
};

// One chord a bar: the bass on beat 1 held through the bar, the chord voiced
// near middle C (the inversion closest to the one before), struck as the
// instrument plays: held, on 1 and 3, or on every beat.
std::vector<Note> notesOf (const Song& song, int tonic, int bars, int hitsPerBar, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> loud (0.0f, 0.06f);
    std::vector<Note> notes;
    int centre = 62;
    for (int b = 0; b < bars; ++b)
    {
        const auto& chord = song.chords[(size_t) b % song.chords.size()];
        const int root = tonic + chord.root;
        const int bass = 36 + (((chord.bass == -100 ? root : tonic + chord.bass) % 12) + 12) % 12;
        notes.push_back ({ b * 4.0, 4.0, bass, 0.75f });
        std::vector<int> voiced;
        for (int i : chord.intervals)
        {
            int p = 48 + ((root + i) % 12 + 12) % 12;
            while (p < centre - 6)
                p += 12;
            voiced.push_back (p);
        }
        int sum = 0;
        for (int p : voiced)
            sum += p;
        centre = std::clamp (sum / (int) voiced.size(), 58, 66);
        for (int h = 0; h < hitsPerBar; ++h)
            for (size_t n = 0; n < voiced.size(); ++n)
                notes.push_back ({ b * 4.0 + h * 4.0 / hitsPerBar + (hitsPerBar == 4 ? 0.02 * (double) n : 0.0), 4.0 / hitsPerBar - 0.05, voiced[n],
                                   std::clamp (0.6f + loud (rng) - 0.08f * (float) (h % 2), 0.2f, 1.0f) });
    }
    return notes;
}

double hzOf (int pitch)
{
    return 440.0 * std::pow (2.0, (pitch - 69) / 12.0);
}

// A string plucked or struck: a Karplus-Strong loop (delay and a two-point
// average) excited by noise, or for a struck string by a short soft pulse
// into two strings a cent apart.
void addString (std::vector<float>& out, double at, double seconds, int pitch, float velocity, bool struck, std::mt19937& rng)
{
    const double fs = renderRate;
    const auto start = (size_t) (at * fs);
    const auto length = std::min (out.size() - std::min (out.size(), start), (size_t) ((seconds + 0.3) * fs));
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int s = 0; s < (struck ? 2 : 1); ++s)
    {
        const double hz = hzOf (pitch) * (struck ? std::pow (2.0, (s == 0 ? 1.0 : -1.0) / 1200.0) : 1.0);
        // The average delays by half a sample; the rest of the period is a
        // first-order all-pass's fraction.
        const double period = fs / hz - 0.5;
        const auto delay = (size_t) std::floor (period);
        const double frac = period - (double) delay;
        const double a = (1.0 - frac) / (1.0 + frac);
        std::vector<float> line (delay + 2, 0.0f);
        for (size_t i = 0; i < line.size(); ++i)
            line[i] = struck ? (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) i / (double) line.size())) * (i < line.size() / 3 ? 1.0f : 0.0f)
                             : noise (rng);
        const float loss = struck ? 0.9995f : 0.996f;
        size_t pos = 0;
        float previous = 0.0f, apIn = 0.0f, apOut = 0.0f;
        for (size_t i = 0; i < length; ++i)
        {
            const float x = line[pos];
            const float avg = 0.5f * (x + previous) * loss;
            previous = x;
            const float y = (float) (a * avg + apIn - a * apOut);
            apIn = avg;
            apOut = y;
            line[pos] = y;
            pos = (pos + 1) % delay;
            // Damped when the note ends.
            const double t = (double) i / fs;
            const float release = t < seconds ? 1.0f : (float) std::exp (-(t - seconds) / 0.05);
            out[start + i] += 0.3f * velocity * x * release;
        }
    }
}

// A two-operator FM electric piano (a 1:1 pair whose index falls, and a
// fourteenth-partial tine at the attack), or a tonewheel organ's drawbars
// (16', 8', 5 1/3', 4', 2 2/3').
void addElectric (std::vector<float>& out, double at, double seconds, int pitch, float velocity, bool organ)
{
    const double fs = renderRate, hz = hzOf (pitch);
    const auto start = (size_t) (at * fs);
    const auto length = std::min (out.size() - std::min (out.size(), start), (size_t) ((seconds + 0.2) * fs));
    constexpr double bars[5][2] { { 0.5, 0.6 }, { 1.0, 1.0 }, { 1.5, 0.5 }, { 2.0, 0.45 }, { 3.0, 0.25 } };
    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / fs;
        const double w = 2.0 * std::numbers::pi * hz * t;
        double v = 0.0;
        if (organ)
        {
            for (const auto& [ratio, level] : bars)
                v += level * std::sin (ratio * w);
            v *= 0.25 * std::min (1.0, t / 0.005) * (t < seconds ? 1.0 : std::exp (-(t - seconds) / 0.01));
        }
        else
        {
            const double index = 1.8 * velocity * std::exp (-t / 0.25) + 0.2;
            v = std::sin (w + index * std::sin (w)) * std::exp (-t / 1.6) + 0.12 * velocity * std::sin (14.0 * w) * std::exp (-t / 0.04);
            v *= 0.5 * std::min (1.0, t / 0.002) * (t < seconds ? 1.0 : std::exp (-(t - seconds) / 0.04));
        }
        out[start + i] += (float) (velocity * v);
    }
}

enum class Generator
{
    font,    // a General MIDI font's program
    pluck,   // plucked strings
    struck,  // struck strings
    ePiano,  // FM electric piano
    organ,   // tonewheel organ
};

Family familyOf (Generator g)
{
    switch (g)
    {
        case Generator::font: return Family::generalMidi;
        case Generator::pluck:
        case Generator::struck: return Family::physicalModel;
        case Generator::ePiano:
        case Generator::organ: return Family::fm;
    }
    return Family::generalMidi;
}

const char* nameOf (Generator g)
{
    switch (g)
    {
        case Generator::font: return "font";
        case Generator::pluck: return "plucked strings";
        case Generator::struck: return "struck strings";
        case Generator::ePiano: return "FM electric piano";
        case Generator::organ: return "tonewheel organ";
    }
    return "";
}

std::vector<float> synthesised (const std::vector<Note>& notes, Generator g, double bpm, double seconds, unsigned seed)
{
    std::vector<float> out ((size_t) (seconds * renderRate), 0.0f);
    std::mt19937 rng (seed);
    const double beat = 60.0 / bpm;
    for (const auto& n : notes)
    {
        if (g == Generator::pluck || g == Generator::struck)
            addString (out, n.beat * beat, n.length * beat, n.pitch, n.velocity, g == Generator::struck, rng);
        else
            addElectric (out, n.beat * beat, n.length * beat, n.pitch, n.velocity, g == Generator::organ);
    }
    vesk::testing::scaleToHalfPeak (out);
    return out;
}

std::vector<TrackNote> trackNotesOf (const std::vector<Note>& notes)
{
    std::vector<TrackNote> out;
    out.reserve (notes.size());
    for (const auto& n : notes)
        out.push_back ({ n.beat, n.length, n.pitch, std::clamp ((int) std::lround (n.velocity * 127.0f), 1, 127) });
    return out;
}

Chord I (int root, const std::vector<int>& q = maj, int bass = -100)
{
    return { root, q, bass };
}

// The eight loops as written in a major key; every rotation is a song.
const std::vector<Song>& loopSongs()
{
    static const std::vector<Song> all {
        { "I-V-vi-IV", false, { I (0), I (7), I (9, mnr), I (5) } },  { "I-vi-IV-V", false, { I (0), I (9, mnr), I (5), I (7) } },
        { "vi-IV-I-V", false, { I (9, mnr), I (5), I (0), I (7) } },  { "IV-I-V-vi", false, { I (5), I (0), I (7), I (9, mnr) } },
        { "I-IV-V-IV", false, { I (0), I (5), I (7), I (5) } },       { "IV-I-IV-V", false, { I (5), I (0), I (5), I (7) } },
        { "V-IV-I-IV", false, { I (7), I (5), I (0), I (5) } },       { "V-I-iii-IV", false, { I (7), I (0), I (4, mnr), I (5) } },
    };
    return all;
}

// Riffs of power chords (root, fifth, octave), whose own roots name the key
// but no chord holds a third.
const std::vector<Song>& riffSongs()
{
    static const std::vector<Song> all {
        { "i5-III5-iv5-VI5", true, { I (0, power), I (3, power), I (5, power), I (8, power) } },
        { "i5-VII5-VI5-VII5", true, { I (0, power), I (10, power), I (8, power), I (10, power) } },
        { "I5-IV5-V5-IV5", false, { I (0, power), I (5, power), I (7, power), I (5, power) } },
    };
    return all;
}

const std::vector<Song>& hardSongs()
{
    static const std::vector<Song> all {
        { "12-bar blues", false,
          { I (0, dom7), I (5, dom7), I (0, dom7), I (0, dom7), I (5, dom7), I (5, dom7), I (0, dom7), I (0, dom7), I (7, dom7), I (5, dom7), I (0, dom7),
            I (7, dom7) } },
        { "descending bass I-V6-vi-V-IV-I6-ii-V", false,
          { I (0), I (7, maj, 11), I (9, mnr), I (7, maj, 7), I (5), I (0, maj, 4), I (2, mnr), I (7) } },
        { "turnaround I-vi-ii-V", false, { I (0), I (9, min7), I (2, min7), I (7, dom7) } },
        { "i-VII-VI-V7", true, { I (0, mnr), I (10), I (8), I (7, dom7) } },
        { "minor circle of fifths", true, { I (0, mnr), I (5, mnr), I (10), I (3), I (8), I (2, dim), I (7, dom7), I (0, mnr) } },
        { "tonic-pedal verse", false, { I (0, maj, 0), I (5, maj, 0), I (7, maj, 0), I (5, maj, 0) } },
        { "ending on IV", false, { I (0), I (7), I (9, mnr), I (5), I (0), I (7), I (5), I (5) } },
    };
    return all;
}

// The General MIDI programs each kind of song is played on.
int programFor (const juce::String& group)
{
    return group == riffGroup ? 30 : group == "progressions" ? 4 : 0;
}

struct Made
{
    std::vector<Note> notes;
    double bpm, seconds;
};
} // namespace

bool relativeCountsRight (const Case& c)
{
    return c.group == loopGroup;
}

bool familyCase (const Case& c)
{
    return c.id.startsWith ("fam-");
}

std::vector<Recipe> familyRecipes (Material& material)
{
    std::vector<Recipe> out;
    std::vector<KitInfo> kitsOf[2];
    for (const auto& k : kits())
        if (! juce::File::isAbsolutePath (k.name))
            kitsOf[(int) k.half].push_back (k);
    juce::File fonts[2];
    for (const auto& f : generalMidiSoundFonts())
        if (f.quick && juce::File (f.path).existsAsFile())
            fonts[(int) f.half] = juce::File (f.path);

    Pattern rock;
    rock.beatsPerBar = 4;
    rock.stepsPerBeat = 4;
    rock.lines = { "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", "................" };

    int n = 0;
    // One song: its notes through each generator, alone and under drums at its level.
    auto add = [&] (const juce::String& group, const juce::String& name, int tonic, bool minor, const Made& made, const std::vector<Generator>& generators,
                    bool withDrums, double scoredSeconds = 0.0) {
        for (auto g : generators)
        {
            const auto half = (n++ % 2 == 0) ? Half::tune : Half::heldOut;
            const auto font = fonts[(int) half];
            if (g == Generator::font && ! font.existsAsFile())
                continue;
            const auto source = g == Generator::font ? font.getFileNameWithoutExtension() : juce::String (nameOf (g));
            // The whole song renders once; a case scored up to a time cuts it there.
            const auto wholeId = "fam-" + slug (group) + "-" + slug (source) + "-" + juce::String (made.notes.size()) + "-" + juce::String (made.notes.front().pitch)
                                 + "-" + slug (name.upToFirstOccurrenceOf (",", false, false)) + "-" + juce::String ((int) made.bpm);
            const auto songId = "fam-" + slug (group) + "-" + slug (source) + "-" + idPitchName (tonic) + (minor ? "m" : "") + "-" + slug (name) + "-"
                                + juce::String ((int) made.bpm);
            const auto songFile = material.renders.getChildFile (scoredSeconds > 0.0 || group == modulationGroup ? wholeId + "-whole.wav" : songId + "-none.wav");
            const auto notes = made.notes;
            const double bpm = made.bpm, seconds = made.seconds;
            const int program = programFor (group);
            std::function<std::vector<float>()> chords = [&material, notes, g, bpm, seconds, songFile, font, program] {
                if (g == Generator::font)
                    return material.midiOnce (songFile, trackOf (trackNotesOf (notes), program, bpm), font, seconds);
                return material.madeOnce (songFile, [&] { return synthesised (notes, g, bpm, seconds, seedOf (songFile.getFileName())); });
            };
            if (scoredSeconds > 0.0)
                chords = [chords, scoredSeconds] {
                    auto all = chords();
                    all.resize (std::min (all.size(), (size_t) (scoredSeconds * renderRate)));
                    return all;
                };
            const auto& sameHalf = kitsOf[(int) half];
            const auto kitName = sameHalf.empty() ? juce::String() : sameHalf[(size_t) n % sameHalf.size()].name;
            for (int d = 0; d < (withDrums && kitName.isNotEmpty() ? 2 : 1); ++d)
            {
                Recipe r;
                auto& c = r.truth;
                c.group = group;
                c.half = half;
                c.family = familyOf (g);
                c.source = source + " " + name + (d == 0 ? "" : ", drums " + kitName);
                c.tonic = tonic;
                c.minor = minor;
                c.drums = d == 0 ? "none" : "0 dB";
                c.id = songId + (d == 0 ? "-none" : "-drums0-" + slug (kitName));
                c.seconds = scoredSeconds > 0.0 ? scoredSeconds : seconds;
                c.bpm = bpm;
                if (d == 0)
                    r.render = chords;
                else
                {
                    r.render = [&material, chords, kitName, bpm, secs = c.seconds, seed = seedOf (c.id), rock] {
                        const auto* kit = material.kit (kitName);
                        if (kit == nullptr)
                            return std::vector<float> {};
                        return mixedAt (chords(), play (*kit, hitsOf (rock, bpm, 0.0, 0.0, secs, seed), secs), 0.0);
                    };
                }
                out.push_back (std::move (r));
            }
        }
    };

    // Every rotation of every loop, each in its own key.
    for (size_t l = 0; l < loopSongs().size(); ++l)
        for (int rotation = 0; rotation < 4; ++rotation)
        {
            const auto& loop = loopSongs()[l];
            Song song { loop.name, false, {} };
            for (int i = 0; i < 4; ++i)
                song.chords.push_back (loop.chords[(size_t) (rotation + i) % 4]);
            const int tonic = (int) (l * 5 + (size_t) rotation * 7) % 12;
            const double bpm = 96.0 + 8.0 * (double) ((l + (size_t) rotation) % 4);
            const int bars = 8;
            const juce::String name = loop.name + juce::String (" from chord ") + juce::String (rotation + 1);
            const auto gens = std::vector<Generator> { Generator::font, rotation % 2 == 0 ? Generator::pluck : Generator::struck,
                                                       l % 2 == 0 ? Generator::ePiano : Generator::organ };
            add (loopGroup, name, tonic, false, { notesOf (song, tonic, bars, 2, seedOf (name)), bpm, bars * 240.0 / bpm + 1.0 }, gens, true);
        }

    // Power riffs in four keys each, on an overdriven guitar and plucked strings.
    for (size_t r = 0; r < riffSongs().size(); ++r)
        for (int k = 0; k < 4; ++k)
        {
            const auto& riff = riffSongs()[r];
            const int tonic = (int) (r * 3 + (size_t) k * 5 + 4) % 12;
            const double bpm = 100.0 + 12.0 * k;
            add (riffGroup, riff.name, tonic, riff.minor, { notesOf (riff, tonic, 8, 4, seedOf (riff.name + juce::String (k))), bpm, 8 * 240.0 / bpm + 1.0 },
                 { Generator::font, Generator::pluck }, true);
        }

    // The hard progressions over all twelve tonics, on every generator.
    for (size_t p = 0; p < hardSongs().size(); ++p)
        for (int k = 0; k < 2; ++k)
        {
            const auto& song = hardSongs()[p];
            const int tonic = (int) (p * 7 + (size_t) k * 6 + 1) % 12;
            const double bpm = 90.0 + 10.0 * (double) ((p + (size_t) k) % 4);
            const int bars = std::max (8, (int) song.chords.size());
            add ("progressions", song.name, tonic, song.minor, { notesOf (song, tonic, bars, 2, seedOf (song.name + juce::String (k))), bpm, bars * 240.0 / bpm + 1.0 },
                 { Generator::font, Generator::struck, Generator::ePiano, Generator::organ }, true);
        }

    // Up a whole step after a minute: scored up to the change in the first
    // key, and a minute after it in the second.
    for (int k = 0; k < 4; ++k)
    {
        const int tonic = (k * 5 + 3) % 12;
        const double bpm = 100.0 + 8.0 * k;
        const Song verse { "I-vi-IV-V", false, { I (0), I (9, mnr), I (5), I (7) } };
        const int before = (int) std::ceil (60.0 * bpm / 240.0 / 4.0) * 4, after = (int) std::ceil (60.0 * bpm / 240.0 / 4.0) * 4;
        auto notes = notesOf (verse, tonic, before, 2, seedOf ("mod" + juce::String (k)));
        for (auto moved : notesOf (verse, tonic + 2, after, 2, seedOf ("mod2" + juce::String (k))))
        {
            moved.beat += before * 4.0;
            notes.push_back (moved);
        }
        const double change = before * 240.0 / bpm, seconds = (before + after) * 240.0 / bpm + 1.0;
        const auto gens = std::vector<Generator> { Generator::font, k % 2 == 0 ? Generator::ePiano : Generator::pluck };
        add (modulationGroup, "up a step, before", tonic, false, { notes, bpm, seconds }, gens, true, change);
        n -= (int) gens.size();
        add (modulationGroup, "up a step, after", (tonic + 2) % 12, false, { notes, bpm, seconds }, gens, true);
    }
    return out;
}
} // namespace vesk::accuracy::keybeat
