// The brain's Logic session putting VeskEQ into channel strips and driving
// the transport, against the real driver core over a scripted DAW
// (veskeq-logic-scenario).

#include "brain/logic/DriverLogicSession.h"
#include "brain/logic/LogicDriver.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

namespace vesk::brain
{
namespace
{
// Two tracks, the Inspector hidden, Quick Help and both sections hiding the
// top of the strip, the output only in the Mixer.
const char* const stripsScenario = R"({
  "logic": {"front": true,
    "audioUnits": [{"title": "Acme", "plugins": [{"name": "Verb"}]},
                   {"title": "Vesk", "plugins": [{"name": "VeskEQ", "formats": ["Mono", "Stereo"]}]}],
    "windows": [{"title": "Song.logicx - Tracks", "main": true, "document": "file:///Users/me/Music/Song.logicx/",
      "tracksArea": {"visibleRows": 6, "tracks": [
        {"name": "Lead Vox", "selected": true, "plugins": ["Verb", null, null, null]},
        {"name": "Bass", "channelMode": "Mono", "plugins": [null, "VeskEQ", null, null, null, null, null, null]}]},
      "inspector": {"shown": false},
      "strips": {"quickHelp": true, "stripTopHidden": 150, "sections": ["Region", "Track"],
                 "output": {"plugins": [null, null, null, null, null, null, null, null]}}}]}
})";

// The scenario file is both the script and the state of the pretend DAW: runs read it and write it
// back, so one call sees what an earlier one did. The temp folder is declared before the scenario
// file because members are initialised in that order and the file's path comes from the folder.
struct DriverPluginScenario : ::testing::Test
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment environment;
    LogicDriver driver { juce::File (VESK_LOGIC_SCENARIO_PROGRAM), 60000 };
    juce::File scenario = temp.file ("scenario.json");

    // The driver member already exists at this point, so the variable has to be in place before
    // its first call rather than before its construction. The file is written anew for each test,
    // so no inserted plugin carries over.
    void SetUp() override
    {
        ASSERT_TRUE (scenario.replaceWithText (stripsScenario));
        environment.set ("VESKEQ_SCENARIO_FILE", scenario.getFullPathName().toStdString());
    }
};

TEST_F (DriverPluginScenario, TheSessionInsertsListsAndChecksVeskEqOnTracksAndTheOutput)
{
    // The session works through the fixture's driver, so calls made on the session and calls made
    // directly on the driver below concern the same scenario.
    DriverLogicSession session (DriverLogicSession::Timing {}, driver);
    // Replaces the session's waiting with nothing, so that its pauses cost the test no time.
    session.sleeper = [] (int) {};

    const auto inserted = session.insertVeskEqInFirstFreeSlot (1);
    ASSERT_TRUE (inserted.ok) << inserted.message;
    // Slots count from 1: "Verb" holds the first, so the first free one is 2. In the list read
    // back below the same slot is index 1.
    EXPECT_EQ (inserted.slot, 2);

    const auto lead = session.listPlugins (1);
    ASSERT_TRUE (lead.ok) << lead.message;
    ASSERT_EQ (lead.slots.size(), 4u);
    EXPECT_EQ (lead.slots[0].plugin, "Verb");
    EXPECT_EQ (lead.slots[1].plugin, "VeskEQ");
    EXPECT_TRUE (lead.slots[2].plugin.isEmpty()) << "an empty slot's null reads as empty";
    EXPECT_EQ (lead.audio, std::optional<bool> (true));

    // Asked of the driver itself, whose answer carries the channel mode. The track's "Mono" and
    // its eight slots come straight from the scenario.
    const auto bass = driver.listPlugins (LogicDriver::PluginTarget::track (2));
    ASSERT_TRUE (bass.ok) << bass.message;
    EXPECT_EQ (bass.value.mode, "Mono");
    EXPECT_EQ (bass.value.slots.size(), 8u);

    // An optional holding false says the output was read and has no VeskEQ; an empty optional
    // would not compare equal, so a failed reading cannot pass for it.
    EXPECT_EQ (session.outputHasVeskEq(), std::optional<bool> (false));
    const auto onOutput = session.insertVeskEqOnOutput();
    EXPECT_TRUE (onOutput.ok) << onOutput.message;
    EXPECT_EQ (session.outputHasVeskEq(), std::optional<bool> (true));
    EXPECT_TRUE (session.insertVeskEqOnOutput().ok) << "already there: nothing more is inserted";
    const auto output = driver.listPlugins (LogicDriver::PluginTarget::output());
    ASSERT_TRUE (output.ok) << output.message;
    // A second insert that answers ok could still have added a copy, so the slots are counted:
    // exactly one must hold VeskEQ.
    int held = 0;
    for (const auto& slot : output.value.slots)
        held += slot.plugin == "VeskEQ" ? 1 : 0;
    EXPECT_EQ (held, 1);
    // An unknown answer becomes true here and fails, so the output must be known to hold no audio,
    // in contrast to track 1 above.
    EXPECT_FALSE (output.value.audio.value_or (true));

    // The window was put back after every run: Quick Help on, the Inspector hidden.
    const auto saved = juce::JSON::parse (scenario);
    ASSERT_TRUE (saved.isObject());
    const auto window = saved["logic"]["windows"][0];
    EXPECT_TRUE (static_cast<bool> (window["strips"]["quickHelp"]));
    EXPECT_FALSE (static_cast<bool> (window["inspector"]["shown"]));
    // The insert is seen in the saved file too, at index 1 of the first track, and not just in the
    // session's answers.
    EXPECT_EQ (window["tracksArea"]["tracks"][0]["plugins"][1].toString(), "VeskEQ");
}

