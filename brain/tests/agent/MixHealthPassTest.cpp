/*
 * Runs the mix health pass on a desk rig with captured noise, from a parameter write to the
 * restored value, the note for the musician and the log line. A test first builds a song or its
 * own tracks, then writes a move through the parameter tool under a request that does not mention
 * it, then calls enforceMixHealth on the same change set. The pass needs both a tone move and an
 * open capture folder, and does nothing without either. Taking back a master move also solves the
 * limiter drive again, which one test exercises on its own.
 */
#include "DeskRig.h"

#include "brain/agent/ParamTools.h"
#include "brain/agent/DoNoHarm.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/LogCapture.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::agenttest;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;


// The capture folder lies inside the rig's support folder, so the rig has to be built before the
// writer. That is why the writer is made in the constructor body and held by pointer.
struct MixHealthPass : ::testing::Test
{
    // Declared first so it is destroyed last, after the rig and the writer that work under the
    // redirected data folder.
    vesk::testing::ScopedEnvironment env;
    DeskRig rig;
    vesk::testing::LogCapture log;
    std::unique_ptr<vesk::testing::CaptureFolderWriter> writer;
    std::shared_ptr<FakePlugin> vocal;

    MixHealthPass()
    {
        // Points the per-user data folder at the rig's own directory, the same tree that the
        // writer's session folder is in.
        env.set ("XDG_DATA_HOME", rig.support.file ("data").getFullPathName().toStdString());
        writer = std::make_unique<vesk::testing::CaptureFolderWriter> (rig.support.file ("data/VeskEQ/Sessions/s-1"));
    }

    // A vocal and a beat of noise, ten seconds each, and the master with its drive on.
    void song()
    {
        // Ten seconds at 48 kHz. The capture ids "v" and "b" match the instances added to the rig;
        // the master "m" has no capture of its own.
        constexpr std::size_t n = 480000;
        writer->write (CaptureInstance ("v", "Lead Vox", 0, 48000.0, { CaptureSegment::mono (0, mixtest::whiteNoise (n, 1, 0.05f)) }));
        writer->write (CaptureInstance ("b", "Beat", 1, 48000.0, { CaptureSegment::mono (0, mixtest::whiteNoise (n, 2, 0.08f)) }));
        vocal = rig.add ("v", "Lead Vox", 0, R"({"saturation": 0})");
        rig.add ("b", "Beat", 1);
        rig.add ("m", "Stereo Out", 2, R"({"limiterGain": 3, "width": 100})");
        rig.tools.workspace().begin (writer->path());
    }

    // A move the musician did not ask for, written past the caps.
    void moveUnasked (const juce::String& args)
    {
        rig.tools.useRequest ("tidy it up");
        rig.tools.unit<ParamTools>().guardState().takingBack = true;
        const auto result = rig.call ("set_plugin_params", args);
        // Cleared before the assertion, since a failed ASSERT returns from this helper at once and
        // would leave the flag on. It ends only the helper, not the calling test.
        rig.tools.unit<ParamTools>().guardState().takingBack = false;
        ASSERT_FALSE (result.hasProperty ("error")) << text (result);
    }

    // Gives the first matching line, or an empty string if there is none. The prefix also fits the
    // "skipped" message, so an empty result means that neither a finished nor a skipped check was
    // logged.
    juce::String healthLine() const
    {
        for (const auto& line : log.lines())
            if (line.startsWith ("Mix health check"))
                return line;
        return {};
    }
};

TEST_F (MixHealthPass, NothingToCheckRendersAndLogsNothing)
{
    song();
    // No grouped move: a fader change is not a tone move.
    auto result = rig.tools.enforceMixHealth (rig.changes, {}, nullptr);
    EXPECT_FALSE (result.ran);
    EXPECT_TRUE (result.note.isEmpty());

    // A move, but no capture folder.
    moveUnasked (R"({"instance": "v", "params": {"saturation": 60}, "reason": "grit"})");
    rig.tools.workspace().begin (juce::File());
    result = rig.tools.enforceMixHealth (rig.changes, {}, nullptr);
    EXPECT_FALSE (result.ran);
    EXPECT_TRUE (result.note.isEmpty());
    EXPECT_TRUE (healthLine().isEmpty());
}

