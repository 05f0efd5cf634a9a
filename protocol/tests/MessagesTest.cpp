/*
 * Fixes the shape of the messages between plugin and brain: the builders' type, key order and
 * optional keys, and the readers' treatment of missing, wrong or oversized values. Builder tests
 * send a message through overTheWire(), which writes and parses it as the two ends would, and
 * compare the keys with keysOf(). Reader tests mostly start from raw JSON through parse(), so they
 * can hold values of the wrong kind. A hello without a usable identity is refused whole, while
 * other bad values in it are dropped, cut or replaced by a default.
 */
#include "common/Version.h"
#include "protocol/Json.h"
#include "protocol/Messages.h"

#include <gtest/gtest.h>

using namespace vesk;
namespace wk = vesk::wire::key;

namespace
{
// What the other end sees: the message written as a line and read back.
juce::var overTheWire (const juce::var& message)
{
    const auto line = wire::toLine (message);
    // The stream is split at line feeds, so the first one found has to be the last character; one
    // inside a text must have been escaped.
    EXPECT_EQ (line.find ('\n'), line.size() - 1) << "a message must be one line";
    // The line feed is cut off, as LineReader does before handing a line on.
    auto back = wire::parseMessage (std::string_view (line).substr (0, line.size() - 1));
    EXPECT_TRUE (back.has_value());
    return back.value_or (juce::var());
}

// Keys come in the order they were set, since juce keeps properties in that order; anything but an
// object gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// Refused text quietly becomes a void var, so the literals passed here must be valid JSON for a
// test to reach the rule it is about.
juce::var parse (const char* json)
{
    return wire::parseJson (json).value_or (juce::var());
}

// songId is left unset to show that its key is written all the same. The two specs cover both
// shapes: a unit without choices, and choices without a unit.
wire::Hello sampleHello()
{
    wire::Hello hello;
    hello.instanceId = "0b7c1f0e-1111-4222-8333-944455556666";
    hello.kind = wire::words::kindPlugin;
    hello.trackName = "Lead Vox";
    hello.sampleRate = 48000.0;
    hello.processing = true;
    hello.version = wire::protocolVersion();
    hello.host = wire::words::hostLogic;
    // 64 hex digits each; readHello hands both on without checking the proof against the nonce.
    hello.linkNonce = juce::String::repeatedString ("cd", 32);
    hello.linkProof = juce::String::repeatedString ("ab", 32);
    wire::ParamSpec gain { "inputGain", "Input Gain", "dB", -24.0, 24.0, 0.0, {} };
    // Three choices span 0 to 2, as the value is the index of the choice.
    wire::ParamSpec mode { "mode", "Mode", {}, 0.0, 2.0, 0.0, { "Vocal", "Track", "Master" } };
    hello.paramSpec = { gain, mode };
    hello.params = { { "inputGain", -3.5, true }, { "mode", 1.0, true } };
    return hello;
}
} // namespace

