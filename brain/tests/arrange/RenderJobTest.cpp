// Plan rendering: joints and fades, file names, the mix bit for bit, the
// refusals that leave the disk alone, cancels, the manifest and the job store.
#include "brain/arrange/RenderJobStore.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace vesk::brain::arrange;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
namespace tw = vesk::testing;

// freq is in radians per sample. The small offset lifts the first sample from 0 to 0.001, so audio
// that starts there differs from silence.
std::vector<float> wave (int n, float freq, float level)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = level * std::sin (freq * (float) i) + 1e-3f;
    return v;
}

OutputTrack trackOf (std::vector<Clip> clips)
{
    return { "T", std::move (clips) };
}

// A table of small tracks goes through the planning step alone, with no files involved. Times are
// in samples and fades in milliseconds, so at 48 kHz 1 ms is 48 samples and the 5 ms cross-fade is
// 240.
TEST (RenderPrep, JointsAndFades)
{
    struct Case
    {
        const char* what;
        // The clip values are the instance, the source start and end, the position on the track,
        // the gain in dB, and the fade in and fade out in ms.
        std::vector<Clip> clips;
        // Expected per clip in mixing order: length, fade in, fade out.
        std::vector<std::array<juce::int64, 3>> expected;
    } cases[] = {
        { "continuing clips of one source join without fades",
          { { "a", 0, 1000, 0, 0.0, 2.0, 2.0 }, { "a", 900, 2000, 900, 0.0, 2.0, 2.0 } },
          { { { 900, 96, 0 } }, { { 1100, 0, 96 } } } },
        { "the same clips at another gain cross-fade over 5 ms",
          { { "a", 0, 1000, 0, 0.0, 0.0, 0.0 }, { "a", 1000, 2000, 1000, -1.0, 0.0, 0.0 } },
          { { { 1240, 0, 240 } }, { { 1000, 240, 0 } } } },
        { "another source overlapping by more than 5 ms keeps its overlap",
          { { "b", 500, 2000, 500, 0.0, 0.0, 0.0 }, { "a", 0, 1000, 0, 0.0, 0.0, 0.0 } },
          { { { 1000, 0, 500 } }, { { 1500, 500, 0 } } } },
        { "a clip inside the one before keeps both clips' fades",
          { { "a", 0, 10000, 0, 0.0, 1.0, 1.0 }, { "b", 0, 1000, 2000, 0.0, 2.0, 2.0 } },
          { { { 10000, 48, 48 } }, { { 1000, 96, 96 } } } },
        { "a gap is left alone",
          { { "a", 0, 1000, 0, 0.0, 1.0, 1.0 }, { "a", 1001, 2000, 1001, 0.0, 1.0, 1.0 } },
          { { { 1000, 48, 48 } }, { { 999, 48, 48 } } } },
        { "fades longer than a clip are scaled down",
          { { "a", 0, 100, 0, 0.0, 80.0 / 48.0, 80.0 / 48.0 } },
          { { { 100, 50, 50 } } } },
    };
    for (const auto& c : cases)
    {
        // In the first case both clips have the same offset between source and track, so the 100
        // overlapping samples are identical: the first clip is cut to 900 and the joint has no
        // fades. In the second case the gain changes by 1 dB, so the first clip is extended by 240
        // samples of its source, to 1240, and fades out under the next one.
        const auto clips = planTrackForRender (trackOf (c.clips), 48000.0);
        ASSERT_EQ (clips.size(), c.expected.size()) << c.what;
        // Results come in mixing order, by position on the track: in the third case b is listed
        // first but starts at 500, so a comes out first. Their overlap of 500 samples exceeds 240
        // and becomes the length of both fades.
        for (size_t i = 0; i < clips.size(); ++i)
        {
            EXPECT_EQ (clips[i].lengthSamples, c.expected[i][0]) << c.what << " clip " << i;
            EXPECT_EQ (clips[i].fadeInSamples, c.expected[i][1]) << c.what << " clip " << i;
            // The last case asks for two fades of 80 samples in a clip of 100; they shrink
            // together to 50 and 50, so they meet without overlapping.
            EXPECT_EQ (clips[i].fadeOutSamples, c.expected[i][2]) << c.what << " clip " << i;
        }
    }
    // Fades are taken at the middle of each sample: sample 0 of 2 lies a quarter of the way
    // through the quarter sine, at pi/8, which gives about 0.38. So the first sample of a fade in
    // is not fully silent.
    EXPECT_EQ (fadeInGain (0, 2), (float) std::sin (0.5 * juce::MathConstants<double>::pi / 4.0));
    // The last sample of the fade out mirrors the first of the fade in: cos(3 pi/8) is again about
    // 0.38. At any one position the squares of the two gains add up to 1, which keeps the power
    // level through a cross-fade.
    EXPECT_EQ (fadeOutGain (1, 2), (float) std::cos (1.5 * juce::MathConstants<double>::pi / 4.0));
}

