#include "bench/accuracy/keybeat/KeyBeatCorpus.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

// Key songs as players comp them: chords a bar, half a bar or a beat each, in
// major and minor, some starting on the relative chord, alone and under drums
// at the chords' level. Each half has voicing and comping code of its own, so
// the held-out half is no copy of what was tuned on.
namespace vesk::accuracy::keybeat
{
namespace
{
// A chord: its root in semitones above the key's tonic and its quality.
enum class Quality
{
    major,
    minor,
    dominant,
};

struct Step
{
    int degree;
    Quality quality;
};

struct Song
{
    const char* name;
    bool minor;
    std::vector<Step> chords;
};

constexpr auto M = Quality::major, m = Quality::minor, D = Quality::dominant;

const std::vector<Song>& songs()
{
    static const std::vector<Song> all {
        { "I-IV-V-I", false, { { 0, M }, { 5, M }, { 7, D }, { 0, M } } },
        { "I-vi-IV-V", false, { { 0, M }, { 9, m }, { 5, M }, { 7, D } } },
        { "ii-V-I-I", false, { { 2, m }, { 7, D }, { 0, M }, { 0, M } } },
        // Starts on the relative minor and comes home to the major.
        { "vi-ii-V-I", false, { { 9, m }, { 2, m }, { 7, D }, { 0, M } } },
        { "i-iv-V-i", true, { { 0, m }, { 5, m }, { 7, D }, { 0, m } } },
        { "i-VI-III-VII i-VI-V-i", true, { { 0, m }, { 8, M }, { 3, M }, { 10, M }, { 0, m }, { 8, M }, { 7, D }, { 0, m } } },
        // Starts on the relative major and comes home to the minor.
        { "III-iv-V-i", true, { { 3, M }, { 5, m }, { 7, D }, { 0, m } } },
        { "i-iv-VII-III VI-iv-V-i", true, { { 0, m }, { 5, m }, { 10, M }, { 3, M }, { 8, M }, { 5, m }, { 7, D }, { 0, m } } },
    };
    return all;
}

// The chord's tones above its root: a triad, or a seventh chord for the
// rootless voicings.
std::vector<int> triadOf (Quality q)
{
    return { 0, q == Quality::minor ? 3 : 4, 7 };
}

std::vector<int> rootlessOf (Quality q)
{
    // Third, fifth, seventh and ninth, the root left to the bass.
    if (q == Quality::minor)
        return { 3, 7, 10, 14 };
    if (q == Quality::dominant)
        return { 4, 7, 10, 14 };
    return { 4, 7, 11, 14 };
}

using Note = TrackNote;

// TUNE: root-position triads around middle C over the root two octaves down,
// played as block chords, eighth comping or rising arpeggios.
void tuneComp (int style, int tonic, const Step& chord, double at, double beats, std::mt19937& rng, std::vector<Note>& out)
{
    std::normal_distribution<double> loud (0.0, 5.0);
    auto v = [&] (int base) { return std::clamp ((int) std::lround (base + loud (rng)), 30, 120); };
    int root = 60 + tonic + chord.degree;
    while (root > 67 + tonic)
        root -= 12;
    std::vector<int> upper;
    for (int t : triadOf (chord.quality))
        upper.push_back (root + t);
    out.push_back ({ at, beats, root - 24, v (84) });
    if (style == 0)
    {
        for (int p : upper)
            out.push_back ({ at, beats, p, v (80) });
        return;
    }
    for (double b = 0.0; b < beats - 1e-9; b += 0.5)
    {
        if (style == 1)
            for (int p : upper)
                out.push_back ({ at + b, 0.45, p, v (std::fmod (b, 1.0) == 0.0 ? 80 : 68) });
        else
        {
            const int i = (int) std::lround (b * 2.0) % 4;
            const int p = i == 3 ? upper[0] + 12 : upper[(size_t) i];
            out.push_back ({ at + b, std::min (beats - b, 1.0), p, v (78) });
        }
    }
}

// HELD-OUT: voices led to the nearest inversion (or rootless sevenths) over
// the root an octave or two down, played as strums, the charleston, or in 3/4
// as a waltz.
void heldOutComp (int style, int tonic, const Step& chord, double at, double beats, bool rootless, std::vector<int>& previous, std::mt19937& rng,
                  std::vector<Note>& out)
{
    std::normal_distribution<double> loud (0.0, 7.0);
    auto v = [&] (int base) { return std::clamp ((int) std::lround (base + loud (rng)), 30, 120); };
    const int root = 48 + (tonic + chord.degree) % 12;
    // Every tone's octave chosen nearest the previous chord's middle.
    std::vector<int> voicing;
    const double centre = previous.empty() ? 64.0 : std::accumulate (previous.begin(), previous.end(), 0.0) / (double) previous.size();
    for (int t : rootless ? rootlessOf (chord.quality) : triadOf (chord.quality))
    {
        int p = root + t;
        while (p < centre - 6.0)
            p += 12;
        while (p > centre + 6.0)
            p -= 12;
        voicing.push_back (p);
    }
    std::sort (voicing.begin(), voicing.end());
    previous = voicing;
    const int bass = root - 12 >= 36 ? root - 12 : root;
    if (style == 0)
    {
        // Strummed down on the beats and up on the offbeats, strings 12 ms apart.
        for (double b = 0.0; b < beats - 1e-9; b += 0.5)
        {
            const bool down = std::fmod (b, 1.0) == 0.0;
            if (down)
                out.push_back ({ at + b, 1.0, bass, v (78) });
            for (size_t i = 0; i < voicing.size(); ++i)
            {
                const size_t k = down ? i : voicing.size() - 1 - i;
                out.push_back ({ at + b + (double) i * 0.024, 0.45, voicing[k], v (down ? 76 : 60) });
            }
        }
        return;
    }
    if (style == 1)
    {
        // The charleston: on one and on the and of two, in every two beats.
        out.push_back ({ at, beats, bass, v (80) });
        for (double b = 0.0; b < beats - 1e-9; b += 2.0)
            for (double hit : { 0.0, 1.5 })
                if (b + hit < beats)
                    for (int p : voicing)
                        out.push_back ({ at + b + hit, hit == 0.0 ? 1.2 : 0.4, p, v (hit == 0.0 ? 80 : 72) });
        return;
    }
    // The waltz: the bass on one, the chord on two and three.
    for (double b = 0.0; b < beats - 1e-9; b += 1.0)
    {
        const bool one = std::fmod (b, 3.0) == 0.0;
        if (one)
            out.push_back ({ at + b, 0.9, bass, v (82) });
        else
            for (int p : voicing)
                out.push_back ({ at + b, 0.8, p, v (66) });
    }
}

struct Player
{
    const char* name;
    int program;
};
} // namespace

std::vector<Recipe> compingRecipes (Material& material)
{
    std::vector<Recipe> out;
    const Player tunePlayers[] { { "piano", 0 }, { "electric piano", 4 }, { "nylon guitar", 24 }, { "organ", 16 } };
    const Player heldOutPlayers[] { { "steel guitar", 25 }, { "clean guitar", 27 }, { "vibraphone", 11 }, { "strings", 48 }, { "brass", 61 }, { "piano", 1 } };
    std::vector<KitInfo> kitsOf[2];
    for (const auto& k : kits())
        kitsOf[(int) k.half].push_back (k);
    const char* const rates[] { "bar", "half bar", "beat" };
    std::map<Half, int> count;
    for (const auto& font : generalMidiSoundFonts())
    {
        if (! juce::File (font.path).existsAsFile())
            continue;
        const bool tune = font.half == Half::tune;
        // The tune half's two fonts carry 24 songs each, the held-out half's four 12.
        const int perFont = tune ? 24 : 12;
        const auto fontName = juce::File (font.path).getFileNameWithoutExtension();
        for (int s = 0; s < perFont; ++s)
        {
            const int k = count[font.half]++;
            const auto& song = songs()[(size_t) k % songs().size()];
            const int rate = (k / (int) songs().size()) % 3;
            const int tonic = (k * 5 + (tune ? 2 : 9)) % 12;
            const int style = (k / 3) % 3;
            const bool waltz = ! tune && style == 2;
            const int beatsPerBar = waltz ? 3 : 4;
            const double bpm = tune ? std::array<double, 3> { 90, 104, 120 }[(size_t) k % 3] : std::array<double, 3> { 84, 100, 126 }[(size_t) k % 3];
            const double chordBeats = rate == 0 ? beatsPerBar : rate == 1 ? (waltz ? 3.0 : 2.0) : 1.0;
            const int bars = 10;
            const double seconds = bars * beatsPerBar * 60.0 / bpm + 1.5;
            const auto& player = tune ? tunePlayers[(size_t) (k / 2) % std::size (tunePlayers)] : heldOutPlayers[(size_t) (k / 2) % std::size (heldOutPlayers)];
            const bool rootless = ! tune && k % 2 == 1 && style != 2;
            const auto songId = "comp-" + slug (fontName) + "-" + slug (player.name) + "-" + idPitchName (tonic) + (song.minor ? "m" : "") + "-"
                                + slug (song.name) + "-" + slug (rates[rate]) + "-s" + juce::String (style) + (rootless ? "-rootless" : "") + "-"
                                + juce::String ((int) bpm);

            std::mt19937 rng (seedOf (songId));
            std::vector<Note> notes;
            std::vector<int> previous;
            int c = 0;
            for (double at = 0.0; at < bars * beatsPerBar - 1e-9; at += chordBeats, ++c)
            {
                const auto& chord = song.chords[(size_t) c % song.chords.size()];
                if (tune)
                    tuneComp (style, tonic, chord, at, chordBeats, rng, notes);
                else
                    heldOutComp (style, tonic, chord, at, chordBeats, rootless, previous, rng, notes);
            }
            const auto track = trackOf (notes, player.program, bpm);
            const auto fontFile = juce::File (font.path);
            const auto songFile = material.renders.getChildFile (songId + "-none.wav");
            const auto chords = [&material, track, fontFile, songFile, seconds] { return material.midiOnce (songFile, track, fontFile, seconds); };
            const auto& sameHalf = kitsOf[(int) font.half];
            const auto drumKit = sameHalf.empty() ? juce::String() : sameHalf[(size_t) k % sameHalf.size()].name;
            // A backbeat for the tune half; the held-out half's own grooves, a
            // waltz under the waltzes.
            Pattern groove;
            groove.beatsPerBar = beatsPerBar;
            groove.stepsPerBeat = 4;
            if (tune)
                groove.lines = { "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", "................" };
            else if (waltz)
                groove.lines = { "X...........", "....x...x...", "..x...x...x.", "x...x...x..." };
            else
                groove.lines = { "X..x..x...X.....", "....X.......X..x", "xxxxxxxxxxxxxxxx", "................" };
            const auto drums = [&material, drumKit, groove, bpm, seconds, k] {
                const auto* kit = material.kit (drumKit);
                if (kit == nullptr)
                    return std::vector<float> {};
                return play (*kit, hitsOf (groove, bpm, 0.0, 0.0, seconds, seedOf (drumKit) + (unsigned) k), seconds);
            };
            for (int d = 0; d < 2; ++d)
            {
                Recipe r;
                r.quick = font.quick && k % 4 == 0;
                auto& t = r.truth;
                t.group = juce::String ("comping, a chord a ") + rates[rate];
                t.half = font.half;
                t.source = fontFile.getFileName() + " " + player.name + " " + song.name + (rootless ? ", rootless" : "")
                           + (d == 0 ? "" : ", drums " + kitLabel (drumKit));
                t.tonic = tonic;
                t.minor = song.minor;
                t.drums = d == 0 ? "none" : "0 dB";
                t.id = songId + (d == 0 ? "-none" : "-drums0-" + slug (kitLabel (drumKit)));
                t.seconds = seconds;
                // The project's tempo, as the key readers get it in a session.
                t.bpm = bpm;
                t.beatsPerBar = beatsPerBar;
                if (d == 0)
                    r.render = chords;
                else
                    r.render = [chords, drums] { return mixedAt (chords(), drums(), 0.0); };
                out.push_back (std::move (r));
            }
        }
    }
    return out;
}

bool compingCase (const Case& c)
{
    return c.group.startsWith ("comping");
}
} // namespace vesk::accuracy::keybeat
