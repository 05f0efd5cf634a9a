#include "brain/jobs/JobSeparate.h"

#include "brain/separate/SeparateSession.h"
#include "brain/tests/separate/StandInModels.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

namespace
{
// Puts 1/100 of the input (40 dB under) in the vocal stem.
class QuietVocal final : public separate::ChunkModel
{
public:
    int chunkSamples() const override { return 4096; }
    bool run (const float* in, float* out, juce::String&) override
    {
        // The output is eight blocks of 4096 samples: left and right for each of four stems.
        // Whatever the loop below does not fill stays silent.
        std::fill (out, out + 8 * 4096, 0.0f);
        // Blocks 6 and 7 are the vocal's left and right (stem 3 times 2 channels). The input also
        // holds left then right, so one run over 8192 samples fills both.
        for (int i = 0; i < 2 * 4096; ++i)
            out[6 * 4096 + i] = in[i] * 0.01f;
        return true;
    }
};

// At the 44.1 kHz the captures are written with, 6000 samples last 0.136 seconds, which is longer
// than one 4096-sample chunk.
CaptureSegment toneSegment()
{
    std::vector<float> x (6000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.4f * (float) std::sin (0.05 * (double) i);
    return CaptureSegment::stereo (0, x, x);
}

struct SeparateTrackFixture : ::testing::Test
{
    void SetUp() override
    {
        workspace.begin (temp.file ("support/Sessions/s-1"));
        workspace.folder.createDirectory();
        // The content does not matter: the file only has to exist, because the loader installed
        // below ignores the paths it is given.
        temp.file ("model.pt").replaceWithText ("x");
        env.set ("VESKEQ_STEMS_MODEL", temp.file ("model.pt").getFullPathName().toStdString());
        separate::useModelLoader ([] (const juce::File&, const juce::File&, juce::String&) {
            return std::make_unique<separate::standins::StandInModel> (4096, separate::standins::Behaviour::inputToVocals);
        });
    }
    void TearDown() override { separate::useModelLoader ({}); }

    // The segment's file is named after the id: capture "a" gets a-0001.wav in the session folder.
    void add (const juce::String& id, const juce::String& track, int mode = 1)
    {
        CaptureFolderWriter (workspace.folder).write (CaptureInstance (id, track, mode, 44100.0, { toneSegment() }));
    }

    juce::var run (const juce::String& instance)
    {
        juce::var args (new juce::DynamicObject());
        args.getDynamicObject()->setProperty ("instance", instance);
        // A new TrackSeparator for each call, so no member of the job object can carry anything
        // from one run to the next.
        return TrackSeparator().run (args, context, workspace);
    }

    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    SongWorkspace workspace;
    JobContext context;
};

// A result without an "error" property gives an empty string, so comparing with "" is the check
// for success.
juce::String errorOf (const juce::var& result) { return result.getProperty ("error", {}).toString(); }
} // namespace

TEST_F (SeparateTrackFixture, ChoosesTheTrackByIdOrName)
{
    add ("m", "Stereo Out", 2);
    add ("a", "Beat 1");
    add ("b", "Beat");
    add ("c", "BEAT");
    add ("d", "Keys");

    struct Row
    {
        const char* asked;
        const char* track; // empty: fails with `error`
        const char* error;
    };
    // Names match trimmed, without regard to case and with a hyphen standing for a space: "
    // beat-1 " finds "Beat 1". The match is on the whole name, so "beat" hits b and c but not
    // "Beat 1". The mode 2 capture m cannot be chosen even by its id, and the list of captured
    // tracks leaves it out.
    const Row rows[] {
        { "  beat-1 ", "Beat 1", "" },
        { "beat", "", "More than one captured track is called 'beat'. Use the instance id." },
        { "b", "Beat", "" },
        { "c", "BEAT", "" },
        { "m", "", "No captured track matches 'm'. Captured tracks: Beat 1, Beat, BEAT, Keys." },
        { "Vocals", "", "No captured track matches 'Vocals'. Captured tracks: Beat 1, Beat, BEAT, Keys." },
        { "   ", "", "Missing 'instance': give the track name or instance id of the track to separate." },
    };
    for (const auto& row : rows)
    {
        const auto result = run (row.asked);
        EXPECT_EQ (errorOf (result), row.error) << row.asked;
        EXPECT_EQ (result.getProperty ("track", {}).toString(), row.track) << row.asked;
    }
}

// An exact id beats a single name match that was met first. Two name matches met before the id
// give the ambiguity error instead.
TEST_F (SeparateTrackFixture, AnIdMatchAfterANameMatchWins)
{
    add ("a", "keys");
    add ("keys", "Piano");
    EXPECT_EQ (run ("keys").getProperty ("track", {}).toString(), "Piano");
    add ("b", "Keys");
    // Index files are read in name order: a (keys), b (Keys) before the id match.
    EXPECT_EQ (errorOf (run ("keys")), "More than one captured track is called 'keys'. Use the instance id.");
}

TEST_F (SeparateTrackFixture, TheResultThenReuse)
{
    add ("a", "Beat");
    juce::StringArray lines;
    context.progress = [&] (const juce::String& s) { lines.add (s); };
    const auto result = run ("Beat");
    // Has to stop the test on an error, since the properties are read through the object pointer
    // next.
    ASSERT_EQ (errorOf (result), "");
    auto* object = result.getDynamicObject();
    juce::StringArray keys;
    for (const auto& p : object->getProperties())
        keys.add (p.name.toString());
    // A DynamicObject keeps its properties in the order they were set, so this fixes the order as
    // well as the names. A "warning" would show up here as an extra key.
    EXPECT_EQ (keys.joinIntoString (","), "track,separated,stemFiles,audioSeconds,seconds,reusedEarlierStems,vocalFound,vocalDbUnderMix,caveat,note");
    const auto segment = workspace.folder.getChildFile ("a-0001.wav");
    const auto files = result["stemFiles"];
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0]["capture"].toString(), segment.getFullPathName());
    EXPECT_EQ (files[0]["vocals"].toString(), workspace.folder.getChildFile ("a-0001-vocals.wav").getFullPathName());
    EXPECT_EQ (files[0]["drums"].toString(), workspace.folder.getChildFile ("a-0001-drums.wav").getFullPathName());
    // 6000 / 44100 is 0.136; the exact comparison holds because the result is rounded to one
    // decimal.
    EXPECT_EQ ((double) result["audioSeconds"], 0.1);
    EXPECT_FALSE ((bool) result["reusedEarlierStems"]);
    EXPECT_TRUE ((bool) result["vocalFound"]);
    EXPECT_EQ (result["caveat"].toString(), analysis::separationCaveat());
    EXPECT_TRUE (lines.contains ("Separating Beat into drums, bass, vocals and the rest: 100%..."));

    const auto again = run ("Beat");
    EXPECT_TRUE ((bool) again["reusedEarlierStems"]);
    // Compared as text because two vars holding different objects are unequal even when their
    // properties agree.
    EXPECT_EQ (juce::JSON::toString (again["stemFiles"]), juce::JSON::toString (files));
}