TEST (WireMessages, EveryMessageCarriesItsTypeAndKeys)
{
    const juce::String id = "inst-1";
    const juce::Array<juce::var> none;
    // Some pairs of rows show a key that is written only at times: session goes with the answer go
    // but not with stop, even though true is passed for both; prompt_status gains measures and
    // needsAccount when they are given, and my_styles gains error. An empty list is still written,
    // as with changes and entries.
    const struct
    {
        juce::var message;
        const char* type;
        juce::StringArray keys; // in the order written
    } cases[] = {
        { wire::paramsMessage (id, wire::makeObject ({ { "mix", 50.0 } })), "params", { "type", "instanceId", "params" } },
        { wire::trackMessage (id, "Beat"), "track", { "type", "instanceId", "trackName" } },
        { wire::metricsMessage (id, wire::makeObject ({ { "lufsS", -14.0 } })), "metrics", { "type", "instanceId", "metrics" } },
        { wire::captureStatusMessage (id, true, 1.5, 2, "/s/index.json"), "capture_status",
          { "type", "instanceId", "armed", "seconds", "droppedBlocks", "indexFile" } },
        { wire::promptMessage (id, "r-1", "brighter"), "prompt", { "type", "instanceId", "requestId", "text" } },
        { wire::undoMessage (id, "r-2"), "undo", { "type", "instanceId", "requestId" } },
        { wire::compareMessage (id, true, wire::words::compareDry), "compare", { "type", "instanceId", "active", "mode" } },
        { wire::consentAnswerMessage (id, "c-1", wire::words::answerGo, true), "consent",
          { "type", "instanceId", "id", "answer", "session" } },
        { wire::consentAnswerMessage (id, "c-1", wire::words::answerStop, true), "consent", { "type", "instanceId", "id", "answer" } },
        { wire::consentModeMessage (id, true), "consent_mode", { "type", "instanceId", "allowSession" } },
        { wire::accountMessage (id, "signIn"), "account", { "type", "instanceId", "action" } },
        { wire::crashReportsMessage (id, false), "crash_reports", { "type", "instanceId", "enabled" } },
        { wire::listPreferencesMessage (id), "list_preferences", { "type", "instanceId" } },
        { wire::deletePreferenceMessage (id, "p1"), "delete_preference", { "type", "instanceId", "id" } },
        { wire::listMyStylesMessage (id), "list_my_styles", { "type", "instanceId" } },
        { wire::renameMyStyleMessage (id, "a", "b"), "rename_my_style", { "type", "instanceId", "name", "newName" } },
        { wire::deleteMyStyleMessage (id, "a"), "delete_my_style", { "type", "instanceId", "name" } },
        { wire::identityConflictMessage(), "identity_conflict", { "type" } },
        { wire::restartNeededMessage(), "restart_needed", { "type", "message" } },
        { wire::songIdMessage ("s"), "song_id", { "type", "songId" } },
        { wire::setParamsMessage (wire::makeObject ({ { "mix", 1 } })), "set_params", { "type", "params" } },
        { wire::linkRefusedMessage ("no"), "link_refused", { "type", "message" } },
        { wire::promptStatusMessage ("r-1", "thinking", "Listening"), "prompt_status", { "type", "requestId", "state", "summary", "changes" } },
        { wire::promptStatusMessage ("r-1", "error", "x", none, { wire::measureRecord ("Mix", "LUFS", "LU", -14, -12) }, "signIn"),
          "prompt_status", { "type", "requestId", "state", "summary", "changes", "measures", "needsAccount" } },
        { wire::conversationMessage (true, none), "conversation", { "type", "replace", "entries" } },
        { wire::dryMessage (true, 0.0), "dry", { "type", "active", "trimDb" } },
        { wire::consentRequestMessage ("c-3", "Add a track?", 20, { "Open Logic" }, "ask"), "consent",
          { "type", "id", "what", "seconds", "state", "steps" } },
        { wire::consentDoneMessage ("c-3", "done"), "consent_done", { "type", "id", "outcome" } },
        { wire::preferencesMessage (none), "preferences", { "type", "lines" } },
        { wire::myStylesMessage (none), "my_styles", { "type", "styles" } },
        { wire::myStylesMessage (none, "A style needs a name."), "my_styles", { "type", "styles", "error" } },
        { wire::arrangementLoadMessage ("/s/a.wav", "j1", "Doubles"), "arrangement", { "type", "action", "file", "jobId", "label" } },
        { wire::arrangementClearMessage(), "arrangement", { "type", "action" } },
        { wire::levelMapSetMessage (none), "level_map", { "type", "action", "spans" } },
        { wire::levelMapClearMessage(), "level_map", { "type", "action" } },
        { wire::paramMapSetMessage (none), "param_map", { "type", "action", "spans" } },
        { wire::paramMapClearMessage(), "param_map", { "type", "action" } },
        { wire::noteEditMessage ("replace", none), "note_edit", { "type", "action", "edits" } },
        { wire::captureArmMessage ("/s/one"), "capture_control", { "type", "action", "sessionDir" } },
        { wire::captureDisarmMessage(), "capture_control", { "type", "action" } },
    };

    for (const auto& c : cases)
    {
        const auto back = overTheWire (c.message);
        EXPECT_EQ (wire::read::typeOf (back), juce::String (c.type));
        // StringArray compares in order, so a key written in another place fails too.
        EXPECT_EQ (keysOf (back), c.keys) << c.type;
        // Equal text also means equal number kinds: a 50.0 that came back as an int would be
        // written as 50.
        EXPECT_EQ (wire::toJson (back), wire::toJson (c.message)) << c.type;
    }
}

