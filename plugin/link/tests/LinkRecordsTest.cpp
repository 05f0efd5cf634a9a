/*
 * Checks how JSON messages from the brain become the plug-in's records, without any socket or
 * thread. Messages are written as raw JSON where odd or absent keys matter and built with the
 * protocol's own functions elsewhere, so the writing and reading sides are also checked against
 * each other. Records that build on an earlier state take the held one as input: brain info
 * returns a new record, while a conversation is merged into the list in place.
 */
#include "plugin/link/LinkRecords.h"
#include "protocol/Json.h"
#include "protocol/Messages.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace
{
// Bad JSON in a test marks the test failed and yields an empty value, so the rest of the test
// still runs instead of reading an empty optional.
juce::var json (const char* text)
{
    auto v = wire::parseJson (text);
    EXPECT_TRUE (v.has_value()) << text;
    return v.value_or (juce::var());
}

// Only the request id and time vary, since these two decide whether an entry is a repeat.
juce::var entry (const char* requestId, juce::int64 time)
{
    return wire::conversationEntry (requestId, time, "Vox", false, "brighter", "done", "Done.", {});
}

juce::var conversation (bool replace, std::initializer_list<juce::var> entries)
{
    return wire::conversationMessage (replace, juce::Array<juce::var> (entries));
}
} // namespace

TEST (LinkRecords, BrainInfoComparesContentNotKeyOrder)
{
    // `b` holds the same keys as `a` in another order and must count as the same report; `c`
    // differs by one element inside setupRisks, so nested content counts too.
    const BrainInfo empty;
    const auto a = records::brainInfoFrom (empty, json (R"({"type":"brain_info","aiAvailable":true,"model":"m","setupRisks":["x"]})"));
    const auto b = records::brainInfoFrom (a, json (R"({"setupRisks":["x"],"model":"m","type":"brain_info","aiAvailable":true})"));
    EXPECT_FALSE (a.sameReport (empty));
    EXPECT_TRUE (b.sameReport (a));
    const auto c = records::brainInfoFrom (a, json (R"({"aiAvailable":true,"model":"m","setupRisks":["x","y"]})"));
    EXPECT_FALSE (c.sameReport (a));
}

TEST (LinkRecords, BrainInfoKeepsWhatAMessageLeavesOut)
{
    // `connected` and `restartMessage` do not come from a brain_info message, so they must survive
    // every conversion; the test checks them after one that names only the model.
    BrainInfo held;
    held.connected = true;
    held.restartMessage = "restart";
    held = records::brainInfoFrom (held, json (R"({"account":{"state":"ready","email":"a@b.c","message":""},
        "update":{"version":"0.5.0","url":"https://x","notes":"n"},"crashReports":{"askConsent":true,"enabled":false}})"));
    EXPECT_EQ (held.account.email, "a@b.c");
    ASSERT_TRUE (held.crashReports.has_value());
    EXPECT_TRUE (held.crashReports->askConsent);

    // Without the keys the held account, update and crash settings stay.
    auto kept = records::brainInfoFrom (held, json (R"({"model":"m"})"));
    EXPECT_EQ (kept.account, held.account);
    EXPECT_EQ (kept.update, held.update);
    EXPECT_EQ (kept.crashReports, held.crashReports);
    EXPECT_TRUE (kept.connected);
    EXPECT_EQ (kept.restartMessage, "restart");

    // null account and update empty them; crashReports that is not an object is ignored.
    auto cleared = records::brainInfoFrom (held, json (R"({"account":null,"update":null,"crashReports":null})"));
    EXPECT_EQ (cleared.account, AccountInfo {});
    EXPECT_TRUE (cleared.update.isEmpty());
    EXPECT_EQ (cleared.crashReports, held.crashReports);

    // A null inside the account object becomes an empty string, while the object itself still
    // replaces the held account as a whole.
    auto nullEmail = records::brainInfoFrom (held, json (R"({"account":{"state":"signedOut","email":null}})"));
    EXPECT_EQ (nullEmail.account.state, "signedOut");
    EXPECT_EQ (nullEmail.account.email, "");

    // Having no crash settings at all differs from having both switched off, so a fresh record
    // holds none.
    EXPECT_FALSE (BrainInfo {}.crashReports.has_value());
}

TEST (LinkRecords, PromptStatusKeepsChangeValuesAsTheyCame)
{
    // `from` and `to` of a change keep their JSON type, so "Off" stays a string and 1 stays an
    // int. A measure holds numbers only: -16.5 is kept and the text "x" becomes 0.
    const auto status = records::promptStatusFrom (json (R"({"type":"prompt_status","requestId":"r-1","state":"done",
        "summary":"Done.","needsAccount":"signIn",
        "changes":[{"target":"Vox · Vocal","param":"deEss","from":"Off","to":1,"name":"De-esser","unit":"","reason":"sibilance"}],
        "measures":[{"scope":"Mix","label":"Loudness","unit":"LUFS","from":-16.5,"to":"x"}]})"));
    EXPECT_EQ (status.requestId, "r-1");
    EXPECT_EQ (status.needsAccount, "signIn");
    ASSERT_EQ (status.changes.size(), 1u);
    EXPECT_TRUE (status.changes[0].from.isString());
    EXPECT_EQ (status.changes[0].from.toString(), "Off");
    EXPECT_TRUE (status.changes[0].to.isInt());
    EXPECT_EQ (status.changes[0].reason, "sibilance");
    ASSERT_EQ (status.measures.size(), 1u);
    EXPECT_EQ (status.measures[0].from, -16.5);
    EXPECT_EQ (status.measures[0].to, 0.0);

    // Lists of the wrong type, here a string and an object, count as empty instead of failing the
    // whole message.
    const auto bare = records::promptStatusFrom (json (R"({"changes":"none","measures":{}})"));
    EXPECT_TRUE (bare.changes.empty());
    EXPECT_TRUE (bare.measures.empty());
}

