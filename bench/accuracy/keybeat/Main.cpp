// The key and beat accuracy bench: renders the corpus once into the cache
// folder, runs the song analysis's key, the live key estimator and the beat
// tracker (with and without the project tempo) over it, reads the peer's
// readings of the same renders where bench/accuracy/peer wrote them, and
// prints the tables.
//
//   vesk_accuracy_keybeat [--corpus DIR] [--quick] [--render-only]
//                         [--reader song-key|live-key|tempo|beat|bar1|beats] [--group NAME]
//                         [--threads N] [--list] [--kits] [--baseline FILE [--write-baseline]]

#include "bench/accuracy/common/Baseline.h"
#include "bench/accuracy/common/BeatScore.h"
#include "bench/accuracy/common/Corpus.h"
#include "bench/accuracy/common/Render.h"
#include "bench/accuracy/common/Tables.h"
#include "bench/accuracy/keybeat/BeatCorpus.h"
#include "bench/accuracy/keybeat/KeyBeatCorpus.h"
#include "brain/analysis/AnalysisFeatures.h"
#include "brain/base/ParallelFor.h"
#include "brain/moves/Beat.h"
#include "dsp/Keys.h"
#include "dsp/PolyKeyEstimator.h"
#include "testing/RecordedMusic.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace
{
using namespace vesk::accuracy;
namespace analysis = vesk::brain::analysis;
namespace beat = vesk::brain::beat;

// The thresholds the readers' callers act on: the key tools set a key from
// the keys' sure confidence (for the beat's live estimate and the song's key
// alike); the tracker's confidence is under its own when unsure, and the
// accent plan follows no grid under it.
constexpr double keyThreshold = vesk::dsp::keys::sureConfidence;
constexpr double beatThreshold = vesk::brain::beat::sureConfidence;
// Drums alone must read no key: under 0.3 in the song analysis, under the 0.6
// that acts live.
constexpr double drumsAloneSongKey = 0.3;

// The defaults spell C major at confidence 0, which is a valid answer for a song in C, so only
// read tells a reading that was made from one that was not. The tables of our own readers do not
// test it. They leave out the columns of a reader that was not run.
struct KeyReading
{
    bool read = false;
    int tonic = 0;
    bool minor = false;
    double confidence = 0.0;
    // What the reader's confidence was built from, and (live) how far its memory had grown.
    vesk::dsp::keys::Evidence evidence;
    // Only the live reader fills this in. A song-analysis reading keeps 1.0, and that is what the
    // evidence dump prints for it.
    double grown = 1.0;
};

// A tracker that ran and found no grid still has read set, with no beats, no downbeat and
// confidence 0. Such a case stays in the counts and is scored as it stands.
struct BeatReading
{
    bool read = false;
    double bpm = 0.0;
    double confidence = 0.0;
    // Bar 1 is sure only where the grid and its bar position both are.
    double barConfidence = 0.0;
    std::vector<double> beats; // seconds
    // Empty when the tracker found no grid, and in the peer's readings, which carry beats but no
    // downbeat. barRight takes an empty value as wrong, so the bar 1 table has no peer columns.
    std::optional<double> downbeat; // seconds, the first read downbeat
};

// Everything read from one case. main keeps one Result for each case at the same index, so a
// worker writes to its own slot alone. The peer's fields are filled in afterwards, on the main
// thread.
struct Result
{
    KeyReading songKey, liveKey;
    // Through a key change, live: seconds after the change it was first sure
    // of the new key (-1 never), and whether it was ever sure of a third key.
    double newKeySureAfter = -1.0;
    // The old key does not count as a third one, however long after the change the estimator holds
    // on to it.
    bool thirdKeySure = false;
    BeatReading hinted, free;
    // The peer's readings, when it has read the render.
    KeyReading peerKey, peerKrumhansl;
    BeatReading peerBeat;
};

const char* const pitchNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// The double modulo brings a tonic from outside 0 to 11 back into the table, negative ones
// included: 14 gives 2, D, and -1 gives 11, B.
juce::String keyName (int tonic, bool minor)
{
    return juce::String (pitchNames[(tonic % 12 + 12) % 12]) + (minor ? " minor" : " major");
}

// Takes sharp and flat spellings to one pitch class, 0 to 11. A name outside the table gives -1,
// which equals no true tonic, so keyRight counts that reading as wrong instead of as C.
int pitchOf (const juce::String& name)
{
    static const std::map<juce::String, int> names { { "C", 0 }, { "C#", 1 }, { "Db", 1 }, { "D", 2 }, { "D#", 3 }, { "Eb", 3 },
                                                     { "E", 4 }, { "F", 5 }, { "F#", 6 }, { "Gb", 6 }, { "G", 7 }, { "G#", 8 },
                                                     { "Ab", 8 }, { "A", 9 }, { "A#", 10 }, { "Bb", 10 }, { "B", 11 } };
    const auto found = names.find (name);
    return found == names.end() ? -1 : found->second;
}

// The bar grid comes from the case's true tempo and first downbeat, not from the tracker, so an
// error in beat tracking cannot show up as an error in the key. A case without a pulse has no true
// grid and gets bars of four at 120.
KeyReading songKey (const std::vector<float>& samples, const Case& c)
{
    const double bpm = c.hasPulse() ? c.bpm : 120.0;
    const int beats = c.hasPulse() ? c.beatsPerBar : 4;
    analysis::BarGrid grid;
    grid.sampleRate = renderRate;
    grid.bpm = bpm;
    grid.timeSigNum = beats;
    grid.timeSigDen = 4;
    // At 120 bpm a beat is half a second of samples, and a bar of four is two seconds.
    grid.samplesPerBeat = renderRate * 60.0 / bpm;
    grid.barSamples = beats * grid.samplesPerBeat;
    // A first downbeat before the start of the render is moved on by whole bars until it lies at
    // or after sample 0, which keeps the bar lines where they were. With two-second bars, a
    // downbeat at -0.5 s gives an origin of 1.5 s.
    double origin = c.firstDownbeat * renderRate;
    while (origin < 0.0)
        origin += grid.barSamples;
    grid.origin = origin;
    analysis::TimelineAudio audio;
    audio.samples = samples;
    // A single span over the whole render, so no part of the song is left out as unheard.
    audio.covered = { { 0, (juce::int64) samples.size() } };
    const auto e = analysis::keyEvidence (analysis::extractBarFeatures (audio, grid));
    // The confidence is taken from the evidence at its full precision. The copy narrowed to float
    // is kept for the dump, and its order of fit, margin, pitched and movement has to match the
    // fields of keys::Evidence.
    return { true, e.tonic, e.minor, analysis::keyConfidence (e), { (float) e.fit, (float) e.margin, (float) e.pitched, (float) e.movement } };
}

// Streams the render through a new estimator in blocks of 512 and asks for the key once, after the
// last block. The figure is therefore where the live key ends up, not how it wandered on the way;
// liveThroughChange looks at that.
KeyReading liveKey (const std::vector<float>& samples)
{
    vesk::dsp::PolyKeyEstimator estimator;
    estimator.prepare (renderRate);
    // The last block may be short: 1000 samples go in as 512 and then 488.
    for (size_t i = 0; i < samples.size(); i += 512)
        estimator.process (samples.data() + i, (int) std::min<size_t> (512, samples.size() - i));
    const auto key = estimator.estimate();
    // Taken with no audio fed since the estimate, so the evidence and the growth belong to the
    // same state as the key and confidence above.
    const auto reading = estimator.reading();
    return { true, key.tonic, key.mode == vesk::dsp::keys::Mode::minor, key.confidence, reading.evidence, reading.grown };
}

// The live key read every second from a key change on; the song is as long
// in the new key as in the old (plus a second's tail), so the change is at
// the middle of what sounds.
void liveThroughChange (const std::vector<float>& samples, const Case& c, Result& r)
{
    // The one second is the tail added after the last bar. A song of 28 bars in each key at 100
    // bpm lasts 56 * 2.4 + 1 = 135.4 s, which puts the change at 67.2 s, the end of bar 28.
    const double change = (c.seconds - 1.0) / 2.0;
    // The case's tonic is the key after the move, so the old key lies a whole step below it.
    // Adding 10 instead of taking 2 away keeps the modulo from going negative: a new tonic of 5
    // gives 15 % 12 = 3.
    const int from = (c.tonic + 10) % 12;
    vesk::dsp::PolyKeyEstimator estimator;
    estimator.prepare (renderRate);
    const auto step = (size_t) renderRate;
    for (size_t i = 0; i < samples.size(); i += step)
    {
        estimator.process (samples.data() + i, (int) std::min (step, samples.size() - i));
        // The time at the end of the step just fed, since the estimate below has heard all of it.
        // With a change at 67.2 s the first reading looked at is the one at 68 s.
        const double t = (double) (i + step) / renderRate;
        if (t < change)
            continue;
        const auto k = estimator.estimate();
        // An unsure reading is no claim about the key, so it counts neither as having found the
        // new key nor as naming a third one.
        if (k.confidence < keyThreshold)
            continue;
        const bool minor = k.mode == vesk::dsp::keys::Mode::minor;
        if (k.tonic == c.tonic && minor == c.minor)
        {
            // Only the first sure reading sets the time, and the -1 it starts from marks that none
            // has come yet. Without this test each later reading would push the time back.
            if (r.newKeySureAfter < 0.0)
                r.newKeySureAfter = t - change;
        }
        else if (! (k.tonic == from && minor == c.minor))
            r.thirdKeySure = true;
    }
}

// The group also holds the songs cut off at the change, which stay in one key throughout. The id
// is what tells the two apart, so the word in the recipe's name and the word tested here must stay
// the same.
bool throughChange (const Case& c)
{
    return c.group == keybeat::modulationGroup && c.id.contains ("after");
}

// Runs the tracker once and turns its sample positions into seconds, the unit of the true beats
// and of the peer's ticks. A hint of 0 means that no tempo is given.
BeatReading tracked (const std::vector<float>& samples, const Case& c, double hint)
{
    const auto t = beat::track (samples, renderRate, c.beatsPerBar, hint);
    BeatReading r;
    r.read = true;
    // Returns with read set and the rest at its defaults, so a case without a grid counts as a
    // case read and not as one missing.
    if (! t.found)
        return r;
    r.bpm = t.bpm;
    r.confidence = t.confidence;
    // A bar line can be no surer than the grid it lies on: a grid at 0.8 with a downbeat at 0.4
    // gives 0.4. listWrongAndSure relies on this never being above the grid's own confidence.
    r.barConfidence = std::min (t.confidence, t.downbeatConfidence);
    for (double b : t.beats)
        r.beats.push_back (b / renderRate);
    r.downbeat = t.downbeatSample / renderRate;
    return r;
}

// Gives nothing when the peer has no file for the case. When there is a file, each part missing
// from it leaves its reading with read unset, and the tables pass over that reading.
std::optional<Result> peerOf (const juce::File& folder, const Case& c)
{
    const auto file = folder.getChildFile (c.id + ".json");
    if (! file.existsAsFile())
        return std::nullopt;
    const auto json = juce::JSON::parse (file);
    Result r;
    const auto readKey = [] (const juce::var& v) {
        KeyReading k;
        if (! v.isObject())
            return k;
        k.read = true;
        k.tonic = pitchOf (v["key"].toString());
        k.minor = v["scale"].toString() == "minor";
        k.confidence = (double) v["strength"];
        return k;
    };
    r.peerKey = readKey (json["key"]);
    r.peerKrumhansl = readKey (json["krumhansl"]);
    if (const auto rhythm = json["rhythm"]; rhythm.isObject())
    {
        r.peerBeat.read = true;
        // The tempo is taken as it stands. The confidence below is divided by the top of its range
        // to lie on a scale of 0 to 1, so 2.66 becomes 0.5.
        r.peerBeat.bpm = (double) rhythm["bpm"];
        // Its confidence runs from 0 to 5.32.
        r.peerBeat.confidence = (double) rhythm["confidence"] / 5.32;
        if (const auto* ticks = rhythm["ticks"].getArray())
            for (const auto& t : *ticks)
                r.peerBeat.beats.push_back ((double) t);
    }
    return r;
}

// The cases the beat readers score: comping songs carry a tempo only as the
// key readers' project tempo.
bool beatCase (const Case& c)
{
    // hasPulse alone would let the comping and family songs in, as they carry a bpm too. The
    // reading loop and the beat tables all ask this one function, so a case is tracked exactly
    // when it is scored.
    return c.hasPulse() && ! keybeat::compingCase (c) && ! keybeat::familyCase (c);
}

// Reading verdicts ------------------------------------------------------------

bool keyRight (const KeyReading& k, const Case& c)
{
    // In the groups that allow it, the relative key counts as right too: three semitones above a
    // minor tonic, nine above a major one. C major may be read as A minor (0 + 9 = 9), and A minor
    // as C major (9 + 3 = 12, wrapped to 0). A reading in the true mode goes on to the strict test
    // below, so A major for C major is still wrong.
    if (keybeat::relativeCountsRight (c) && k.minor != c.minor)
        return k.tonic == (c.minor ? c.tonic + 3 : c.tonic + 9) % 12;
    return k.tonic == c.tonic && k.minor == c.minor;
}

// The true and the read beats go through the same trim before they are compared. Trimming one list
// alone would leave beats at the opening with nothing to match.
double beatF (const BeatReading& b, const Case& c)
{
    return fMeasure (withoutFirstSeconds (c.beatTimes()), withoutFirstSeconds (b.beats));
}

// Unlike beatF, this gives credit to a steady pulse at another metrical level, such as half or
// double time. A high value beside a low F-measure points to the wrong level, not to lost beats.
double beatAml (const BeatReading& b, const Case& c)
{
    return anyLevelAccuracy (withoutFirstSeconds (c.beatTimes()), withoutFirstSeconds (b.beats));
}

// Bar 1 is right when the tempo is and the read downbeat lies within 70 ms of
// a true one.
bool barRight (const BeatReading& b, const Case& c)
{
    // The tempo is tested as well because a grid at the wrong tempo can still put one downbeat on
    // a true one by chance.
    if (! b.downbeat || tempoRatio (c.bpm, b.bpm) != TempoRatio::right)
        return false;
    const double bar = 60.0 / c.bpm * c.beatsPerBar;
    // The offset is measured round the bar, so a downbeat just before a bar line is as near as one
    // just after it. With two-second bars from 0, a reading at 5.97 s leaves 1.97, which is 0.03
    // from the next line and right. fmod keeps the sign of its first argument, so a reading before
    // the first downbeat has a bar added.
    double d = std::fmod (*b.downbeat - c.firstDownbeat, bar);
    if (d < 0.0)
        d += bar;
    return std::min (d, bar - d) <= 0.07;
}

// An empty string means that the option was not given: no reader or group then means all of them,
// and no baseline means nothing to compare with.
struct Options
{
    juce::String corpus, reader, group, baseline;
    bool quick = false, renderOnly = false, list = false, kits = false, writeBaseline = false;
    // 0 means as many threads as the machine reports. Text that is not a number also ends up here
    // as 0.
    unsigned threads = 0;
};

bool wants (const Options& o, const char* reader)
{
    // "beats" is the three readings of the beat tracker together.
    const bool beatReader = juce::String (reader) == "tempo" || juce::String (reader) == "beat" || juce::String (reader) == "bar1";
    return o.reader.isEmpty() || o.reader == reader || (o.reader == "beats" && beatReader);
}

// Prints one half's key tables and hands their figures to the baseline on the way. A case is
// counted in several rows, by its drums, its family and its own group, so the rows do not add up
// to the corpus.
void printKeyTables (const std::vector<Case>& cases, const std::vector<Result>& results, Half half, const Options& o, bool havePeer, Baseline& baseline)
{
    // Groups: by drums under the chords, then by instrument.
    std::vector<juce::String> groups { "chords alone", "drums 0 dB", "drums +6 dB", "with drums (all)" };
    for (auto f : allFamilies())
        groups.push_back ("family: " + juce::String (nameOf (f)));
    // The set only filters out repeats. The rows keep the order in which the groups first appear
    // in the corpus, so it is the recipes' order that sets the table's. The half is tested before
    // the insert, so a group found only in the other half gets no row here.
    std::set<juce::String> seen;
    for (const auto& c : cases)
        if (c.half == half && c.hasKey() && seen.insert (c.group).second)
            groups.push_back (c.group);
    // The fixed labels are tested before the case's own group name, so a corpus group named like
    // one of them would be counted by its drums instead.
    const auto inGroup = [] (const Case& c, const juce::String& g) {
        if (g == "chords alone")
            return c.drums == "none";
        if (g == "drums 0 dB")
            return c.drums == "0 dB";
        if (g == "drums +6 dB")
            return c.drums == "+6 dB";
        if (g == "with drums (all)")
            return c.drums == "0 dB" || c.drums == "+6 dB";
        if (g.startsWith ("family: "))
            return g.fromFirstOccurrenceOf (": ", false, false) == nameOf (c.family);
        return c.group == g;
    };

    // The headings and the rows below are built apart, under the same tests and in the same order.
    // A column added to one must be added to the other in the same place, or the figures shift
    // under the wrong heading.
    juce::StringArray heading { "group", "n" };
    if (wants (o, "song-key"))
        heading.addArray ({ "song RS", "RU", "WS", "WU" });
    if (wants (o, "live-key"))
        heading.addArray ({ "live RS", "RU", "WS", "WU" });
    // A reader not run reads nothing: none of its columns, nor the peer's
    // matched to it, is printed or kept.
    if (havePeer)
    {
        heading.addArray ({ "peer right", "wrong" });
        if (wants (o, "song-key"))
            heading.add ("WS@song");
        if (wants (o, "live-key"))
            heading.add ("WS@live");
        heading.addArray ({ "krumhansl right", "wrong" });
    }
    BaselineTable table (baseline, "key", half, heading);
    for (const auto& g : groups)
    {
        // The song and live lists take every case of the group, run or not, so n holds whichever
        // reader was chosen. The peer lists take only the cases it has read, so its totals can be
        // smaller than n.
        std::vector<Reading> song, live, peer, krum;
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            if (c.half != half || ! c.hasKey() || ! inGroup (c, g))
                continue;
            song.push_back ({ keyRight (results[i].songKey, c), results[i].songKey.confidence });
            live.push_back ({ keyRight (results[i].liveKey, c), results[i].liveKey.confidence });
            if (results[i].peerKey.read)
                peer.push_back ({ keyRight (results[i].peerKey, c), results[i].peerKey.confidence });
            if (results[i].peerKrumhansl.read)
                krum.push_back ({ keyRight (results[i].peerKrumhansl, c), results[i].peerKrumhansl.confidence });
        }
        // A group without cases in this half, such as a level of drums that a --group run left
        // out, gets no row.
        if (song.empty())
            continue;
        juce::StringArray row { g, count ((int) song.size()) };
        const auto s = confusionOf (song, keyThreshold), l = confusionOf (live, keyThreshold);
        if (wants (o, "song-key"))
            row.addArray ({ count (s.rightSure), count (s.rightUnsure), count (s.wrongSure), count (s.wrongUnsure) });
        if (wants (o, "live-key"))
            row.addArray ({ count (l.rightSure), count (l.rightUnsure), count (l.wrongSure), count (l.wrongUnsure) });
        if (havePeer)
        {
            // With the threshold at 0 nothing is held back as unsure, and only right and wrong are
            // taken from these two.
            const auto p = confusionOf (peer, 0.0), k = confusionOf (krum, 0.0);
            // The peer's strength is on a scale of its own, so our threshold would say nothing
            // about it. If our reader is right and sure 40 times, the peer is cut where it has 40
            // right and sure too, and its wrong readings above that cut are what gets compared.
            const auto atSong = confusionOf (peer, matchedThreshold (peer, s.rightSure));
            const auto atLive = confusionOf (peer, matchedThreshold (peer, l.rightSure));
            row.addArray ({ share (p.right(), p.total()), count (p.total() - p.right()) });
            if (wants (o, "song-key"))
                row.add (count (atSong.wrongSure));
            if (wants (o, "live-key"))
                row.add (count (atLive.wrongSure));
            row.addArray ({ share (k.right(), k.total()), count (k.total() - k.right()) });
        }
        table.add (row);
    }
    std::cout << "\n" << nameOf (half) << " - key: right = tonic and mode; sure at confidence >= " << juce::String (keyThreshold, 2)
              << " (the key tools' threshold)\n"
              << "  song = song analysis (bar chroma, Krumhansl-Kessler), live = PolyKeyEstimator;"
              << (havePeer ? " peer = KeyExtractor default profile, WS@song/live = its wrong readings at the strength that gives it as many right-and-sure as ours" : "")
              << "\n"
              << table.text();

    // Through a key change the live key is never sure of a third key, and
    // sure of the new one within a minute.
    if (wants (o, "live-key"))
    {
        // A plain table, unlike the ones around it: these figures are printed but not handed to
        // the baseline.
        TextTable change ({ "through a key change", "n", "sure of a third key", "sure of the new key within 60 s", "latest (s)" });
        int n = 0, third = 0, inTime = 0;
        double latest = 0.0;
        for (size_t i = 0; i < cases.size(); ++i)
            if (cases[i].half == half && throughChange (cases[i]))
            {
                ++n;
                third += results[i].thirdKeySure ? 1 : 0;
                // A song whose new key was never surely read has -1 here. It must fail the
                // 60-second test and also stand out as the latest, hence the 999. Times of -1, 12
                // and 30 give two in time and a latest of 999.
                const double after = results[i].newKeySureAfter;
                inTime += after >= 0.0 && after <= 60.0 ? 1 : 0;
                latest = std::max (latest, after < 0.0 ? 999.0 : after);
            }
        if (n > 0)
        {
            change.add ({ "live key", count (n), count (third), count (inTime), fixed (latest, 0) });
            std::cout << "\n" << nameOf (half) << " - the live key through a move up a whole step (999: never sure of the new key)\n" << change.text();
        }
    }

    // Drums alone name no key.
    juce::StringArray drumsHeading { "drums alone", "n" };
    if (wants (o, "song-key"))
        drumsHeading.addArray ({ "song >= 0.3", "song max" });
    if (wants (o, "live-key"))
        drumsHeading.addArray ({ "live >= 0.6", "live max" });
    drumsHeading.add ("peer max");
    BaselineTable drums (baseline, "drums alone", half, drumsHeading);
    std::map<juce::String, std::vector<size_t>> byGroup;
    // These cases have no true key, so there is no right or wrong here. What counts is how
    // confident a reader becomes with nothing tonal to hear.
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].half == half && cases[i].drums == "alone")
            byGroup[cases[i].group].push_back (i);
    // The indices are gathered before the total row is put into the map. Adding that row first
    // would make it one of the lists being walked.
    std::vector<size_t> all;
    for (const auto& [g, list] : byGroup)
        all.insert (all.end(), list.begin(), list.end());
    byGroup["(all)"] = all;
    for (const auto& [g, list] : byGroup)
    {
        int songSure = 0, liveSure = 0;
        double songMax = 0.0, liveMax = 0.0, peerMax = 0.0;
        for (auto i : list)
        {
            // The two readers are held to different limits, because a key from the song analysis
            // must already stay under 0.3 while the live one matters from the threshold that acts.
            songSure += results[i].songKey.confidence >= drumsAloneSongKey ? 1 : 0;
            liveSure += results[i].liveKey.confidence >= keyThreshold ? 1 : 0;
            songMax = std::max (songMax, results[i].songKey.confidence);
            liveMax = std::max (liveMax, results[i].liveKey.confidence);
            // A case the peer has not read adds 0 here, so it cannot raise the maximum.
            peerMax = std::max (peerMax, results[i].peerKey.confidence);
        }
        juce::StringArray row { g, count ((int) list.size()) };
        if (wants (o, "song-key"))
            row.addArray ({ count (songSure), fixed (songMax, 2) });
        if (wants (o, "live-key"))
            row.addArray ({ count (liveSure), fixed (liveMax, 2) });
        row.add (havePeer ? fixed (peerMax, 2) : juce::String ("-"));
        drums.add (row);
    }
    if (! all.empty())
        std::cout << "\n" << nameOf (half) << " - key of drums alone (must stay under 0.3 in the song analysis, under 0.6 live)\n" << drums.text();
}

