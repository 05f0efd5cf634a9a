// The take review on lines played by recorded instruments (Debian's freepats
// trumpet, violin, cello and flute, pitch-shifted into melodies with sox), every
// note placed at a known offset from a 120 bpm grid: where notes start, how late
// or early a line reads, which short notes count and which octave they are in.
#include "brain/analysis/AnalysisTakeReview.h"

#include "testing/AnalysisSignals.h"
#include "testing/RecordedSamples.h"

#include "testing/OneTakeReview.h"
#include "testing/PlayedLines.h"
#include "testing/SungPhrases.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::takereview;
using vesk::brain::analysis::testing::covered;
using vesk::testing::Instrument;
using vesk::testing::PlayedLines;
using vesk::testing::PlayedNote;

namespace
{
constexpr double fs = 44100.0;

// One set of rendered notes per rate for the whole program: each note is a run
// of sox.
PlayedLines& played (double rate = fs)
{
    static vesk::testing::TempFolder folder;
    static std::map<double, std::unique_ptr<PlayedLines>> lines;
    auto& at = lines[rate];
    if (at == nullptr)
        at = std::make_unique<PlayedLines> (folder.file ("played-" + juce::String ((int) rate)), rate);
    return *at;
}

// Notes on the sixteenths of `bpm` from sixteenth `first` on, `lengths` in
// sixteenths (repeating), each `offsetMs` from its sixteenth and `cents` off its
// pitch. Detached notes stop 60 ms before the next; legato ones run 10 ms into it.
std::vector<PlayedNote> placed (const std::vector<double>& midi, const std::vector<int>& lengths, double bpm, double offsetMs, bool legato,
                                double cents = 0.0, int first = 8)
{
    const double sixteenth = 60.0 / bpm / 4.0;
    std::vector<PlayedNote> notes;
    int at = first;
    for (size_t k = 0; k < midi.size(); ++k)
    {
        const int length = lengths[k % lengths.size()];
        notes.push_back ({ midi[k] + cents / 100.0, at * sixteenth + offsetMs / 1000.0, length * sixteenth + (legato ? 0.01 : -0.06) });
        at += length;
    }
    return notes;
}

double endOf (const std::vector<PlayedNote>& notes)
{
    return notes.back().startSeconds + notes.back().seconds + 1.0;
}

struct Melody
{
    Instrument instrument;
    std::vector<double> midi; // in C major, within a few semitones of the recording
};

const std::vector<Melody>& melodies()
{
    static const std::vector<Melody> lines {
        { Instrument::trumpet, { 55, 59, 57, 62, 60, 57, 59, 55 } },
        { Instrument::violin, { 72, 76, 74, 79, 77, 74, 76, 72 } },
        { Instrument::cello, { 43, 47, 45, 50, 48, 45, 47, 43 } },
        { Instrument::flute, { 67, 71, 69, 74, 72, 69, 71, 67 } },
    };
    return lines;
}

const std::vector<int> varied { 4, 5, 4, 6, 5, 4, 7, 4 }; // so the starts fall on every phase of the 20 ms hop

// The note's start less the placement nearest it, in ms.
double startError (const Note& note, const std::vector<PlayedNote>& placements)
{
    double best = 1e9;
    for (const auto& p : placements)
    {
        const double e = (double) note.start / fs - p.startSeconds;
        if (std::abs (e) < std::abs (best))
            best = e;
    }
    return best * 1000.0;
}

// The notes of a whole line, their starts refined.
Notes startsOf (const std::vector<float>& x, double rate)
{
    const auto audio = covered (x);
    const auto track = pitchTrack (audio, rate, 0, (juce::int64) x.size());
    auto found = notesOf (track);
    refineNoteStarts (audio, rate, track, found.notes);
    return found;
}

// A capture folder of one lead vocal track holding the line, reviewed in C major
// at 120 bpm (or `bpm`).
struct RecordedReview : ::testing::Test
{
    void SetUp() override
    {
        if (! PlayedLines::available())
            GTEST_SKIP() << "freepats and sox are installed by scripts/install-deps";
        folder = temp.file ("Sessions/s-1");
        folder.createDirectory();
        song.sampleRate = fs;
        song.key = { "C", "Major", 0.8, "Beat" };
    }

