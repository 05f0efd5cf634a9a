/*
 * Checks how lines about a musician's taste are derived from a request, learned, taken back,
 * capped, offered to a model, saved and listed to panels. The keyword test calls derive and
 * compares its result as one flat text; most others hand ready-made pairs of topic and text to
 * learn, then look at the lines, the prompt section, the file or the messages sent. Each test
 * works in its own temporary folder or needs none, so no evidence passes from one test to the
 * next. Times are passed in as milliseconds since 1970, which keeps ages and dates fixed.
 */
#include "brain/PreferenceMemory.h"
#include "brain/Session.h"
#include "brain/base/Json.h"
#include "brain/tests/LinkTestSupport.h"
#include "brain/tests/RecordingConnection.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using vesk::brain::testing::RecordingConnection;

namespace
{
// Builds one entry of a change list. Both ends are vars, so a case can pass a number or a text
// such as "8 ms" and show that the two are treated differently.
juce::var change (const juce::String& param, const juce::var& from, const juce::var& to)
{
    return json::object ({ { "target", "Lead" }, { "param", param }, { "name", param }, { "unit", "" }, { "from", from }, { "to", to } });
}

// Joins the derived lines in the order derive returns them, so a comparison covers topic, text and
// order at once. An empty result means that no line was derived.
juce::String derivedText (const PreferenceMemory& memory, const juce::String& request, const juce::var& changes = json::array ({}))
{
    juce::StringArray out;
    for (const auto& d : memory.derive (request, changes))
        out.add (d.topic + "=" + d.text);
    return out.joinIntoString (" | ");
}

// A model that answers with a fixed text (or fails).
class ScriptedModel : public LlmBackend
{
public:
    // Keeps the request for later checks and returns the answer whatever the status is. A failing
    // status therefore still carries usable text, which shows that the caller looks at the status
    // and not just at the text.
    LlmResponse generate (const LlmRequest& request) override
    {
        last = request;
        ++calls;
        LlmResponse r;
        r.status = status;
        r.text = answer;
        return r;
    }
    bool isAvailable() const override { return true; }
    juce::String modelName() const override { return "scripted"; }

    LlmResponse::Status status = LlmResponse::Status::ok;
    juce::String answer;
    LlmRequest last;
    int calls = 0;
};

// The folder has to be declared before the memory: members are built in order of declaration and
// the memory's file lies in that folder. On the way out the memory is destroyed first, while its
// folder still exists.
struct Memory
{
    Memory() : memory (folder.file ("preferences.json"), StyleTable::embedded()) {}
    vesk::testing::TempFolder folder;
    PreferenceMemory memory;
};
} // namespace

