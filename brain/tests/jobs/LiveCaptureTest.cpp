// capture_song while Logic plays: where the recording ends, what counts as
// sound, reloads and silent plug-ins, the offline attempt before it and the
// folder it leaves behind.
#include "brain/program/FakeLogicStartup.h"
#include "brain/tests/jobs/CaptureRig.h"

#include "brain/analysis/AnalysisSongModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::capturetest;

// Makes a level curve for a fake plug-in: -10 dB up to and including lastBar, then tailDb.
// Positions count from 0, so loudUntil (-1.0) is silent from the start, and 1.0e9 sounds for as
// long as a run here lasts. The values are captured by copy because the curve is called after this
// function has returned.
std::function<double (double)> loudUntil (double lastBar, double tailDb = -100.0)
{
    return [=] (double bar) { return bar <= lastBar ? -10.0 : tailDb; };
}

// Fills in the name and leaves the other fields, such as the mute flag, at their defaults.
FakeLogicSession::Track trackNamed (const juce::String& name)
{
    FakeLogicSession::Track track;
    track.name = name;
    return track;
}

// The end of the error for a stop in mid-song. The tests put the words with the bar number and a
// space in front of it, so it starts in the middle of a sentence.
const juce::String stoppedInLogic = "while the music was still playing, so only part of the song was captured and nothing was analysed. Logic must "
                                    "be left alone while VeskEQ plays it; tell the musician that, then call capture_song again (or pass bars to "
                                    "capture only part).";

