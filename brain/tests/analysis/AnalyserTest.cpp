/*
 * Runs the complete song analysis over capture folders written from synthetic drums, chords and
 * voices, and checks the resulting song model: notes, sections, key, track classes and vocal
 * takes. Tests write captures with add() and then call analyse(), which reads them back from disk,
 * so the folder is the only link between the two. The signals sit on a 120 bpm grid where a bar
 * lasts 2 s, or 88200 samples, and the expected bar numbers are worked out from that. Separation
 * of a vocal from a beat stays out of play except in the one test that builds its own stem model.
 */
#include "brain/analysis/AnalysisSongAnalyser.h"
#include "brain/separate/SeparateSession.h"

#include "testing/AnalysisSignals.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

#include <array>

using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::testing;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

namespace
{
constexpr double fs = 44100.0;
// Used with phrases of 4 s, which leaves 1 s of silence between them; the last ends at 19.5 s.
const std::vector<double> phraseStarts { 0.5, 5.5, 10.5, 15.5 };

// The stem model is never there unless a test puts it there.
struct AnalyserFixture : ::testing::Test
{
    // The model path names a file that does not exist, so a stem model installed on the machine
    // cannot change the results.
    void SetUp() override
    {
        folder = temp.file ("Sessions/s-1");
        folder.createDirectory();
        env.set ("VESKEQ_STEMS_MODEL", temp.file ("no-model.pt").getFullPathName().toStdString());
    }

    // Writes one capture of a single segment. start is its first host sample and origin the host
    // sample where bar 1 begins; in these tests mode 0 is a vocal, 1 an instrumental and 2 the
    // master. The grid is 120 bpm whatever the audio holds.
    void add (const char* id, const char* track, int mode, std::vector<float> audio, double rate = fs, juce::int64 start = 0,
              double origin = 0.0)
    {
        auto segment = CaptureSegment::mono (start, std::move (audio));
        segment.onGrid (120.0, rate, origin);
        CaptureFolderWriter (folder).write (CaptureInstance (id, track, mode, rate, { segment }));
    }

    SongModel analyse() { return SongAnalyser::analyse (folder, {}, {}, 0, vesk::brain::separate::stemSeparation()); }

    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    juce::File folder;
};
} // namespace

// An empty folder is no failure: the model comes back with a rate of 0 and one note that says why.
TEST_F (AnalyserFixture, AnEmptyFolder)
{
    const auto model = analyse();
    EXPECT_EQ (model.sampleRate, 0.0);
    ASSERT_EQ (model.notes.size(), 1);
    EXPECT_EQ (model.notes[0], "No captures found in " + folder.getFullPathName());
    EXPECT_TRUE (model.sections.empty());
}

// The session's rate is 44100 Hz. Keys at 48000 Hz is dropped with a note, while Pad, only 0.4 Hz
// off, is kept and does not alter the rate.
TEST_F (AnalyserFixture, CapturesAtAnotherRateAreDropped)
{
    add ("a1", "Beat", 1, drums (fs, 4.0));
    add ("b1", "Keys", 1, drums (48000.0, 4.0), 48000.0);
    add ("c1", "Pad", 1, drums (fs, 4.0), 44100.4);
    const auto model = analyse();
    EXPECT_EQ (model.sampleRate, 44100.0);
    EXPECT_TRUE (model.notes.contains ("Ignored Keys: its sample rate differs from the session's."));
    EXPECT_FALSE (model.notes.joinIntoString (" ").contains ("Ignored Pad"));
    ASSERT_EQ (model.instances.size(), 2u);
    // Second in the list, so the dropped Keys left no empty place behind.
    EXPECT_EQ (model.instances[1].track, "Pad");
}

