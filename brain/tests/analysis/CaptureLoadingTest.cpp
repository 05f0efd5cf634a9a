/*
 * Checks how capture folders on disk become timelines and bar grids, and which notes each problem
 * leaves. The Folder tests write WAV files and JSON indexes through the writer, load them with
 * loadSession, and often pass one capture on to reassemble, which opens the audio. Loading and
 * reassembly report into the same notes list, so an expected list covers all that has happened in
 * the test so far. The Timeline and Grid tests build their captures, spans and segments in memory
 * and touch no files.
 */
#include "brain/analysis/AnalysisTimeline.h"
#include "common/Folders.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/LogCapture.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
using namespace vesk::brain::analysis;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

// Each value comes from its own index, so a sample that lands in the wrong place shows up as a
// wrong number. A step of zero gives a constant level, which the overlap test uses to tell
// segments apart.
std::vector<float> ramp (int n, float from = 0.001f, float step = 0.001f)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = from + step * (float) i;
    return v;
}

// Each test gets a new fixture, so files and notes do not carry over. The declaration order
// matters: writer builds its path from temp, so temp has to come first.
struct Folder : ::testing::Test
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    CaptureFolderWriter writer { temp.file ("Sessions/s-1") };
    juce::StringArray notes;

    // Puts the default Sessions folder under temp, at data/VeskEQ/Sessions. The test of outside
    // segment files relies on that to place a second capture there.
    Folder() { env.set ("XDG_DATA_HOME", temp.file ("data").getFullPathName().toStdString()); }

    std::vector<InstanceCapture> load (const std::vector<InstanceInfo>& infos = {}) { return loadSession (writer.path(), infos, notes); }
};

// Eight index files give three captures: four are skipped with a note, and h.txt is passed over
// without one because only .json files count as indexes.
TEST_F (Folder, IndexesAreReadInPathOrderWithTheirFields)
{
    // Written before A.json but expected after it, so the order comes from the paths and not from
    // the order of writing.
    CaptureInstance b { "beat", "Beat", 1, 48000.0, { CaptureSegment::mono (100, ramp (10)) } };
    b.indexName = "b.json";
    b.segments[0].onGrid (120.0, 48000.0);
    CaptureInstance a { "", "Lead", 0, 48000.0, { CaptureSegment::mono (0, ramp (5)) } };
    a.indexName = "A.json";
    // Shares its id with b.json. Both stay as separate captures; nothing is merged by instance id.
    CaptureInstance again { "beat", "Beat", 7, 48000.0, {} };
    again.indexName = "c.json";
    writer.write (b);
    writer.write (a);
    writer.write (again);
    writer.writeIndexText ("d.json", "not json");
    writer.writeIndexText ("e.json", R"({"version": 2, "segments": []})");
    writer.writeIndexText ("f.json", R"({"version": 1, "segments": {}})");
    writer.writeIndexText ("g.json", R"({"version": 1, "instanceId": "x", "segments": []})");
    writer.writeIndexText ("h.txt", R"({"version": 1, "sampleRate": 48000, "segments": []})");

    const auto captures = load();
    ASSERT_EQ (captures.size(), 3u);
    EXPECT_EQ (captures[0].instanceId, "A"); // empty id: the file name
    EXPECT_EQ (captures[1].instanceId, "beat");
    EXPECT_EQ (captures[2].instanceId, "beat");
    EXPECT_EQ (captures[2].mode, 1); // 7 is read as Track
    const auto& s = captures[1].segments.at (0);
    EXPECT_EQ (s.file, writer.path().getChildFile ("beat-0001.wav"));
    EXPECT_EQ (s.hostStartSample, 100);
    EXPECT_EQ (s.numSamples, 10);
    ASSERT_TRUE (s.bpm && s.ppqStart);
    EXPECT_DOUBLE_EQ (*s.bpm, 120.0);
    EXPECT_EQ (s.timeSigNum, 4);
    // This segment was never put on a grid, so its tempo is absent and its metre reads 0, which is
    // how an unreported metre looks.
    EXPECT_FALSE (captures[0].segments[0].bpm.has_value());
    EXPECT_EQ (captures[0].segments[0].timeSigNum, 0);

    EXPECT_EQ (notes.joinIntoString ("|"),
               "Skipped unreadable capture index d.json|Skipped unreadable capture index e.json|"
               "Skipped unreadable capture index f.json|Skipped capture index without a sample rate: g.json");
}