TEST (PreferenceMemory, KeywordRules)
{
    // One memory can serve all the cases because derive is called through a const reference and
    // nothing is learned in between.
    Memory m;
    const auto none = json::array ({});
    struct Case
    {
        const char* request;
        // What the request really moved, which can overrule its words. "drier, but add some
        // reverb" counts as dry on its own, but as wet once the reverb mix goes from 10 to 10.4
        // and the delay mix from 5 to 5.2. In the same way "too airy" turns into the warm line
        // when both shelves go down.
        juce::var changes;
        // The flat text that derivedText gives; empty where no rule fires or the changes speak
        // against the words.
        const char* expected;
    };
    // For "natural tuning", a retune speed that ends at 8 blocks the line, one that ends at 10.5
    // does not, and the text "8 ms" is no number and so blocks nothing. A loudness in the request
    // may lack its minus sign and is rounded: 13.5 becomes -14. The 30 in "master at 30 lufs" is
    // not accepted, so the changed target of -9.4 is used and gives -9. A target of -30 gives no
    // line at all, even for "make it loud".
    const Case cases[] = {
        { "Hard tune the chorus", none, "tune.hook=Hard, fast tuning on the hooks" },
        { "make it robotic", none, "tune=Hard, fast tuning (robotic snap)" },
        { "less robotic please", json::array ({ change ("retuneSpeed", 0, 80) }), "" }, // hard vetoed; no tuning word for the natural rule
        { "less robotic tuning please", json::array ({ change ("retuneSpeed", 0, 80) }), "tune=Natural, light tuning (slow retune, humanized)" },
        { "natural tuning", json::array ({ change ("retuneSpeed", 50, 8) }), "" },
        { "natural tuning", json::array ({ change ("retuneSpeed", 50, 10.5) }), "tune=Natural, light tuning (slow retune, humanized)" },
        { "natural tuning", json::array ({ change ("retuneSpeed", 50, "8 ms") }), "tune=Natural, light tuning (slow retune, humanized)" },
        { "drier, but add some reverb", none, "space=Dry vocals with little reverb or delay" },
        { "drier, but add some reverb", json::array ({ change ("spaceReverbMix", 10, 10.4), change ("spaceDelayMix", 5, 5.2) }),
          "space=Wet, spacious vocals with plenty of reverb and delay" },
        { "it is too airy", none, "air=Bright, airy vocals with plenty of top end" },
        { "it is too airy", json::array ({ change ("highShelfGain", 2, 1), change ("masterHighShelfGain", 1, 0.4) }),
          "air=Warm vocals with a softer top end" },
        { "master at 14 lufs", none, "loudness=Master around -14 LUFS" },
        { "Master at -14LUFS", none, "loudness=Master around -14 LUFS" },
        { "loud, 13.5 lufs", none, "loudness=Master around -14 LUFS" },
        { "master at 30 lufs", json::array ({ change ("targetLufs", -14, -9.4) }), "loudness=Master around -9 LUFS" },
        { "lufs -12 please", json::array ({ change ("targetLufs", -14, -12.5) }), "loudness=Master around -12 LUFS" },
        { "make it loud", json::array ({ change ("targetLufs", -14, -30) }), "" },
        { "vocal louder", none, "vocalLevel=Vocal sitting well forward of the beat" },
        { "tuck the vocal in", none, "vocalLevel=Vocal tucked into the beat" },
        { "Make it Radio-Ready and drill", none,
          "style:radio clean=Often asks for the radio clean sound | style:drill=Often asks for the drill sound" },
        { "hard tune, drier, brighter, 10 lufs, vocal forward", none,
          "tune=Hard, fast tuning (robotic snap) | space=Dry vocals with little reverb or delay | air=Bright, airy vocals with plenty of top end | "
          "loudness=Master around -10 LUFS | vocalLevel=Vocal sitting well forward of the beat" },
        { "fix the timing", none, "" },
    };
    // The request is printed on a failure, since the cases share this one line and could not be
    // told apart otherwise.
    for (const auto& c : cases)
        EXPECT_EQ (derivedText (m.memory, c.request, c.changes), c.expected) << c.request;
}

TEST (PreferenceMemory, EvidenceGrowsAndUndoTakesItBack)
{
    Memory m;
    const std::vector<PreferenceMemory::Derived> dry { { "space", "Dry vocals with little reverb or delay" } };
    m.memory.learn ("song", dry, 1000);
    m.memory.learn ("song", { dry[0], dry[0] }, 2000); // one piece of evidence per request
    m.memory.learn ("song", dry, 3000);
    // A copy taken at this point, so its id can still be used for the removal below after the
    // memory has changed. The evidence is 3 because the doubled pair in the second request adds 1,
    // not 2.
    auto lines = m.memory.lines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].evidence, 3);
    EXPECT_EQ (lines[0].lastSeen, 3000);
    EXPECT_EQ (lines[0].id, PreferenceMemory::idFor ("space", dry[0].text));

    // An undo takes back one request, not the whole line: evidence goes from 3 to 2. A project
    // that has taught nothing has nothing to take back, so the second withdraw leaves the 2 as it
    // is.
    m.memory.withdraw ("song");
    EXPECT_EQ (m.memory.lines()[0].evidence, 2);
    m.memory.withdraw ("other project");
    EXPECT_EQ (m.memory.lines()[0].evidence, 2);

    // Withdraw starts with the newest request of the project, here the air line. Its evidence
    // falls from 1 to 0 and it disappears, while the dry line taught earlier stays.
    m.memory.learn ("song", { { "air", "Bright, airy vocals with plenty of top end" } }, 4000);
    m.memory.withdraw ("song");
    EXPECT_EQ (m.memory.lines().size(), 1u) << "a line taught once goes with its undo";

    // The first call finds the dry line and removes it; the second finds nothing under that id and
    // has to say so.
    EXPECT_TRUE (m.memory.remove (lines[0].id));
    EXPECT_FALSE (m.memory.remove (lines[0].id));
    m.memory.withdraw ("song"); // its id was removed from the taught lists too
    EXPECT_TRUE (m.memory.lines().empty());
}

