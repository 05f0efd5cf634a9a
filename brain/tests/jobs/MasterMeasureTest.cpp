/*
 * Runs the measure_master job through a JudgementRig and checks the JSON it returns: the loudness
 * of the mix after the master chain, the suggested limiter gain, the notes and the error
 * sentences. A test writes captures to a session folder, registers live instances, sets what
 * Logic's mixer reports where that matters, then runs the job and reads the result by key.
 * Loudness figures are compared with the offline mix services run on the same folder, so no
 * measured value is hard-coded. Most wording is compared exactly, so a changed sentence in the job
 * must be changed here too.
 */
#include "brain/jobs/JobMaster.h"

#include "brain/base/Rounding.h"
#include "brain/mix/OfflineMix.h"
#include "brain/tests/jobs/JudgementRig.h"
#include "brain/tests/jobs/LyingIndex.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::jobtest;
using vesk::brain::mixtest::pink;
using vesk::brain::mixtest::sine;

// Only the opening of the note: the reason and the closing advice follow it, so tests can pick the
// note out by its start and then compare the whole text.
const juce::String defaultChainNoteStart = "There is no VeskEQ in Master mode yet (";
const juce::String offlineLine = "Measured offline from the captured tracks, their current VeskEQ settings and Logic's faders; pitch "
                                 "correction and any other plug-ins are not part of it.";
const juce::String rangeLine = "The limiter cannot reach the target within its range (or stops short of it); report the loudness it gives.";

// GoogleTest builds a new fixture for each test, so strips, cancel flags and the workspace folder
// set in one test do not reach the next.
struct MeasureMaster : ::testing::Test
{
    JudgementRig rig;

    // A beat and a vocal, four seconds each, and their instances.
    void song()
    {
        rig.capture ("beat", "Beat", 1, scaled (pink (4 * (std::size_t) fs, 3), 0.0));
        rig.capture ("lead", "Lead Vox", 0, sine (220.0, fs, 4 * (std::size_t) fs, 0.2));
        rig.add ("beat", "Beat", 1);
        rig.add ("lead", "Lead Vox", 0);
        // Makes the written folder the workspace's session. Without a session the job answers that
        // capture_song has to run first.
        rig.useFolder();
    }

    juce::var measure (const juce::String& args = "{}") { return rig.run ("measure_master", args); }
};

