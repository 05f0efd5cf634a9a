// Content classes: instruments (General MIDI lines with vibrato, organs, pads,
// bells, a slide guitar, piano, leads through a tempo delay or a plate;
// modelled plucked and struck strings; the loop libraries' pads, drones, bells
// and guitars) must not be vocals, and sung takes (natural vibrato,
// straight-tone, hard-tuned, low male), speech, backing vocals on one vowel,
// choirs and vocals through chorus, reverb, delay or doubling must not be
// instrumental, each track alone in Track and Vocal mode, on neutral names,
// vocal ones and an instrument's lead part. Every reading is also counted by
// the family of sound it was made with.
#include "Corpus.h"
#include "Readers.h"

#include "brain/analysis/AnalysisContent.h"
#include "testing/AnalysisSignals.h"
#include "testing/EffectSends.h"
#include "testing/PhysicalStrings.h"
#include "testing/RecordedSamples.h"
#include "testing/SungPhrases.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

namespace vesk::accuracy::lines
{
namespace
{
namespace rec = vesk::brain::analysis::testing::recorded;
using vesk::accuracy::Family;
constexpr double rate = rec::rate;
constexpr double seconds = 12.0;

struct Track
{
    std::string group;
    std::string what;
    Half half;
    bool vocal;
    std::vector<float> audio;
    Family family;
};

const int melodySteps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0 };
const int roots[] { 0, -3, -7, -5 };

enum class Shape
{
    line, // a melody of single notes
    held, // a note a bar on the roots C, A, F, G
    slide, // a melody whose notes slide up into place
    asIs, // the file as it is, repeated
};

GmLine gmLine (int program, Shape shape, int key, int modulation)
{
    GmLine line;
    line.program = program;
    line.modulation = modulation;
    line.totalSeconds = seconds;
    if (shape == Shape::held)
        for (int bar = 0; bar < 6; ++bar)
            line.notes.push_back ({ bar * 2.0, bar * 2.0 + 1.98, key + roots[bar % 4], 90 });
    else
        for (int k = 0; k < 22; ++k)
        {
            const double at = 0.25 + k * 0.5;
            line.notes.push_back ({ at, at + 0.5, key + melodySteps[k % 12], 90 });
            if (shape == Shape::slide)
                for (int s = 0; s <= 4; ++s)
                    line.bends.push_back ({ at + s * 0.03, -200 + s * 50 });
        }
    return line;
}

std::vector<float> oneShots (const juce::File& file, Shape shape, double noteSeconds)
{
    const auto& s = rec::load (file);
    std::vector<float> out ((size_t) (seconds * rate), 0.0f);
    if (s.size() < 2)
        return {};
    if (shape == Shape::held)
        for (int bar = 0; bar * 2.0 < seconds; ++bar)
            rec::place (out, s, bar * 2.0, roots[bar % 4], 0.3f, 2.0);
    else if (shape == Shape::asIs)
        for (double t = 0.0; t < seconds; t += (double) s.size() / rate)
            rec::place (out, s, t, 0.0, 0.5f);
    else
    {
        int k = 0;
        for (double t = 0.25; t + noteSeconds <= seconds; t += noteSeconds, ++k)
            rec::place (out, s, t, melodySteps[k % 12], 0.5f, noteSeconds);
    }
    rec::normalise (out, 0.5f);
    return out;
}

// Two phrases of eight notes, a note every half second, joined within a phrase.
SungTake take (int base, bool tuneHalf, bool syllables)
{
    static const int phrasesA[2][8] { { 0, 2, 4, 5, 7, 5, 4, 2 }, { -3, 0, 2, 4, 2, 0, -3, -5 } };
    static const int phrasesB[2][8] { { 0, 4, 7, 4, 5, 2, 0, -1 }, { 2, 5, 4, 0, -1, 0, 2, 0 } };
    static const int vowelsA[8] { 0, 1, 3, 2, 0, 4, 1, 0 }, vowelsB[8] { 3, 0, 2, 1, 4, 0, 3, 1 };
    SungTake t;
    t.seconds = seconds;
    t.seed = tuneHalf ? 3 : 8;
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 8; ++k)
        {
            const double at = 0.5 + p * 6.0 + k * 0.5;
            Syllable s;
            s.start = at;
            s.end = at + 0.5;
            s.midi = base + (tuneHalf ? phrasesA : phrasesB)[p][k];
            s.vowel = syllables ? (tuneHalf ? vowelsA : vowelsB)[k] : (tuneHalf ? 0 : 3);
            s.consonant = syllables && k % 2 == 1;
            t.notes.push_back (s);
        }
    return t;
}