// Runs one lead vocal through several ways a recording can end. Positions count from 0 and bar
// numbers in the answer from 1, so a sound last heard at position 39.5 is reported as bar 40.5.
// The run goes on for four bars after the last sound, 39.5 + 4 = 43.5, and equally after a known
// end of 64 bars, which gives 68.
TEST (LiveCapture, EndsWhereTheSongTheMusicianOrTheLimitSays)
{
    struct Row
    {
        const char* what;
        int bars = 0;
        int knownEndBars = 0;
        std::function<double (double)> level;
        // Positions at which the fake transport pauses long enough for a poll to see them. Without
        // them the exact bar in the answer would depend on when a poll happens to land.
        std::set<double> holds;
        double stopAtBar = 1.0e9;
        // Without a tempo there is no bar grid: the run then ends on silence or on the time limit,
        // and the answer leaves out both bar fields.
        bool tempoKnown = true;
        double maxSeconds = 30.0;
        const char* endedBecause; // empty: the run fails with `error`
        double capturedBars = -1; // -1: no "capturedBars"
        double lastSoundBar = -1; // -1: no "lastSoundBar"
        // Last and with a default, so that rows for runs that succeed can leave it out.
        juce::String error = {};
    };
    // The first row fixes the sample arithmetic: 352800 / 4 is 88200 samples a bar, two seconds at
    // 44100 Hz. Of the two rows with a stop, the one with music still sounding at position 4.25 is
    // an error that names bar 5, while the one that never sounded is a normal end at 11.75,
    // rounded to 11.8.
    const Row rows[] = {
        { "a 4-bar limit ends at sample 352800", 4, 0, loudUntil (1.0e9), { 4.0 }, 1.0e9, true, 30.0, "the requested length was reached", 4.0, 5.0 },
        { "a known end of 64 bars ends at the start of bar 69", 0, 64, loudUntil (1.0e9), { 68.0 }, 1.0e9, true, 30.0,
          "the song's known end was reached", 68.0, 69.0 },
        { "four bars after the last sound at 39.5", 0, 0, loudUntil (39.5), { 39.5, 43.5 }, 1.0e9, true, 30.0, "the music ended", 43.5, 40.5 },
        { "32 silent bars", 0, 0, loudUntil (-1.0), { 32.0 }, 1.0e9, true, 30.0, "nothing was audible", 32.0, -1 },
        { "stopped at bar 5", 0, 0, loudUntil (1.0e9), { 4.25 }, 4.5, true, 30.0, "", -1, -1, "Playback was stopped at bar 5 " + stoppedInLogic },
        { "stopped at bar 12 of a song that never sounded", 0, 0, loudUntil (-1.0), { 11.75 }, 12.0, true, 30.0, "playback was stopped", 11.8,
          -1 },
        { "no tempo: the silence after the last sound", 0, 0, loudUntil (2.0), {}, 1.0e9, false, 30.0, "the music ended" },
        { "no tempo and no sound", 0, 0, loudUntil (-1.0), {}, 1.0e9, false, 30.0, "nothing was audible" },
        { "the time limit", 0, 0, loudUntil (1.0e9), {}, 1.0e9, false, 0.3, "the time limit was reached" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        CaptureRig rig;
        // The known end comes from the song model already in the workspace. The new capture has to
        // read it first and drop it afterwards, which the last check of the loop asks for.
        if (row.knownEndBars > 0)
        {
            analysis::SongModel model;
            model.lengthBars = row.knownEndBars;
            rig.workspace.song = model;
        }
        rig.transport.holds = row.holds;
        rig.transport.stopAtBar = row.stopAtBar;
        rig.transport.tempoKnown = row.tempoKnown;
        auto lead = rig.plug ("v1", "Lead Vox", 0, { row.level });
        auto options = CaptureRig::playback (row.bars);
        options.maxSeconds = row.maxSeconds;

        const auto result = rig.run (options);
        // Checked ahead of the error branch, so it covers failed runs too: exactly one arm, then
        // one disarm.
        EXPECT_EQ (CaptureRig::captureActions (*lead), juce::StringArray ("arm", "disarm"));
        if (row.error.isNotEmpty())
        {
            EXPECT_EQ (result["error"].toString(), row.error);
            // A failed run must not leave the workspace pointing at a folder that holds part of
            // the song.
            EXPECT_FALSE (rig.workspace.hasCapture());
            continue;
        }
        ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
        EXPECT_EQ (result["endedBecause"].toString(), row.endedBecause);
        // Presence is compared apart from the value, since a missing property would convert to 0
        // and look like a real position.
        EXPECT_EQ (result.hasProperty ("capturedBars"), row.capturedBars >= 0);
        if (row.capturedBars >= 0)
        {
            EXPECT_DOUBLE_EQ ((double) result["capturedBars"], row.capturedBars);
        }
        EXPECT_EQ (result.hasProperty ("lastSoundBar"), row.lastSoundBar >= 0);
        if (row.lastSoundBar >= 0)
        {
            EXPECT_DOUBLE_EQ ((double) result["lastSoundBar"], row.lastSoundBar);
            EXPECT_EQ (result["lastSoundTrack"].toString(), "Lead Vox");
        }
        EXPECT_EQ (rig.workspace.folder.getFullPathName(), result["sessionDir"].toString());
        // A model of the old recording does not describe the new one, so it must be gone once a
        // capture succeeds.
        EXPECT_FALSE (rig.workspace.song.has_value());
    }
}

// Three plug-ins end with different amounts of audio: Keys with 66150 frames, which is 1.5 s at
// 44100 Hz, Pad with none, and the lead, left at its default, with 10 s. One that wrote nothing is
// left out of the instances and gets a warning, and the run still succeeds. The lead sounds to
// position 8 and Keys to 4, so the lead is named as the last sound.
TEST (LiveCapture, AnswersWithWhatEachPlugInWrote)
{
    CaptureRig rig;
    // Four bars after the lead's last sound at 8.0, which is where the run has to end.
    rig.transport.holds = { 12.0 };
    auto lead = rig.plug ("v1", "Lead Vox", 0, { loudUntil (8.0) });
    auto keys = rig.plug ("k1", "Keys", 1, { loudUntil (4.0) });
    auto pad = rig.plug ("p1", "Pad", 1, { loudUntil (-1.0) });
    lead->droppedBlocks = 3;
    keys->capturedFrames = 66150; // 1.5 s
    pad->capturedFrames = 0;      // bypassed: writes nothing

    const auto result = rig.run (CaptureRig::playback());
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    // Compared as one JSON text, which also fixes the order of the keys and of the entries: Keys
    // comes first although it was connected second.
    EXPECT_EQ (juce::JSON::toString (result["instances"], true),
               R"([{"track": "Keys", "role": "Track", "seconds": 1.5, "segments": 1}, )"
               R"({"track": "Lead Vox", "role": "Vocal", "seconds": 10.0, "segments": 1}])");
    EXPECT_EQ (result["endedBecause"].toString(), "the music ended");
    EXPECT_EQ (result["lastSoundTrack"].toString(), "Lead Vox");

    // The two bytes are the UTF-8 form of the middle dot that joins track name and role in the
    // messages.
    const auto dot = juce::String::fromUTF8 ("\xc2\xb7");
    const auto warnings = CaptureRig::warnings (result);
    EXPECT_TRUE (warnings.contains ("Lead Vox " + dot + " Vocal dropped 3 audio blocks while recording, so there may be tiny gaps."))
        << warnings.joinIntoString ("\n");
    EXPECT_TRUE (warnings.contains ("Pad " + dot + " Track wrote no capture; it may be bypassed or on a muted track."));

    const auto progress = rig.progress();
    EXPECT_TRUE (progress.contains ("Armed 3 tracks for capture..."));
    EXPECT_TRUE (progress.contains ("Starting Logic from bar 1..."));
    EXPECT_TRUE (progress.contains ("Finishing the capture..."));
    // The text just before the finishing one has to be a position report, which shows that the run
    // reported while it recorded.
    EXPECT_TRUE (progress[progress.indexOf ("Finishing the capture...") - 1].startsWith ("Capturing: bar "));
    EXPECT_TRUE (rig.log.contains ("capture: offline export not used: playback was asked for"));
    // The bar itself depends on when the polls land (the table above pins it); the line's form does not.
    const auto soundLine = rig.log.all().fromFirstOccurrenceOf ("capture: last sound at bar ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_TRUE (soundLine.endsWith (" on Lead Vox, ended because the music ended")) << rig.log.all();
    // Sound ends at bar 9; a poll that lands late (a loaded machine, a sanitizer)
    // sees it last a little earlier, never later than where the run ended.
    EXPECT_GT (soundLine.getDoubleValue(), 1.0) << soundLine;
    EXPECT_LE (soundLine.getDoubleValue(), 12.0) << soundLine;
    EXPECT_TRUE (rig.logic.calls().contains ("play"));
    EXPECT_TRUE (rig.logic.calls().contains ("stop"));
}

// A level counts as sound by its distance from what the track usually plays: 47 dB under a mean of
// -3 dB is ignored, 44 dB under it still counts. Master instances are passed over while a vocal or
// other track is there to listen to, and are heard when there is nothing else.
TEST (LiveCapture, CountsOnlyLevelsNearWhatTheTrackUsuallyPlays)
{
    struct Row
    {
        const char* what;
        int leadMode;
        double tailDb;        // the lead's level from bar 10 to bar 20, after -3 dB
        double outputLastBar; // where the Stereo Out's Master instance stops sounding; -1: none there
        double lastSoundBar;
        const char* lastSoundTrack;
    };
    const Row rows[] = {
        { "-50 dB under a -3 dB mean is bleed", 0, -50.0, -1.0, 11.0, "Lead Vox" },
        { "-47 dB under a -3 dB mean is music", 0, -47.0, -1.0, 21.0, "Lead Vox" },
        { "a Master instance is not heard while a track plays", 0, -100.0, 20.0, 11.0, "Lead Vox" },
        { "unless every instance is Master", 2, -100.0, 20.0, 21.0, "Stereo Out" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        CaptureRig rig;
        // One list serves all rows: 10 and 14 are the last sound and the end four bars later when
        // the tail is ignored, 20 and 24 the same when sound up to 20 counts.
        rig.transport.holds = { 10.0, 14.0, 20.0, 24.0 };
        // Copies the row's tail level into the curve, which gives -3 dB up to position 10, the
        // tail up to 20 and then silence.
        const auto lead = [tail = row.tailDb] (double bar) { return bar <= 10.0 ? -3.0 : bar <= 20.0 ? tail : -100.0; };
        rig.plug ("v1", "Lead Vox", row.leadMode, { lead });
        if (row.outputLastBar > 0.0)
            rig.plug ("m1", "Stereo Out", 2, { loudUntil (row.outputLastBar) });

        const auto result = rig.run (CaptureRig::playback());
        ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
        EXPECT_DOUBLE_EQ ((double) result["lastSoundBar"], row.lastSoundBar);
        EXPECT_EQ (result["lastSoundTrack"].toString(), row.lastSoundTrack);
        // The end lies four bars past the last sound, but the reported bar number is already one
        // higher than the position, so the difference is 3: bar 11 is position 10, and the run
        // ends at 14.
        EXPECT_DOUBLE_EQ ((double) result["capturedBars"], row.lastSoundBar + 3.0);
    }
}

// Plays past position 3 and then replaces the lead with a new instance on the same track. The run
// ends as an error that names bar 4, which is position 3 counted from 1. The arm went to the old
// instance, so the disarm has to reach the one that took its place.
TEST (LiveCapture, AReloadedPlugInEndsTheRunAndIsStillDisarmed)
{
    CaptureRig rig;
    rig.transport.holds = { 3.0 };
    auto lead = rig.plug ("v1", "Lead Vox", 0);
    rig.plug ("k1", "Keys", 1);
    // Filled inside the transport's callback, so it is read after transport.end() and not before.
    std::shared_ptr<FakePlugin> reloaded;
    // The callback keeps coming for positions past 3, while the reload must happen once.
    std::once_flag once;
    rig.transport.onPosition = [&] (double bar) {
        if (bar > 3.0) // the poll saw bar 3 during its hold
            std::call_once (once, [&] { reloaded = rig.reload (lead, "Lead Vox", 0); });
    };

    const auto result = rig.run (CaptureRig::playback());
    EXPECT_EQ (result["error"].toString(), "The capture was interrupted at bar 4: Logic reloaded VeskEQ on Lead Vox, which happens when the "
                                           "audio device or buffer size changes. Nothing was analysed. Tell the musician to leave Logic's "
                                           "audio settings alone, then call capture_song again.");
    rig.transport.end(); // the reload was made on its thread
    // The old instance sees no disarm, because the reload replaced it before the run ended.
    EXPECT_EQ (CaptureRig::captureActions (*lead), juce::StringArray ("arm"));
    ASSERT_NE (reloaded, nullptr);
    EXPECT_EQ (CaptureRig::captureActions (*reloaded), juce::StringArray ("disarm"));
    EXPECT_FALSE (rig.workspace.hasCapture());
    EXPECT_EQ (rig.env.sessionsDir.findChildFiles (juce::File::findDirectories, false, "s-*").size(), 1) << "the folder stays";
}

// The lead sends no report after position 3, so nothing tells the run that playback stopped. It
// has to infer this from the age of the last report, and then gives the same error as for a stop
// in mid-song, at bar 4.
TEST (LiveCapture, APlugInThatStopsReportingCountsAsStoppedOnceItsReportIsStale)
{
    CaptureRig rig;
    rig.transport.holds = { 3.0 };
    auto lead = rig.plug ("v1", "Lead Vox", 0, { loudUntil (1.0e9), 3.0 });
    auto options = CaptureRig::playback();
    options.maxSeconds = 10.0; // a fault here would otherwise record until the limit

    const auto result = rig.run (options);
    EXPECT_EQ (result["error"].toString(), "Playback was stopped at bar 4 " + stoppedInLogic);
    const auto& timing = rig.env.timing;
    // Two waits follow each other: the report first has to be old enough to count as stale, then
    // the stopped state has to last for its own time. An end before that would let a short gap in
    // the reports break off a recording. The 5 ms are tolerance for the time measurement.
    EXPECT_GE (rig.progressAt ("Finishing the capture...") - rig.transport.lastReportMs ("v1"),
               timing.transportAgeMs + timing.stoppedEndMs - 5);
    EXPECT_EQ (CaptureRig::captureActions (*lead), juce::StringArray ("arm", "disarm"));
}

// For a GarageBand session the run leaves the driver alone: it asks for play, waits for the
// musician and takes a stop at bar 12 as the end, with a warning, where the stop at bar 5 in the
// table above was an error. The exporter and the extra track are there to show that neither
// changes this.
TEST (LiveCapture, GarageBandIsPlayedByTheMusicianAndMayStopAfterBarEight)
{
    CaptureRig rig;
    rig.logic.setTracks ({ trackNamed ("Lead Vox"), trackNamed ("Pad") }); // Pad has no VeskEQ: not checked in GarageBand
    rig.logic.exporter = [] (const juce::File&) { return std::vector<juce::File> {}; };
    // Pauses just before the stop so that a poll sees 11.75, which lies in bar 12, the bar the
    // warning names.
    rig.transport.holds = { 11.75 };
    rig.transport.stopAtBar = 12.0;
    auto lead = rig.plug ("v1", "Lead Vox", 0, { loudUntil (1.0e9) }, "garageband");
    // Plays the musician's part on another thread, since run() blocks until the recording is over.
    // It waits for the request to appear in the progress, so that play does not come before the
    // run is listening.
    std::thread musician ([&] {
        while (! rig.progress().contains ("Press play from the start of the song and let it play through once; I'll listen."))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        rig.transport.play();
    });

    const auto result = rig.run (CaptureRig::playback());
    // Joined before the first ASSERT, which returns from the test when it fails; destroying a
    // thread that is still joinable would terminate the program.
    musician.join();
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    EXPECT_EQ (result["endedBecause"].toString(), "playback was stopped");
    EXPECT_EQ (CaptureRig::warnings (result).joinIntoString ("\n"),
               "The musician stopped playback at bar 12 while the music was still playing; the capture ends there. If the song goes on after "
               "that, ask them to play it from the start to the end.");
    EXPECT_TRUE (rig.log.contains ("capture: offline export not used: the session is GarageBand"));
    EXPECT_TRUE (rig.logic.calls().isEmpty()) << rig.logic.calls().joinIntoString (", ");
    EXPECT_EQ (CaptureRig::captureActions (*lead), juce::StringArray ("arm", "disarm"));

    // Offline is refused outright there.
    auto offline = CaptureRig::playback();
    offline.method = SongCapture::Method::offline;
    EXPECT_EQ (rig.run (offline)["error"].toString(),
               "GarageBand cannot export the tracks for VeskEQ, so an offline capture is not possible there. Call capture_song without "
               "method: the musician plays the song once while VeskEQ listens.");
}

// Covers the checks made before a message goes to a plug-in. Track names are compared without
// regard to case or outer spaces, so the plug-in on "lead vox " covers Lead Vox. The Stereo Out in
// the first row has no plug-in either but is not counted as missing, which leaves one track; with
// Strings in its place there are two.
TEST (LiveCapture, FailsBeforeArmingWhenThereIsNothingToCapture)
{
    {
        CaptureRig rig;
        EXPECT_EQ (rig.run (CaptureRig::playback())["error"].toString(),
                   "No VeskEQ plug-in is connected, so there is nothing to capture. Every track (the beat, the vocals, the Stereo Out) needs "
                   "a VeskEQ on it. Call add_veskeq_everywhere to put one on each (it needs Logic to be drivable), then capture_song again.");
    }
    struct Row
    {
        std::vector<const char*> logicTracks;
        const char* missing;
    };
    const Row rows[] = {
        { { "Beat", "Lead Vox", "Pad", "Stereo Out" }, "1 track: Pad" },
        { { "Beat", "Lead Vox", "Pad", "Strings" }, "2 tracks: Pad, Strings" },
    };
    for (const auto& row : rows)
    {
        CaptureRig rig;
        std::vector<FakeLogicSession::Track> tracks;
        for (const auto* name : row.logicTracks)
            tracks.push_back (trackNamed (name));
        rig.logic.setTracks (tracks);
        auto beat = rig.plug ("b1", "Beat", 1);
        rig.plug ("v1", "lead vox ", 0);
        EXPECT_EQ (rig.run (CaptureRig::playback())["error"].toString(),
                   "VeskEQ is missing on " + juce::String (row.missing)
                       + ". Their audio would be left out of the capture. Call add_veskeq_everywhere to put one on each (when the musician "
                         "asked to finish the song that is their go-ahead; for anything else offer it first), then call capture_song again. "
                         "Pass allow_missing true to capture only the tracks that have one.");
        EXPECT_TRUE (beat->messages ("capture_control").empty());
        EXPECT_FALSE (rig.env.sessionsDir.exists()) << "checked before any folder is made";
    }
}

// A plug-in that stays silent after the arming gets a warning when another one has confirmed, and
// nothing is said when none has. One that refuses the request is left out and not counted as
// armed, which gives 2 of 3 in the first block. When none accepts, the run fails.
TEST (LiveCapture, ConfirmationsCountOnlyFromTheArmingOn)
{
    const auto dot = juce::String::fromUTF8 ("\xc2\xb7");
    {
        CaptureRig rig;
        rig.transport.holds = { 6.0 };
        rig.plug ("v1", "Lead Vox", 0, { loudUntil (2.0) });
        auto keys = rig.plug ("k1", "Keys", 1, { loudUntil (-1.0) });
        auto pad = rig.plug ("p1", "Pad", 1);
        keys->captureReports = false;
        // An armed status set by hand before the run. It would hide that Keys does not confirm if
        // the run took it without comparing its time with the arming.
        rig.session.updateCaptureStatus ("k1", agenttest::json (R"({"armed": true})")); // from an earlier capture
        std::this_thread::sleep_for (std::chrono::milliseconds (5));                     // so it is older than the arming
        pad->mode = FakePlugin::Mode::Refuse;

        const auto result = rig.run (CaptureRig::playback());
        const auto warnings = CaptureRig::warnings (result);
        EXPECT_TRUE (warnings.contains ("Pad " + dot + " Track could not be reached and was left out of the capture."));
        EXPECT_TRUE (warnings.contains ("Keys " + dot + " Track did not confirm that it is recording."));
        EXPECT_FALSE (warnings.joinIntoString ("\n").contains ("Lead Vox " + dot + " Vocal did not confirm"));
        EXPECT_TRUE (rig.progress().contains ("Armed 2 tracks for capture..."));
    }
    {
        // Nobody confirms: a plug-in version without capture reports; nothing is said.
        CaptureRig rig;
        rig.transport.holds = { 6.0 };
        auto lead = rig.plug ("v1", "Lead Vox", 0, { loudUntil (2.0) });
        lead->captureReports = false;
        const auto result = rig.run (CaptureRig::playback());
        ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
        EXPECT_FALSE (CaptureRig::warnings (result).joinIntoString ("\n").contains ("did not confirm")) << juce::JSON::toString (result);
    }
    {
        CaptureRig rig;
        auto lead = rig.plug ("v1", "Lead Vox", 0);
        lead->mode = FakePlugin::Mode::Refuse;
        EXPECT_EQ (rig.run (CaptureRig::playback())["error"].toString(), "No plug-in accepted the capture request.");
    }
}

// Plug-ins are armed before Logic starts, so a run that gives up between the two still owes them a
// disarm and has to stop Logic. A cancel during the recording is different: it ends the run with a
// normal answer.
TEST (LiveCapture, EveryPathThatArmedDisarmsBeforeItAnswers)
{
    struct Row
    {
        const char* what;
        std::function<void (CaptureRig&)> script;
        juce::String error;
    };
    // With onPlay cleared, Logic accepts the play command but the transport does not move. The
    // second row cancels from inside the play command, which is after the arming and before
    // playback starts.
    const Row rows[] = {
        { "Logic never plays", [] (CaptureRig& rig) { rig.logic.onPlay = {}; },
          "Playback never started, so nothing was captured. Press play in Logic and try again." },
        { "cancelled before playback", [] (CaptureRig& rig) { rig.logic.onPlay = [&rig] { rig.cancel = true; }; },
          "Capture was cancelled before playback started." },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        CaptureRig rig;
        auto lead = rig.plug ("v1", "Lead Vox", 0);
        row.script (rig);
        EXPECT_EQ (rig.run (CaptureRig::playback())["error"].toString(), row.error);
        EXPECT_EQ (CaptureRig::captureActions (*lead), juce::StringArray ("arm", "disarm"));
        EXPECT_TRUE (rig.logic.calls().contains ("stop")) << "the job had started Logic";
    }

    // Cancelled while recording: what was captured is still answered.
    CaptureRig rig;
    rig.transport.holds = { 3.0 };
    auto lead = rig.plug ("v1", "Lead Vox", 0);
    // Cancels from position 3 on, when playback has been under way for three bars, so that the
    // cancel falls into the recording and not into the wait for its start.
    rig.transport.onPosition = [&rig] (double bar) {
        if (bar >= 3.0)
            rig.cancel = true;
    };
    const auto result = rig.run (CaptureRig::playback());
    EXPECT_EQ (result["endedBecause"].toString(), "the request was cancelled");
    EXPECT_EQ (result["instances"].size(), 1);
    EXPECT_EQ (CaptureRig::captureActions (*lead), juce::StringArray ("arm", "disarm"));
}

// When Logic does not start by itself, the run asks the musician and keeps waiting. A refused play
// leaves two warnings, one for the driver and one for the control surface, which could not help
// either. A play that was accepted without effect leaves no warning and leads to a different
// request.
TEST (LiveCapture, StartsLogicThroughTheDriverOrTheSurfaceOrAsksTheMusician)
{
    struct Row
    {
        const char* what;
        std::function<void (CaptureRig&)> script;
        const char* askedFor; // the progress text the musician acts on
        juce::StringArray warnings;
    };
    const Row rows[] = {
        { "the driver cannot start Logic", [] (CaptureRig& rig) { rig.logic.refuseNext ("play", "Logic is busy."); },
          "Press play in Logic, from the start of the song. I will record while it plays.",
          { "Could not start Logic through the driver: Logic is busy.", "Could not rewind Logic to bar 1 over the control surface." } },
        { "Logic was told to play but did not", [] (CaptureRig& rig) { rig.logic.onPlay = {}; },
          "Logic did not start playing. Press play in Logic, from the start of the song.", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        CaptureRig rig;
        rig.transport.holds = { 6.0 };
        rig.plug ("v1", "Lead Vox", 0, { loudUntil (2.0) });
        row.script (rig);
        // Presses play once the row's own request is shown, so the recording starts in time only
        // if the run asked in those words.
        std::thread musician ([&] {
            while (! rig.progress().contains (row.askedFor))
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            rig.transport.play();
        });
        const auto result = rig.run (CaptureRig::playback());
        musician.join();
        ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
        EXPECT_EQ (result["endedBecause"].toString(), "the music ended");
        // Comparing the whole text catches an extra warning as well as a missing one.
        EXPECT_EQ (CaptureRig::warnings (result).joinIntoString ("\n"), row.warnings.joinIntoString ("\n"));
    }
}

// With default options the export is tried first and playing is the fallback. The exporter here
// leaves one file directly in the capture folder and one in a subfolder, then answers that it
// wrote nothing. The first has to be gone after the run, and a warning has to say why the song was
// played.
TEST (LiveCapture, TriesTheExportFirstAndPlaysWhenItFails)
{
    CaptureRig rig;
    rig.transport.holds = { 6.0 };
    rig.plug ("v1", "Lead Vox", 0, { loudUntil (2.0) });
    rig.transport.begin(); // the plug-ins report the tempo before the capture
    // Waits until the report is there. Without a known tempo the attempt could fail before it
    // calls the exporter, and there would be no stray file to clean up.
    ASSERT_TRUE (rig.transport.waitForReport ("v1"));
    juce::File stray, kept;
    // The exporter is given a folder inside the capture folder, so the parent is the place where
    // index and segments go.
    rig.logic.exporter = [&] (const juce::File& into) {
        stray = into.getParentDirectory().getChildFile ("Lead Vox.wav");
        kept = into.getParentDirectory().getChildFile ("stems/Lead Vox.wav");
        stray.replaceWithText ("half an export");
        kept.create();
        return std::vector<juce::File> {};
    };
    SongCapture::Options automatic;

    const auto result = SongCapture (rig.env).run (automatic, {}, rig.workspace);
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    EXPECT_EQ (result["endedBecause"].toString(), "the music ended");
    const juce::String reason = "Logic's export did not run: Logic wrote no files.";
    EXPECT_EQ (CaptureRig::warnings (result).strings.getLast(),
               "Logic could not export the tracks (" + reason + "), so the song was played through instead; that takes as long as the song.");
    EXPECT_TRUE (rig.log.contains ("capture: offline export not used: " + reason));
    EXPECT_FALSE (stray.exists()) << "a file the attempt left in the folder would be read as part of the capture";
    EXPECT_TRUE (kept.existsAsFile()) << "only files directly in the folder go";
    EXPECT_TRUE (rig.workspace.folder.getChildFile ("v1.json").existsAsFile());

    // Offline only: the song is not played.
    rig.logic.setAvailable (false, "The Logic driver is not installed.");
    auto offline = automatic;
    offline.method = SongCapture::Method::offline;
    EXPECT_EQ (SongCapture (rig.env).run (offline, {}, rig.workspace)["error"].toString(),
               "Logic could not export the tracks (The Logic driver is not installed.), and offline capture was asked for, so the song was not "
               "played.");
}

// Takes the export through to the end with real audio, one second of a sine at 44100 Hz, so that
// the answer carries the export method. The workspace moves to the new folder but keeps its judge
// passes.
TEST (LiveCapture, AnOfflineCaptureAnswersTheExportsResult)
{
    CaptureRig rig;
    rig.plug ("v1", "Lead Vox", 0);
    rig.transport.begin();
    // The export places the tracks on the bar grid the plug-in reports.
    ASSERT_TRUE (rig.transport.waitForReport ("v1"));
    rig.logic.exporter = [] (const juce::File& into) {
        const auto file = into.getChildFile ("Lead Vox.wav");
        juce::WavAudioFormat format;
        juce::AudioBuffer<float> audio (2, 44100);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, 0.3f * (float) std::sin (0.05 * i));
        // The writer owns the released stream and is destroyed as the lambda returns, which
        // completes the WAV header before the capture opens the file.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return std::vector<juce::File> { file };
    };
    rig.workspace.judgePasses.push_back (juce::var (1));

    SongCapture::Options either; // export first, playing as the fallback, which must not be needed
    // Bounds the test if the export fails and the run falls back to playing.
    either.maxSeconds = 20.0;
    const auto result = SongCapture (rig.env).run (either, {}, rig.workspace);
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    EXPECT_EQ (result["method"].toString(), "export") << juce::JSON::toString (result);
    EXPECT_EQ (rig.workspace.folder.getFullPathName(), result["sessionDir"].toString());
    EXPECT_EQ (rig.workspace.judgePasses.size(), 1u) << "a new capture keeps the judge passes";
}

// The exporter VeskBrain --fake-logic gives its fake Logic: a capture there goes
// the offline way, as it would with the DAW.
TEST (LiveCapture, TheFakeLogicsOwnExportIsTheOfflineWay)
{
    CaptureRig rig;
    rig.plug ("v1", "Lead Vox", 0);
    rig.plug ("v2", "Keys", 0);
    FakeLogicSession::Track keys;
    keys.name = "Keys";
    keys.muted = true;
    rig.logic.setTracks ({ keys });
    // The transport is not started here, so the tempo has to come from Logic: 120 BPM in 4/4
    // without tempo changes.
    rig.logic.setTempo (LogicTempo { true, {}, 120.0, 4, 4, false });
    useFakeExporter (rig.logic, rig.session);

    const auto result = SongCapture (rig.env).run ({}, {}, rig.workspace);
    ASSERT_FALSE (result.hasProperty ("error")) << result["error"].toString();
    EXPECT_EQ (result["method"].toString(), "export");
    EXPECT_TRUE (rig.workspace.folder.getChildFile ("v1.json").existsAsFile());
    EXPECT_FALSE (rig.workspace.folder.getChildFile ("v2.json").exists()) << "a muted track is not exported";

    // At the plug-in's rate, sounding from its start: one segment.
    const auto index = juce::JSON::parse (rig.workspace.folder.getChildFile ("v1.json"));
    EXPECT_EQ ((double) index["sampleRate"], 44100.0);
    ASSERT_EQ (index["segments"].size(), 1);
    EXPECT_EQ ((juce::int64) index["segments"][0]["hostStartSample"], 0);
}

// Starts with five old folders, the oldest being the current one. Making a new folder prunes them:
// the three newest are kept, the first is kept because the workspace uses it, and the second loses
// its audio. The count of six afterwards, five old and one new, shows that the prune leaves the
// second folder itself in place.
TEST (LiveCapture, ThePruneBeforeANewFolderKeepsTheCurrentOne)
{
    CaptureRig rig;
    const auto sessions = rig.env.sessionsDir;
    for (int n = 1; n <= 5; ++n)
    {
        const auto old = sessions.getChildFile ("s-20200101-00000" + juce::String (n));
        ASSERT_TRUE (old.createDirectory());
        old.getChildFile ("take.wav").replaceWithText ("old audio");
    }
    rig.workspace.folder = sessions.getChildFile ("s-20200101-000001");
    rig.plug ("v1", "Lead Vox", 0);
    // With the export unavailable and offline asked for, the run fails after it has made its
    // folder and without playing a song.
    rig.logic.setAvailable (false);
    SongCapture::Options offline;
    offline.method = SongCapture::Method::offline;

    EXPECT_TRUE (rig.run (offline)["error"].toString().startsWith ("Logic could not export the tracks ("));
    EXPECT_TRUE (sessions.getChildFile ("s-20200101-000001/take.wav").existsAsFile()) << "the current folder is protected";
    EXPECT_FALSE (sessions.getChildFile ("s-20200101-000002/take.wav").exists()) << "older than the three newest";
    EXPECT_TRUE (sessions.getChildFile ("s-20200101-000003/take.wav").existsAsFile());
    EXPECT_EQ (sessions.findChildFiles (juce::File::findDirectories, false, "s-*").size(), 6) << "the failed capture's folder stays";
    // The failed run made a folder, but that must not become the current one.
    EXPECT_EQ (rig.workspace.folder, sessions.getChildFile ("s-20200101-000001"));
}

// Options are read leniently. Bars are truncated and limited, so 3.9 gives 3 and 5000 gives 1000,
// and the seconds are held between 10 and 3600. Numbers sent as text are ignored, which leaves 900
// for "60", and an unknown method such as MP3 means automatic. Method names may differ in case and
// outer spaces, and export is another word for offline.
TEST (SongCaptureText, OptionsClockAndMessages)
{
    struct Row
    {
        const char* args;
        // 0 sets no limit, and 0.5 ends up there too because the fraction is cut off.
        int bars;
        double maxSeconds;
        SongCapture::Method method;
        bool allowMissing;
    };
    using M = SongCapture::Method;
    // For bars, true counts as the number 1. For the missing tracks, 1 and "yes" count as
    // permission and 0 does not.
    const Row rows[] = {
        { "{}", 0, 900, M::automatic, false },
        { R"({"bars": 0.5, "max_seconds": 5})", 0, 10, M::automatic, false },
        { R"({"bars": 3.9, "max_seconds": 100000, "method": " Export "})", 3, 3600, M::offline, false },
        { R"({"bars": 5000, "method": "MP3", "allow_missing": 1})", 1000, 900, M::automatic, true },
        { R"({"bars": true, "max_seconds": "60", "method": "PLAYBACK", "allow_missing": "yes"})", 1, 900, M::playback, true },
        { R"({"bars": "4", "method": "offline", "allow_missing": 0})", 0, 900, M::offline, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.args);
        const auto options = SongCapture::parseOptions (agenttest::json (row.args));
        EXPECT_EQ (options.bars, row.bars);
        EXPECT_DOUBLE_EQ (options.maxSeconds, row.maxSeconds);
        EXPECT_EQ (options.method, row.method);
        EXPECT_EQ (options.allowMissing, row.allowMissing);
    }

    // Fractions of a second are cut off and not rounded, so 9.99 stays at 0:09 and does not become
    // 0:10.
    EXPECT_EQ (SongCapture::clock (75.9), "1:15");
    EXPECT_EQ (SongCapture::clock (600), "10:00");
    EXPECT_EQ (SongCapture::clock (9.99), "0:09");

    EXPECT_EQ (juce::JSON::toString (SongCapture::captureControl ("arm", juce::File ("/s/one")), true),
               R"({"type": "capture_control", "action": "arm", "sessionDir": "/s/one"})");
    // An empty file drops the sessionDir key from the message, so a disarm names no folder.
    EXPECT_EQ (juce::JSON::toString (SongCapture::captureControl ("disarm", {}), true), R"({"type": "capture_control", "action": "disarm"})");

    // Changes the result in place. An empty list adds no key, so a reader can tell from its
    // presence that there is something to say.
    auto result = agenttest::json (R"({"a": 1})");
    SongCapture::attachWarnings (result, {});
    EXPECT_FALSE (result.hasProperty ("warnings"));
    SongCapture::attachWarnings (result, juce::StringArray ("one", "two"));
    EXPECT_EQ (juce::JSON::toString (result, true), R"({"a": 1, "warnings": ["one", "two"]})");
}
} // namespace
