/*
 * Loads a table of styles from JSON and looks styles up in it. fromFile and embedded differ only
 * in where the text comes from; both go through parse, which drops incomplete entries, and both
 * answer any failure with an empty table. find expects a request that is just a name, while
 * mentionedIn searches running text for phrases. Both hand out pointers into the table's own
 * vector, so the table must outlive them and must not be reassigned meanwhile.
 */
#include "brain/mix/StyleTable.h"

#include "brain/base/Json.h"
#include "brain/mix/GenreReference.h"
#include <VeskStyleData.h>

namespace vesk::brain
{
namespace
{
// Used as JSON keys by both parse and toVar, so a group missing here is neither read nor written.
const char* const moveGroups[] = { "tuning", "tone", "space", "dynamics", "balance" };

// Anything but an array gives an empty list. Items are turned into text and trimmed, and blank
// ones are dropped; duplicates stay.
juce::StringArray cleanList (const juce::var& value)
{
    juce::StringArray list;
    if (const auto* items = value.getArray())
        for (const auto& item : *items)
            if (const auto t = item.toString().trim(); t.isNotEmpty())
                list.add (t);
    return list;
}

juce::var toArray (const juce::StringArray& list)
{
    juce::Array<juce::var> items;
    for (const auto& s : list)
        items.add (s);
    return juce::var (items);
}

// Expects lowerText to be in lower case already; only the phrase is lowered here.
bool mentions (const juce::String& lowerText, const juce::String& phrase)
{
    const auto needle = phrase.toLowerCase();
    // An empty phrase must stop here, as it names nothing that could be mentioned.
    if (needle.isEmpty())
        return false;
    const int textLength = lowerText.length();
    const int needleLength = needle.length();
    int from = 0;
    for (;;)
    {
        const int at = lowerText.indexOf (from, needle);
        if (at < 0)
            return false;
        // Only letters and digits join words, so "trap" is found in "trap-soul" but not in
        // "strap".
        const bool clearBefore = at == 0 || ! juce::CharacterFunctions::isLetterOrDigit (lowerText[at - 1]);
        const int end = at + needleLength;
        const bool clearAfter = end >= textLength || ! juce::CharacterFunctions::isLetterOrDigit (lowerText[end]);
        if (clearBefore && clearAfter)
            return true;
        // A hit inside a longer word doesn't end the search. In "strap trap" the hit at 1 fails
        // because of the s before it, and the search from 2 finds the whole word at 6.
        from = at + 1;
    }
}
} // namespace

juce::var Style::toVar() const
{
    auto result = json::object ({ { "name", name },
                                  { "kind", kind },
                                  { "aliases", toArray (aliases) },
                                  { "judgeGenre", judgeGenre },
                                  { "reasoning", reasoning } });
    auto* object = result.getDynamicObject();
    for (const auto* group : moveGroups)
        object->setProperty (group, moves[group]);
    return result;
}

std::optional<StyleTable> StyleTable::parse (const juce::var& document)
{
    // The bool test is needed because json::number reads true as 1, which would pass as version 1.
    // A missing version gives no number and fails as well.
    if (json::number (document["version"]) != 1.0 || document["version"].isBool())
        return std::nullopt;
    const auto* list = document["styles"].getArray();
    if (list == nullptr)
        return std::nullopt;

    StyleTable table;
    for (const auto& entry : *list)
    {
        // A malformed entry is skipped without rejecting the rest of the table.
        if (! entry.isObject())
            continue;
        Style style;
        style.name = entry["name"].toString().trim();
        style.kind = entry["kind"].toString();
        style.aliases = cleanList (entry["aliases"]);
        style.match = cleanList (entry["match"]);
        style.judgeGenre = entry["judgeGenre"].toString();
        style.reasoning = entry["reasoning"].toString().trim();

        auto* moves = new juce::DynamicObject();
        // The var takes shared ownership of the new object, so the raw pointer stays usable in the
        // loop below and needs no delete.
        style.moves = juce::var (moves);
        bool anyMoves = false;
        for (const auto* group : moveGroups)
        {
            const auto& value = entry[group];
            // Stored even when the entry lacks the group, so each style carries all the group
            // keys.
            moves->setProperty (group, value);
            // One group holding a non-empty object is enough; empty objects, arrays and plain
            // values don't count.
            if (auto* o = value.getDynamicObject(); o != nullptr && value.isObject() && o->getProperties().size() > 0)
                anyMoves = true;
        }
        // Name, reasoning and moves are required. Kind, aliases, match phrases and judgeGenre may
        // be empty.
        if (style.name.isNotEmpty() && style.reasoning.isNotEmpty() && anyMoves)
            table.entries.push_back (std::move (style));
    }
    if (table.entries.empty())
        return std::nullopt;
    return table;
}

StyleTable StyleTable::fromFile (const juce::File& file)
{
    juce::var document;
    // A missing file and broken JSON look the same to the caller, who can tell either only by
    // isEmpty.
    if (! file.existsAsFile() || juce::JSON::parse (file.loadFileAsString(), document).failed())
        return {};
    return parse (document).value_or (StyleTable {});
}

StyleTable StyleTable::embedded()
{
    int size = 0;
    const auto* bytes = VeskStyleData::getNamedResource ("styles_json", size);
    if (bytes == nullptr || size <= 0)
        return {};
    juce::var document;
    // The length is passed along with the bytes, so the text needs no terminating zero.
    if (juce::JSON::parse (juce::String::fromUTF8 (bytes, size), document).failed())
        return {};
    return parse (document).value_or (StyleTable {});
}

const Style* StyleTable::find (const juce::String& request) const
{
    const auto wanted = mix::normaliseGenreName (request);
    // A request of punctuation alone normalises to nothing and would otherwise equal any name or
    // alias that does the same.
    if (wanted.isEmpty())
        return nullptr;
    for (const auto& style : entries)
    {
        // Name and aliases are checked one style at a time, so an alias of an earlier style wins
        // over the name of a later one.
        if (mix::normaliseGenreName (style.name) == wanted)
            return &style;
        for (const auto& alias : style.aliases)
            if (mix::normaliseGenreName (alias) == wanted)
                return &style;
    }
    return nullptr;
}

std::vector<const Style*> StyleTable::mentionedIn (const juce::String& text) const
{
    std::vector<const Style*> found;
    const auto lower = text.toLowerCase();
    for (const auto& style : entries)
    {
        juce::StringArray phrases = style.match;
        // Match phrases replace the name and aliases rather than adding to them. A style whose
        // name is too common a word can thus be limited to clearer phrases.
        if (phrases.isEmpty())
        {
            phrases = style.aliases;
            phrases.add (style.name);
        }
        for (const auto& phrase : phrases)
        {
            if (mentions (lower, phrase))
            {
                found.push_back (&style);
                // Stops at the first phrase found, so a style named in several ways is listed
                // once.
                break;
            }
        }
    }
    return found;
}

juce::StringArray StyleTable::names() const
{
    juce::StringArray list;
    for (const auto& style : entries)
        list.add (style.name);
    return list;
}
} // namespace vesk::brain