TEST_F (AnalyserFixture, OnlyVocalsGiveTakesButNoSectionsOrKey)
{
    add ("v1", "Lead Vox", 0, voice (fs, 22.0, phraseStarts, 4.0, 220.0, 0.3f));
    auto model = analyse();
    EXPECT_TRUE (model.notes.contains ("No instrumental was captured, so there are no sections and no key."));
    EXPECT_TRUE (model.sections.empty());
    EXPECT_EQ (model.key.name, "");
    EXPECT_EQ (model.key.source, "");
    ASSERT_FALSE (model.vocalTakes.empty());
    EXPECT_FALSE (model.leadActivity.empty());
    // Bars count from 1, hence the - 1. The last phrase ends at 19.5 s, which is bar 1 + 19.5 / 2
    // = 10.75, so the song is ceil (9.75) = 10 bars long.
    EXPECT_EQ (model.lengthBars, (int) std::ceil (model.vocalTakes.back().endBar - 1.0));
    EXPECT_GE (model.lengthBars, 10);

    // With a master captured, structure and key come from it.
    std::vector<float> master = drums (fs, 22.0);
    const auto vox = voice (fs, 22.0, phraseStarts, 4.0, 220.0, 0.3f);
    // Both signals are 22 s at the same rate, so one index fits both.
    for (size_t i = 0; i < master.size(); ++i)
        master[i] += vox[i];
    // Added to the folder that already holds the vocal, so the second analysis sees both.
    add ("m1", "Stereo Out", 2, master);
    model = analyse();
    EXPECT_EQ (model.key.source, "Master");
    EXPECT_TRUE (model.notes.contains ("No instrumental track was found; structure and key come from the master, which includes the vocals."));
    EXPECT_FALSE (model.sections.empty());
    EXPECT_EQ (model.instances.size(), 1u) << "a master is never classified";
}

// 32 s at 2 s a bar make 16 bars. The silent vocal is still listed, but as "unknown" with
// confidence 0 and without takes.
TEST_F (AnalyserFixture, ABeatAndALeadAndASilentVocal)
{
    add ("b1", "Beat", 1, drums (fs, 32.0));
    add ("v1", "Lead Vox", 0, voice (fs, 32.0, { 0.5, 8.5, 16.5, 24.5 }, 6.0, 220.0, 0.3f));
    add ("v2", "Vox 2", 0, std::vector<float> ((size_t) (32 * fs), 0.0f));
    const auto model = analyse();
    EXPECT_EQ (model.key.source, "Beat");
    EXPECT_EQ (model.bpm, 120.0);
    EXPECT_FALSE (model.sections.empty());
    EXPECT_EQ (model.sections.front().startBar, 1);
    EXPECT_EQ (model.lengthBars, 16);
    ASSERT_EQ (model.instances.size(), 3u);
    EXPECT_EQ (model.instances[0].contentClass, "instrumental");
    EXPECT_EQ (model.instances[1].contentClass, "lead_vocal");
    EXPECT_EQ (model.instances[2].contentClass, "unknown");
    EXPECT_EQ (model.instances[2].confidence, 0.0);
    // One take per sung phrase; the 2 s pauses between the 6 s phrases keep them apart.
    ASSERT_EQ (model.vocalTakes.size(), 4u);
    for (const auto& take : model.vocalTakes)
        EXPECT_EQ (take.instanceId, "v1");
    // The second phrase starts at 8.5 s, so at bar 5.25. The tolerance of 0.05 bar is a tenth of a
    // second.
    EXPECT_NEAR (model.vocalTakes[1].startBar, 1.0 + 8.5 / 2.0, 0.05);
}

