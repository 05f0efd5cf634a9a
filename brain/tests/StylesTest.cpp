/*
 * Covers the path from spectrum levels and style definitions to the messages a style panel
 * receives. The built-in styles come from an embedded table that is looked up by name or by
 * mentions in free text, while saved styles live in a JSON file that SavedStyles reads when
 * constructed and writes as they change. Name comparison is loose in both, so spellings that
 * differ in case or punctuation meet. The last test joins SavedStyles to a Session and checks who
 * gets which answer.
 */
#include "brain/Session.h"
#include "brain/StyleMessages.h"
#include "brain/base/Json.h"
#include "brain/mix/GenreReference.h"
#include "brain/mix/SavedStyles.h"
#include "brain/mix/Spectrum.h"
#include "brain/mix/StyleTable.h"
#include <VeskStyleData.h>
#include "brain/tests/RecordingConnection.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace vesk::brain;
using vesk::brain::testing::RecordingConnection;

namespace
{
// Fills an array with one repeated value, so a test can vary the length and the type of the
// entries separately.
juce::var spectrumOf (int count, const juce::var& value)
{
    juce::Array<juce::var> a;
    for (int i = 0; i < count; ++i)
        a.add (value);
    return juce::var (a);
}
} // namespace

TEST (Spectrum, ParseNeedsExactly31FiniteNumbers)
{
    EXPECT_TRUE (spectrum::parse (spectrumOf (31, -20.0)).has_value());
    EXPECT_FALSE (spectrum::parse (spectrumOf (30, -20.0)).has_value());
    EXPECT_FALSE (spectrum::parse (spectrumOf (32, -20.0)).has_value());
    EXPECT_FALSE (spectrum::parse (spectrumOf (31, "x")).has_value());
    EXPECT_FALSE (spectrum::parse (spectrumOf (31, std::numeric_limits<double>::infinity())).has_value());
    EXPECT_FALSE (spectrum::parse (juce::var (-20.0)).has_value());
    // Booleans pass as numbers, true being 1, although a text in the same place makes the whole
    // array unusable.
    const auto bools = spectrum::parse (spectrumOf (31, true));
    ASSERT_TRUE (bools.has_value());
    EXPECT_EQ ((*bools)[30], 1.0);
}

TEST (Spectrum, SummaryIsThePowerMeanOfEachGroup)
{
    // Equal levels must come back unchanged at both ends of the scale, which shows that the mean
    // divides by the number of bands in the group.
    spectrum::Levels levels {};
    levels.fill (-100.0);
    auto s = spectrum::summarise (levels);
    EXPECT_NEAR (s.sub, -100.0, 1e-9);
    EXPECT_NEAR (s.air, -100.0, 1e-9);

    levels.fill (0.0);
    s = spectrum::summarise (levels);
    EXPECT_NEAR (s.mid, 0.0, 1e-12);

    // Presence has four bands (2.5k to 5k): two at -10 dB and two at -100 dB.
    levels.fill (-100.0);
    levels[21] = levels[22] = -10.0;
    s = spectrum::summarise (levels);
    // Levels are turned into power, averaged and turned back: (0.1 + 0.1) / 4 is 0.05, which is
    // about -13 dB. The two quiet bands add next to nothing but still count in the divisor.
    EXPECT_NEAR (s.presence, 10.0 * std::log10 ((0.1 + 0.1 + 1e-10 + 1e-10) / 4.0), 1e-9);
    EXPECT_NEAR (s.presence, -13.0103, 1e-3) << "not the mean of the dB values (-55)";

    // A group includes its lower edge, so 60 Hz is already "low" while 59.9 Hz is still "sub".
    EXPECT_EQ (spectrum::bandNameFor (60.0), "low");
    EXPECT_EQ (spectrum::bandNameFor (59.9), "sub");
    EXPECT_EQ (spectrum::bandNameFor (6000.0), "air");
}

TEST (Spectrum, SummaryToVarRoundsToATenth)
{
    spectrum::Levels levels {};
    levels.fill (-12.25);
    // Bands 16 to 20 are exactly the mid group, so its neighbours must keep their own value.
    levels[16] = levels[17] = levels[18] = levels[19] = levels[20] = 4.04;
    const auto v = spectrum::summariseToVar (levels);
    // -12.25 lies halfway between two tenths and must go away from zero to -12.3, while 4.04 drops
    // to 4.0.
    EXPECT_EQ (juce::JSON::toString (v, true), R"({"sub": -12.3, "low": -12.3, "lowMid": -12.3, "mid": 4.0, "presence": -12.3, "air": -12.3})");
}

