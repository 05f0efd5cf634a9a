/*
 * Checks how the conversation and the undo sets of a project are written to a JSON file, restored
 * after a restart, cut to a size limit and protected when a file cannot be read. A ProjectHistory
 * works on a log and an undo stack that belong to its caller. The tests either fill those two
 * under a project key, save and look at the file, or put files into the folder, load and look at
 * the log and the stack. A restart is played by building a second history with empty stores on the
 * same folder. Loading has to come before the first save wherever a damaged file is involved,
 * since that is when the damage is noticed.
 */
#include "brain/ProjectHistory.h"
#include "brain/base/Json.h"
#include "brain/tests/LinkTestSupport.h"
#include "common/AtomicFile.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vesk::brain;

namespace
{
// An entry with each text and list filled in. The quotes and the dash in its texts exercise
// escaping and encoding, and the lists are parsed from JSON with values such as 0.0 so that they
// stay floating-point numbers and are written back as 0.0.
ConversationEntry requestEntry()
{
    ConversationEntry e;
    e.time = 1715934030123;
    e.requestId = "r-1";
    e.track = "Lead";
    e.prompt = "brighter, \"please\"";
    // The bytes are passed as UTF-8 explicitly, because a juce::String made from a plain char
    // pointer expects ASCII.
    e.summary = juce::String (juce::CharPointer_UTF8 ("Raised the air by 2 dB \xe2\x80\x94 done."));
    e.state = "done";
    e.changes = juce::JSON::parse (R"([{"target": "Lead", "param": "highShelfGain", "name": "High shelf", "unit": "dB", "from": 0.0, "to": 2.0}])");
    e.measures = juce::JSON::parse (R"([{"scope": "Lead", "label": "Air", "unit": "dB", "from": -31.2, "to": -29.0}])");
    return e;
}

// Leaves the track, the prompt and both lists unset. In the file the texts turn up as "" and the
// lists as null, so no key is missing.
ConversationEntry undoEntry()
{
    ConversationEntry e;
    e.time = 1715934090000;
    e.requestId = "r-2";
    e.summary = "Took it back.";
    e.state = "done";
    e.isUndo = true;
    return e;
}

// Records four changes of which two reach the file: the gain and the map. The second has equal
// ends, so it changes nothing, and the last cannot be written by name.
ChangeSet requestSet()
{
    ChangeSet set;
    Change gain;
    gain.kind = ChangeKind::pluginParam;
    gain.instanceId = "inst-1";
    gain.instanceTrack = "Lead";
    gain.instanceRole = Role::Vocal;
    gain.paramId = "highShelfGain";
    gain.targetLabel = juce::String (juce::CharPointer_UTF8 ("Lead \xc2\xb7 Vocal"));
    gain.paramLabel = "High shelf";
    gain.unit = "dB";
    gain.from = 0.0;
    gain.to = 2.0;
    gain.fromDisplay = 0.0;
    gain.toDisplay = 2.0;
    gain.reason = "More air";
    set.record (gain);

    Change noOp = gain;
    noOp.paramId = "outputGain";
    noOp.to = noOp.from;
    set.record (noOp); // not written

    Change map;
    map.kind = ChangeKind::paramMap;
    map.instanceId = "inst-1";
    map.paramId = "paramMap";
    map.from = 0;
    map.to = 1;
    // An empty array is not the same as no value: it is written as [], while a map that was never
    // set is written as null.
    map.previousLevelMap = juce::JSON::parse ("[]");
    map.newLevelMap = juce::JSON::parse (R"([{"startBar": 1, "endBar": 5, "param": "spaceDelayMix", "value": 20}])");
    set.record (map);

    Change slot;
    slot.kind = ChangeKind::graphSlot; // no name: never written
    slot.from = 0;
    slot.to = 1;
    set.record (slot);
    return set;
}

// The file for these records, byte for byte: JUCE's multi-line layout with line feeds.
const char* goldenHistory = R"({
  "version": 1,
  "project": "/Users/me/Music/Song.logicx",
  "conversation": [
    {
      "time": 1715934030123,
      "requestId": "r-1",
      "track": "Lead",
      "prompt": "brighter, \"please\"",
      "summary": "Raised the air by 2 dB — done.",
      "state": "done",
      "isUndo": true,
      "changes": [
        {
          "target": "Lead",
          "param": "highShelfGain",
          "name": "High shelf",
          "unit": "dB",
          "from": 0.0,
          "to": 2.0
        }
      ],
      "measures": [
        {
          "scope": "Lead",
          "label": "Air",
          "unit": "dB",
          "from": -31.2,
          "to": -29.0
        }
      ]
    },
    {
      "time": 1715934090000,
      "requestId": "r-2",
      "track": "",
      "prompt": "",
      "summary": "Took it back.",
      "state": "done",
      "isUndo": true,
      "changes": null,
      "measures": null
    }
  ],
  "undo": [
    [
      {
        "kind": "pluginParam",
        "instanceId": "inst-1",
        "instanceTrack": "Lead",
        "reason": "More air",
        "paramId": "highShelfGain",
        "logicTrack": "",
        "targetLabel": "Lead · Vocal",
        "paramLabel": "High shelf",
        "unit": "dB",
        "from": 0.0,
        "to": 2.0,
        "fromDisplay": 0.0,
        "toDisplay": 2.0,
        "previousArrangement": null,
        "previousLevelMap": null,
        "newLevelMap": null,
        "instanceRole": "Vocal"
      },
      {
        "kind": "paramMap",
        "instanceId": "inst-1",
        "instanceTrack": "",
        "reason": "",
        "paramId": "paramMap",
        "logicTrack": "",
        "targetLabel": "",
        "paramLabel": "",
        "unit": "",
        "from": 0.0,
        "to": 1.0,
        "fromDisplay": null,
        "toDisplay": null,
        "previousArrangement": null,
        "previousLevelMap": [],
        "newLevelMap": [
          {
            "startBar": 1,
            "endBar": 5,
            "param": "spaceDelayMix",
            "value": 20
          }
        ]
      }
    ]
  ]
})";