TEST_F (MeasureMaster, TheMasterInstancesChainMeetsItsTargetAndTheResultKeepsItsOrder)
{
    song();
    // Registered live but never captured: the master instance supplies the chain's settings, while
    // the audio comes from the two tracks.
    rig.add ("out", "Stereo Out", 2, R"({"targetLufs": -12, "limiterGain": 1.5})");
    rig.mixer.strips = { vesk::testing::strip ("Beat", 0, -3.0f, -0.25f) }; // the vocal's strip cannot be read

    const auto r = measure();
    ASSERT_FALSE (r.hasProperty ("error")) << text (r);
    // Joining the keys pins their order as well as their names, so adding, dropping or moving a
    // key in the result fails here.
    EXPECT_EQ (keysOf (r).joinIntoString (","),
               "source,master,masterChain,lufsI,truePeakDb,limiterReductionDb,limiterGain,limiterCeiling,targetLufs,programmeSeconds,"
               "tracks,suggestedLimiterGain,lufsAtSuggested,truePeakAtSuggested,limiterReductionAtSuggestedDb,suggestionReachedTarget,"
               "notes,elapsedSeconds");
    EXPECT_EQ (r["source"].toString(), "tracks");
    EXPECT_EQ (r["master"].toString(), "Stereo Out" + dot() + "Master");
    EXPECT_EQ (r["masterChain"].toString(), "instance");
    EXPECT_EQ ((double) r["limiterGain"], 1.5);
    EXPECT_EQ ((double) r["targetLufs"], -12.0);
    EXPECT_EQ ((double) r["limiterCeiling"], -1.0);

    // The same numbers as the offline services give for this folder.
    const auto live = rig.session.liveInstances();
    // Rebuilds the mix from the same folder, live instances and mixer strips that the job used,
    // then measures it with the settings of "out". Both sides round to one decimal, which is why
    // the comparisons below can be exact.
    const auto built = offline::buildMix (rig.folder(), live, rig.mixer, offline::MixSource::Tracks, {}, false, nullptr);
    const auto params = offline::MasterParams::from (*rig.session.find ("out"));
    const auto first = offline::measureMaster (built.mix, built.sampleRate, params, {});
    EXPECT_EQ ((double) r["lufsI"], roundToDecimals (first.integratedLufs, 1));
    EXPECT_EQ ((double) r["truePeakDb"], roundToDecimals (first.truePeakDb, 1));
    EXPECT_NEAR ((double) r["programmeSeconds"], 4.0, 0.5);

    // Must hold before the next check means anything: the loudness at the suggested gain is only
    // expected near -12 when the limiter could get there.
    ASSERT_TRUE ((bool) r["suggestionReachedTarget"]);
    EXPECT_NEAR ((double) r["lufsAtSuggested"], -12.0, 0.25);

    const auto* tracks = r["tracks"].getArray();
    ASSERT_NE (tracks, nullptr);
    ASSERT_EQ (tracks->size(), 2);
    EXPECT_EQ (text ((*tracks)[0]), R"({"track": "Beat", "faderDb": -3.0, "pan": -0.25, "mixerRead": true})");
    // No strip was given for the vocal, so it is mixed at 0 dB and centre, and mixerRead tells
    // that fallback from a fader really at 0.
    EXPECT_EQ (text ((*tracks)[1]), R"({"track": "Lead Vox", "faderDb": 0.0, "pan": 0.0, "mixerRead": false})");

    // The build's note on the unread strip comes first; no default-chain line, no range line.
    const auto notes = strings (r["notes"]);
    EXPECT_EQ (notes.joinIntoString ("|"), "Logic's mixer could not be read for some tracks, so they are mixed at 0 dB and centred.|" + offlineLine);
    EXPECT_EQ (rig.progress.joinIntoString ("|"), "Measuring the master from the captured tracks...|Running the master chain over the mix...");
    // The suggested gain is reported, not applied: a measurement must leave no recorded change
    // behind.
    EXPECT_TRUE (rig.changes.empty());
}

// target_lufs replaces the target within -24 .. -6; anything but a finite number
// leaves the settings' own target.
TEST_F (MeasureMaster, TargetLoudnessIsClampedAndOnlyANumberCounts)
{
    song();
    // The fallback of -10 lies inside the range and equals neither limit, so an ignored argument
    // cannot be mistaken for a clamped one.
    rig.add ("out", "Mix", 2, R"({"targetLufs": -10})");
    struct Case
    {
        const char* args;
        double target;
    };
    // -30 is raised to -24, -3 is lowered to -6 and -16.5 passes unchanged. The quoted "-18" is
    // not converted and leaves -10, but true gives -6, just as the number 1 would after clamping.
    for (const auto& c : { Case { R"({"target_lufs": -30})", -24.0 }, Case { R"({"target_lufs": -3})", -6.0 },
                           Case { R"({"target_lufs": -16.5})", -16.5 }, Case { R"({"target_lufs": "-18"})", -10.0 },
                           Case { R"({"target_lufs": null})", -10.0 }, Case { R"({"target_lufs": {}})", -10.0 },
                           Case { R"({"target_lufs": true})", -6.0 }, Case { "{}", -10.0 } })
    {
        const auto r = measure (c.args);
        EXPECT_EQ ((double) r["targetLufs"], c.target) << c.args;
    }
}