// A voice of another make than the corpus singer, for the held-out half: each
// harmonic of the source weighed by four formant peaks of its vowel (a sum of
// harmonics, no filter), gliding between joined notes, with vibrato and a
// little breath noise. Vowels index a, e, i, o, u.
struct HeldNote
{
    double start = 0.0, end = 0.5, midi = 60.0;
    int vowel = 0;
};

struct HarmonicVoice
{
    std::vector<HeldNote> notes;
    bool male = false;
    double vibratoCents = 25.0, vibratoHz = 5.3, detuneCents = 0.0, lateSeconds = 0.0;
    unsigned seed = 1;
};

std::vector<float> harmonicVoice (const HarmonicVoice& v)
{
    static const double formants[5][4] { { 780, 1180, 2800, 3700 }, { 420, 2050, 2650, 3600 }, { 290, 2300, 3000, 3800 },
                                         { 470, 820, 2750, 3600 }, { 330, 720, 2500, 3500 } };
    static const double gains[4] { 1.0, 0.55, 0.25, 0.12 }, widths[4] { 90.0, 110.0, 170.0, 220.0 };
    constexpr double pi = 3.141592653589793;
    const auto n = (size_t) (seconds * rate);
    std::vector<float> out (n, 0.0f);
    std::mt19937 rng (v.seed);
    std::normal_distribution<double> white (0.0, 1.0);
    const double scale = v.male ? 0.87 : 1.0, vibratoPhase = 0.7 * v.seed;
    std::vector<double> amp (64, 0.0);
    double phase = 0.0;
    int harmonics = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate - v.lateSeconds;
        int k = -1;
        for (int j = 0; j < (int) v.notes.size(); ++j)
            if (t >= v.notes[(size_t) j].start && t < v.notes[(size_t) j].end)
                k = j;
        if (k < 0)
            continue;
        const auto& note = v.notes[(size_t) k];
        const bool joined = k > 0 && std::abs (v.notes[(size_t) k - 1].end - note.start) < 1e-6;
        const bool next = k + 1 < (int) v.notes.size() && std::abs (v.notes[(size_t) k + 1].start - note.end) < 1e-6;
        const double into = t - note.start, left = note.end - t;
        double midi = note.midi;
        if (joined && into < 0.06)
            midi = v.notes[(size_t) k - 1].midi + (note.midi - v.notes[(size_t) k - 1].midi) * (0.5 - 0.5 * std::cos (pi * into / 0.06));
        midi += v.detuneCents / 100.0 + v.vibratoCents / 100.0 * std::clamp ((into - 0.2) / 0.3, 0.0, 1.0) * std::sin (2.0 * pi * v.vibratoHz * t + vibratoPhase);
        const double f0 = 440.0 * std::exp2 ((midi - 69.0) / 12.0);
        const double level = std::min ({ 1.0, joined ? 1.0 : into / 0.05, next ? 1.0 : left / 0.08 });
        if (i % 32 == 0)
        {
            const double mix = joined ? std::min (1.0, into / 0.06) : 1.0;
            const int from = joined ? v.notes[(size_t) k - 1].vowel : note.vowel;
            harmonics = std::min (63, (int) (5000.0 / f0));
            for (int h = 1; h <= harmonics; ++h)
            {
                double a = 0.01;
                for (int f = 0; f < 4; ++f)
                {
                    const double hz = scale * (formants[from][f] + (formants[note.vowel][f] - formants[from][f]) * mix);
                    const double x = (h * f0 - hz) / (0.5 * widths[f]);
                    a += gains[f] / (1.0 + x * x);
                }
                amp[(size_t) h] = a / h;
            }
        }
        double s = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            s += amp[(size_t) h] * std::sin (h * phase);
        phase = std::fmod (phase + 2.0 * pi * f0 / rate, 2.0 * pi);
        out[i] = (float) (level * (s + 0.01 * white (rng)));
    }
    return out;
}