TEST (StyleTable, EmbeddedTable)
{
    int size = 0;
    // The resource is found by its identifier, with the dot turned into an underscore, and not by
    // its file name.
    EXPECT_NE (VeskStyleData::getNamedResource ("styles_json", size), nullptr);
    EXPECT_GT (size, 20000);
    EXPECT_EQ (VeskStyleData::getNamedResource ("styles.json", size), nullptr);
    // size still held the real length, so this proves that a failed lookup resets it.
    EXPECT_EQ (size, 0);
    EXPECT_STREQ (VeskStyleData::getNamedResourceOriginalFilename ("styles_json"), "styles.json");

    const auto table = StyleTable::embedded();
    const auto names = table.names();
    ASSERT_EQ (names.size(), 14);
    EXPECT_EQ (names[0], "melodic trap, fully snapped");
    EXPECT_EQ (names[8], "radio clean");
    EXPECT_EQ (names[13], "deep drill baritone, hard tuned");

    // The pointer leads into the table, so the table has to outlive it. Case, hyphen and
    // exclamation mark play no part in the match.
    const auto* radio = table.find ("Radio-Clean!");
    ASSERT_NE (radio, nullptr);
    EXPECT_EQ (radio->judgeGenre, "hip-hop");
    EXPECT_EQ (table.find ("lofi"), table.find ("lo-fi"));
    // Nothing is left of this name once the punctuation is gone, and an empty key must not match a
    // style.
    EXPECT_EQ (table.find ("?!"), nullptr);

    const auto v = radio->toVar();
    auto* object = v.getDynamicObject();
    juce::StringArray keys;
    for (const auto& p : object->getProperties())
        keys.add (p.name.toString());
    // Pins the order of the keys as well as their presence. The match phrases are used for lookup
    // but are not part of what is passed on.
    EXPECT_EQ (keys.joinIntoString (","), "name,kind,aliases,judgeGenre,reasoning,tuning,tone,space,dynamics,balance");
    EXPECT_EQ (static_cast<double> (v["balance"]["master"]["targetLufs"]), -11.0);
    EXPECT_EQ (v["space"]["vocal"]["spaceDelayTime"].toString(), "1/8");
    EXPECT_FALSE (v["tone"]["vocal"].hasProperty ("lowShelfFreq")) << "a dash in the table is an absent parameter";
}