// Prints one half's tempo, beat and bar 1 tables, all judged from the same two runs of the tracker
// on each case, with and without a hint. The reader option selects the tables; it does not change
// how the tracker is run.
void printBeatTables (const std::vector<Case>& cases, const std::vector<Result>& results, Half half, const Options& o, bool havePeer, Baseline& baseline)
{
    std::vector<juce::String> groups;
    std::set<juce::String> seen;
    // Songs that also have a key are put together in one row, as their groups describe harmony and
    // not rhythm. inGroup has to name them in the same way, or that row would stay empty.
    for (const auto& c : cases)
        if (c.half == half && beatCase (c) && seen.insert (c.hasKey() ? juce::String ("songs") : c.group).second)
            groups.push_back (c.hasKey() ? juce::String ("songs") : c.group);
    groups.push_back ("(all)");
    // Then by the family the sound was made by, every group together.
    const juce::String familyRow ("family: ");
    for (const auto family : allFamilies())
        groups.push_back (familyRow + nameOf (family));
    const auto inGroup = [familyRow] (const Case& c, const juce::String& g) {
        if (g.startsWith (familyRow))
            return g == familyRow + nameOf (keybeat::beatFamilyOf (c));
        return g == "(all)" || (c.hasKey() ? juce::String ("songs") : c.group) == g;
    };

    // One table's way of judging a reading. The reader name is both what --reader is matched with
    // and the name the table has in the baseline, so changing it cuts the link to figures already
    // stored.
    struct Kind
    {
        const char* reader;
        const char* title;
        std::function<bool (const BeatReading&, const Case&)> right;
    };
    const std::vector<Kind> kinds {
        { "tempo", "tempo: right = within 4 %", [] (const BeatReading& b, const Case& c) { return tempoRatio (c.bpm, b.bpm) == TempoRatio::right; } },
        { "beat", "beat phase: right = F-measure (+-70 ms) >= 0.8", [] (const BeatReading& b, const Case& c) { return beatF (b, c) >= 0.8; } },
        { "bar1", "bar 1: right = tempo right and the downbeat within 70 ms of a true one", barRight },
    };
    for (const auto& kind : kinds)
    {
        if (! wants (o, kind.reader))
            continue;
        const bool isBar = juce::String (kind.reader) == "bar1";
        juce::StringArray heading { "group", "n", "hint RS", "RU", "WS", "WU", "free RS", "RU", "WS", "WU" };
        if (juce::String (kind.reader) == "beat")
            heading.addArray ({ "AMLt hint", "free" });
        if (havePeer && ! isBar)
        {
            heading.addArray ({ "peer right", "wrong", "WS@free" });
            if (juce::String (kind.reader) == "beat")
                heading.add ("peer AMLt");
        }
        BaselineTable table (baseline, kind.reader, half, heading);
        for (const auto& g : groups)
        {
            std::vector<Reading> hinted, free, peer;
            double amlHint = 0.0, amlFree = 0.0, amlPeer = 0.0;
            for (size_t i = 0; i < cases.size(); ++i)
            {
                const auto& c = cases[i];
                if (c.half != half || ! beatCase (c) || ! inGroup (c, g))
                    continue;
                // Bar 1 is judged by the lower of the grid's and the downbeat's confidence, while
                // tempo and beat are judged by the grid's alone. A sure grid with a doubtful bar
                // line is then sure in two tables and unsure in the third.
                const auto sureness = [isBar] (const BeatReading& b) { return isBar ? b.barConfidence : b.confidence; };
                // The hinted and free lists grow together, so the check for an empty hinted list
                // further down also guards the division by the size of the free one.
                hinted.push_back ({ kind.right (results[i].hinted, c), sureness (results[i].hinted) });
                free.push_back ({ kind.right (results[i].free, c), sureness (results[i].free) });
                amlHint += beatAml (results[i].hinted, c);
                amlFree += beatAml (results[i].free, c);
                if (results[i].peerBeat.read)
                {
                    peer.push_back ({ kind.right (results[i].peerBeat, c), results[i].peerBeat.confidence });
                    amlPeer += beatAml (results[i].peerBeat, c);
                }
            }
            if (hinted.empty())
                continue;
            const auto h = confusionOf (hinted, beatThreshold), f = confusionOf (free, beatThreshold);
            juce::StringArray row { g, count ((int) hinted.size()), count (h.rightSure), count (h.rightUnsure), count (h.wrongSure),
                                    count (h.wrongUnsure), count (f.rightSure), count (f.rightUnsure), count (f.wrongSure), count (f.wrongUnsure) };
            // These are means over the group's cases, not counts: three cases that sum to 2.7
            // print as 0.90.
            if (juce::String (kind.reader) == "beat")
                row.addArray ({ fixed (amlHint / (double) hinted.size(), 2), fixed (amlFree / (double) free.size(), 2) });
            if (havePeer && ! isBar)
            {
                const auto p = confusionOf (peer, 0.0);
                const auto atFree = confusionOf (peer, matchedThreshold (peer, f.rightSure));
                row.addArray ({ share (p.right(), p.total()), count (p.total() - p.right()), count (atFree.wrongSure) });
                // One reading anywhere in the corpus turns on the peer's columns, so a group may
                // still have none of its own. It shows a dash instead of dividing by zero.
                if (juce::String (kind.reader) == "beat")
                    row.add (peer.empty() ? juce::String ("-") : fixed (amlPeer / (double) peer.size(), 2));
            }
            table.add (row);
        }
        std::cout << "\n" << nameOf (half) << " - " << kind.title << "; sure at confidence >= " << juce::String (beatThreshold, 2)
                  << (isBar ? " of the grid and of its bar 1 (downbeatConfidence) alike" : "") << " (under it the tracker is unsure)\n"
                  << "  beat::track with the project tempo (hint: the true one, or 120 in the group \"project at 120\") and without one (free)"
                  << (havePeer && ! isBar ? "; peer = RhythmExtractor2013 multifeature, no tempo; WS@free = its wrong readings at the confidence that gives it as many right-and-sure as ours free" : "")
                  << "\n"
                  << table.text();
    }

    if (wants (o, "tempo"))
    {
        // Splits the wrong tempos by how they are wrong, since a tempo at half or double keeps the
        // pulse while one at 2/3 breaks it: 120 read as 60 is an octave error, 120 read as 80 is
        // not.
        BaselineTable ratios (baseline, "tempo ratios", half, { "tempo ratios", "n", "right", "octave", "non-octave", "other", "non-octave conf >= 0.5" });
        for (int who = 0; who < 3; ++who)
        {
            int n = 0, right = 0, octave = 0, nonOctave = 0, other = 0, sure = 0;
            for (size_t i = 0; i < cases.size(); ++i)
            {
                const auto& c = cases[i];
                // The same count serves our two readings and the peer's. Cases not read are
                // skipped, so the peer's n can be smaller than ours.
                const auto& b = who == 0 ? results[i].hinted : who == 1 ? results[i].free : results[i].peerBeat;
                if (c.half != half || ! beatCase (c) || ! b.read)
                    continue;
                ++n;
                switch (tempoRatio (c.bpm, b.bpm))
                {
                    case TempoRatio::right: ++right; break;
                    case TempoRatio::octave: ++octave; break;
                    case TempoRatio::nonOctave:
                        ++nonOctave;
                        // Sureness is counted for this kind of error alone, which is what the last
                        // column shows.
                        sure += b.confidence >= beatThreshold ? 1 : 0;
                        break;
                    case TempoRatio::other: ++other; break;
                }
            }
            if (n > 0)
                ratios.add ({ who == 0 ? "ours, hint" : who == 1 ? "ours, free" : "peer", count (n), count (right), count (octave), count (nonOctave),
                              count (other), count (sure) });
        }
        std::cout << "\n" << nameOf (half) << " - tempo errors: octave = x2 or x1/2; non-octave = x3/2, x2/3, x4/3, x3/4\n" << ratios.text();
    }
}

