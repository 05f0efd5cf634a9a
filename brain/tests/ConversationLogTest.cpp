/*
 * Checks how ConversationLog keeps entries apart by project and turns them into two forms: a JSON
 * message and a plain text digest. Entries enter through append or restore, both of which keep the
 * newest fifty, and digest then writes a header followed by one line for each of the last five.
 * The helpers fill in fixed values so that a test states just what it varies, and lineOf picks a
 * single digest line. Exact texts are compared, so a change in wording, spacing or key order shows
 * up here.
 */
#include "brain/ConversationLog.h"
#include "brain/base/Json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vesk::brain;

namespace
{
// The request id is built from the prompt, so "louder" gives "r-louder" and an empty prompt gives
// "r-", which is what MessageLayout expects for its undo entry.
ConversationEntry entry (const juce::String& prompt, const juce::String& summary = "Done.", const juce::var& changes = {})
{
    ConversationEntry e;
    e.time = 1700000000000;
    e.requestId = "r-" + prompt;
    e.track = "Lead";
    e.prompt = prompt;
    e.summary = summary;
    e.state = "done";
    e.changes = changes;
    return e;
}

juce::var summaryOf (const juce::var& from, const juce::var& to, const juce::String& unit = "dB", const juce::String& name = "Output")
{
    // The order of these properties matters, since MessageLayout compares the finished JSON text,
    // in which they appear as given here.
    return json::object ({ { "target", "Lead" }, { "param", "outputGain" }, { "name", name }, { "unit", unit }, { "from", from }, { "to", to } });
}

// Index 0 is the header, so the first entry is at 1. An index past the end gives an empty string,
// so a missing line fails the comparison instead of crashing.
juce::String lineOf (const ConversationLog& log, const juce::String& project, int index)
{
    juce::StringArray lines;
    lines.addLines (log.digest (project));
    return lines[index];
}
} // namespace

TEST (ConversationLog, KeepsTheLastFiftyPerProject)
{
    ConversationLog log;
    // The 51 prompts run from "0" to "50". One too many is added, so "0" drops out and "1" becomes
    // the oldest.
    for (int i = 0; i < 51; ++i)
        log.append ("song", entry (juce::String (i)));
    auto recent = log.recent ("song");
    ASSERT_EQ (recent.size(), 50u);
    EXPECT_EQ (recent.front().prompt, "1");
    EXPECT_EQ (recent.back().prompt, "50");
    EXPECT_TRUE (log.recent ("other").empty());
    EXPECT_TRUE (log.digest ("other").isEmpty());

    std::vector<ConversationEntry> many;
    for (int i = 0; i < 80; ++i)
        many.push_back (entry (juce::String (i)));
    // Of the prompts "0" to "79" the newest fifty start at "30". Adding the 80 to the earlier
    // entries would leave the same fifty, so it takes the empty restore below to show that the old
    // entries are replaced.
    log.restore ("song", many);
    recent = log.recent ("song");
    ASSERT_EQ (recent.size(), 50u);
    EXPECT_EQ (recent.front().prompt, "30");
    log.restore ("song", {});
    EXPECT_TRUE (log.recent ("song").empty());
}

TEST (ConversationLog, MessageLayout)
{
    // The measures key is written for the entry that has measures and left out for the undo, while
    // changes is written even when there are none, as an empty array. The doubles keep their
    // decimal point in the text, as in -3.0 and 0.0.
    auto withMeasures = entry ("louder", "Raised it.", json::array ({ summaryOf (-3.0, 0.0) }));
    withMeasures.measures = json::array ({ json::object ({ { "scope", "Lead" } }) });
    auto undo = entry ("");
    undo.isUndo = true;
    const auto m = ConversationLog::message ({ withMeasures, undo }, true);
    EXPECT_EQ (juce::JSON::toString (m, true),
               R"({"type": "conversation", "replace": true, "entries": [)"
               R"({"requestId": "r-louder", "time": 1700000000000, "track": "Lead", "kind": "prompt", "prompt": "louder", "state": "done", "summary": "Raised it.", )"
               R"("changes": [{"target": "Lead", "param": "outputGain", "name": "Output", "unit": "dB", "from": -3.0, "to": 0.0}], "measures": [{"scope": "Lead"}]}, )"
               R"({"requestId": "r-", "time": 1700000000000, "track": "Lead", "kind": "undo", "prompt": "", "state": "done", "summary": "Done.", "changes": []}]})");
    EXPECT_EQ (juce::JSON::toString (ConversationLog::message ({}, false), true), R"({"type": "conversation", "replace": false, "entries": []})");
}

TEST (ConversationLog, DigestOfTheLastFive)
{
    ConversationLog log;
    for (int i = 1; i <= 7; ++i)
        log.append ("p", entry ("request " + juce::String (i)));
    juce::StringArray lines;
    lines.addLines (log.digest ("p"));
    ASSERT_EQ (lines.size(), 7); // header, five entries, and the empty text after the last line feed
    EXPECT_TRUE (lines[0].startsWith ("Earlier requests in this Logic project, oldest first, as a record for context."));
    EXPECT_TRUE (lines[0].contains (R"(("again", "stronger", "undo that", "what did you change"))"));
    EXPECT_EQ (lines[1], R"(- Asked: "request 3" (typed on Lead). You replied: Done.)");
    EXPECT_EQ (lines[5], R"(- Asked: "request 7" (typed on Lead). You replied: Done.)");
    EXPECT_TRUE (log.digest ("p").endsWith ("\n"));
}

