/*
 * Checks the tool declarations given to the model and the system prompt that goes with them. The
 * helpers form a small schema checker, which the first test runs on each tool property and which
 * calls itself for the fields of list items. The second test walks the full list and the
 * GarageBand list side by side, and the third holds the prompt's headings, fixed sentences and
 * tool names against the declarations. The tests share no state. Some checks go by count or by
 * place in the list, so adding, removing or moving a tool means updating the numbers here.
 */
#include "brain/agent/EngineerDeclarations.h"
#include "brain/agent/SystemPrompt.h"

#include <gtest/gtest.h>

#include <set>

using namespace vesk::brain;

namespace
{
// Gives the names in the order the object holds them, so callers can check order as well as
// presence. A var that is no object gives an empty list, which fails a comparison instead of
// crashing.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// Takes one type name or a list of two or more, so "string" and ["string", "null"] pass while
// ["string"] does not. A missing type is neither text nor a list and gives false.
bool isKnownType (const juce::var& type)
{
    static const juce::StringArray types { "string", "integer", "number", "boolean", "array", "object", "null" };
    if (type.isString())
        return types.contains (type.toString());
    if (! type.isArray() || type.size() < 2)
        return false;
    for (const auto& t : *type.getArray())
        if (! t.isString() || ! types.contains (t.toString()))
            return false;
    return true;
}

// A property schema in the restricted form the model service takes.
void checkProperty (const juce::String& where, const juce::var& schema, bool record)
{
    // The trace grows with each nested call, as in tool.property.field, so a failure deep in a
    // list item still names its place.
    SCOPED_TRACE (where.toStdString());
    // A failed ASSERT returns from this function only, and the caller goes on with the next
    // property.
    ASSERT_TRUE (schema.isObject());
    juce::StringArray allowed { "type", "enum", "items", "additionalProperties", "description" };
    // Without record, a schema may not hold properties or required itself. The calls here pass
    // false, so a record with named fields passes only as the item of a list.
    if (record)
        allowed.addArray (juce::StringArray { "properties", "required" });
    for (const auto& key : keysOf (schema))
        EXPECT_TRUE (allowed.contains (key)) << key;

    EXPECT_TRUE (schema["description"].isString() && schema["description"].toString().isNotEmpty());
    // The type may be left out, as two properties of arrange_vocals do, but one that is given must
    // be known.
    if (schema.hasProperty ("type"))
    {
        EXPECT_TRUE (isKnownType (schema["type"])) << juce::JSON::toString (schema["type"]);
    }
    if (schema.hasProperty ("enum"))
    {
        ASSERT_TRUE (schema["enum"].isArray());
        for (const auto& value : *schema["enum"].getArray())
            EXPECT_TRUE (value.isString());
    }

    // A missing type reads as empty text and so counts as no array. A list of types such as
    // ["array", "null"] does count, and the equality below works both ways: an array must describe
    // its items and nothing else may have them.
    const auto type = schema["type"];
    const bool isArray = type.toString() == "array" || (type.isArray() && type.getArray()->contains ("array"));
    EXPECT_EQ (isArray, schema.hasProperty ("items"));
    if (schema.hasProperty ("items"))
    {
        const auto items = schema["items"];
        ASSERT_TRUE (items.isObject());
        EXPECT_TRUE (isKnownType (items["type"]));
        // Items with named fields are held to three keys, and each field goes through the full
        // property check again, description included. Items without named fields only need a known
        // type.
        if (items["type"].toString() == "object" && items.hasProperty ("properties"))
        {
            for (const auto& key : keysOf (items))
                EXPECT_TRUE (juce::StringArray ({ "type", "properties", "required" }).contains (key)) << key;
            for (const auto& p : items["properties"].getDynamicObject()->getProperties())
                checkProperty (where + "." + p.name.toString(), p.value, false);
            if (items.hasProperty ("required"))
                for (const auto& r : *items["required"].getArray())
                {
                    EXPECT_TRUE (items["properties"].hasProperty (r.toString())) << r.toString();
                }
        }
    }
    if (schema.hasProperty ("additionalProperties"))
    {
        // The type has to be the single word here; a list of types that includes object does not
        // pass.
        EXPECT_EQ (type.toString(), "object");
        EXPECT_TRUE (isKnownType (schema["additionalProperties"]["type"]));
    }
}
} // namespace

