// The take review of whole capture folders: which tracks are reviewed, the
// findings of sung takes, separated vocals, key names and the review's JSON.
#include "brain/analysis/AnalysisTakeReview.h"

#include "brain/analysis/AnalysisStems.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/SungPhrases.h"
#include "testing/TempFolder.h"
#include "testing/TuneSignals.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

using namespace vesk::brain::analysis;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;
using vesk::testing::singLine;

namespace
{
// The rate the fixture gives both its captures and its song, unless a test passes add another one.
constexpr double fs = 44100.0;

// Rounding rather than truncating keeps a time that floating point cannot hold exactly from
// landing one frame early. at (0.5) is 22050.
size_t at (double seconds)
{
    return (size_t) std::llround (seconds * fs);
}

// Four half-second notes of a C major arpeggio, `cents` off the scale.
void arpeggio (std::vector<float>& x, double startSeconds, float level = 0.3f, double cents = 0.0)
{
    // Cents become fractions of a MIDI note: -40 turns 60, 64, 67, 64 into 59.6, 63.6, 66.6, 63.6,
    // so the whole figure shifts and its intervals stay the same.
    std::vector<double> notes;
    for (double midi : { 60.0, 64.0, 67.0, 64.0 })
        notes.push_back (midi + cents / 100.0);
    // The figure lasts two seconds, so one started at 4.0 ends at 6.0. The spacing of the starts
    // is what leaves silence between phrases.
    singLine (x, fs, at (startSeconds), notes, { 0.5 }, level);
}

// googletest builds a fresh fixture for each test, so captures and song edits do not carry over. A
// test fills the folder through add, adjusts song where needed, then passes both to reviewTakes.
struct ReviewFixture : ::testing::Test
{
    void SetUp() override
    {
        folder = temp.file ("Sessions/s-1");
        folder.createDirectory();
        song.sampleRate = fs;
        song.bpm = 120.0;
        // Four beats of half a second at 44100 frames per second. A test that gives add another
        // tempo leaves this and the song's bpm as they are.
        song.barSamples = 88200.0;
        song.key = { "C", "Major", 0.8, "Beat" };
    }

    // Writes a capture of one mono segment and lists its instance in the song.
    void add (const juce::String& id, const juce::String& track, const juce::String& contentClass, std::vector<float> audio,
              double rate = fs, double bpm = 120.0)
    {
        // The audio arrives by value, so moving it leaves the caller's buffer intact; one test
        // passes the same lead to several calls.
        auto segment = CaptureSegment::mono (0, std::move (audio));
        // The grid has to be set before the next line, which copies the segment into the instance
        // it writes.
        segment.onGrid (bpm, rate);
        CaptureFolderWriter (folder).write (CaptureInstance (id, track, 0, rate, { segment }));
        // An empty class writes the capture but keeps it out of the song, which gives a folder
        // entry that the song does not know about.
        if (contentClass.isNotEmpty())
            song.instances.push_back ({ id, track, contentClass, 0.9, 0.0, {} });
    }

    std::vector<float> silence (double seconds) const { return std::vector<float> (at (seconds), 0.0f); }

    // Names stay in review order, so comparing the result also checks the order of the tracks.
    std::vector<juce::String> trackNames (const TakeReview& review) const
    {
        std::vector<juce::String> names;
        for (const auto& t : review.tracks)
            names.push_back (t.track);
        return names;
    }

    vesk::testing::TempFolder temp;
    juce::File folder;
    SongModel song;
};
} // namespace

