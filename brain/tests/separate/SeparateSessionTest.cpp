#include "brain/separate/SeparateSession.h"

#include "brain/analysis/AnalysisSongModel.h"
#include "brain/arrange/RenderWav.h"
#include "brain/tests/separate/StandInModels.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace vesk::brain;
using namespace vesk::brain::analysis;
using namespace vesk::brain::separate;
using standins::Behaviour;
using standins::StandInModel;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

namespace
{
// A sine that starts at phase zero, with `amplitude` as its peak. The rate only sets the pitch:
// 440 Hz at 48000 gives about 109 samples a cycle.
std::vector<float> tone (size_t n, double hz, double rate, float amplitude)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
    return x;
}

// A capture folder under Sessions, a model file that exists, and a stand-in
// model the loader hands out.
struct StemFixture : ::testing::Test
{
    void SetUp() override
    {
        folder = temp.file ("support/Sessions/s-1");
        folder.createDirectory();
        modelFile.replaceWithText ("stand-in");
        env.set ("VESKEQ_STEMS_MODEL", modelFile.getFullPathName().toStdString());
        // Unset, so that a value from the surrounding environment cannot replace the cache folder
        // derived from the capture folder, which the first separation test checks.
        env.unset ("VESKEQ_STEMS_CACHE");
        standIn (Behaviour::inputToVocals);
    }

    // The loader installed by standIn holds `this`, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { useModelLoader ({}); }

    // May be called again inside a test to change the behaviour; the model then has to come from
    // the new loader and not from an earlier load. Each load makes a fresh model and adds one to
    // `loads`.
    void standIn (Behaviour behaviour, int chunk = 4096)
    {
        useModelLoader ([this, behaviour, chunk] (const juce::File&, const juce::File& cache, juce::String&) {
            ++loads;
            cacheAsked = cache;
            return std::make_unique<StandInModel> (chunk, behaviour);
        });
    }

    // Goes through the folder on disk and loadSession, so the capture carries real file paths and
    // lengths. The search by instance id is needed because a test may have written other captures
    // to the same folder.
    analysis::InstanceCapture write (const CaptureInstance& instance)
    {
        CaptureFolderWriter (folder).write (instance);
        juce::StringArray notes;
        for (const auto& capture : analysis::loadSession (folder, {}, notes))
            if (capture.instanceId == instance.instanceId)
                return capture;
        // A fatal assertion cannot be used in a function that returns a value, so this records the
        // failure and the caller goes on with an empty capture.
        ADD_FAILURE() << "no capture";
        return {};
    }

    // Two segments with a gap between them: frames 0 to 9999 and 20000 to 27000. The audio is
    // therefore 17001 frames, not the 27001 the timeline spans, and the odd length of the second
    // shows up any rounding of stem lengths.
    analysis::InstanceCapture twoSegments (double rate = 48000.0)
    {
        return write (CaptureInstance ("a1", "Beat", 1, rate,
                                       { CaptureSegment::stereo (0, tone (10000, 440.0, rate, 0.4f), tone (10000, 440.0, rate, 0.2f)),
                                         CaptureSegment::stereo (20000, tone (7001, 220.0, rate, 0.3f), tone (7001, 330.0, rate, 0.3f)) }));
    }

    // Has to stay above modelFile, whose initialiser calls temp.file; members are initialised in
    // the order they are declared.
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    juce::File folder;
    juce::File modelFile = temp.file ("stand-in.pt");
    int loads = 0;
    juce::File cacheAsked;
};
} // namespace