// The history is declared last because it is built from the three members above it, and so it is
// also the first to be destroyed.
struct History
{
    History() : history (folder.file ("Projects"), log, undo) {}

    vesk::testing::TempFolder folder;
    ConversationLog log;
    UndoStack undo;
    ProjectHistory history;
};
} // namespace

TEST (ProjectHistory, WritesTheGoldenFile)
{
    History h;
    const juce::String key ("/Users/me/Music/Song.logicx");
    auto first = requestEntry();
    first.isUndo = true; // both flags appear in the file
    h.log.append (key, first);
    h.log.append (key, undoEntry());
    h.undo.push (requestSet(), key);
    ASSERT_TRUE (h.history.save (key));

    const auto file = h.history.fileFor (key);
    EXPECT_EQ (file.getParentDirectory(), h.folder.file ("Projects"));
    // The expected text is read as UTF-8 as well, or the dash and the middle dot in it would not
    // match.
    EXPECT_EQ (file.loadFileAsString(), juce::String (juce::CharPointer_UTF8 (goldenHistory)));
    // This file uses bare line feeds, unlike the preferences file with its CR LF line ends.
    EXPECT_FALSE (file.loadFileAsString().contains ("\r"));
}

TEST (ProjectHistory, TextOutsideAsciiStaysUtf8)
{
    History h;
    auto e = requestEntry();
    // A microphone emoji (beyond the 16-bit range), a literal backslash-u text and a control character.
    e.summary = juce::String (juce::CharPointer_UTF8 ("Mic \xf0\x9f\x8e\xa4 ok")) + " \\u00e9 " + juce::String::charToString (1) + " caf"
              + juce::String::charToString (0xe9);
    h.log.append ("p", e);
    ASSERT_TRUE (h.history.save ("p"));
    const auto bytes = h.history.fileFor ("p").loadFileAsString();
    // JUCE's JSON writer escapes characters outside ASCII, and this one would take two escapes, a
    // surrogate pair. The file has to hold the character itself.
    EXPECT_TRUE (bytes.contains (juce::String (juce::CharPointer_UTF8 ("Mic \xf0\x9f\x8e\xa4 ok"))));
    // The summary holds one backslash, so the JSON holds two. Taking the second one together with
    // u00e9 for an escape would put an accented letter in the file and change the text on the next
    // load.
    EXPECT_TRUE (bytes.contains (R"( \\u00e9 )")) << "an escaped backslash is not an escape";
    EXPECT_TRUE (bytes.contains (R"(\u0001)")) << "control characters stay escaped";

    // Fresh stores, so the summary compared below can only have come from the file.
    ConversationLog log;
    UndoStack undo;
    ProjectHistory again (h.folder.file ("Projects"), log, undo);
    ASSERT_EQ (again.load(), 1);
    EXPECT_EQ (log.recent ("p").front().summary, e.summary);
}

