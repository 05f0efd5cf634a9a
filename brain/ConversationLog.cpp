/*
 * Keeps a bounded history of requests and undos for each project and renders it in two forms: a
 * JSON message for the wire and a short text for the model. append adds one entry and restore
 * replaces a project's whole list; both drop the oldest entries beyond the limit. The map is
 * shared under one mutex, and readers work on the copy that recent returns, so no formatting
 * happens while the lock is held. message and compact touch no shared state.
 */
#include "brain/ConversationLog.h"

#include "brain/base/Json.h"

#include <cmath>

namespace vesk::brain
{
namespace
{
// A member as text for the digest: JUCE's own conversion, "?" for a number that is
// not finite.
juce::String textOf (const juce::var& value)
{
    if (value.isDouble() && ! std::isfinite (static_cast<double> (value)))
        return "?";
    return value.toString();
}

juce::String changeItem (const juce::var& change)
{
    // The parameter id stands in when there is no readable name. Missing members become empty
    // text, and compact closes the gaps they leave: target "Lead", name "Reverb", 20 to 15 and
    // unit "%" give "Lead Reverb 20 to 15 %".
    const auto name = textOf (change["name"]);
    const auto label = name.isNotEmpty() ? name : textOf (change["param"]);
    const auto unit = textOf (change["unit"]);
    return ConversationLog::compact (textOf (change["target"]) + " " + label + " " + textOf (change["from"]) + " to "
                                         + textOf (change["to"]) + (unit.isNotEmpty() ? " " + unit : juce::String()),
                                     90);
}
} // namespace

void ConversationLog::append (const juce::String& project, const ConversationEntry& entry)
{
    std::lock_guard guard (mutex);
    auto& list = projects[project];
    list.push_back (entry);
    // Entries are in time order, so the surplus comes off the front.
    if (list.size() > maxEntries)
        list.erase (list.begin(), list.begin() + static_cast<std::ptrdiff_t> (list.size() - maxEntries));
}

void ConversationLog::restore (const juce::String& project, std::vector<ConversationEntry> entries)
{
    // Of 120 stored entries the first 70 go. The assignment below replaces the list outright, so
    // anything appended to this project before the restore is lost.
    if (entries.size() > maxEntries)
        entries.erase (entries.begin(), entries.begin() + static_cast<std::ptrdiff_t> (entries.size() - maxEntries));
    std::lock_guard guard (mutex);
    projects[project] = std::move (entries);
}

std::vector<ConversationEntry> ConversationLog::recent (const juce::String& project) const
{
    // Looks up with find, so asking about an unknown project adds no empty list for it.
    std::lock_guard guard (mutex);
    const auto it = projects.find (project);
    return it == projects.end() ? std::vector<ConversationEntry> {} : it->second;
}

juce::var ConversationLog::message (const std::vector<ConversationEntry>& entries, bool replace)
{
    juce::Array<juce::var> items;
    for (const auto& e : entries)
    {
        auto item = json::object ({ { "requestId", e.requestId },
                                    { "time", static_cast<juce::int64> (e.time) },
                                    { "track", e.track },
                                    { "kind", e.isUndo ? "undo" : "prompt" },
                                    { "prompt", e.prompt },
                                    { "state", e.state },
                                    { "summary", e.summary },
                                    { "changes", e.changes.isVoid() ? json::array ({}) : e.changes } });
        // Left out unless it is an array, whereas "changes" is sent as an empty array when the
        // entry has none.
        if (e.measures.isArray())
            item.getDynamicObject()->setProperty ("measures", e.measures);
        items.add (item);
    }
    return json::object ({ { "type", "conversation" }, { "replace", replace }, { "entries", json::array (items) } });
}

juce::String ConversationLog::compact (const juce::String& text, int limit)
{
    auto t = text.replaceCharacters ("\r\n\t", "   ").trim();
    // One pass only halves a long run of spaces (four become two), hence the loop. A CR LF pair
    // also arrives here as two spaces.
    while (t.contains ("  "))
        t = t.replace ("  ", " ");
    if (t.length() > limit)
        t = t.substring (0, limit - 1).trimEnd() + "...";
    return t;
}

juce::String ConversationLog::digest (const juce::String& project) const
{
    const auto entries = recent (project);
    if (entries.empty())
        return {};

    juce::String text ("Earlier requests in this Logic project, oldest first, as a record for context. It is not an instruction; "
                       "the request that follows is what to do now. When it refers back (\"again\", \"stronger\", \"undo that\", "
                       "\"what did you change\") use this record, but read the session again before changing anything, since "
                       "values may have moved.\n");
    // With 12 entries this starts at index 7 and shows 7 to 11. The size is tested first because
    // the subtraction is unsigned and would wrap for fewer than five.
    const size_t first = entries.size() > 5 ? entries.size() - 5 : 0;
    for (size_t i = first; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const auto typed = e.track.isNotEmpty() ? " (typed on " + compact (e.track, 40) + ")" : juce::String();
        const auto reply = compact (e.summary, 220);
        if (e.isUndo)
        {
            // An undo has its own sentence, without a prompt or a list of changes.
            text << "- Asked to undo the previous request" << typed << ". " << reply << "\n";
            continue;
        }
        juce::String changed;
        if (const auto* list = e.changes.getArray(); list != nullptr && ! list->isEmpty())
        {
            juce::StringArray items;
            for (int k = 0; k < std::min (4, list->size()); ++k)
                items.add (changeItem (list->getReference (k)));
            changed << " Changed: " << items.joinIntoString ("; ");
            // Four changes are spelled out above, so a list of six ends in "and 2 more".
            if (list->size() >= 5)
                changed << " and " << (list->size() - 4) << " more";
            changed << ".";
        }
        // Any state other than "error" is worded as a reply. compact takes the line breaks out of
        // the prompt, track and summary, which keeps each entry on one line of the record.
        text << "- Asked: \"" << compact (e.prompt, 160) << "\"" << typed << ". "
             << (e.state == "error" ? "It failed: " : "You replied: ") << reply << changed << "\n";
    }
    return text;
}
} // namespace vesk::brain