// Characters that file names cannot hold are removed, the ends are trimmed, and then leading dots
// go. The order shows in " .. hidden": the space left behind the dots stays. A name with nothing
// left becomes "track".
TEST (RenderPrep, FileNames)
{
    const std::pair<const char*, const char*> names[] = {
        { "Lead Vox", "Lead Vox" }, { " a/b\\c:d*e?f\"g<h>i|j ", "abcdefghij" }, { "...", "track" }, { "/:*", "track" }, { " .. hidden", " hidden" }, { ". x", " x" }, { "", "track" },
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ (fileNameForTrack (in), out) << in;
}

// Each test gets its own folder with three captures. Source a is stereo over 0 to 59999, b is mono
// over 10000 to 39999, and slow has another sample rate, for the refusal test. The vectors stay as
// members so that tests can compute the expected mix from them.
struct RenderFixture : ::testing::Test
{
    tw::TempFolder temp;
    std::vector<float> aLeft = wave (60000, 0.01f, 0.5f), aRight = wave (60000, 0.013f, 0.4f), b = wave (30000, 0.02f, 0.7f);

    void SetUp() override
    {
        CaptureFolderWriter writer (temp.path());
        writer.write (CaptureInstance ("a", "A", 0, 48000.0, { tw::CaptureSegment::stereo (0, aLeft, aRight) }));
        writer.write (CaptureInstance ("b", "B", 0, 48000.0, { tw::CaptureSegment::mono (10000, b) }));
        writer.write (CaptureInstance ("slow", "S", 0, 44100.0, { tw::CaptureSegment::mono (0, b) }));
    }

    // Opens the folder anew on each call and drops the error lines; the caller owns the store and
    // keeps it for as long as it renders.
    std::unique_ptr<CaptureStore> store()
    {
        juce::StringArray errors;
        return CaptureStore::open (temp.path(), errors);
    }

    // Only builds the path and creates nothing, so a test can use it to check that no render
    // folder was made.
    juce::File renders() const { return temp.file ("renders"); }
};

// Returns the interleaved samples and passes the frame count out. The checks are expectations
// rather than assertions because a fatal assertion needs a function that returns void.
std::vector<float> readAll (const juce::File& file, juce::int64& frames)
{
    WavFloatReader reader;
    juce::String error;
    EXPECT_TRUE (reader.open (file, error)) << error;
    frames = reader.numFrames;
    std::vector<float> data ((size_t) (reader.numFrames * reader.numChannels));
    EXPECT_TRUE (reader.readFrames (0, (int) reader.numFrames, data.data()));
    return data;
}

TEST_F (RenderFixture, TwoClipsBitForBit)
{
    ArrangementPlan plan;
    // Clip 1 from a, fades and -6 dB; clip 2 from b overlapping its last 20000
    // samples, across the 32768 block boundary; mono b gives equal channels.
    plan.track ("Mix").clips = { { "a", 1000, 51000, 0, -6.0, 5.0, 10.0 }, { "b", 10000, 40000, 30000, 0.0, 0.0, 0.0 } };
    // The fraction reported after each block: 60000 frames are one block of 32768, about 0.55, and
    // a shorter one that ends at 1.0.
    std::vector<double> progress;
    auto s = store();
    const auto result = renderPlan (temp.path(), "job-1", plan, *s, [&] (double f, const juce::String& text) {
        progress.push_back (f);
        EXPECT_EQ (text, "Rendering Mix");
    }, nullptr);
    ASSERT_TRUE (result.errors.isEmpty()) << result.errors.joinIntoString ("\n");
    EXPECT_FALSE (result.cancelled);
    EXPECT_EQ (result.directory, renders().getChildFile ("job-1"));
    // The job is built in a folder with the .partial ending; after success only the folder with
    // the final name exists.
    EXPECT_FALSE (renders().getChildFile ("job-1.partial").exists());
    ASSERT_EQ (result.manifest.tracks.size(), 1u);
    EXPECT_EQ (result.manifest.tracks[0].file, "Mix.wav");
    // Clip 1 ends at 50000 and clip 2 at 30000 + 30000, so the track is as long as the later end,
    // 60000 samples.
    EXPECT_EQ (result.manifest.tracks[0].numSamples, 60000);
    EXPECT_TRUE (result.manifest.warnings.isEmpty());
    EXPECT_EQ (progress, (std::vector<double> { 32768.0 / 60000.0, 1.0 }));

    // The mix as the plan says: clip 2 overlaps clip 1 by more than 5 ms, so
    // clip 1 fades out over the overlap and clip 2 fades in over it.
    const auto clips = planTrackForRender (plan.tracks[0], 48000.0);
    // The overlap from 30000 to 49999 sets both fades. It replaces clip 1's own 10 ms fade out,
    // which would be 480 samples.
    ASSERT_EQ (clips[1].fadeInSamples, 20000);
    ASSERT_EQ (clips[0].fadeOutSamples, 20000);
    // -6 dB is a factor of about 0.501. It is computed in double and rounded to float once, as the
    // exact comparison below depends on the rounding.
    const float g1 = (float) std::pow (10.0, -6.0 / 20.0);
    juce::int64 frames = 0;
    const auto data = readAll (result.directory.getChildFile ("Mix.wav"), frames);
    ASSERT_EQ (frames, 60000);
    // The expected mix is built in a fixed order: gain times fades first, then times the sample,
    // clip 1 added before clip 2. Float results depend on that order, so a renderer that
    // multiplies or adds in another one can differ in the last bit and fail here.
    for (juce::int64 t = 0; t < 60000; ++t)
    {
        float l = 0.0f, r = 0.0f;
        if (t < 50000)
        {
            float g = g1;
            // Clip 1 keeps its own fade in of 5 ms, 240 samples, because nothing comes before it.
            if (t < 240)
                g *= fadeInGain (t, 240);
            if (t >= 30000)
                g *= fadeOutGain (t - 30000, 20000);
            // Clip 1 starts at source sample 1000 and at position 0 on the track.
            l += aLeft[(size_t) (1000 + t)] * g;
            r += aRight[(size_t) (1000 + t)] * g;
        }
        if (t >= 30000)
        {
            const auto p = t - 30000;
            float g = 1.0f;
            if (p < 20000)
                g *= fadeInGain (p, 20000);
            // b was captured from host sample 10000: source 10000 + p is b[p].
            l += b[(size_t) p] * g;
            r += b[(size_t) p] * g;
        }
        ASSERT_EQ (data[(size_t) (2 * t)], l) << t;
        ASSERT_EQ (data[(size_t) (2 * t + 1)], r) << t;
    }

    // The manifest: CR LF lines, no byte-order mark, members in order.
    juce::MemoryBlock bytes;
    // Loaded as raw bytes so that the line endings can be checked as they are on disk.
    ASSERT_TRUE (result.directory.getChildFile ("manifest.json").loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("{\r\n"));
    // Once every CR LF pair is taken out, a line feed that remains would have been written without
    // its carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_LT (text.indexOf ("\"version\""), text.indexOf ("\"jobId\""));
    EXPECT_LT (text.indexOf ("\"createdAt\""), text.indexOf ("\"sampleRate\""));
    EXPECT_LT (text.indexOf ("\"warnings\""), text.indexOf ("\"plan\""));

    // Reading the job back through the store checks the round trip: the plan parsed from the
    // manifest has to equal the one that was rendered.
    JobStore jobs (temp.path());
    const auto back = jobs.get ("job-1");
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->plan, plan);
    EXPECT_EQ (back->createdAt, result.manifest.createdAt);
    EXPECT_EQ (back->tracks[0].numSamples, 60000);

    // A finished job is never written again.
    const auto again = renderPlan (temp.path(), "job-1", plan, *s, {}, nullptr);
    EXPECT_EQ (again.errors, juce::StringArray { "job \"job-1\" already exists; jobs are immutable" });
    EXPECT_EQ (jobs.get ("job-1")->createdAt, result.manifest.createdAt);
}