TEST (Declarations, AreFortyTwoValidUniqueToolsInTheFormTheModelTakes)
{
    const auto text = engineerDeclarationsText();
    const auto declarations = engineerDeclarations (false);
    // These two asserts stop the test before the loop and before the fixed positions 18 and 38 are
    // read further down.
    ASSERT_TRUE (declarations.isArray());
    ASSERT_EQ (declarations.size(), 42);
    // Both sides are compared as written text, so the order of keys counts as well as their
    // values.
    EXPECT_EQ (juce::JSON::toString (declarations), juce::JSON::toString (juce::JSON::parse (text)));

    std::set<juce::String> names;
    for (const auto& d : *declarations.getArray())
    {
        const auto name = d["name"].toString();
        SCOPED_TRACE (name.toStdString());
        EXPECT_EQ (keysOf (d).joinIntoString (","), "name,description,parametersJsonSchema");
        // insert gives false in second when the name is already in the set.
        EXPECT_TRUE (names.insert (name).second) << "declared twice";
        EXPECT_TRUE (name.containsOnly ("abcdefghijklmnopqrstuvwxyz_"));
        EXPECT_GT (d["description"].toString().length(), 40);

        const auto schema = d["parametersJsonSchema"];
        const auto keys = keysOf (schema);
        // StringArray compares in order, so required may be absent but must come last when it is
        // there.
        EXPECT_TRUE (keys == juce::StringArray ({ "type", "properties" })
                     || keys == juce::StringArray ({ "type", "properties", "required" }))
            << keys.joinIntoString (",");
        EXPECT_EQ (schema["type"].toString(), "object");
        ASSERT_TRUE (schema["properties"].isObject());

        for (const auto& p : schema["properties"].getDynamicObject()->getProperties())
        {
            checkProperty (name + "." + p.name.toString(), p.value, false);
            if (p.name.toString() == "reason")
            {
                EXPECT_TRUE (p.value["description"].toString().endsWith ("Always give it."));
            }
            // save_style is exempt because its role need not offer this list. Elsewhere the three
            // values must match in wording and in order.
            if (p.name.toString() == "role" && name != "save_style")
            {
                EXPECT_EQ (juce::JSON::toString (p.value["enum"], true), "[\"vocal\", \"track\", \"master\"]");
            }
        }
        if (schema.hasProperty ("required"))
        {
            ASSERT_TRUE (schema["required"].isArray());
            // A tool with no required arguments must leave the key out; an empty list is refused.
            EXPECT_GT (schema["required"].size(), 0);
            for (const auto& r : *schema["required"].getArray())
            {
                EXPECT_TRUE (schema["properties"].hasProperty (r.toString())) << r.toString();
            }
        }
    }

    // The two arrangement properties that take either a word or a list carry no type.
    const auto arrange = declarations[18];
    // The name check guards the position: a tool added ahead of this one fails here, rather than
    // letting the next lines test the wrong tool.
    EXPECT_EQ (arrange["name"].toString(), "arrange_vocals");
    EXPECT_FALSE (arrange["parametersJsonSchema"]["properties"]["target_sections"].hasProperty ("type"));
    EXPECT_FALSE (arrange["parametersJsonSchema"]["properties"]["adlib_sections"].hasProperty ("type"));
    EXPECT_EQ (juce::JSON::toString (declarations[38]["parametersJsonSchema"]["required"], true),
               "[\"instance\", \"params\"]");
}