    ReviewedTake review (std::vector<float> audio, double bpm = 120.0)
    {
        song.bpm = bpm;
        song.barSamples = 4.0 * fs * 60.0 / bpm;
        return vesk::testing::reviewOneTake (folder, song, std::move (audio), "Audio 3");
    }

    vesk::testing::TempFolder temp;
    juce::File folder;
    SongModel song;
};

const TakeFinding* findingOf (const ReviewedTake& take, const char* kind)
{
    for (const auto& f : take.findings)
        if (f.kind == kind)
            return &f;
    return nullptr;
}
} // namespace

TEST_F (RecordedReview, NotesStartWhereTheySound)
{
    // Sharp attacks (trumpet, cello) and soft ones (violin's bow, flute's breath),
    // notes apart and joined: every start within 10 ms of where it was placed.
    for (const auto& melody : melodies())
        for (const bool legato : { false, true })
        {
            SCOPED_TRACE (juce::String (nameOf (melody.instrument)) + (legato ? ", legato" : ", detached"));
            const auto notes = placed (melody.midi, varied, 120.0, 0.0, legato);
            const auto x = played().line (melody.instrument, notes, endOf (notes));
            ASSERT_FALSE (x.empty());
            const auto found = startsOf (x, fs);
            ASSERT_EQ (found.notes.size(), notes.size());
            for (size_t k = 0; k < notes.size(); ++k)
                EXPECT_NEAR (startError (found.notes[k], notes), 0.0, 10.0) << "note " << k;
        }
}

TEST_F (RecordedReview, HardTunedLegatoVoicesStartWhereTheirPitchSteps)
{
    // Sung vowels whose pitch steps straight from note to note on one breath, a
    // female line from G4 and a low male one from F2 to D3, at the rates a
    // session runs at: every start within 10 ms of the step.
    struct Line
    {
        const char* what;
        std::vector<double> midi;
        bool male;
    };
    for (const auto& line : { Line { "female", { 67, 71, 69, 74, 72, 69, 71, 67 }, false }, Line { "low male", { 41, 45, 43, 50, 46, 43, 48, 41 }, true } })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (juce::String (line.what) + " at " + juce::String (rate));
            std::vector<vesk::testing::SungNote> notes;
            double at = 1.0;
            for (size_t k = 0; k < line.midi.size(); ++k)
            {
                const double seconds = varied[k] * 0.125;
                notes.push_back ({ line.midi[k], at, seconds });
                at += seconds;
            }
            const auto x = vesk::testing::sungVowels (notes, rate, at + 1.0, vesk::testing::Approach::step, line.male);
            const auto found = startsOf (x, rate);
            ASSERT_EQ (found.notes.size(), notes.size());
            for (size_t k = 0; k < notes.size(); ++k)
                EXPECT_NEAR ((double) found.notes[k].start / rate, notes[k].startSeconds, 0.010) << "note " << k;
        }
}

TEST_F (RecordedReview, LateAndEarlyLinesReadAsTheyArePlayed)
{
    // Every note 50 ms after its sixteenth, on it, or 50 ms before it.
    struct Row
    {
        Instrument instrument;
        double offsetMs;
        const char* direction; // nullptr: no timing finding
    };
    for (const auto& row : { Row { Instrument::trumpet, 50.0, "behind" }, Row { Instrument::trumpet, 0.0, nullptr },
                             Row { Instrument::trumpet, -50.0, "ahead of" }, Row { Instrument::violin, 50.0, "behind" },
                             Row { Instrument::violin, -50.0, "ahead of" } })
    {
        SCOPED_TRACE (juce::String (nameOf (row.instrument)) + " " + juce::String (row.offsetMs) + " ms");
        const auto& melody = *std::find_if (melodies().begin(), melodies().end(), [&] (const Melody& m) { return m.instrument == row.instrument; });
        const auto notes = placed (melody.midi, varied, 120.0, row.offsetMs, true);
        const auto take = review (played().line (row.instrument, notes, endOf (notes)));
        EXPECT_GT (take.phrasesJudgedForPitch, 0);
        const auto* timing = findingOf (take, "timing");
        if (row.direction == nullptr)
        {
            EXPECT_EQ (timing, nullptr) << timing->detail;
            continue;
        }
        ASSERT_NE (timing, nullptr) << take.reason;
        EXPECT_TRUE (timing->detail.endsWith (juce::String (" ms ") + row.direction + " the beat grid throughout; tighten_timing can move its phrases onto the grid."))
            << timing->detail;
        const int ms = timing->detail.fromFirstOccurrenceOf ("about ", false, false).getIntValue();
        EXPECT_GE (ms, 45) << timing->detail;
        EXPECT_LE (ms, 56) << timing->detail;
    }
}