// Finds styles named in free text. Styles that have match phrases can be found through those
// alone, which keeps everyday words from pulling in a style by accident.
TEST (StyleTable, MentionsAreWholeWords)
{
    const auto table = StyleTable::embedded();
    struct Case
    {
        const char* text;
        const char* expected; // names joined by "|"
    };
    // The cases come in near pairs, one that hits and one that just misses, so loosening the word
    // matching tends to break one half of a pair.
    const Case cases[] = {
        { "make it radio-ready please", "radio clean" },
        { "radio-readyness", "" },
        { "Give me a LO-FI drill beat", "lo-fi|drill" },          // table order, not text order
        { "drill, then lofi", "lo-fi|drill" },
        { "uk drillers", "" },
        { "something like snapped melodic trap", "melodic trap, fully snapped" },
        { "a snapped melodic trap", "" },                         // a style with match phrases is found only through them
        { "mumble rap vibes", "" },
        { "pitched-up snap vocal on the hook", "pitched-up hard snap" },
        { "a dry baritone vocal", "natural baritone, dry and forward" },
        { "intimate indie vocal, please", "soft indie folk vocal" },
        { "give it a washy trap sound", "washy autotuned trap" },
        { "washy trap", "" },
        { "smooth rap vocal", "smooth melodic rap" },
        { "an afrofusion vocal", "warm afro-fusion vocal" },
        { "crisp street rap vocal", "clean melodic street rap" },
        { "crisp street rap vocals", "" },                        // whole words only
        { "deep drill vocal", "drill|deep drill baritone, hard tuned" },
        { "keep it dry and smooth, a clean vocal", "" },          // common words alone mention nothing
        { "an afropop groove", "afrobeats" },
        { "amapiano", "amapiano" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray found;
        // Collects the names in the order returned, so the comparison checks the order and the
        // absence of extra hits too.
        for (const auto* s : table.mentionedIn (c.text))
            found.add (s->name);
        EXPECT_EQ (found.joinIntoString ("|"), c.expected) << c.text;
    }
}

// Two styles with the same normalised name would make the result depend on their order in the
// table. Names, aliases and match phrases are therefore checked together.
TEST (StyleTable, NoNameIsSharedByTwoStyles)
{
    const auto table = StyleTable::embedded();
    std::map<juce::String, juce::String> owner;
    for (const auto& style : table.styles())
    {
        juce::StringArray words = style.aliases;
        words.addArray (style.match);
        words.add (style.name);
        for (const auto& w : words)
        {
            const auto key = mix::normaliseGenreName (w);
            // emplace leaves an existing entry alone and returns it, so the entry shows who
            // claimed the name first. A style may repeat one of its own names.
            const auto [it, fresh] = owner.emplace (key, style.name);
            EXPECT_TRUE (fresh || it->second == style.name) << w << " belongs to " << it->second << " and " << style.name;
        }
    }
    // find accepts this name although the same words in a sentence mention nothing, so the two
    // lookups do not share the same set of names.
    EXPECT_EQ (table.find ("Snapped Melodic Trap"), &table.styles()[0]);
}

TEST (StyleTable, ParseKeepsOnlyUsableStyles)
{
    // The name is trimmed, the empty alias is dropped, and the number 7 is kept as the text "7".
    const auto good = R"({"name": " A ", "reasoning": "Why.", "tone": {"vocal": {"hpfFreq": 90}}, "aliases": ["", " b ", 7]})";
    const auto parseText = [] (const juce::String& text) { return StyleTable::parse (juce::JSON::parse (text)); };

    const auto table = parseText (juce::String (R"({"version": 1, "styles": [)") + good
                                  + R"(, {"name": "empty moves", "reasoning": "x", "tuning": {}, "tone": {}, "space": {}, "dynamics": {}, "balance": {}},
                                        {"name": "", "reasoning": "x", "tone": {"vocal": {"a": 1}}},
                                        {"name": "no reason", "tone": {"vocal": {"a": 1}}}]})");
    ASSERT_TRUE (table.has_value());
    ASSERT_EQ (table->styles().size(), 1u);
    EXPECT_EQ (table->styles()[0].name, "A");
    EXPECT_EQ (table->styles()[0].aliases.joinIntoString (","), "b,7");

    // An unknown version is refused as a whole, even though the style inside is usable. The same
    // happens when no style survives or when "styles" is not an array.
    EXPECT_FALSE (parseText (juce::String (R"({"version": 2, "styles": [)") + good + "]}").has_value());
    EXPECT_FALSE (parseText (R"({"version": 1, "styles": [{"name": "x", "tone": {"vocal": {"a": 1}}}]})").has_value());
    EXPECT_FALSE (parseText (R"({"version": 1, "styles": {}})").has_value());

    vesk::testing::TempFolder folder;
    // Reading from a file does not pass on the failure: a missing or broken file gives an empty
    // table, so callers test isEmpty().
    EXPECT_TRUE (StyleTable::fromFile (folder.file ("missing.json")).isEmpty());
    folder.file ("bad.json").replaceWithText ("{ not json");
    EXPECT_TRUE (StyleTable::fromFile (folder.file ("bad.json")).isEmpty());
}

namespace
{
SavedStyle style (const juce::String& name, const juce::String& scope = "track")
{
    SavedStyle s;
    s.name = name;
    s.description = "desc";
    s.scope = scope;
    // Too large for 32 bits, so the round trip through the file also shows that the time is kept
    // as a 64-bit number.
    s.created = 1715934030123;
    // "note" is an extra key beside "params"; it is there to prove that role data is stored whole.
    s.roles = juce::JSON::parse (R"({"vocal": {"params": {"outputGain": 1.5}, "note": "kept"}})");
    return s;
}
} // namespace

TEST (SavedStyles, NameRules)
{
    // A name without a letter or digit counts as no name, which is what rename relies on to refuse
    // one.
    EXPECT_EQ (SavedStyles::cleanName ("!!! ..."), "");
    EXPECT_EQ (SavedStyles::cleanName ("  My\tVocal  \r\n take   two "), "My Vocal take two");
    const auto long80 = juce::String ("a\t") + juce::String::repeatedString ("b", 78);
    // The cap is 60 characters after cleaning: "a", one space for the tab, and 58 of the 78
    // letters.
    EXPECT_EQ (SavedStyles::cleanName (long80), "a " + juce::String::repeatedString ("b", 58));
    EXPECT_TRUE (SavedStyles::sameName ("My Vocal!", "my vocal"));
    EXPECT_FALSE (SavedStyles::sameName ("my vocal", "my vocal 2"));
}