TEST (ConversationLog, DigestLines)
{
    struct Case
    {
        ConversationEntry entry;
        juce::String line;
    };
    auto failed = entry ("fix it", "No vocal found.");
    failed.state = "error";
    // The state is compared exactly: "error" gives "It failed:", while "Error" is treated like an
    // ordinary reply.
    auto notQuiteFailed = failed;
    notQuiteFailed.state = "Error";
    // The change given here must not show up in the digest line: an undo is reported by its
    // summary alone.
    auto undo = entry ("", "Took it back.", json::array ({ summaryOf (1, 2) }));
    undo.isUndo = true;
    auto noTrack = entry ("hi");
    noTrack.track = "";
    juce::Array<juce::var> five, four;
    for (int i = 0; i < 5; ++i)
        five.add (summaryOf (i, i + 1));
    for (int i = 0; i < 4; ++i)
        four.add (summaryOf (i, i + 1));
    // This copies the array, so the two additions leave the list of five as it is. Up to four
    // changes are written out and the rest are counted: five end in "and 1 more" and seven in "and
    // 3 more".
    juce::Array<juce::var> seven = five;
    seven.add (summaryOf (0, 1));
    seven.add (summaryOf (0, 1));

    // Besides the wording, the rows fix how changes are written: an infinite value becomes "?", an
    // empty name falls back to the parameter id, and an empty unit leaves nothing behind the
    // number. Text is copied as it stands, true becomes 1, and the double 3.0 keeps its decimal
    // where the integer 3 has none. Line breaks, tabs and repeated spaces in prompts and summaries
    // shrink to one space, so an entry stays on one line.
    const Case cases[] = {
        { failed, R"(- Asked: "fix it" (typed on Lead). It failed: No vocal found.)" },
        { notQuiteFailed, R"(- Asked: "fix it" (typed on Lead). You replied: No vocal found.)" },
        { undo, "- Asked to undo the previous request (typed on Lead). Took it back." },
        { noTrack, R"(- Asked: "hi". You replied: Done.)" },
        { entry ("a", "Done.", juce::var (four)),
          R"(- Asked: "a" (typed on Lead). You replied: Done. Changed: Lead Output 0 to 1 dB; Lead Output 1 to 2 dB; Lead Output 2 to 3 dB; Lead Output 3 to 4 dB.)" },
        { entry ("a", "Done.", juce::var (five)),
          R"(- Asked: "a" (typed on Lead). You replied: Done. Changed: Lead Output 0 to 1 dB; Lead Output 1 to 2 dB; Lead Output 2 to 3 dB; Lead Output 3 to 4 dB and 1 more.)" },
        { entry ("a", "Done.", juce::var (seven)), "" },
        { entry ("a", "Done.", json::array ({ summaryOf (std::numeric_limits<double>::infinity(), 3.0, "", "") })),
          R"(- Asked: "a" (typed on Lead). You replied: Done. Changed: Lead outputGain ? to 3.0.)" },
        { entry ("a", "Done.", json::array ({ summaryOf ("Hall", -3.5, "") })),
          R"(- Asked: "a" (typed on Lead). You replied: Done. Changed: Lead Output Hall to -3.5.)" },
        { entry ("a", "Done.", json::array ({ summaryOf (true, 3, "") })),
          R"(- Asked: "a" (typed on Lead). You replied: Done. Changed: Lead Output 1 to 3.)" },
        { entry ("two\nlines  and\t tabs", "Line one.\r\n\r\nLine   two."),
          R"(- Asked: "two lines and tabs" (typed on Lead). You replied: Line one. Line two.)" },
    };
    for (const auto& c : cases)
    {
        ConversationLog log;
        log.append ("p", c.entry);
        const auto line = lineOf (log, "p", 1);
        // An empty expected line marks the row of seven changes, where just the ending is
        // compared.
        if (c.line.isEmpty())
            EXPECT_TRUE (line.endsWith ("and 3 more.")) << line;
        else
            EXPECT_EQ (line, c.line);
    }
}

TEST (ConversationLog, CompactCutsLongTexts)
{
    const auto exact = juce::String::repeatedString ("a", 220);
    EXPECT_EQ (ConversationLog::compact (exact, 220), exact);
    // This text has 221 characters, one over the limit. The first 219 are 218 letters and a space,
    // and the space is trimmed before the dots are added.
    const auto longer = juce::String::repeatedString ("a", 218) + " bc";
    const auto cut = ConversationLog::compact (longer, 220);
    EXPECT_EQ (cut, juce::String::repeatedString ("a", 218) + "...") << "219 characters, trimmed, then three dots";
    // Without a space to trim, 219 characters and three dots make 222, so a shortened text can be
    // two characters longer than the limit passed in.
    EXPECT_EQ (ConversationLog::compact (juce::String::repeatedString ("b", 221), 220).length(), 222);
    // Three accented letters take six bytes in UTF-8 but count as three characters, so a limit of
    // 3 leaves them whole.
    EXPECT_EQ (ConversationLog::compact (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xc3\xa9\xc3\xa9")), 3).length(), 3) << "counted in characters";
}
