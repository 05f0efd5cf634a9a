// The pitch judgement kept off speech: speech voices and gliding syllables
// reviewed as a lead vocal must not be judged for pitch, while steady eighth-note
// lines at 100 to 130 bpm and untidy singers are, and those off the scale are
// found out (flat, or off either way).
#include "Corpus.h"
#include "Readers.h"

#include "testing/PlayedLines.h"
#include "testing/TempFolder.h"
#include "testing/UntidySinging.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>

namespace vesk::accuracy::lines
{
namespace
{
// Builds labelled test takes of speech, rap, gliding syllables and sung or played lines, and
// scores whether the review judges their pitch as it should. corpus() queues one closure per take,
// mostly through the add... helpers. Gathered runs them on several threads, and each hands back a
// Reading holding the audio with the truth about it. scorePitchJudgement() then reviews the kept
// readings and compares the judged phrases and the pitch finding with that truth. This rate is
// shared by the rendering and the review, so a take made at another rate would be read at the
// wrong pitch and tempo.
constexpr double rate = 44100.0;

// The first 24 characters of a text become part of its take's label in corpus(), so these three
// open with different words.
const char* const texts[] {
    "The morning light was falling on the river while the city slowly woke, and every window held a story of its own. "
    "We walked along the water, talking about the summer.",
    "Please leave the boxes by the door; the van comes at nine, and the driver will not wait if nobody answers. "
    "Call me when you know.",
    "I never thought the road would take me this far from home, but here I am, counting the lights on the hill and "
    "wondering who is still awake.",
};

const char* const moreText = "The morning light was falling on the river while the city slowly woke. Every window held a story of its own, "
                              "and nobody was in a hurry. We walked along the water and talked about the summer that was coming.";

// The rap jobs split this at the spaces, so the space that ends the first literal is what keeps
// "stay" and "the" two words.
const char* const rapLines = "we keep it moving every day the city lights are on the way we never stop we never stay "
                              "the beat is all we need to play so hold the line and feel the sound we run the night and own the town";

// The scorer tests `speech` first, then `scatter`, then `untidy`, and treats what is left as a
// line with one known offset. corpus() fills the fields from `group` to `tonic` by position, so
// their order must not change without those braces.
struct Reading
{
    std::string group;
    std::string what;
    Half half;
    std::vector<float> audio;
    double bpm = 120.0;
    // Its meaning follows the kind of take: the signed offset of steady eighths (-35), the median
    // size of the misses of an untidy singer, or the standard deviation of a scattered one. Speech
    // is told by the flag below and leaves this at 0.
    double cents = 0.0; // how far off the key the notes are; speech when NaN
    bool speech = false;
    const char* tonic = "C"; // of the major key the line is in
    // An untidy singer: each note off by its own amount. `cents` holds the
    // median of the amounts; `eitherWay` says as many notes are sharp as flat.
    bool untidy = false;
    bool eitherWay = false;
    // Filled for untidy singers, so that a finding can be held against just the notes of its own
    // phrase.
    std::vector<std::pair<double, double>> detunes {}; // each note's start (bars, from 1) and cents off
    Family family = Family::voice;
    // Notes drawn to scatter by a known standard deviation: found out from 30
    // cents, left alone at 10 to 15, wherever the median falls.
    bool scatter = false;
};

// Syllables as short as eighth notes, each gliding through a semitone or more
// the way speech does, with short gaps between them.
const double syllablePitches[] { 60, 64, 62, 59, 63, 61, 65, 60, 62, 64, 59, 61 };
// Cents covered from the start of a syllable to its end; the pitches above are where the syllables
// start, written for a C of 60 and moved by the caller.
const double syllableGlides[] { 120, -110, 130, 120, -120, 110, -130, 120, -110, 130, 150, -140 };

// Twelve syllables, 40 ms apart, after a second of silence and before another. With 0.18 s
// syllables one starts every 0.22 s and the take lasts 1 + 12 * 0.22 + 1 = 4.64 s.
std::vector<float> sungSyllables (double c, double f1, double f2, double seconds)
{
    SungLine line;
    const double each = seconds + 0.04;
    line.seconds = 1.0 + 12 * each + 1.0;
    line.f1 = f1;
    line.f2 = f2;
    line.hz = [=] (double t) {
        // The clamp keeps the index inside the twelve syllables during the silence before and
        // after them, where the level is zero but the pitch can still be asked for.
        const int k = std::clamp ((int) std::floor ((t - 1.0) / each), 0, 11);
        // Progress through the syllable from 0 to 1, held at 1 through the gap. On a C of 60 the
        // first syllable rises from 60 to 61.2, its 120 cents spread evenly over its length.
        const double into = std::clamp ((t - 1.0 - k * each) / seconds, 0.0, 1.0);
        return 440.0 * std::exp2 ((c - 60.0 + syllablePitches[k] + syllableGlides[k] / 100.0 * into - 69.0) / 12.0);
    };
    line.level = [=] (double t) {
        if (t < 1.0)
            return 0.0;
        // Not clamped here, unlike in the pitch: an index past 11 means the line is over and must
        // give silence. The early return above keeps it from going negative.
        const int k = (int) std::floor ((t - 1.0) / each);
        const double into = t - 1.0 - k * each;
        if (k > 11 || into > seconds)
            return 0.0;
        // Fades of 15 ms in and 20 ms out, so that a syllable starts and stops without a click.
        return std::min ({ 1.0, into / 0.015, (seconds - into) / 0.02 });
    };
    auto x = sing (line, rate);
    normalise (x, 0.5f);
    return x;
}

// Eighth notes on the beat grid from bar 2, held to the next (legato) or
// stopped 70 ms short, `cents` off the scale.
const int eighthLine[] { 0, 2, 4, 5, 7, 5, 4, 2, 0, 4, 7, 4 };

std::vector<float> sungEighths (double c, double bpm, bool legato, double cents, double f1, double f2)
{
    // An eighth is half a beat and `from` is one bar of four beats: at 100 bpm 0.3 s and 2.4 s.
    // The first note therefore falls on the first beat of bar 2.
    const double eighth = 30.0 / bpm, from = 240.0 / bpm;
    SungLine line;
    line.seconds = from + 12 * eighth + 1.0;
    line.f1 = f1;
    line.f2 = f2;
    line.hz = [=] (double t) {
        const int k = std::clamp ((int) std::floor ((t - from) / eighth), 0, 11);
        const double into = t - from - k * eighth;
        // The vibrato swings 15 cents either way and starts afresh with the note. At 130 bpm an
        // eighth of 0.231 s holds only about 1.3 of its cycles.
        const double vibrato = 0.15 * std::sin (2.0 * 3.141592653589793 * 5.5 * into);
        return 440.0 * std::exp2 ((c + eighthLine[k] + cents / 100.0 + vibrato - 69.0) / 12.0);
    };
    line.level = [=] (double t) {
        const double into = t - from;
        if (into < 0.0 || into > 12 * eighth)
            return 0.0;
        const double inNote = into - std::floor (into / eighth) * eighth;
        // At 100 bpm a detached note sounds for 0.23 s of its 0.3 s; at 130 bpm for 0.161 s of
        // 0.231 s. The 70 ms gap is fixed, so a tempo above about 428 bpm would leave no note.
        const double length = legato ? eighth : eighth - 0.07;
        if (inNote > length)
            return 0.0;
        // The first two ramps belong to the whole line and count from its start and its end.
        // Inside it, legato notes change pitch at full level, while detached ones also fade over
        // their own last 20 ms.
        return std::min ({ 1.0, into / 0.015, (12 * eighth - into) / 0.02, legato ? 1.0 : (length - inNote) / 0.02 });
    };
    auto x = sing (line, rate);
    normalise (x, 0.5f);
    return x;
}

// Untidy singers: a take of syllables (vowels, consonants, vibrato, scoops or
// glides) whose notes each miss their pitch by their own amount, either way
// alike or drawn at random. The TUNE half is sung by the tests' formant singer,
// the HELD-OUT half by two other voices on other melodies, rhythms and vibratos.
struct UntidyTake
{
    std::vector<double> midi;
    // In beats, taken in turn and started over when the notes outnumber them, so the list must not
    // be empty.
    std::vector<double> beats; // note lengths, repeating
    double bpm;
    // The notes must lie in this major key, since the review measures cents off its scale and
    // would count a note outside it as out of tune.
    const char* tonic;
};

// Takes a copy because it drops the signs and sorts: -40, 10, 20 and 30 become 10, 20, 30, 40 and
// give 25. The list must not be empty, which the scorer checks before it asks about a phrase.
double medianMagnitude (std::vector<double> cents)
{
    for (auto& c : cents)
        c = std::abs (c);
    std::sort (cents.begin(), cents.end());
    const auto n = cents.size();
    return n % 2 == 1 ? cents[n / 2] : 0.5 * (cents[n / 2 - 1] + cents[n / 2]);
}

// The standard deviation of the cents.
double spreadOf (const std::vector<double>& cents)
{
    // One note has no spread, and the division by n - 1 below would be by zero.
    if (cents.size() < 2)
        return 0.0;
    double mean = 0.0;
    for (double c : cents)
        mean += c / (double) cents.size();
    double squares = 0.0;
    for (double c : cents)
        squares += (c - mean) * (c - mean);
    // Divides by n - 1, as scatteredBy() does, so a take drawn for 30 cents measures 30 here. Two
    // notes at -30 and 30 give the root of 1800, about 42 cents.
    return std::sqrt (squares / (double) (cents.size() - 1));
}

std::vector<float> untidyTune (const UntidyTake& t, const std::vector<double>& cents, bool male, unsigned seed)
{
    vesk::testing::Singer singer;
    singer.male = male;
    std::vector<double> midi = t.midi;
    // Down a whole octave, which leaves the degrees, and so the tonic of the take, as they were.
    if (male)
        for (auto& m : midi)
            m -= 12.0;
    double seconds = 0.0;
    for (size_t k = 0; k < midi.size(); ++k)
        seconds += t.beats[k % t.beats.size()] * 60.0 / t.bpm;
    // The notes with a bar of silence on either side. The first tune take has 12 beats at 100 bpm,
    // 7.2 s, and two bars of 2.4 s bring it to 12 s. The singer writes into this buffer, so it
    // needs its full size before the call.
    std::vector<float> x ((size_t) ((seconds + 2.0 * 240.0 / t.bpm) * rate), 0.0f);
    vesk::testing::singUntidy (x, rate, 240.0 / t.bpm, t.bpm, midi, cents, t.beats, singer, seed);
    return x;
}

// Voices 0 and 1 are the sawtooth one with different vibrato, drift and formants, the second an
// octave lower; voice 2 is the glottal one. `cents` needs an entry for each note of the take.
std::vector<float> untidyHeldOut (const UntidyTake& t, const std::vector<double>& cents, int voice, unsigned seed)
{
    const double from = 240.0 / t.bpm;
    double at = from;
    if (voice < 2)
    {
        // The bench's sawtooth voice through two formants, notes joined by glides.
        SungTake take;
        take.vibratoCents = voice == 0 ? 40.0 : 22.0;
        take.vibratoHz = voice == 0 ? 6.2 : 4.8;
        take.driftCents = voice == 0 ? 6.0 : 12.0;
        take.formantScale = voice == 0 ? 1.0 : 0.85;
        take.seed = seed;
        for (size_t k = 0; k < t.midi.size(); ++k)
        {
            const double length = t.beats[k % t.beats.size()] * 60.0 / t.bpm;
            // The miss is put into the pitch itself, so 25 cents sharp of 62 is sung at 62.25. The
            // index modulo 5 moves on by 3 from note to note, which passes through all five values
            // before one returns.
            take.notes.push_back ({ at, at + length, t.midi[k] + cents[k] / 100.0 - (voice == 1 ? 12.0 : 0.0), (int) ((k * 3 + seed) % 5), k % 4 == 2 });
            at += length;
        }
        // `at` now stands at the end of the last note, so this leaves one silent bar after it.
        take.seconds = at + from;
        auto x = singTake (take, rate);
        normalise (x, 0.5f);
        return x;
    }
    // Glottal pulses through three formants, each note scooped into.
    std::vector<vesk::testing::SungNote> notes;
    for (size_t k = 0; k < t.midi.size(); ++k)
    {
        const double length = t.beats[k % t.beats.size()] * 60.0 / t.bpm;
        // Every third note stops 60 ms early, which leaves a gap before the next one. `at` still
        // moves on by the full length, so the rhythm holds.
        notes.push_back ({ t.midi[k] + cents[k] / 100.0, at, length - (k % 3 == 2 ? 0.06 : 0.0) });
        at += length;
    }
    return vesk::testing::sungVowels (notes, rate, at + from, vesk::testing::Approach::scoop, false, 0.5f);
}

// The lengths run out before the notes do and repeat: the first take plays its six twice, 12 beats
// in all, and the second takes 14 beats, or 7 s at 120 bpm.
const UntidyTake tuneTakes[] {
    { { 60, 62, 64, 65, 67, 65, 64, 62, 60, 64, 67, 72 }, { 1.0, 1.0, 0.5, 0.5, 2.0, 1.0 }, 100.0, "C" },
    { { 67, 69, 67, 64, 62, 64, 65, 64, 62, 60, 62, 60 }, { 1.5, 0.5, 1.0, 1.0, 2.0 }, 120.0, "C" },
};
// Other melodies, lengths, tempos and keys than the tune half's, so a result here doesn't rest on
// the material used for tuning. The C sharp (61) and F sharp (66) belong to D major, and the F
// sharp also to G major.
const UntidyTake heldOutTakes[] {
    { { 62, 66, 69, 71, 69, 66, 64, 62, 61, 62, 64, 66, 62 }, { 0.5, 0.5, 1.0, 1.5, 0.5, 2.0 }, 110.0, "D" },
    { { 67, 71, 74, 72, 71, 69, 67, 66, 64, 66, 67 }, { 1.0, 0.5, 0.5, 1.0, 3.0 }, 92.0, "G" },
};

// Queues 72 takes for the tune half (2 melodies, 2 voices, 9 detunings, 2 seeds) and 108 for the
// held-out half, which has a third voice. Nothing is rendered until the jobs are run, so
// `gathered` must still exist then.
void addUntidySingers (Gathered<Reading>& gathered)
{
    struct Detune
    {
        bool random;
        double cents; // either way, or the spread
    };
    // The take with no detuning shows that the untidy delivery alone, with its vibrato, scoops and
    // consonants, doesn't bring a finding.
    static const Detune detunes[] { { false, 0.0 }, { false, 10.0 }, { false, 20.0 }, { false, 30.0 }, { false, 40.0 },
                                    { true, 10.0 },  { true, 20.0 },  { true, 30.0 },  { true, 40.0 } };
    for (const bool tuneHalf : { true, false })
        for (int take = 0; take < 2; ++take)
            for (int voice = 0; voice < (tuneHalf ? 2 : 3); ++voice)
                for (const auto& d : detunes)
                    for (unsigned seed : { 1u, 2u })
                        gathered.jobs.push_back ([&gathered, tuneHalf, take, voice, d, seed] {
                            const auto& t = tuneHalf ? tuneTakes[take] : heldOutTakes[take];
                            // Worked out from the job's own settings, so a take comes out the same
                            // whichever thread renders it and in whatever order. Seed 1 with the
                            // second melody, second voice and a random 30 cents gives 97 + 13 + 5
                            // + 30 + 1000 = 1145.
                            const auto salt = seed * 97u + (unsigned) (take * 13 + voice * 5 + (int) d.cents) + (d.random ? 1000u : 0u);
                            const auto cents = d.random ? vesk::testing::scattered (t.midi.size(), d.cents, salt)
                                                        : vesk::testing::eitherWay (t.midi.size(), d.cents, salt);
                            Reading r;
                            r.group = d.random ? "untidy singer, notes scattered at random (sd 10-40 cents)"
                                      : d.cents <= 20.0 ? "untidy singer, notes within 20 cents either way"
                                                        : "untidy singer, notes 30-40 cents off either way";
                            char what[200];
                            std::snprintf (what, sizeof what, "%s take %d, voice %d, %s %.0f cents, seed %u (median %.0f)", tuneHalf ? "tune" : "held-out",
                                           take + 1, voice + 1, d.random ? "spread" : "either way", d.cents, seed, medianMagnitude (cents));
                            r.what = what;
                            r.half = tuneHalf ? Half::tune : Half::heldOut;
                            r.audio = tuneHalf ? untidyTune (t, cents, voice == 1, salt) : untidyHeldOut (t, cents, voice, salt);
                            r.bpm = t.bpm;
                            // The median of the cents really drawn, not the amount asked for: a
                            // random spread of 30 cents can land on either side of the scorer's 30
                            // cent limit.
                            r.cents = medianMagnitude (cents);
                            // The line starts after one bar, at beat 4, so its first note is at
                            // bar 1 + 4 / 4 = 2. In the first tune take the third note starts at
                            // beat 6, bar 2.5. This must agree with the bar of silence the
                            // renderers leave.
                            double beat = 4.0;
                            for (size_t k = 0; k < cents.size(); ++k)
                            {
                                r.detunes.emplace_back (1.0 + beat / 4.0, cents[k]);
                                beat += t.beats[k % t.beats.size()];
                            }
                            r.tonic = t.tonic;
                            r.untidy = true;
                            // Random draws may lean to one side, so a finding on them isn't
                            // required to say "either way".
                            r.eitherWay = ! d.random;
                            gathered.keep (std::move (r));
                        });
}

// Cents off for `count` notes drawn from a normal spread and scaled so their
// standard deviation is exactly `sd` (every note within 60 of its degree).
std::vector<double> scatteredBy (size_t count, double sd, unsigned seed)
{
    // The same seed repeats the same draws with one standard library; another library may turn the
    // generator's numbers into other normal values.
    std::mt19937 rng (seed);
    std::normal_distribution<double> spread (0.0, 1.0);
    std::vector<double> off;
    for (size_t k = 0; k < count; ++k)
        off.push_back (std::clamp (spread (rng), -2.0, 2.0));
    double mean = 0.0;
    for (double c : off)
        mean += c / (double) count;
    double squares = 0.0;
    for (double c : off)
        squares += (c - mean) * (c - mean);
    // Clamping and the small number of notes change the spread of the draws, so it is measured and
    // corrected. Draws with a deviation of 0.8 get a scale of 37.5 for 30 cents, and one 1.2 above
    // the mean ends 45 cents sharp. It takes two notes or more that aren't all alike.
    const double scale = sd / std::sqrt (squares / (double) (count - 1));
    for (auto& c : off)
        c = (c - mean) * scale;
    return off;
}

// Singers whose notes scatter by a known standard deviation either way: 30
// cents is out of tune however the median falls, 10 and 15 are in tune. The
// TUNE half is sung by the tests' formant singer, the HELD-OUT half by the
// bench's other voices, as the untidy singers are.
void addScatteredSingers (Gathered<Reading>& gathered)
{
    for (const bool tuneHalf : { true, false })
        for (int take = 0; take < 2; ++take)
            for (int voice = 0; voice < (tuneHalf ? 2 : 3); ++voice)
                for (const double sd : { 10.0, 15.0, 30.0 })
                    for (unsigned seed : { 3u, 4u })
                        gathered.jobs.push_back ([&gathered, tuneHalf, take, voice, sd, seed] {
                            const auto& t = tuneHalf ? tuneTakes[take] : heldOutTakes[take];
                            // The 5000 puts these seeds above the untidy singers', which stay
                            // under 1300, so the two sets don't share a seed.
                            const auto salt = seed * 131u + (unsigned) (take * 17 + voice * 7 + (int) sd) + 5000u;
                            const auto cents = scatteredBy (t.midi.size(), sd, salt);
                            Reading r;
                            r.group = sd >= 30.0 ? "scattered singer, standard deviation 30 cents" : "singer in tune, standard deviation 10-15 cents";
                            char what[200];
                            std::snprintf (what, sizeof what, "%s take %d, voice %d, sd %.0f cents, seed %u (median %.0f)", tuneHalf ? "tune" : "held-out",
                                           take + 1, voice + 1, sd, seed, medianMagnitude (cents));
                            r.what = what;
                            r.half = tuneHalf ? Half::tune : Half::heldOut;
                            r.audio = tuneHalf ? untidyTune (t, cents, voice == 1, salt) : untidyHeldOut (t, cents, voice, salt);
                            r.bpm = t.bpm;
                            // The deviation and not the median, which is just named in the label:
                            // the scorer decides by this number whether a finding is due.
                            r.cents = sd;
                            r.tonic = t.tonic;
                            r.scatter = true;
                            gathered.keep (std::move (r));
                        });
}

// Sung stand-ins in tune: a wide vibrato centred on each note, a slow
// portamento from note to note, or a scoop of two semitones into each note.
// TUNE: the bench's sawtooth voice through two formants; HELD-OUT: the tests'
// glottal-pulse singer (vibrato, scoops) and the sawtooth voice on other
// formants, melody and vibrato rate (portamento).
struct StandIn
{
    const char* group;
    // A portamento or scoop of zero turns that movement off.
    double vibratoCents, vibratoHz, portamentoSeconds, scoopCents;
};

const StandIn standIns[] {
    { "sung in tune, vibrato 60-100 cents", 60.0, 5.5, 0.0, 0.0 },  { "sung in tune, vibrato 60-100 cents", 80.0, 5.0, 0.0, 0.0 },
    { "sung in tune, vibrato 60-100 cents", 100.0, 6.0, 0.0, 0.0 }, { "sung in tune, portamento 250 ms", 30.0, 5.5, 0.25, 0.0 },
    { "sung in tune, scoops of 2 semitones", 30.0, 5.5, 0.0, 200.0 },
};

std::vector<float> sawtoothStandIn (const StandIn& s, const std::vector<double>& midi, const std::vector<double>& beats, double bpm, double f1,
                                    double f2, double vibratoHz)
{
    const double from = 240.0 / bpm;
    std::vector<double> starts;
    double at = from;
    for (size_t k = 0; k < midi.size(); ++k)
    {
        starts.push_back (at);
        at += beats[k % beats.size()] * 60.0 / bpm;
    }
    const double end = at;
    SungLine line;
    line.seconds = end + 1.0;
    line.f1 = f1;
    line.f2 = f2;
    line.hz = [=] (double t) {
        size_t k = 0;
        // Finds the last note that has started. Before the first one it stays at 0 and `into` is
        // negative, which the two movements below leave alone.
        while (k + 1 < starts.size() && t >= starts[k + 1])
            ++k;
        const double into = t - starts[k];
        double m = midi[k];
        // Half a cosine from the note before: from 60 to 62 over 0.25 s it passes 61 after 0.125
        // s. The shortest note, half a beat at 120 bpm, also lasts 0.25 s, so its glide just
        // arrives. With a shorter note the next glide would start from a pitch not yet reached and
        // the line would jump.
        if (s.portamentoSeconds > 0.0 && k > 0 && into < s.portamentoSeconds)
            m = midi[k - 1] + (midi[k] - midi[k - 1]) * (0.5 - 0.5 * std::cos (3.141592653589793 * into / s.portamentoSeconds));
        // Starts the full scoop below the note and closes over 120 ms: with 200 cents, two
        // semitones under at the start, one after 60 ms and none at the end.
        if (s.scoopCents > 0.0 && into >= 0.0 && into < 0.12)
            m -= s.scoopCents / 100.0 * (0.5 + 0.5 * std::cos (3.141592653589793 * into / 0.12));
        // Runs on the time of the whole line, so its phase carries across note changes, and it
        // swings as far above the note as below.
        m += s.vibratoCents / 100.0 * std::sin (2.0 * 3.141592653589793 * vibratoHz * t);
        return 440.0 * std::exp2 ((m - 69.0) / 12.0);
    };
    line.level = [=] (double t) {
        if (t < from || t > end)
            return 0.0;
        return std::min ({ 1.0, (t - from) / 0.015, (end - t) / 0.02 });
    };
    auto x = sing (line, rate);
    normalise (x, 0.5f);
    return x;
}

// Queues 40 takes. They leave `cents` at 0 and set no flags, so the scorer wants all their phrases
// judged and no pitch finding.
void addSungStandIns (Gathered<Reading>& gathered)
{
    for (const auto& s : standIns)
        for (const bool tuneHalf : { true, false })
            for (int take = 0; take < 2; ++take)
                for (const bool male : { false, true })
                    gathered.jobs.push_back ([&gathered, s, tuneHalf, take, male] {
                        const auto& t = tuneHalf ? tuneTakes[take] : heldOutTakes[take];
                        std::vector<double> midi = t.midi;
                        if (male)
                            for (auto& m : midi)
                                m -= 12.0;
                        Reading r;
                        r.group = s.group;
                        char what[200];
                        std::snprintf (what, sizeof what, "%s take %d, %s, vibrato %.0f cents at %.1f Hz, portamento %.0f ms, scoop %.0f cents",
                                       tuneHalf ? "tune" : "held-out", take + 1, male ? "male" : "female", s.vibratoCents, s.vibratoHz,
                                       s.portamentoSeconds * 1000.0, s.scoopCents);
                        r.what = what;
                        r.half = tuneHalf ? Half::tune : Half::heldOut;
                        r.bpm = t.bpm;
                        r.tonic = t.tonic;
                        if (tuneHalf)
                            r.audio = sawtoothStandIn (s, midi, t.beats, t.bpm, male ? 600.0 : 800.0, male ? 1100.0 : 1300.0, s.vibratoHz);
                        else if (s.portamentoSeconds > 0.0)
                            r.audio = sawtoothStandIn (s, midi, t.beats, t.bpm, male ? 450.0 : 500.0, male ? 900.0 : 1000.0, s.vibratoHz - 0.7);
                        else
                        {
                            vesk::testing::Singer singer;
                            singer.male = male; // its formants; the pitches carry the octave
                            singer.vibratoCents = s.vibratoCents;
                            singer.vibratoHz = s.vibratoHz + 0.4;
                            singer.scoopCents = s.scoopCents > 0.0 ? s.scoopCents : singer.scoopCents;
                            // A fixed 30 s and two bars, more than enough: the longest held-out
                            // melody is 13 beats at 92 bpm, about 8.5 s. The rest stays silent.
                            std::vector<float> x ((size_t) ((30.0 + 2.0 * 240.0 / t.bpm) * rate), 0.0f);
                            vesk::testing::singUntidy (x, rate, 240.0 / t.bpm, t.bpm, midi, std::vector<double> (midi.size(), 0.0), t.beats, singer,
                                                       male ? 21u : 23u);
                            r.audio = std::move (x);
                        }
                        gathered.keep (std::move (r));
                    });
}

struct Played
{
    int program;
    const char* name;
    int c;
};

std::vector<Reading> corpus (const Options& options)
{
    // The jobs hold references to this and to other locals here, which works because they are run
    // before the function returns. Loop variables must be captured by value, as they are gone by
    // then.
    Gathered<Reading> gathered;
    auto& jobs = gathered.jobs;
    const auto keep = [&] (Reading t) { gathered.keep (std::move (t)); };

    for (const auto& voice : speechVoices())
        for (const auto* text : texts)
            for (const int speed : { 0, 1 })
            {
                if (speed == 1 && voice.engine != "espeak-ng")
                    continue; // only espeak-ng reads faster on request
                jobs.push_back ([&, voice, text, speed] {
                    // The captured voice is const inside the lambda, so the speed is set on a
                    // copy.
                    auto v = voice;
                    if (speed == 1)
                        v.wordsPerMinute = 220;
                    Reading r { speed == 0 ? "speech" : "fast speech",
                                v.name + (speed == 1 ? " fast" : "") + ": " + juce::String (text).substring (0, 24).toStdString(), v.half, {} };
                    r.audio = speak (v, text, rate);
                    r.speech = true;
                    keep (std::move (r));
                });
            }

    // Rap: each word said on its own and laid on the next free eighth note at 95 bpm.
    for (const auto& voice : speechVoices())
        jobs.push_back ([&, voice] {
            const auto words = juce::StringArray::fromTokens (rapLines, " ", "");
            const double eighth = 30.0 / 95.0;
            std::vector<float> out ((size_t) (40.0 * rate), 0.0f);
            // The first word falls on bar 2, one bar of 95 bpm in.
            double at = 240.0 / 95.0;
            for (const auto& w : words)
            {
                auto x = speak (voice, w, rate);
                // The word without the synthesiser's silence around it.
                const auto loud = [&x] (size_t i) { return std::abs (x[i]) > 0.01f; };
                // Ends up as the range from the first loud sample to just past the last. For a
                // word with none, `a` runs up to `b`, the second loop has nothing to do, and
                // nothing is added.
                size_t a = 0, b = x.size();
                while (a < b && ! loud (a))
                    ++a;
                while (b > a && ! loud (b - 1))
                    --b;
                const auto from = (size_t) (at * rate);
                for (size_t i = a; i < b && from + i - a < out.size(); ++i)
                    out[from + i - a] += x[i];
                // Moves on by whole eighths (0.316 s) with at least 20 ms to spare, so words stay
                // on the grid and don't overlap. A word of 0.25 s takes one eighth; one of 0.35 s
                // needs 0.37 and takes two.
                at += std::max (1.0, std::ceil (((double) (b - a) / rate + 0.02) / eighth)) * eighth;
            }
            // Cuts the unused end of the 40 s buffer, leaving a second after the last word's
            // place.
            out.resize (std::min (out.size(), (size_t) ((at + 1.0) * rate)));
            normalise (out, 0.5f);
            keep ({ "rap (each word on an eighth note)", voice.name, voice.half, std::move (out), 95.0, 0.0, true });
        });

    // Gliding syllables on the formant voice, and on freepats' recorded notes.
    for (const auto& [c, f1, f2, half] : { std::tuple { 60.0, 800.0, 1300.0, Half::tune }, std::tuple { 50.0, 600.0, 1100.0, Half::tune },
                                           std::tuple { 62.0, 500.0, 1000.0, Half::heldOut }, std::tuple { 48.0, 450.0, 900.0, Half::heldOut } })
        for (const double seconds : { 0.18, 0.26 })
            jobs.push_back ([&, c, f1, f2, half, seconds] {
                // Marked as speech although it is sung: the glides are what should keep it from
                // being judged. The 120 bpm is nominal, as syllables 0.22 or 0.30 s apart don't
                // keep to its 0.25 s eighths.
                keep ({ "gliding syllables", "sung syllables on " + std::to_string ((int) c) + ", " + std::to_string ((int) (seconds * 1000)) + " ms",
                        half, sungSyllables (c, f1, f2, seconds), 120.0, 0.0, true });
            });
    if (vesk::testing::PlayedLines::available())
        jobs.push_back ([&] {
            // Static, so that the folder outlives this job and the player that works in it.
            static vesk::testing::TempFolder folder;
            vesk::testing::PlayedLines freepats (folder.file ("freepats"), rate);
            using vesk::testing::Instrument;
            for (const auto& [instrument, shift] : { std::pair { Instrument::trumpet, -5.0 }, std::pair { Instrument::violin, 12.0 },
                                                     std::pair { Instrument::cello, -12.0 }, std::pair { Instrument::flute, 7.0 } })
            {
                std::vector<vesk::testing::PlayedNote> syllables;
                double at = 1.0;
                for (size_t k = 0; k < 12; ++k)
                {
                    // The shift moves the whole pattern to suit the instrument and leaves the
                    // glides alone: the trumpet starts its syllables between 54 and 60, the violin
                    // between 71 and 77.
                    syllables.push_back ({ syllablePitches[k] + shift, at, 0.26, syllableGlides[k] });
                    // 0.26 s of sound and a gap of 40 ms, the same timing as the longer sung
                    // syllables.
                    at += 0.30;
                }
                Reading r { "gliding syllables", std::string ("freepats ") + vesk::testing::nameOf (instrument), Half::tune,
                            freepats.line (instrument, syllables, at + 1.0), 120.0, 0.0, true };
                r.family = Family::multiSampled;
                keep (std::move (r));
            }
        });

    // Steady eighth notes, in tune and 35 cents flat.
    static const Played programs[] { { 65, "alto sax", 60 }, { 71, "clarinet", 60 }, { 68, "oboe", 72 }, { 57, "trombone", 48 },
                                     { 40, "violin", 72 },  { 42, "cello", 48 },    { 73, "flute", 72 } };
    const auto fonts = soundFonts (options.quick);
    for (const double bpm : { 100.0, 115.0, 130.0 })
        for (const bool legato : { true, false })
            for (const double cents : { 0.0, -35.0 })
            {
                for (const auto& font : fonts)
                    for (const auto& p : programs)
                        jobs.push_back ([&, bpm, legato, cents, font, p] {
                            const double eighth = 30.0 / bpm, from = 240.0 / bpm;
                            GmLine line;
                            line.program = p.program;
                            line.cents = cents;
                            // Legato notes run 10 ms into the next and detached ones stop 70 ms
                            // before it: at 100 bpm the first note lasts from 2.4 s to 2.71 or
                            // 2.63 s.
                            for (int k = 0; k < 12; ++k)
                                line.notes.push_back ({ from + k * eighth, from + (k + 1) * eighth - (legato ? -0.01 : 0.07), p.c + eighthLine[k], 96 });
                            line.totalSeconds = from + 12 * eighth + 1.0;
                            char what[128];
                            std::snprintf (what, sizeof what, "%s on %s at %.0f bpm, %s, %+.0f cents", p.name, font.name().toRawUTF8(), bpm,
                                           legato ? "legato" : "detached", cents);
                            Reading r { cents == 0.0 ? "eighth notes in tune, played" : "eighth notes 35 cents flat, played", what, font.half,
                                        renderGm (font, line, rate), bpm, cents, false };
                            r.family = Family::generalMidi;
                            keep (std::move (r));
                        });
                for (const auto& [c, f1, f2, half] : { std::tuple { 60.0, 800.0, 1300.0, Half::tune }, std::tuple { 48.0, 600.0, 1100.0, Half::tune },
                                                       std::tuple { 62.0, 500.0, 1000.0, Half::heldOut },
                                                       std::tuple { 50.0, 450.0, 900.0, Half::heldOut } })
                    jobs.push_back ([&, bpm, legato, cents, c, f1, f2, half] {
                        char what[128];
                        std::snprintf (what, sizeof what, "sung on %.0f at %.0f bpm, %s, %+.0f cents", c, bpm, legato ? "legato" : "detached", cents);
                        // The tonic is D for the roots 62 and 50 and C for 60 and 48. A root on
                        // any other note would be reviewed in the wrong key until this choice is
                        // extended.
                        keep ({ cents == 0.0 ? "eighth notes in tune, sung" : "eighth notes 35 cents flat, sung", what, half,
                                sungEighths (c, bpm, legato, cents, f1, f2), bpm, cents, false, std::fmod (c, 12.0) == 2.0 ? "D" : "C" });
                    });
            }

    addUntidySingers (gathered);
    addScatteredSingers (gathered);
    addSungStandIns (gathered);
    // More of espeak-ng's voices, some of them (belinda, linda) holding their
    // syllables' pitch nearly as a singer would; read for the pitch judgement only.
    if (juce::File ("/usr/bin/espeak-ng").existsAsFile())
        for (const char* v : { "en-us+f3", "en-us+f4", "en-us+belinda", "en-us+linda", "en-us+Andrea", "en+f2", "en-us+m1", "en+m7", "en+croak",
                               "en-us+kaukovalta", "en+Denis", "en-us+Annie", "en+f5", "en-us+anika", "en+aunty", "en+grandma", "en-us+Alicia",
                               "en+klatt3", "en-us+f1" })
            for (const auto* text : { texts[0], texts[1], texts[2], moreText })
                jobs.push_back ([&, v, text] {
                    const SpeechVoice voice { "espeak-ng", v, std::string ("espeak-ng ") + v, Half::tune };
                    Reading r { "speech, more espeak-ng voices", voice.name + ": " + juce::String (text).substring (0, 24).toStdString(), Half::tune, {} };
                    r.audio = speak (voice, text, rate);
                    r.speech = true;
                    keep (std::move (r));
                });

    auto all = gathered.run (options.threads);
    // The jobs finish in an order that depends on the threads; sorting by label gives the report a
    // steady one.
    std::sort (all.begin(), all.end(), [] (const Reading& a, const Reading& b) { return std::tie (a.group, a.what) < std::tie (b.group, b.what); });
    return all;
}
} // namespace

void scorePitchJudgement (Tally& tally, const Options& options)
{
    const auto readings = keptOf (corpus (options), options);
    // The readings are scored in parallel, and what the threads write in common is the tally.
    parallelFor ((int) readings.size(), options.threads, [&] (int i) {
        const auto& r = readings[(size_t) i];
        const auto review = reviewLine (r.audio, rate, r.bpm, r.tonic);
        // A take in which no phrase was found counts as `none` and not as `every`: right for
        // speech, wrong for a singer. With 2 of 3 phrases judged both are false, which is wrong
        // for either kind and reported as not sure.
        const bool none = review.judged == 0, every = review.phrases > 0 && review.judged == review.phrases;
        const auto* pitch = findingOf (review, "pitch");
        bool right = false;
        std::string why = r.what + ": " + std::to_string (review.judged) + " of " + std::to_string (review.phrases) + " phrases judged";
        if (r.speech)
            right = none;
        else if (r.scatter)
        {
            // A finding either way at 30 cents, none at 10 to 15.
            const bool found = pitch != nullptr && pitch->detail.contains (" cents off the key's scale either way ");
            // At 30 cents a finding that names one side, such as flat, doesn't count. At 10 to 15
            // cents a pitch finding of any wording is wrong.
            right = every && (r.cents >= 30.0 ? found : pitch == nullptr);
            why += pitch != nullptr ? "; " + pitch->detail.toStdString() : std::string ("; no pitch finding");
        }
        else if (r.untidy)
        {
            // Found out from a median of 30 cents off, left alone up to 20; a
            // finding names the median of the notes of its phrase within 10
            // cents, either way when they are.
            std::vector<double> all;
            for (const auto& [bar, c] : r.detunes)
                all.push_back (c);
            // The verdict if there is no finding. Silence is right while both the median and the
            // spread stay under 30 cents, so a take with a median of 22 but a spread of 31 should
            // have been found out.
            bool pitchRight = r.cents < 30.0 && spreadOf (all) < 30.0;
            if (pitch != nullptr)
            {
                // Reads the number that follows those words. If the wording changes this gives 0,
                // and the comparison by median below then fails.
                const int cents = pitch->detail.fromFirstOccurrenceOf ("Notes sit ", false, false).getIntValue();
                std::vector<double> inPhrase;
                for (const auto& [bar, c] : r.detunes)
                    if (bar >= pitch->startBar - 0.05 && bar < pitch->endBar)
                        inPhrase.push_back (c);
                // A phrase without notes gets 0, which is not above 20 and so can't justify a
                // finding by its median.
                const double truth = inPhrase.empty() ? 0.0 : medianMagnitude (inPhrase);
                const bool eitherWay = pitch->detail.contains (" cents off the key's scale either way ");
                // Found out by the median, or (either way) by a scatter of
                // 25 cents or more, near the 30 the reader finds.
                pitchRight = (truth > 20.0 && std::abs (cents - truth) <= 10.0 && (! r.eitherWay || eitherWay))
                             || (eitherWay && spreadOf (inPhrase) >= 25.0);
                why += "; " + pitch->detail.toStdString();
            }
            else
                why += "; no pitch finding";
            right = every && pitchRight;
        }
        else
        {
            bool pitchRight = pitch == nullptr;
            if (r.cents != 0.0 && pitch != nullptr)
            {
                const int cents = pitch->detail.fromFirstOccurrenceOf ("Notes sit ", false, false).getIntValue();
                // The finding gives a size and says the side in words, so the sign is dropped: for
                // -35 cents, 25 to 45 "cents flat" passes.
                pitchRight = pitch->detail.contains (" cents flat ") && std::abs (cents - std::abs (r.cents)) <= 10.0;
            }
            else if (r.cents != 0.0)
                pitchRight = false;
            right = every && pitchRight;
            if (pitch != nullptr)
                why += "; " + pitch->detail.toStdString();
            else
                why += "; no pitch finding";
        }
        why += " (" + review.reason.toStdString() + ")";
        // Sure means the review took one stand on the whole take. Being right is counted apart
        // from it, so speech judged in all its phrases is sure and wrong.
        tally.add ("pitch judgement (right: speech not judged, eighths and untidy singers judged, and those off the scale found out; sure: all or none of the phrases judged)",
                   r.group, r.half, r.family, right, none || every, why);
    });
}
} // namespace vesk::accuracy::lines