TEST (ProjectHistory, RoundTripAcrossARestart)
{
    History before;
    // A key need not be a path; any text that is not empty names a project.
    const juce::String key ("garageband:song-7");
    before.log.append (key, requestEntry());
    before.log.append (key, undoEntry());
    before.undo.push (requestSet(), key);
    ASSERT_TRUE (before.history.save (key));

    ConversationLog log;
    UndoStack undo;
    ProjectHistory after (before.folder.file ("Projects"), log, undo);
    // The result counts the projects restored, not the entries or sets.
    EXPECT_EQ (after.load(), 1);

    const auto entries = log.recent (key);
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].summary, requestEntry().summary);
    EXPECT_EQ (entries[0].time, 1715934030123);
    EXPECT_EQ (entries[0].changes[0]["name"].toString(), "High shelf");
    EXPECT_TRUE (entries[1].isUndo);
    // The null in the file comes back as a void value, just as the entry had it before saving.
    EXPECT_TRUE (entries[1].changes.isVoid());
    EXPECT_TRUE (entries[1].measures.isVoid());

    const auto sets = undo.snapshot (key);
    ASSERT_EQ (sets.size(), 1u);
    ASSERT_EQ (sets[0].size(), 2u) << "effective, named changes only";
    const auto& gain = sets[0].changes()[0];
    EXPECT_EQ (gain.paramId, "highShelfGain");
    EXPECT_EQ (gain.instanceRole, Role::Vocal);
    EXPECT_EQ (gain.to, 2.0);
    // The flag is set by loading. The same set built in this run does not have it, as the last
    // check of this test shows.
    EXPECT_TRUE (gain.madeBeforeRestart);
    EXPECT_EQ (sets[0].changes()[1].kind, ChangeKind::paramMap);
    EXPECT_EQ (static_cast<int> (sets[0].changes()[1].newLevelMap[0]["endBar"]), 5);
    EXPECT_FALSE (requestSet().changes()[0].madeBeforeRestart) << "changes of this run do not carry the flag";
}

TEST (ProjectHistory, FileNamesAndEmptyKeys)
{
    History h;
    // An empty key is refused before anything touches the disk, so not even the folder is created.
    EXPECT_FALSE (h.history.save (""));
    EXPECT_FALSE (h.folder.file ("Projects").exists());
    // FNV-1a of the empty text is the offset basis itself.
    const auto name = h.history.fileFor ("a").getFileNameWithoutExtension();
    // The name is the 64-bit FNV-1a hash of the key in lower-case hex. For a single letter that is
    // one round: the offset basis is combined with the byte 0x61 by exclusive or and then
    // multiplied by the prime.
    EXPECT_EQ (name, "af63dc4c8601ec8c");
    // This hash starts with a zero digit, so the name has 15 digits instead of 16. Padding it
    // would give another name, and histories saved earlier would no longer be found under their
    // key.
    EXPECT_EQ (h.history.fileFor ("/Users/me/Music/Song 62.logicx").getFileName(), "d227c10e3fb8c0b.json") << "no leading zeros";
}

TEST (ProjectHistory, NonFiniteNumbersBecomeReadable)
{
    History h;
    ChangeSet set;
    Change c;
    c.kind = ChangeKind::levelMap;
    c.from = 0;
    // JSON can express neither infinity nor NaN, and written as they are they would make the whole
    // file unreadable on the next load. One of them is put into a field of the change and the
    // other deep inside its map, since the two are handled differently.
    c.to = std::numeric_limits<double>::infinity();
    c.newLevelMap = json::array ({ json::object ({ { "db", std::numeric_limits<double>::quiet_NaN() } }) });
    set.record (c);
    Change other;
    other.kind = ChangeKind::logicFader;
    other.logicTrack = "Lead";
    other.from = 0;
    other.to = 1;
    set.record (other);
    h.undo.push (set, "p");
    ASSERT_TRUE (h.history.save ("p"));
    const auto text = h.history.fileFor ("p").loadFileAsString();
    // Only the first change can produce this text, as the fader change ends at 1.
    EXPECT_TRUE (text.contains ("\"to\": 0.0")) << "an infinite value is written as 0";
    EXPECT_TRUE (text.contains ("\"db\": null"));
    EXPECT_TRUE (juce::JSON::parse (text).isObject());
}