TEST (WireMessages, PluginMessageLetsTypeAndIdWin)
{
    const auto body = wire::makeObject ({ { "type", "forged" }, { "instanceId", "someone-else" }, { "armed", true } });
    const auto message = overTheWire (wire::pluginMessage ("capture_status", "me", body));
    EXPECT_EQ (message[wk::type].toString(), "capture_status");
    EXPECT_EQ (message[wk::instanceId].toString(), "me");
    EXPECT_TRUE (static_cast<bool> (message[wk::armed]));
    // type stood first in the body but comes after armed here: the body's own type and instanceId
    // are left out before the real ones are added, where overwriting them would have kept their
    // places.
    EXPECT_EQ (keysOf (message), (juce::StringArray { "armed", "type", "instanceId" }));
}

TEST (WireMessages, HelloRoundTripsThroughTheBrainsReading)
{
    const auto hello = sampleHello();
    const auto back = overTheWire (wire::helloMessage (hello));
    EXPECT_EQ (keysOf (back), (juce::StringArray { "type", "instanceId", "kind", "trackName", "sampleRate", "processing",
                                                  "version", "host", "songId", "paramSpec", "params", "linkNonce", "linkProof" }));
    // unit and choices are left out when empty, and either one comes last.
    EXPECT_EQ (keysOf (back[wk::paramSpec][0]), (juce::StringArray { "id", "name", "min", "max", "default", "unit" }));
    EXPECT_EQ (keysOf (back[wk::paramSpec][1]), (juce::StringArray { "id", "name", "min", "max", "default", "choices" }));

    const auto read = wire::readHello (back);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->instanceId, hello.instanceId);
    EXPECT_EQ (read->trackName, "Lead Vox");
    EXPECT_EQ (read->sampleRate, 48000.0);
    EXPECT_TRUE (read->processing);
    EXPECT_EQ (read->version, juce::String (versionText()));
    EXPECT_EQ (read->host, "logic");
    EXPECT_TRUE (read->hasSongId);
    EXPECT_EQ (read->linkNonce, hello.linkNonce);
    EXPECT_EQ (read->linkProof, hello.linkProof);
    ASSERT_EQ (read->paramSpec.size(), 2u);
    EXPECT_EQ (read->paramSpec[1].choices, (juce::StringArray { "Vocal", "Track", "Master" }));
    ASSERT_EQ (read->params.size(), 2u);
    EXPECT_EQ (read->params[0].value, -3.5);
    EXPECT_TRUE (read->params[0].reported);
}

TEST (WireMessages, MalformedHellosAreRefused)
{
    // Each text has one thing wrong: id missing, not a text, empty, or with a character that is
    // not allowed; kind in the wrong case or missing; another type.
    const char* cases[] = {
        R"({"type":"hello","kind":"veskeq"})",
        R"({"type":"hello","kind":"veskeq","instanceId":42})",
        R"({"type":"hello","kind":"veskeq","instanceId":""})",
        R"({"type":"hello","kind":"veskeq","instanceId":"has space"})",
        R"({"type":"hello","kind":"veskeq","instanceId":"../../etc"})",
        R"({"type":"hello","kind":"VeskEQ","instanceId":"a"})",
        R"({"type":"hello","instanceId":"a"})",
        R"({"type":"params","kind":"veskeq","instanceId":"a"})",
    };
    for (const auto* c : cases)
        EXPECT_FALSE (wire::readHello (parse (c)).has_value()) << c;

    // The longest id accepted is 128 characters; a longer one is refused, not shortened.
    const auto longId = juce::String::repeatedString ("a", 129);
    const auto okId = juce::String::repeatedString ("a", 128);
    auto withId = [] (const juce::String& id) {
        return wire::makeObject ({ { "type", "hello" }, { "kind", "veskeq" }, { "instanceId", id } });
    };
    EXPECT_FALSE (wire::readHello (withId (longId)).has_value());
    EXPECT_TRUE (wire::readHello (withId (okId)).has_value());
}