TEST (PreferenceMemory, AtMostSixtyLinesWeakestGoes)
{
    Memory m;
    // Fills the memory exactly to its limit of 60. Every line has its own topic and its own time,
    // so no two of them merge and no two are equally old.
    for (int i = 0; i < 60; ++i)
    {
        std::vector<PreferenceMemory::Derived> d { { "model:" + juce::String (i), "Line number " + juce::String (i) } };
        m.memory.learn ("p", d, 1000 + i);
        if (i != 5)
            m.memory.learn ("p", d, 2000 + i); // everyone but line 5 has evidence 2
    }
    // The 61st line forces one out. Only this line and number 5 have evidence 1, so the time
    // decides: 1005 is older than 9000 and number 5 goes. If evidence alone counted, the new line
    // could be the one lost.
    m.memory.learn ("p", { { "model:new", "A brand new line" } }, 9000);
    auto lines = m.memory.lines();
    ASSERT_EQ (lines.size(), 60u);
    const auto has = [&] (const juce::String& text)
    {
        return std::any_of (lines.begin(), lines.end(), [&] (const PreferenceLine& l) { return l.text == text; });
    };
    EXPECT_FALSE (has ("Line number 5")) << "evidence 1 and older than the new line";
    EXPECT_TRUE (has ("A brand new line"));
}

TEST (PreferenceMemory, PromptSectionAndMessage)
{
    Memory m;
    EXPECT_TRUE (m.memory.promptSection().isEmpty());
    const std::int64_t may17 = 1715934030123; // 2024-05-17
    m.memory.learn ("p", { { "space", "Dry vocals with little reverb or delay" } }, may17);
    // Brings the dry line to evidence 2 and adds a wet line with evidence 1 under the same topic.
    // The prompt may offer only one of the two, and it has to be the stronger.
    m.memory.learn ("p", { { "space", "Dry vocals with little reverb or delay" }, { "space", "Wet, spacious vocals with plenty of reverb and delay" } }, may17);
    // Nine more topics, each a millisecond older than the one before. With the space topic that
    // makes ten candidates for eight places, and eleven lines in the memory.
    for (int i = 0; i < 9; ++i)
        m.memory.learn ("p", { { "model:" + juce::String (i), "Taste number " + juce::String (i) } }, may17 - i);

    const auto section = m.memory.promptSection();
    EXPECT_TRUE (section.startsWith ("WHAT THIS MUSICIAN USUALLY PREFERS\nLearned from earlier requests they asked for and kept."));
    EXPECT_TRUE (section.contains ("\nThe musician usually prefers:\n- Dry vocals with little reverb or delay (2 requests, last 2024-05-17)\n"));
    EXPECT_FALSE (section.contains ("Wet, spacious")) << "one line per topic";
    EXPECT_TRUE (section.contains ("- Taste number 0 (1 request, last 2024-05-17)\n"));
    // Three lines stand above the list, so they are taken off before counting. Trimming the end
    // first keeps closing line breaks from being counted as lines.
    juce::StringArray lines;
    lines.addLines (section.trimEnd());
    EXPECT_EQ (lines.size() - 3, 8) << "at most eight lines are offered";

    const auto message = m.memory.message();
    EXPECT_EQ (message["type"].toString(), "preferences");
    // Unlike the prompt, the message for the panel has no limit of eight and keeps both lines of
    // the space topic: 2 + 9 = 11.
    EXPECT_EQ (message["lines"].getArray()->size(), 11) << "every line is listed";
    // Compared as text, which also fixes the order of the keys and the date without a time of day.
    // The strongest line comes first.
    EXPECT_EQ (juce::JSON::toString (message["lines"][0], true),
               R"({"id": ")" + PreferenceMemory::idFor ("space", "Dry vocals with little reverb or delay")
                   + R"(", "text": "Dry vocals with little reverb or delay", "evidence": 2, "lastSeen": "2024-05-17"})");
}