TEST_F (RenderFixture, NamesWarningsAndDurations)
{
    ArrangementPlan plan;
    // A clip given by its first four values alone has no gain change and no fades asked for.
    plan.track ("Lead").clips = { { "a", 0, 1000, 0 } };
    // File names clash ignoring case once the rule has removed what files cannot hold.
    plan.track ("lead:").clips = { { "a", 0, 144000, 0 } }; // a captured only up to its 60000th sample
    plan.track ("LEAD*").clips = { { "b", 0, 20000, 0 } };  // b starts at 10000: half of it
    // Nothing is left of this name after the dots are removed, so the file is called track.wav.
    plan.track ("...").clips = { { "a", 0, 10, 0 } };
    auto s = store();
    const auto result = renderPlan (temp.path(), "names", plan, *s, {}, nullptr);
    ASSERT_TRUE (result.errors.isEmpty()) << result.errors.joinIntoString ("\n");
    std::vector<juce::String> files;
    for (const auto& t : result.manifest.tracks)
        files.push_back (t.file);
    // The first track keeps the plain name and later ones that clash get a number, with their own
    // upper and lower case kept.
    EXPECT_EQ (files, (std::vector<juce::String> { "Lead.wav", "lead-2.wav", "LEAD-3.wav", "track.wav" }));
    // Missing source is a warning, not a refusal. Of the 144000 samples asked for, 60000 were
    // captured, 41.7%; of b's 0 to 19999 only the half from 10000 on exists.
    EXPECT_EQ (result.manifest.warnings, (juce::StringArray { "track \"lead:\" clip 0: only 41.7% of the source was captured; the rest renders as silence",
                                                              "track \"LEAD*\" clip 0: only 50.0% of the source was captured; the rest renders as silence" }));
    for (const auto& f : files)
        EXPECT_TRUE (result.directory.getChildFile (f).existsAsFile()) << f;

    const auto json = result.manifest.toJson();
    // 1000 samples at 48 kHz are 0.02083 seconds, written rounded to three decimals.
    EXPECT_EQ ((double) json["tracks"][0]["durationSeconds"], 0.021);
    // The whole planned length counts, 144000 samples or 3 seconds, including the part that is
    // silent.
    EXPECT_EQ ((double) json["tracks"][1]["durationSeconds"], 3.0);
}

