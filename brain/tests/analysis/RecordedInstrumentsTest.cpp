#include "brain/analysis/AnalysisContent.h"
#include "brain/analysis/AnalysisSections.h"

#include "testing/AnalysisSignals.h"
#include "testing/EffectSends.h"
#include "testing/PhysicalStrings.h"
#include "testing/RecordedSamples.h"
#include "testing/SungPhrases.h"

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
std::vector<float> held (const std::vector<float>& s, double ownMidi, int voices)
{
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

std::vector<float> held (const char* sample, double ownMidi, int voices)
{
    return held (rec::load (rec::lmmsSample (sample)), ownMidi, voices);
}

// A melody of single notes every `noteSeconds` from `targetMidi`, each let
// ring until the next.
std::vector<float> line (const std::vector<float>& s, double ownMidi, double targetMidi, double noteSeconds)
{
    std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
    const int steps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0 };
    int k = 0;
    for (double t = 0.25; t + noteSeconds <= lineSeconds; t += noteSeconds, ++k)
        rec::place (out, s, t, targetMidi - ownMidi + steps[k % 12], 0.5f, noteSeconds);
    rec::normalise (out, 0.5f);
    return out;
}

std::vector<float> line (const char* sample, double ownMidi, double targetMidi, double noteSeconds)
{
    return line (rec::load (rec::lmmsSample (sample)), ownMidi, targetMidi, noteSeconds);
}

// A recorded loop played over and over for the length of a line.
std::vector<float> looped (const std::vector<float>& s)
{
    std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
    for (size_t i = 0; ! s.empty() && i < out.size(); ++i)
        out[i] = s[i % s.size()];
    rec::normalise (out, 0.5f);
    return out;
}

// General MIDI notes: held a bar each on the roots C, A, F, G, or a melody of
// quarter notes from `key`.
std::vector<float> heldGeneralMidi (int program, const juce::File& font = vesk::testing::recorded::soundFont)
{
    std::vector<rec::MidiNote> notes;
    const int roots[] { 60, 57, 53, 55 };
    for (int bar = 0; bar < 6; ++bar)
        notes.push_back ({ bar * 4.0, 4.0, roots[bar % 4] });
    return rec::renderGeneralMidi (program, notes, font);
}

std::vector<float> generalMidiLine (int program, int key, const juce::File& font = vesk::testing::recorded::soundFont, int modulation = 0)
{
    std::vector<rec::MidiNote> notes;
    const int steps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0 };
    for (int k = 0; k < 22; ++k)
        notes.push_back ({ 0.5 + k, 1.0, key + steps[k % 12] });
    return rec::renderGeneralMidi (program, notes, font, modulation);
}

// Two phrases of ten syllables, a note each, from `key`: vowels changing from
// note to note, a consonant before some (or one vowel throughout, none).
std::vector<float> sungTake (const vesk::testing::Singer& singer, int key, bool consonants = true, bool oneVowel = false)
{
    std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
    const int steps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0, 2, 3, 5, 3, 2, 0, -2, 0 };
    const char* vowels = "aoeiuaeoiaueaioeauoi";
    const char* leading = "t s khs tk h st  k h";
    for (int phrase = 0; phrase < 2; ++phrase)
    {
        std::vector<vesk::testing::SungVowel> syllables;
        for (int k = phrase * 10; k < phrase * 10 + 10; ++k)
            syllables.push_back ({ (double) (key + steps[k]), 0.5, oneVowel ? 'o' : vowels[k], consonants && ! oneVowel && leading[k] != ' ' ? leading[k] : (char) 0 });
        vesk::testing::singTake (out, rec::rate, 0.5 + 6.0 * phrase, syllables, singer, 7u + (unsigned) phrase);
    }
    return out;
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

// Instruments that bend, drift, shimmer or ring, and voices that hold their
// pitch as still as an organ: what a voice is told by is not how still its
// pitch is.
struct Case
{
    const char* what;
    std::vector<float> audio;
    bool voice;
};