// The index gives a mode, matching caller infos override it in turn, and a master-like track name
// overrides both. The name is compared without regard to case or surrounding spaces.
TEST_F (Folder, CallerInfoAndMasterNamesDecideTheMode)
{
    writer.write ({ "v", "Index Name", 0, 48000.0, {} });
    writer.write ({ "m", " master track ", 0, 48000.0, {} });
    writer.write ({ "o", "OUTPUT", 1, 48000.0, {} });
    // For v the mode goes from 0 in the index to 1 and back to 0, and the role from 2 to 3. For m
    // the caller says 1, but its name still makes it 2.
    const auto captures = load ({ { "v", 1, "", true, 2 }, { "m", 1, "", false, 0 }, { "v", 0, "Known Name", true, 3 } });
    ASSERT_EQ (captures.size(), 3u);
    EXPECT_EQ (captures[0].instanceId, "m");
    EXPECT_EQ (captures[0].mode, 2);
    EXPECT_EQ (captures[1].mode, 2);
    // Every matching info applies in turn; an empty track name keeps the index's.
    EXPECT_EQ (captures[2].mode, 0);
    EXPECT_EQ (captures[2].trackName, "Known Name");
    EXPECT_TRUE (captures[2].isAdlib);
    EXPECT_EQ (captures[2].musicianRole, 3);
}

// Seven names are tried and three accepted: a plain name in the folder, its absolute path, and an
// absolute path into the Sessions folder. The relative paths with a directory part, the absolute
// path elsewhere and the link are refused.
TEST_F (Folder, SegmentFilesOutsideTheFolderAreNeverOpened)
{
    vesk::testing::LogCapture log;
    const auto outside = temp.file ("outside.wav");
    vesk::testing::writeWav (outside, { ramp (10) }, 48000.0);
    // The link has a harmless plain name inside the capture folder, so only resolving it shows
    // that the audio lies elsewhere.
    outside.createSymbolicLink (temp.file ("Sessions/s-1/link.wav"), true);
    const auto otherCapture = temp.file ("data/VeskEQ/Sessions/s-2/other.wav");
    otherCapture.getParentDirectory().createDirectory();
    vesk::testing::writeWav (otherCapture, { ramp (10) }, 48000.0);
    vesk::testing::writeWav (temp.file ("Sessions/s-1/inside.wav"), { ramp (10) }, 48000.0);

    CaptureInstance v { "v", "Vox", 0, 48000.0, {} };
    for (const auto& name : { juce::String ("../outside.wav"), outside.getFullPathName(), juce::String ("link.wav"),
                                     juce::String ("sub/inside.wav"), otherCapture.getFullPathName(),
                                     writer.path().getChildFile ("inside.wav").getFullPathName(), juce::String ("inside.wav") })
    {
        auto s = CaptureSegment::mono (0, {});
        s.fileName = name;
        // Only the index entry is written, so the WAV files prepared above stay as they are and
        // the refused names create nothing on disk.
        s.writeFile = false;
        v.segments.push_back (s);
    }
    writer.write (v);

    const auto captures = load();
    ASSERT_EQ (captures.size(), 1u);
    ASSERT_EQ (captures[0].segments.size(), 3u);
    EXPECT_EQ (captures[0].segments[0].file, otherCapture); // another capture in the brain's Sessions folder
    EXPECT_EQ (captures[0].segments[1].file, writer.path().getChildFile ("inside.wav"));
    EXPECT_EQ (captures[0].segments[2].file, writer.path().getChildFile ("inside.wav"));
    // Named by file name alone: no path the index wrote is quoted to the model.
    EXPECT_EQ (notes, (juce::StringArray { "Could not read segment outside.wav", "Could not read segment outside.wav",
                                           "Could not read segment link.wav", "Could not read segment inside.wav" }));
    EXPECT_TRUE (log.contains ("names a segment outside its capture folder"));

    // The brain's --support-dir moves the Sessions folder.
    vesk::folders::useBrainSupportFolder (temp.file ("support"));
    EXPECT_FALSE (segmentFileFor (writer.path(), otherCapture.getFullPathName()).has_value());
    // An empty File brings back the default folder. The setting lives outside the fixture and
    // would otherwise reach later tests; the check before it is an EXPECT so that a failure there
    // still gets to this line.
    vesk::folders::useBrainSupportFolder (juce::File());
    EXPECT_TRUE (segmentFileFor (writer.path(), otherCapture.getFullPathName()).has_value());
}