TEST (ProjectHistory, SizeCapDropsSetsBeforeEntries)
{
    History h;
    const juce::String key ("big");
    const auto blob = juce::String::repeatedString ("x", 1024 * 1024);
    for (int i = 0; i < 3; ++i)
    {
        ChangeSet set;
        Change c;
        c.kind = ChangeKind::levelMap;
        c.from = 0;
        c.to = 1;
        c.reason = "set " + juce::String (i);
        // A long plain text in place of a real map; only its size matters here.
        c.newLevelMap = blob;
        set.record (c);
        h.undo.push (set, key);
    }
    for (int i = 0; i < 7; ++i)
    {
        auto e = requestEntry();
        e.requestId = "r-" + juce::String (i);
        e.summary = blob;
        h.log.append (key, e);
    }
    // 3 MiB of sets and 7 MiB of entries: all sets go, then the oldest two entries.
    ASSERT_TRUE (h.history.save (key));
    const auto file = h.history.fileFor (key);
    EXPECT_LE (file.getSize(), ProjectHistory::maxFileBytes);
    juce::var doc = juce::JSON::parse (file.loadFileAsString());
    EXPECT_EQ (doc["undo"].getArray()->size(), 0);
    // Seven entries of 1 MiB each are still too many after the sets have gone. Without r-0 and r-1
    // five are left, and the list starts with r-2.
    ASSERT_EQ (doc["conversation"].getArray()->size(), 5);
    EXPECT_EQ (doc["conversation"][0]["requestId"].toString(), "r-2");

    // The fewest drops: one more entry would not have fitted.
    const auto recent = h.log.recent (key);
    // The newest six entries, which is one more than was kept. The document built from them
    // without any sets has to be over the limit, otherwise an entry was dropped for nothing.
    const std::vector<ConversationEntry> oneMore (recent.end() - 6, recent.end());
    EXPECT_GT (ProjectHistory::documentText (key, oneMore, {}).getNumBytesAsUTF8(), static_cast<size_t> (ProjectHistory::maxFileBytes));
    EXPECT_EQ (h.log.recent (key).size(), 7u) << "dropping touches only the file";
    EXPECT_EQ (h.undo.size (key), 3u);
}

TEST (ProjectHistory, SizeCapDropsTheFewestSets)
{
    History h;
    const juce::String key ("sets");
    for (int i = 0; i < 8; ++i)
    {
        ChangeSet set;
        Change c;
        c.kind = ChangeKind::paramMap;
        c.from = 0;
        c.to = 1;
        c.reason = "set " + juce::String (i);
        // Each set is 1000 characters longer than the one before, so the number that fits cannot
        // be worked out from the size of one set. Together they come to about 7.4 million
        // characters, more than the limit.
        c.newLevelMap = juce::String::repeatedString ("y", 900 * 1024 + i * 1000);
        set.record (c);
        h.undo.push (set, key);
    }
    ASSERT_TRUE (h.history.save (key));
    const auto text = h.history.fileFor (key).loadFileAsString();
    EXPECT_LE (text.getNumBytesAsUTF8(), static_cast<size_t> (ProjectHistory::maxFileBytes));
    const auto doc = juce::JSON::parse (text);
    const auto keptSets = doc["undo"].getArray()->size();
    ASSERT_GT (keptSets, 0);
    // The oldest sets go first, so the first one kept carries the number 8 minus the count. With
    // five kept, for example, it would be "set 3".
    EXPECT_EQ (doc["undo"][0][0]["reason"].toString(), "set " + juce::String (8 - keptSets));
    const auto all = h.undo.snapshot (key);
    // Reaches one set further back than the file does. That stays within the list only because at
    // least one of the eight sets has to be dropped.
    const std::vector<ChangeSet> oneMore (all.end() - (keptSets + 1), all.end());
    EXPECT_GT (ProjectHistory::documentText (key, {}, oneMore).getNumBytesAsUTF8(), static_cast<size_t> (ProjectHistory::maxFileBytes));
    // Building the document again from the kept sets has to give the same text to the last
    // character, so cutting leaves no trace such as a stray comma.
    EXPECT_EQ (ProjectHistory::documentText (key, {}, std::vector<ChangeSet> (all.end() - keptSets, all.end())), text)
        << "the text written is the document of the kept sets";
}