TEST (StemNames, InstancesAndFiles)
{
    struct Row
    {
        const char* id;
        std::optional<juce::String> base;
        int stem;
    };
    // The split is at the last '#', so "a#b#bass" gives the base "a#b" and stem 1. An empty base,
    // another letter case or an unknown stem name makes the whole id an ordinary one.
    const Row rows[] {
        { "a1#vocals", juce::String ("a1"), 3 },
        { "a#b#bass", juce::String ("a#b"), 1 },
        { "#vocals", std::nullopt, -1 },
        { "a1#Vocals", std::nullopt, -1 },
        { "a1#voice", std::nullopt, -1 },
        { "a1", std::nullopt, -1 },
    };
    for (const auto& row : rows)
    {
        // Reset for each row, so an index found for one row cannot make a later row pass.
        int stem = -1;
        EXPECT_EQ (baseInstanceOf (row.id, &stem), row.base) << row.id;
        EXPECT_EQ (stem, row.stem) << row.id;
    }
    EXPECT_EQ (stemInstanceId ("a1b2", 0), "a1b2#drums");
    // Only the last extension is taken off: "take.final.wav" keeps its ".final" and the stem name
    // goes before ".wav".
    EXPECT_EQ (stemFile (juce::File ("/tmp/x/take.final.wav"), 0).getFullPathName(), "/tmp/x/take.final-drums.wav");

    analysis::InstanceCapture capture;
    capture.instanceId = "a1";
    capture.trackName = "Beat";
    capture.mode = 1;
    capture.isAdlib = true;
    capture.musicianRole = 4;
    capture.sampleRate = 48000.0;
    capture.segments.push_back ({ juce::File ("/tmp/x/a1-0001.wav"), 480, 96000, 1.0, 120.0, 4, 4 });
    // The vocal stem drops what described the whole track: mode goes from 1 to 0, and the adlib
    // flag and the musician role are cleared. Start and length carry over, so the stem lines up
    // with its source. The drum stem below keeps mode 1.
    const auto vocal = stemCapture (capture, 3);
    EXPECT_EQ (vocal.instanceId, "a1#vocals");
    EXPECT_EQ (vocal.trackName, "Beat (vocals stem)");
    EXPECT_EQ (vocal.mode, 0);
    EXPECT_FALSE (vocal.isAdlib);
    EXPECT_EQ (vocal.musicianRole, 0);
    EXPECT_EQ (vocal.segments[0].file.getFileName(), "a1-0001-vocals.wav");
    EXPECT_EQ (vocal.segments[0].hostStartSample, 480);
    EXPECT_EQ (vocal.segments[0].numSamples, 96000);
    EXPECT_EQ (stemCapture (capture, 0).mode, 1);

    analysis::SongModel song;
    song.vocalTakes.resize (2);
    song.vocalTakes[0].instanceId = "a1";
    song.vocalTakes[1].instanceId = "a1#vocals";
    song.adlibs.resize (1);
    song.adlibs[0].instanceId = "b#vocals";
    song.instances.resize (2);
    song.instances[0].instanceId = "a1#drums";
    song.instances[1].instanceId = "a1";
    // The filter covers takes, adlibs and instances alike, and in the instance list it drops a
    // drum stem too, not only vocal ones. Entries with a plain id stay.
    const auto kept = withoutStemVocals (song);
    ASSERT_EQ (kept.vocalTakes.size(), 1u);
    EXPECT_EQ (kept.vocalTakes[0].instanceId, "a1");
    EXPECT_TRUE (kept.adlibs.empty());
    ASSERT_EQ (kept.instances.size(), 1u);
    EXPECT_EQ (kept.instances[0].instanceId, "a1");
}

TEST_F (StemFixture, StemsAtTheCaptureRateWithTheSegmentsLengthsThenReused)
{
    const auto capture = twoSegments();
    EXPECT_FALSE (hasStems (capture));

    SeparationReport report;
    juce::String error;
    juce::StringArray lines;
    ASSERT_TRUE (separateCapture (capture, folder, [&] (const juce::String& s) { lines.add (s); }, {}, report, error)) << error;
    // One load serves both segments.
    EXPECT_EQ (loads, 1);
    EXPECT_EQ (cacheAsked, temp.file ("support/Models")) << "the cache lives in the support folder above Sessions";
    EXPECT_EQ (report.segments, 2);
    // 17001 frames at 48000 are about 0.354 seconds; the gap between the segments is not counted.
    EXPECT_NEAR (report.audioSeconds, 17001.0 / 48000.0, 1e-12);
    // The first segment alone is longer than one chunk of 4096, so two segments need more than two
    // runs.
    EXPECT_GT (report.chunks, 2);
    EXPECT_FALSE (report.reusedEarlierStems);
    EXPECT_NEAR (report.vocalDb, 0.0, 0.05) << "the stand-in puts the whole mix in the vocal stem";
    EXPECT_TRUE (report.vocalFound);
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[0], "Loading the stems model (the first time it is compiled for this Mac, which takes a while)...");
    EXPECT_EQ (lines[1], "Separating Beat into drums, bass, vocals and the rest: 0%...");
    EXPECT_EQ (lines[lines.size() - 1], "Separating Beat into drums, bass, vocals and the rest: 100%...");

    for (const auto& segment : capture.segments)
        for (int k = 0; k < stemCount; ++k)
        {
            arrange::WavFloatReader reader;
            const auto file = stemFile (segment.file, k);
            ASSERT_TRUE (reader.open (file, error)) << error;
            EXPECT_EQ (reader.numChannels, 2);
            EXPECT_EQ (reader.sampleRate, 48000.0);
            EXPECT_EQ (reader.numFrames, segment.numSamples) << file.getFileName();
            // A stem is written under a ".partial" name first, so a finished call must leave none
            // of those behind.
            EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".partial").exists());
        }
    EXPECT_TRUE (hasStems (capture));

    SeparationReport again;
    lines.clear();
    // This loader can only fail, so the success below shows that stems on disk are reused without
    // asking for a model.
    useModelLoader ([] (const juce::File&, const juce::File&, juce::String& e) { e = "not to be loaded"; return nullptr; });
    ASSERT_TRUE (separateCapture (capture, folder, [&] (const juce::String& s) { lines.add (s); }, {}, again, error));
    EXPECT_TRUE (again.reusedEarlierStems);
    EXPECT_EQ (again.chunks, 0);
    EXPECT_TRUE (lines.isEmpty());
    EXPECT_NEAR (again.vocalDb, report.vocalDb, 0.01);

    // One stem a second older than its segment makes the stems stale.
    stemFile (capture.segments[1].file, 2).setLastModificationTime (capture.segments[1].file.getLastModificationTime() - juce::RelativeTime::seconds (1.0));
    EXPECT_FALSE (hasStems (capture));
    // A capture with no segments has no stems, although there is no segment whose stem is missing.
    EXPECT_FALSE (hasStems (analysis::InstanceCapture {}));
}

