#include "brain/analysis/AnalysisSections.h"

#include "testing/AnalysisSignals.h"
#include "testing/RecordedSamples.h"
#include "testing/SungPhrases.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

// Songs of known form played by General MIDI parts of the sound font and a
// recorded drum kit: intro of drums and bass, verse C-Am-F-G on piano, hook
// F-G-Em-Am with the hats moved to the ride and a brass line, verse, hook,
// hook, outro of drums and bass. Arrangers add a part to a repeat; the form
// must hold through it, and through a lead line played loud, soft or not at all.
namespace
{
using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::testing;
namespace rec = vesk::brain::analysis::testing::recorded;

const auto grid120 = grid (rec::rate, 120.0); // bars of two seconds

struct Section
{
    const char* label;
    int bars;
};
const Section form[] { { "intro", 4 }, { "verse", 8 }, { "hook", 8 }, { "verse", 8 }, { "hook", 8 }, { "hook", 8 }, { "outro", 4 } };
constexpr int songBars = 48;
// Sections (by index into the form) that an added part plays in.
const std::vector<int> secondVerse { 3 }, secondVerseAndLastHook { 3, 5 };

const Section& sectionOfBar (int bar, int& index, int& barInSection)
{
    int start = 0;
    for (index = 0; index < (int) std::size (form); ++index)
    {
        if (bar < start + form[index].bars)
            break;
        start += form[index].bars;
    }
    barInSection = bar - start;
    return form[index];
}

int rootOf (int bar)
{
    int index = 0, inSection = 0;
    const auto& s = sectionOfBar (bar, index, inSection);
    const int verseRoots[] { 0, 9, 5, 7 }, hookRoots[] { 5, 7, 4, 9 }; // C Am F G, F G Em Am
    return (juce::String (s.label) == "hook" ? hookRoots : verseRoots)[inSection % 4];
}

bool minorChord (int root) { return root == 9 || root == 4; }

// A part's notes over the bars where `plays` says so.
template <typename Plays>
std::vector<rec::MidiNote> notesOf (const char* part, Plays plays)
{
    std::vector<rec::MidiNote> notes;
    for (int bar = 0; bar < songBars; ++bar)
    {
        if (! plays (bar))
            continue;
        const int root = rootOf (bar);
        const double at = bar * 4.0;
        const int third = minorChord (root) ? 3 : 4;
        const juce::String name (part);
        if (name == "bass")
            for (int beat = 0; beat < 4; ++beat)
                notes.push_back ({ at + beat, 0.9, 36 + root });
        else if (name == "piano")
            for (int half = 0; half < 2; ++half)
                for (const int interval : { 0, third, 7 })
                    notes.push_back ({ at + half * 2.0, 1.9, 60 + root + interval - (root > 6 ? 12 : 0) });
        else if (name == "brass")
        {
            // A line over the hook: chord tones an octave up, a new note every half bar.
            const int tones[] { 7, third, 12, 7 };
            for (int half = 0; half < 2; ++half)
                notes.push_back ({ at + half * 2.0, 1.9, 72 + root + tones[(bar * 2 + half) % 4] - (root > 6 ? 12 : 0) });
        }
        else if (name == "guitar")
            // Strummed eighths on the triad, over the piano's.
            for (int eighth = 0; eighth < 8; ++eighth)
                for (const int interval : { 0, 7, 12, third + 12 })
                    notes.push_back ({ at + eighth * 0.5, 0.45, 52 + root + interval - (root > 6 ? 12 : 0) });
        else // a held part: strings, pad, organ
            for (const int interval : { 0, third, 7, 12 })
                notes.push_back ({ at, 3.95, 60 + root + interval - (root > 6 ? 12 : 0) });
    }
    return notes;
}

const std::map<juce::String, int> programs { { "piano", 0 }, { "bass", 33 }, { "brass", 61 }, { "guitar", 27 }, { "strings", 48 }, { "pad", 89 }, { "organ", 16 } };

bool inSections (int bar, const std::vector<int>& sections)
{
    int index = 0, inSection = 0;
    sectionOfBar (bar, index, inSection);
    return std::find (sections.begin(), sections.end(), index) != sections.end();
}

// The part rendered where it plays (cached: the songs share their parts).
const std::vector<float>& part (const char* name, const std::vector<int>& sections)
{
    static std::map<std::pair<juce::String, std::vector<int>>, std::vector<float>> cache;
    auto [at, fresh] = cache.try_emplace ({ juce::String (name), sections });
    if (fresh)
    {
        at->second = rec::renderGeneralMidi (programs.at (name), notesOf (name, [&] (int bar) { return inSections (bar, sections); }));
        at->second.resize ((size_t) (songBars * 2.0 * rec::rate), 0.0f);
    }
    return at->second;
}

double rmsOver (const std::vector<float>& x, const std::vector<int>& sections)
{
    double sum = 0.0;
    size_t count = 0;
    for (int bar = 0; bar < songBars; ++bar)
        if (inSections (bar, sections))
            for (auto i = (size_t) (bar * 2.0 * rec::rate); i < (size_t) ((bar + 1) * 2.0 * rec::rate) && i < x.size(); ++i, ++count)
                sum += (double) x[i] * x[i];
    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

// Adds `x` at `db` against the piano (RMS where both play).
void mixAgainstPiano (std::vector<float>& out, const std::vector<float>& x, const std::vector<int>& sections, double db)
{
    const auto gain = (float) (rmsOver (part ("piano", { 1, 2, 3, 4, 5 }), sections) / std::max (1e-9, rmsOver (x, sections)) * std::pow (10.0, db / 20.0));
    for (size_t i = 0; i < out.size() && i < x.size(); ++i)
        out[i] += gain * x[i];
}

struct Kit
{
    const char* folder;
    const char *kick, *snare, *hat, *ride;
};
const Kit rockKit { "GMRockKit", "Kick-Med.wav", "Snare-Med.wav", "HatClosed-Med.wav", "Ride-Med.wav" };
const Kit tr808Kit { "TR808EmulationKit", "808_Kick_Long.flac", "808_Snare_1.flac", "808_Hat_Closed.flac", "808_Cymbal.flac" };
const Kit acousticKit { "ColomboAcousticDrumkit", "bassdrum-4mics-br-stereo-normal3.flac", "snare-opaque-normal-mic-normal_shot2.flac",
                        "hihat-closed-1.flac", "crash20i__ride4.flac" };

const std::vector<float>& kitSample (const Kit& kit, const char* file)
{
    return rec::load (juce::File ("/usr/share/hydrogen/data/drumkits").getChildFile (kit.folder).getChildFile (file));
}

// Kick on 1 and 3, snare on 2 and 4, eighths on the hats, on the ride in the hooks.
std::vector<float> drums (const Kit& kit)
{
    std::vector<float> out ((size_t) (songBars * 2.0 * rec::rate), 0.0f);
    for (int bar = 0; bar < songBars; ++bar)
    {
        int index = 0, inSection = 0;
        const bool hook = juce::String (sectionOfBar (bar, index, inSection).label) == "hook";
        for (int beat = 0; beat < 4; ++beat)
        {
            const double t = bar * 2.0 + beat * 0.5;
            rec::place (out, kitSample (kit, beat % 2 == 0 ? kit.kick : kit.snare), t, 0.0, 0.8f);
            for (int e = 0; e < 2; ++e)
                rec::place (out, kitSample (kit, hook ? kit.ride : kit.hat), t + e * 0.25, 0.0, hook ? 0.35f : 0.3f, 0.25);
        }
    }
    return out;
}

struct Arrangement
{
    const Kit* kit = &rockKit; // none: the lmms one-shot song
    std::optional<double> brassDb = 0.0; // the hook's lead line against the piano; none when absent
    const char* added = nullptr;          // a part added to a repeat
    std::vector<int> addedIn;
    double addedDb = -10.0;
    double drumsDb = 0.0; // the kit against the piano
};

std::vector<float> playOneShots (const Arrangement& a);

std::vector<float> play (const Arrangement& a)
{
    if (a.kit == nullptr)
        return playOneShots (a);
    const std::vector<int> all { 0, 1, 2, 3, 4, 5, 6 }, harmony { 1, 2, 3, 4, 5 }, hooks { 2, 4, 5 };
    std::vector<float> out = drums (*a.kit);
    // The kit as loud as the piano, the bass 3 dB under it.
    const auto beat = out;
    std::fill (out.begin(), out.end(), 0.0f);
    mixAgainstPiano (out, beat, harmony, a.drumsDb);
    mixAgainstPiano (out, part ("piano", harmony), harmony, 0.0);
    mixAgainstPiano (out, part ("bass", all), harmony, -3.0);
    if (a.brassDb)
        mixAgainstPiano (out, part ("brass", hooks), hooks, *a.brassDb);
    if (a.added != nullptr)
        mixAgainstPiano (out, part (a.added, a.addedIn), a.addedIn, a.addedDb);
    rec::normalise (out, 0.8f);
    return out;
}

// The same song from lmms one-shots: kit, slap bass, piano chords, a trumpet
// line, a strummed steel guitar, strings. Each sample is played from its own
// pitch (measured by aubiopitch): piano and strings C4, trumpet A4 -6 cents,
// guitar C2 -10 cents, bass D2 +30 cents.
std::vector<float> playOneShots (const Arrangement& a)
{
    const auto& kick = rec::load (rec::lmmsSample ("drums/kick02.ogg"));
    const auto& snare = rec::load (rec::lmmsSample ("drums/snare01.ogg"));
    const auto& hat = rec::load (rec::lmmsSample ("drums/hihat_closed01.ogg"));
    const auto& ride = rec::load (rec::lmmsSample ("drums/ride02.ogg"));
    const auto& bass = rec::load (rec::lmmsSample ("instruments/bassslap01.ogg"));
    const auto& piano = rec::load (rec::lmmsSample ("instruments/piano01.ogg"));
    const auto& trumpet = rec::load (rec::lmmsSample ("instruments/trumpet01.ogg"));
    const auto& guitar = rec::load (rec::lmmsSample ("instruments/steel_guitar01.ogg"));
    const auto& strings = rec::load (rec::lmmsSample ("stringsnpads/strings01.ogg"));
    const size_t length = (size_t) (songBars * 2.0 * rec::rate);
    std::vector<float> beat (length), keys (length), lead (length), bassLine (length), added (length);
    std::vector<int> hooks { 2, 4, 5 }, harmony { 1, 2, 3, 4, 5 }, all { 0, 1, 2, 3, 4, 5, 6 };
    for (int bar = 0; bar < songBars; ++bar)
    {
        int index = 0, inSection = 0;
        const juce::String label = sectionOfBar (bar, index, inSection).label;
        const double t = bar * 2.0;
        const int root = rootOf (bar) > 6 ? rootOf (bar) - 12 : rootOf (bar);
        const int third = minorChord (rootOf (bar)) ? 3 : 4;
        for (int b = 0; b < 4; ++b)
        {
            rec::place (beat, b % 2 == 0 ? kick : snare, t + b * 0.5, 0.0, 0.5f);
            for (int e = 0; e < 2; ++e)
                rec::place (beat, label == "hook" ? ride : hat, t + b * 0.5 + e * 0.25, 0.0, 0.15f, 0.25);
            rec::place (bassLine, bass, t + b * 0.5, root - 2.3, 0.45f, 0.45);
        }
        if (label == "verse" || label == "hook")
            for (int half = 0; half < 2; ++half)
                for (const int interval : { 0, third, 7 })
                    rec::place (keys, piano, t + half * 1.0, root + interval - 0.1, 0.3f, 1.0);
        if (label == "hook")
        {
            const int tones[] { 7, third, 12, 7 };
            for (int half = 0; half < 2; ++half)
                rec::place (lead, trumpet, t + half * 1.0, 60.0 + root + tones[(bar * 2 + half) % 4] - 68.94, 0.3f, 0.95);
        }
        if (a.added != nullptr && inSections (bar, a.addedIn))
        {
            if (juce::String (a.added) == "guitar")
                for (int e = 0; e < 8; ++e)
                    for (const int interval : { 0, 7, 12, third + 12 })
                        rec::place (added, guitar, t + e * 0.25, 48.0 + root + interval - 35.9, 0.2f, 0.24);
            else
                for (const int interval : { 0, third, 7 })
                    rec::place (added, strings, t, root + interval, 0.2f, 2.0);
        }
    }
    const auto against = [&] (std::vector<float>& out, const std::vector<float>& x, const std::vector<int>& where, double db) {
        const auto gain = (float) (rmsOver (keys, where) / std::max (1e-9, rmsOver (x, where)) * std::pow (10.0, db / 20.0));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += gain * x[i];
    };
    std::vector<float> out (length);
    against (out, keys, harmony, 0.0);
    against (out, beat, harmony, a.drumsDb);
    against (out, bassLine, harmony, -3.0);
    if (a.brassDb)
        against (out, lead, hooks, *a.brassDb);
    if (a.added != nullptr)
        against (out, added, a.addedIn, a.addedDb);
    rec::normalise (out, 0.8f);
    return out;
}

juce::String formRead (const std::vector<SectionSpan>& sections)
{
    juce::String list;
    for (const auto& s : sections)
        list << s.startBar << "-" << s.endBar << " " << s.label << " " << s.group << "; ";
    return list.trimEnd();
}

std::vector<SectionSpan> sectionsOf (const Arrangement& a)
{
    return detectSections (extractBarFeatures (covered (play (a)), grid120));
}

// How a read form stands against the written one: truth boundaries missed (a
// boundary within a bar counts), boundaries read where there is none (the
// line between the two hooks in a row may be read or not: the same eight bars
// played twice), bars whose label is wrong, and sections of one material in
// different groups or of different material in one.
struct Score
{
    int missed = 0, extra = 0, wrongLabels = 0, wrongGroups = 0;
    juce::String read;

    bool right() const { return missed + extra + wrongLabels + wrongGroups == 0; }
};

Score score (const std::vector<SectionSpan>& sections)
{
    Score s;
    s.read = formRead (sections);
    std::vector<int> truthStarts;
    int bar = 1;
    for (const auto& f : form)
    {
        if (bar > 1)
            truthStarts.push_back (bar);
        bar += f.bars;
    }
    const auto near = [] (int a, int b) { return std::abs (a - b) <= 1; };
    for (const int t : truthStarts)
        if (t != 37 && std::none_of (sections.begin(), sections.end(), [&] (const SectionSpan& x) { return near (x.startBar, t); }))
            ++s.missed;
    for (const auto& x : sections)
        if (x.startBar > 1 && std::none_of (truthStarts.begin(), truthStarts.end(), [&] (int t) { return near (x.startBar, t); }))
            ++s.extra;

    const juce::String truthGroups[] { "edge", "verse", "hook", "verse", "hook", "hook", "edge" };
    std::map<juce::String, std::set<juce::String>> readOfTruth; // truth group -> read groups of its sections
    std::map<juce::String, std::set<juce::String>> truthOfRead;
    bar = 1;
    for (size_t k = 0; k < std::size (form); ++k)
    {
        std::map<juce::String, int> bars;
        for (int b = bar; b < bar + form[k].bars; ++b)
            for (const auto& x : sections)
                if (x.startBar <= b && b < x.endBar)
                {
                    s.wrongLabels += x.label != form[k].label ? 1 : 0;
                    ++bars[x.group];
                }
        const auto most = std::max_element (bars.begin(), bars.end(), [] (const auto& p, const auto& q) { return p.second < q.second; });
        if (most != bars.end())
        {
            readOfTruth[truthGroups[k]].insert (most->first);
            truthOfRead[most->first].insert (truthGroups[k]);
        }
        bar += form[k].bars;
    }
    for (const auto& [group, reads] : readOfTruth)
        s.wrongGroups += (int) reads.size() - 1;
    for (const auto& [group, truths] : truthOfRead)
        s.wrongGroups += (int) truths.size() - 1;
    return s;
}

void expectForm (const Arrangement& a)
{
    const auto s = score (sectionsOf (a));
    EXPECT_TRUE (s.right()) << "read " << s.read << " (" << s.missed << " boundaries missed, " << s.extra << " extra, " << s.wrongLabels
                            << " bars mislabelled, " << s.wrongGroups << " groups split or joined)";
}
} // namespace

TEST (RecordedSongForm, TheHookIsFoundWithItsLeadLineSoftOrAbsent)
{
    // As loud as the verse, the hook is still the material played most: three
    // times to the verse's two, the last two in a row.
    const std::pair<const Kit*, std::optional<double>> rows[] { { &rockKit, 0.0 }, { &rockKit, -6.0 }, { &rockKit, {} }, { &acousticKit, -10.0 },
                                                                { nullptr, -6.0 }, { nullptr, {} } };
    for (const auto& [kit, brass] : rows)
    {
        Arrangement a;
        a.kit = kit;
        a.brassDb = brass;
        a.drumsDb = kit == nullptr ? -6.0 : 0.0;
        SCOPED_TRACE (juce::String (kit != nullptr ? kit->folder : "lmms one-shots") + ", the brass line "
                      + (brass ? juce::String (*brass) + " dB against the piano" : juce::String ("absent")));
        expectForm (a);
    }
}

TEST (RecordedSongForm, AVerseWithStringsAddedKeepsItsGroupAndLabel)
{
    // Parts added to the second verse (and the last hook) at the levels such
    // parts have under a piano; the second verse was a "bridge" of its own.
    struct Row
    {
        const Kit* kit;
        const char* added;
        double db;
        const std::vector<int>* where;
    };
    const Row rows[] { { &rockKit, "strings", -4.0, &secondVerse }, { &rockKit, "guitar", -4.0, &secondVerseAndLastHook },
                       { &rockKit, "organ", -4.0, &secondVerse }, { &tr808Kit, "guitar", -4.0, &secondVerseAndLastHook },
                       { nullptr, "strings", -4.0, &secondVerse },
                       { nullptr, "guitar", -10.0, &secondVerseAndLastHook } };
    for (const auto& row : rows)
    {
        Arrangement a;
        a.kit = row.kit;
        a.added = row.added;
        a.addedDb = row.db;
        a.addedIn = *row.where;
        SCOPED_TRACE (juce::String (row.kit != nullptr ? row.kit->folder : "lmms one-shots") + ", " + row.added + " at " + juce::String (row.db)
                      + " dB in " + (row.where == &secondVerse ? "verse 2" : "verse 2 and the last hook"));
        expectForm (a);
    }
}

namespace
{
// A lead vocal's own track over the song: in each verse a two-bar phrase of
// eight syllables sung four times, in each hook another tune, higher; the
// second verse the verse tune on other vowels (other words), or a new tune.
std::vector<float> leadVocal (bool newSecondVerse, float level)
{
    const double verseTune[] { 64, 64, 62, 60, 62, 64, 65, 64 }, otherTune[] { 67, 65, 64, 65, 67, 69, 67, 65 },
                 hookTune[] { 72, 71, 69, 67, 69, 71, 72, 72 };
    const char vowels[] { 'a', 'e', 'i', 'o', 'u' };
    std::vector<float> x ((size_t) (songBars * 2.0 * rec::rate), 0.0f);
    vesk::testing::Singer singer;
    singer.level = level;
    int start = 0, verses = 0;
    for (const auto& section : form)
    {
        const juce::String label (section.label);
        verses += label == "verse" ? 1 : 0;
        if (label == "verse" || label == "hook")
            for (int phrase = 0; phrase < section.bars / 2; ++phrase)
            {
                const auto* tune = label == "hook" ? hookTune : verses == 2 && newSecondVerse ? otherTune : verseTune;
                std::vector<vesk::testing::SungVowel> syllables;
                for (int k = 0; k < 8; ++k)
                    syllables.push_back ({ tune[k], k == 7 ? 0.3 : 0.5, vowels[(k * 3 + verses) % 5], k % 2 == 1 ? 't' : (char) 0 });
                vesk::testing::singTake (x, rec::rate, (start + phrase * 2) * 2.0, syllables, singer, (unsigned) (start + phrase));
            }
        start += section.bars;
    }
    return x;
}
} // namespace

TEST (RecordedSongForm, ALeadVocalInTheVersesAndHooksKeepsTheForm)
{
    // The vocal's verse-and-hook cycle repeats as one sixteen-bar stretch, and
    // its verse tune comes back as its hook tune does: neither joins sections,
    // moves a boundary or makes a verse a hook. So too 6 dB softer, and with
    // the second verse on a new tune.
    Arrangement a;
    const auto features = extractBarFeatures (covered (play (a)), grid120);
    const std::tuple<const char*, bool, float> rows[] { { "the verse tune twice", false, 0.3f }, { "6 dB softer", false, 0.15f },
                                                        { "verse 2 on a new tune", true, 0.3f } };
    for (const auto& [what, newTune, level] : rows)
    {
        SCOPED_TRACE (what);
        auto sections = detectSections (features);
        relabelHooksFromVocals (sections, extractBarFeatures (covered (leadVocal (newTune, level)), grid120), &features);
        const auto s = score (sections);
        EXPECT_TRUE (s.right()) << "read " << s.read << " (" << s.missed << " boundaries missed, " << s.extra << " extra, " << s.wrongLabels
                                << " bars mislabelled, " << s.wrongGroups << " groups split or joined)";
    }
}