const std::vector<Case>& corpus()
{
    namespace music = vesk::testing::recorded;
    using vesk::testing::Singer;
    static const std::vector<Case> all = [] {
        std::vector<Case> cases;
        for (const auto* font : { &music::soundFont, &music::smallSoundFont })
        {
            const auto name = [font] (const char* what) { return juce::String (what) + (font == &music::soundFont ? " (FluidR3)" : " (TimGM6mb)"); };
            static std::vector<juce::String> names; // the table keeps pointers to its case names
            const auto add = [&] (const char* what, std::vector<float> audio) {
                names.push_back (name (what));
                cases.push_back ({ names.back().toRawUTF8(), std::move (audio), false });
            };
            add ("violin line", generalMidiLine (40, 67, *font));
            add ("violin line, mod wheel vibrato", generalMidiLine (40, 67, *font, 100));
            add ("alto sax line", generalMidiLine (65, 60, *font));
            add ("flute line", generalMidiLine (73, 72, *font));
            add ("halo pad, held notes", heldGeneralMidi (94, *font));
            if (font != &music::soundFont)
                continue; // the second font for the lines that bend and shimmer most
            add ("cello line", generalMidiLine (42, 48, *font));
            add ("clarinet line", generalMidiLine (71, 60, *font));
            add ("oboe line", generalMidiLine (68, 67, *font));
            add ("trombone line", generalMidiLine (57, 48, *font));
            add ("tubular bells line", generalMidiLine (14, 60, *font));
            add ("steel guitar line", generalMidiLine (25, 55, *font));
            add ("piano line", generalMidiLine (0, 60, *font));
            add ("church organ line", generalMidiLine (19, 60, *font));
        }
        cases.push_back ({ "drone loop", looped (rec::load (rec::sonicPiSample ("loop_drone_g_97"))), false });
        cases.push_back ({ "slide guitar loop", looped (rec::load (rec::sonicPiSample ("guit_e_slide"))), false });
        cases.push_back ({ "guitar harmonics loop", looped (rec::load (rec::sonicPiSample ("guit_harmonics"))), false });
        cases.push_back ({ "bell one-shots line", line (rec::load (rec::sonicPiSample ("perc_bell")), 60.0, 60.0, 0.5), false });
        cases.push_back ({ "chime one-shots line", line (rec::load (rec::sonicPiSample ("elec_chime")), 60.0, 60.0, 0.5), false });
        cases.push_back ({ "ambient piano one-shots line", line (rec::load (rec::sonicPiSample ("ambi_piano")), 60.0, 60.0, 0.5), false });
        cases.push_back ({ "glass hum pad", held (rec::load (rec::sonicPiSample ("ambi_glass_hum")), 60.0, 1), false });
        cases.push_back ({ "haunted hum pad", held (rec::load (rec::sonicPiSample ("ambi_haunted_hum")), 60.0, 1), false });
        cases.push_back ({ "lmms cello line", line ("instruments/cello01.ogg", 48.0, 48.0, 0.5), false });
        cases.push_back ({ "lmms fingered violin line", line ("instruments/violin_fingered01.ogg", 67.0, 67.0, 0.5), false });
        cases.push_back ({ "lmms flute line", line ("instruments/flute01.ogg", 72.0, 72.0, 0.5), false });
        cases.push_back ({ "lmms trumpet line", line ("instruments/trumpet01.ogg", 60.0, 60.0, 0.5), false });
        cases.push_back ({ "lmms ambient pad, held notes", held ("stringsnpads/nord_ambient01.ogg", 60.0, 1), false });
        cases.push_back ({ "lmms space strings, held notes", held ("stringsnpads/space_strings02.ogg", 60.0, 1), false });
        cases.push_back ({ "lmms bell choir, held notes", held ("stringsnpads/bell_choir02.ogg", 60.0, 1), false });
        cases.push_back ({ "lmms dong line", line ("misc/dong01.ogg", 60.0, 60.0, 0.5), false });

        const Singer female, male { true };
        cases.push_back ({ "sung take, female", sungTake (female, 64), true });
        cases.push_back ({ "sung take, female, vowels only", sungTake (female, 64, false), true });
        cases.push_back ({ "sung take, female, straight tone", sungTake (vesk::testing::straightToneSinger(), 64), true });
        cases.push_back ({ "sung take, female, hard-tuned", sungTake (vesk::testing::hardTunedSinger(), 64), true });
        cases.push_back ({ "sung take, female, scooped", sungTake ({ false, 25.0, 5.0, 100.0, 15.0 }, 60), true });
        cases.push_back ({ "sung take, male F2-D3", sungTake (male, 41), true });
        cases.push_back ({ "sung take, male F2-D3, straight tone", sungTake (vesk::testing::straightToneSinger (true), 41), true });
        cases.push_back ({ "sung take, male F2-D3, hard-tuned", sungTake (vesk::testing::hardTunedSinger (true), 41), true });
        cases.push_back ({ "sung take, male A2-F#3, hard-tuned, vowels only", sungTake (vesk::testing::hardTunedSinger (true), 45, false), true });
        cases.push_back ({ "spoken, low male voice", rec::spoken ("en"), true });
        cases.push_back ({ "spoken, female voice", rec::spoken ("en+f3"), true });
        cases.push_back ({ "spoken, US male voice", rec::spoken ("en-us"), true });
        return cases;
    }();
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

// Each case on a Track-mode instance named "Audio 3", where the audio has to
// decide, and under the name and mode that pull hardest the other way (a
// Vocal-mode "Lead Vox" for an instrument, a Track-mode "Bass" for a voice):
// names and modes nudge a verdict, and where the audio cannot tell they decide
// it, but never so far that an instrument is a vocal, or a sung take an
// instrumental, at 0.6 or more.
void expectUnderEveryNameAndMode (bool voices)
{
    const InstanceInfo leadVox { "c", 0, "Lead Vox", false, 0 }, bass { "d", 1, "Bass", false, 0 };
    for (const auto& [what, audio, voice] : corpus())
    {
        if (voice != voices)
            continue;
        SCOPED_TRACE (what);
        ASSERT_FALSE (audio.empty());
        const auto timeline = covered (audio);
        const auto plain = classifyContent ({ { audio3, timeline } }, song)[0];
        EXPECT_EQ (plain.contentClass != ContentClass::instrumental, voice) << toString (plain.contentClass) << " at " << plain.confidence;
        EXPECT_GE (plain.confidence, voice ? 0.9 : 0.6);
        const auto pulled = classifyContent ({ { voice ? bass : leadVox, timeline } }, song)[0];
        EXPECT_TRUE ((pulled.contentClass != ContentClass::instrumental) == voice || pulled.confidence < 0.6)
            << (voice ? "as Bass: " : "as Lead Vox: ") << toString (pulled.contentClass) << " at " << pulled.confidence;
    }
}

TEST (RecordedInstruments, InstrumentsThatBendDriftShimmerOrRingAreNotVocals)
{
    // Before, a violin line and a slide guitar loop were lead vocals at 0.95.
    expectUnderEveryNameAndMode (false);
}

TEST (RecordedInstruments, TunedStraightHardTunedLowAndSpokenVoicesAreVocals)
{
    // Before, straight-tone and hard-tuned takes on "Audio 3" were instrumental at 1.00.
    expectUnderEveryNameAndMode (true);
}

// A take sung on one vowel throughout has nothing that tells it from a pad:
// on an instance only named as a vocal, or only set up as one, its audio reads
// as an instrument. On a Vocal-mode instance named as a vocal the musician has
// said what it is: the mode decides, unsure, and it is never an instrument.
// Before, each read instrumental at 0.80 there.
TEST (RecordedInstruments, OneVowelTakesOnAVocalInstanceNamedAsAVocalAreVocals)
{
    const InstanceInfo leadVox { "c", 0, "Lead Vox", false, 0 };
    const std::pair<const char*, InstanceInfo> halfSaid[] { { "Lead Vox in Track mode", { "c", 1, "Lead Vox", false, 0 } },
                                                            { "Audio 3 in Vocal mode", { "c", 0, "Audio 3", false, 0 } } };
    const std::pair<const char*, std::vector<float>> takes[] {
        { "female, one vowel", sungTake (vesk::testing::Singer {}, 64, false, true) },
        { "male F2-D3, hard-tuned, one vowel", sungTake (vesk::testing::hardTunedSinger (true), 41, false, true) },
        { "female, straight tone, one vowel", sungTake (vesk::testing::straightToneSinger(), 64, false, true) },
    };
    for (const auto& [what, audio] : takes)
    {
        SCOPED_TRACE (what);
        const auto verdict = classifyContent ({ { leadVox, covered (audio) } }, song)[0];
        EXPECT_NE (verdict.contentClass, ContentClass::instrumental) << "at " << verdict.confidence;
        EXPECT_LT (verdict.confidence, contentSureConfidence) << toString (verdict.contentClass);
        for (const auto& [setting, info] : halfSaid)
        {
            const auto alone = classifyContent ({ { info, covered (audio) } }, song)[0];
            EXPECT_EQ (alone.contentClass, ContentClass::instrumental) << setting << ": " << toString (alone.contentClass) << " at " << alone.confidence;
        }
    }
}

// A take whose words all have the one vowel ("soo, too, koo"): its notes
// sound the same whenever they come round again, as an instrument's do, but
// the noise of its consonants says a voice may be singing, so that is no
// evidence of an instrument and the verdict is left unsure. Before, each read
// instrumental at 1.00 on a Track-mode "Audio 3".
TEST (RecordedInstruments, WordsOnOneVowelAreNotASureInstrument)
{
    const char* leading = "t s khs tk h st  k h";
    const std::pair<const char*, vesk::testing::Singer> singers[] {
        { "female", vesk::testing::Singer {} },
        { "male F2-D3, hard-tuned", vesk::testing::hardTunedSinger (true) },
        { "female, straight tone", vesk::testing::straightToneSinger() },
    };
    for (const auto& [what, singer] : singers)
    {
        SCOPED_TRACE (what);
        std::vector<float> audio ((size_t) (lineSeconds * rec::rate), 0.0f);
        const int steps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0, 2, 3, 5, 3, 2, 0, -2, 0 };
        const int key = singer.male ? 41 : 64;
        for (int phrase = 0; phrase < 2; ++phrase)
        {
            std::vector<vesk::testing::SungVowel> syllables;
            for (int k = phrase * 10; k < phrase * 10 + 10; ++k)
                syllables.push_back ({ (double) (key + steps[k]), 0.5, 'u', leading[k] != ' ' ? leading[k] : (char) 0 });
            vesk::testing::singTake (audio, rec::rate, 0.5 + 6.0 * phrase, syllables, singer, 7u + (unsigned) phrase);
        }
        const auto verdict = classifyContent ({ { audio3, covered (audio) } }, song)[0];
        EXPECT_TRUE (verdict.contentClass != ContentClass::instrumental || verdict.confidence < 0.6)
            << toString (verdict.contentClass) << " at " << verdict.confidence;
    }
}