TEST_F (RenderFixture, RefusalsTouchNothing)
{
    ArrangementPlan plan;
    // Two clips name the same missing instance, and the list below has only one line for it. The
    // problem with slow is still reported, so the checks go on after the first finding.
    plan.track ("One").clips = { { "nobody", 0, 10, 0 }, { "nobody", 0, 10, 5 }, { "slow", 0, 10, 0 } };
    auto s = store();
    auto r = renderPlan (temp.path(), "ok-id", plan, *s, {}, nullptr);
    EXPECT_EQ (r.errors, (juce::StringArray { "no capture for instance \"nobody\" (track \"One\")",
                                              "instance \"slow\" was captured at 44100 Hz but the session runs at 48000 Hz; resampling is not supported" }));
    // An empty id, a leading dot, a slash, a climb out of the folder and a space. The id becomes a
    // folder name, so none of these may get through.
    for (const auto* id : { "", ".hidden", "a/b", "../x", "a b" })
    {
        r = renderPlan (temp.path(), id, plan, *s, {}, nullptr);
        // The plan still names the bad captures, but only the id is reported: a bad id ends the
        // checks.
        EXPECT_EQ (r.errors, juce::StringArray { "jobId: must be letters, digits, '.', '_' or '-' (got \"" + juce::String (id) + "\")" });
    }
    ArrangementPlan invalid;
    r = renderPlan (temp.path(), "ok-id", invalid, *s, {}, nullptr);
    EXPECT_EQ (r.errors, juce::StringArray { "tracks: the plan has no tracks" });
    // After all these refused calls not even the parent folder exists, so the checks run before
    // anything is created.
    EXPECT_FALSE (renders().exists());
}