TEST_F (Folder, ReassemblePlacesSegmentsAndMergesCoveredSpans)
{
    // 0..10, then 10..15 touching, a gap, then 20..30 overlapped by 25..35 (later wins).
    CaptureInstance v { "v", "Vox", 0, 48000.0, {} };
    v.segments = { CaptureSegment::mono (1000, ramp (10, 0.1f, 0.0f)), CaptureSegment::mono (1010, ramp (5, 0.2f, 0.0f)),
                   CaptureSegment::mono (1020, ramp (10, 0.3f, 0.0f)), CaptureSegment::mono (1025, ramp (10, 0.4f, 0.0f)) };
    // The file holds 5 samples, so the span has to end at 1015. Trusting 99 would stretch it to
    // 1109 and close the gap.
    v.segments[1].declaredSamples = 99; // the index's count plays no part
    writer.write (v);
    const auto timeline = reassemble (load().at (0), notes);
    EXPECT_TRUE (notes.isEmpty());
    EXPECT_EQ (timeline.start, 1000);
    ASSERT_EQ (timeline.samples.size(), 35u);
    EXPECT_FLOAT_EQ (timeline.at (1009), 0.1f);
    EXPECT_FLOAT_EQ (timeline.at (1010), 0.2f);
    // Inside the gap: the buffer holds silence there, and only the covered list tells it from
    // recorded silence.
    EXPECT_FLOAT_EQ (timeline.at (1017), 0.0f);
    EXPECT_FLOAT_EQ (timeline.at (1024), 0.3f);
    EXPECT_FLOAT_EQ (timeline.at (1025), 0.4f);
    // Reading before the start or past the end gives zero, so callers need no range check of their
    // own.
    EXPECT_FLOAT_EQ (timeline.at (999), 0.0f);
    EXPECT_FLOAT_EQ (timeline.at (2000), 0.0f);
    EXPECT_EQ (timeline.covered, (std::vector<SampleSpan> { { 1000, 1015 }, { 1020, 1035 } }));
}

// Six segments, 200 or fewer samples apart, each try one condition. Three leave audio, two leave a
// note, and the empty one leaves neither.
TEST_F (Folder, ReassembleMixesChannelsDownAndRefusesWhatItCannotRead)
{
    const auto left = ramp (100, 0.5f, -0.01f);
    auto right = left;
    for (auto& x : right)
        x = -x;
    // A fractional index rate against files at 44100: a difference of 0.4 Hz is accepted, while
    // the 0.6 Hz tried at the end is not.
    CaptureInstance v { "v", "Vox", 0, 44100.4, {} };
    // Channels are averaged, so opposite ones cancel to zero. The span still counts as covered,
    // since coverage follows the file's length and not its level.
    auto opposite = CaptureSegment::stereo (0, left, right);
    auto unfinished = CaptureSegment::stereo (200, left, left);
    // The header claims no audio although 100 samples follow. They are still read, giving the span
    // from 200 to 300.
    unfinished.wav.dataSize = vesk::testing::DataSizeField::zero;
    auto wrongRate = CaptureSegment::mono (400, left);
    wrongRate.fileRate = 48000.0;
    auto missing = CaptureSegment::mono (600, left);
    missing.writeFile = false;
    auto empty = CaptureSegment::mono (800, {});
    auto pcm = CaptureSegment::mono (900, left);
    pcm.wav.encoding = vesk::testing::WavEncoding::pcm24;
    pcm.fileRate = 44100.0;
    opposite.fileRate = unfinished.fileRate = missing.fileRate = empty.fileRate = 44100.0;
    v.segments = { opposite, unfinished, wrongRate, missing, empty, pcm };
    writer.write (v);

    const auto timeline = reassemble (load().at (0), notes);
    EXPECT_EQ (notes.joinIntoString ("|"), "Could not read segment v-0003.wav|Could not read segment v-0004.wav");
    EXPECT_EQ (timeline.start, 0);
    ASSERT_EQ (timeline.samples.size(), 1000u);
    EXPECT_FLOAT_EQ (timeline.at (5), 0.0f);
    EXPECT_FLOAT_EQ (timeline.at (205), left[5]);
    // 24-bit storage rounds to steps of about 1.2e-7, so this value is compared with a tolerance
    // where the float files are compared as floats.
    EXPECT_NEAR (timeline.at (905), left[5], 1e-6);
    EXPECT_EQ (timeline.covered, (std::vector<SampleSpan> { { 0, 100 }, { 200, 300 }, { 900, 1000 } }));

    // An index rate of 44100.6 refuses the same 44100 Hz files.
    auto capture = load().at (0);
    capture.sampleRate = 44100.6;
    juce::StringArray refused;
    EXPECT_TRUE (reassemble (capture, refused).empty());
    // One note for each of the six segments. Even the empty file is refused now, though it passed
    // without a note when its rate matched.
    EXPECT_EQ (refused.size(), 6);
}