// Goes by the same verdicts and thresholds as the tables, so each line printed here is one of the
// cases behind their WS columns. The readers that were not asked for print nothing.
void listWrongAndSure (const std::vector<Case>& cases, const std::vector<Result>& results, const Options& o)
{
    std::cout << "\nWrong and sure, every case:\n";
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto& r = results[i];
        const auto line = [&c] (const char* reader, const juce::String& truth, const juce::String& read, double confidence) {
            std::cout << "  " << nameOf (c.half) << "  " << reader << "  " << c.id << "  (" << c.source << "): " << truth << " read as " << read
                      << " at " << juce::String (confidence, 2) << "\n";
        };
        if (c.hasKey())
        {
            if (wants (o, "song-key") && ! keyRight (r.songKey, c) && r.songKey.confidence >= keyThreshold)
                line ("song key", keyName (c.tonic, c.minor), keyName (r.songKey.tonic, r.songKey.minor), r.songKey.confidence);
            if (wants (o, "live-key") && ! keyRight (r.liveKey, c) && r.liveKey.confidence >= keyThreshold)
                line ("live key", keyName (c.tonic, c.minor), keyName (r.liveKey.tonic, r.liveKey.minor), r.liveKey.confidence);
        }
        if (! beatCase (c))
            continue;
        for (int h = 0; h < 2; ++h)
        {
            const auto& b = h == 0 ? r.hinted : r.free;
            // This passes over no bar 1 error that the last branch would list, since the bar's
            // confidence is at most the grid's.
            if (b.confidence < beatThreshold)
                continue;
            const auto truth = juce::String (c.bpm, 1) + " bpm";
            // At most one line for each reading, with the most basic error first: a wrong tempo
            // usually spoils the beats, and both spoil bar 1. A reader that was not asked for is
            // passed over, so with --reader bar1 a wrong tempo is listed as a wrong bar 1.
            if (wants (o, "tempo") && tempoRatio (c.bpm, b.bpm) != TempoRatio::right)
                line (h == 0 ? "tempo, hint" : "tempo, free", truth, juce::String (b.bpm, 1), b.confidence);
            else if (wants (o, "beat") && beatF (b, c) < 0.8)
                line (h == 0 ? "beat, hint" : "beat, free", truth, "F " + juce::String (beatF (b, c), 2), b.confidence);
            else if (wants (o, "bar1") && ! barRight (b, c) && b.barConfidence >= beatThreshold)
            {
                const double beatLength = 60.0 / c.bpm;
                // Tells on which beat of the true bar the tracker put its bar 1. At 120 bpm in
                // four, with the first downbeat at 0, a reading at 4.5 s leaves 0.5 s, which is
                // 0.5 / 0.5 + 1 = beat 2.
                double d = std::fmod (b.downbeat.value_or (0.0) - c.firstDownbeat, beatLength * c.beatsPerBar);
                if (d < 0.0)
                    d += beatLength * c.beatsPerBar;
                line (h == 0 ? "bar 1, hint" : "bar 1, free", "downbeat", "beat " + juce::String (d / beatLength + 1.0, 2), b.barConfidence);
            }
        }
    }
}
} // namespace