TEST (ProjectHistory, UnreadableFilesAreSetAside)
{
    History h;
    const auto projects = h.folder.file ("Projects");
    // Nothing has been saved yet, so the folder does not exist and has to be made before files can
    // be put into it.
    projects.createDirectory();
    struct Case
    {
        const char* name;
        juce::String text;
    };
    // Each file fails for another reason: broken JSON, an unknown version, an empty project key, a
    // conversation that is not an array, a version given as text, and 100001 open brackets. A
    // parser that calls itself for each bracket could run out of stack on the last one, so that
    // depth has to be refused like other damage.
    const Case cases[] = {
        { "a.json", "{ not json" },
        { "b.json", R"({"version": 2, "project": "p", "conversation": [], "undo": []})" },
        { "c.json", R"({"version": 1, "project": "", "conversation": [], "undo": []})" },
        { "d.json", R"({"version": 1, "project": "p", "conversation": {}, "undo": []})" },
        { "e.json", R"({"version": "1", "project": "p", "conversation": [], "undo": []})" },
        { "f.json", "[" + juce::String::repeatedString ("[", 100000) },
    };
    for (const auto& c : cases)
        projects.getChildFile (c.name).replaceWithText (c.text);
    projects.getChildFile ("a.json.corrupt").replaceWithText ("an older corrupt copy");

    vesk::brain::testing::CapturingLogger logger;
    EXPECT_EQ (h.history.load(), 0);
    for (const auto& c : cases)
    {
        // An earlier set-aside copy keeps its name; the new one takes the next.
        const auto kept = juce::String (c.name) + (c.name == juce::String ("a.json") ? ".corrupt.1" : ".corrupt");
        EXPECT_FALSE (projects.getChildFile (c.name).exists()) << c.name;
        // The copy has to hold the text unchanged, since it is all that is left of the user's
        // history.
        EXPECT_EQ (projects.getChildFile (kept).loadFileAsString(), c.text) << c.name;
        EXPECT_TRUE (logger.contains ("History: " + juce::String (c.name) + " is not readable; kept as " + kept));
    }
    EXPECT_EQ (projects.getChildFile ("a.json.corrupt").loadFileAsString(), "an older corrupt copy");
    EXPECT_EQ (h.history.load(), 0) << "set-aside files are not read again";
}

TEST (ProjectHistory, AnUnreadableFileThatCannotBeSetAsideStaysAndIsNotOverwritten)
{
    History h;
    const juce::String key ("/Users/me/Music/Song.logicx");
    const auto file = h.history.fileFor (key);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("{ half a history"));
    // Every set-aside name is taken; the first by a folder that cannot be replaced.
    ASSERT_TRUE (file.getSiblingFile (file.getFileName() + ".corrupt").getChildFile ("inside").create());
    // With the plain ".corrupt" name taken above, the numbers from 1 to maxSetAsides - 1 use up
    // the remaining names.
    for (int n = 1; n < vesk::files::maxSetAsides; ++n)
        ASSERT_TRUE (file.getSiblingFile (file.getFileName() + ".corrupt." + juce::String (n)).create());

    vesk::brain::testing::CapturingLogger logger;
    EXPECT_EQ (h.history.load(), 0);
    EXPECT_EQ (file.loadFileAsString(), "{ half a history");
    EXPECT_TRUE (logger.contains ("History: " + file.getFileName()
                                  + " is not readable and could not be set aside; it is left as it is and not overwritten"));

    h.log.append (key, requestEntry());
    // The load has marked this file as one that must not be replaced, so saving the project fails
    // even though the log now has an entry for it. The mark belongs to the one file; another key
    // leads to another file and is saved as usual.
    EXPECT_FALSE (h.history.save (key));
    EXPECT_EQ (file.loadFileAsString(), "{ half a history") << "the next save leaves it alone";
    EXPECT_TRUE (logger.contains ("History: could not save " + file.getFullPathName() + ", where an unreadable history is kept"));
    EXPECT_TRUE (h.history.save ("another project")) << "other projects are still saved";
}