void addInto (std::vector<float>& mix, const std::vector<float>& x)
{
    mix.resize (std::max (mix.size(), x.size()), 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
        mix[i] += x[i];
}

// Backing parts on the chords C, Am, F, G (and round again), voiced from the
// top down: a woman's top, middle and low part, a man's an octave under the low.
const int partNotes[4][4] { { 67, 64, 65, 67 }, { 64, 60, 60, 62 }, { 60, 57, 57, 59 }, { 48, 45, 41, 43 } };
// A choir's soprano, alto, tenor and bass on the same chords.
const int choirNotes[4][4] { { 72, 72, 72, 71 }, { 67, 69, 69, 67 }, { 64, 64, 65, 62 }, { 48, 45, 41, 43 } };

// A part held a chord at a time, `chordSeconds` apart with a breath between,
// or, split, two joined notes a chord (its own note, then the next part's).
std::vector<Syllable> heldPart (const int (&notes)[4][4], int part, int transpose, double chordSeconds, int vowel, bool split)
{
    std::vector<Syllable> out;
    for (int c = 0; (c + 1) * chordSeconds <= seconds; ++c)
    {
        const double at = 0.3 + c * chordSeconds, end = at + chordSeconds - 0.3;
        const int midi = notes[part][c % 4] + transpose;
        if (split)
        {
            const double middle = (at + end) / 2.0;
            out.push_back ({ at, middle, (double) midi, vowel, false });
            out.push_back ({ middle, end, (double) (notes[std::min (part + 1, 2)][c % 4] + transpose), vowel, false });
        }
        else
            out.push_back ({ at, end, (double) midi, vowel, false });
    }
    return out;
}

std::vector<HeldNote> heldNotes (const std::vector<Syllable>& part)
{
    std::vector<HeldNote> out;
    for (const auto& s : part)
        out.push_back ({ s.start, s.end, s.midi, s.vowel });
    return out;
}

// One singer of the corpus's make on a part, detuned and late as a singer in a
// section is.
std::vector<float> sectionSinger (std::vector<Syllable> part, int singer, double formants)
{
    SungTake t;
    t.seconds = seconds;
    t.seed = 11u + (unsigned) singer;
    t.vibratoCents = 20.0 + 6.0 * (singer % 3);
    t.vibratoHz = 5.0 + 0.35 * singer;
    t.driftCents = 6.0;
    t.formantScale = formants;
    for (auto& s : part)
        s.midi += (singer % 2 == 0 ? 1.0 : -1.0) * 0.04 * (1 + singer % 3);
    t.notes = std::move (part);
    auto x = singTake (t, rate);
    x = shifted (x, 12.0 * singer, rate);
    fitTo (x, (size_t) (seconds * rate));
    return x;
}

std::vector<Track> corpus (const Options& options)
{
    Gathered<Track> gathered;
    auto& jobs = gathered.jobs;
    const auto keep = [&] (Track t) { gathered.keep (std::move (t)); };

    struct Gm
    {
        int program;
        const char* name;
        const char* group;
        Shape shape;
        int key;
        int modulation;
    };
    static const Gm programs[] {
        { 40, "violin line, vibrato", "General MIDI bowed and blown lines with vibrato", Shape::line, 67, 90 },
        { 65, "alto sax line, vibrato", "General MIDI bowed and blown lines with vibrato", Shape::line, 60, 70 },
        { 42, "cello line, vibrato", "General MIDI bowed and blown lines with vibrato", Shape::line, 48, 80 },
        { 73, "flute line, vibrato", "General MIDI bowed and blown lines with vibrato", Shape::line, 72, 60 },
        { 19, "church organ, held", "General MIDI organs", Shape::held, 60, 0 },
        { 16, "drawbar organ, held", "General MIDI organs", Shape::held, 60, 0 },
        { 48, "string ensemble, held", "General MIDI pads and strings", Shape::held, 60, 0 },
        { 88, "new age pad, held", "General MIDI pads and strings", Shape::held, 60, 0 },
        { 89, "warm pad, held", "General MIDI pads and strings", Shape::held, 60, 0 },
        { 92, "bowed pad, held", "General MIDI pads and strings", Shape::held, 60, 0 },
        { 95, "sweep pad, held", "General MIDI pads and strings", Shape::held, 60, 0 },
        { 14, "tubular bells line", "General MIDI bells", Shape::line, 72, 0 },
        { 9, "glockenspiel line", "General MIDI bells", Shape::line, 79, 0 },
        { 11, "vibraphone line", "General MIDI bells", Shape::line, 67, 0 },
        { 25, "steel guitar, notes slid into", "General MIDI steel guitar with slides", Shape::slide, 52, 0 },
        { 0, "piano line", "General MIDI piano", Shape::line, 64, 0 },
    };
    for (const auto& font : soundFonts (options.quick))
        for (const auto& p : programs)
            jobs.push_back ([&, font, p] {
                keep ({ p.group, std::string (p.name) + " on " + font.name().toStdString(), font.half, false,
                        [&] {
                            auto x = renderGm (font, gmLine (p.program, p.shape, p.key, p.modulation), rate);
                            normalise (x, 0.5f);
                            return x;
                        }(),
                        Family::generalMidi });
            });

    struct Shot
    {
        const char* path;
        const char* group;
        Shape shape;
        double noteSeconds;
    };
    static const Shot shots[] {
        { "/usr/share/lmms/samples/stringsnpads/bell_choir01.ogg", "loop-library bells", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/stringsnpads/bell_choir02.ogg", "loop-library bells", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/stringsnpads/heaven_strings01.ogg", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/lmms/samples/stringsnpads/juno_pad01.ogg", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/lmms/samples/stringsnpads/korg_poly6_drone01.ogg", "loop-library drones", Shape::asIs, 0 },
        { "/usr/share/lmms/samples/stringsnpads/nord_ambient01.ogg", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/lmms/samples/stringsnpads/orion_string01.ogg", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/lmms/samples/stringsnpads/space_strings01.ogg", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/lmms/samples/stringsnpads/space_strings02.ogg", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/lmms/samples/stringsnpads/space_strings03.ogg", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/lmms/samples/stringsnpads/strings01.ogg", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/lmms/samples/instruments/cello01.ogg", "loop-library bowed and blown one-shots", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/instruments/flute01.ogg", "loop-library bowed and blown one-shots", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/instruments/trumpet01.ogg", "loop-library bowed and blown one-shots", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/instruments/violin_fingered01.ogg", "loop-library bowed and blown one-shots", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/instruments/violin_double_stop01.ogg", "loop-library bowed and blown one-shots", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/instruments/church_organ01.ogg", "loop-library organs", Shape::held, 0 },
        { "/usr/share/lmms/samples/instruments/church_organ02.ogg", "loop-library organs", Shape::held, 0 },
        { "/usr/share/lmms/samples/instruments/church_organ03.ogg", "loop-library organs", Shape::held, 0 },
        { "/usr/share/lmms/samples/instruments/church_organ04.ogg", "loop-library organs", Shape::held, 0 },
        { "/usr/share/lmms/samples/instruments/e_organ01.ogg", "loop-library organs", Shape::held, 0 },
        { "/usr/share/lmms/samples/instruments/piano01.ogg", "loop-library piano one-shots", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/instruments/piano02.ogg", "loop-library piano one-shots", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/instruments/e_piano_accord01.ogg", "loop-library piano one-shots", Shape::line, 0.5 },
        { "/usr/share/lmms/samples/instruments/steel_guitar01.ogg", "loop-library guitars", Shape::line, 0.5 },
        { "/usr/share/sonic-pi/samples/ambi_drone.flac", "loop-library drones", Shape::asIs, 0 },
        { "/usr/share/sonic-pi/samples/ambi_glass_hum.flac", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/sonic-pi/samples/ambi_glass_rub.flac", "loop-library pads and strings", Shape::held, 0 },
        { "/usr/share/sonic-pi/samples/ambi_lunar_land.flac", "loop-library drones", Shape::asIs, 0 },
        { "/usr/share/sonic-pi/samples/ambi_soft_buzz.flac", "loop-library drones", Shape::asIs, 0 },
        { "/usr/share/sonic-pi/samples/loop_drone_g_97.flac", "loop-library drones", Shape::asIs, 0 },
        { "/usr/share/sonic-pi/samples/ambi_piano.flac", "loop-library piano one-shots", Shape::line, 1.0 },
        { "/usr/share/sonic-pi/samples/perc_bell.flac", "loop-library bells", Shape::line, 0.5 },
        { "/usr/share/sonic-pi/samples/perc_bell2.flac", "loop-library bells", Shape::line, 0.5 },
        { "/usr/share/sonic-pi/samples/elec_bell.flac", "loop-library bells", Shape::line, 0.5 },
        { "/usr/share/sonic-pi/samples/elec_chime.flac", "loop-library bells", Shape::line, 0.5 },
        { "/usr/share/sonic-pi/samples/guit_e_slide.flac", "loop-library guitars", Shape::asIs, 0 },
        { "/usr/share/sonic-pi/samples/guit_harmonics.flac", "loop-library guitars", Shape::line, 1.0 },
        { "/usr/share/sonic-pi/samples/guit_em9.flac", "loop-library guitars", Shape::asIs, 0 },
        { "/usr/share/sonic-pi/samples/guit_e_fifths.flac", "loop-library guitars", Shape::asIs, 0 },
    };
    for (const auto& s : shots)
        jobs.push_back ([&, s] {
            const juce::File file (s.path);
            if (! file.existsAsFile())
                return;
            keep ({ s.group, file.getFileName().toStdString(), vesk::accuracy::halfOfFile (file), false, oneShots (file, s.shape, s.noteSeconds),
                    Family::multiSampled });
        });

    // Sung takes: a woman near E4, a man near E3 and a low man E2 to E3, each
    // with natural vibrato and drift, straight (5 cents or less), and hard-tuned.
    struct Sung
    {
        const char* group;
        double vibrato, drift;
        bool hardTuned;
    };
    static const Sung kinds[] { { "sung, natural vibrato", 35.0, 10.0, false },
                                { "sung, straight tone or tuned (5 cents or less)", 3.0, 1.5, false },
                                { "sung, hard-tuned", 0.0, 0.0, true } };
    for (const bool tuneHalf : { true, false })
        for (const bool syllables : { true, false })
            for (const auto& kind : kinds)
                for (const auto& [voice, base, formants] : { std::tuple { "woman", 64, 1.0 }, std::tuple { "man", 52, 0.85 },
                                                             std::tuple { "low man, E2-E3", 45, 0.8 } })
                    jobs.push_back ([&, tuneHalf, syllables, kind, voice, base, formants] {
                        auto t = take (base, tuneHalf, syllables);
                        t.vibratoCents = kind.vibrato;
                        t.driftCents = kind.drift;
                        t.hardTuned = kind.hardTuned;
                        t.formantScale = formants;
                        auto x = singTake (t, rate);
                        normalise (x, 0.5f);
                        // The low man's takes are a group of their own: the bass cue catches them.
                        const auto group = base < 48 ? "sung low (E2-E3)" + std::string (kind.group).substr (4) : std::string (kind.group);
                        keep ({ group + (syllables ? ", syllables" : ", one vowel"),
                                std::string (voice) + (tuneHalf ? " A" : " B"), tuneHalf ? Half::tune : Half::heldOut, true, std::move (x), Family::voice });
                    });
    for (const auto& voice : speechVoices())
        jobs.push_back ([&, voice] {
            auto x = speak (voice, "The morning light was falling on the river while the city slowly woke, and every window held a story of its own.",
                            rate);
            fitTo (x, std::max (x.size(), (size_t) (seconds * rate)));
            keep ({ "speech", voice.name, voice.half, true, std::move (x), Family::voice });
        });

    // More of espeak-ng: other languages reading the same words, its variants,
    // slower and faster.
    static const std::pair<const char*, int> moreSpeech[] {
        { "de", 150 }, { "fr-fr", 150 }, { "es", 150 }, { "it", 150 }, { "pt", 150 }, { "nl", 150 }, { "pl", 150 }, { "sv", 150 },
        { "ru", 150 }, { "hi", 150 }, { "tr", 150 }, { "en+m1", 150 }, { "en+m7", 150 }, { "en+f5", 150 }, { "en+croak", 150 },
        { "en+whisper", 150 }, { "en+klatt2", 150 }, { "en+grandpa", 150 }, { "en-us+Andy", 150 }, { "en", 110 }, { "en+f2", 200 },
    };
    if (juce::File ("/usr/bin/espeak-ng").existsAsFile())
        for (const auto& [voice, words] : moreSpeech)
            jobs.push_back ([&, voice, words] {
                const SpeechVoice v { "espeak-ng", voice, std::string ("espeak-ng ") + voice + " at " + std::to_string (words) + " words a minute", Half::tune, words };
                auto x = speak (v, "The morning light was falling on the river while the city slowly woke, and every window held a story of its own.", rate);
                fitTo (x, std::max (x.size(), (size_t) (seconds * rate)));
                keep ({ "speech, espeak-ng languages and variants", v.name, Half::tune, true, std::move (x), Family::voice });
            });

    // Backing vocals on one vowel ("ooh"): three parts, four parts, or four
    // singers in unison on the top part (held, or two notes a chord); women,
    // or men an octave lower. The tune half by the corpus singer, the held-out
    // half by the harmonic voice a tone higher on shorter chords.
    for (const bool tuneHalf : { true, false })
        for (const bool men : { false, true })
            for (const auto& [kind, parts, unison, split] : { std::tuple { "three parts", 3, false, false }, std::tuple { "four parts", 4, false, false },
                                                              std::tuple { "three parts, moving", 3, false, true },
                                                              std::tuple { "four in unison", 4, true, false },
                                                              std::tuple { "four in unison, moving", 4, true, true } })
                jobs.push_back ([&, tuneHalf, men, kind, parts, unison, split] {
                    const int transpose = (tuneHalf ? 0 : 2) - (men ? 12 : 0);
                    const double chordSeconds = tuneHalf ? 2.0 : 1.5;
                    std::vector<float> mix;
                    for (int singer = 0; singer < parts; ++singer)
                    {
                        const int part = unison ? 0 : singer;
                        // The fourth part is a man's an octave under the low one, whoever sings the rest.
                        const int shift = part == 3 ? (tuneHalf ? 0 : 2) : transpose;
                        const auto line = heldPart (partNotes, part, shift, chordSeconds, 4, split);
                        if (tuneHalf)
                            addInto (mix, sectionSinger (line, singer, men || part == 3 ? 0.85 : 1.0));
                        else
                            addInto (mix, harmonicVoice ({ heldNotes (line), men || part == 3, 18.0 + 5.0 * singer, 4.8 + 0.4 * singer,
                                                           (singer % 2 == 0 ? 4.0 : -5.0) * (unison ? 1.0 : 0.3), 0.011 * singer, 21u + (unsigned) singer }));
                    }
                    normalise (mix, 0.5f);
                    keep ({ unison ? "backing vocals, one vowel, unison" : "backing vocals, one vowel, three or four parts",
                            std::string (men ? "men, " : "women, ") + kind + (tuneHalf ? "" : ", harmonic voice"), tuneHalf ? Half::tune : Half::heldOut, true,
                            std::move (mix), Family::voice });
                });

    // A choir, two singers a part on "ah" (or "ooh"): the corpus singer for the
    // tune half, the harmonic voice and the loop libraries' recorded choirs held out.
    for (const bool tuneHalf : { true, false })
        for (const int vowel : { 0, 4 })
            jobs.push_back ([&, tuneHalf, vowel] {
                std::vector<float> mix;
                for (int singer = 0; singer < 8; ++singer)
                {
                    const int part = singer / 2;
                    const auto line = heldPart (choirNotes, part, tuneHalf ? 0 : 2, tuneHalf ? 2.0 : 1.5, vowel, false);
                    if (tuneHalf)
                        addInto (mix, sectionSinger (line, singer, part >= 2 ? 0.85 : 1.0));
                    else
                        addInto (mix, harmonicVoice ({ heldNotes (line), part >= 2, 15.0 + 4.0 * (singer % 3), 4.9 + 0.3 * singer,
                                                       (singer % 2 == 0 ? 6.0 : -6.0), 0.013 * singer, 31u + (unsigned) singer }));
                }
                normalise (mix, 0.5f);
                keep ({ "choir", std::string ("eight singers on ") + (vowel == 0 ? "ah" : "ooh") + (tuneHalf ? "" : ", harmonic voice"),
                        tuneHalf ? Half::tune : Half::heldOut, true, std::move (mix), Family::voice });
            });
    for (const auto& [path, shape] : { std::pair { "/usr/share/sonic-pi/samples/ambi_choir.flac", Shape::asIs },
                                       std::pair { "/usr/share/lmms/samples/stringsnpads/rave_choir01.ogg", Shape::asIs } })
        jobs.push_back ([&, path, shape] {
            const juce::File file (path);
            if (! file.existsAsFile())
                return;
            keep ({ "choir", file.getFileName().toStdString() + ", looped", Half::heldOut, true, oneShots (file, shape, 0), Family::multiSampled });
        });

    // A lead (syllables on changing vowels) through effects: chorus and reverb,
    // delay and reverb, a long reverb, and doubled by a second take a little
    // late and detuned. The held-out half is the harmonic voice through other
    // settings of the same effects.
    struct Effect
    {
        const char* group;
        const char* tune;
        const char* heldOut;
    };
    static const Effect effects[] {
        { "effected vocals, chorus and reverb", "chorus 0.6 0.9 50 0.4 0.25 2 -t reverb 50", "chorus 0.5 0.9 40 0.5 0.3 1.6 -s reverb 60" },
        { "effected vocals, delay and reverb", "echo 0.8 0.9 250 0.5 500 0.3 reverb 40", "echos 0.8 0.8 180 0.45 360 0.3 reverb 55" },
        { "effected vocals, long reverb", "reverb 80 50 100", "reverb 95 40 100 100 20" },
        { "effected vocals, doubled", "", "" },
    };
    static const int leadSteps[16] { 0, 2, 4, 5, 7, 5, 4, 2, -3, 0, 2, 4, 2, 0, -3, -5 };
    static const int leadVowels[16] { 0, 1, 3, 2, 0, 4, 1, 0, 3, 0, 2, 1, 4, 0, 3, 1 };
    for (const bool tuneHalf : { true, false })
        for (const bool man : { false, true })
            for (const auto& e : effects)
                jobs.push_back ([&, tuneHalf, man, e] {
                    const int base = man ? 52 : 64;
                    const bool doubled = std::string (e.tune).empty();
                    std::vector<float> x;
                    for (int singer = 0; singer < (doubled ? 2 : 1); ++singer)
                        if (tuneHalf)
                        {
                            auto t = take (base, true, true);
                            t.seed = 3u + (unsigned) singer;
                            t.vibratoCents = 30.0;
                            t.vibratoHz = 5.5 - 0.6 * singer;
                            t.formantScale = man ? 0.85 : 1.0;
                            for (auto& n : t.notes)
                                n.midi += 0.07 * singer;
                            auto y = shifted (singTake (t, rate), 25.0 * singer, rate);
                            fitTo (y, (size_t) (seconds * rate));
                            addInto (x, y);
                        }
                        else
                        {
                            HarmonicVoice v;
                            for (int k = 0; k < 16; ++k)
                            {
                                const double at = 0.4 + (k / 8) * 6.0 + (k % 8) * 0.6;
                                v.notes.push_back ({ at, at + 0.6, (double) (base + 2 + leadSteps[k]), leadVowels[k] });
                            }
                            v.male = man;
                            v.seed = 41u + (unsigned) singer;
                            v.vibratoHz = 5.2 + 0.5 * singer;
                            v.detuneCents = -6.0 * singer;
                            v.lateSeconds = 0.03 * singer;
                            addInto (x, harmonicVoice (v));
                        }
                    normalise (x, 0.5f);
                    if (! doubled)
                        x = throughSox (x, rate, juce::StringArray::fromTokens (tuneHalf ? e.tune : e.heldOut, false));
                    normalise (x, 0.5f);
                    keep ({ e.group, std::string (man ? "man" : "woman") + (tuneHalf ? "" : ", harmonic voice"), tuneHalf ? Half::tune : Half::heldOut, true,
                            std::move (x), Family::voice });
                });

    // Lead instruments through the tempo delay (a dotted eighth at 120 bpm, 45 %
    // feedback, the return as loud as the line) or a plate: the echoes and the
    // tail under each note change its envelope as a new vowel would.
    struct Lead
    {
        int program;
        const char* name;
        int key;
    };
    static const Lead leads[] { { 68, "oboe", 67 },        { 79, "ocarina", 72 },   { 80, "square lead", 67 }, { 81, "saw lead", 60 },
                                { 82, "calliope lead", 67 }, { 73, "flute", 72 },   { 40, "violin", 67 },      { 71, "clarinet", 60 },
                                { 65, "alto sax", 60 },     { 56, "trumpet", 60 },   { 24, "nylon guitar", 60 }, { 0, "piano", 64 } };
    using Division = vesk::dsp::TempoDelay::Division;
    static const std::pair<const char*, vesk::testing::Sends> sends[] {
        { "General MIDI leads through a dotted-eighth delay", { 0.0, 0.45, 0.0, Division::dottedEighth } },
        { "General MIDI leads through a plate", { 2.5, 0.0, -6.0, Division::eighth } },
    };
    for (const auto& font : soundFonts (options.quick))
        for (const auto& lead : leads)
            for (const auto& [group, send] : sends)
                jobs.push_back ([&, font, lead, group, send] {
                    auto x = renderGm (font, gmLine (lead.program, Shape::line, lead.key, 0), rate);
                    if (! x.empty())
                        x = vesk::testing::withSends (x, send, rate);
                    keep ({ group, std::string (lead.name) + " on " + font.name().toStdString(), font.half, false, std::move (x), Family::generalMidi });
                });

    // Strings modelled as a tuned delay loop: plucked by noise, ideal or stiff
    // (the tune half), and brighter, shorter-lived or struck by a hammer (held
    // out), on the melody in half and quarter notes from three keys.
    using Model = vesk::testing::StringModel;
    static const std::tuple<const char*, Model, Half> models[] {
        { "plucked", Model {}, Half::tune },
        { "plucked, stiff", { Model::Excitation::plucked, 0.997, 0.5, 0.5, 4, 0.2, 3 }, Half::tune },
        { "plucked, bright", { Model::Excitation::plucked, 0.998, 0.7, 0.0, 4, 0.15, 2 }, Half::heldOut },
        { "plucked, damped", { Model::Excitation::plucked, 0.99, 0.45, 0.2, 2, 0.3, 5 }, Half::heldOut },
        { "struck, stiff", { Model::Excitation::struck, 0.998, 0.6, 0.4, 6, 0.12, 4 }, Half::heldOut },
    };
    for (const auto& [name, model, half] : models)
        for (const int key : { 48, 60, 67 })
            for (const double noteSeconds : { 0.5, 0.25 })
                jobs.push_back ([&, name, model, half, key, noteSeconds] {
                    std::vector<vesk::testing::StringNote> notes;
                    int k = 0;
                    for (double t = 0.25; t + noteSeconds <= seconds; t += noteSeconds, ++k)
                        notes.push_back ({ t, noteSeconds, (double) (key + melodySteps[k % 12]), 0.8f });
                    keep ({ "modelled plucked and struck strings", std::string (name) + " from " + std::to_string (key) + ", notes of " + std::to_string (noteSeconds).substr (0, 4) + " s",
                            half, false, vesk::testing::renderStrings (notes, model, rate, seconds), Family::physicalModel });
                });

    // Backing vocals on "ooh" by the tests' formant singer: three or six parts
    // on the chords C, Am, F, G, or four in unison, each singer with a vibrato
    // of their own; women tune, men are held out.
    for (const bool men : { false, true })
        for (const auto& [kind, singers, unison] : { std::tuple { "three parts", 3, false }, std::tuple { "six parts", 6, false }, std::tuple { "four in unison", 4, true } })
            jobs.push_back ([&, men, kind, singers, unison] {
                static const int chords[4][3] { { 67, 64, 60 }, { 64, 60, 57 }, { 65, 60, 57 }, { 67, 62, 59 } };
                std::vector<float> mix ((size_t) (seconds * rate), 0.0f);
                for (int p = 0; p < singers; ++p)
                {
                    const vesk::testing::Singer singer { men, 20.0 + 5.0 * p, 5.0 + 0.4 * p, 30.0, 6.0, false, 0.3f };
                    std::vector<vesk::testing::SungVowel> held;
                    for (int c = 0; c < 6; ++c)
                        held.push_back ({ chords[c % 4][unison ? 0 : p % 3] - (men ? 12.0 : 0.0) + (p % 2 == 1 ? 0.05 : -0.05), 1.9, 'u', 0 });
                    vesk::testing::singTake (mix, rate, 0.2 + 0.01 * p, held, singer, 11u + (unsigned) p);
                }
                normalise (mix, 0.5f);
                keep ({ "backing vocals, one vowel, the tests' singer", std::string (men ? "men, " : "women, ") + kind, men ? Half::heldOut : Half::tune, true,
                        std::move (mix), Family::voice });
            });

    auto all = gathered.run (options.threads);
    std::sort (all.begin(), all.end(), [] (const Track& a, const Track& b) { return std::tie (a.group, a.what) < std::tie (b.group, b.what); });
    return all;
}
} // namespace

void scoreClasses (Tally& tally, const Options& options)
{
    using namespace vesk::brain::analysis;
    const auto tracks = keptOf (corpus (options), options);
    struct Setting
    {
        std::string reader;
        InstanceInfo info;
    };
    const auto named = [] (const char* setting) {
        return std::string ("content class, ") + setting + " (sure at " + juce::String (contentSureConfidence, 1).toStdString() + ")";
    };
    const Setting settings[] {
        { named ("Track mode, \"Audio 3\""), { "a", 1, "Audio 3", false, 0 } },
        { named ("Track mode, \"Lead Vox\""), { "a", 1, "Lead Vox", false, 0 } },
        { named ("Vocal mode, \"Audio 3\""), { "a", 0, "Audio 3", false, 0 } },
        { named ("Vocal mode, \"Lead Vox\""), { "a", 0, "Lead Vox", false, 0 } },
        { named ("Track mode, \"BVs\""), { "a", 1, "BVs", false, 0 } },
        { named ("Vocal mode, \"BVs\""), { "a", 0, "BVs", false, 0 } },
        { named ("Track mode, \"Choir\""), { "a", 1, "Choir", false, 0 } },
        { named ("Vocal mode, \"Choir\""), { "a", 0, "Choir", false, 0 } },
        { named ("Track mode, \"Lead Synth\""), { "a", 1, "Lead Synth", false, 0 } },
    };
    const auto byFamily = "content class by family of sound, every setting above (sure at " + juce::String (contentSureConfidence, 1).toStdString() + ")";
    const auto g = vesk::brain::analysis::testing::grid (rate, 120.0);
    parallelFor ((int) tracks.size(), options.threads, [&] (int i) {
        const auto& t = tracks[(size_t) i];
        const auto timeline = vesk::brain::analysis::testing::covered (t.audio);
        for (const auto& s : settings)
        {
            const auto verdict = classifyContent ({ { s.info, timeline } }, g)[0];
            const bool vocal = verdict.contentClass == ContentClass::leadVocal || verdict.contentClass == ContentClass::adlibVocal
                               || verdict.contentClass == ContentClass::doubleOrHarmony;
            char why[256];
            std::snprintf (why, sizeof why, "%s: %s %.2f", t.what.c_str(), toString (verdict.contentClass).toRawUTF8(), verdict.confidence);
            const bool right = vocal == t.vocal && verdict.contentClass != ContentClass::undecided;
            tally.add (s.reader, t.group, t.half, right, verdict.confidence >= contentSureConfidence, why);
            tally.add (byFamily, nameOf (t.family), t.half, right, verdict.confidence >= contentSureConfidence, s.reader + ", " + t.group + ", " + why);
        }
    });
}
} // namespace vesk::accuracy::lines
