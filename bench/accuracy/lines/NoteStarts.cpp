// Note starts against where each note is heard (its note-on and the sample's
// attack lag), and the timing finding with every note moved off the grid,
// judged at the offset heard, on General MIDI lines of every sound font and on
// sung lines; at 100 and 130 bpm also on every instrument family, on sung
// syllables led by consonants and on glided and hard-tuned voices.
#include "Corpus.h"
#include "Readers.h"

#include "testing/SungPhrases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

namespace vesk::accuracy::lines
{
namespace
{
constexpr double bpm = 120.0;

struct Played
{
    int program;
    const char* name;
    int c; // the C the line is built on
};

const std::vector<Played>& played()
{
    static const std::vector<Played> all {
        { 64, "soprano sax", 72 }, { 65, "alto sax", 60 }, { 66, "tenor sax", 48 }, { 71, "clarinet", 60 }, { 68, "oboe", 72 },
        { 57, "trombone", 48 },    { 40, "violin", 72 },   { 42, "cello", 48 },     { 73, "flute", 72 },
    };
    return all;
}

// C major, so the review's scale holds every note; lengths in sixteenths so the
// starts fall on every phase of the analysis hop.
const int steps[] { 0, 4, 2, 7, 5, 2, 4, 0, 5, 9, 7, 4 };
const int lengths[] { 4, 5, 4, 6, 5, 4, 7, 4 };

struct Placed
{
    double start;
    double end;
    int key;
};

// Twelve notes from bar 1's third beat. Legato ones run 30 ms into the next,
// detached ones stop 60 ms before it.
std::vector<Placed> melody (int c, bool legato, const int* degrees = steps, double atBpm = bpm)
{
    const double unit = 60.0 / atBpm / 4.0;
    std::vector<Placed> notes;
    int at = 8;
    for (int k = 0; k < 12; ++k)
    {
        const int length = lengths[k % 8];
        notes.push_back ({ at * unit, (at + length) * unit, c + degrees[k] });
        at += length;
    }
    for (size_t k = 0; k + 1 < notes.size(); ++k)
        notes[k].end = notes[k + 1].start + (legato ? 0.03 : -0.06);
    return notes;
}

struct Line
{
    std::string group; // instrument and articulation
    std::string what;  // and where it was rendered
    std::string source;
    Half half;
    double rate;
    std::vector<float> audio;
    std::vector<double> onsets; // where each note is heard
    double lag = 0.0;           // of the onsets after the note-ons, seconds
    const char* tonic = "C";
    Family family = Family::voice;
};

double attackLag (const SoundFont& font, int program, int key, double rate);

std::vector<double> onsetsOf (const std::vector<Placed>& notes)
{
    std::vector<double> on;
    for (const auto& n : notes)
        on.push_back (n.start);
    return on;
}

// A sung line along the notes: each note scooped up from `scoopCents` under it
// over 70 ms (legato notes glide from the note before instead), vibrato from
// 200 ms into a note, the level held through legato changes.
struct Voice
{
    const char* name;
    int c;
    bool hardTuned;
    double f1, f2;
    const int* degrees;
    Half half;
};

const int altSteps[] { 0, 2, 4, 7, 9, 7, 4, 2, 0, 4, 5, 2 };
const int lowSteps[] { 5, 7, 9, 12, 14, 12, 9, 7, 5, 9, 12, 7 }; // F2 to D3 over C2

std::vector<float> sungLine (const Voice& v, const std::vector<Placed>& notes, bool legato, double rate, double seconds)
{
    SungLine line;
    line.seconds = seconds;
    line.f1 = v.f1;
    line.f2 = v.f2;
    const auto index = [notes] (double t) {
        size_t k = 0;
        while (k + 1 < notes.size() && t >= notes[k + 1].start)
            ++k;
        return k;
    };
    line.hz = [=] (double t) {
        const auto k = index (t);
        const double into = t - notes[k].start;
        double midi = notes[k].key;
        if (! v.hardTuned)
        {
            const bool joined = legato && k > 0;
            const double from = joined ? (double) notes[k - 1].key : midi - 1.5;
            const double span = joined ? 0.06 : 0.07;
            if (into >= 0.0 && into < span)
                midi = from + (midi - from) * (0.5 - 0.5 * std::cos (3.141592653589793 * into / span));
            if (into > 0.2)
                midi += 0.25 * std::sin (2.0 * 3.141592653589793 * 5.5 * (into - 0.2)) * std::min (1.0, (into - 0.2) / 0.2);
        }
        return 440.0 * std::exp2 ((midi - 69.0) / 12.0);
    };
    line.level = [=] (double t) {
        const auto k = index (t);
        if (t < notes.front().start || t > notes.back().end)
            return 0.0;
        const double into = t - notes[k].start, left = notes[k].end - t;
        if (left < 0.0)
            return 0.0; // a detached note's gap
        const bool joinedIn = legato && k > 0, joinedOut = legato && k + 1 < notes.size();
        return std::min ({ 1.0, joinedIn ? 1.0 : into / 0.015, joinedOut ? 1.0 : left / 0.02 });
    };
    return sing (line, rate);
}

std::vector<Line> corpus (const Options& options)
{
    std::vector<Line> lines;
    std::mutex lock;
    struct Job
    {
        const Played* gm;
        const Voice* voice;
        SoundFont font;
        double rate;
        bool legato;
    };
    static const Voice voices[] {
        { "sung female", 60, false, 800.0, 1300.0, steps, Half::tune },
        { "sung female", 62, false, 500.0, 1000.0, altSteps, Half::heldOut },
        { "sung male", 48, false, 600.0, 1100.0, steps, Half::tune },
        { "sung male", 50, false, 450.0, 900.0, altSteps, Half::heldOut },
        { "hard-tuned low male", 36, true, 650.0, 1100.0, lowSteps, Half::tune },
        { "hard-tuned low male", 36, true, 400.0, 800.0, lowSteps, Half::heldOut },
    };
    std::vector<Job> jobs;
    const auto fonts = soundFonts (options.quick);
    for (const double rate : options.rates)
        for (const bool legato : { true, false })
        {
            for (const auto& font : fonts)
                for (const auto& p : played())
                    jobs.push_back ({ &p, nullptr, font, rate, legato });
            for (const auto& v : voices)
                jobs.push_back ({ nullptr, &v, {}, rate, legato });
        }
    parallelFor ((int) jobs.size(), options.threads, [&] (int i) {
        const auto& job = jobs[(size_t) i];
        Line line;
        line.rate = job.rate;
        const char* articulation = job.legato ? "legato" : "detached";
        if (job.gm != nullptr)
        {
            const auto notes = melody (job.gm->c, job.legato);
            GmLine gm;
            gm.program = job.gm->program;
            gm.totalSeconds = notes.back().end + 1.0;
            for (const auto& n : notes)
                gm.notes.push_back ({ n.start, n.end, n.key, 96 });
            line.group = std::string (job.gm->name) + ", " + articulation;
            line.source = job.font.name().toStdString();
            line.half = job.font.half;
            line.audio = renderGm (job.font, gm, job.rate);
            line.lag = attackLag (job.font, job.gm->program, job.gm->c + 7, job.rate);
            line.family = Family::generalMidi;
            for (const auto& n : notes)
                line.onsets.push_back (n.start + line.lag);
        }
        else
        {
            const auto notes = melody (job.voice->c, job.legato, job.voice->degrees);
            line.group = std::string (job.voice->name) + ", " + articulation + (job.voice->hardTuned ? "" : ", scoops and glides");
            line.source = job.voice->half == Half::tune ? "voice A" : "voice B";
            line.half = job.voice->half;
            line.audio = sungLine (*job.voice, notes, job.legato, job.rate, notes.back().end + 1.0);
            normalise (line.audio, 0.5f);
            line.onsets = onsetsOf (notes);
            line.tonic = job.voice->c % 12 == 2 ? "D" : "C";
        }
        line.what = line.group + " on " + line.source + " at " + std::to_string ((int) line.rate) + " Hz";
        const std::scoped_lock hold (lock);
        if (line.audio.empty())
            std::fprintf (stderr, "Could not render %s on %s at %d Hz; left out.\n", line.group.c_str(), line.source.c_str(), (int) line.rate);
        else
            lines.push_back (std::move (line));
    });
    std::sort (lines.begin(), lines.end(), [] (const Line& a, const Line& b) {
        return std::tie (a.group, a.source, a.rate) < std::tie (b.group, b.source, b.rate);
    });
    return lines;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct Errors
{
    std::vector<double> absolute; // ms, every matched note
    int missed = 0, extra = 0, notes = 0;

    void add (const std::vector<double>& errors, int missedNotes, int extraNotes, int lineNotes)
    {
        absolute.insert (absolute.end(), errors.begin(), errors.end());
        missed += missedNotes;
        extra += extraNotes;
        notes += lineNotes;
    }
};

// Lines moved off a 100 and 130 bpm grid, scored at the offset a listener hears:
// the move plus the sound's own attack lag. The tune half's melodies, phrasing
// and voices come from the code above and the corpus's syllables; the held-out
// half's from other code (another rhythm, leaps, overlaps and velocities; the
// test singer's syllables and vowels) on the held-out sound fonts.
struct Moved
{
    std::string group, what, source;
    Half half = Half::tune;
    double rate = 44100.0, bpm = 100.0;
    std::vector<float> audio;
    std::vector<double> onsets; // where each note is heard, seconds
    double lag = 0.0;           // of the onsets after the note-ons, seconds
    const char* tonic = "C";
    Family family = Family::voice;
};

const double movedBpms[] { 100.0, 130.0 };

const int heldLengths[] { 3, 6, 4, 3, 5, 4, 8, 3, 4, 6, 3, 5, 4, 6 };
const int heldSteps[] { 0, 7, 5, 9, 12, 11, 7, 4, 5, 2, -1, 0, 4, 7 };

// The held-out phrasing: legato notes overlap the next by 15 to 45 ms, detached
// ones stop 40 to 80 ms before it, velocities vary from 70 to 110.
std::vector<GmNote> heldOutPhrase (int c, bool legato, double atBpm)
{
    const double unit = 60.0 / atBpm / 4.0;
    std::vector<GmNote> notes;
    int at = 8;
    for (size_t k = 0; k < std::size (heldSteps); ++k)
    {
        const double start = at * unit;
        at += heldLengths[k];
        const double next = at * unit;
        const double end = legato ? next + 0.015 + 0.01 * (double) (k % 4) : next - 0.04 - 0.02 * (double) (k % 3);
        notes.push_back ({ start, end, c + heldSteps[k], 70 + (int) ((k * 37) % 41) });
    }
    return notes;
}

// Where a note of the sample is heard after its note-on: an isolated note at
// `key`, where its level over 5 ms first comes within 20 dB of its peak in the
// first 150 ms (where an onset detector puts a swelling attack).
double attackLag (const SoundFont& font, int program, int key, double rate)
{
    GmLine one;
    one.program = program;
    one.notes = { { 0.5, 1.1, key, 96 } };
    one.totalSeconds = 1.5;
    const auto x = renderGm (font, one, rate);
    const auto from = (size_t) std::llround (0.5 * rate), window = (size_t) std::llround (0.005 * rate);
    const auto step = (size_t) std::max (1.0, std::round (0.0005 * rate)), span = (size_t) std::llround (0.15 * rate);
    std::vector<double> level;
    for (size_t i = from; i + window < x.size() && i < from + span; i += step)
    {
        double e = 0.0;
        for (size_t j = i; j < i + window; ++j)
            e += (double) x[j] * x[j];
        level.push_back (e / (double) window);
    }
    if (level.empty())
        return 0.0;
    const double peak = *std::max_element (level.begin(), level.end());
    for (size_t k = 0; k < level.size(); ++k)
        if (level[k] >= peak / 100.0)
            return ((double) (k * step) + 0.5 * (double) window) / rate;
    return 0.0;
}

struct MovedPlayed
{
    int program;
    const char* name;
    int c;
};

const MovedPlayed movedPlayed[] {
    { 42, "cello", 48 },   { 40, "violin", 72 },   { 57, "trombone", 48 }, { 56, "trumpet", 60 }, { 60, "french horn", 48 },
    { 65, "alto sax", 60 }, { 66, "tenor sax", 48 }, { 71, "clarinet", 60 }, { 68, "oboe", 72 },   { 73, "flute", 72 },
};

double sixteenthAt (double atBpm, int k)
{
    return k * 60.0 / atBpm / 4.0;
}

// Sung syllables from the corpus's singer (tune half): every voiced onset on the
// grid, led by an unvoiced consonant of 50 to 95 ms before it, a voiced one
// (a murmur at the note's pitch) from it, or none.
Moved corpusSyllables (bool male, double atBpm, double rate)
{
    struct Lead
    {
        double seconds;
        bool voiced;
    };
    const Lead leads[] { { 0.06, false }, { 0.07, true }, { 0.0, false }, { 0.09, false }, { 0.05, true }, { 0.05, false },
                         { 0.0, false },  { 0.08, true }, { 0.07, false }, { 0.0, false }, { 0.06, true }, { 0.095, false } };
    Moved m;
    SungTake take;
    take.formantScale = male ? 0.8 : 1.0;
    take.seed = male ? 5u : 3u;
    int at = 8;
    for (int k = 0; k < 12; ++k)
    {
        const double onset = sixteenthAt (atBpm, at);
        at += lengths[k % 8];
        Syllable s;
        const auto& lead = leads[k];
        s.consonant = lead.seconds > 0.0;
        s.voicedConsonant = lead.voiced;
        s.consonantSeconds = s.consonant ? lead.seconds : 0.05;
        s.start = onset - (s.consonant && ! lead.voiced ? lead.seconds - 0.01 : 0.0);
        s.midi = (male ? 48 : 60) + steps[k];
        s.vowel = k % 5;
        take.notes.push_back (s);
        m.onsets.push_back (onset);
    }
    for (size_t k = 0; k + 1 < take.notes.size(); ++k)
        take.notes[k].end = take.notes[k + 1].start - 0.05;
    take.notes.back().end = take.notes.back().start + 0.5;
    take.seconds = take.notes.back().end + 1.0;
    m.audio = singTake (take, rate);
    normalise (m.audio, 0.5f);
    return m;
}

// The test singer's syllables (held-out half): s, t, k and h before the voice,
// m, n, l and z voiced into it, or none, on the held-out rhythm.
Moved testSingerSyllables (bool male, double atBpm, double rate)
{
    const char leads[] { 's', 'm', 0, 't', 'n', 'k', 'l', 'h', 'z', 's', 'm', 't', 'n', 'k' };
    const auto unvoiced = [] (char c) { return c == 's' ? 0.09 : c == 'h' ? 0.07 : c == 't' || c == 'k' ? 0.05 : 0.0; };
    Moved m;
    std::vector<vesk::testing::SungVowel> syllables;
    std::vector<double> starts;
    int at = 8;
    for (size_t k = 0; k < std::size (heldSteps); ++k)
    {
        const double onset = sixteenthAt (atBpm, at);
        at += heldLengths[k];
        m.onsets.push_back (onset);
        starts.push_back (onset - unvoiced (leads[k]));
        syllables.push_back ({ (male ? 48.0 : 60.0) + heldSteps[k], 0.0, "aeiou"[k % 5], leads[k] });
    }
    for (size_t k = 0; k < syllables.size(); ++k)
        syllables[k].seconds = k + 1 < syllables.size() ? starts[k + 1] - starts[k] : 0.5;
    auto singer = vesk::testing::Singer {};
    singer.male = male;
    m.audio.assign ((size_t) std::llround ((starts.back() + 1.5) * rate), 0.0f);
    vesk::testing::singTake (m.audio, rate, starts.front(), syllables, singer, male ? 11u : 13u);
    return m;
}

// The test singer's vowels on the held-out rhythm, joined: gliding from note to
// note, or (hard-tuned) stepping.
Moved testSingerVowels (bool male, bool hardTuned, double atBpm, double rate)
{
    Moved m;
    std::vector<vesk::testing::SungNote> notes;
    const int c = hardTuned ? 41 : male ? 48 : 60;
    int at = 8;
    for (size_t k = 0; k < std::size (heldSteps); ++k)
    {
        const double onset = sixteenthAt (atBpm, at);
        at += heldLengths[k];
        notes.push_back ({ (double) (c + heldSteps[k]), onset, sixteenthAt (atBpm, at) - onset });
        m.onsets.push_back (onset);
    }
    m.audio = vesk::testing::sungVowels (notes, rate, notes.back().startSeconds + notes.back().seconds + 1.0,
                                         hardTuned ? vesk::testing::Approach::step : vesk::testing::Approach::glide, male);
    m.tonic = hardTuned ? "F" : "C";
    return m;
}

std::vector<Moved> movedCorpus (const Options& options)
{
    Gathered<Moved> gathered;
    const auto fonts = soundFonts (options.quick);
    for (const double rate : options.rates)
        for (const double atBpm : movedBpms)
        {
            const auto whatOf = [=] (const std::string& group, const std::string& source) {
                return group + " on " + source + " at " + std::to_string ((int) rate) + " Hz, " + std::to_string ((int) atBpm) + " bpm";
            };
            const auto named = [=] (Moved& m, const std::string& group, const std::string& source, Half half) {
                m.group = "moved: " + group;
                m.source = source;
                m.half = half;
                m.rate = rate;
                m.bpm = atBpm;
                m.what = whatOf (m.group, source);
            };
            // Only the material the options keep is rendered.
            const auto add = [&] (const std::string& group, const std::string& source, std::function<void()> job) {
                if (wanted (options, "moved: " + group, whatOf ("moved: " + group, source)))
                    gathered.jobs.push_back (std::move (job));
            };
            for (const auto& font : fonts)
                for (const auto& p : movedPlayed)
                    for (const bool legato : { true, false })
                        add (std::string (p.name) + (legato ? ", legato" : ", detached"), font.name().toStdString(), [=, &gathered] {
                            GmLine gm;
                            gm.program = p.program;
                            Moved m;
                            if (font.half == Half::tune)
                                for (const auto& n : melody (p.c, legato, steps, atBpm))
                                    gm.notes.push_back ({ n.start, n.end, n.key, 96 });
                            else // its leaps reach an octave above c: the high lines an octave down, under the review's 1 kHz
                                gm.notes = heldOutPhrase (p.c >= 72 ? p.c - 12 : p.c, legato, atBpm);
                            gm.totalSeconds = gm.notes.back().end + 1.0;
                            named (m, std::string (p.name) + (legato ? ", legato" : ", detached"), font.name().toStdString(), font.half);
                            m.lag = attackLag (font, p.program, p.c + 7, rate);
                            m.family = Family::generalMidi;
                            for (const auto& n : gm.notes)
                                m.onsets.push_back (n.start + m.lag);
                            m.audio = renderGm (font, gm, rate);
                            gathered.keep (std::move (m));
                        });
            for (const bool male : { false, true })
            {
                const std::string who = male ? "male" : "female";
                add ("sung syllables, consonants", "syllables A, " + who, [=, &gathered] {
                    auto m = corpusSyllables (male, atBpm, rate);
                    named (m, "sung syllables, consonants", "syllables A, " + who, Half::tune);
                    gathered.keep (std::move (m));
                });
                add ("sung syllables, consonants", "syllables B, " + who, [=, &gathered] {
                    auto m = testSingerSyllables (male, atBpm, rate);
                    named (m, "sung syllables, consonants", "syllables B, " + who, Half::heldOut);
                    gathered.keep (std::move (m));
                });
                add ("sung legato, glides", "voice A, " + who, [=, &gathered] {
                    static const Voice voices[] { { "sung female", 60, false, 800.0, 1300.0, steps, Half::tune },
                                                  { "sung male", 48, false, 600.0, 1100.0, steps, Half::tune } };
                    const auto& v = voices[male ? 1 : 0];
                    const auto notes = melody (v.c, true, v.degrees, atBpm);
                    Moved m;
                    m.audio = sungLine (v, notes, true, rate, notes.back().end + 1.0);
                    normalise (m.audio, 0.5f);
                    m.onsets = onsetsOf (notes);
                    named (m, "sung legato, glides", "voice A, " + who, Half::tune);
                    gathered.keep (std::move (m));
                });
                add ("sung legato, glides", "vowels B, " + who, [=, &gathered] {
                    auto m = testSingerVowels (male, false, atBpm, rate);
                    named (m, "sung legato, glides", "vowels B, " + who, Half::heldOut);
                    gathered.keep (std::move (m));
                });
            }
            add ("hard-tuned low male, legato", "voice A", [=, &gathered] {
                static const Voice low { "hard-tuned low male", 36, true, 650.0, 1100.0, lowSteps, Half::tune };
                const auto notes = melody (low.c, true, low.degrees, atBpm);
                Moved m;
                m.audio = sungLine (low, notes, true, rate, notes.back().end + 1.0);
                normalise (m.audio, 0.5f);
                m.onsets = onsetsOf (notes);
                named (m, "hard-tuned low male, legato", "voice A", Half::tune);
                gathered.keep (std::move (m));
            });
            add ("hard-tuned low male, legato", "vowels B", [=, &gathered] {
                auto m = testSingerVowels (true, true, atBpm, rate);
                named (m, "hard-tuned low male, legato", "vowels B", Half::heldOut);
                gathered.keep (std::move (m));
            });
        }
    auto lines = gathered.run (options.threads);
    std::sort (lines.begin(), lines.end(), [] (const Moved& a, const Moved& b) {
        return std::tie (a.group, a.source, a.rate, a.bpm) < std::tie (b.group, b.source, b.rate, b.bpm);
    });
    return lines;
}

// What the timing finding should say of notes all heard `heardMs` after the
// grid, by the finding's own rule; `near` when that is within 5 ms of a
// threshold (where a listener could go either way), and so left out.
struct Expected
{
    bool near, finding, behind;
    double ms;
};

Expected expectedAt (double heardMs, double atBpm)
{
    const double unit = 60000.0 / atBpm / 4.0;
    const double x = heardMs / unit, dev = x - std::round (x), off = std::abs (dev) * unit;
    namespace rule = vesk::brain::analysis::takereview;
    const double threshold = std::max (rule::timingSixteenthLeast * unit, rule::timingMsLeast);
    return { std::abs (off - threshold) < 5.0 || 0.5 * unit - off < 5.0, off >= threshold, dev > 0.0, off };
}

// Whether a line's timing finding (or none) is what the offset heard calls
// for: the side and, within 12 ms, the amount.
bool timingRight (const vesk::brain::analysis::TakeFinding* timing, const Expected& expected)
{
    if (timing == nullptr)
        return ! expected.finding;
    const int ms = timing->detail.fromFirstOccurrenceOf ("about ", false, false).getIntValue();
    return expected.finding && timing->detail.contains (" ms behind ") == expected.behind && std::abs (ms - expected.ms) <= 12.0;
}

// The start errors per half, group and rate: median, 90th percentile and worst.
void printStartErrors (const char* title, const std::map<std::tuple<Half, std::string, int>, Errors>& errors)
{
    for (const auto half : { Half::tune, Half::heldOut })
    {
        std::printf ("\n%s, %s (ms over every note of the group's lines)\n", title, nameOf (half));
        std::printf ("  %-48s %6s %8s %8s %8s %7s %6s %6s\n", "group", "rate", "median", "p90", "worst", "notes", "missed", "extra");
        for (const auto& [key, at] : errors)
        {
            if (std::get<0> (key) != half)
                continue;
            auto v = at.absolute;
            std::sort (v.begin(), v.end());
            const double p90 = v.empty() ? 0.0 : v[(size_t) std::floor (0.9 * (double) (v.size() - 1))];
            std::printf ("  %-48s %6d %8.1f %8.1f %8.1f %7d %6d %6d\n", std::get<1> (key).c_str(), std::get<2> (key), median (v), p90,
                         v.empty() ? 0.0 : v.back(), at.notes, at.missed, at.extra);
        }
    }
    std::fflush (stdout);
}

// Each true onset against the nearest start read (within 100 ms): the errors
// in ms, the onsets with no start near, and the starts near no onset.
struct StartMatch
{
    std::vector<double> errorsMs;
    int missed = 0, extra = 0;
};

StartMatch matchStarts (const std::vector<double>& onsets, const std::vector<double>& starts)
{
    StartMatch m;
    for (double on : onsets)
    {
        double best = 1e9;
        for (double s : starts)
            if (std::abs (s - on) < std::abs (best))
                best = s - on;
        if (std::abs (best) > 0.1)
            ++m.missed;
        else
            m.errorsMs.push_back (std::abs (best) * 1000.0);
    }
    for (double s : starts)
    {
        bool near = false;
        for (double on : onsets)
            near = near || std::abs (s - on) <= 0.1;
        m.extra += near ? 0 : 1;
    }
    return m;
}

// The moved lines: starts against where each note is heard, and the timing
// finding with every note moved, judged at the offset heard.
void scoreMovedLines (Tally& tally, const Options& options)
{
    const auto lines = movedCorpus (options);
    std::mutex lock;
    std::map<std::tuple<Half, std::string, int>, Errors> errors;
    const double shifts[] { -50.0, -25.0, 0.0, 25.0, 50.0 };
    parallelFor ((int) lines.size(), options.threads, [&] (int i) {
        const auto& line = lines[(size_t) i];
        const auto review = reviewLine (line.audio, line.rate, line.bpm, line.tonic);
        const auto [e, missed, extra] = matchStarts (line.onsets, review.noteStarts);
        const double med = median (e), worst = e.empty() ? 0.0 : *std::max_element (e.begin(), e.end());
        {
            const std::scoped_lock hold (lock);
            errors[{ line.half, line.group, (int) line.rate }].add (e, missed, extra, (int) line.onsets.size());
        }
        char why[320];
        std::snprintf (why, sizeof why, "%s (heard %.0f ms after the note-on): median %.1f ms, worst %.1f ms, %d missed, %d extra", line.what.c_str(),
                       line.lag * 1000.0, med, worst, missed, extra);
        tally.add ("note starts where they are heard, 100 and 130 bpm (median <= 10 ms, worst <= 20 ms, none missed; sure = judged)", line.group,
                   line.half, line.family, med <= 10.0 && worst <= 20.0 && missed == 0 && extra == 0, review.judged > 0, why);

        for (const double shift : shifts)
        {
            const double heard = shift + line.lag * 1000.0;
            const auto expected = expectedAt (heard, line.bpm);
            if (expected.near)
                continue;
            const auto r = shift == 0.0 ? review : reviewLine (shifted (line.audio, shift, line.rate), line.rate, line.bpm, line.tonic);
            const auto* timing = findingOf (r, "timing");
            const bool right = timingRight (timing, expected);
            const std::string said = timing != nullptr ? timing->detail.toStdString() : "nothing";
            char shiftWhy[640];
            std::snprintf (shiftWhy, sizeof shiftWhy, "%s moved %+g ms, heard %+.0f ms (%s): %s", line.what.c_str(), shift, heard,
                           expected.finding ? (expected.behind ? "behind" : "ahead of") : "nothing", said.c_str());
            tally.add ("timing finding at the offset heard, notes moved -50/-25/0/+25/+50 ms at 100 and 130 bpm (sure = a finding)", line.group,
                       line.half, line.family, right, timing != nullptr, shiftWhy);
        }
    });

    printStartErrors ("note starts where they are heard, 100 and 130 bpm", errors);
}
} // namespace

void scoreNoteStarts (Tally& tally, const Options& options)
{
    const auto lines = keptOf (corpus (options), options);
    std::mutex lock;
    std::map<std::tuple<Half, std::string, int>, Errors> errors; // half, group, rate
    const double shifts[] { -50.0, -25.0, 0.0, 25.0, 50.0 };

    parallelFor ((int) lines.size(), options.threads, [&] (int i) {
        const auto& line = lines[(size_t) i];
        // Starts, with the line on the grid.
        const auto review = reviewLine (line.audio, line.rate, bpm, line.tonic);
        const auto [e, missed, extra] = matchStarts (line.onsets, review.noteStarts);
        const double med = median (e), worst = e.empty() ? 0.0 : *std::max_element (e.begin(), e.end());
        {
            const std::scoped_lock hold (lock);
            errors[{ line.half, line.group, (int) line.rate }].add (e, missed, extra, (int) line.onsets.size());
        }
        const std::string& where = line.what;
        char why[320];
        std::snprintf (why, sizeof why, "%s (heard %.0f ms after the note-on): median %.1f ms, worst %.1f ms, %d missed, %d extra", where.c_str(),
                       line.lag * 1000.0, med, worst, missed, extra);
        tally.add ("note starts where they are heard (median <= 10 ms, worst <= 20 ms, none missed; sure = judged)", line.group, line.half,
                   line.family, med <= 10.0 && worst <= 20.0 && missed == 0 && extra == 0, review.judged > 0, why);

        // The timing finding with every note moved, judged at the offset heard
        // (the move and the sound's attack lag): about 50 ms behind or ahead at
        // +-50, nothing under the finding's thresholds.
        for (const double shift : shifts)
        {
            const double heard = shift + line.lag * 1000.0;
            const auto expected = expectedAt (heard, bpm);
            if (expected.near)
                continue;
            const auto r = shift == 0.0 ? review : reviewLine (shifted (line.audio, shift, line.rate), line.rate, bpm, line.tonic);
            const auto* timing = findingOf (r, "timing");
            const bool right = timingRight (timing, expected);
            const std::string said = timing != nullptr ? timing->detail.toStdString() : "nothing";
            char shiftWhy[640];
            std::snprintf (shiftWhy, sizeof shiftWhy, "%s shifted %+g ms, heard %+.0f ms (%s): %s", where.c_str(), shift, heard,
                           expected.finding ? (expected.behind ? "behind" : "ahead of") : "nothing", said.c_str());
            tally.add ("timing finding at the offset heard, notes moved -50/-25/0/+25/+50 ms (sure = a finding)", line.group, line.half, line.family, right,
                       timing != nullptr, shiftWhy);
        }
    });

    printStartErrors ("note starts against where they are heard", errors);
    scoreMovedLines (tally, options);
}
} // namespace vesk::accuracy::lines