TEST (SavedStyles, PutReplacesFindsAndCaps)
{
    vesk::testing::TempFolder folder;
    SavedStyles saved (folder.file ("my-styles.json"));
    EXPECT_EQ (saved.put (style ("My Vocal!")), SavedStyles::PutResult::saved);
    EXPECT_EQ (saved.put (style ("late night")), SavedStyles::PutResult::saved);
    EXPECT_EQ (saved.put (style ("late night two")), SavedStyles::PutResult::saved);
    // Differs from the first entry in case and punctuation, so it must replace that entry instead
    // of becoming a fourth.
    auto replacement = style ("my vocal", "mix");
    EXPECT_EQ (saved.put (replacement), SavedStyles::PutResult::saved);
    const auto all = saved.all();
    ASSERT_EQ (all.size(), 3u);
    EXPECT_EQ (all[0].name, "my vocal") << "keeps its place and takes the new spelling";
    EXPECT_EQ (all[0].scope, "mix");

    // A loose search gives up when it is ambiguous instead of picking one. "two" fits a single
    // name and is found, and very short texts are not searched loosely.
    EXPECT_FALSE (saved.find ("late").has_value()) << "two loose matches";
    EXPECT_EQ (saved.find ("two")->name, "late night two");
    EXPECT_FALSE (saved.find ("la").has_value()) << "under 3 characters";
    // These words also occur in "late night two". Without a strict pass first, the full name of a
    // style could be ambiguous.
    EXPECT_EQ (saved.find ("LATE NIGHT")->name, "late night") << "the strict pass wins";

}

TEST (SavedStyles, AtMostAHundred)
{
    vesk::testing::TempFolder folder;
    const auto file = folder.file ("my-styles.json");
    juce::String text = R"({"version": 1, "styles": [)";
    for (int i = 0; i < 100; ++i)
        text << (i > 0 ? "," : "") << R"({"name": "style )" << i << R"(", "roles": {"vocal": {"params": {"a": 1}}}})";
    // Written straight to the file, which also shows that entries with nothing but a name and
    // usable roles load.
    file.replaceWithText (text + "]}");
    SavedStyles saved (file);
    ASSERT_EQ (saved.all().size(), 100u);
    EXPECT_EQ (saved.put (style ("one too many")), SavedStyles::PutResult::full);
    // Replacing leaves the count at 100, so the cap must be checked after looking for an entry
    // with the same name.
    EXPECT_EQ (saved.put (style ("Style 7")), SavedStyles::PutResult::saved) << "replacing still works at the cap";
    EXPECT_EQ (saved.all()[7].name, "Style 7");
}

TEST (SavedStyles, FileRoundTripAndBadFiles)
{
    vesk::testing::TempFolder folder;
    const auto file = folder.file ("my-styles.json");
    {
        SavedStyles saved (file);
        ASSERT_EQ (saved.put (style ("First")), SavedStyles::PutResult::saved);
        ASSERT_EQ (saved.put (style ("Second", "mix")), SavedStyles::PutResult::saved);
    }
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.containsChar ('\xEF')) << "no byte-order mark";
    // The order of the keys in the file is fixed: name, then created, then scope.
    EXPECT_TRUE (text.indexOf ("\"name\"") < text.indexOf ("\"created\"") && text.indexOf ("\"created\"") < text.indexOf ("\"scope\""));

    SavedStyles reloaded (file);
    ASSERT_EQ (reloaded.all().size(), 2u);
    EXPECT_EQ (reloaded.all()[1].scope, "mix");
    EXPECT_EQ (reloaded.all()[0].created, 1715934030123);
    EXPECT_EQ (reloaded.all()[0].roles["vocal"]["note"].toString(), "kept");

    // The first two entries have no usable roles and are dropped. The third is repaired: its line
    // breaks become spaces, the unknown scope becomes "mix", and the role with empty params goes.
    // The fourth has the same name as the third once cleaned, so the earlier one wins.
    file.replaceWithText (R"({"version": 1, "styles": [
        {"name": "no roles", "created": "x", "scope": "track", "description": "d"},
        {"name": "empty params", "roles": {"vocal": {"params": {}}}},
        {"name": "Keep\nme", "scope": "weird", "description": "two\nlines", "roles": {"lead": {"params": {"a": 1}}, "beat": {"params": {}}}},
        {"name": "keep me", "roles": {"lead": {"params": {"a": 2}}}}]})");
    SavedStyles lenient (file);
    ASSERT_EQ (lenient.all().size(), 1u);
    const auto kept = lenient.all()[0];
    EXPECT_EQ (kept.name, "Keep me");
    EXPECT_EQ (kept.scope, "mix");
    EXPECT_EQ (kept.description, "two lines");
    EXPECT_FALSE (kept.roles.hasProperty ("beat"));

    file.replaceWithText (R"({"version": 2, "styles": []})");
    SavedStyles unreadable (file);
    EXPECT_TRUE (unreadable.all().empty());
    // A file that cannot be understood is copied aside before anything can overwrite it, so the
    // next save does not destroy the user's styles.
    EXPECT_EQ (folder.file ("my-styles.json.bad").loadFileAsString(), R"({"version": 2, "styles": []})");
    EXPECT_TRUE (file.existsAsFile()) << "the unreadable file stays until the next save";
}

