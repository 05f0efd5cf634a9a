// The brain's Logic session end to end: one scripted project driven call
// after call, as the brain makes them, by the real driver core
// (veskeq-logic-scenario), down to quitting it in the scratch folder.

#include "brain/logic/DriverLogicSession.h"
#include "brain/logic/LogicDriver.h"
#include "brain/logic/LogicProgressScope.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include "VeskBuildPaths.h"

#include <gtest/gtest.h>

namespace vesk::brain
{
namespace
{
struct DriverSessionEndToEnd : ::testing::Test
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment environment;
    LogicDriver driver { juce::File (VESK_LOGIC_SCENARIO_PROGRAM), 60000 };
    // These initialisers call temp, so temp has to be declared above them.
    juce::File scenario = temp.file ("scenario.json");
    juce::File home = temp.file ("home");
    juce::File scratch = temp.file ("tmp/veskeq-scratch/logic");

    void SetUp() override
    {
        ASSERT_TRUE (home.getChildFile ("Music").createDirectory());
        // Creates the missing parent folders too. The folder lies below "tmp", the same folder
        // that write gives the program as TMPDIR.
        ASSERT_TRUE (scratch.createDirectory());
        environment.set ("VESKEQ_SCENARIO_FILE", scenario.getFullPathName().toStdString());
    }

    // The musician's project in the scratch folder: two tracks, one plug-in on the
    // lead, the Inspector shown, the track menu, import and export, unsaved changes.
    void write (const juce::String& more = {})
    {
        auto text = juce::String (R"x({"environment": {"HOME": "@HOME@", "TMPDIR": "@TMP@"}@MORE@,
          "logic": {"front": true, "asksAboutRegions": true, "quit": {"unsaved": ["Song"]},
            "audioUnits": [{"title": "Vesk", "plugins": [{"name": "VeskEQ", "formats": ["Mono", "Stereo"]}]}],
            "windows": [{"title": "Song.logicx - Tracks", "main": true, "document": "file://@SCRATCH@/Song.logicx/",
              "controlBar": {"tempo": "96.0000", "signature": ["3", "4"]},
              "tracksArea": {"selectionByRecordEnable": false, "tracks": [
                {"name": "Lead Vox", "selected": true, "plugins": ["Verb", null, null, null]}, {"name": "Bass"}]},
              "inspector": {"shown": true}, "strips": {}, "trackMenu": true,
              "import": {"regions": [{"description": "take"}]}, "export": {},
              "transport": {"playing": false}}]}})x");
        // The paths are only known at run time, hence the markers. @MORE@ is replaced last, so
        // path markers inside more would stay unreplaced.
        text = text.replace ("@HOME@", home.getFullPathName())
                   .replace ("@TMP@", temp.file ("tmp").getFullPathName())
                   .replace ("@SCRATCH@", scratch.getFullPathName())
                   .replace ("@MORE@", more);
        ASSERT_TRUE (scenario.replaceWithText (text));
    }
};