TEST (WireMessages, HelloKeysAreReadLeniently)
{
    // Of the ten specs six are kept. Dropped are the plain text, the one whose min 5 is above its
    // max 1, and the two without a usable id; the rest of the hello stands.
    const auto hello = wire::readHello (parse (R"({"type":"hello","kind":"veskeq","instanceId":"a",
        "trackName":"  Vox  ","sampleRate":"44100","host":" GarageBand ","processing":1,
        "songId":"   ","paramSpec":[
            "junk",
            {"id":"onOff","choices":["Off","On"]},
            {"id":"bad","min":5,"max":1},
            {"id":"big","min":0,"max":2,"default":7},
            {"id":"c3a","choices":["a","b","c"],"default":1.5},
            {"id":"c3b","choices":["a","b","c"],"default":0.5},
            {"id":"c3c","choices":["a","b","c"],"default":-1.5},
            {"id":"nameless","min":0,"max":1,"name":3,"unit":false},
            {"id":"","min":0,"max":1},
            {"min":0,"max":1}
        ],
        "params":{"big":1.25,"c3a":"2","onOff":9}})"));
    ASSERT_TRUE (hello.has_value());
    EXPECT_EQ (hello->trackName, "Vox");
    // 44100 came as a text, which is not converted; likewise processing counts only as a real
    // boolean, not as 1.
    EXPECT_EQ (hello->sampleRate, 0.0);
    EXPECT_EQ (hello->host, "garageband");
    EXPECT_FALSE (hello->processing);
    // The song id is blank after trimming, but its key was there.
    EXPECT_TRUE (hello->hasSongId);
    EXPECT_EQ (hello->songId, "");
    EXPECT_EQ (hello->version, "");

    ASSERT_EQ (hello->paramSpec.size(), 6u);
    const auto& onOff = hello->paramSpec[0];
    // With no range given, two choices yield 0 to 1, the indexes of Off and On.
    EXPECT_EQ (onOff.min, 0.0);
    EXPECT_EQ (onOff.max, 1.0);
    EXPECT_EQ (onOff.name, "onOff");
    EXPECT_EQ (hello->paramSpec[1].id, "big");
    EXPECT_EQ (hello->paramSpec[1].defaultValue, 2.0);
    // Defaults of choices become whole indexes within the range, halves going up: 1.5 gives 2 and
    // 0.5 gives 1, while -1.5 ends at the min of 0.
    EXPECT_EQ (hello->paramSpec[2].defaultValue, 2.0);
    EXPECT_EQ (hello->paramSpec[3].defaultValue, 1.0);
    EXPECT_EQ (hello->paramSpec[4].defaultValue, 0.0);
    EXPECT_EQ (hello->paramSpec[5].name, "nameless");
    EXPECT_EQ (hello->paramSpec[5].unit, "");

    // Values follow the order of paramSpec, not of the message, where big came first.
    EXPECT_EQ (hello->params[0].value, 1.0); // 9 clamped
    EXPECT_TRUE (hello->params[0].reported);
    EXPECT_EQ (hello->params[1].value, 1.25);
    EXPECT_EQ (hello->params[2].value, 2.0); // a text is not a number: the default
    // The text 2 and the rounded default are both 2, so this flag alone tells that the default was
    // used.
    EXPECT_FALSE (hello->params[2].reported);
}