// Runs in stages that build on each other: options, renders, readings, the peer's readings, tables
// and last the baseline. It returns 2 for options that cannot be used or choose no material, and 1
// for a baseline that cannot be written or, with --render-only, a failed render. In a full run a
// failed render is reported in the corpus line and its case is left out.
int main (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        // Takes the next argument and moves the loop's index past it, so a value is not read again
        // as an option. An option at the end of the line without its value gets an empty string,
        // the same as not giving it.
        const auto next = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (a == "--corpus")
            o.corpus = next();
        else if (a == "--quick")
            o.quick = true;
        else if (a == "--render-only")
            o.renderOnly = true;
        else if (a == "--reader")
            o.reader = next();
        else if (a == "--group")
            o.group = next();
        else if (a == "--threads")
            o.threads = (unsigned) next().getIntValue();
        else if (a == "--kits")
            o.kits = true;
        else if (a == "--list")
            o.list = true;
        else if (a == "--baseline")
            o.baseline = next();
        else if (a == "--write-baseline")
            o.writeBaseline = true;
        else
        {
            std::cerr << "Unknown option " << a << ". Options: --corpus DIR, --quick, --render-only, --reader "
                         "song-key|live-key|tempo|beat|bar1|beats, --group NAME, --threads N, --list, --kits, --baseline FILE, --write-baseline.\n";
            return 2;
        }
    }
    // Refused before anything is rendered. Figures from part of the corpus would otherwise replace
    // those of the whole, and later runs would be compared with them.
    if (o.writeBaseline && (o.baseline.isEmpty() || o.quick || o.group.isNotEmpty()))
    {
        std::cerr << "--write-baseline needs --baseline FILE and a run of the whole corpus (no --quick, no --group).\n";
        return 2;
    }
    const juce::StringArray readers { "song-key", "live-key", "tempo", "beat", "bar1", "beats" };
    // A misspelt reader would match nothing in wants, and the run would end with no tables and no
    // error. A misspelt group can be caught only once the recipes are known, further down.
    if (o.reader.isNotEmpty() && ! readers.contains (o.reader))
    {
        std::cerr << "There is no reader " << o.reader << "; the readers are " << readers.joinIntoString (", ") << ".\n";
        return 2;
    }

    // This bench's renders, readings and manifest; the number changes with the
    // corpus, so a changed recipe never reads an old render. The beat material
    // of its own keeps a folder of its own.
    const auto corpus = corpusFolder (o.corpus);
    const auto folder = corpus.getChildFile ("keybeat-4");
    const auto beatFolder = corpus.getChildFile ("beats-1");
    // hardware_concurrency may return 0 when the number is not known, so at least one thread is
    // asked for.
    vesk::brain::FixedThreadCount platform (o.threads > 0 ? o.threads : std::max (1u, std::thread::hardware_concurrency()));

    // The recipes' render functions hold a reference to this object, so it has to outlive the loop
    // that calls them.
    keybeat::Material material (corpus, folder.getChildFile ("renders"));
    const auto started = std::chrono::steady_clock::now();
    // Atomic because the render workers count into them at the same time.
    std::atomic<int> made { 0 }, failed { 0 };
    std::vector<Case> cases;
    // Filled side by side with cases and read by the same index, because the renders and peer
    // readings of the two corpora lie in different folders.
    std::vector<juce::File> caseFolders; // the bench folder of each case
    bool anyChosen = false;
    for (const auto& [where, all] : { std::pair { folder, keybeat::recipes (material) }, std::pair { beatFolder, keybeat::beatRecipes (material) } })
    {
        const auto renders = where.getChildFile ("renders");
        renders.createDirectory();
        // Renders and readings no recipe makes any more are dropped.
        {
            // The ids come from all the recipes, not from those chosen below. Taking the chosen
            // ones would make a --quick or --group run delete the rest of the cache.
            std::set<juce::String> ids;
            for (const auto& r : all)
                ids.insert (r.truth.id);
            for (const auto& [sub, extension] : { std::pair { "renders", ".wav" }, std::pair { "peer-readings", ".json" } })
                for (const auto& f : where.getChildFile (sub).findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension))
                    if (ids.count (f.getFileNameWithoutExtension()) == 0)
                        f.deleteFile();
        }
        // These point into the recipes of this turn of the loop and are used only within it. What
        // is needed later, the truth, is copied into cases.
        std::vector<const keybeat::Recipe*> chosen;
        // The group name "songs" stands for every case with a key, whatever its own group, as in
        // the beat tables. With --quick and --group together a recipe has to meet both.
        for (const auto& r : all)
            if ((! o.quick || r.quick) && (o.group.isEmpty() || r.truth.group == o.group || (o.group == "songs" && r.truth.hasKey())))
                chosen.push_back (&r);
        anyChosen = anyChosen || ! chosen.empty();

        // Render what the cache lacks.
        vesk::brain::parallelFor (
            chosen.size(),
            [&] (std::uint64_t i) {
                // The id is the whole cache key: a file of that name is used as it is, with no
                // look at how it was made. A change to a recipe that leaves its id alone needs a
                // new folder number to take effect.
                const auto file = renders.getChildFile (chosen[i]->truth.id + ".wav");
                if (file.existsAsFile())
                    return;
                const auto samples = chosen[i]->render();
                // A kit or font that played nothing is a failed render, not a silent case.
                if (vesk::testing::recorded::rms (samples) < 1e-4 || ! writeRender (file, samples))
                    ++failed;
                else
                    ++made;
            },
            platform);
        // Gathered after the workers are done and in the order of the recipes, so the order of
        // cases does not depend on which thread finished first. A failed render has no file and
        // drops out here, before the manifest and the readers.
        std::vector<Case> here;
        for (const auto* r : chosen)
            if (renders.getChildFile (r->truth.id + ".wav").existsAsFile())
                here.push_back (r->truth);
        // Holds the cases of this run only, so after a --quick or --group run it lists that part
        // of the corpus.
        writeManifest (where.getChildFile ("manifest.tsv"), here);
        for (const auto& c : here)
        {
            cases.push_back (c);
            caseFolders.push_back (where);
        }
    }
    if (! anyChosen)
    {
        std::cerr << "No material in group " << o.group << ".\n";
        return 2;
    }
    const auto renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    {
        std::map<std::pair<int, juce::String>, int> sizes;
        for (const auto& c : cases)
            ++sizes[{ (int) c.half, c.hasKey() ? "key: " + c.group : "beat: " + c.group }];
        TextTable table ({ "corpus", "TUNE", "HELD-OUT" });
        std::set<juce::String> names;
        for (const auto& [k, n] : sizes)
            names.insert (k.second);
        // Looking up a half that lacks the group adds an entry of 0, which is the count to print.
        // The names were gathered first, so no loop is walking the map while it grows.
        for (const auto& name : names)
            table.add ({ name, count (sizes[{ 0, name }]), count (sizes[{ 1, name }]) });
        std::cout << "Corpus in " << folder.getFullPathName() << " and " << beatFolder.getFileName() << ": " << cases.size() << " renders (" << made.load() << " made now in "
                  << juce::String (renderSeconds, 1) << " s" << (failed > 0 ? ", " + juce::String (failed.load()) + " failed" : juce::String())
                  << ")\n"
                  << table.text();
    }
    if (o.kits)
    {
        std::cout << "\nKits: kick, snare, hat, ride as picked by name\n";
        // Kits played from a sound font are passed over, as are those that could not be loaded.
        for (const auto& k : keybeat::kits())
            if (const auto* kit = material.kit (k.name); kit != nullptr && kit->soundFont == juce::File())
                std::cout << "  " << nameOf (k.half) << "  " << k.name << ": " << kit->pieceNames[0] << " | " << kit->pieceNames[1] << " | "
                          << kit->pieceNames[2] << " | " << kit->pieceNames[3] << "\n";
    }
    if (o.renderOnly)
        return failed > 0 ? 1 : 0;

    // These decide whether the readers run and whether their tables are printed, so a table is not
    // printed for readings that were not made.
    const bool keys = wants (o, "song-key") || wants (o, "live-key");
    const bool beats = wants (o, "tempo") || wants (o, "beat") || wants (o, "bar1");
    // Sized in full before the workers start. Each of them writes to its own element, so no lock
    // is needed and nothing moves under them.
    std::vector<Result> results (cases.size());
    const auto readStart = std::chrono::steady_clock::now();
    vesk::brain::parallelFor (
        cases.size(),
        [&] (std::uint64_t i) {
            const auto& c = cases[i];
            const auto samples = readRender (caseFolders[i].getChildFile ("renders").getChildFile (c.id + ".wav"));
            auto& r = results[i];
            // Drums alone have no key to find, but they are read all the same to see that no key
            // is named.
            if (keys && (c.hasKey() || c.drums == "alone"))
            {
                if (wants (o, "song-key"))
                    r.songKey = songKey (samples, c);
                if (wants (o, "live-key"))
                    r.liveKey = liveKey (samples);
                // A second pass over the song with an estimator of its own, because liveKey keeps
                // only the state at the end and cannot tell when the new key was first sure.
                if (wants (o, "live-key") && throughChange (c))
                    liveThroughChange (samples, c, r);
            }
            if (beats && beatCase (c))
            {
                // The hint is the project's tempo where the case sets one, even if it is not the
                // song's, and the true tempo otherwise. Scoring goes by the true tempo in both
                // cases.
                r.hinted = tracked (samples, c, c.projectBpm > 0.0 ? c.projectBpm : c.bpm);
                r.free = tracked (samples, c, 0.0);
            }
        },
        platform);
    bool havePeer = false;
    const auto peerFolder = folder.getChildFile ("peer-readings");
    for (size_t i = 0; i < cases.size(); ++i)
        if (const auto peer = peerOf (caseFolders[i].getChildFile ("peer-readings"), cases[i]))
        {
            havePeer = true;
            // Only the peer's three fields are copied. Assigning the whole Result would wipe out
            // the readings our own readers have just made.
            results[i].peerKey = peer->peerKey;
            results[i].peerKrumhansl = peer->peerKrumhansl;
            results[i].peerBeat = peer->peerBeat;
        }
    std::cout << "Our readers took " << juce::String (std::chrono::duration<double> (std::chrono::steady_clock::now() - readStart).count(), 1)
              << " s" << (havePeer ? "; the peer's readings are from " + peerFolder.getFullPathName() : "; no peer readings found") << ".\n";

    // VESK_KEY_EVIDENCE=file and VESK_LIVE_KEY_EVIDENCE=file: each key reader's
    // evidence, case by case, with its confidence rule in the first line, to
    // fit the rule on (fit-key-confidence.py).
    for (const auto& [variable, reader] : { std::pair { "VESK_KEY_EVIDENCE", "song-key" }, std::pair { "VESK_LIVE_KEY_EVIDENCE", "live-key" } })
        if (const char* dump = std::getenv (variable); dump != nullptr && wants (o, reader))
        {
            const bool live = juce::String (reader) == "live-key";
            // The rule the confidence was worked out with goes into the dump's first line, so a
            // fit starts from the values in use. Its fields are written in a fixed order without
            // names, so whatever reads the line depends on that order.
            const auto& rule = live ? vesk::dsp::PolyKeyEstimator::liveRule : analysis::songKeyRule;
            std::ofstream out (dump);
            out << "# rule\t" << rule.fitNone << "\t" << rule.fitFull << "\t" << rule.marginAtTie << "\t" << rule.marginFull << "\t" << rule.pitchedNone << "\t"
                << rule.pitchedFull << "\t" << rule.movementFull << "\t" << vesk::dsp::keys::sureConfidence << "\n";
            out << "half\tfamily\tgroup\tid\tdrums\tright\tconfidence\tfit\tmargin\tpitched\tmovement\tgrown\ttruth\tread\n";
            // Cases this reader did not read are left out. Drums alone are kept, with 0 under
            // right and a dash as the truth, since the rule must also learn to stay unsure on
            // them.
            for (size_t i = 0; i < cases.size(); ++i)
                if (const auto& k = live ? results[i].liveKey : results[i].songKey; k.read)
                {
                    const auto& c = cases[i];
                    const auto& e = k.evidence;
                    out << nameOf (c.half) << "\t" << nameOf (c.family) << "\t" << c.group << "\t" << c.id << "\t" << c.drums << "\t"
                        << (c.hasKey() && keyRight (k, c) ? 1 : 0) << "\t" << k.confidence << "\t" << e.fit << "\t" << e.margin << "\t" << e.pitched << "\t"
                        << e.movement << "\t" << k.grown << "\t" << (c.hasKey() ? keyName (c.tonic, c.minor) : juce::String ("-")) << "\t"
                        << keyName (k.tonic, k.minor) << "\n";
                }
        }

    // A partial run's figures are not the corpus's: nothing to compare.
    Baseline baseline (o.quick || o.group.isNotEmpty() || o.baseline.isEmpty() ? juce::File()
                                                                                 : juce::File::getCurrentWorkingDirectory().getChildFile (o.baseline));
    // An empty file means that there is nothing to compare with. Otherwise a relative path was
    // taken from the working directory, and an absolute one is used as it is.
    if (baseline.file() != juce::File())
        std::cout << "Beside each figure, its change from " << baseline.file().getFullPathName() << "; \"(new)\" marks a group it does not have.\n";
    for (const auto half : { Half::tune, Half::heldOut })
    {
        if (keys)
            printKeyTables (cases, results, half, o, havePeer, baseline);
        if (beats)
            printBeatTables (cases, results, half, o, havePeer, baseline);
    }
    if (o.list)
        listWrongAndSure (cases, results, o);
    if (o.writeBaseline)
    {
        // Comes after the tables, because they are what hands the run's figures to the baseline.
        // The argument says that only some of the readers were run, so this run has no figures for
        // the others' tables.
        if (! baseline.write (o.reader.isNotEmpty()))
        {
            std::cerr << "Could not write the baseline " << baseline.file().getFullPathName() << ".\n";
            return 1;
        }
        std::cout << "\nThe baseline " << baseline.file().getFullPathName() << " now holds this run's figures.\n";
    }
    return 0;
}