TEST (ProjectHistory, SkipsDamagedPartsOfAReadableFile)
{
    History h;
    const auto projects = h.folder.file ("Projects");
    projects.createDirectory();
    // One file with good and bad parts side by side. Of the conversation only the third entry is
    // kept: the first is not an object and the second has no requestId. Of the undo sets only the
    // first is kept, and in it only the mute, because kinds are matched by exact case and
    // "PluginParam" is unknown. The second set changes nothing, "junk" is no set, and in the last
    // one neither end is a usable number, as 1e400 is too large for a double.
    projects.getChildFile ("x.json").replaceWithText (R"({"version": 1, "project": "p",
        "conversation": [7, {"summary": "no id"}, {"requestId": "r", "summary": "kept", "time": 5, "track": 12, "isUndo": true, "changes": {}}],
        "undo": [[{"kind": "PluginParam", "from": 0, "to": 1}, {"kind": "logicMute", "from": 0, "to": true, "instanceRole": "drums"}],
                 [{"kind": "pluginParam", "from": 1, "to": 1}], "junk",
                 [{"kind": "logicPan", "from": "a", "to": 1e400}]]})");
    EXPECT_EQ (h.history.load(), 1);
    const auto entries = h.log.recent ("p");
    ASSERT_EQ (entries.size(), 1u);
    // A number where a text belongs is converted, but an object where a list belongs is dropped
    // and leaves the value void.
    EXPECT_EQ (entries[0].track, "12");
    EXPECT_TRUE (entries[0].changes.isVoid());
    const auto sets = h.undo.snapshot ("p");
    ASSERT_EQ (sets.size(), 1u);
    ASSERT_EQ (sets[0].size(), 1u);
    EXPECT_EQ (sets[0].changes()[0].kind, ChangeKind::logicMute);
    // The true in the file is read as 1. The unknown role "drums" costs only the role and not the
    // change.
    EXPECT_EQ (sets[0].changes()[0].to, 1.0);
    EXPECT_FALSE (sets[0].changes()[0].instanceRole.has_value());
}

TEST (ProjectHistory, SizeLimitWhenReading)
{
    History h;
    const auto projects = h.folder.file ("Projects");
    projects.createDirectory();
    const juce::String head (R"({"version": 1, "project": "p", "conversation": [], "undo": []})");
    // Spaces after the closing brace are valid JSON, so the files differ from a good one in size
    // only. The text is plain ASCII, which makes its length in characters equal to its size in
    // bytes.
    const auto padded = [&] (juce::int64 size) { return head + juce::String::repeatedString (" ", static_cast<int> (size - head.length())); };
    projects.getChildFile ("exact.json").replaceWithText (padded (ProjectHistory::maxFileBytes));
    // Swapping one letter for another keeps the size and gives the file a project of its own. If
    // it were read by mistake, the count below would be 2 instead of 1.
    projects.getChildFile ("over.json").replaceWithText (padded (ProjectHistory::maxFileBytes + 1).replace ("\"p\"", "\"q\""));
    // The limit itself is still allowed; a single byte more gets the file set aside.
    EXPECT_EQ (h.history.load(), 1);
    EXPECT_TRUE (projects.getChildFile ("exact.json").exists());
    EXPECT_TRUE (projects.getChildFile ("over.json.corrupt").exists());
}

TEST (ProjectHistory, NewestTwoHundredAndTheNewerFileWins)
{
    History h;
    const auto projects = h.folder.file ("Projects");
    projects.createDirectory();
    const auto now = juce::Time::getCurrentTime();
    for (int i = 0; i < 250; ++i)
    {
        const auto f = projects.getChildFile ("p" + juce::String (i) + ".json");
        f.replaceWithText (R"({"version": 1, "project": "key )" + juce::String (i) + R"(", "conversation": [{"requestId": "r", "summary": "s"}], "undo": []})");
        // The times are set by hand, a minute apart, since files written this quickly could end up
        // with equal times and leave their order open.
        f.setLastModificationTime (now - juce::RelativeTime::minutes (i));
    }
    // An older copy of project "key 0" with another conversation.
    const auto stale = projects.getChildFile ("stale-copy.json");
    stale.replaceWithText (R"({"version": 1, "project": "key 0", "conversation": [{"requestId": "old", "summary": "old"}], "undo": []})");
    // Thirty seconds back puts the copy between p0 and p1, so it is the second newest file and
    // takes one of the 200 places.
    stale.setLastModificationTime (now - juce::RelativeTime::seconds (30));

    // The files read are p0, the stale copy and p1 to p198. The copy names a project that p0 has
    // already restored, which leaves 199 projects and puts p199 just outside.
    EXPECT_EQ (h.history.load(), 199) << "200 files read; the stale copy restores nothing";
    EXPECT_EQ (h.log.recent ("key 0").front().requestId, "r") << "the newer file wins";
    EXPECT_FALSE (h.log.recent ("key 198").empty());
    EXPECT_TRUE (h.log.recent ("key 199").empty()) << "older than the newest 200";
    // Files beyond the newest 200 are skipped but neither deleted nor set aside, and the same goes
    // for the stale copy.
    EXPECT_TRUE (projects.getChildFile ("p249.json").exists()) << "left untouched";
    EXPECT_TRUE (stale.exists());
}