// Where the audio shows neither a voice nor an instrument, not hearing a voice
// is no evidence of an instrument: the verdict stays unsure, under 0.6, or the
// name and mode make it a vocal. Before, each of these voices read
// instrumental at 0.63 to 1.00 on a Track-mode "Audio 3".
TEST (RecordedInstruments, SpeechWithoutAClearVoiceIsNotASureInstrument)
{
    for (const char* voice : { "en+croak", "en+grandpa", "en+whisper", "en+m1" })
    {
        SCOPED_TRACE (voice);
        const auto audio = rec::spoken (voice);
        ASSERT_FALSE (audio.empty());
        const auto verdict = classifyContent ({ { audio3, covered (audio) } }, song)[0];
        EXPECT_TRUE (verdict.contentClass != ContentClass::instrumental || verdict.confidence < 0.6)
            << toString (verdict.contentClass) << " at " << verdict.confidence;
    }
}

// A take with the plate and the tempo delay (at 120 bpm) mixed in under it,
// as a lead is sent, each return `returnDb` under the dry take: the tails
// hold every note on under the next.
std::vector<float> effected (const std::vector<float>& dry, double plateSeconds, double delayFeedback, double returnDb,
                             vesk::dsp::TempoDelay::Division division)
{
    return vesk::testing::withSends (dry, { plateSeconds, delayFeedback, returnDb, division }, rec::rate);
}