// The timeline is one continuous buffer from the first segment to the last, so a single far-off
// position would demand an enormous allocation. Such segments are dropped with a note and do not
// move the start.
TEST_F (Folder, ABogusHostPositionIsLeftOutInsteadOfFillingMemory)
{
    CaptureInstance v { "v", "Vox", 0, 48000.0, {} };
    // Half the largest value leaves room to add the segment's length without overflow, so the
    // position is refused for its distance alone.
    v.segments = { CaptureSegment::mono (-4800, ramp (10)), CaptureSegment::mono (std::numeric_limits<juce::int64>::max() / 2, ramp (10)),
                   CaptureSegment::mono (-(juce::int64) 1e15, ramp (10)) };
    writer.write (v);
    const auto timeline = reassemble (load().at (0), notes);
    EXPECT_EQ (notes.joinIntoString ("|"), "Could not read segment v-0002.wav|Could not read segment v-0003.wav");
    EXPECT_EQ (timeline.start, -4800); // pre-roll before host zero stays
    EXPECT_EQ (timeline.samples.size(), 10u);
}

TEST (Timeline, WithCaptureStartAndMix)
{
    TimelineAudio t;
    t.start = 500;
    // Sample i holds i + 1, so a value tells which index it came from.
    t.samples = ramp (200, 1.0f, 1.0f);
    t.covered = { { 500, 600 }, { 650, 700 } };

    EXPECT_EQ (withCaptureStart (t, 0).samples, t.samples);
    // A negative offset puts silence in front: 100 samples before 500 give a start of 400. The
    // added stretch counts as covered and joins the first span.
    const auto earlier = withCaptureStart (t, -100);
    EXPECT_EQ (earlier.start, 400);
    ASSERT_EQ (earlier.samples.size(), 300u);
    EXPECT_FLOAT_EQ (earlier.samples[99], 0.0f);
    EXPECT_FLOAT_EQ (earlier.samples[100], 1.0f);
    EXPECT_EQ (earlier.covered, (std::vector<SampleSpan> { { 400, 600 }, { 650, 700 } }));

    // A positive offset drops samples from the front: 120 of 200 go, leaving 80 that begin with
    // the value 121. The span ending at 600 lies wholly before the new start and disappears.
    const auto later = withCaptureStart (t, 120);
    EXPECT_EQ (later.start, 620);
    ASSERT_EQ (later.samples.size(), 80u);
    EXPECT_FLOAT_EQ (later.samples[0], 121.0f);
    EXPECT_EQ (later.covered, (std::vector<SampleSpan> { { 650, 700 } }));
    EXPECT_TRUE (withCaptureStart (t, 200).samples.empty());

    TimelineAudio other;
    other.start = 650;
    other.samples = { 10.0f, 20.0f };
    other.covered = { { 650, 652 } };
    const TimelineAudio none;
    // The empty timeline has a start of 0 but must not pull the sum's start down from 500.
    const auto sum = mix ({ &t, &none, &other });
    EXPECT_EQ (sum.start, 500);
    EXPECT_EQ (sum.samples.size(), 200u);
    // Host sample 650 is index 150 of t, which holds 151.
    EXPECT_FLOAT_EQ (sum.at (650), 151.0f + 10.0f);
    EXPECT_EQ (sum.covered, (std::vector<SampleSpan> { { 500, 600 }, { 650, 700 } }));
    EXPECT_TRUE (mix ({}).empty());
    EXPECT_EQ (mix ({ &none }).start, 0);
}