TEST_F (RenderFixture, CancelAndLeftovers)
{
    ArrangementPlan plan;
    plan.track ("Long").clips = { { "a", 0, 60000, 0 } };
    auto s = store();
    // The flag is already up when the render starts, so the outcome does not depend on timing.
    std::atomic<bool> cancel { true };
    auto r = renderPlan (temp.path(), "job-c", plan, *s, {}, &cancel);
    EXPECT_TRUE (r.cancelled);
    // A cancel is reported through its own flag and not as an error, so a caller has to look at
    // both.
    EXPECT_TRUE (r.errors.isEmpty());
    EXPECT_FALSE (renders().getChildFile ("job-c").exists());
    EXPECT_FALSE (renders().getChildFile ("job-c.partial").exists());

    // A crashed render's folder is replaced.
    const auto leftover = renders().getChildFile ("job-c.partial");
    // Builds what a crashed render would leave: a partial folder with a file in it that the new
    // job does not produce.
    ASSERT_TRUE (leftover.createDirectory());
    ASSERT_TRUE (leftover.getChildFile ("stale.wav").replaceWithText ("x"));
    cancel = false;
    // The id can be used again because the cancelled job did not leave a finished folder behind.
    r = renderPlan (temp.path(), "job-c", plan, *s, {}, &cancel);
    ASSERT_TRUE (r.errors.isEmpty()) << r.errors.joinIntoString ("\n");
    EXPECT_FALSE (leftover.exists());
    // The old folder has to be emptied and not just written into, or the stale file would move
    // along into the finished job.
    EXPECT_FALSE (r.directory.getChildFile ("stale.wav").exists());
    EXPECT_TRUE (r.directory.getChildFile ("Long.wav").existsAsFile());
}

TEST_F (RenderFixture, RenderJobThread)
{
    ArrangementPlan plan;
    plan.track ("T").clips = { { "a", 0, 60000, 0 } };
    // Written on the render thread and read on the test thread; the event between them orders the
    // two. Both are declared outside the block so that they outlive the job, whose callback refers
    // to them.
    std::optional<RenderResult> got;
    juce::WaitableEvent finished;
    {
        RenderJob job (temp.path(), "job-t", plan, {}, [&] (RenderResult r) {
            // The callback runs on the render thread itself and not on the thread that started the
            // job.
            EXPECT_EQ (juce::Thread::getCurrentThread()->getThreadName(), "VeskEQ render");
            got = std::move (r);
            finished.signal();
        });
        job.start();
        // The wait has to come before the block ends, since destroying the job cancels a render
        // that is still running.
        ASSERT_TRUE (finished.wait (10000));
    }
    ASSERT_TRUE (got.has_value());
    EXPECT_TRUE (got->errors.isEmpty()) << got->errors.joinIntoString ("\n");
    EXPECT_TRUE (renders().getChildFile ("job-t").isDirectory());

    // Destroyed right after its start: the destructor cancels and waits, so
    // either the job finished or nothing of it is left.
    {
        RenderJob job (temp.path(), "job-u", plan, {}, {});
        job.start();
    }
    // Whether the job finished first is a matter of timing, so only the partial folder is checked:
    // it must be gone either way.
    EXPECT_FALSE (renders().getChildFile ("job-u.partial").exists());
}

TEST (RenderManifest, ReadingRefusals)
{
    juce::StringArray errors;
    EXPECT_FALSE (RenderManifest::fromJson (juce::var (3), errors));
    EXPECT_EQ (errors, juce::StringArray { "manifest: expected an object" });

    // The list is cleared by the test between calls, so each comparison sees the lines of one
    // refusal only.
    errors.clear();
    // The id is there but the plan is not, which alone is enough for a refusal.
    EXPECT_FALSE (RenderManifest::fromJson (juce::JSON::parse (R"({"jobId": "j"})"), errors));
    EXPECT_EQ (errors, juce::StringArray { "plan: expected an object" });

    // All is filled in but the job id. Such a manifest can still be written as JSON; it is reading
    // that refuses it.
    RenderManifest m;
    m.sampleRate = 48000.0;
    m.plan.track ("T").clips = { { "a", 0, 10, 0 } };
    m.tracks = { { "T", "T.wav", 10 } };
    errors.clear();
    EXPECT_FALSE (RenderManifest::fromJson (m.toJson(), errors));
    EXPECT_EQ (errors, juce::StringArray { "manifest.jobId: missing" });
}