TEST (PreferenceMemory, FileFormatAndReload)
{
    vesk::testing::TempFolder folder;
    const auto file = folder.file ("preferences.json");
    {
        PreferenceMemory memory (file, StyleTable::embedded());
        memory.learn ("p", { { "loudness", "Master around -14 LUFS" } }, 1715934030999);
    }
    const auto id = PreferenceMemory::idFor ("loudness", "Master around -14 LUFS");
    // The whole text is compared, including the CR LF line ends that JUCE's JSON writer uses. The
    // time is stored in whole seconds, so the 999 milliseconds passed to learn are cut off and not
    // rounded up.
    EXPECT_EQ (file.loadFileAsString(), "{\r\n  \"version\": 1,\r\n  \"lines\": [\r\n    {\r\n      \"id\": \"" + id
                                            + "\",\r\n      \"topic\": \"loudness\",\r\n      \"text\": \"Master around -14 LUFS\",\r\n"
                                              "      \"evidence\": 1,\r\n      \"lastSeen\": \"2024-05-17T08:20:30Z\"\r\n    }\r\n  ]\r\n}");

    PreferenceMemory reloaded (file, StyleTable::embedded());
    ASSERT_EQ (reloaded.lines().size(), 1u);
    // The milliseconds lost in the file stay lost: 1715934030999 comes back as 1715934030000.
    EXPECT_EQ (reloaded.lines()[0].lastSeen, 1715934030000);
    EXPECT_EQ (reloaded.lines()[0].topic, "loudness");

    // Of these four entries one line is left. Evidence 0 and an empty id each rule an entry out,
    // and of the two entries with id "a" the later replaces the earlier. The winner has no
    // lastSeen, so a missing time does not make an entry invalid.
    file.replaceWithText (R"({"version": 1, "lines": [
        {"id": "a", "topic": "t", "text": "Keeps <only> plain text!", "evidence": 2, "lastSeen": "nonsense"},
        {"id": "b", "text": "no evidence", "evidence": 0},
        {"id": "", "text": "no id", "evidence": 1},
        {"id": "a", "topic": "t2", "text": "Later one wins", "evidence": 3}]})");
    PreferenceMemory lenient (file, StyleTable::embedded());
    ASSERT_EQ (lenient.lines().size(), 1u);
    EXPECT_EQ (lenient.lines()[0].text, "Later one wins");
    EXPECT_EQ (PreferenceMemory::cleaned ("Keeps <only>   plain text!", 120), "Keeps only plain text");
}

TEST (PreferenceMemory, UnreadableFileIsSetAside)
{
    vesk::testing::TempFolder folder;
    const auto file = folder.file ("preferences.json");
    file.replaceWithText ("{ this is not json");
    // Has to be in place before the memory reads the file, or the message about the copy would be
    // missed.
    vesk::brain::testing::CapturingLogger logger;
    PreferenceMemory memory (file, StyleTable::embedded());
    EXPECT_TRUE (memory.lines().empty());
    EXPECT_EQ (folder.file ("preferences.json.corrupt").loadFileAsString(), "{ this is not json");
    EXPECT_TRUE (logger.contains ("could not be read; it was kept as"));
    memory.learn ("p", { { "air", "Warm vocals with a softer top end" } }, 1);
    EXPECT_EQ (folder.file ("preferences.json.corrupt").loadFileAsString(), "{ this is not json") << "the next save leaves the copy alone";
}