namespace
{
// 32 bars at 120 bpm in an A/B/A/B form changing at bars 9, 17 and 25: A a quiet
// C chord over the drums, B a louder F# chord with sixteenth hats; every
// section's last bar ends in a snare fill.
std::vector<float> abSong()
{
    auto x = drums (fs, 64.0);
    // The fixed seed gives the same noise on every run, so the section borders cannot move by
    // chance.
    std::mt19937 rng (5);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const auto bar = (size_t) (2.0 * fs);
    static constexpr std::array<double, 3> verseChord { 60.0, 64.0, 67.0 }, hookChord { 66.0, 70.0, 73.0 };
    for (size_t b = 0; b < 32; ++b)
    {
        // Bars 0 to 7 give 0, bars 8 to 15 give 1, and so on, which makes the A/B/A/B form.
        const bool hook = (b / 8) % 2 == 1;
        for (const double midi : hook ? hookChord : verseChord)
            addTone (x, hzOfMidi (midi), fs, b * bar, (b + 1) * bar, hook ? 0.12f : 0.05f);
        // The fill covers the second half of the bar, steps 8 to 15. A sixteenth lasts 125 ms and
        // a hit 60 ms, so hits do not overlap and the last one stays inside the buffer.
        // Multiplying by bar before dividing by 16 keeps the steps from drifting, as 88200 / 16 is
        // not whole.
        if (b % 8 == 7)
            for (size_t k = 8; k < 16; ++k)
                for (size_t i = 0; i < (size_t) (0.06 * fs); ++i)
                    x[b * bar + k * bar / 16 + i] += 0.4f * noise (rng) * (float) std::exp (-(double) i / (0.02 * fs));
        if (hook)
            for (size_t k = 0; k < 16; ++k)
                for (size_t i = 0; i < (size_t) (0.02 * fs); ++i)
                    x[b * bar + k * bar / 16 + i] += 0.15f * noise (rng) * (float) std::exp (-(double) i / (0.005 * fs));
    }
    return x;
}
} // namespace

TEST_F (AnalyserFixture, SectionsMoveWithTheSong)
{
    // Host sample 0 is the start of bar 1 + shift: every capture's ppqStart is 4 x shift.
    const auto song = abSong();
    // With shift 2, bar 1 lies 176400 samples before host sample 0 and the sections must start at
    // bars 3, 11, 19 and 27. The audio is the same each time, so only the bar numbers may move.
    for (int shift = 0; shift <= 3; ++shift)
    {
        SCOPED_TRACE (shift);
        add ("b1", "Beat", 1, song, fs, 0, -shift * 88200.0);
        const auto model = analyse();
        // Stops here if the count is wrong, because the loop below indexes four sections.
        ASSERT_EQ (model.sections.size(), 4u);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (model.sections[(size_t) k].startBar, 1 + 8 * k + shift) << k;
            // The end bar is exclusive: the first section ends at bar 9, where the second starts.
            EXPECT_EQ (model.sections[(size_t) k].endBar, 9 + 8 * k + shift) << k;
            EXPECT_EQ (model.sections[(size_t) k].group, k % 2 == 0 ? "A" : "B") << k;
        }
    }
}

#include "testing/StemModelBuilder.h"