TEST (RenderJobStore, IdsGetListRemove)
{
    // Letters, digits, dots, underscores and hyphens are valid, but a dot may not come first. The
    // é is decoded from UTF-8 and refused, so letters outside ASCII do not count.
    for (const auto& [id, valid] : std::initializer_list<std::pair<const char*, bool>> {
             { "", false }, { ".job", false }, { "a/b", false }, { "a b", false }, { "a\\b", false }, { "job-20250309-140507-00af", true }, { "a.b_c-D", true }, { "é", false } })
        EXPECT_EQ (isValidJobId (juce::CharPointer_UTF8 (id)), valid) << id;

    const auto id = JobStore::newJobId();
    // The prefix takes 4 characters, the date 8, the time 6 and the two hyphens 2, which makes 20;
    // the last 4 are hex digits, as in job-20250309-140507-00af.
    EXPECT_EQ (id.length(), 24);
    EXPECT_TRUE (id.startsWith ("job-"));
    EXPECT_TRUE (id.substring (20).containsOnly ("0123456789abcdef"));
    EXPECT_TRUE (isValidJobId (id));

    tw::TempFolder temp;
    JobStore jobs (temp.path());
    EXPECT_EQ (jobs.rootFolder(), temp.file ("renders"));
    // The renders folder does not exist yet, and that counts as having no jobs.
    EXPECT_TRUE (jobs.list().empty());

    // Writes a job folder that holds just a manifest, with no audio. Listing and reading need no
    // more than that.
    const auto writeJob = [&] (const juce::String& folder, const juce::String& jobId, const juce::String& createdAt) {
        RenderManifest m;
        m.jobId = jobId;
        m.createdAt = createdAt;
        m.sampleRate = 48000.0;
        m.plan.track ("T").clips = { { "a", 0, 10, 0 } };
        const auto dir = jobs.rootFolder().getChildFile (folder);
        dir.createDirectory();
        dir.getChildFile ("manifest.json").replaceWithText (juce::JSON::toString (m.toJson()));
    };
    // Two jobs share one creation time and are written in reverse order of their ids, so the list
    // has to break the tie itself.
    writeJob ("b-job", "b-job", "2025-03-09T14:05:07.250Z");
    writeJob ("a-job", "a-job", "2025-03-09T14:05:07.250Z");
    writeJob ("old", "old", "2024-01-01T00:00:00.000Z");
    // This manifest and the hidden one can be read and have the earliest dates after old's own, so
    // the list must skip them by folder name.
    writeJob ("x.partial", "x.partial", "2020-01-01T00:00:00.000Z");
    writeJob (".hidden", ".hidden", "2020-01-01T00:00:00.000Z");
    // One folder has no manifest and the next one's is an array; both are passed over without
    // disturbing the rest of the list.
    jobs.rootFolder().getChildFile ("empty").createDirectory();
    jobs.rootFolder().getChildFile ("notjson").createDirectory();
    jobs.rootFolder().getChildFile ("notjson/manifest.json").replaceWithText ("[1]");

    std::vector<juce::String> ids;
    for (const auto& m : jobs.list())
        ids.push_back (m.jobId);
    // Oldest first, and by id where the times are equal.
    EXPECT_EQ (ids, (std::vector<juce::String> { "old", "a-job", "b-job" }));
    EXPECT_TRUE (jobs.get ("old").has_value());
    EXPECT_FALSE (jobs.get ("empty").has_value());
    EXPECT_FALSE (jobs.get ("notjson").has_value());
    // The path does lead to an existing job, so only the check of the id itself can refuse it.
    EXPECT_FALSE (jobs.get ("../renders/old").has_value());

    EXPECT_FALSE (jobs.remove ("missing"));
    // This name would lead to the folder that holds all the jobs; it is refused before anything is
    // deleted.
    EXPECT_FALSE (jobs.remove ("../renders"));
    EXPECT_TRUE (jobs.remove ("old"));
    EXPECT_FALSE (jobs.rootFolder().getChildFile ("old").exists());
    // A partial folder does not show in the list but can still be removed by its full name, which
    // is a valid id.
    EXPECT_TRUE (jobs.remove ("x.partial"));
}
} // namespace