TEST_F (RecordedReview, LegatoGeneralMidiLinesReadAsLateOrEarlyAsTheyArePlayed)
{
    // Lines on the General MIDI sound font's reeds, each note held 30 ms into the
    // next (its start hidden under the last one's release and the synthesiser's
    // room), every note 50 ms after its sixteenth or 50 ms before it.
    namespace rec = vesk::brain::analysis::testing::recorded;
    struct Row
    {
        const char* what;
        int program;
        int base;
        double offsetMs;
        const char* direction;
    };
    const int shape[] { 0, 4, 2, 7, 5, 2, 4, 0 }; // C major from C or G
    for (const auto& row : { Row { "clarinet", 71, 60, 50.0, "behind" }, Row { "clarinet", 71, 60, -50.0, "ahead of" },
                             Row { "alto sax", 65, 60, 50.0, "behind" }, Row { "alto sax", 65, 60, -50.0, "ahead of" },
                             Row { "tenor sax", 66, 55, 50.0, "behind" }, Row { "tenor sax", 66, 55, -50.0, "ahead of" },
                             Row { "oboe", 68, 67, 50.0, "behind" }, Row { "oboe", 68, 67, -50.0, "ahead of" } })
    {
        SCOPED_TRACE (juce::String (row.what) + " " + juce::String (row.offsetMs) + " ms");
        std::vector<rec::MidiNote> notes;
        double at = 4.0; // in sixteenths
        for (size_t k = 0; k < std::size (shape); ++k)
        {
            const double length = varied[k];
            notes.push_back ({ (at + row.offsetMs / 125.0) / 4.0, (length + 0.24) / 4.0, row.base + shape[k] });
            at += length;
        }
        const auto take = review (rec::renderGeneralMidi (row.program, notes));
        EXPECT_GT (take.phrasesJudgedForPitch, 0);
        const auto* timing = findingOf (take, "timing");
        if (timing == nullptr)
        {
            ADD_FAILURE() << "no timing finding: " << take.reason;
            continue;
        }
        EXPECT_TRUE (timing->detail.endsWith (juce::String (" ms ") + row.direction + " the beat grid throughout; tighten_timing can move its phrases onto the grid."))
            << timing->detail;
        const int ms = timing->detail.fromFirstOccurrenceOf ("about ", false, false).getIntValue();
        EXPECT_GE (ms, 40) << timing->detail;
        EXPECT_LE (ms, 65) << timing->detail;
    }
}

