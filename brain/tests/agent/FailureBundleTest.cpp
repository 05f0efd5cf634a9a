/*
 * Checks how a failure report is named, written as JSON, shortened and pruned, and how the tail of
 * a log is read for it. The tests work on real files in a temporary folder. They build their input
 * with details(), which gives the same time on each call, so expected file names can be spelled
 * out and two writes for one tool collide on purpose. Where a write is refused, the returned
 * juce::File is the empty one, which is how a caller learns of the failure.
 */
#include "brain/agent/FailureBundle.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

using vesk::brain::FailureBundle;

namespace
{
FailureBundle::Details details (const juce::String& tool, juce::var args = {})
{
    FailureBundle::Details d;
    d.tool = tool;
    d.args = args;
    d.error = "It went wrong.";
    d.driver = juce::JSON::parse (R"({"available": false, "reason": "Logic is not open.", "project": null, "alerts": []})");
    // The empty line in the middle is deliberate: the report's log array is expected to hold two
    // entries, not three.
    d.logTail = "first line\n\nsecond line";
    // juce::Time counts months from 0, so 2 is March and the names below contain 20240305. The
    // final true means local time, which keeps 14:07:09 the same in any time zone.
    d.time = juce::Time (2024, 2, 5, 14, 7, 9, 250, true);
    return d;
}
} // namespace

TEST (FailureBundle, WritesTheReportWithItsKeysAndLineEnds)
{
    vesk::testing::TempFolder temp;
    const auto folder = temp.file ("Support/Reports");
    const auto file = FailureBundle::write (folder, details ("set_logic_fader", juce::JSON::parse (R"({"track": "Lead"})")));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), "failure-20240305-140709-set_logic_fader.json");

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With each CRLF pair removed, a leftover LF would show that the report mixes two kinds of
    // line end.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto json = juce::JSON::parse (text);
    auto* object = json.getDynamicObject();
    ASSERT_NE (object, nullptr);
    juce::StringArray keys;
    for (const auto& p : object->getProperties())
        keys.add (p.name.toString());
    // Joining the names checks their order as well as their presence, because a juce object keeps
    // its properties in the order they were added.
    EXPECT_EQ (keys.joinIntoString (","), "version,time,tool,args,error,driver,log");
    EXPECT_EQ (static_cast<int> (json["version"]), 1);
    EXPECT_EQ (json["time"].toString(), details ("x").time.toISO8601 (true));
    // Only the start is compared, since the zone offset that follows depends on the machine
    // running the test.
    EXPECT_TRUE (json["time"].toString().startsWith ("2024-03-05T14:07:09.250"));
    EXPECT_EQ (json["args"]["track"].toString(), "Lead");
    EXPECT_EQ (json["driver"]["reason"].toString(), "Logic is not open.");
    EXPECT_TRUE (json["driver"]["project"].isVoid());
    ASSERT_EQ (json["log"].size(), 2);
    EXPECT_EQ (json["log"][1].toString(), "second line");
}

TEST (FailureBundle, NamesRepeatsAndStrangeToolsAndPrunesToFifty)
{
    vesk::testing::TempFolder temp;
    const auto folder = temp.path();

    const auto first = FailureBundle::write (folder, details ("judge_mix"));
    // Same second and same tool, so the name is already taken and the second report gets "-2"
    // instead of replacing the first.
    const auto second = FailureBundle::write (folder, details ("judge_mix"));
    EXPECT_EQ (first.getFileName(), "failure-20240305-140709-judge_mix.json");
    EXPECT_EQ (second.getFileName(), "failure-20240305-140709-judge_mix-2.json");
    // No character of this tool name can be used, so the name falls back to "tool".
    EXPECT_EQ (FailureBundle::write (folder, details ("!!! ???")).getFileName(), "failure-20240305-140709-tool.json");
    // The tool part is what follows the last hyphen. The 60 letters and the "/.." must come out as
    // 40 characters.
    EXPECT_EQ (FailureBundle::baseName (details (juce::String::repeatedString ("x", 60) + "/.."))
                   .fromLastOccurrenceOf ("-", false, false)
                   .length(),
               40);

    // Older reports, an unrelated file; after the next write 50 reports remain.
    folder.getChildFile ("notes.txt").replaceWithText ("keep me");
    for (int i = 0; i < 48; ++i)
        folder.getChildFile ("failure-20200101-0000" + juce::String (i).paddedLeft ('0', 2) + "-old.json").replaceWithText ("{}");
    // 48 old reports and the three written above make 51. The next write brings 52, so two must go
    // to leave 50.
    ASSERT_EQ (folder.findChildFiles (juce::File::findFiles, false, "failure-*.json").size(), 51);

    auto d = details ("sweep");
    FailureBundle::write (folder, d);
    const auto left = folder.findChildFiles (juce::File::findFiles, false, "failure-*.json");
    EXPECT_EQ (left.size(), 50);
    // Seconds 00 and 01 are the lowest names and go first, 02 stays. The 2020 files were created
    // after the 2024 reports, so age is judged by the date in the name and not by when the file
    // was made.
    EXPECT_FALSE (folder.getChildFile ("failure-20200101-000000-old.json").exists());
    EXPECT_FALSE (folder.getChildFile ("failure-20200101-000001-old.json").exists());
    EXPECT_TRUE (folder.getChildFile ("failure-20200101-000002-old.json").exists());
    EXPECT_TRUE (folder.getChildFile ("notes.txt").existsAsFile());
}