// A sung lead keeps its vowels under its effects. Where an echo under a note
// pulls its pitch away and back, the note is split, and its pieces were taken
// for one note sounded the same way again, as an instrument's is: before, on
// a Track-mode "Audio 3", the female takes through the dotted eighth and the
// quarter delay read instrumental at 1.00, through the eighth delay at 0.61.
TEST (RecordedInstruments, ASungLeadThroughReverbAndDelayIsNotASureInstrument)
{
    const std::pair<const char*, vesk::testing::Singer> singers[] {
        { "female", vesk::testing::Singer {} },
        { "male F2-D3", vesk::testing::Singer { true } },
        { "female, straight tone", vesk::testing::straightToneSinger() },
    };
    using Division = vesk::dsp::TempoDelay::Division;
    const struct
    {
        const char* what;
        double plateSeconds, delayFeedback, returnDb;
        Division division;
    } sends[] { { "long plate", 3.5, 0.0, -6.0, Division::eighth },
                { "eighth delay", 0.0, 0.45, -6.0, Division::eighth },
                { "dotted eighth delay", 0.0, 0.3, -6.0, Division::dottedEighth },
                { "quarter delay, 9 dB down", 0.0, 0.3, -9.0, Division::quarter },
                { "plate and eighth delay", 2.5, 0.35, -6.0, Division::eighth } };
    for (const auto& [who, singer] : singers)
        for (const auto& send : sends)
        {
            SCOPED_TRACE (juce::String (who) + ", " + send.what);
            const auto audio = effected (sungTake (singer, singer.male ? 41 : 64), send.plateSeconds, send.delayFeedback, send.returnDb, send.division);
            const auto verdict = classifyContent ({ { audio3, covered (audio) } }, song)[0];
            EXPECT_TRUE (verdict.contentClass != ContentClass::instrumental || verdict.confidence < contentSureConfidence)
                << toString (verdict.contentClass) << " at " << verdict.confidence;
        }
}

