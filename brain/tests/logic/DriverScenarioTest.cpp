// The brain's driver runner against the real driver core over a scripted DAW:
// the program veskeq-logic-scenario reads the DAW from the file
// VESKEQ_SCENARIO_FILE names.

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
// The number in "responsible" matches the pid in "apps", which is how the status arrives at the
// name VeskBrain. The project's location is a file URL with a trailing slash.
const char* const songScenario = R"({
  "apps": [{"pid": 300, "name": "VeskBrain", "bundleId": "com.vesk.brain", "path": "/Applications/VeskBrain.app"}],
  "responsible": 300,
  "logic": {"front": true, "windows": [{"title": "Song.logicx - Tracks", "main": true,
             "document": "file:///Users/me/Music/Song.logicx/",
             "controlBar": {"tempo": "120.0000", "signature": ["4", "4"]}}]}
})";

// The driver is built before any scenario exists. That works because the path reaches the program
// through the environment, so useScenario only has to come before the first driver call.
struct DriverScenario : ::testing::Test
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment environment;
    LogicDriver driver { juce::File (VESK_LOGIC_SCENARIO_PROGRAM), 60000 };

    // A failed ASSERT here leaves only this helper, not the test that called it; the test then
    // goes on and fails at its own checks.
    void useScenario (const juce::String& text)
    {
        const auto file = temp.file ("scenario.json");
        ASSERT_TRUE (file.replaceWithText (text));
        environment.set ("VESKEQ_SCENARIO_FILE", file.getFullPathName().toStdString());
    }
};

TEST_F (DriverScenario, StatusAndTempoReadTheProjectAndItsControlBar)
{
    useScenario (songScenario);
    const auto status = driver.status();
    ASSERT_TRUE (status.ok) << status.message;
    EXPECT_TRUE (status.value.logicRunning);
    EXPECT_TRUE (status.value.accessibilityTrusted);
    EXPECT_EQ (status.value.project, "Song.logicx");
    EXPECT_EQ (status.value.projectPath, "/Users/me/Music/Song.logicx");
    EXPECT_EQ (status.value.responsibleProcess, "VeskBrain");
    EXPECT_EQ (status.value.uiLanguage, "en");
    // The control bar holds the text "120.0000". 120 has an exact floating-point value, so a plain
    // equality check is enough.
    EXPECT_EQ (status.value.tempo.bpm, 120.0);
    EXPECT_EQ (status.value.tempo.numerator, 4);
    EXPECT_EQ (status.value.tempo.denominator, 4);

    const auto tempo = driver.tempo();
    ASSERT_TRUE (tempo.ok) << tempo.message;
    EXPECT_EQ (tempo.value.bpm, 120.0);
    EXPECT_EQ (tempo.value.numerator, 4);
    EXPECT_EQ (tempo.value.denominator, 4);
    // The dump accompanies a tempo that could not be read; a good reading leaves it empty.
    EXPECT_TRUE (tempo.value.dump.isEmpty());
}

TEST_F (DriverScenario, WithoutTrustTheFailureStillNamesTheResponsibleProcess)
{
    // The edit is a plain text replacement, so the searched part must match the scenario to the
    // letter. If it did not, the text would stay as it is and the run would still be trusted.
    useScenario (juce::String (songScenario).replace ("\"responsible\": 300,", "\"responsible\": 300, \"trusted\": false,"));
    const auto status = driver.status();
    EXPECT_FALSE (status.ok);
    EXPECT_EQ (status.error, DriverError::accessibilityDenied);
    EXPECT_EQ (status.step, "accessibility");
    // The value is filled in beside the error. The session's wording relies on that to name the
    // process the user has to allow.
    EXPECT_EQ (status.value.responsibleProcess, "VeskBrain");
    EXPECT_TRUE (status.value.logicRunning);
    EXPECT_TRUE (status.message.contains ("\"VeskBrain\" (/Applications/VeskBrain.app)")) << status.message;
}

// The three tracks cover three cases: a switch that is null, switches not mentioned at all, and a
// track that is not audio. The alert is a window of its own beside the project window.
const char* const tracksScenario = R"({
  "logic": {"front": true, "windows": [
    {"title": "Song.logicx - Tracks", "main": true, "document": "file:///Users/me/Music/Song.logicx/",
     "tracksArea": {"visibleRows": 6, "tracks": [
       {"name": "Lead Vox", "armed": true, "inputMonitoring": null, "muteDelay": 2.3},
       {"name": "Bass", "selected": true},
       {"name": "Keys", "audio": false}]}},
    {"alert": {"texts": ["No input source selected."], "buttons": ["OK"]}}]}
})";

TEST_F (DriverScenario, TheSessionListsSelectsMutesAndChecksTracks)
{
    useScenario (tracksScenario);
    DriverLogicSession session (DriverLogicSession::Timing {}, driver);
    // Retry pauses are skipped, so repeated attempts follow each other directly.
    session.sleeper = [] (int) {};

    const auto preflight = session.preflight();
    ASSERT_TRUE (preflight.has_value());
    ASSERT_EQ (preflight->tracks.size(), 3u);
    EXPECT_EQ (preflight->tracks[0].name, "Lead Vox");
    EXPECT_EQ (preflight->tracks[0].recordEnable, std::optional<int> (1));
    EXPECT_FALSE (preflight->tracks[0].inputMonitoring.has_value()) << "null reads as absent";
    // Bass does not mention input monitoring and reads as 0, switched off, while the explicit null
    // on Lead Vox reads as absent.
    EXPECT_EQ (preflight->tracks[1].inputMonitoring, std::optional<int> (0));
    // Keys is not an audio track and so has no record button to report.
    EXPECT_FALSE (preflight->tracks[2].recordEnable.has_value());
    EXPECT_EQ (preflight->alerts, juce::StringArray ("No input source selected."));

    const auto list = session.listTracks();
    ASSERT_TRUE (list.ok) << list.message;
    ASSERT_EQ (list.tracks.size(), 3u);
    EXPECT_EQ (list.tracks[2].name, "Keys");
    EXPECT_EQ (list.tracks[2].type, "other");

    const auto selected = session.selectTrack (3);
    EXPECT_TRUE (selected.ok) << selected.message;
    // Track 3 counted from 1 is element 2 here. Each driver call is a new run, so the selection
    // must have been kept in the scenario file.
    EXPECT_TRUE (driver.listTracks().value[2].selected) << "the next run sees the selection";

    // The DAW takes the Mute click only after the first check has given up.
    const auto muted = session.muteTrack (1, true);
    EXPECT_TRUE (muted.ok) << muted.message;
    EXPECT_TRUE (session.listTracks().tracks[0].muted);

    EXPECT_TRUE (session.dismissAlerts().ok);
    // Preflight is run again here, so an empty list means the alert has left the scripted DAW and
    // not just the earlier result.
    EXPECT_TRUE (session.preflight()->alerts.isEmpty());
}
} // namespace
} // namespace vesk::brain