TEST_F (ReviewFixture, WhichTracksAreReviewedAndTheClosingNotes)
{
    auto lead = silence (8.0);
    arpeggio (lead, 0.5);
    arpeggio (lead, 4.0);
    add ("v1", "Lead Vox", "lead_vocal", lead);
    add ("v2", "Lead Vox (VeskEQ)", "lead_vocal", lead);
    add ("v3", "Adlibs", "adlib_vocal", lead);
    add ("b1", "Beat", "instrumental", lead);
    add ("x1", "Stray", "", lead);
    add ("v4", "Vox 2", "double_or_harmony", lead, 44100.4);
    add ("v5", "Vox 3", "lead_vocal", lead, 44100.5);
    add ("v6", "Silent Vox", "lead_vocal", silence (8.0));
    // An index naming a file that was never written: its loading message stays out.
    auto missing = CaptureSegment::mono (0, lead);
    missing.writeFile = false;
    CaptureFolderWriter (folder).write (CaptureInstance ("v7", "Missing", 0, fs, { missing }));
    song.instances.push_back ({ "v7", "Missing", "lead_vocal", 0.9, 0.0, {} });

    auto review = reviewTakes (folder, song);
    EXPECT_EQ (review.key, "C Major");
    EXPECT_EQ (trackNames (review), (std::vector<juce::String> { "Lead Vox", "Vox 2" }));
    EXPECT_EQ (review.tracks[0].instanceId, "v1");
    EXPECT_FALSE (review.tracks[0].separatedFromMix);
    // The exact list matters: the tracks dropped for their rate, their silence or their missing
    // file leave no note.
    EXPECT_EQ (review.notes, juce::StringArray ("Tracks the arranger made (named with (VeskEQ)) were skipped; their sources are reviewed instead.",
                                                "Adlib tracks are not reviewed: they are short and loose by design."));

    // No lead or double vocal: nothing reviewed, and said so.
    song.instances = { { "b1", "Beat", "instrumental", 0.9, 0.0, {} } };
    song.key = {};
    // The folder still holds the lead captures, so this shows that the song's instance list, not
    // the folder's contents, decides what is reviewed.
    review = reviewTakes (folder, song);
    EXPECT_TRUE (review.tracks.empty());
    EXPECT_EQ (review.key, "");
    EXPECT_EQ (review.notes, juce::StringArray ("No key was found, so pitch was not judged.",
                                                "No lead or double vocal track with a voice in it was found in the capture."));
    const auto json = review.toVar();
    // The counts are present even at zero, so a reader of the JSON need not handle missing keys.
    EXPECT_EQ (juce::JSON::toString (json["summary"], true), R"({"keep": 0, "fixable_in_mix": 0, "consider_rerecording": 0})");

    // A folder without usable captures.
    const auto empty = temp.file ("Sessions/s-2");
    // The folder exists but nothing is written to it. The song still lists an instance, yet the
    // note about unreadable audio takes the place of the one about missing vocals.
    empty.createDirectory();
    review = reviewTakes (empty, song);
    EXPECT_EQ (review.notes, juce::StringArray ("No key was found, so pitch was not judged.", "The capture holds no readable audio."));
    EXPECT_TRUE (review.tracks.empty());
}