TEST_F (StemFixture, ACancelInTheSecondSegmentRemovesEveryStemOfThisCall)
{
    const auto capture = twoSegments();
    // A stem of an earlier call beside a segment of another capture stays.
    const auto other = folder.getChildFile ("b1-0001-vocals.wav");
    other.replaceWithText ("earlier");

    SeparationReport report;
    juce::String error;
    int percent = 0;
    bool firstWritten = false;
    const auto progress = [&] (const juce::String& s) {
        // The number follows the last ": ", so "...the rest: 37%..." gives 37. The loading line
        // has no such mark and reads as 0, which cannot set off the cancel.
        percent = s.fromLastOccurrenceOf (": ", false, false).getIntValue();
        // Kept once true, because the cancel deletes these stems again and a check after the call
        // would come too late.
        firstWritten = firstWritten || stemFile (capture.segments[0].file, 3).existsAsFile();
    };
    // Stops part-way through the second segment (past its 50 %).
    const std::function<bool()> cancelled = [&] { return percent > 50; };
    EXPECT_FALSE (separateCapture (capture, folder, progress, cancelled, report, error));
    EXPECT_TRUE (firstWritten) << "the first segment's stems were written before the cancel";
    EXPECT_EQ (error, "Cancelled.");
    // The stems of the first segment were complete, yet they go as well: a call leaves stems for
    // all its segments or for none.
    for (const auto& segment : capture.segments)
        for (int k = 0; k < stemCount; ++k)
        {
            EXPECT_FALSE (stemFile (segment.file, k).exists());
            EXPECT_FALSE (stemFile (segment.file, k).getSiblingFile (stemFile (segment.file, k).getFileName() + ".partial").exists());
        }
    EXPECT_TRUE (other.existsAsFile());
}

TEST_F (StemFixture, FailuresAndSilence)
{
    // A silent capture: nothing measured, so no voice found.
    const auto silent = write (CaptureInstance ("s1", "Pad", 1, 44100.0,
                                                { CaptureSegment::stereo (0, std::vector<float> (5000, 0.0f), std::vector<float> (5000, 0.0f)) }));
    SeparationReport report;
    juce::String error;
    ASSERT_TRUE (separateCapture (silent, folder, {}, {}, report, error)) << error;
    EXPECT_FALSE (report.vocalFound);

    SeparationReport empty;
    analysis::InstanceCapture none;
    none.sampleRate = 44100.0;
    ASSERT_TRUE (separateCapture (none, folder, {}, {}, empty, error));
    // The level alone is ambiguous: 0 dB is also what a track that is all voice measures.
    // vocalFound has to be read with it.
    EXPECT_DOUBLE_EQ (empty.vocalDb, 0.0);
    EXPECT_FALSE (empty.vocalFound);

    // A model that fails leaves nothing behind and passes its message on.
    standIn (Behaviour::notANumber);
    const auto capture = twoSegments();
    EXPECT_FALSE (separateCapture (capture, folder, {}, {}, report, error));
    EXPECT_EQ (error, messages::notFinite());
    EXPECT_FALSE (stemFile (capture.segments[0].file, 0).exists());

    // An unreadable segment.
    standIn (Behaviour::zero);
    // Only the second segment is broken, so the first can be read and separated before the
    // failure. The check on its vocal stem shows that such work is taken back.
    auto broken = capture;
    broken.segments[1].file = folder.getChildFile ("missing.wav");
    EXPECT_FALSE (separateCapture (broken, folder, {}, {}, report, error));
    EXPECT_EQ (error, "Could not read missing.wav to separate it.");
    EXPECT_FALSE (stemFile (capture.segments[0].file, 3).exists());

    // A stem that cannot be written: a folder stands where it goes.
    stemFile (capture.segments[0].file, 1).getSiblingFile ("a1-0001-bass.wav.partial").createDirectory();
    EXPECT_FALSE (separateCapture (capture, folder, {}, {}, report, error));
    EXPECT_EQ (error, "Could not write " + stemFile (capture.segments[0].file, 1).getFullPathName() + ".");
    // The blocked stem is number 1, so number 0 of the same segment must not survive on its own.
    EXPECT_FALSE (stemFile (capture.segments[0].file, 0).exists());

    // No model: the not-installed message, nothing read.
    env.set ("VESKEQ_STEMS_MODEL", temp.file ("none.pt").getFullPathName().toStdString());
    juce::String reason;
    EXPECT_FALSE (modelInstalled (&reason));
    // The loader from standIn is still installed and would hand out a model, so this failure comes
    // from the check of the model file.
    EXPECT_FALSE (separateCapture (capture, folder, {}, {}, report, error));
    EXPECT_EQ (error, reason);
}