// A lead instrument through the tempo delay (dotted eighth, 45 % feedback, the
// return as loud as the dry line): the echoes under each note change its
// envelope as a new vowel would. On an instance named "Lead Synth" (the
// instrument's part, not the lead vocal) it is no vocal. Before, the oboe read
// lead_vocal there.
TEST (RecordedInstruments, LeadInstrumentsThroughADelayUnderALeadSynthNameAreNotVocals)
{
    using Division = vesk::dsp::TempoDelay::Division;
    const InstanceInfo leadSynth { "a", 1, "Lead Synth", false, 0 };
    const std::pair<const char*, int> leads[] { { "oboe", 68 }, { "square lead", 80 }, { "calliope lead", 82 }, { "ocarina", 79 } };
    for (const auto& [what, program] : leads)
    {
        SCOPED_TRACE (what);
        const auto audio = effected (generalMidiLine (program, 67), 0.0, 0.45, 0.0, Division::dottedEighth);
        ASSERT_FALSE (audio.empty());
        for (const auto& info : { leadSynth, audio3 })
        {
            const auto verdict = classifyContent ({ { info, covered (audio) } }, song)[0];
            EXPECT_EQ (verdict.contentClass, ContentClass::instrumental) << info.trackName << ": " << toString (verdict.contentClass) << " at " << verdict.confidence;
        }
    }
}