TEST (Timeline, MergeSpansJoinsTouchingAndOverlappingOnes)
{
    // The input is unsorted. The span from 25 to 26 lies inside the one from 20 to 30 and must not
    // shorten it to 26.
    EXPECT_EQ (mergeSpans ({ { 20, 30 }, { 0, 10 }, { 10, 12 }, { 25, 26 }, { 40, 41 } }),
               (std::vector<SampleSpan> { { 0, 12 }, { 20, 30 }, { 40, 41 } }));
}

InstanceCapture withSegments (std::vector<SegmentRef> segments)
{
    InstanceCapture c;
    c.sampleRate = 48000.0;
    c.segments = std::move (segments);
    return c;
}

// The length acts as the weight when makeGrid chooses a tempo and metre. An absent bpm, a metre of
// 0/0 or an absent ppq means the host did not report it.
SegmentRef seg (double seconds, std::optional<double> bpm, int num = 0, int den = 0, std::optional<double> ppq = {}, juce::int64 start = 0)
{
    SegmentRef s;
    s.numSamples = (juce::int64) (seconds * 48000.0);
    s.bpm = bpm;
    s.timeSigNum = num;
    s.timeSigDen = den;
    s.ppqStart = ppq;
    s.hostStartSample = start;
    return s;
}

// A segment's origin is its host start minus its ppq times the samples per beat. At 120 bpm a beat
// is 24000 samples, so ppq 1 at 25000 gives 1000; with 2000 and 5000 the median is 2000.
TEST (Grid, TempoMetreAndOrigin)
{
    struct Case
    {
        const char* what;
        std::vector<SegmentRef> segments;
        double bpm;
        int num, den;
        double origin;
        const char* notes;
    };
    // Nearby tempos pool their weight: 120 and 120.5 each gather 30 seconds and tie, while 120 and
    // 121 stay apart at 10 against 20. Tied metres are ordered by value, so 3/4 beats 7/8 though
    // it was captured second.
    const std::vector<Case> cases = {
        { "no tempo", { seg (1, {}) }, 120.0, 4, 4, 0.0, "The host reported no tempo; assuming 120 bpm." },
        { "120 against 121: apart, the heavier wins",
          { seg (10, 120.0), seg (20, 121.0) },
          121.0, 4, 4, 0.0,
          "Tempo changes were captured (120.00 to 121.00 bpm); they are not supported, so bars are placed with 121.00 bpm." },
        { "120 against 120.5: both sums equal, the lower wins, no note", { seg (10, 120.0), seg (20, 120.5) }, 120.0, 4, 4, 0.0, "" },
        { "heaviest metre with a note", { seg (10, 90.0, 6, 8), seg (5, 90.0, 4, 4), seg (1, 90.0, 6, 8) }, 90.0, 6, 8, 0.0,
          "Time signature changes were captured; they are not supported." },
        { "metres tied: the first in order", { seg (1, 90.0, 7, 8), seg (1, 90.0, 3, 4) }, 90.0, 3, 4, 0.0,
          "Time signature changes were captured; they are not supported." },
        { "upper median of two origins", { seg (1, 120.0, 4, 4, 0.0, 1000), seg (1, 120.0, 4, 4, 0.0, 3000) }, 120.0, 4, 4, 3000.0, "" },
        { "median of three, another tempo ignored",
          { seg (1, 120.0, 4, 4, 1.0, 25000), seg (1, 120.0, 4, 4, 0.0, 2000), seg (1, 120.0, 4, 4, 0.0, 5000), seg (0.001, 60.0, 4, 4, 0.0, 9) },
          120.0, 4, 4, 2000.0, "Tempo changes were captured (60.00 to 120.00 bpm); they are not supported, so bars are placed with 120.00 bpm." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray notes;
        const auto grid = makeGrid ({ withSegments (c.segments) }, 48000.0, notes);
        EXPECT_DOUBLE_EQ (grid.bpm, c.bpm);
        EXPECT_EQ (grid.timeSigNum, c.num);
        EXPECT_EQ (grid.timeSigDen, c.den);
        EXPECT_DOUBLE_EQ (grid.origin, c.origin);
        EXPECT_DOUBLE_EQ (grid.samplesPerBeat, 48000.0 * 60.0 / c.bpm);
        // A beat is a quarter note whatever the metre. For 6/8 at 90 bpm it is 32000 samples and
        // the bar is 6 * 4 / 8 * 32000 = 96000.
        EXPECT_DOUBLE_EQ (grid.barSamples, c.num * 4.0 / c.den * grid.samplesPerBeat);
        // An empty expectation means no notes at all. Otherwise the whole text must be among the
        // notes, and further notes would not fail the case.
        if (juce::String (c.notes).isEmpty())
            EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("|");
        else
            EXPECT_TRUE (notes.contains (c.notes)) << notes.joinIntoString ("|");
    }
}

// Mono fills both sides, and of three channels only the first two are used. Unlike reassemble,
// which passes over an empty file quietly, this reports it as a failure.
TEST_F (Folder, ReadStereoSegment)
{
    const auto a = ramp (20000, -0.5f, 0.00004f);
    auto b = a;
    for (auto& x : b)
        x *= 0.5f;
    vesk::testing::writeWav (temp.file ("mono.wav"), { a }, 48000.0);
    vesk::testing::writeWav (temp.file ("three.wav"), { a, b, a }, 48000.0);
    vesk::testing::writeWav (temp.file ("empty.wav"), { {} }, 48000.0);

    // Both vectors are reused by the calls below, so each successful read has to replace their
    // contents, not append to them.
    std::vector<float> left, right;
    ASSERT_TRUE (readStereoSegment (temp.file ("mono.wav"), 48000.0, left, right));
    EXPECT_EQ (left, a);
    EXPECT_EQ (right, a);
    ASSERT_TRUE (readStereoSegment (temp.file ("three.wav"), 48000.2, left, right));
    EXPECT_EQ (left, a);
    EXPECT_EQ (right, b);
    EXPECT_FALSE (readStereoSegment (temp.file ("three.wav"), 44100.0, left, right));
    EXPECT_FALSE (readStereoSegment (temp.file ("empty.wav"), 48000.0, left, right));
    EXPECT_FALSE (readStereoSegment (temp.file ("none.wav"), 48000.0, left, right));
}

// Two independent readers must agree on each encoding, with and without extra chunks, so a mistake
// shared by the test writer and the project's own reader cannot go unnoticed.
TEST_F (Folder, TheWritersFilesAreWhatJuceReadsToo)
{
    using vesk::testing::WavEncoding;
    // Runs from -0.9 to just under 0.9, inside full scale, so the integer encodings do not clip.
    const auto a = ramp (3000, -0.9f, 0.0006f);
    juce::WavAudioFormat format;
    for (const auto encoding : { WavEncoding::float32, WavEncoding::pcm16, WavEncoding::pcm24, WavEncoding::pcm32, WavEncoding::extensibleFloat32,
                                 WavEncoding::extensiblePcm16, WavEncoding::extensiblePcm24 })
        for (const bool extras : { false, true })
        {
            SCOPED_TRACE ((int) encoding * 2 + (extras ? 1 : 0));
            vesk::testing::WavLayout layout;
            layout.encoding = encoding;
            layout.listChunk = layout.oddChunk = extras;
            // The same file is rewritten on every pass. The reader from the pass before is
            // destroyed at the end of its scope, so it no longer holds the file open.
            const auto file = temp.file ("f.wav");
            vesk::testing::writeWav (file, { a, a }, 48000.0, layout);
            // The reader takes ownership of the stream, and the true argument has JUCE delete it
            // if no reader can be made.
            std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, 3000);
            juce::AudioBuffer<float> juceRead (2, 3000);
            reader->read (&juceRead, 0, 3000, 0, true, true);

            std::vector<float> left, right;
            ASSERT_TRUE (readStereoSegment (file, 48000.0, left, right));
            ASSERT_EQ (left.size(), 3000u);
            // Compares the two readings with each other, not with a, so the rounding of 16-bit
            // storage, far above 1e-6, affects both alike and cancels out.
            for (int i = 0; i < 3000; i += 97)
                EXPECT_NEAR (left[(size_t) i], juceRead.getSample (0, i), 1e-6) << i;
        }
}
} // namespace