// Which instance is the master, and when the default chain is used instead.
TEST_F (MeasureMaster, TheDefaultChainIsNamedWithItsReason)
{
    struct Case
    {
        const char* what;
        const char* track;
        int mode;
        juce::String master;
        const char* chain;
        // Left empty when the instance's own chain is expected; the checks below use that to
        // choose the target and whether a note must appear.
        juce::String reason;
    };
    const Case cases[] = {
        { "a Track-mode instance on Output", "Output", 1, "Output" + dot() + "Track", "default", "the Output" + dot() + "Track is not one" },
        { "no instance on the Stereo Out", nullptr, 0, "none", "default", "none on the Stereo Out" },
        { "a Master-mode instance on any track", "Bus", 2, "Bus" + dot() + "Master", "instance", {} },
    };
    for (const auto& c : cases)
    {
        // A new rig for each case, so a master instance registered by one case cannot be picked up
        // by the next.
        JudgementRig fresh;
        fresh.capture ("beat", "Beat", 1, pink (3 * (std::size_t) fs, 5));
        fresh.add ("beat", "Beat", 1);
        if (c.track != nullptr)
            fresh.add ("m", c.track, c.mode, R"({"targetLufs": -9})");
        fresh.useFolder();

        // "loud" is not a number, so the target has to come from the chain in use: -9 from a
        // Master-mode instance, otherwise the default chain's -14. The Track-mode instance also
        // holds -9, so getting -14 there proves its settings were passed over.
        const auto r = fresh.run ("measure_master", R"({"target_lufs": "loud"})");
        EXPECT_EQ (r["master"].toString(), c.master) << c.what;
        EXPECT_EQ (r["masterChain"].toString(), juce::String (c.chain)) << c.what;
        EXPECT_EQ ((double) r["targetLufs"], c.reason.isEmpty() ? -9.0 : -14.0) << c.what;
        juce::StringArray chainNotes;
        for (const auto& note : strings (r["notes"]))
            if (note.startsWith (defaultChainNoteStart))
                chainNotes.add (note);
        if (c.reason.isEmpty())
            EXPECT_TRUE (chainNotes.isEmpty()) << c.what;
        else
            EXPECT_EQ (chainNotes.joinIntoString ("|"),
                       defaultChainNoteStart + c.reason
                           + "), so the mix went through the default Master chain. Run prepare_master and set the chain, "
                             "then measure again for the loudness the settings give; suggestedLimiterGain is for the "
                             "default chain until then.")
                << c.what;
    }
}

TEST_F (MeasureMaster, ASilentCaptureGivesNullsAndANoteInsteadOfASuggestion)
{
    rig.capture ("beat", "Beat", 1, std::vector<float> (3 * (std::size_t) fs, 0.0f));
    rig.add ("beat", "Beat", 1);
    rig.add ("out", "Stereo Out", 2);
    rig.useFolder();

    const auto r = measure();
    EXPECT_TRUE (r["lufsI"].isVoid()) << text (r);
    EXPECT_TRUE (r["truePeakDb"].isVoid());
    EXPECT_EQ (r["note"].toString(), "Nothing in the mix was loud enough to measure; the limiter was left alone.");
    // Tested with hasProperty because reading a missing key from a juce::var gives a void value,
    // which would look the same as a null.
    EXPECT_FALSE (r.hasProperty ("suggestedLimiterGain"));
    EXPECT_FALSE (strings (r["notes"]).contains (rangeLine));
}

TEST_F (MeasureMaster, AStereoOutSourceWithoutItsCaptureMeasuresTheRebuiltMix)
{
    song();
    // The padding and capitals check that the source text is trimmed and compared without regard
    // to case.
    auto r = measure (R"({"source": " STEREO_OUT "})");
    EXPECT_EQ (r["source"].toString(), "tracks");
    EXPECT_TRUE (strings (r["notes"]).contains ("The Stereo Out has no capture in this session, so the mix is rebuilt from the tracks instead."));

    rig.capture ("out", "Stereo Out", 2, sine (1000.0, fs, 3 * (std::size_t) fs, 0.3));
    rig.add ("out", "Stereo Out", 2);
    r = measure (R"({"source": "stereo_out"})");
    EXPECT_EQ (r["source"].toString(), "stereo_out");
    // The Stereo Out capture is measured as it stands, so no track was mixed and none is listed.
    EXPECT_EQ ((double) r["tracks"].size(), 0.0);
    // Any other source rebuilds, a muted track left out and listed.
    rig.mixer.strips = { vesk::testing::strip ("Beat", 0, 0.0f, 0.0f, true) };
    r = measure (R"({"source": "everything"})");
    EXPECT_EQ (r["source"].toString(), "tracks");
    EXPECT_EQ (strings (r["skipped"]).joinIntoString ("|"), "Beat" + dot() + "Track: muted in Logic");
}