// Modelled strings, plucked by noise (the plucked-string model) or struck,
// ideal or stiff, on a melody of half and quarter notes: a string darkens as
// it rings, and two plucks of one note at different ages differ as two vowels
// do, but each note fades from its start. None is a vocal at the sure line on
// "Audio 3". Before, the stiff string on G4 read lead_vocal at 0.89 and 0.94.
TEST (RecordedInstruments, ModelledPluckedAndStruckStringsAreNeverSureVocals)
{
    using Model = vesk::testing::StringModel;
    const std::pair<const char*, Model> strings[] {
        { "plucked", Model {} },
        { "plucked, bright", { Model::Excitation::plucked, 0.998, 0.7, 0.0, 4, 0.15, 2 } },
        { "plucked, stiff", { Model::Excitation::plucked, 0.997, 0.5, 0.5, 4, 0.2, 3 } },
        { "struck, stiff", { Model::Excitation::struck, 0.998, 0.6, 0.4, 6, 0.12, 4 } },
    };
    const int steps[] { 0, 3, 5, 7, 5, 3, 0, -2, 0, 5, 3, 0 };
    for (const auto& [what, model] : strings)
        for (const int key : { 48, 60, 67 })
            for (const double noteSeconds : { 0.5, 0.25 })
            {
                SCOPED_TRACE (juce::String (what) + " from " + juce::String (key) + ", notes of " + juce::String (noteSeconds) + " s");
                std::vector<vesk::testing::StringNote> notes;
                int k = 0;
                for (double t = 0.25; t + noteSeconds <= lineSeconds; t += noteSeconds, ++k)
                    notes.push_back ({ t, noteSeconds, (double) (key + steps[k % 12]), 0.8f });
                const auto audio = vesk::testing::renderStrings (notes, model, rec::rate, lineSeconds);
                const auto verdict = classifyContent ({ { audio3, covered (audio) } }, song)[0];
                EXPECT_TRUE (verdict.contentClass == ContentClass::instrumental || verdict.confidence < contentSureConfidence)
                    << toString (verdict.contentClass) << " at " << verdict.confidence;
            }
}

// Backing vocals on "ooh", a part each on the chords C, Am, F, G (or all on
// the top note, in unison) with its own vibrato: no vowel changes and no
// consonants, so nothing says a voice but the partials moving and the pitch
// swinging with the singers' vibrato. That is no instrument: unsure on
// "Audio 3", "BVs" and "Choir". Before, the parts read instrumental at 1.00,
// and so did the unison stacks.
TEST (RecordedInstruments, ABackingVocalStackIsNotASureInstrument)
{
    const auto stack = [] (int singers, bool men, bool unison) {
        std::vector<float> out ((size_t) (lineSeconds * rec::rate), 0.0f);
        const int chords[4][3] { { 67, 64, 60 }, { 64, 60, 57 }, { 65, 60, 57 }, { 67, 62, 59 } };
        for (int p = 0; p < singers; ++p)
        {
            const vesk::testing::Singer singer { men, 20.0 + 5.0 * p, 5.0 + 0.4 * p, 30.0, 6.0, false, 0.3f };
            std::vector<vesk::testing::SungVowel> held;
            for (int c = 0; c < 6; ++c)
                held.push_back ({ chords[c % 4][unison ? 0 : p % 3] - (men ? 12.0 : 0.0) + (p % 2 == 1 ? 0.05 : -0.05), 1.9, 'u', 0 });
            vesk::testing::singTake (out, rec::rate, 0.2 + 0.01 * p, held, singer, 11u + (unsigned) p);
        }
        rec::normalise (out, 0.5f);
        return out;
    };
    const std::pair<const char*, std::vector<float>> stacks[] { { "three women", stack (3, false, false) },
                                                                { "six men", stack (6, true, false) },
                                                                { "four women in unison", stack (4, false, true) },
                                                                { "four men in unison", stack (4, true, true) } };
    for (const auto& [what, audio] : stacks)
    {
        SCOPED_TRACE (what);
        for (const InstanceInfo& named : { audio3, InstanceInfo { "b", 1, "BVs", false, 0 }, InstanceInfo { "b", 0, "Choir", false, 0 } })
        {
            const auto verdict = classifyContent ({ { named, covered (audio) } }, song)[0];
            EXPECT_TRUE (verdict.contentClass != ContentClass::instrumental || verdict.confidence < contentSureConfidence)
                << named.trackName << ": " << toString (verdict.contentClass) << " at " << verdict.confidence;
        }
    }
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