TEST_F (DriverPluginScenario, AMissingAudioUnitIsReportedAsNotFound)
{
    // Goes to the driver directly, as the session's inserts are for VeskEQ alone. The scenario
    // lists just Verb and VeskEQ, so this name cannot be found.
    const auto missing = driver.insertPlugin (1, "Absent EQ", 0);
    EXPECT_FALSE (missing.ok);
    // The error code, the step and the message are checked one by one: code that handles the
    // failure can go by the first two, while the message is for people.
    EXPECT_EQ (missing.error, DriverError::pluginNotFound) << missing.message;
    EXPECT_EQ (missing.step, "insert-plugin");
    EXPECT_TRUE (missing.message.contains ("was not found in Logic's Audio Units")) << missing.message;
}
TEST (DriverTransportScenario, PlayStopAndIsPlayingAgreeWithTheScriptedTransport)
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment environment;
    const auto file = temp.file ("scenario.json");
    ASSERT_TRUE (file.replaceWithText (R"({"logic": {"front": true, "windows": [{"title": "Song.logicx - Tracks", "main": true,
        "document": "file:///Users/me/Music/Song.logicx/", "transport": {"playing": false}}]}})"));
    environment.set ("VESKEQ_SCENARIO_FILE", file.getFullPathName().toStdString());
    LogicDriver driver { juce::File (VESK_LOGIC_SCENARIO_PROGRAM), 60000 };
    DriverLogicSession session (DriverLogicSession::Timing {}, driver);
    session.sleeper = [] (int) {};

    // Comparing with a full optional keeps "stopped" apart from "could not be read", which would
    // be empty.
    EXPECT_EQ (session.isPlaying(), std::optional<bool> (false));
    const auto played = session.play();
    EXPECT_TRUE (played.ok) << played.message;
    EXPECT_EQ (session.isPlaying(), std::optional<bool> (true)) << "the next run sees it playing";
    const auto stopped = session.stop();
    EXPECT_TRUE (stopped.ok) << stopped.message;
    EXPECT_EQ (session.isPlaying(), std::optional<bool> (false));
    // Called with the transport already stopped. The file is then read directly to show that going
    // to the start did not set it playing.
    const auto started = session.goToStart();
    EXPECT_TRUE (started.ok) << started.message;
    EXPECT_EQ (static_cast<bool> (juce::JSON::parse (file)["logic"]["windows"][0]["transport"]["playing"]), false);
}
TEST (DriverTrackScenario, NewAudioTrackAnswersTheIndexOfANamedStereoTrack)
{
    // Builds its own folder, variable and driver in place of the fixture, because it needs another
    // scenario with its own track list.
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment environment;
    const auto file = temp.file ("scenario.json");
    ASSERT_TRUE (file.replaceWithText (R"({"logic": {"front": true, "chordDelay": 0.4, "windows": [{"title": "Song.logicx - Tracks",
        "main": true, "document": "file:///Users/me/Music/Song.logicx/", "trackMenu": true,
        "tracksArea": {"selectionByRecordEnable": false, "tracks": [{"name": "Lead Vox", "selected": true}, {"name": "Bass"}]},
        "inspector": {"shown": true}, "strips": {}}]}})"));
    environment.set ("VESKEQ_SCENARIO_FILE", file.getFullPathName().toStdString());
    LogicDriver driver { juce::File (VESK_LOGIC_SCENARIO_PROGRAM), 60000 };
    DriverLogicSession session (DriverLogicSession::Timing {}, driver);
    session.sleeper = [] (int) {};

    const auto created = session.newAudioTrack ("Guide (VeskEQ)");
    ASSERT_TRUE (created.ok) << created.message;
    // The scenario has two tracks, so the new one is number 3. Track numbers count from 1, and the
    // same track is tracks[2] in the list below.
    EXPECT_EQ (created.index, 3);
    const auto list = session.listTracks();
    ASSERT_TRUE (list.ok) << list.message;
    ASSERT_EQ (list.tracks.size(), 3u);
    EXPECT_EQ (list.tracks[2].name, "Guide (VeskEQ)");
    // The mode is read back through the new track's number, which also shows that the returned
    // index can be used in further calls.
    const auto plugins = driver.listPlugins (LogicDriver::PluginTarget::track (3));
    ASSERT_TRUE (plugins.ok) << plugins.message;
    EXPECT_EQ (plugins.value.mode, "Stereo");
}
TEST (DriverImportScenario, ImportAudioGoesToTheStartThenPutsTheFileOnTheTrack)
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment environment;
    const auto take = temp.file ("take.wav");
    // Four letters stand in for a recording: the checks below concern the playhead and the key
    // presses, not the sound.
    ASSERT_TRUE (take.replaceWithText ("RIFF"));
    const auto file = temp.file ("scenario.json");
    // The x in the delimiter is needed because "Guide (VeskEQ)" contains a bracket followed by a
    // quote, which would end a plain raw string in the middle of the JSON.
    ASSERT_TRUE (file.replaceWithText (R"x({"logic": {"front": true, "windows": [{"title": "Song.logicx - Tracks",
        "main": true, "document": "file:///Users/me/Music/Song.logicx/",
        "tracksArea": {"tracks": [{"name": "Lead Vox", "selected": true}, {"name": "Guide (VeskEQ)"}]},
        "transport": {"playing": false, "accumulated": 9.0},
        "import": {"regions": [{"description": "take"}], "sampleRateAlerts": 1}}]}})x"));
    environment.set ("VESKEQ_SCENARIO_FILE", file.getFullPathName().toStdString());
    LogicDriver driver { juce::File (VESK_LOGIC_SCENARIO_PROGRAM), 60000 };
    DriverLogicSession session (DriverLogicSession::Timing {}, driver);
    session.sleeper = [] (int) {};

    const auto imported = session.importAudio (take, 2);
    EXPECT_TRUE (imported.ok) << imported.message;
    const auto saved = juce::JSON::parse (file);
    // The scenario starts with 9.0 here, so 0.0 can only come from the import moving the playhead.
    // Left at 9.0, the file would have been placed later than bar 1.
    EXPECT_EQ (static_cast<double> (saved["logic"]["windows"][0]["transport"]["accumulated"]), 0.0) << "the playhead went to bar 1 first";
    const auto events = saved["events"];
    ASSERT_TRUE (events.isArray());
    bool returned = false;
    // Looks through the saved key events for Return (key code 36) being pressed. Matching only the
    // down events keeps a release on its own from counting, and other keys in the list do not
    // matter.
    for (const auto& e : *events.getArray())
        returned = returned || (static_cast<int> (e["code"]) == 36 && static_cast<bool> (e["down"]));
    EXPECT_TRUE (returned) << "Return moved the playhead";
}
TEST (DriverDeletionScenario, DeleteTrackDeletesOurTrackOnlyAndDisarmNamesTheTracks)
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment environment;
    const auto file = temp.file ("scenario.json");
    // The raw string has the same x delimiter as the import scenario, for the same bracket and
    // quote. Only "Lead Vox" is armed, which decides the names expected from disarming.
    ASSERT_TRUE (file.replaceWithText (R"x({"logic": {"front": true, "asksAboutRegions": true, "windows": [{"title": "Song.logicx - Tracks",
        "main": true, "document": "file:///Users/me/Music/Song.logicx/",
        "tracksArea": {"tracks": [{"name": "Lead Vox", "armed": true}, {"name": "Guide (VeskEQ)", "selected": true}, {"name": "Bass"}]}}]}})x"));
    environment.set ("VESKEQ_SCENARIO_FILE", file.getFullPathName().toStdString());
    LogicDriver driver { juce::File (VESK_LOGIC_SCENARIO_PROGRAM), 60000 };
    DriverLogicSession session (DriverLogicSession::Timing {}, driver);
    session.sleeper = [] (int) {};

    // The refused track has no "(VeskEQ)" in its name, while the one deleted next has. The message
    // names the track, so the user can see which one was kept.
    const auto refused = session.deleteTrack (1);
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.message.contains ("Lead Vox")) << refused.message;
    // Number 2 still means the Guide track because the refusal above removed nothing.
    const auto deleted = session.deleteTrack (2);
    EXPECT_TRUE (deleted.ok) << deleted.message;
    const auto list = session.listTracks();
    ASSERT_TRUE (list.ok) << list.message;
    ASSERT_EQ (list.tracks.size(), 2u);
    EXPECT_EQ (list.tracks[0].name, "Lead Vox");
    // Bass was number 3 and is now number 2: a deletion renumbers the tracks after it, so a number
    // taken earlier must be looked up again.
    EXPECT_EQ (list.tracks[1].name, "Bass");

    // An empty optional would mean no answer at all, so it is ruled out before the names are read.
    // The names list the tracks that were disarmed, here the single armed one, and the empty
    // message means there was nothing to report.
    const auto disarmed = session.disarmTracks();
    ASSERT_TRUE (disarmed.has_value());
    EXPECT_EQ (disarmed->names, juce::StringArray ("Lead Vox"));
    EXPECT_TRUE (disarmed->message.isEmpty()) << disarmed->message;
}
} // namespace
} // namespace vesk::brain