TEST (WireMessages, HelloTakesBooleanParameterValues)
{
    // solo has a default of 1, so its 0 can only come from the false that was sent.
    const auto hello = wire::readHello (parse (R"({"type":"hello","kind":"veskeq","instanceId":"a",
        "paramSpec":[{"id":"bypass","min":0,"max":1},{"id":"solo","min":0,"max":1,"default":1}],
        "params":{"bypass":true,"solo":false}})"));
    ASSERT_TRUE (hello.has_value());
    ASSERT_EQ (hello->params.size(), 2u);
    EXPECT_EQ (hello->params[0].value, 1.0);
    EXPECT_TRUE (hello->params[0].reported);
    EXPECT_EQ (hello->params[1].value, 0.0);
    EXPECT_TRUE (hello->params[1].reported);
}

TEST (WireMessages, HelloTakesAtMostTheFirst256Specs)
{
    juce::Array<juce::var> specs;
    // p0 to p299: the cut keeps the first 256, so the last is p255 and the hello is still
    // accepted.
    for (int i = 0; i < 300; ++i)
        specs.add (wire::makeObject ({ { "id", "p" + juce::String (i) }, { "min", 0 }, { "max", 1 } }));
    const auto hello = wire::readHello (wire::makeObject (
        { { "type", "hello" }, { "kind", "veskeq" }, { "instanceId", "a" }, { "paramSpec", specs } }));
    ASSERT_TRUE (hello.has_value());
    ASSERT_EQ (hello->paramSpec.size(), 256u);
    EXPECT_EQ (hello->paramSpec.back().id, "p255");
    EXPECT_FALSE (hello->hasSongId);

    const auto longSong = wire::readHello (wire::makeObject ({ { "type", "hello" }, { "kind", "veskeq" }, { "instanceId", "a" },
                                                               { "songId", juce::String::repeatedString ("s", 129) },
                                                               { "trackName", juce::String::repeatedString ("t", 300) } }));
    // An overlong song id is dropped whole, as part of an id would be a different id; a track name
    // is cut to 200 characters instead.
    EXPECT_EQ (longSong->songId, "");
    EXPECT_EQ (longSong->trackName.length(), 200);
}

TEST (WireMessages, ConsoleHellos)
{
    // value_or turns a refusal into a mismatch with a dash, where reading an empty optional would
    // be undefined.
    EXPECT_EQ (wire::readConsoleId (parse (R"({"type":"hello","kind":"console","instanceId":"watcher"})")).value_or ("-"), "watcher");
    EXPECT_FALSE (wire::readConsoleId (parse (R"({"type":"hello","kind":"console"})")).has_value());
    EXPECT_FALSE (wire::readConsoleId (parse (R"({"type":"hello","kind":"veskeq","instanceId":"x"})")).has_value());
}