// One track carries four takes, each built to give one outcome: clean, flat, late and clipped. A
// bar lasts 6 s at 40 bpm, so 20 s is bar 4.33, 42 s is bar 8 and 62 s is bar 11.33. The two
// phrases of a pair have 2 s of rest between them, while at least 13 s separate one take from the
// next.
TEST_F (ReviewFixture, SungTakesGetTheirFindings)
{
    // At 40 bpm a sixteenth is 375 ms, so notes placed 0.42 of one late read as
    // late whatever 20 ms hop their first pitch reading falls on.
    const double sixteenth = 60.0 / 40.0 / 4.0;
    auto x = silence (80.0);
    arpeggio (x, 1.0);
    arpeggio (x, 5.0); // more than a beat after the first
    arpeggio (x, 20.0, 0.3f, -40.0);
    arpeggio (x, 24.0, 0.3f, -40.0);
    // The notes all belong to C major and sit on pitch, so lateness is the one thing to report.
    // The shift is 0.42 of 375 ms, or 157.5 ms.
    singLine (x, fs, at (42.0 + 0.42 * sixteenth), { 60, 62, 64, 65, 67, 65, 64 }, { sixteenth }); // bar 8
    arpeggio (x, 62.0);
    for (int k = 0; k < 12; ++k) // runs of five full-scale samples
        for (size_t i = 0; i < 5; ++i)
            x[at (62.1 + 0.15 * k) + i] = 1.0f;
    // The 40 bpm goes to the capture's own grid while song.bpm stays at 120. The bars expected
    // below follow the capture's grid.
    add ("v1", "Lead Vox", "lead_vocal", x, fs, 40.0);
    song.sections = { { 0, "verse", "A", 1, 5 }, { 1, "hook", "B", 5, 9 }, { 2, "verse", "A", 9, 11 }, { 3, "hook", "B", 11, 15 } };

    const auto review = reviewTakes (folder, song);
    ASSERT_EQ (review.tracks.size(), 1u);
    const auto& takes = review.tracks[0].takes;
    ASSERT_EQ (takes.size(), 4u);

    EXPECT_EQ (takes[0].verdict, 0);
    EXPECT_EQ (takes[0].reason, "In tune, clean and at a healthy level.");
    EXPECT_EQ (takes[0].phrases, 2);
    EXPECT_EQ (takes[0].phrasesJudgedForPitch, 2);
    EXPECT_EQ (takes[0].section, "verse");
    // One second into a bar of 6 s. Bars count from 1.
    EXPECT_NEAR (takes[0].startBar, 1.0 + 1.0 / 6.0, 0.01);
    // The mean square of a sum of sines with amplitudes 1/k is pi squared over 12. With the
    // arpeggio's level of 0.3 the expected value comes to about -15.7 dB.
    EXPECT_NEAR (takes[0].voiceDb, 20.0 * std::log10 (0.3 * 0.6 * std::sqrt (std::numbers::pi * std::numbers::pi / 12.0)), 1.0);

    ASSERT_EQ (takes[1].findings.size(), 2u) << "one pitch finding per phrase";
    EXPECT_EQ (takes[1].verdict, 1);
    for (const auto& f : takes[1].findings)
    {
        EXPECT_EQ (f.kind, "pitch");
        // The detector reads these notes within a few cents.
        const int cents = f.detail.fromFirstOccurrenceOf ("Notes sit ", false, false).getIntValue();
        // The notes were sung 40 cents flat, so the band is 5 cents either way. Had the wording
        // changed, the search would give an empty string, which reads as 0 and fails here.
        EXPECT_GE (cents, 35) << f.detail;
        EXPECT_LE (cents, 45) << f.detail;
        EXPECT_TRUE (f.detail.contains (" cents flat of the key's scale (median), worst ")) << f.detail;
    }
    // The reason quotes the first finding. Its phrase runs from 20 to 22 s, bars 4.33 to 4.67, so
    // the range shrinks to the single number 4.
    EXPECT_TRUE (takes[1].reason.startsWith ("Bars 4: Notes sit ")) << takes[1].reason;

    ASSERT_EQ (takes[2].findings.size(), 1u);
    EXPECT_EQ (takes[2].findings[0].kind, "timing");
    EXPECT_TRUE (takes[2].findings[0].detail.endsWith (" ms behind the beat grid throughout; tighten_timing can move its phrases onto the grid."))
        << takes[2].findings[0].detail;
    const int ms = takes[2].findings[0].detail.fromFirstOccurrenceOf ("about ", false, false).getIntValue();
    // The band is wide around the true 157.5 ms because these notes run into each other, with no
    // silence to mark where each begins.
    EXPECT_GE (ms, 110);
    EXPECT_LE (ms, 180);

    // Clipped samples may disturb other measurements too, so the test asks for clipping first and
    // leaves room for further findings.
    ASSERT_FALSE (takes[3].findings.empty());
    EXPECT_EQ (takes[3].findings[0].kind, "clipping");
    EXPECT_EQ (takes[3].findings[0].severity, 2);
    // Each run of five samples counts as one place: 12, not 60.
    EXPECT_TRUE (takes[3].findings[0].detail.startsWith ("Hits full scale in 12 places (around bar 11)"));
    // The verdict matches the severity of the clipping finding, 2.
    EXPECT_EQ (takes[3].verdict, 2);
    EXPECT_EQ (takes[3].section, "hook");
}

TEST_F (ReviewFixture, NotesSungLateReadAsLateAsTheyAre)
{
    // Eight detached notes of a C major line, each 0.35 of a sixteenth (43.75 ms)
    // after its sixteenth at 120 bpm.
    const double sixteenth = 0.125;
    auto x = silence (8.0);
    const std::vector<double> midi { 60, 64, 62, 67, 65, 69, 64, 60 };
    // Notes start three sixteenths apart and last two and a half, which leaves 62.5 ms of silence
    // before the next one. That makes each start measurable on its own.
    for (size_t k = 0; k < midi.size(); ++k)
        singLine (x, fs, at (1.0 + (double) (3 * k) * sixteenth + 0.35 * sixteenth), { midi[k] }, { 2.5 * sixteenth });
    add ("v1", "Lead Vox", "lead_vocal", x);

    const auto review = reviewTakes (folder, song);
    ASSERT_EQ (review.tracks.size(), 1u);
    ASSERT_EQ (review.tracks[0].takes.size(), 1u);
    const auto& findings = review.tracks[0].takes[0].findings;
    ASSERT_EQ (findings.size(), 1u);
    EXPECT_EQ (findings[0].kind, "timing");
    // Each start is found to a millisecond or two of where its fade-in begins.
    const auto& detail = findings[0].detail;
    EXPECT_TRUE (detail.startsWith ("Notes land about ")) << detail;
    EXPECT_TRUE (detail.endsWith (" ms behind the beat grid throughout; tighten_timing can move its phrases onto the grid.")) << detail;
    const int ms = detail.fromFirstOccurrenceOf ("about ", false, false).getIntValue();
    // The true shift is 43.75 ms, and the band is far narrower than the one for the joined notes
    // in the test above.
    EXPECT_GE (ms, 43) << detail;
    EXPECT_LE (ms, 46) << detail;
}