TEST_F (AnalyserFixture, ABeatWithAVocalOnItIsSeparatedWithTheStemModel)
{
    // A test model whose "vocals" output is 150 Hz to 4 kHz, where the voice sits.
    const auto model = temp.file ("stems.pt");
    vesk::testing::StemModelSpec spec;
    // Five edges make four bands, one for each source in the order named below; two equal edges
    // leave the bass band empty.
    spec.bandsHz = { 0.0, 150.0, 150.0, 4000.0, 30000.0 }; // drums, bass (empty), vocals, other
    spec.sources = juce::String ("drums,bass,vocals,other");
    juce::String error;
    ASSERT_TRUE (vesk::testing::writeStemModel (model, spec, error)) << error;
    // Replaces the missing path from SetUp(), and must come before the probe and the analysis that
    // look for the model.
    env.set ("VESKEQ_STEMS_MODEL", model.getFullPathName().toStdString());
    env.set ("VESKEQ_STEMS_CACHE", temp.file ("cache").getFullPathName().toStdString());

    auto beat = drums (fs, 48.0);
    // Much quieter than the voice in the other tests, as it has to pass for a vocal under a beat.
    const auto vox = voice (fs, 48.0, { 0.5, 6.5, 12.5, 18.5, 24.5, 30.5, 36.5, 42.5 }, 5.0, 220.0, 0.08f);
    for (size_t i = 0; i < beat.size(); ++i)
        beat[i] += vox[i];
    add ("b1", "Beat", 1, beat);

    juce::StringArray notes;
    const auto capture = loadSession (folder, {}, notes).front();
    // Runs the probe directly to learn the measured vocal level, from which the expected
    // confidence is worked out below.
    const auto probe = vesk::brain::separate::probeVocal (capture, folder, {});
    ASSERT_TRUE (probe.ok) << probe.note;

    juce::StringArray lines;
    const auto song = SongAnalyser::analyse (folder, {}, [&] (const juce::String& s) { lines.add (s); }, 0,
                                              vesk::brain::separate::stemSeparation());
    EXPECT_TRUE (lines.contains ("Checking whether Beat has a voice under the beat..."));
    ASSERT_GE (song.instances.size(), 1u);
    // Checked before the count of two, so a test voice that is too weak is reported as such and
    // not as a missing stem.
    ASSERT_GE (probe.vocalDb, -14.0) << "the test voice must count as a vocal";
    ASSERT_EQ (song.instances.size(), 2u);
    EXPECT_EQ (song.instances[0].contentClass, "mixed_beat_with_vocal");
    // Confidence is 0.5 at -14 dB and reaches 1 at -6 dB. A vocal at -10 dB gives 0.5 + 0.5 x 0.5
    // = 0.75.
    EXPECT_NEAR (song.instances[0].confidence, 0.5 + 0.5 * std::clamp ((probe.vocalDb + 14.0) * 0.125, 0.0, 1.0), 1e-9);
    EXPECT_EQ (song.instances[1].instanceId, "b1#vocals");
    EXPECT_EQ (song.instances[1].track, "Beat (vocals stem)");
    EXPECT_EQ (song.instances[1].separatedFrom, "b1");
    const auto all = song.notes.joinIntoString ("\n");
    EXPECT_TRUE (all.contains ("Beat is a beat with a vocal on it. It was separated into drums, bass, other and a vocal (48 s of audio in "));
    EXPECT_TRUE (all.endsWith (vesk::brain::analysis::separationCaveat())) << all;
    EXPECT_TRUE (vesk::brain::analysis::stemFile (capture.segments[0].file, 3).existsAsFile());
    // The key still comes from the captured beat, while the takes below come from the separated
    // vocal.
    EXPECT_EQ (song.key.source, "Beat");
    EXPECT_FALSE (song.vocalTakes.empty());
    EXPECT_EQ (song.vocalTakes[0].instanceId, "b1#vocals");
}

TEST_F (AnalyserFixture, AnAnalysedSongAgainstItsGoldenFile)
{
    // Bar 1 of this song starts half a bar after host sample 0: "originSample" keeps it.
    add ("b1", "Beat", 1, drums (fs, 32.0), fs, 88200, 44100.0);
    add ("v1", "Lead Vox", 0, voice (fs, 32.0, { 0.5, 8.5, 16.5, 24.5 }, 6.0, 220.0, 0.3f), fs, 88200, 44100.0);
    const auto text = juce::JSON::toString (analyse().toVar(), true);
    const auto golden = juce::File (VESK_SOURCE_DIR).getChildFile ("brain/tests/analysis/data/song_model_analysed.json");
    // The golden file is parsed and written out again, so its line breaks and indentation do not
    // matter; the order of its keys does.
    const auto expected = juce::JSON::toString (juce::JSON::parse (golden), true);
    if (text != expected)
    {
        // Goes to the system's temporary folder and not to the fixture's own, so the differing
        // result can still be opened after the test. The name is fixed, so a later failure
        // overwrites it.
        const auto actual = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("song_model_analysed.actual.json");
        actual.replaceWithText (juce::JSON::toString (juce::JSON::parse (text), false));
        ADD_FAILURE() << "the analysed song differs from " << golden.getFullPathName() << "; it is in " << actual.getFullPathName();
    }
}