TEST (FailureBundle, BoundsLongStringsAndDeepNesting)
{
    const auto longText = juce::String::repeatedString ("a", 5000);
    const auto cut = FailureBundle::bounded (longText);
    EXPECT_EQ (cut.toString(), juce::String::repeatedString ("a", 4000) + "...");
    // Exactly 4000 characters is still within the limit and gets no dots; the cut starts at 4001.
    EXPECT_EQ (FailureBundle::bounded (juce::String::repeatedString ("b", 4000)).toString().length(), 4000);

    // depth 0 object, depth 1..6 arrays, depth 7 holds a string, a number and an array.
    auto deep = juce::JSON::parse (R"({"a": [[[[[[ ["kept", 5, [1]] ]]]]]]})");
    const auto out = FailureBundle::bounded (deep);
    const auto innermost = out["a"][0][0][0][0][0]; // depth 6
    ASSERT_TRUE (innermost.isArray());
    EXPECT_TRUE (innermost[0].isVoid()); // the depth-7 array is dropped whole

    // Here the root array is depth 0, so six indexes reach depth 6 and its two values lie at depth
    // 7. A string survives there, while the number 5 reads back as void.
    auto strings = juce::JSON::parse (R"([[[[[[["kept", 5]]]]]]])");
    const auto level6 = FailureBundle::bounded (strings)[0][0][0][0][0][0];
    EXPECT_EQ (level6[0].toString(), "kept");
    EXPECT_TRUE (level6[1].isVoid());

    auto d = details ("x");
    d.error = longText;
    d.logTail = longText;
    const auto json = FailureBundle::toJson (d);
    // 4000 kept characters plus three dots. The limit applies to the error and, below, to the
    // single log line by itself.
    EXPECT_EQ (json["error"].toString().length(), 4003);
    EXPECT_EQ (json["log"][0].toString().length(), 4003);
}

TEST (FailureBundle, ReadsOnlyTheTailOfALargeLog)
{
    vesk::testing::TempFolder temp;
    const auto log = temp.file ("brain.log");
    juce::String text;
    // Each round adds an entry and a line of three spaces, 48 characters in all, so about 2084
    // entries are written. The blank lines must not count towards the 80 asked for.
    for (int i = 0; text.length() < 100000; ++i)
        text << "2024-01-01 00:00:00  line " << juce::String (i).paddedLeft ('0', 6) << " of the log\n   \n";
    log.replaceWithText (text);

    const auto tail = FailureBundle::tailOfLog (log, 80);
    auto lines = juce::StringArray::fromLines (tail);
    ASSERT_EQ (lines.size(), 80);
    // The text ends in a line of spaces, so it is trimmed before its end is compared with the last
    // returned line.
    EXPECT_TRUE (text.trimEnd().endsWith (lines[79]));
    for (const auto& line : lines)
        EXPECT_TRUE (line.startsWith ("2024-01-01 00:00:00  line ")) << line;

    // Fewer lines than asked, and a first line that may be cut is dropped.
    const auto all = FailureBundle::tailOfLog (log, 100000);
    // Asking for more lines than the log has leaves logBytes as the only bound. Reading may then
    // begin in the middle of an entry, yet the result must open with a whole one.
    EXPECT_TRUE (juce::StringArray::fromLines (all)[0].startsWith ("2024-01-01"));
    EXPECT_LE (all.length(), FailureBundle::logBytes);

    EXPECT_EQ (FailureBundle::tailOfLog (temp.file ("missing.log"), 80), "");
}

TEST (FailureBundle, WritesNothingWhereItCannot)
{
    vesk::testing::TempFolder temp;
    EXPECT_EQ (FailureBundle::write (juce::File(), details ("x")), juce::File());
    // A plain file stands where the parent folder should be, so the Reports folder cannot be
    // created beneath it.
    temp.file ("blocked").replaceWithText ("a file, not a folder");
    EXPECT_EQ (FailureBundle::write (temp.file ("blocked/Reports"), details ("x")), juce::File());
}