// The audio is captured once and the key alone changes from row to row, so any difference in the
// review comes from the key's name.
TEST_F (ReviewFixture, KeyNamesDecideWhetherPitchIsJudged)
{
    auto x = silence (8.0);
    arpeggio (x, 0.5);
    arpeggio (x, 4.0);
    add ("v1", "Lead Vox", "lead_vocal", x);

    struct Row
    {
        const char* name;
        const char* scale;
        const char* keyText;
        bool judged;
        // Null skips the check. An arpeggio of C, E and G does not fit Eb major or Bb minor, so
        // those rows ask whether pitch was judged and not what was found.
        const char* reason;
        // An unknown name such as H is still shown as the key and leaves this note out, although
        // the take's reason says that no key was found. An empty name brings the note in.
        bool noKeyNote;
    };
    for (const auto& row : {
             Row { "C", "Major", "C Major", true, "In tune, clean and at a healthy level.", false },
             Row { "Eb", "Major", "Eb Major", true, nullptr, false },
             Row { "D#", "Major", "D# Major", true, nullptr, false },
             Row { "Bb", "minor", "Bb minor", true, nullptr, false },
             Row { "H", "Major", "H Major", false, "Clean and at a healthy level; no key was found, so pitch was not judged.", false },
             Row { "", "", "", false, "Clean and at a healthy level; no key was found, so pitch was not judged.", true },
         })
    {
        song.key = { row.name, row.scale, 0.8, "Beat" };
        const auto review = reviewTakes (folder, song);
        EXPECT_EQ (review.key, row.keyText);
        EXPECT_EQ (review.notes.contains ("No key was found, so pitch was not judged."), row.noKeyNote) << row.name;
        ASSERT_EQ (review.tracks.size(), 1u) << row.name;
        ASSERT_EQ (review.tracks[0].takes.size(), 1u) << row.name;
        const auto& take = review.tracks[0].takes[0];
        EXPECT_EQ (take.phrasesJudgedForPitch > 0, row.judged) << row.name;
        if (row.reason != nullptr)
        {
            EXPECT_EQ (take.reason, row.reason) << row.name;
        }
    }
}

TEST_F (ReviewFixture, ASeparatedVocalIsReviewedAsItsOwnTrack)
{
    // The mix, and the vocals stem the separation left beside its segment, with
    // some beat leaking through between the phrases.
    auto voice = vesk::tune::testing::noise (fs, 12.0, (float) std::pow (10.0, -38.0 / 20.0), 5);
    // The arpeggios leave two rests of 1.5 s, at 2.5 and 6.0 s, where the -38 dB noise is heard
    // alone and can be measured.
    for (double start : { 0.5, 4.0, 7.5 })
        arpeggio (voice, start);
    // Copied before the thumps are added, so the stem written below holds the voice and its noise
    // without them.
    auto mix = voice;
    // A 50 ms thump at 55 Hz on every beat: half a second is one beat at 120 bpm.
    for (size_t i = 0; i < mix.size(); i += at (0.5))
        for (size_t k = 0; k < at (0.05) && i + k < mix.size(); ++k)
            mix[i + k] += 0.5f * (float) std::sin (2.0 * std::numbers::pi * 55.0 * (double) k / fs);
    add ("b1", "Beat", "mixed_beat_with_vocal", mix);
    ASSERT_TRUE (vesk::testing::writeWav (folder.getChildFile ("b1-0001-vocals.wav"), { voice }, fs));
    // The stem has its own entry, and the last field names the instance it came from. The mix
    // itself is listed too but is not reviewed, hence the single track expected below.
    song.instances.push_back ({ "b1#vocals", "Beat (vocals stem)", "lead_vocal", 0.9, 0.0, "b1" });

    const auto review = reviewTakes (folder, song);
    ASSERT_EQ (review.tracks.size(), 1u);
    const auto& track = review.tracks[0];
    EXPECT_EQ (track.track, "Beat (vocals stem)");
    EXPECT_EQ (track.instanceId, "b1#vocals");
    EXPECT_TRUE (track.separatedFromMix);
    EXPECT_TRUE (track.gate.measured);
    ASSERT_EQ (track.takes.size(), 1u);
    const auto& take = track.takes[0];
    ASSERT_FALSE (take.findings.empty());
    const auto& noise = take.findings[0];
    EXPECT_EQ (noise.kind, "noise");
    const juce::String leak = " (this vocal was separated from a mix, so part of it is likely the beat leaking through)";
    EXPECT_TRUE (noise.detail.endsWith ("; a gate will clear it, and I can switch on VeskEQ's gate." + leak)) << noise.detail;
    // The reason has to equal the finding's text without its closing remark, so the remark is cut
    // off by length before comparing.
    EXPECT_EQ (take.reason, "Bars " + barRange (noise.startBar, noise.endBar) + ": " + noise.detail.dropLastCharacters (leak.length()))
        << "the reason was written before the note on separation";

    ASSERT_EQ (review.notes.size(), 1);
    EXPECT_EQ (review.notes[0], "A vocal in this review was separated from a beat-and-vocal mix, so its levels, noise and pitch include separation "
                                "artefacts. Fixable: record the vocal on its own track. "
                                    + vesk::brain::analysis::separationCaveat());
    const auto json = review.toVar()["tracks"][0];
    EXPECT_TRUE ((bool) json["separatedFromMix"]);
    EXPECT_EQ (json["advice"].toString(), "fixable: record the vocal on its own track. " + vesk::brain::analysis::separationCaveat());
}