TEST (WireMessages, VersionsCompareByParts)
{
    // Parts compare as numbers, so 10 is above 9; missing parts and parts that are no number count
    // as 0, and the -beta ending changes nothing.
    const struct { const char* a; const char* b; int expected; } cases[] = {
        { "1.2", "1.2.0", 0 }, { "1.10", "1.9", 1 }, { "0.4.3", "0.4.10", -1 },
        { "0.4.3-beta", "0.4.3", 0 }, { " 0.4.3 ", "0.4.3", 0 }, { "", "0.0.0", 0 }, { "x.4", "0.4", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wire::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;

    const juce::String own = versionText();
    EXPECT_EQ (wire::protocolVersion(), own);
    EXPECT_FALSE (wire::versionMismatch (own));
    EXPECT_FALSE (wire::versionMismatch (own + "-dev"));
    EXPECT_FALSE (wire::versionMismatch (own + ".0"));
    // compareVersions takes an empty text as 0.0.0, but here having no version at all is a
    // mismatch.
    EXPECT_TRUE (wire::versionMismatch (""));
    EXPECT_TRUE (wire::versionMismatch ("   "));
    EXPECT_TRUE (wire::versionMismatch (own + ".1"));
    EXPECT_TRUE (wire::versionMismatch ("0.0.1"));
}

TEST (WireMessages, PortFromTheEnvironmentText)
{
    // Only digits from first to last are taken as a port; a leading blank, a sign or a letter
    // gives the default 47810, as empty text does.
    const struct { const char* text; int expected; } cases[] = {
        { "", 47810 }, { "5000", 5000 }, { "50a0", 47810 }, { " 5000", 47810 }, { "-5", 47810 },
        { "+5000", 47810 }, { "99999", 99999 }, { "99999999999999", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wire::portFromText (c.text), c.expected) << c.text;
}

TEST (WireMessages, PromptAndCompareReaders)
{
    const auto prompt = wire::readPrompt (wire::promptMessage ("a", "r-9", juce::String::repeatedString ("x", 10000)));
    EXPECT_EQ (prompt.requestId, "r-9");
    EXPECT_EQ (prompt.text.length(), 8000);

    const auto dry = wire::readCompare (wire::compareMessage ("a", true, "dry"));
    EXPECT_TRUE (dry.active);
    EXPECT_TRUE (dry.dry);
    EXPECT_FALSE (wire::readCompare (parse (R"({"type":"compare","active":"yes","mode":"DRY"})")).dry);

    const auto answer = wire::readConsentAnswer (wire::consentAnswerMessage ("a", "c-2", "notNow", true));
    EXPECT_EQ (answer.answer, "notNow");
    EXPECT_FALSE (answer.session); // only "go" carries the session flag
}

TEST (WireMessages, IdsAndDates)
{
    const auto request = wire::newRequestId();
    EXPECT_TRUE (request.startsWith ("r-"));
    // The prefix and a UUID with dashes: 32 hex digits and 4 dashes.
    EXPECT_EQ (request.length(), 2 + 36);
    EXPECT_TRUE (request.substring (2).containsOnly ("0123456789abcdef-"));
    EXPECT_NE (request, wire::newRequestId());
    EXPECT_EQ (wire::consentId (12), "c-12");
    EXPECT_EQ (wire::wireDate (0), "1970-01-01");
    // Milliseconds since 1970, taken in UTC: this moment is 22:13:20 there, and already the 15th
    // in zones two or more hours ahead.
    EXPECT_EQ (wire::wireDate (1700000000000), "2023-11-14");
    // One millisecond before the epoch belongs to the day before; dividing with truncation toward
    // zero would give 1970-01-01.
    EXPECT_EQ (wire::wireDate (-1), "1969-12-31");
}

TEST (WireMessages, LenientReadersDefaultWhatIsMissingOrWrong)
{
    const auto m = parse (R"({"s":"t","n":2.5,"i":7,"b":true,"nul":null,"o":{},"list":["a",1,null,{}]})");
    EXPECT_EQ (wire::read::text (m, "s"), "t");
    EXPECT_EQ (wire::read::text (m, "nul"), "");
    EXPECT_EQ (wire::read::text (m, "o"), "");
    EXPECT_EQ (wire::read::text (m, "missing"), "");
    EXPECT_TRUE (wire::read::flag (m, "b"));
    EXPECT_FALSE (wire::read::flag (m, "s"));
    EXPECT_EQ (wire::read::integer (m, "i"), 7);
    EXPECT_EQ (wire::read::integer (m, "n"), 2);
    EXPECT_EQ (wire::read::integer (m, "s"), 0);
    EXPECT_EQ (wire::read::number (m, "n"), 2.5);
    // A boolean is no number here, unlike in a hello's params, where true counts as 1.
    EXPECT_EQ (wire::read::number (m, "b"), 0.0);
    // Each item keeps its place: the number turns into text, and null and the object into empty
    // texts, so indexes still match the list sent.
    EXPECT_EQ (wire::read::texts (m, "list"), (juce::StringArray { "a", "1", "", "" }));
    EXPECT_TRUE (wire::read::texts (m, "s").isEmpty());
    EXPECT_EQ (wire::read::typeOf (juce::var ("x")), "");
}