TEST_F (MixHealthPass, AnUnaskedSaturationIsTakenBackInTheSameChangeSet)
{
    song();
    moveUnasked (R"({"instance": "v", "params": {"saturation": 60}, "reason": "grit"})");
    // Makes sure the setup really left one tone move; otherwise the empty list expected after the
    // pass would prove nothing.
    ASSERT_EQ (guard::movesOf (rig.changes.effective().changes()).size(), 1u);

    juce::StringArray progress;
    const auto result = rig.tools.enforceMixHealth (rig.changes, [&] (const juce::String& t) { progress.add (t); }, nullptr);
    ASSERT_TRUE (result.ran) << result.note;
    EXPECT_TRUE (result.tookBack) << juce::JSON::toString (result.details);
    EXPECT_EQ (rig.session.find ("v")->params.at ("saturation"), 0.0);
    EXPECT_TRUE (guard::movesOf (rig.changes.effective().changes()).empty()); // one undo step, back where it started
    // The pass raises this flag for its own writes and must lower it again, or later writes would
    // go past the caps.
    EXPECT_FALSE (rig.tools.unit<ParamTools>().guardState().takingBack);
    EXPECT_TRUE (progress.contains ("Checking the finished mix against your rough mix at the same loudness..."));
    EXPECT_TRUE (result.note.startsWith ("Before handing it back I compared the finished mix with your rough mix")) << result.note;
    EXPECT_TRUE (result.note.contains ("so I took back vocal saturation")) << result.note;
    EXPECT_EQ (result.details["takenBack"][0].toString(), "vocal saturation");

    const auto line = healthLine();
    ASSERT_TRUE (line.startsWith ("Mix health check: {")) << line;
    // The JSON part is limited to 1500 characters, and the next check keeps the entry on a single
    // line.
    EXPECT_LE (line.length(), 1500 + juce::String ("Mix health check: ").length());
    EXPECT_FALSE (line.containsAnyOf ("\r\n"));
}

TEST_F (MixHealthPass, TheLimiterDriveIsSolvedAgainUnlessCancelled)
{
    song();
    // A cancel while solving leaves the drive as it was.
    std::atomic<bool> cancelled { true };
    // An empty sentence means that nothing was written. The same return covers a cancel, a drive
    // that is already solved and a drive that is off.
    EXPECT_TRUE (rig.tools.unit<BalanceTools>().resolveLimiterDrive (rig.changes, JobContext { &rig.changes, {}, &cancelled }).isEmpty());
    EXPECT_EQ (rig.session.find ("m")->params.at ("limiterGain"), 3.0);

    cancelled = false;
    const auto sentence = rig.tools.unit<BalanceTools>().resolveLimiterDrive (rig.changes, JobContext { &rig.changes, {}, &cancelled });
    EXPECT_EQ (sentence, "The limiter drive was set again for -14.0 LUFS.");
    const auto solved = rig.session.find ("m")->params.at ("limiterGain");
    // The starting 3 dB has to be clearly wrong for this material, or the test could not tell a
    // solved drive from an untouched one.
    EXPECT_GT (std::abs (solved - 3.0), 0.1);

    // Already solved: nothing more to write.
    EXPECT_TRUE (rig.tools.unit<BalanceTools>().resolveLimiterDrive (rig.changes, JobContext { &rig.changes, {}, &cancelled }).isEmpty());

    // The drive off: left alone.
    rig.session.updateParams ("m", json (R"({"limiterGain": 0})"));
    EXPECT_TRUE (rig.tools.unit<BalanceTools>().resolveLimiterDrive (rig.changes, JobContext { &rig.changes, {}, &cancelled }).isEmpty());
}

TEST_F (MixHealthPass, AMasterGroupTakenBackSolvesTheLimiterAgain)
{
    song();
    // The captures are mono, so at centre pan both channels would be equal and width would have
    // nothing to act on. Panning the tracks to opposite sides gives the widened master something
    // to spoil.
    rig.mixer.strips = { vesk::testing::strip ("Lead Vox", 0, 0.0f, 0.5f), vesk::testing::strip ("Beat", 1, 0.0f, -0.7f) };
    moveUnasked (R"({"instance": "m", "params": {"width": 200}, "reason": "wide"})");
    const auto result = rig.tools.enforceMixHealth (rig.changes, {}, nullptr);
    ASSERT_TRUE (result.ran) << result.note;
    EXPECT_EQ (result.details["takenBack"][0].toString(), "master width") << juce::JSON::toString (result.details);
    EXPECT_EQ (rig.session.find ("m")->params.at ("width"), 100.0);
    // With width back at 100 the loudness no longer fits the old drive, so it is solved again
    // after the take-back, and its sentence comes last in the note.
    EXPECT_NE (rig.session.find ("m")->params.at ("limiterGain"), 3.0);
    EXPECT_TRUE (result.note.endsWith ("The limiter drive was set again for -14.0 LUFS.")) << result.note;
}