TEST_F (SeparateTrackFixture, AVocalFortyDecibelsUnderIsNotFound)
{
    separate::useModelLoader ([] (const juce::File&, const juce::File&, juce::String&) { return std::make_unique<QuietVocal>(); });
    add ("a", "Beat");
    const auto result = run ("a");
    ASSERT_EQ (errorOf (result), "");
    EXPECT_FALSE ((bool) result["vocalFound"]);
    // A factor of 1/100 is 20 * log10 (100) = 40 dB. The stem is not digital silence, so the
    // verdict comes from its level against the mix.
    EXPECT_EQ ((double) result["vocalDbUnderMix"], 40.0);
    EXPECT_EQ (result["warning"].toString(), "The vocal stem is almost silent next to the mix: the track holds no voice the model could take out.");
}

// The stop flag stays set through the whole test, and the missing model stays in place for the
// last two runs. The messages therefore also show which check wins: session first, then model,
// then cancellation.
TEST_F (SeparateTrackFixture, FailsBeforeReadingWithoutACaptureOrAModel)
{
    std::atomic<bool> stop { true };
    add ("a", "Beat");
    context.cancelled = &stop;
    EXPECT_EQ (errorOf (run ("Beat")), "Cancelled.");
    EXPECT_FALSE (workspace.folder.getChildFile ("a-0001-vocals.wav").exists());

    env.set ("VESKEQ_STEMS_MODEL", temp.file ("none.pt").getFullPathName().toStdString());
    // The job must give the same text as modelInstalled, so the wording is not repeated here.
    juce::String reason;
    separate::modelInstalled (&reason);
    EXPECT_EQ (errorOf (run ("Beat")), reason);

    workspace.begin ({});
    EXPECT_EQ (errorOf (run ("Beat")), "There is no captured session yet. Call capture_song first.");
    // A folder that was named but never created counts as no session, just like an empty path.
    workspace.begin (temp.file ("gone"));
    EXPECT_EQ (errorOf (run ("Beat")), "There is no captured session yet. Call capture_song first.");
}

TEST_F (SeparateTrackFixture, ACaptureWithNothingReadableIsAnErrorAndWritesNothing)
{
    // The only segment lies outside the capture folder: the loader refuses it.
    auto outside = toneSegment();
    outside.fileName = "../a-0001.wav";
    CaptureFolderWriter (workspace.folder).write (CaptureInstance ("a", "Beat", 1, 44100.0, { outside }));
    // The file really is there, one level above the session folder, so the refusal below is about
    // its place and not about a missing file.
    ASSERT_TRUE (workspace.folder.getSiblingFile ("a-0001.wav").existsAsFile());
    const auto refused = run ("Beat");
    EXPECT_EQ (errorOf (refused), "Nothing of Beat was separated: every audio segment its capture names ('a-0001.wav') lies "
                                  "outside the capture folder, so none was opened. Call capture_song to capture it again.");
    EXPECT_FALSE (refused.hasProperty ("separated"));

    CaptureFolderWriter (workspace.folder).write (CaptureInstance ("b", "Keys", 1, 44100.0, {}));
    EXPECT_EQ (errorOf (run ("Keys")),
               "Nothing of Keys was separated: its capture holds no audio segments. Call capture_song to capture it again.");

    // Searches from above the session folder, so a stem written beside the outside segment would
    // be found too. The trailing * also catches names that go on after .wav.
    EXPECT_TRUE (temp.file ("support").findChildFiles (juce::File::findFiles, true, "*-vocals.wav*").isEmpty());
}