TEST_F (RecordedReview, EighthNoteLinesAreJudgedForPitch)
{
    // Twelve eighth notes at 100 to 130 bpm (notes of 0.24 to 0.31 s), and played
    // short (0.17 to 0.19 s): judged, in tune or found 35 cents flat.
    const std::vector<double> line { 60, 62, 64, 65, 67, 65, 64, 62, 60, 64, 67, 64 };
    struct Row
    {
        Instrument instrument;
        double bpm;
        bool legato;
        double cents;
    };
    // (The violin's recording rises in pitch through its first 0.2 s, so its
    // short notes are only checked in tune.)
    for (const auto& row : { Row { Instrument::trumpet, 100.0, true, 0.0 }, Row { Instrument::trumpet, 130.0, true, -35.0 },
                             Row { Instrument::trumpet, 120.0, false, -35.0 }, Row { Instrument::violin, 120.0, true, 0.0 },
                             Row { Instrument::violin, 120.0, false, 0.0 }, Row { Instrument::flute, 110.0, true, -35.0 },
                             Row { Instrument::flute, 120.0, false, -35.0 } })
    {
        SCOPED_TRACE (juce::String (nameOf (row.instrument)) + " at " + juce::String (row.bpm) + " bpm, " + juce::String (row.cents) + " cents");
        std::vector<double> midi;
        for (double m : line)
            midi.push_back (m + (row.instrument == Instrument::trumpet ? -5.0 : row.instrument == Instrument::violin ? 12.0 : 7.0));
        // Each note's pitch drops into C major again: -5 and +7 move the line to G.
        const auto notes = placed (midi, { 2 }, row.bpm, 0.0, row.legato, row.cents);
        song.key = { row.instrument == Instrument::violin ? "C" : "G", "Major", 0.8, "Beat" };
        const auto take = review (played().line (row.instrument, notes, endOf (notes)), row.bpm);
        EXPECT_EQ (take.phrasesJudgedForPitch, take.phrases) << take.reason;
        const auto* pitch = findingOf (take, "pitch");
        if (row.cents == 0.0)
        {
            EXPECT_EQ (pitch, nullptr) << pitch->detail;
            continue;
        }
        ASSERT_NE (pitch, nullptr) << take.reason << " " << take.phrasesJudgedForPitch << "/" << take.phrases;
        EXPECT_TRUE (pitch->detail.contains (" cents flat of the key's scale (median), worst ")) << pitch->detail;
        const int cents = pitch->detail.fromFirstOccurrenceOf ("Notes sit ", false, false).getIntValue();
        EXPECT_GE (cents, 30) << pitch->detail;
        EXPECT_LE (cents, 40) << pitch->detail;
    }
}

TEST_F (RecordedReview, ASpeechLikeLineIsNotJudgedForPitch)
{
    // Syllables as short as the eighth notes above, each gliding a semitone or so
    // the way speech does, with small gaps: no notes, so not judged. (Steeper
    // glides never hold within 0.6 semitones for eight positions anyway.)
    const std::vector<double> pitches { 60, 64, 62, 59, 63, 61, 65, 60, 62, 64, 59, 61 };
    const std::vector<double> glides { 120, -110, 130, 120, -120, 110, -130, 120, -110, 130, 120, -120 };
    for (const auto instrument : { Instrument::trumpet, Instrument::violin })
    {
        SCOPED_TRACE (nameOf (instrument));
        std::vector<PlayedNote> syllables;
        double at = 1.0;
        for (size_t k = 0; k < pitches.size(); ++k)
        {
            const double seconds = 0.26;
            syllables.push_back ({ pitches[k] + (instrument == Instrument::violin ? 12.0 : -5.0), at, seconds, glides[k] });
            at += seconds + 0.04;
        }
        const auto take = review (played().line (instrument, syllables, at + 1.0));
        EXPECT_EQ (take.phrasesJudgedForPitch, 0);
        EXPECT_EQ (take.reason, "Clean and at a healthy level; the delivery is rapped or spoken, so pitch was not judged.");
    }
}

TEST_F (RecordedReview, SpokenSentencesAreNotJudgedForPitch)
{
    // espeak-ng's female voices hold many a syllable's pitch long enough to make
    // notes of 8 to 20 positions; read as a lead vocal, none of it is judged.
    for (const char* voice : { "en-us+f3", "en-us+f4", "en-us+belinda", "en-us+linda", "en-us+Andrea", "en+f2" })
    {
        SCOPED_TRACE (voice);
        auto x = vesk::brain::analysis::testing::recorded::spoken (
            voice, "The morning light was falling on the river while the city slowly woke. Every window held a story of its own, and nobody "
                   "was in a hurry. We walked along the water and talked about the summer that was coming.");
        ASSERT_FALSE (x.empty());
        const auto take = review (std::move (x));
        EXPECT_EQ (take.phrasesJudgedForPitch, 0) << "of " << take.phrases;
        EXPECT_EQ (take.reason, "Clean and at a healthy level; the delivery is rapped or spoken, so pitch was not judged.");
    }
}