TEST_F (StemFixture, TheProbeRunsThreeChunksAndTakesTheMedian)
{
    // Shorter than one chunk: the whole segment three times.
    const auto shortOne = write (CaptureInstance ("p1", "Beat", 1, 44100.0,
                                                  { CaptureSegment::stereo (0, tone (3000, 440.0, 44100.0, 0.5f), tone (3000, 440.0, 44100.0, 0.5f)) }));
    // Read after probeVocal has returned, which relies on the model staying loaded. It must not be
    // used once standIn has replaced the loader.
    StandInModel* seen = nullptr;
    useModelLoader ([&] (const juce::File&, const juce::File&, juce::String&) {
        auto model = std::make_unique<StandInModel> (4096, Behaviour::inputToVocals);
        seen = model.get();
        return model;
    });
    auto probe = probeVocal (shortOne, folder, {});
    EXPECT_TRUE (probe.ok) << probe.note;
    EXPECT_EQ (probe.probes, 3);
    EXPECT_NEAR (probe.vocalDb, 0.0, 0.05);
    ASSERT_NE (seen, nullptr);
    EXPECT_EQ (seen->runs, 3);

    standIn (Behaviour::zero);
    probe = probeVocal (twoSegments(), folder, {});
    // A silent vocal stem under a track that sounds is a valid answer, with a very low level. A
    // silent track, further down, gives no answer at all and says why in the note.
    EXPECT_TRUE (probe.ok);
    EXPECT_LT (probe.vocalDb, -150.0);

    const auto silent = write (CaptureInstance ("q1", "Pad", 1, 44100.0,
                                                { CaptureSegment::stereo (0, std::vector<float> (100, 0.0f), std::vector<float> (100, 0.0f)) }));
    probe = probeVocal (silent, folder, {});
    EXPECT_FALSE (probe.ok);
    EXPECT_EQ (probe.note, "the track is silent");

    probe = probeVocal (analysis::InstanceCapture {}, folder, {});
    EXPECT_EQ (probe.note, "the capture could not be read");
}

TEST_F (StemFixture, OneSeparationAtATime)
{
    // The stand-in counts how many runs overlap; the lock must keep it at one.
    struct Counting final : ChunkModel
    {
        // `inside` is the number of threads in run at this moment, `most` the highest number seen.
        // They are atomic because two threads probe at once.
        std::atomic<int> inside { 0 };
        std::atomic<int> most { 0 };
        int chunkSamples() const override { return 2048; }
        bool run (const float*, float* out, juce::String&) override
        {
            const int now = ++inside;
            most = std::max (most.load(), now);
            // Four stems of two channels, 2048 samples each.
            std::fill (out, out + 8 * 2048, 0.0f);
            // Stretches each run, so that two threads without a lock between them would very
            // likely meet in here.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            --inside;
            return true;
        }
    };
    Counting* model = nullptr;
    useModelLoader ([&] (const juce::File&, const juce::File&, juce::String&) {
        auto made = std::make_unique<Counting>();
        model = made.get();
        return made;
    });
    // Both captures are written before the second thread starts, so the threads share only the
    // separation code and not the writing of the folder.
    const auto a = twoSegments (44100.0);
    const auto b = write (CaptureInstance ("b2", "Keys", 1, 44100.0,
                                           { CaptureSegment::stereo (0, tone (9000, 300.0, 44100.0, 0.4f), tone (9000, 300.0, 44100.0, 0.4f)) }));
    std::thread other ([&] {
        for (int i = 0; i < 4; ++i)
            probeVocal (b, folder, {});
    });
    for (int i = 0; i < 4; ++i)
        probeVocal (a, folder, {});
    // Comes before the assertions: a fatal one returns from the test, and destroying a thread that
    // was not joined ends the whole program.
    other.join();
    ASSERT_NE (model, nullptr);
    // Exactly 1 also shows that the model ran; 0 would mean that no probe got that far.
    EXPECT_EQ (model->most.load(), 1);
}
