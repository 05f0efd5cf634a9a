// Sections of songs of known form built from recorded one-shots: boundaries
// within a bar, labels, and which sections are the same material, with parts
// added to repeats at mix levels and the lead line loud, soft or absent.
#include "Corpus.h"
#include "Readers.h"
#include "SectionScore.h"

#include "brain/analysis/AnalysisSections.h"
#include "testing/AnalysisSignals.h"
#include "testing/RecordedSamples.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vesk::accuracy::lines
{
namespace
{
namespace rec = vesk::brain::analysis::testing::recorded;
constexpr double rate = rec::rate;
// The half-second beats and quarter-second eighths written out in build and leadVocal, and the 120
// given to the grid in scoreSections, all assume this length and must change with it.
constexpr double bar = 2.0; // 120 bpm in 4/4

// A sample and the MIDI pitch it sounds at (0 for drums), measured once.
struct Sample
{
    std::vector<float> x;
    double midi = 0.0;
    std::string name;
};

// The pitch is measured near the start and taken in the octave nearest `nominal`
// (the register the part plays in), so no sample is played octaves away from
// its own speed; 0 for unpitched samples.
Sample sampleOf (const juce::File& file, double nominal)
{
    Sample s { rec::load (file), 0.0, file.getFileNameWithoutExtension().toStdString() };
    if (nominal > 0.0)
    {
        // Measuring starts 50 ms in, past the attack, or a quarter of the way in for a sample
        // shorter than 0.2 s, and covers at most 0.3 s of what remains.
        const auto from = std::min (s.x.size() / 4, (size_t) (0.05 * rate));
        const auto n = (int) std::min (s.x.size() - from, (size_t) (0.3 * rate));
        const double hz = vesk::tune::testing::measurePitch (s.x.data() + from, n, rate, 40.0, 1500.0);
        // When no pitch is found the nominal one is taken, so the part is then played relative to
        // the sample's own speed.
        double midi = hz > 0.0 ? 69.0 + 12.0 * std::log2 (hz / 440.0) : nominal;
        // Moves the pitch by octaves until it is within six semitones of the nominal one. A sample
        // measured at 82.4 Hz is MIDI 40; against a nominal 60 it goes to 52 and then to 64.
        while (midi > nominal + 6.0)
            midi -= 12.0;
        while (midi < nominal - 6.0)
            midi += 12.0;
        s.midi = midi;
    }
    return s;
}

// Each part's sample for a half: the first candidate whose position in its
// folder belongs to that half.
struct Kit
{
    Sample kick, snare, hat, ride, bass, piano, lead, organ;
    // The keys must match the names songs gives as added parts. build fetches them with at, which
    // throws when a name is missing.
    std::map<std::string, Sample> added; // pad, strings, organ, second guitar
};

Sample pick (Half half, std::initializer_list<const char*> candidates, double nominal)
{
    // A nominal of 0 marks a drum and skips the pitch measurement. Ending the whole run when
    // nothing fits keeps a missing sample from passing as a poor score.
    const juce::File root ("/usr/share/lmms/samples");
    for (const auto* c : candidates)
        if (const auto f = root.getChildFile (c); f.existsAsFile() && vesk::accuracy::halfOfFile (f) == half)
            return sampleOf (f, nominal);
    // The halves share no file: a half the candidates do not serve cannot be scored.
    std::fprintf (stderr, "No file among the candidates from %s is installed for the %s half.\n", *candidates.begin(), vesk::accuracy::nameOf (half));
    std::exit (1);
}

Kit kitFor (Half half)
{
    // The nominal pitches follow the registers build writes for: bass around 36, piano and organ
    // around 60, the second guitar a little above 48. Moving a part's register there calls for a
    // new nominal here, so that samples are not stretched by whole octaves.
    Kit k;
    k.kick = pick (half, { "drums/kick01.ogg", "drums/kick02.ogg", "drums/kick03.ogg", "drums/kick04.ogg" }, 0.0);
    k.snare = pick (half, { "drums/snare01.ogg", "drums/snare02.ogg", "drums/snare03.ogg", "drums/snare04.ogg" }, 0.0);
    k.hat = pick (half, { "drums/hihat_closed01.ogg", "drums/hihat_closed02.ogg", "drums/hihat_closed03.ogg" }, 0.0);
    k.ride = pick (half, { "drums/ride01.ogg", "drums/ride02.ogg" }, 0.0);
    k.bass = pick (half, { "instruments/bassslap01.ogg", "instruments/bassslap02.ogg" }, 36.0);
    k.piano = pick (half, { "instruments/piano01.ogg", "instruments/piano02.ogg" }, 60.0);
    k.lead = pick (half, { "instruments/trumpet01.ogg", "instruments/flute01.ogg", "instruments/violin_fingered01.ogg", "instruments/e_organ01.ogg",
                           "instruments/violin_pizzicato01.ogg" },
                   69.0);
    k.organ = pick (half, { "instruments/church_organ01.ogg", "instruments/church_organ02.ogg" }, 60.0);
    k.added["pad"] = pick (half, { "stringsnpads/juno_pad01.ogg", "stringsnpads/korg_poly6_drone01.ogg", "stringsnpads/nord_ambient01.ogg" }, 60.0);
    k.added["strings"] = pick (half, { "stringsnpads/strings01.ogg", "stringsnpads/space_strings01.ogg", "stringsnpads/orion_string01.ogg" }, 60.0);
    k.added["organ"] = pick (half, { "instruments/church_organ03.ogg", "instruments/church_organ04.ogg" }, 60.0);
    k.added["second guitar"] = pick (half, { "instruments/steel_guitar01.ogg", "instruments/steel_guitar_slight_distorted01.ogg" }, 52.0);
    return k;
}

struct Form
{
    const char* name;
    std::vector<FormPart> parts;
    const char* kind = nullptr; // an ordinary form's group name, played fewer ways
    bool ordinary() const { return kind != nullptr; }
};

const std::vector<Form>& forms()
{
    // Kept static because each Song points to its form in this list.
    static const std::vector<Form> all {
        { "intro verse hook verse hook hook outro",
          { { "intro", "I", 4 }, { "verse", "V", 8 }, { "hook", "H", 8 }, { "verse", "V", 8 }, { "hook", "H", 8 }, { "hook", "H", 8 }, { "outro", "O", 4 } } },
        { "intro verse hook verse hook bridge hook outro",
          { { "intro", "I", 4 },
            { "verse", "V", 8 },
            { "hook", "H", 8 },
            { "verse", "V", 8 },
            { "hook", "H", 8 },
            { "bridge", "B", 8 },
            { "hook", "H", 8 },
            { "outro", "O", 4 } } },
        { "intro verse prehook hook verse prehook hook hook outro",
          { { "intro", "I", 4 },
            { "verse", "V", 8 },
            { "prehook", "P", 4 },
            { "hook", "H", 8 },
            { "verse", "V", 8 },
            { "prehook", "P", 4 },
            { "hook", "H", 8 },
            { "hook", "H", 8 },
            { "outro", "O", 4 } },
          "a pre-chorus on chords of its own" },
        { "intro verse hook verse hook hook-raised-a-step outro",
          { { "intro", "I", 4 }, { "verse", "V", 8 }, { "hook", "H", 8 }, { "verse", "V", 8 }, { "hook", "H", 8 }, { "hook", "H", 8, 2 }, { "outro", "O", 4 } },
          "the last hook raised a whole step" },
    };
    return all;
}

struct Song
{
    std::string what;
    const Form* form;
    Half half;
    std::string added;  // the part added to the second verse and the last hook, or empty
    // The two levels have opposite signs: addedDb is positive for a quieter part, leadDb negative
    // for a quieter lead. build negates only the first.
    double addedDb = 0; // under the piano
    double leadDb = 0;  // the hook's lead line against the piano; NaN when absent
    bool sung = false;  // a lead vocal track sings the verses and hooks
    std::vector<float> audio;
};

// Adds only as far as the shorter of the two reaches, so the mix never grows.
void addAt (std::vector<float>& mix, const std::vector<float>& part, double gain)
{
    for (size_t i = 0; i < mix.size() && i < part.size(); ++i)
        mix[i] += (float) gain * part[i];
}

// The verse C-Am-F-G, the hook F-G-Em-Am, the bridge Dm-Am-Bb-G, the
// pre-chorus Dm-Em-F-G, a bar each, a raised part that many semitones up;
// the intro drums and bass on the verse's roots, the outro piano and bass alone.
std::vector<float> build (const Kit& kit, const Form& form, const std::string& added, double addedDb, double leadDb)
{
    // Each instrument is laid out in a buffer of its own, because its gain can only be worked out
    // once all of its notes are there. The levelling and summing follow after the last section.
    int total = 0;
    for (const auto& p : form.parts)
        total += p.bars;
    const auto length = (size_t) (total * bar * rate) + (size_t) rate;
    std::vector<float> drums (length), bass (length), piano (length), lead (length), extra (length), organ (length);
    const int verse[] { 0, -3, -7, -5 }, hook[] { -7, -5, -8, -3 }, bridge[] { 2, -3, -2, -5 }, prehook[] { 2, 4, 5, 7 };
    const bool verseMinor[] { false, true, false, false }, hookMinor[] { false, false, true, true }, bridgeMinor[] { true, true, false, false },
        prehookMinor[] { true, true, false, false };
    // The steps are added to the chord's root, so the figure moves with the harmony. Even bars
    // play 0, 2, 4, 7 and odd bars 5, 4, 2, 0.
    const int leadLine[] { 0, 2, 4, 7, 5, 4, 2, 0 }; // quarter notes over two bars
    int at = 0;
    int verses = 0, hooks = 0, hooksInAll = 0;
    // Counted ahead, since the loop below must know which hook is the last when it gets there.
    for (const auto& p : form.parts)
        hooksInAll += juce::String (p.label) == "hook" ? 1 : 0;
    for (const auto& p : form.parts)
    {
        const juce::String label (p.label);
        verses += label == "verse" ? 1 : 0;
        hooks += label == "hook" ? 1 : 0;
        // In the first form the extra part sounds in bars 21 to 28 and 37 to 44. Those sections
        // keep their groups V and H, so this tests whether a fuller repeat is still heard as the
        // same material.
        const bool withAdded = ! added.empty() && ((label == "verse" && verses == 2) || (label == "hook" && hooks == hooksInAll));
        for (int b = 0; b < p.bars; ++b, ++at)
        {
            const double t = at * bar;
            // Intro and outro have no chords of their own and fall through to the verse's. Roots
            // and minor flags are chosen by parallel conditions and must name the same section.
            const int* roots = label == "hook" ? hook : label == "bridge" ? bridge : label == "prehook" ? prehook : verse;
            const bool* minor = label == "hook" ? hookMinor : label == "bridge" ? bridgeMinor : label == "prehook" ? prehookMinor : verseMinor;
            // The raise goes into the root, from which bass, piano, organ, lead and added part all
            // take their pitch, so a raised section moves as one.
            const int root = roots[b % 4] + p.raise;
            const int third = minor[b % 4] ? 3 : 4;
            if (label != "outro")
                for (int beat = 0; beat < 4; ++beat)
                {
                    const double bt = t + beat * 0.5;
                    // The bridge differs in rhythm as well as chords: three kicks and a snare on
                    // beat 4 under quarter-note rides, against alternating kick and snare under
                    // eighths elsewhere.
                    if (label == "bridge")
                    {
                        if (beat != 3)
                            rec::place (drums, kit.kick.x, bt, 0.0, 0.5f);
                        else
                            rec::place (drums, kit.snare.x, bt, 0.0, 0.5f);
                        rec::place (drums, kit.ride.x, bt, 0.0, 0.15f);
                    }
                    else
                    {
                        rec::place (drums, beat % 2 == 0 ? kit.kick.x : kit.snare.x, bt, 0.0, 0.5f);
                        for (int e = 0; e < 2; ++e)
                            rec::place (drums, label == "hook" ? kit.ride.x : kit.hat.x, bt + e * 0.25, 0.0, label == "hook" ? 0.15f : 0.12f);
                    }
                }
            // Bass plays in every section. The shift is the wanted pitch minus the sample's own:
            // for a root of -3 and a sample measured at 40 it is 36 - 3 - 40 = -7 semitones.
            for (int beat = 0; beat < 4; ++beat)
                rec::place (bass, kit.bass.x, t + beat * 0.5, 36.0 + root - kit.bass.midi, 0.45f, 0.45);
            // The piano rests in the intro and the bridge; in the bridge the organ takes over with
            // one chord held for the full bar.
            if (label == "verse" || label == "prehook" || label == "hook" || label == "outro")
                for (int half = 0; half < 2; ++half)
                    for (const int interval : { 0, third, 7 })
                        rec::place (piano, kit.piano.x, t + half * 1.0, 60.0 + root + interval - kit.piano.midi, 0.3f, 1.0);
            if (label == "bridge")
                for (const int interval : { 0, third, 7 })
                    rec::place (organ, kit.organ.x, t, 60.0 + root + interval - kit.organ.midi, 0.3f, 2.0);
            if (label == "hook" && ! std::isnan (leadDb))
                for (int n = 0; n < 4; ++n)
                    rec::place (lead, kit.lead.x, t + n * 0.5, 72.0 + root + leadLine[(b % 2) * 4 + n] - kit.lead.midi, 0.4f, 0.5);
            if (withAdded)
            {
                const auto& s = kit.added.at (added);
                // The guitar's strings start 2 ms apart per semitone, so a major chord of 0, 7,
                // 12, 16 enters at 0, 14, 24 and 32 ms like a strum. The other added parts hold
                // one triad for the whole bar, at the same pitches as the piano's.
                if (added == "second guitar")
                    for (int e = 0; e < 8; ++e) // strummed eighths
                        for (const int interval : { 0, 7, 12, 12 + third })
                            rec::place (extra, s.x, t + e * 0.25 + interval * 0.002, 48.0 + root + interval - s.midi, 0.15f, 0.25);
                else
                    for (const int interval : { 12, 12 + third, 19 })
                        rec::place (extra, s.x, t, 48.0 + root + interval - s.midi, 0.2f, 2.0);
            }
        }
    }
    // Levels as in a mix: piano and bass 3 and 6 dB under the drums, the organ at
    // the piano's, added parts and the lead line where asked.
    const double d = vesk::testing::recorded::rms (drums);
    std::vector<float> mix = drums;
    // Returns 0 for a silent part, as happens to the organ in every form without a bridge.
    const auto gainTo = [] (const std::vector<float>& x, double target) {
        const double r = vesk::testing::recorded::rms (x);
        return r > 0.0 ? target / r : 0.0;
    };
    const double pianoTarget = d * std::pow (10.0, -3.0 / 20.0);
    const double pianoGain = gainTo (piano, pianoTarget);
    addAt (mix, piano, pianoGain);
    addAt (mix, bass, gainTo (bass, d * std::pow (10.0, -6.0 / 20.0)));
    addAt (mix, organ, gainTo (organ, pianoTarget));
    // Levels of the added part and the lead against the piano where both sound:
    // RMS over the bars they are in, compared with the piano's over the same bars.
    const auto levelWhere = [&] (const std::vector<float>& part, const std::vector<float>& against) {
        double p = 0.0, a = 0.0;
        for (size_t i = 0; i < part.size(); ++i)
            if (part[i] != 0.0f)
            {
                p += (double) part[i] * part[i];
                a += (double) against[i] * against[i];
            }
        return p > 0.0 ? std::sqrt (a / p) : 0.0;
    };
    // The check is needed even though an absent lead is silent: a NaN gain would turn every sample
    // of the mix into NaN.
    if (! std::isnan (leadDb))
        addAt (mix, lead, levelWhere (lead, piano) * pianoGain * std::pow (10.0, leadDb / 20.0));
    // With the sign turned, 10 dB under the piano is a factor of about 0.32 and 4 dB about 0.63.
    if (! added.empty())
        addAt (mix, extra, levelWhere (extra, piano) * pianoGain * std::pow (10.0, -addedDb / 20.0));
    // Done last and on the sum, so the balance between the parts is kept.
    rec::normalise (mix, 0.8f);
    return mix;
}

// The lead vocal's own track: in each verse and hook a two-bar phrase of eight
// syllables sung four times, the verse's and the hook's tunes apart, a breath
// between phrases; silent elsewhere.
std::vector<float> leadVocal (const Form& form, Half half)
{
    static const int verseTune[] { 64, 64, 62, 60, 62, 64, 65, 64 }, hookTune[] { 72, 71, 69, 67, 69, 71, 72, 72 },
        prehookTune[] { 67, 65, 64, 65, 67, 69, 67, 65 };
    SungTake take;
    take.seed = half == Half::tune ? 5 : 9;
    int bars = 0;
    for (const auto& p : form.parts)
    {
        const juce::String label (p.label);
        // Whole two-bar phrases only: four in an eight-bar section and two in a four-bar prehook.
        if (label == "verse" || label == "prehook" || label == "hook")
            for (int phrase = 0; phrase < p.bars / 2; ++phrase)
                for (int k = 0; k < 8; ++k)
                {
                    Syllable s;
                    s.start = (bars + phrase * 2) * bar + k * 0.5;
                    // The eighth syllable stops 0.2 s early for the breath, while the next phrase
                    // still starts on its bar.
                    s.end = s.start + (k == 7 ? 0.3 : 0.5);
                    s.midi = (label == "hook" ? hookTune : label == "prehook" ? prehookTune : verseTune)[k] - (half == Half::tune ? 0 : 5) + p.raise;
                    // The vowel depends only on the syllable's place and the half, so a repeated
                    // section comes back with the same vowels as well as the same tune.
                    s.vowel = (k * 3 + (half == Half::tune ? 0 : 1)) % 5;
                    s.consonant = k % 2 == 1;
                    take.notes.push_back (s);
                }
        bars += p.bars;
    }
    // The extra second matches the tail build leaves, so track and backing cover the same span.
    take.seconds = bars * bar + 1.0;
    auto x = singTake (take, rate);
    rec::normalise (x, 0.5f);
    return x;
}

std::vector<Song> songs (const Options& options)
{
    std::vector<Song> all;
    for (const auto half : { Half::tune, Half::heldOut })
        for (const auto& form : forms())
            for (const auto& added : { std::string(), std::string ("pad"), std::string ("strings"), std::string ("organ"), std::string ("second guitar") })
                for (const double addedDb : { 10.0, 4.0 })
                {
                    // With nothing added the level has no effect in build, so the second value
                    // would only repeat the same songs.
                    if (added.empty() && addedDb != 10.0)
                        continue;
                    if (form.ordinary() && ! added.empty())
                        continue;
                    for (const double leadDb : { 0.0, -6.0, -12.0, std::nan ("") })
                        for (const bool sung : { false, true })
                        {
                            // NaN compares unequal to 0.0, so the absent lead needs its own test
                            // here, or it would be dropped along with the soft leads.
                            if (form.ordinary() && leadDb != 0.0 && ! std::isnan (leadDb))
                                continue;
                            // A quick run keeps three songs for each form and added part: loud
                            // lead, absent lead, and absent lead with a sung track. That is 36
                            // songs a half in place of 152.
                            if (options.quick && (addedDb != 10.0 || (leadDb != 0.0 && ! std::isnan (leadDb)) || (sung && ! std::isnan (leadDb))))
                                continue;
                            char what[200];
                            // snprintf cuts off a description that is too long and still ends it
                            // properly. The temporary strings behind the c_str calls last until
                            // the end of this statement, so the pointers hold while it reads them.
                            std::snprintf (what, sizeof what, "%s; %s; lead %s%s", form.name,
                                           added.empty() ? "nothing added" : (added + " added " + std::to_string ((int) addedDb) + " dB under the piano").c_str(),
                                           std::isnan (leadDb) ? "absent" : (std::to_string ((int) leadDb) + " dB").c_str(),
                                           sung ? "; a lead vocal track" : "");
                            all.push_back ({ what, &form, half, added, addedDb, leadDb, sung, {} });
                        }
                }
    return all;
}
} // namespace

void scoreSections (Tally& tally, const Options& options)
{
    using namespace vesk::brain::analysis;
    auto list = songs (options);
    // Songs are filtered by description before any audio is built, since rendering is left to the
    // workers.
    std::erase_if (list, [&] (const Song& song) { return ! wanted (options, {}, song.what); });
    // Loaded once and only read by the workers. The order matters: index 0 is taken for TUNE and 1
    // for HELD-OUT, here and in the loop below.
    const Kit kits[] { kitFor (Half::tune), kitFor (Half::heldOut) };
    for (const auto half : { Half::tune, Half::heldOut })
    {
        const auto& k = kits[half == Half::tune ? 0 : 1];
        // Drums have a pitch of 0 and are printed by name alone.
        const auto named = [] (const Sample& s) { return s.name + (s.midi > 0.0 ? " (" + juce::String (s.midi, 1).toStdString() + ")" : ""); };
        std::printf ("%s kit (measured MIDI pitch): %s, %s, %s, %s; bass %s, piano %s, lead %s, bridge organ %s; added: pad %s, strings %s, organ %s, "
                     "guitar %s\n",
                     nameOf (half), named (k.kick).c_str(), named (k.snare).c_str(), named (k.hat).c_str(), named (k.ride).c_str(),
                     named (k.bass).c_str(), named (k.piano).c_str(), named (k.lead).c_str(), named (k.organ).c_str(),
                     named (k.added.at ("pad")).c_str(), named (k.added.at ("strings")).c_str(), named (k.added.at ("organ")).c_str(),
                     named (k.added.at ("second guitar")).c_str());
    }
    const auto g = vesk::brain::analysis::testing::grid (rate, 120.0);
    const SectionTables tables { "section boundaries within a bar (true ones found, and every extra one; sure: the section's confidence >= 0.5)",
                                 "section labels (each true section's most-overlapping found section; sure at 0.5)",
                                 "section groups (each pair of true sections: same material or not, as found; sure: both at 0.5)" };
    std::mutex lock;
    // One slot per song, filled by index, so the report keeps the list's order however the workers
    // finish.
    std::vector<std::string> listing (list.size());

    parallelFor ((int) list.size(), options.threads, [&] (int i) {
        auto& song = list[(size_t) i];
        const auto& kit = kits[song.half == Half::tune ? 0 : 1];
        const auto audio = build (kit, *song.form, song.added, song.addedDb, song.leadDb);
        // As the song analysis does: sections from the instrumental, hooks
        // relabelled where the vocal track repeats.
        const auto features = extractBarFeatures (vesk::brain::analysis::testing::covered (audio), g);
        // Not const, because a sung song has its sections relabelled in place next. The voice is
        // not part of the audio these features come from, so it cannot influence this first
        // detection.
        auto found = detectSections (features);
        if (song.sung)
            relabelHooksFromVocals (found, extractBarFeatures (vesk::brain::analysis::testing::covered (leadVocal (*song.form, song.half)), g), &features);

        const auto truth = truthOf (song.form->parts);
        // Both added levels share a group, and leads at -6 and -12 dB are both called soft. NaN is
        // tested first, since it would fail the comparison with 0.0 and be counted as soft.
        const std::string group = (song.form->ordinary() ? std::string (song.form->kind) + ", " : std::string())
                                  + (song.added.empty() ? "nothing added" : song.added + " added")
                                  + (std::isnan (song.leadDb) ? ", lead absent" : song.leadDb == 0.0 ? ", lead loud" : ", lead soft")
                                  + (song.sung ? ", sung lead track" : "");
        const auto got = describeFound (found), want = describeTruth (truth);
        const std::string why = song.what + ": found " + got.toStdString();
        scoreSectionsAgainst (tally, tables, group, song.half, truth, found, why);
        // Songs of recorded one-shots: the multi-sampled family.
        scoreSectionsAgainst (tally, familyTables(), std::string (nameOf (vesk::accuracy::Family::multiSampled)) + ", " + (song.form->ordinary() ? song.form->kind : "verse and hook forms"), song.half, truth, found, why);
        // Taken only for storing the finished text, so the building and analysis of songs run
        // without waiting on it.
        const std::scoped_lock hold (lock);
        listing[(size_t) i] = std::string (nameOf (song.half)) + "  " + song.what + "\n    want  " + want.toStdString() + "\n    found " + got.toStdString();
    });

    std::printf ("\nSections of every song, as built and as found (bars, label, group, confidence):\n");
    for (const auto& line : listing)
        std::printf ("  %s\n", line.c_str());
}
} // namespace vesk::accuracy::lines