TEST_F (RecordedReview, AFlatViolinLineKeepsItsOctave)
{
    // A violin line 35 cents flat whose C5s (read 71.65) are high enough for
    // their period to fall between two lags, at the rates a session runs at.
    const std::vector<double> midi { 72, 71, 69, 72, 74, 72, 67, 72 };
    const auto notes = placed (midi, { 4 }, 120.0, 0.0, false, -35.0);
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto x = played (rate).line (Instrument::violin, notes, endOf (notes));
        ASSERT_FALSE (x.empty());
        const auto track = pitchTrack (covered (x), rate, 0, (juce::int64) x.size());
        int octaveLow = 0;
        for (double v : track.values)
            octaveLow += std::abs (v - 59.65) < 0.5 ? 1 : 0;
        EXPECT_EQ (octaveLow, 0) << "pitch positions read an octave under the C5s";

        const auto found = notesOf (track);
        ASSERT_EQ (found.notes.size(), midi.size());
        for (size_t k = 0; k < midi.size(); ++k)
            EXPECT_NEAR (found.notes[k].midi, midi[k] - 0.35, 0.12) << "note " << k;
    }

    // Its notes rise into pitch, so the median sits a little under 35 cents.
    const auto x = played().line (Instrument::violin, notes, endOf (notes));
    const auto take = review (x);
    const auto* pitch = findingOf (take, "pitch");
    ASSERT_NE (pitch, nullptr) << take.reason;
    EXPECT_TRUE (pitch->detail.contains (" cents flat of the key's scale (median), worst ")) << pitch->detail;
    const int cents = pitch->detail.fromFirstOccurrenceOf ("Notes sit ", false, false).getIntValue();
    EXPECT_GE (cents, 25) << pitch->detail;
    EXPECT_LE (cents, 40) << pitch->detail;
}

TEST_F (RecordedReview, ConsonantLedSyllablesOnTheBeatReadOnTime)
{
    // Sung syllables whose voice starts on each sixteenth at 120 bpm, each led by
    // the noise of an unvoiced consonant before it (s for 90 ms, t and k for 50)
    // or voiced into it (m, n, l, z): the notes start on their voices (within
    // 10 ms at the median), and a line of them is on time. (Before, a line on s
    // read "about 56 ms ahead of" the grid.)
    struct Line
    {
        const char* what;
        const char* consonants;
    };
    for (const auto& line : { Line { "s", "ssssssss" }, Line { "t and k", "tktktktk" }, Line { "every kind", "smtnskzl" } })
    {
        SCOPED_TRACE (line.what);
        const double midi[] { 60, 64, 62, 67, 65, 62, 64, 60 };
        std::vector<vesk::testing::SungVowel> syllables;
        std::vector<double> voiced, starts;
        double at = 1.0;
        for (size_t k = 0; k < std::size (midi); ++k)
        {
            const char c = line.consonants[k];
            const double lead = c == 's' ? 0.09 : c == 'h' ? 0.07 : c == 't' || c == 'k' ? 0.05 : 0.0;
            voiced.push_back (at);
            starts.push_back (at - lead);
            syllables.push_back ({ midi[k], 0.0, "aeiou"[k % 5], c });
            at += varied[k] * 0.125;
        }
        for (size_t k = 0; k < syllables.size(); ++k)
            syllables[k].seconds = k + 1 < syllables.size() ? starts[k + 1] - starts[k] : 0.6;
        std::vector<float> x ((size_t) ((at + 1.5) * fs), 0.0f);
        vesk::testing::singTake (x, fs, starts.front(), syllables, vesk::testing::Singer {});

        const auto found = startsOf (x, fs);
        ASSERT_EQ (found.notes.size(), voiced.size());
        std::vector<double> errors;
        for (size_t k = 0; k < voiced.size(); ++k)
            errors.push_back (std::abs ((double) found.notes[k].start / fs - voiced[k]) * 1000.0);
        std::sort (errors.begin(), errors.end());
        EXPECT_LE (0.5 * (errors[3] + errors[4]), 10.0) << "ms at the median";
        const auto take = review (x);
        EXPECT_GT (take.phrasesJudgedForPitch, 0);
        const auto* timing = findingOf (take, "timing");
        EXPECT_EQ (timing, nullptr) << timing->detail;
    }
}