namespace
{
// A lead with a clean take, a flat take and a clipped take, and a quiet double
// over bleed; the song in four sections.
void writeGoldenSong (ReviewFixture& f)
{
    // 26 s are 13 bars at 120 bpm. The clean pair starts in bar 1, the flat pair at bar 6 and the
    // clipped arpeggio at bar 11.
    auto lead = f.silence (26.0);
    arpeggio (lead, 0.5);
    arpeggio (lead, 3.5);
    arpeggio (lead, 10.0, 0.3f, -40.0);
    arpeggio (lead, 13.0, 0.3f, -40.0);
    arpeggio (lead, 20.0);
    // Runs of four samples at negative full scale, where the test above used five at positive full
    // scale.
    for (int k = 0; k < 12; ++k)
        for (size_t i = 0; i < 4; ++i)
            lead[at (20.1 + 0.15 * k) + i] = -1.0f;
    f.add ("v1", "Lead Vox", "lead_vocal", lead);

    // A peak of 0.02 over noise at -60 dB makes a quiet voice with a floor that the gate checks
    // can measure.
    auto dbl = vesk::tune::testing::noise (fs, 26.0, (float) std::pow (10.0, -60.0 / 20.0), 9);
    for (double start : { 0.5, 3.5, 6.5 })
        arpeggio (dbl, start, 0.02f);
    f.add ("v2", "Vox Double", "double_or_harmony", dbl);

    f.song.sections = { { 0, "intro", "A", 1, 3 }, { 1, "verse", "B", 3, 6 }, { 2, "hook", "C", 6, 10 }, { 3, "verse", "B", 10, 14 } };
}
} // namespace

TEST_F (ReviewFixture, AReviewAgainstItsGoldenFile)
{
    writeGoldenSong (*this);
    const auto review = reviewTakes (folder, song);
    const auto text = juce::JSON::toString (review.toVar(), true);
    const auto golden = juce::File (VESK_SOURCE_DIR).getChildFile ("brain/tests/analysis/data/take_review.json");
    // Parsing the golden file and printing it again removes its layout, so a difference here is
    // one of content.
    const auto expected = juce::JSON::toString (juce::JSON::parse (golden), true);
    if (text != expected)
    {
        const auto actual = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("take_review.actual.json");
        // Written in the multi-line form, which is easier to compare with the golden file. The
        // failure is not fatal, so the gate and thread checks still run.
        actual.replaceWithText (juce::JSON::toString (review.toVar(), false));
        ADD_FAILURE() << "the review differs from " << golden.getFullPathName() << "; it is in " << actual.getFullPathName();
    }

    // The gate evidence stays out of the JSON but is there for the gate tool.
    ASSERT_EQ (review.tracks.size(), 2u);
    const auto& gate = review.tracks[1].gate;
    EXPECT_TRUE (gate.measured);
    // The rests at 2.5 to 3.5 s and 5.5 to 6.5 s count. The half second before the first arpeggio
    // and the long stretch after the last do not.
    EXPECT_EQ (gate.gaps, 2);
    EXPECT_NEAR (gate.noiseFloorDb, -60.0, 0.5);
    EXPECT_NEAR (gate.gapSeconds, 1.0 - 0.02, 0.05);

    // One thread or many: the same review.
    vesk::brain::FixedThreadCount one (1);
    // text came from a run with the default thread count, so equal strings mean that the number of
    // threads changes neither values nor order.
    EXPECT_EQ (juce::JSON::toString (reviewTakes (folder, song, one).toVar(), true), text);
}
