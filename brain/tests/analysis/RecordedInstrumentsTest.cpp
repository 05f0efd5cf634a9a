#include "brain/analysis/AnalysisContent.h"
#include "brain/analysis/AnalysisSections.h"

#include "AnalysisSignals.h"
#include "RecordedSamples.h"
#include "testing/SungPhrases.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::testing;
namespace rec = vesk::brain::analysis::testing::recorded;

const auto song = grid (rec::rate, 120.0); // bars of two seconds
constexpr double lineSeconds = 12.0;

// Held notes a bar each on the chords C, Am, F, G: the root alone, root and
// fifth, or the whole triad; the sample's own pitch is taken as C.
std::vector<float> held (const char* sample, double ownMidi, int voices)
{
    const auto& s = rec::load (rec::lmmsSample (sample));
    std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
    const int roots[] { 0, -3, -7, -5 };
    const int thirds[] { 4, 3, 4, 4 };
    for (int bar = 0; bar * 2.0 < lineSeconds; ++bar)
    {
        const int intervals[] { 0, 7, thirds[bar % 4] };
        for (int v = 0; v < voices; ++v)
            rec::place (out, s, bar * 2.0, 60.0 - ownMidi + roots[bar % 4] + intervals[v], 0.3f, 2.0);
    }
    rec::normalise (out, 0.5f);
    return out;
}

// A melody of single notes every `noteSeconds` from `targetMidi`, each let
// ring until the next.
std::vector<float> line (const char* sample, double ownMidi, double targetMidi, double noteSeconds)
{
    const auto& s = rec::load (rec::lmmsSample (sample));
    std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
    const int steps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0 };
    int k = 0;
    for (double t = 0.25; t + noteSeconds <= lineSeconds; t += noteSeconds, ++k)
        rec::place (out, s, t, targetMidi - ownMidi + steps[k % 12], 0.5f, noteSeconds);
    rec::normalise (out, 0.5f);
    return out;
}

// General MIDI notes: held a bar each on the roots C, A, F, G, or a melody of
// quarter notes from `key`.
std::vector<float> heldGeneralMidi (int program)
{
    std::vector<rec::MidiNote> notes;
    const int roots[] { 60, 57, 53, 55 };
    for (int bar = 0; bar < 6; ++bar)
        notes.push_back ({ bar * 4.0, 4.0, roots[bar % 4] });
    return rec::renderGeneralMidi (program, notes);
}

std::vector<float> generalMidiLine (int program, int key)
{
    std::vector<rec::MidiNote> notes;
    const int steps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0 };
    for (int k = 0; k < 22; ++k)
        notes.push_back ({ 0.5 + k, 1.0, key + steps[k % 12] });
    return rec::renderGeneralMidi (program, notes);
}

struct Recorded
{
    const char* what;
    std::vector<float> audio;
};

// Loaded once for the program: the sox decodes are most of the test's time.
const std::vector<Recorded>& instruments()
{
    static const std::vector<Recorded> all {
        { "strings pad, held notes", held ("stringsnpads/strings01.ogg", 60.0, 1) },
        { "strings pad, triads", held ("stringsnpads/strings01.ogg", 60.0, 3) },
        { "synth pad, held notes", held ("stringsnpads/juno_pad01.ogg", 72.1, 1) },
        { "church organ, held notes", held ("instruments/church_organ01.ogg", 69.0, 1) },
        { "church organ, root and fifth", held ("instruments/church_organ01.ogg", 69.0, 2) },
        { "piano line", line ("instruments/piano01.ogg", 60.1, 64.0, 0.5) },
        { "steel guitar line", line ("instruments/steel_guitar01.ogg", 35.9, 52.0, 0.5) },
        { "pizzicato violin line", line ("instruments/violin_pizzicato01.ogg", 67.0, 67.0, 0.25) },
        { "slap bass line at 82 Hz", line ("instruments/bassslap01.ogg", 38.3, 40.0, 0.25) },
        { "General MIDI string ensemble, held notes", heldGeneralMidi (48) },
        { "General MIDI warm pad, held notes", heldGeneralMidi (89) },
        { "General MIDI church organ, held notes", heldGeneralMidi (19) },
        { "General MIDI piano line", generalMidiLine (0, 64) },
        { "General MIDI nylon guitar line", generalMidiLine (24, 60) },
    };
    return all;
}

