// The musician's private files are the owner's alone, and an unreadable
// settings file is kept rather than overwritten.
#include "brain/ConversationLog.h"
#include "brain/PreferenceMemory.h"
#include "brain/ProjectHistory.h"
#include "brain/UndoStack.h"
#include "brain/agent/FailureBundle.h"
#include "brain/mix/StyleTable.h"
#include "brain/program/BrainLogger.h"
#include "brain/program/CrashReporter.h"
#include "testing/FileMode.h"
#include "testing/LogCapture.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vesk::brain
{
namespace
{
using vesk::testing::modeOf;
} // namespace

// Lets each writer create its file in the ordinary way, then checks the modes of the files and
// their folders together at the end. A new kind of private file needs both a writer here and a row
// in the table.
TEST (PrivateFiles, HistoryPreferencesSettingsAndTheLogAreOwnerOnly)
{
    vesk::testing::TempFolder root;
    // Both locations lie below the temporary folder, so the modes checked are those of the
    // program's own folders and not of the test's root.
    const auto support = root.file ("VeskEQ");
    const auto logs = root.file ("state/VeskEQ");

    ConversationLog conversation;
    UndoStack undo;
    ConversationEntry entry;
    entry.requestId = "r1";
    entry.prompt = "warmer vocal";
    entry.state = "done";
    // The history is saved and looked up by project key, so the same key has to be used here, in
    // save and in fileFor.
    conversation.append ("/Users/me/Song.logicx", entry);
    ProjectHistory history (support.getChildFile ("Projects"), conversation, undo);
    ASSERT_TRUE (history.save ("/Users/me/Song.logicx"));

    PreferenceMemory preferences (support.getChildFile ("preferences.json"), StyleTable::embedded());
    preferences.learn ("song", preferences.derive ("make it robotic", juce::var (juce::Array<juce::var>())), 1000);

    // The empty token means not signed in, so turning reports on below writes the settings without
    // sending anything.
    CrashReporter crashes (support, "http://127.0.0.1:9", "0.4.3", [] { return juce::String(); }, root.file ("reports"));
    // Setting the mode is what creates settings.json.
    crashes.setMode ("on");

    {
        BrainLogger logger (logs.getChildFile ("brain.log"));
        juce::Logger::setCurrentLogger (&logger);
        juce::Logger::writeToLog ("Prompt from \"Lead\"'s VeskEQ window");
        juce::Logger::setCurrentLogger (nullptr);
    }

    FailureBundle::Details details;
    details.tool = "judge_mix";
    details.logTail = "Prompt from \"Lead\"'s VeskEQ window";
    details.time = juce::Time::getCurrentTime();
    const auto bundle = FailureBundle::write (support.getChildFile ("Reports"), details);

    const struct
    {
        const char* what;
        juce::File file;
    } files[] = {
        { "failure report", bundle },
        { "conversation and history", history.fileFor ("/Users/me/Song.logicx") },
        { "preferences", support.getChildFile ("preferences.json") },
        { "settings", support.getChildFile ("settings.json") },
        { "log", logs.getChildFile ("brain.log") },
    };
    for (const auto& f : files)
    {
        // Existence comes first: a file that was never written has no mode worth comparing.
        ASSERT_TRUE (f.file.existsAsFile()) << f.what;
        // Octal 0600 lets the owner read and write and gives group and others nothing; 0700 on the
        // folder also lets the owner enter it.
        EXPECT_EQ (modeOf (f.file), 0600) << f.what;
        EXPECT_EQ (modeOf (f.file.getParentDirectory()), 0700) << f.what << "'s folder";
    }
}

TEST (PrivateFiles, AnUnreadableSettingsFileIsSetAsideNotReplaced)
{
    vesk::testing::TempFolder support;
    vesk::testing::LogCapture log;
    const auto settings = support.file ("settings.json");
    // Cut off after a comma with no closing brace, so it does not parse as JSON, though a choice
    // can still be seen in the text.
    const juce::String damaged = "{\"crashReports\": \"off\", \"theme\": \"dark\", ";
    ASSERT_TRUE (settings.replaceWithText (damaged));

    CrashReporter crashes (support.path(), "http://127.0.0.1:9", "0.4.3", [] { return juce::String(); }, support.file ("reports"));
    // The visible "off" is not salvaged from the damaged text; the mode falls back to asking.
    EXPECT_EQ (crashes.mode(), "ask") << "unreadable reads as ask";
    // Writing the choice needs a new settings.json, so the damaged one has to be moved aside first
    // or its other members would be lost.
    crashes.setMode ("on");

    EXPECT_EQ (crashes.mode(), "on");
    const auto kept = support.file ("settings.json.corrupt");
    ASSERT_TRUE (kept.existsAsFile());
    EXPECT_EQ (kept.loadFileAsString(), damaged);
    EXPECT_TRUE (log.contains ("could not be read; it was kept as " + kept.getFullPathName()));

    // A readable file keeps its other members when the choice is written.
    ASSERT_TRUE (settings.replaceWithText ("{\"crashReports\": \"on\", \"theme\": \"dark\"}"));
    crashes.setMode ("off");
    EXPECT_EQ (juce::JSON::parse (settings.loadFileAsString())["theme"].toString(), "dark");
    // An ordinary write leaves the copy set aside earlier as it was.
    EXPECT_EQ (kept.loadFileAsString(), damaged);
}
} // namespace vesk::brain