TEST_F (MixHealthPass, AFailedWriteIsNamedInTheNote)
{
    song();
    moveUnasked (R"({"instance": "v", "params": {"saturation": 60}, "reason": "grit"})");
    // Set after the move, because the helper's own write has to succeed first. From here on,
    // writes to the vocal fail.
    vocal->mode = FakePlugin::Mode::Silent;
    const auto result = rig.tools.enforceMixHealth (rig.changes, {}, nullptr);
    ASSERT_TRUE (result.ran);
    // Stays true although the write failed: it reports the decision, and the note tells which
    // moves could not be put back. The flag checked at the end must come down on this path too.
    EXPECT_TRUE (result.tookBack);
    EXPECT_TRUE (result.note.contains (" Some moves could not be put back: ")) << result.note;
    EXPECT_TRUE (result.note.endsWith (".")) << result.note;
    EXPECT_FALSE (rig.tools.unit<ParamTools>().guardState().takingBack);
}

TEST_F (MixHealthPass, AnImportedVocalIsHeardWithItsSourcesCaptureWhileTheSourceIsMuted)
{
    constexpr std::size_t n = 480000;
    writer->write (CaptureInstance ("v", "Lead Vox", 0, 48000.0, { CaptureSegment::mono (0, mixtest::whiteNoise (n, 1, 0.05f)) }));
    rig.add ("v", "Lead Vox", 0, R"({"saturation": 0})");
    rig.add ("imp", "Lead Vox Import", 0, R"({"saturation": 0})");
    rig.tools.workspace().begin (writer->path());
    // The last argument mutes the source. Only "v" has a capture, so the audible import has no
    // audio until it is linked to its source.
    rig.mixer.strips = { vesk::testing::strip ("Lead Vox", 0, 0.0f, 0.0f, true), vesk::testing::strip ("Lead Vox Import", 1) };
    moveUnasked (R"({"instance": "imp", "params": {"saturation": 60}, "reason": "grit"})");

    // The source alone is muted and the imported track has nothing of its own: nothing to hear.
    auto result = rig.tools.enforceMixHealth (rig.changes, {}, nullptr);
    EXPECT_FALSE (result.ran);
    EXPECT_TRUE (log.contains ("Mix health check skipped: the mix could not be rendered")) << log.all();

    // The key is the track name in capitals and the value is the source's instance id. The skipped
    // pass took nothing back, so the same move is still there for the second call.
    rig.tools.workspace().importedTracks["LEAD VOX IMPORT"] = "v";
    result = rig.tools.enforceMixHealth (rig.changes, {}, nullptr);
    EXPECT_TRUE (result.ran) << log.all();
}
TEST_F (MixHealthPass, AGenreTheMusicianNamedIsTheReference)
{
    song();
    moveUnasked (R"({"instance": "v", "params": {"saturation": 60}, "reason": "grit"})");
    // The musician named a genre with no matching reference. The pass must not report that name;
    // it falls back instead of failing.
    rig.tools.workspace().judgePasses = { json (R"({"genreChosen": "named", "genre": "polka"})") };
    auto result = rig.tools.enforceMixHealth (rig.changes, {}, nullptr);
    ASSERT_TRUE (result.ran);
    const auto unknown = result.details["genre"].toString(); // the closest instead, or none
    EXPECT_NE (unknown, "polka");

    // The first pass may have put saturation back to 0, so the move is written again to give the
    // second pass something to check.
    moveUnasked (R"({"instance": "v", "params": {"saturation": 60}, "reason": "grit"})");
    // The earlier entry stays in the list, so this also shows that the later one decides.
    rig.tools.workspace().judgePasses.push_back (json (R"({"genreChosen": "named", "genre": "hip-hop"})"));
    result = rig.tools.enforceMixHealth (rig.changes, {}, nullptr);
    ASSERT_TRUE (result.ran);
    EXPECT_EQ (result.details["genre"].toString(), "hip-hop");
    EXPECT_TRUE (result.note.contains ("against the hip-hop reference. ")) << result.note;
}
} // namespace