// A capture index that lies about a segment's place or length: the master is
// measured over what the files hold.
TEST (MeasureMasterOfALyingIndex, MeasuresWhatTheFilesHold)
{
    for (const auto& lie : lies())
    {
        JudgementRig rig;
        // The honest four seconds come first. The false segment is placed either one second in,
        // inside them, or at 2^40 samples, about 265 days at 48 kHz, so 4.0 seconds is right for
        // each lie.
        rig.writer.write (CaptureInstance ("beat", "Beat", 1, fs, { CaptureSegment::mono (0, pink (4 * (std::size_t) fs, 3)), lyingSegment (lie) }));
        rig.add ("beat", "Beat", 1);
        rig.useFolder();
        const auto r = rig.run ("measure_master");
        ASSERT_FALSE (r.hasProperty ("error")) << lie.what << ": " << text (r);
        EXPECT_NEAR ((double) r["programmeSeconds"], 4.0, 0.5) << lie.what;
        // Only the misplaced segment declares no length, so a missing declaredSamples marks the
        // one lie whose segment must be left out with a note. The false lengths are not reported
        // that way.
        EXPECT_EQ (strings (r["notes"]).joinIntoString ("|").contains ("Left out segment lie-0002.wav"), ! lie.declaredSamples.has_value())
            << text (r["notes"]);
    }
}

TEST_F (MeasureMaster, FailuresComeBackAsSentences)
{
    EXPECT_EQ (measure()["error"].toString(), "There is no captured session yet. Call capture_song first.");

    // Names a session folder that was never created, so a workspace with a folder set is still
    // answered as having no capture.
    rig.tools.workspace().begin (rig.sessions.getChildFile ("s-gone"));
    EXPECT_EQ (measure()["error"].toString(), "There is no captured session yet. Call capture_song first."); // no folder on disk

    // No segment at all, then a segment that cannot be read: the build's note ends the sentence.
    rig.add ("beat", "Beat", 1);
    rig.useFolder();
    rig.writer.write (CaptureInstance ("beat", "Beat", 1, fs));
    EXPECT_EQ (measure()["error"].toString(), "The capture holds no audio to build a mix from");
    // Written as raw index text so that it can name a WAV file that was never written.
    rig.writer.writeIndexText ("beat.json", R"({"version": 1, "instanceId": "beat", "trackName": "Beat", "mode": 1,
        "sampleRate": 48000, "channels": 1, "segments": [{"file": "beat-0001.wav", "hostStartSample": 0, "numSamples": 48000}]})");
    EXPECT_EQ (measure()["error"].toString(), "The capture holds no audio to build a mix from: Could not read beat-0001.wav.");

    // A stop seen while the master chain runs fails rather than giving part of a result.
    song();
    rig.cancelOn = "Running the master chain over the mix...";
    EXPECT_EQ (measure()["error"].toString(), "The measurement was cancelled.");
    rig.cancelOn = {};
    // The flag raised by the previous stop stays set until cleared. Left alone, it would end the
    // next run before its own trigger message and prove nothing about a stop during the mix build.
    rig.cancel = false;
    rig.cancelOn = "Measuring the master from the captured tracks...";
    EXPECT_EQ (measure()["error"].toString(), "The measurement was cancelled.");
}
} // namespace