// The steps build on each other through the scenario file: track numbers, slots and exported names
// below all depend on the calls before them, so none can be moved or removed alone.
TEST_F (DriverSessionEndToEnd, OneProjectCallAfterCallUntilItQuitsWithoutSaving)
{
    write();
    DriverLogicSession session (DriverLogicSession::Timing {}, driver);
    session.sleeper = [] (int) {};

    const auto project = session.currentProject();
    ASSERT_TRUE (project.has_value()) << session.unavailableReason();
    EXPECT_EQ (project->name, "Song.logicx");
    EXPECT_EQ (project->path, scratch.getChildFile ("Song.logicx").getFullPathName());

    const auto tempo = session.readTempo();
    ASSERT_TRUE (tempo.ok) << tempo.message;
    EXPECT_EQ (tempo.bpm, 96.0);
    EXPECT_EQ (tempo.numerator, 3);
    EXPECT_EQ (tempo.denominator, 4);

    const auto before = session.listTracks();
    ASSERT_TRUE (before.ok) << before.message;
    ASSERT_EQ (before.tracks.size(), 2u);
    EXPECT_EQ (before.tracks[0].name, "Lead Vox");

    const auto created = session.newAudioTrack ("Guide (VeskEQ)");
    ASSERT_TRUE (created.ok) << created.message;
    // The project starts with two tracks, so the new one is number 3; the delete near the end uses
    // that number.
    EXPECT_EQ (created.index, 3);

    const auto inserted = session.insertVeskEqInFirstFreeSlot (1);
    ASSERT_TRUE (inserted.ok) << inserted.message;
    // "Verb" sits in slot 1, so the first free slot is 2. Slots count from 1, which makes it
    // element 1 in the list below.
    EXPECT_EQ (inserted.slot, 2);
    const auto plugins = session.listPlugins (1);
    ASSERT_TRUE (plugins.ok) << plugins.message;
    ASSERT_GE (plugins.slots.size(), 2u);
    EXPECT_EQ (plugins.slots[0].plugin, "Verb");
    EXPECT_EQ (plugins.slots[1].plugin, "VeskEQ");

    const auto onOutput = session.insertVeskEqOnOutput();
    EXPECT_TRUE (onOutput.ok) << onOutput.message;

    const auto take = temp.file ("take.wav");
    // Four bytes are enough: the file has to exist, but the scripted import does not need real
    // audio in it.
    ASSERT_TRUE (take.replaceWithText ("RIFF"));
    const auto imported = session.importAudio (take, 3);
    EXPECT_TRUE (imported.ok) << imported.message;

    // The test does not create this folder; that the exported files exist in it afterwards shows
    // it was made on the way.
    const auto folder = temp.file ("export/one");
    const auto exported = session.exportTracks (folder);
    ASSERT_TRUE (exported.ok) << exported.message;
    juce::StringArray names;
    for (const auto& file : exported.files)
    {
        names.add (file.getFileName());
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
        EXPECT_EQ (file.getParentDirectory(), folder);
    }
    // The names come in alphabetical order, not in track order, which would be Lead Vox, Bass,
    // Guide.
    EXPECT_EQ (names, juce::StringArray ({ "Bass.wav", "Guide (VeskEQ).wav", "Lead Vox.wav" }));

    // Lead Vox carries the VeskEQ plug-in by now and is still refused, so holding the plug-in does
    // not make a track deletable. Track 3, the one created above, is.
    const auto refused = session.deleteTrack (1);
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.message.contains ("refusing to delete \"Lead Vox\"")) << refused.message;
    const auto deleted = session.deleteTrack (3);
    EXPECT_TRUE (deleted.ok) << deleted.message;

    // Quitting is called on the driver itself. The scenario lists Song as unsaved, so there really
    // are changes to discard.
    const auto quit = driver.quitDiscardingChanges();
    ASSERT_TRUE (quit.ok) << quit.message;
    EXPECT_TRUE (static_cast<bool> (quit.json["discardedChanges"]));
    EXPECT_EQ (quit.json["project"].toString(), scratch.getChildFile ("Song.logicx").getFullPathName());

    // What the project holds afterwards, as the scripted DAW saved it.
    const auto saved = juce::JSON::parse (scenario);
    ASSERT_TRUE (saved.isObject());
    EXPECT_TRUE (static_cast<bool> (saved["logic"]["terminated"]));
    const auto window = saved["logic"]["windows"][0];
    const auto* tracks = window["tracksArea"]["tracks"].getArray();
    ASSERT_NE (tracks, nullptr);
    // Two tracks again: the created one is gone and the musician's own two are left.
    ASSERT_EQ (tracks->size(), 2);
    EXPECT_EQ ((*tracks)[0]["name"].toString(), "Lead Vox");
    EXPECT_EQ ((*tracks)[0]["plugins"][1].toString(), "VeskEQ");
    EXPECT_EQ ((*tracks)[1]["name"].toString(), "Bass");
    // Counts the entries instead of looking for one, so a second VeskEQ on the output would fail
    // as well.
    int onStereoOut = 0;
    for (const auto& slot : *window["strips"]["output"]["plugins"].getArray())
        onStereoOut += slot.toString() == "VeskEQ" ? 1 : 0;
    EXPECT_EQ (onStereoOut, 1);
    EXPECT_TRUE (static_cast<bool> (window["inspector"]["shown"])) << "shown before, shown after";

    EXPECT_EQ (driver.status().value.logicRunning, false) << "the next run finds no DAW";
}

TEST_F (DriverSessionEndToEnd, AnExportHeldPastTheBudgetIsATimeLimitAndTheWaitReachesTheProgressScope)
{
    // The musician holds the mouse for 150 s; the files never come.
    write (R"(, "musician": {"pointerUntil": 1150})");
    // Changes the scenario after write: zero steps keep the export from finishing, and the idle
    // wait is slipped into the environment object ahead of TMPDIR. Both replacements need the
    // exact text that write produces.
    auto text = scenario.loadFileAsString().replace ("\"export\": {}", "\"export\": {\"steps\": 0}")
                    .replace ("\"TMPDIR\"", "\"VESKEQ_IDLE_WAIT\": \"200\", \"TMPDIR\"");
    ASSERT_TRUE (scenario.replaceWithText (text));

    juce::StringArray progress;
    // The lambda adds to progress by reference, so the list is declared before the scope and
    // outlives it.
    LogicProgressScope scope ([&] (const juce::String& line) { progress.add (line); });
    const auto r = driver.exportTracks (temp.file ("export/held"));
    EXPECT_FALSE (r.ok);
    // The program stops by itself at 410 s, 10 s before the brain's limit of 420 s, and can still
    // answer with a step and a message. An error of timedOut would mean that this answer never
    // came.
    EXPECT_EQ (r.step, "time-limit") << r.message;
    EXPECT_NE (r.error, DriverError::timedOut);
    EXPECT_EQ (r.message, "stopped after 410 s to stay within the brain's 420 s limit for export-tracks");
    // The whole wait gives a single line, not one for every check of the mouse.
    EXPECT_EQ (progress, juce::StringArray ("Waiting for you to let go of the mouse..."));
    // Running out of time ends only the export; the scripted DAW is still running.
    EXPECT_FALSE (static_cast<bool> (juce::JSON::parse (scenario)["logic"]["terminated"]));
}
} // namespace
} // namespace vesk::brain