TEST (PreferenceMemory, ModelDerivedLines)
{
    ScriptedModel model;
    // The array sits between other words and has to be cut out before it can be parsed. Of its six
    // texts "short" is dropped, the first three usable ones are kept, and the fourth and fifth
    // find no place left.
    model.answer = "Sure! Here you go: [\"Dry vocals with little reverb\", \"short\", \"Likes a loud, punchy master!!\", "
                   "\"Keeps the lead up front\", \"A fourth one\", \"A fifth one\"] Hope that helps.";
    const auto changes = json::array ({ change ("spaceReverbMix", 20, 5.5) });
    const auto lines = PreferenceMemory::deriveWithModel (model, juce::String::repeatedString ("r", 500), "Made it drier.", changes);
    ASSERT_EQ (lines.size(), 3u);
    // A line from the model has no fixed topic, so its own text in lower case serves as one.
    // Different texts thus never compete for a topic.
    EXPECT_EQ (lines[0].topic, "model:dry vocals with little reverb");
    EXPECT_EQ (lines[1].text, "Likes a loud, punchy master") << "cleaned; the short one did not use a place";
    EXPECT_EQ (lines[2].text, "Keeps the lead up front");

    EXPECT_FALSE (model.last.allowTools);
    // The request has to carry a real, empty array. For a void value getArray returns a null
    // pointer, and this line would crash instead of failing.
    EXPECT_EQ (model.last.tools.getArray()->size(), 0);
    EXPECT_TRUE (model.last.system.startsWith ("You note a musician's lasting taste from one mixing request."));
    ASSERT_EQ (model.last.contents.size(), 1);
    EXPECT_EQ (model.last.contents[0]["role"].toString(), "user");
    const auto text = model.last.contents[0]["parts"][0]["text"].toString();
    // The request is cut from 500 to 400 characters before it goes to the model, and the change is
    // written as plain text with both values.
    EXPECT_EQ (text, "Request: " + juce::String::repeatedString ("r", 400) + "\nWhat changed: spaceReverbMix 20 to 5.5\nThe engineer said: Made it drier.");

    // These cover an answer without brackets, brackets in the wrong order, one that never closes,
    // an object in place of an array, and an array with nothing in it. The status is ok each time,
    // so only the text can lead to the empty result.
    for (const auto* answer : { "no array here", "] backwards [", "[not json", "{\"a\": 1}", "[]" })
    {
        model.answer = answer;
        EXPECT_TRUE (PreferenceMemory::deriveWithModel (model, "x", "y", changes).empty()) << answer;
    }
    // The answer is a good one this time, so only the failed status can explain that no line comes
    // back.
    model.answer = "[\"Dry vocals with little reverb\"]";
    model.status = LlmResponse::Status::notSignedIn;
    EXPECT_TRUE (PreferenceMemory::deriveWithModel (model, "x", "y", changes).empty());
}

TEST (PreferenceMemory, PanelMessages)
{
    Memory m;
    m.memory.learn ("p", { { "air", "Warm vocals with a softer top end" } }, 1);
    Session session;
    auto plugin = std::make_shared<RecordingConnection>();
    auto other = std::make_shared<RecordingConnection>();
    auto console = std::make_shared<RecordingConnection>();
    session.registerInstance (juce::JSON::parse (R"({"type": "hello", "kind": "veskeq", "instanceId": "p"})"), plugin);
    session.registerInstance (juce::JSON::parse (R"({"type": "hello", "kind": "veskeq", "instanceId": "q"})"), other);
    session.registerConsole ("con", console);

    // A message type that belongs to something else is answered with false and sends nothing: the
    // plugin has exactly one message after the next call.
    EXPECT_FALSE (m.memory.handleMessage (session, "p", "list_my_styles", {}));
    EXPECT_TRUE (m.memory.handleMessage (session, "p", "list_preferences", {}));
    EXPECT_EQ (plugin->messagesOfType ("preferences").size(), 1u);
    EXPECT_TRUE (other->messagesOfType ("preferences").empty());

    EXPECT_TRUE (m.memory.handleMessage (session, "p", "delete_preference", json::object ({ { "id", "nope" } })));
    EXPECT_EQ (plugin->messagesOfType ("preferences").size(), 2u) << "nothing removed: back to the sender only";
    EXPECT_TRUE (other->messagesOfType ("preferences").empty());

    // The id is read before the deletion, because afterwards there is no line left to take it
    // from.
    const auto id = m.memory.lines()[0].id;
    // The sender is a console and not an instance, so sending to the instances alone would leave
    // it without an answer. The plugin's count goes from 2 to 3, the other instance gets its first
    // message and the console gets one with an empty list.
    EXPECT_TRUE (m.memory.handleMessage (session, "con", "delete_preference", json::object ({ { "id", id } })));
    EXPECT_EQ (other->messagesOfType ("preferences").size(), 1u);
    EXPECT_EQ (plugin->messagesOfType ("preferences").size(), 3u) << "the broadcast reaches the instances once";
    EXPECT_EQ (console->messagesOfType ("preferences").size(), 1u) << "a console sender gets its own copy";
    EXPECT_EQ (console->messagesOfType ("preferences")[0]["lines"].getArray()->size(), 0);
}