const std::vector<Recorded>& voices()
{
    static const std::vector<Recorded> all {
        { "sung phrases at 220 Hz", voice (rec::rate, 22.0, { 0.5, 5.5, 10.5, 15.5 }, 4.0, 220.0, 0.3f) },
        { "sung phrases at 110 Hz", voice (rec::rate, 22.0, { 0.5, 5.5, 10.5, 15.5 }, 4.0, 110.0, 0.3f) },
        { "held sung notes", vesk::testing::sungPhrases ({ { 0.5, 3.0, 196.0 }, { 4.5, 3.0, 220.0 }, { 8.5, 3.0, 247.0 } }, rec::rate, 12.0) },
        { "a sung line",
          [] {
              std::vector<float> x ((size_t) (lineSeconds * rec::rate), 0.0f);
              vesk::testing::singLine (x, rec::rate, (size_t) (0.5 * rec::rate), { 60, 62, 64, 65, 67, 65, 64, 62 }, { 0.5 });
              vesk::testing::singLine (x, rec::rate, (size_t) (6.0 * rec::rate), { 57, 60, 62, 64, 62, 60, 57, 55 }, { 0.5 });
              return x;
          }() },
        { "spoken, low male voice", rec::spoken ("en") },
        { "spoken, female voice", rec::spoken ("en+f3") },
    };
    return all;
}

// "Audio 3" is what a DAW names a new track: the name says nothing.
const InstanceInfo audio3 { "a", 1, "Audio 3", false, 0 };

// Each track alone on a Track-mode instance named "Audio 3".
void expectEach (const std::vector<Recorded>& tracks, const char* contentClass, double atLeast)
{
    for (const auto& [what, audio] : tracks)
    {
        SCOPED_TRACE (what);
        ASSERT_FALSE (audio.empty());
        const auto timeline = covered (audio);
        const auto verdict = classifyContent ({ { audio3, timeline } }, song)[0];
        EXPECT_EQ (toString (verdict.contentClass), contentClass);
        EXPECT_GE (verdict.confidence, atLeast);
    }
}

TEST (RecordedInstruments, PadsOrganPianoPluckedNotesAndBassAreNotVocalsInTrackMode)
{
    expectEach (instruments(), "instrumental", 0.7);
}

// A hard-tuned voice: held notes snapped to the scale, no drift, no vibrato.
std::vector<float> hardTuned()
{
    const auto curve = [] (double t) { return hzOfMidi (57.0 + std::array { 0, 2, 4, 5, 7, 5, 4, 2 }[(size_t) (t / 0.5) % 8]); };
    auto phrase = vesk::tune::testing::render (vesk::tune::testing::Wave::sawtooth, curve, rec::rate, 4.0, 0.3f);
    vesk::tune::testing::applyFormants (phrase, rec::rate, 700.0, 1200.0);
    std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
    for (const double at : { 0.5, 6.5 })
        std::copy (phrase.begin(), phrase.end(), out.begin() + (std::ptrdiff_t) (at * rec::rate));
    return out;
}

TEST (RecordedInstruments, AHardTunedVoiceInTrackModeIsAVocalWhenItsNameSaysSo)
{
    // Held dead still, it is as steady as an organ: the name is what tells.
    const auto timeline = covered (hardTuned());
    const InstanceInfo named { "v", 1, "Lead Vox", false, 0 }, inVocalMode { "w", 0, "Audio 3", false, 0 };
    EXPECT_EQ (toString (classifyContent ({ { named, timeline } }, song)[0].contentClass), "lead_vocal");
    EXPECT_EQ (toString (classifyContent ({ { inVocalMode, timeline } }, song)[0].contentClass), "lead_vocal");
    EXPECT_EQ (toString (classifyContent ({ { audio3, timeline } }, song)[0].contentClass), "instrumental");
}

TEST (RecordedInstruments, SungAndSpokenVoicesStayVocalsInTrackMode)
{
    expectEach (voices(), "lead_vocal", 0.9);
}
} // namespace

