// Content classes: instruments (General MIDI lines with vibrato, organs, pads,
// bells, a slide guitar, piano; the loop libraries' pads, drones, bells and
// guitars) must not be vocals, and sung takes (natural vibrato, straight-tone,
// hard-tuned, low male) and speech must not be instrumental, each track alone
// in Track and Vocal mode, on a neutral name and a vocal one.
#include "Corpus.h"
#include "Readers.h"

#include "brain/analysis/AnalysisContent.h"
#include "testing/AnalysisSignals.h"
#include "testing/RecordedSamples.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace vesk::accuracy::lines
{
namespace
{
namespace rec = vesk::brain::analysis::testing::recorded;
constexpr double rate = rec::rate;
constexpr double seconds = 12.0;

struct Track
{
    std::string group;
    std::string what;
    Half half;
    bool vocal;
    std::vector<float> audio;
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
                        }() });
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
            keep ({ s.group, file.getFileName().toStdString(), vesk::accuracy::halfOfFile (file), false, oneShots (file, s.shape, s.noteSeconds) });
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
                                std::string (voice) + (tuneHalf ? " A" : " B"), tuneHalf ? Half::tune : Half::heldOut, true, std::move (x) });
                    });
    for (const auto& voice : speechVoices())
        jobs.push_back ([&, voice] {
            auto x = speak (voice, "The morning light was falling on the river while the city slowly woke, and every window held a story of its own.",
                            rate);
            fitTo (x, std::max (x.size(), (size_t) (seconds * rate)));
            keep ({ "speech", voice.name, voice.half, true, std::move (x) });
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
    };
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
            tally.add (s.reader, t.group, t.half, vocal == t.vocal && verdict.contentClass != ContentClass::undecided, verdict.confidence >= contentSureConfidence, why);
        }
    });
}
} // namespace vesk::accuracy::lines