TEST (SavedStyles, RenameRules)
{
    vesk::testing::TempFolder folder;
    SavedStyles saved (folder.file ("my-styles.json"));
    ASSERT_EQ (saved.put (style ("One")), SavedStyles::PutResult::saved);
    ASSERT_EQ (saved.put (style ("Two")), SavedStyles::PutResult::saved);
    // rename returns the text to show the user, and an empty text means success.
    EXPECT_EQ (saved.rename ("One", "!!!"), "A style needs a name.");
    EXPECT_EQ (saved.rename ("Three", "Four"), "There is no saved style called Three.");
    // The new name is trimmed before the comparison, and the message quotes it as typed and not as
    // the stored "Two".
    EXPECT_EQ (saved.rename ("One", " two "), "A style called two already exists.");
    // The entry being renamed must be left out of the search for duplicates, or a change of case
    // would collide with itself.
    EXPECT_EQ (saved.rename ("one", "ONE"), "") << "its own name in other letter case";
    EXPECT_EQ (saved.all()[0].name, "ONE");
    EXPECT_TRUE (saved.remove ("two"));
    EXPECT_FALSE (saved.remove ("two"));
}

// Follows who hears what. A listing or an error goes back to the sender, while a change goes to
// all plug-in instances because their lists are now out of date.
TEST (SavedStyles, PanelMessages)
{
    vesk::testing::TempFolder folder;
    SavedStyles saved (folder.file ("my-styles.json"));
    ASSERT_EQ (saved.put (style ("One")), SavedStyles::PutResult::saved);

    Session session;
    auto plugin = std::make_shared<RecordingConnection>();
    auto other = std::make_shared<RecordingConnection>();
    auto console = std::make_shared<RecordingConnection>();
    session.registerInstance (juce::JSON::parse (R"({"type": "hello", "kind": "veskeq", "instanceId": "p"})"), plugin);
    session.registerInstance (juce::JSON::parse (R"({"type": "hello", "kind": "veskeq", "instanceId": "q"})"), other);
    session.registerConsole ("con", console);

    // false means the message type is not one of its own, so the caller can offer the message to
    // another handler.
    EXPECT_FALSE (answerStyleMessage (saved, session, "p", "list_preferences", {}));
    EXPECT_TRUE (answerStyleMessage (saved, session, "p", "list_my_styles", {}));
    auto list = plugin->messagesOfType ("my_styles");
    ASSERT_EQ (list.size(), 1u);
    EXPECT_TRUE (other->messagesOfType ("my_styles").empty()) << "a listing goes to the sender only";
    // The panel gets a short ten-character text, not the thirteen-digit number that is stored.
    EXPECT_EQ (list[0]["styles"][0]["created"].toString().length(), 10);
    EXPECT_FALSE (list[0]["styles"][0].hasProperty ("roles"));
    EXPECT_FALSE (list[0].hasProperty ("error"));

    EXPECT_TRUE (answerStyleMessage (saved, session, "p", "rename_my_style", juce::JSON::parse (R"({"name": "One", "newName": ""})")));
    EXPECT_EQ (plugin->messagesOfType ("my_styles").back()["error"].toString(), "A style needs a name.");
    // The rename was refused and nothing changed, so the other instance hears nothing.
    EXPECT_TRUE (other->messagesOfType ("my_styles").empty());

    EXPECT_TRUE (answerStyleMessage (saved, session, "con", "delete_my_style", juce::JSON::parse (R"({"name": "nothing"})")));
    EXPECT_EQ (other->messagesOfType ("my_styles").size(), 1u) << "a delete of a missing name still broadcasts";
    // broadcast leaves consoles out, so a console that asked for the change needs a direct answer.
    EXPECT_EQ (console->messagesOfType ("my_styles").size(), 1u) << "a console sender gets its own copy";

    EXPECT_TRUE (answerStyleMessage (saved, session, "p", "rename_my_style", juce::JSON::parse (R"({"name": "One", "newName": "Uno"})")));
    EXPECT_EQ (other->messagesOfType ("my_styles").back()["styles"][0]["name"].toString(), "Uno");
    // Still one: this time the sender was a plug-in, and the console gets no copy of a change it
    // did not ask for.
    EXPECT_EQ (console->messagesOfType ("my_styles").size(), 1u);
}