namespace
{
// A song at 120 bpm built from recorded one-shots: a kit and a bass on the
// roots throughout, piano chords from the verse on, a strings pad over the
// chorus, an organ under the bridge. Sections in bars: intro 4 (kit and bass
// alone), verse 8, chorus 8, verse 8, chorus 8, bridge 8, chorus 8, outro 4.
struct Part
{
    const char* name;
    int bars;
};
const Part songParts[] { { "intro", 4 }, { "verse", 8 }, { "chorus", 8 }, { "verse", 8 }, { "chorus", 8 }, { "bridge", 8 }, { "chorus", 8 }, { "outro", 4 } };

std::vector<float> sampleSong (float pianoGain)
{
    const auto& kick = rec::load (rec::lmmsSample ("drums/kick01.ogg"));
    const auto& snare = rec::load (rec::lmmsSample ("drums/snare01.ogg"));
    const auto& hat = rec::load (rec::lmmsSample ("drums/hihat_closed01.ogg"));
    const auto& bass = rec::load (rec::lmmsSample ("instruments/bassslap02.ogg"));
    const auto& piano = rec::load (rec::lmmsSample ("instruments/piano01.ogg"));
    const auto& strings = rec::load (rec::lmmsSample ("stringsnpads/strings01.ogg"));
    const auto& organ = rec::load (rec::lmmsSample ("instruments/church_organ01.ogg"));
    int total = 0;
    for (const auto& p : songParts)
        total += p.bars;
    std::vector<float> out ((size_t) (total * 2.0 * rec::rate), 0.0f);
    const int verseRoots[] { 0, -3, -7, -5 }, chorusRoots[] { -7, -5, 0, -3 }, bridgeRoots[] { 2, -3, 5, -5 };
    int bar = 0;
    for (const auto& p : songParts)
    {
        const juce::String name (p.name);
        for (int b = 0; b < p.bars; ++b, ++bar)
        {
            const double t = bar * 2.0;
            const int* roots = name == "chorus" ? chorusRoots : name == "bridge" ? bridgeRoots : verseRoots;
            const int root = roots[b % 4];
            const int third = (root == -3 || root == 2) ? 3 : 4;
            for (int beat = 0; beat < 4; ++beat)
            {
                rec::place (out, beat % 2 == 0 ? kick : snare, t + beat * 0.5, 0.0, 0.5f);
                for (int e = 0; e < 2; ++e)
                    rec::place (out, hat, t + beat * 0.5 + e * 0.25, 0.0, 0.15f);
                // The bass on every beat, following the roots.
                rec::place (out, bass, t + beat * 0.5, root - 3.2, 0.45f, 0.45);
            }
            if (name == "verse" || name == "chorus")
                for (int half = 0; half < 2; ++half)
                    for (const int interval : { 0, third, 7 })
                        rec::place (out, piano, t + half * 1.0, root + interval - 0.1, pianoGain, 1.0);
            if (name == "chorus")
                for (const int interval : { 12, 12 + third, 19 })
                    rec::place (out, strings, t, root + interval - 12.0, 0.2f, 2.0);
            if (name == "bridge")
                for (const int interval : { 0, third, 7 })
                    rec::place (out, organ, t, root + interval - 9.0, 0.15f, 2.0);
        }
    }
    rec::normalise (out, 0.8f);
    return out;
}
} // namespace

TEST (RecordedSong, AnIntroOfDrumsAndBassIsASectionOfItsOwn)
{
    // Piano chords 17 dB (RMS) under the kit and bass: the verse's harmony
    // enters at bar 5 over a beat that runs on unchanged.
    const auto got = detectSections (extractBarFeatures (covered (sampleSong (0.08f)), song));
    juce::String list;
    for (const auto& section : got)
        list << section.startBar << "-" << section.endBar << " " << section.label << "; ";
    EXPECT_EQ (list.toStdString(), "1-5 intro; 5-13 verse; 13-21 hook; 21-29 verse; 29-37 hook; 37-45 bridge; 45-53 hook; 53-57 outro; ");
}