TEST (Declarations, GarageBandGetsTheSubsetWithoutLogicAndTwoRewordedTools)
{
    const auto all = engineerDeclarations (false);
    const auto gb = engineerDeclarations (true);
    // The 42 tools less the 11 that need Logic, counted at the end of this test, leave 31.
    ASSERT_EQ (gb.size(), 31);

    // Moves on only for tools that are kept, so gb must hold them in the same order as the full
    // list. Reaching 31 at the end shows that none was left out or added.
    int next = 0;
    for (const auto& d : *all.getArray())
    {
        const auto name = d["name"].toString();
        if (isLogicOnlyTool (name))
            continue;
        const auto g = gb[next++];
        // An assert, because after one mismatch each later pair would be out of step too.
        ASSERT_EQ (g["name"].toString(), name);
        EXPECT_FALSE (isLogicOnlyTool (g["name"].toString()));
        // These two must differ in their description but keep the same parameters.
        if (name == "capture_song" || name == "prepare_master")
        {
            EXPECT_NE (g["description"].toString(), d["description"].toString());
            EXPECT_EQ (keysOf (g).joinIntoString (","), "name,description,parametersJsonSchema");
            EXPECT_EQ (juce::JSON::toString (g["parametersJsonSchema"]), juce::JSON::toString (d["parametersJsonSchema"]));
        }
        else
        {
            EXPECT_EQ (juce::JSON::toString (g), juce::JSON::toString (d));
        }
    }
    EXPECT_EQ (next, 31);
    EXPECT_TRUE (gb[2]["description"].toString().startsWith ("Captures the whole song into a new session folder by listening:"));
    EXPECT_TRUE (gb[2]["description"].toString().endsWith ("Required before get_song_structure, measure_master, judge_mix and balance_vocals."));
    EXPECT_EQ (logicOnlyToolNames().size(), 11);
    // The spelling with capitals must not be taken for a Logic-only name.
    EXPECT_FALSE (isLogicOnlyTool ("Set_Logic_Pan"));
}

TEST (SystemPrompt, HoldsItsSectionsInOrderAndTheAddendumOnlyInGarageBand)
{
    const auto logic = systemPrompt (false);
    const auto gb = systemPrompt (true);
    // The last part is the text after the shared prompt and a blank line. If gb does not contain
    // that, JUCE returns an empty string and the equality fails, so this shows that the addendum
    // only follows the Logic prompt and changes nothing in it.
    EXPECT_EQ (gb, logic + "\n\n" + gb.fromFirstOccurrenceOf (logic + "\n\n", false, false));
    EXPECT_TRUE (gb.fromFirstOccurrenceOf (logic + "\n\n", false, false).startsWith ("GARAGEBAND\n"));
    EXPECT_FALSE (logic.contains ("GARAGEBAND"));

    // Each search starts where the last heading was found, which is what proves the order. The
    // line breaks on both sides demand a heading on a line of its own, not a mention within a
    // sentence. A miss gives -1 and fails, but jmax then keeps the old place, so the remaining
    // headings are still checked from there.
    int at = 0;
    for (const char* heading : { "THE SESSION", "PARAMETER IDS (plain units; confirm ranges with get_track_detail)",
                                 "HOW TO WORK", "FINISHING A SONG", "EARLIER REQUESTS", "YOUR FINAL REPLY" })
    {
        const int found = logic.indexOf (at, juce::String ("\n") + heading + "\n");
        EXPECT_GT (found, at) << heading;
        at = juce::jmax (at, found);
    }

    for (const char* sentence :
         { "Plan the whole job, then act: your steps are limited.",
           "A finished song is compared with the rough mix at the same loudness before it is handed back, and moves "
           "that measure worse are taken back: the summary then carries that comparison, so do not claim a better or "
           "louder result yourself.",
           "If a tool returns an error, read it and correct course, or tell the user what blocked you. Your reply is "
           "checked against the tool results: whatever a tool refused did not happen, and describing it as done gets "
           "a correction added under your reply.",
           "Progress is shown to the user automatically, so do not narrate.",
           "After your summary the brain appends its own comparison of the finished mix with the rough mix at the "
           "same loudness, and says what it took back; do not contradict it or add loudness claims of your own." })
        EXPECT_TRUE (logic.contains (sentence)) << sentence;

    // Every declared tool is named, except the one the text leaves to the declarations.
    const auto declarations = engineerDeclarations (false);
    // Adding a tool therefore means naming it in the prompt too, or widening the exception below.
    for (const auto& d : *declarations.getArray())
    {
        const auto name = d["name"].toString();
        if (name == "clear_section_params")
        {
            EXPECT_FALSE (logic.contains (name));
        }
        else
        {
            EXPECT_TRUE (logic.contains (name)) << name;
        }
    }
}
