// Sections of whole captured songs as the song analysis reads them: a capture
// folder with the backing (one mix, or drums, bass and keys apart) and a
// Vocal-mode "Lead Vox" singing verse and hook tunes, analysed end to end.
// The two halves come from different generators: the TUNE half plays block
// chords and a quarter-note bass under a kit of lmms one-shots and sings short
// even phrases; the HELD-OUT half plays broken chords and a syncopated bass under
// a sonic-pi kit and sings longer phrases of mixed rhythm in a lower voice, on
// the held-out sound fonts.
#include "Corpus.h"
#include "Readers.h"
#include "SectionScore.h"

#include "brain/analysis/AnalysisSongAnalyser.h"
#include "brain/analysis/AnalysisStems.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/RecordedSamples.h"
#include "testing/TempFolder.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace vesk::accuracy::lines
{
namespace
{
namespace rec = vesk::brain::analysis::testing::recorded;
using vesk::brain::analysis::SongModel;
constexpr double rate = rec::rate;

// The flags reach different stages: halfTimeBridge changes only the drums in backingOf,
// rotatedLoop only the hook's chords in chordOf, and ordinary only which vocal variants
// capturedSongs makes. None of them alters the truth the song is scored against, which comes from
// parts alone.
struct SongForm
{
    const char* kind;
    std::vector<FormPart> parts;
    bool halfTimeBridge = false;
    bool rotatedLoop = false; // the hook plays the verse's loop from its third bar
    bool ordinary = false;    // one of the ordinary forms, sung and captured fewer ways
};

// The list is static because each CapturedSong keeps a pointer to its entry here. It must stay in
// place and unchanged for as long as those songs are in use.
const std::vector<SongForm>& songForms()
{
    static const std::vector<FormPart> plain { { "intro", "I", 4 }, { "verse", "V", 8 }, { "hook", "H", 8 }, { "verse", "V", 8 },
                                               { "hook", "H", 8 },  { "hook", "H", 8 },  { "outro", "O", 4 } };
    static const std::vector<FormPart> bridge { { "intro", "I", 4 }, { "verse", "V", 8 },  { "hook", "H", 8 }, { "verse", "V", 8 },
                                                { "hook", "H", 8 },  { "bridge", "B", 8 }, { "hook", "H", 8 }, { "outro", "O", 4 } };
    static const std::vector<FormPart> longVerse { { "intro", "I", 4 }, { "verse", "V", 16 }, { "hook", "H", 8 }, { "verse", "V", 8 },
                                                   { "hook", "H", 8 },  { "hook", "H", 8 },   { "outro", "O", 4 } };
    static const std::vector<FormPart> prehook { { "intro", "I", 4 }, { "verse", "V", 8 },   { "prehook", "P", 4 }, { "hook", "H", 8 },
                                                 { "verse", "V", 8 }, { "prehook", "P", 4 }, { "hook", "H", 8 },    { "hook", "H", 8 },
                                                 { "outro", "O", 4 } };
    // The fourth number of the second-to-last part is its raise: that hook keeps the group H but
    // sounds two semitones up in chords, bass and voice, so it still counts as the same material
    // as the earlier hooks.
    static const std::vector<FormPart> raised { { "intro", "I", 4 }, { "verse", "V", 8 }, { "hook", "H", 8 },    { "verse", "V", 8 },
                                                { "hook", "H", 8 },  { "hook", "H", 8, 2 }, { "outro", "O", 4 } };
    static const std::vector<FormPart> oneLoop { { "intro", "I", 4 }, { "verse", "V", 8 }, { "hook", "H", 8 }, { "verse", "V", 8 },
                                                 { "hook", "H", 8 },  { "outro", "O", 4 } };
    static const std::vector<FormPart> sixBars { { "intro", "I", 4 }, { "verse", "V", 6 }, { "hook", "H", 6 }, { "verse", "V", 6 },
                                                 { "hook", "H", 6 },  { "hook", "H", 6 },  { "outro", "O", 4 } };
    static const std::vector<SongForm> all {
        { "plain form", plain },
        { "bridge on new chords, drums at half time", bridge, true },
        { "bridge on new chords, drums on", bridge, false },
        { "16-bar verse", longVerse },
        { "pre-chorus on chords of its own", prehook, false, false, true },
        { "last chorus raised a whole step", raised, false, false, true },
        { "verse and chorus on one loop, rotated", oneLoop, false, true, true },
        { "6-bar sections", sixBars, false, false, true },
    };
    return all;
}

enum class Vocal
{
    none,
    versesAndHooks,
    softer,
    hooksOnly,
    newSecondVerse,
};

// These words become part of the tally's group names, so changing one renames the group its scores
// are gathered under. The return after the switch serves values outside the enum.
const char* nameOf (Vocal v)
{
    switch (v)
    {
        case Vocal::none: return "no vocal capture";
        case Vocal::versesAndHooks: return "vocal in verses and hooks";
        case Vocal::softer: return "vocal 6 dB softer";
        case Vocal::hooksOnly: return "vocal only in the hooks";
        case Vocal::newSecondVerse: return "verse 2 on a new tune";
    }
    return "";
}

// A style: keys and bass programs, a tempo and a key.
struct Style
{
    const char* name;
    int keys, bass;
};

struct CapturedSong
{
    // The group names only the form and the vocal variant, so songs that differ in style, font,
    // tempo, key or capture layout are tallied together; what adds those details to tell the songs
    // apart in the listing.
    std::string what, group;
    const SongForm* form = nullptr;
    Half half = Half::tune;
    Vocal vocal = Vocal::none;
    bool perPart = false;
    Style style;
    double bpm = 120.0;
    int tonic = 0;
    SoundFont font;
};

// Triads as semitones above the tonic, a bar each, four to a phrase.
using Progression = std::array<std::array<int, 3>, 4>;

struct Harmony
{
    // Chord tones are kept rising from the root, so some pass 12: the chord on 9 is 9, 12, 16. The
    // first tone must stay the root, because backingOf takes the bass note from it. The intro
    // repeats the verse's chords, and since the keys rest there only the bass plays them.
    Progression verse, hook, bridge, intro, prehook;
};

// TUNE: I vi IV V, hook IV V iii vi, bridge ii vi bVII V (new chords),
// pre-chorus ii iii IV V.
// HELD-OUT: I V vi IV, hook IV IV I V, bridge bVI bVII ii V, pre-chorus vi
// iii ii V.
Harmony harmonyOf (Half half)
{
    if (half == Half::tune)
        return { { { { 0, 4, 7 }, { 9, 12, 16 }, { 5, 9, 12 }, { 7, 11, 14 } } },
                 { { { 5, 9, 12 }, { 7, 11, 14 }, { 4, 7, 11 }, { 9, 12, 16 } } },
                 { { { 2, 5, 9 }, { 9, 12, 16 }, { 10, 14, 17 }, { 7, 11, 14 } } },
                 { { { 0, 4, 7 }, { 9, 12, 16 }, { 5, 9, 12 }, { 7, 11, 14 } } },
                 { { { 2, 5, 9 }, { 4, 7, 11 }, { 5, 9, 12 }, { 7, 11, 14 } } } };
    return { { { { 0, 4, 7 }, { 7, 11, 14 }, { 9, 12, 16 }, { 5, 9, 12 } } },
             { { { 5, 9, 12 }, { 5, 9, 12 }, { 0, 4, 7 }, { 7, 11, 14 } } },
             { { { 8, 12, 15 }, { 10, 14, 17 }, { 2, 5, 9 }, { 7, 11, 14 } } },
             { { { 0, 4, 7 }, { 7, 11, 14 }, { 9, 12, 16 }, { 5, 9, 12 } } },
             { { { 9, 12, 16 }, { 4, 7, 11 }, { 2, 5, 9 }, { 7, 11, 14 } } } };
}

struct Drums
{
    std::vector<float> kick, snare, hat, ride;
};

const Drums& drumsOf (Half half)
{
    // Both kits load on the first call, whichever half asks for it, and stay loaded for the run.
    // Initialisation of function statics is thread-safe, so workers building songs at the same
    // time can share them.
    static const Drums tune { rec::load (rec::lmmsSample ("drums/kick01.ogg")), rec::load (rec::lmmsSample ("drums/snare01.ogg")),
                              rec::load (rec::lmmsSample ("drums/hihat_closed01.ogg")), rec::load (rec::lmmsSample ("drums/ride01.ogg")) };
    static const Drums heldOut { rec::load (rec::sonicPiSample ("drum_heavy_kick")), rec::load (rec::sonicPiSample ("drum_snare_hard")),
                                 rec::load (rec::sonicPiSample ("drum_cymbal_closed")), rec::load (rec::sonicPiSample ("drum_cymbal_open")) };
    return half == Half::tune ? tune : heldOut;
}

struct Backing
{
    std::vector<float> drums, bass, keys;
};

// The chord of bar k of a section: its progression's, four bars to a phrase; a
// six-bar section plays the last two chords again; the hook of a rotated loop
// plays the verse's from its third bar.
const std::array<int, 3>& chordOf (const Harmony& h, const SongForm& form, const FormPart& part, int k)
{
    const juce::String label (part.label);
    // In a six-bar section bars 0 to 5 take chords 0, 1, 2, 3, 2, 3: bar 4 becomes step 2 and bar
    // 5 step 3. Other lengths simply wrap every four bars.
    const int step = part.bars == 6 && k >= 4 ? k - 2 : k;
    if (label == "hook" && form.rotatedLoop)
        return h.verse[(size_t) (step + 2) % 4];
    const auto& chords = label == "hook" ? h.hook : label == "bridge" ? h.bridge : label == "intro" ? h.intro : label == "prehook" ? h.prehook : h.verse;
    return chords[(size_t) step % 4];
}

Backing backingOf (const CapturedSong& song)
{
    // The song is written as three parts of equal length: drums placed straight into a buffer,
    // bass and keys first collected as notes and rendered at the end. Each part is then levelled
    // against the drums. The mixing or separate capture is left to analyseCaptured.
    const double beat = 60.0 / song.bpm, bar = 4.0 * beat;
    int total = 0;
    for (const auto& p : song.form->parts)
        total += p.bars;
    // Two seconds are added after the last bar so that closing notes can ring out. The plain form
    // has 48 bars, which at 96 bpm last 2.5 s each, so its buffers hold 122 s.
    const double seconds = total * bar + 2.0;
    const auto length = (size_t) std::llround (seconds * rate);
    const auto harmony = harmonyOf (song.half);
    const auto& kit = drumsOf (song.half);
    const bool tune = song.half == Half::tune;

    Backing b;
    b.drums.assign (length, 0.0f);
    GmLine bass { song.style.bass, {}, 0.0, 0, {}, seconds };
    GmLine keys { song.style.keys, {}, 0.0, 0, {}, seconds };
    // Counts bars over the whole song and is not reset for each section, so the start times stay
    // in step with the bar numbers truthOf gives.
    int at = 0;
    // The last HELD-OUT voicing, in semitones above the tonic. It lives outside the section loop
    // so that voice leading carries on across section changes; the tonic triad is the starting
    // point for the first chord.
    std::array<int, 3> previous { 0, 4, 7 };
    for (const auto& p : song.form->parts)
    {
        const juce::String label (p.label);
        const bool halfTime = label == "bridge" && song.form->halfTimeBridge;
        for (int k = 0; k < p.bars; ++k, ++at)
        {
            const double t = at * bar;
            const auto chord = chordOf (harmony, *song.form, p, k);
            // Adding the raise to the tonic moves bass and keys together and leaves the chord
            // table alone. A song tonic of 3, a raise of 2 and a chord root of 5 give the bass
            // note 36 + 3 + 2 + 5 = 46.
            const int tonic = song.tonic + p.raise;
            const int root = 36 + tonic + chord[0] % 12;
            if (label != "outro")
                for (int e = 0; e < 8; ++e) // eighths
                {
                    const double et = t + e * beat / 2.0;
                    if (tune)
                    {
                        // With e counting eighths, the normal beat has the kick at 0 and 4 and the
                        // snare at 2 and 6, which are beats 1 and 3 against 2 and 4. At half time
                        // one kick at 0 and one snare at 4 fill the bar, so the backbeat comes
                        // half as often at an unchanged tempo.
                        if (halfTime ? e == 0 : e % 4 == 0)
                            rec::place (b.drums, kit.kick, et, 0.0, 0.5f);
                        if (label != "intro" && (halfTime ? e == 4 : e % 4 == 2))
                            rec::place (b.drums, kit.snare, et, 0.0, 0.5f);
                        if (! halfTime || e % 2 == 0)
                            rec::place (b.drums, label == "hook" ? kit.ride : kit.hat, et, 0.0, label == "hook" ? 0.15f : 0.12f);
                    }
                    else
                    {
                        // The kick at eighth 3 falls on the "and" of beat 2, together with the
                        // HELD-OUT bass's fifth, which starts 1.5 beats into the bar.
                        if (halfTime ? e == 0 : (e == 0 || e == 3 || e == 4))
                            rec::place (b.drums, kit.kick, et, 0.0, 0.45f);
                        if (label != "intro" && (halfTime ? e == 4 : e % 4 == 2))
                            rec::place (b.drums, kit.snare, et, 0.0, 0.4f);
                        // Each eighth gets two hats a sixteenth apart, the second one quieter. The
                        // loop condition turns them off at half time, where the next step plays
                        // plain quarter-note hats instead.
                        for (int s = 0; s < 2 && ! halfTime; ++s)
                            rec::place (b.drums, kit.hat, et + s * beat / 4.0, 0.0, s == 0 ? 0.1f : 0.06f);
                        if (halfTime && e % 2 == 0)
                            rec::place (b.drums, kit.hat, et, 0.0, 0.1f);
                        if (label == "hook" && e % 2 == 1)
                            rec::place (b.drums, kit.ride, et, 0.0, 0.08f);
                    }
                }
            // Bass: TUNE roots in quarters; HELD-OUT root, fifth on the "and" of
            // 2, octave on 3, root on 4.
            if (tune)
                for (int q = 0; q < 4; ++q)
                    bass.notes.push_back ({ t + q * beat, t + (q + 0.9) * beat, root, 95 });
            else
                for (const auto& [offset, interval, beats] : { std::tuple { 0.0, 0, 1.4 }, std::tuple { 1.5, 7, 0.45 }, std::tuple { 2.0, 12, 0.9 },
                                                               std::tuple { 3.0, 0, 0.9 } })
                    bass.notes.push_back ({ t + offset * beat, t + (offset + beats) * beat, root + interval, 95 });
            // Only the keys are skipped: drums and bass for this bar are already written, and the
            // loop header still advances the bar count. Moved any higher, this would silence the
            // intro's bass too.
            if (label == "intro")
                continue;
            // Keys: TUNE block triads on 1 and 3; HELD-OUT the triad broken in
            // eighths in the inversion nearest the last chord.
            if (tune)
                for (int h = 0; h < 2; ++h)
                    for (const int n : chord)
                        keys.notes.push_back ({ t + h * 2.0 * beat, t + (h * 2.0 + 1.9) * beat, 60 + tonic + n, 80 });
            else
            {
                std::array<int, 3> voiced {};
                for (size_t v = 0; v < 3; ++v)
                {
                    int n = 60 + tonic + chord[v];
                    // These two loops bring each tone within six semitones of the same voice in
                    // the last chord. After 0, 4, 7 the chord 7, 11, 14 is 7 above in every voice,
                    // so it drops to -5, -1, 2; the next chord 9, 12, 16 then settles at -3, 0, 4.
                    while (n - (60 + tonic + previous[v]) > 6)
                        n -= 12;
                    while ((60 + tonic + previous[v]) - n > 6)
                        n += 12;
                    voiced[v] = n;
                }
                // Sorting keeps the voices in rising order, which both the next chord's
                // voice-by-voice comparison and the broken pattern's low, middle and high rely on.
                std::sort (voiced.begin(), voiced.end());
                // Stored without the tonic, so a raised section moves up as a whole and is not
                // revoiced towards the unraised chord before it.
                for (size_t v = 0; v < 3; ++v)
                    previous[v] = voiced[v] - 60 - tonic;
                const int pattern[] { 0, 1, 2, 1, 0, 2, 1, 2 };
                for (int e = 0; e < 8; ++e)
                    keys.notes.push_back ({ t + e * beat / 2.0, t + (e + 1.0) * beat / 2.0, voiced[(size_t) pattern[e]], 75 });
            }
        }
    }
    b.bass = renderGm (song.font, bass, rate);
    b.keys = renderGm (song.font, keys, rate);
    // analyseCaptured adds bass and keys to the drums sample by sample over the drums' length, so
    // all three need exactly that length.
    for (auto* x : { &b.bass, &b.keys })
        fitTo (*x, length);
    // Keys and bass 3 and 6 dB under the drums, as in a mix.
    const double d = vesk::testing::recorded::rms (b.drums);
    // Scales a part to a target RMS. A silent part has an RMS of 0 and is given a gain of 0 in
    // place of a division by zero.
    const auto scaleTo = [] (std::vector<float>& x, double target) {
        const double r = vesk::testing::recorded::rms (x);
        for (auto& v : x)
            v *= r > 0.0 ? (float) (target / r) : 0.0f;
    };
    // The factors are about 0.71 for -3 dB and 0.50 for -6 dB. Each RMS covers the whole song,
    // rests included, so a part that pauses somewhere sounds a little louder where it plays than
    // the figure alone suggests.
    scaleTo (b.keys, d * std::pow (10.0, -3.0 / 20.0));
    scaleTo (b.bass, d * std::pow (10.0, -6.0 / 20.0));
    return b;
}

// Steps of the major scale (0 the tonic, 7 its octave, -1 the leading note
// below) in semitones.
int semitonesOfStep (int step)
{
    // Rounding down, not towards zero, keeps the degree between 0 and 6 for steps below the tonic:
    // step -1 gives octave -1 and degree 6, so -12 + 11 = -1. Step 9 gives octave 1 and degree 2,
    // so 12 + 4 = 16.
    const int octave = (int) std::floor (step / 7.0), degree = step - 7 * octave;
    const int semis[] { 0, 2, 4, 5, 7, 9, 11 };
    return 12 * octave + semis[degree];
}

// The lead vocal. TUNE: a two-bar phrase of eight quarter syllables sung four
// times a section, a rest at its end. HELD-OUT: a four-bar phrase twice a
// section, a dotted rhythm and long notes, in a man's voice.
std::vector<float> leadVocalOf (const CapturedSong& song)
{
    const double beat = 60.0 / song.bpm, bar = 4.0 * beat;
    const bool tune = song.half == Half::tune;
    SungTake take;
    take.seed = tune ? 21 : 37;
    take.formantScale = tune ? 1.0 : 0.85;
    take.vibratoCents = tune ? 30.0 : 20.0;
    const int base = song.tonic + (tune ? 60 : 52);
    // TUNE tunes in semitones, HELD-OUT ones in scale steps, above the tonic:
    // the verse low, the hook higher and wider.
    const std::vector<int> verseTune = tune ? std::vector<int> { 4, 4, 2, 0, 2, 4, 5, 4 } : std::vector<int> { 0, 2, 4, 4, 2, 0, -1, 0, 2, 2, 4, 5, 4, 2 };
    const std::vector<int> hookTune = tune ? std::vector<int> { 12, 11, 9, 7, 9, 11, 12, 12 } : std::vector<int> { 7, 9, 12, 12, 11, 9, 7, 9, 11, 12, 14, 12 };
    const std::vector<int> otherTune = tune ? std::vector<int> { 7, 5, 4, 5, 7, 9, 7, 5 } : std::vector<int> { 5, 4, 2, 4, 5, 7, 9, 7, 5, 4, 5, 4, 2, 0 };
    // Beats of each note within the phrase (HELD-OUT): dotted quarters and eighths, long ends.
    const std::vector<double> verseBeats { 1.5, 0.5, 1.0, 1.0, 1.5, 0.5, 1.0, 1.0, 1.5, 0.5, 1.0, 1.0, 2.0, 2.0 };
    // Each of the two lists adds up to 16 beats, one four-bar phrase, with one entry per note: 14
    // for the verse and other tunes, 12 for the hook. A tune that gains or loses a note needs its
    // beats changed as well, or the phrases drift off the bars.
    const std::vector<double> hookBeats { 1.0, 1.0, 2.0, 1.5, 0.5, 1.0, 1.0, 1.0, 1.0, 2.0, 2.0, 2.0 };
    int bars = 0, verses = 0;
    for (const auto& p : song.form->parts)
    {
        const juce::String label (p.label);
        verses += label == "verse" ? 1 : 0;
        const bool sung = label == "hook" || ((label == "verse" || label == "prehook") && song.vocal != Vocal::hooksOnly);
        if (sung)
        {
            const bool hook = label == "hook";
            // A pre-chorus sings a tune of its own, the other tune.
            const auto& melody = hook ? hookTune
                                      : (label == "prehook" || (verses == 2 && song.vocal == Vocal::newSecondVerse) ? otherTune : verseTune);
            const int phraseBars = tune ? 2 : 4;
            // A six-bar section holds three TUNE phrases but only one HELD-OUT phrase, as 6 / 4
            // rounds down, and its last two bars are then unsung. The minimum of 1 lets a section
            // shorter than a phrase still be sung.
            for (int phrase = 0; phrase < std::max (1, p.bars / phraseBars); ++phrase)
            {
                double t = (bars + phrase * phraseBars) * bar;
                for (size_t k = 0; k < melody.size(); ++k)
                {
                    Syllable s;
                    const double beats = tune ? 1.0 : (hook ? hookBeats : verseBeats)[k % (hook ? hookBeats : verseBeats).size()];
                    s.start = t;
                    const bool last = k + 1 == melody.size();
                    // Only the sound of the last note is cut to 0.6 of its length; t still moves
                    // on by the full beats, so the next phrase starts on its bar. For TUNE at 96
                    // bpm that leaves 0.375 s of note and 0.25 s of rest.
                    s.end = t + beats * beat * (last ? 0.6 : 1.0);
                    s.midi = base + p.raise + (tune ? melody[k] : semitonesOfStep (melody[k]));
                    // Steps of 3 or 2 modulo 5 give neighbouring notes different vowels. Adding
                    // the verse count shifts them all by one from verse 2 on, so the repeat of a
                    // verse or hook can share its tune without sharing its vowels.
                    s.vowel = (int) ((k * (tune ? 3 : 2) + (size_t) verses) % 5);
                    s.consonant = k % (tune ? 2 : 3) != 0;
                    take.notes.push_back (s);
                    t += beats * beat;
                }
            }
        }
        // Unsung sections count too; without them the voice would come in ahead of the backing.
        bars += p.bars;
    }
    take.seconds = bars * bar + 2.0;
    auto x = singTake (take, rate);
    // Half the level is 20 log10 (0.5), about -6 dB, which is what the group name of the softer
    // variant promises.
    rec::normalise (x, song.vocal == Vocal::softer ? 0.25f : 0.5f);
    return x;
}

// Stands in for the stem separator that the analyser's call takes. It reports no model, finds
// nothing when probed and fails with a message when asked to separate, so results rest on the
// captures alone. It holds no state, which lets one instance serve all workers.
class NoStemModel : public vesk::brain::analysis::StemSeparation
{
public:
    bool modelInstalled() const override { return false; }
    vesk::brain::analysis::VocalProbe probeVocal (const vesk::brain::analysis::InstanceCapture&, const juce::File&,
                                                  const std::function<void (const juce::String&)>&) const override
    {
        return {};
    }
    bool separateCapture (const vesk::brain::analysis::InstanceCapture&, const juce::File&, const std::function<void (const juce::String&)>&,
                          vesk::brain::analysis::SeparationReport&, juce::String& error) const override
    {
        error = "There is no stem model here.";
        return false;
    }
};

std::vector<CapturedSong> capturedSongs (const Options& options)
{
    const Style tuneStyles[] { { "piano pop", 0, 33 }, { "guitar rock", 29, 34 }, { "electric-piano soul", 4, 33 } };
    const Style heldStyles[] { { "bright piano pop", 1, 32 }, { "clean guitar rock", 27, 34 }, { "electric-piano soul", 5, 33 } };
    std::vector<CapturedSong> all;
    for (const auto half : { Half::tune, Half::heldOut })
    {
        std::vector<SoundFont> fonts;
        for (const auto& f : soundFonts (options.quick))
            if (f.half == half)
                fonts.push_back (f);
        // A half without sound fonts adds no songs. Going on would also make the font choice below
        // take a remainder by zero.
        if (fonts.empty())
            continue;
        int index = 0;
        for (const auto& form : songForms())
            for (const auto vocal : { Vocal::none, Vocal::versesAndHooks, Vocal::softer, Vocal::hooksOnly, Vocal::newSecondVerse })
                for (const bool perPart : { false, true })
                {
                    // A quick run keeps the one-mix songs with no vocal or the standard one, so 16
                    // songs a half. In a full run the four ordinary forms have three vocal
                    // variants and the other four have five, each captured both ways: 64 a half.
                    if (options.quick && (perPart || (vocal != Vocal::none && vocal != Vocal::versesAndHooks)))
                        continue;
                    if (form.ordinary && vocal != Vocal::none && vocal != Vocal::versesAndHooks && vocal != Vocal::hooksOnly)
                        continue;
                    CapturedSong s;
                    s.form = &form;
                    s.half = half;
                    s.vocal = vocal;
                    s.perPart = perPart;
                    // One counter spreads styles, tempos and keys over the songs without trying
                    // every combination; the pattern repeats after 12. Index 7 gets style 1, 124
                    // bpm and, as 7 / 2 = 3 is odd, tonic 3. The counter moves only for songs that
                    // are kept, so dropping a variant changes the settings of those after it.
                    s.style = (half == Half::tune ? tuneStyles : heldStyles)[index % 3];
                    s.bpm = index % 2 == 0 ? 96.0 : 124.0;
                    s.tonic = (index / 2) % 2 == 0 ? 0 : 3;
                    s.font = fonts[(size_t) index % fonts.size()];
                    ++index;
                    s.group = std::string ("captured song, ") + form.kind + ", " + nameOf (vocal);
                    s.what = s.group + "; " + s.style.name + " on " + s.font.name().toStdString() + ", " + std::to_string ((int) s.bpm) + " bpm in "
                             + (s.tonic == 0 ? "C" : "Eb") + (perPart ? "; drums, bass and keys captured apart" : "; the backing captured as one mix");
                    all.push_back (s);
                }
    }
    return all;
}

// The song's captures written as the plug-in writes them and analysed.
SongModel analyseCaptured (const CapturedSong& song)
{
    const auto backing = backingOf (song);
    // Every call has a folder of its own, so songs analysed in parallel do not mix their captures.
    // It has to live until the analysis at the end has read it.
    vesk::testing::TempFolder temp;
    const auto folder = temp.file ("capture");
    const vesk::testing::CaptureFolderWriter writer (folder);
    const auto add = [&] (const char* id, const char* track, int mode, std::vector<float> audio) {
        auto segment = vesk::testing::CaptureSegment::mono (0, std::move (audio));
        segment.onGrid (song.bpm, rate);
        writer.write (vesk::testing::CaptureInstance (id, track, mode, rate, { segment }));
    };
    // Captured apart, the parts keep the levels backingOf gave them; normalising each one alone
    // would undo that balance. Only the summed mix is brought to a common level.
    if (song.perPart)
    {
        add ("drums", "Drums", 1, backing.drums);
        add ("bass", "Bass", 1, backing.bass);
        add ("keys", "Keys", 1, backing.keys);
    }
    else
    {
        auto mix = backing.drums;
        for (size_t i = 0; i < mix.size(); ++i)
            mix[i] += backing.bass[i] + backing.keys[i];
        rec::normalise (mix, 0.8f);
        add ("beat", "Beat", 1, mix);
    }
    // Without a vocal the capture is left out altogether, which is a different case from a vocal
    // track that is silent.
    if (song.vocal != Vocal::none)
        add ("vox", "Lead Vox", 0, leadVocalOf (song));
    static const NoStemModel noStems;
    return vesk::brain::analysis::SongAnalyser::analyse (folder, {}, {}, 0, noStems);
}
} // namespace

void scoreCapturedSongSections (Tally& tally, const Options& options)
{
    // Every kept song is scored twice from one analysis: in this reader's tables under its form
    // and vocal, and in the family tables under its form alone.
    const auto list = keptOf (capturedSongs (options), options);
    const SectionTables tables { "captured songs: section boundaries within a bar (true ones found, and every extra one; sure at 0.5)",
                                 "captured songs: section labels (each true section's most-overlapping found section; sure at 0.5)",
                                 "captured songs: section groups (each pair of true sections: same material or not; sure: both at 0.5)" };
    // Sized up front so that each worker fills the slot of its own song. The printed order then
    // follows the song list and not the order in which the workers finish.
    std::vector<std::string> listing (list.size());
    std::mutex lock;
    parallelFor ((int) list.size(), options.threads, [&] (int i) {
        const auto& song = list[(size_t) i];
        const auto model = analyseCaptured (song);
        const auto& found = model.sections;
        const auto truth = truthOf (song.form->parts);
        const auto got = describeFound (found), want = describeTruth (truth);
        const std::string why = song.what + ": found " + got.toStdString();
        scoreSectionsAgainst (tally, tables, song.group, song.half, truth, found, why);
        // Keys and bass from General MIDI sound fonts: that family.
        scoreSectionsAgainst (tally, familyTables(), std::string (vesk::accuracy::nameOf (vesk::accuracy::Family::generalMidi)) + ", " + song.form->kind, song.half, truth, found, why);
        juce::String classes;
        for (const auto& instance : model.instances)
            classes << instance.track << " " << instance.contentClass << "; ";
        const std::scoped_lock hold (lock);
        listing[(size_t) i] = std::string (vesk::accuracy::nameOf (song.half)) + "  " + song.what + "\n    want  " + want.toStdString() + "\n    found "
                              + got.toStdString() + "\n    classes " + classes.toStdString();
    });
    std::printf ("\nSections of every captured song, as built and as found (bars, label, group, confidence):\n");
    for (const auto& line : listing)
        std::printf ("  %s\n", line.c_str());
}
} // namespace vesk::accuracy::lines