TEST (LinkRecords, ConversationMergesReplacesAndKeepsTheNewest50)
{
    // Follows one list through a replace, a repeat, an addition, an undo and a replace beyond the
    // limit. Each step starts from what the step before left.
    std::vector<ConversationItem> list;
    records::mergeConversation (list, conversation (true, { entry ("r-1", 10), entry ("r-2", 20) }));
    ASSERT_EQ (list.size(), 2u);

    records::mergeConversation (list, conversation (false, { entry ("r-2", 20) }));
    EXPECT_EQ (list.size(), 2u) << "same request id and time is a repeat";
    records::mergeConversation (list, conversation (false, { entry ("r-2", 21) }));
    EXPECT_EQ (list.size(), 3u) << "another time is another entry";

    auto undo = wire::conversationEntry ("r-3", 30, "Vox", true, "", "done", "Undone.", {});
    records::mergeConversation (list, conversation (false, { undo }));
    EXPECT_TRUE (list.back().isUndo);
    EXPECT_EQ (list.back().time, 30);

    juce::Array<juce::var> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.add (entry (("r-" + juce::String (i)).toRawUTF8(), i));
    records::mergeConversation (list, wire::conversationMessage (true, sixty));
    // Times 0 to 59 give sixty entries; the ten oldest fall out, so the list runs from r-10 to
    // r-59.
    ASSERT_EQ (list.size(), 50u);
    EXPECT_EQ (list.front().requestId, "r-10");
    EXPECT_EQ (list.back().requestId, "r-59");
}

TEST (LinkRecords, AHugeConversationKeepsTheNewestUniqueEntriesInOrder)
{
    // A 4 MiB message of small entries, with repeats of held entries and of
    // its own near the end, where the cut falls.
    std::vector<ConversationItem> list;
    records::mergeConversation (list, conversation (true, { entry ("held-1", 1), entry ("held-2", 2) }));
    const auto one = [] (int i) { return wire::conversationEntry ("r-" + juce::String (i), i, "Vox", false, "warmer", "done", "Done.", {}); };
    // The length of one sample entry plus one for the comma estimates how many entries fill 4 MiB.
    // The sample uses a five-digit number, so the count only has to be roughly right.
    const int count = 4 * 1024 * 1024 / (juce::JSON::toString (one (10000), true).length() + 1);
    juce::Array<juce::var> many;
    for (int i = 0; i < count; ++i)
        many.add (one (i));
    // Each round adds an entry the list already held and one with the id and time of an entry from
    // `many` but the prompt "again". None of these twenty may take a place among the newest fifty.
    for (int i = 0; i < 10; ++i)
    {
        many.add (entry ("held-2", 2));                                 // held already
        many.add (wire::conversationEntry ("r-" + juce::String (count - 1 - i), count - 1 - i, "Vox", false, "again", "done", "Again.", {}));
    }
    many.add (wire::conversationEntry ("last", count + 5, "Vox", true, "", "done", "Undone.", {}));
    records::mergeConversation (list, wire::conversationMessage (false, many));

    ASSERT_EQ (list.size(), 50u);
    EXPECT_EQ (list.back().requestId, "last");
    EXPECT_TRUE (list.back().isUndo);
    // "last" takes one of the fifty places, which leaves 49 for the numbered entries: r-(count -
    // 49) up to r-(count - 1). Both held entries are older and drop out.
    EXPECT_EQ (list.front().requestId, "r-" + juce::String (count - 49));
    for (size_t i = 0; i + 1 < list.size(); ++i)
    {
        EXPECT_EQ (list[i].requestId, "r-" + juce::String (count - 49 + static_cast<int> (i)));
        EXPECT_EQ (list[i].prompt, "warmer") << "the first of a repeated entry is the one kept";
    }
}

TEST (LinkRecords, ConsentAndLastRequest)
{
    // The two requests share id, text and time and differ only in state, so equality must include
    // whether the request is running. Otherwise the change from asking to running would pass
    // unnoticed.
    const auto ask = records::consentFrom (wire::consentRequestMessage ("c-1", "Add a track?", 30, { "a", "b" }, "ask"));
    auto running = records::consentFrom (wire::consentRequestMessage ("c-1", "Add a track?", 30, { "a", "b" }, "running"));
    EXPECT_FALSE (ask.running);
    EXPECT_TRUE (running.running);
    EXPECT_NE (ask, running);
    EXPECT_EQ (ask, records::consentFrom (wire::consentRequestMessage ("c-1", "Add a track?", 30, { "a", "b" }, "ask")));

    // A message without the dry keys reads as dry off and not level matched; the second message
    // sets both to show that they are read when present.
    const auto noDry = records::lastRequestFrom (json (R"({"requestId":"r-1","total":3,"comparing":true,"notSwitched":["Fader"]})"));
    EXPECT_EQ (noDry.total, 3);
    EXPECT_TRUE (noDry.comparing);
    EXPECT_FALSE (noDry.dryActive);
    EXPECT_FALSE (noDry.levelMatched);
    EXPECT_EQ (noDry.notSwitched, juce::StringArray { "Fader" });

    wire::LastRequestFields fields;
    fields.requestId = "r-2";
    fields.total = 1;
    fields.dryActive = true;
    fields.levelMatched = true;
    const auto dry = records::lastRequestFrom (wire::lastRequestMessage (fields));
    EXPECT_TRUE (dry.dryActive);
    EXPECT_TRUE (dry.levelMatched);
}
