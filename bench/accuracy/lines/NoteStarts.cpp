// Note starts against the note-ons, and the timing finding with every note moved
// off the grid, on General MIDI lines of every sound font and on sung lines.
#include "Corpus.h"
#include "Readers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace vesk::accuracy::lines
{
namespace
{
constexpr double bpm = 120.0;
constexpr double sixteenth = 60.0 / bpm / 4.0;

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
std::vector<Placed> melody (int c, bool legato, const int* degrees = steps)
{
    std::vector<Placed> notes;
    int at = 8;
    for (int k = 0; k < 12; ++k)
    {
        const int length = lengths[k % 8];
        notes.push_back ({ at * sixteenth, (at + length) * sixteenth, c + degrees[k] });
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
    std::vector<double> onsets;
    const char* tonic = "C";
};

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
            line.onsets = onsetsOf (notes);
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
    double worstLineMedian = 0.0;
};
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
        std::vector<double> e;
        int missed = 0, extra = 0;
        for (double on : line.onsets)
        {
            double best = 1e9;
            for (double s : review.noteStarts)
                if (std::abs (s - on) < std::abs (best))
                    best = s - on;
            if (std::abs (best) > 0.1)
                ++missed;
            else
                e.push_back (std::abs (best) * 1000.0);
        }
        for (double s : review.noteStarts)
        {
            bool near = false;
            for (double on : line.onsets)
                near = near || std::abs (s - on) <= 0.1;
            extra += near ? 0 : 1;
        }
        const double med = median (e), worst = e.empty() ? 0.0 : *std::max_element (e.begin(), e.end());
        {
            const std::scoped_lock hold (lock);
            auto& at = errors[{ line.half, line.group, (int) line.rate }];
            at.absolute.insert (at.absolute.end(), e.begin(), e.end());
            at.missed += missed;
            at.extra += extra;
            at.notes += (int) line.onsets.size();
            at.worstLineMedian = std::max (at.worstLineMedian, med);
        }
        const std::string& where = line.what;
        char why[256];
        std::snprintf (why, sizeof why, "%s: median %.1f ms, worst %.1f ms, %d missed, %d extra", where.c_str(), med, worst, missed, extra);
        tally.add ("note starts (median <= 10 ms, worst <= 20 ms, none missed; sure = judged)", line.group, line.half,
                   med <= 10.0 && worst <= 20.0 && missed == 0 && extra == 0, review.judged > 0, why);

        // The timing finding with every note moved: +-50 ms reads as behind or
        // ahead by about 50; under the finding's 40 ms nothing is said.
        for (const double shift : shifts)
        {
            const auto r = shift == 0.0 ? review : reviewLine (shifted (line.audio, shift, line.rate), line.rate, bpm, line.tonic);
            const auto* timing = findingOf (r, "timing");
            bool right = timing == nullptr;
            std::string said = "nothing";
            if (timing != nullptr)
            {
                said = timing->detail.toStdString();
                const int ms = timing->detail.fromFirstOccurrenceOf ("about ", false, false).getIntValue();
                const bool behind = timing->detail.contains (" ms behind ");
                right = std::abs (shift) >= 40.0 && behind == (shift > 0.0) && std::abs (ms - std::abs (shift)) <= 12.0;
            }
            else
                right = std::abs (shift) < 40.0;
            char shiftWhy[512];
            std::snprintf (shiftWhy, sizeof shiftWhy, "%s shifted %+g ms: %s", where.c_str(), shift, said.c_str());
            tally.add ("timing finding, notes moved -50/-25/0/+25/+50 ms (sure = a finding)", line.group, line.half, right, timing != nullptr,
                       shiftWhy);
        }
    });

    for (const auto half : { Half::tune, Half::heldOut })
    {
        std::printf ("\nnote starts against the note-ons, %s (ms over every note of the group's lines)\n", nameOf (half));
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
} // namespace vesk::accuracy::lines
