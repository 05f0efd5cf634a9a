/*
 * Keeps a list of named styles in memory and mirrors it in a JSON file. The constructor loads the
 * file once, and put, rename and remove change the list and write it out again while holding the
 * same lock. Names are compared in a reduced form of lower-case letters and digits, which decides
 * duplicates, replacement and lookup alike. Readers receive copies, so what they hold stays valid
 * after the lock is released.
 */
#include "brain/mix/SavedStyles.h"

#include "brain/base/Json.h"
#include "common/AtomicFile.h"

namespace vesk::brain
{
namespace
{
// Gives the form used to compare names: "Lo-Fi Beat!" becomes "lofibeat". Characters outside a-z
// and 0-9 are dropped, so a name made only of those reduces to an empty text.
juce::String reduced (const juce::String& text)
{
    juce::String out;
    const auto lower = text.toLowerCase();
    for (auto p = lower.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += juce::String::charToString (c);
    }
    return out;
}

juce::String isoTime (std::int64_t ms)
{
    // The argument true asks for dashes and colons, which message relies on when it cuts out the
    // date.
    return juce::Time (ms).toISO8601 (true);
}

juce::var keptRoles (const juce::var& roles)
{
    auto* kept = new juce::DynamicObject();
    // This var owns the new object from here on, and it is returned even when no role qualifies,
    // so the result is always an object.
    juce::var result (kept);
    if (auto* object = roles.getDynamicObject(); object != nullptr && roles.isObject())
    {
        for (const auto& role : object->getProperties())
        {
            const auto& params = role.value["params"];
            // A role counts only if its params object has at least one member; the role is then
            // kept whole, including whatever stands beside params.
            if (auto* p = params.getDynamicObject(); p != nullptr && params.isObject() && p->getProperties().size() > 0)
                kept->setProperty (role.name, role.value);
        }
    }
    return result;
}

int memberCount (const juce::var& value)
{
    auto* object = value.getDynamicObject();
    return object != nullptr && value.isObject() ? object->getProperties().size() : 0;
}
} // namespace

juce::var SavedStyle::toVar() const
{
    return json::object ({ { "name", name },
                           { "description", description },
                           { "scope", scope },
                           { "created", isoTime (created) },
                           { "roles", roles },
                           { "saved", true } });
}

SavedStyles::SavedStyles (const juce::File& f) : file (f)
{
    // Runs without the lock, since no other thread can hold the object during construction.
    load();
}

juce::String SavedStyles::cleanName (const juce::String& name)
{
    auto text = name.replaceCharacters ("\r\n\t", "   ").trim();
    // Repeats because one pass only halves a run: four spaces become two, then one.
    while (text.contains ("  "))
        text = text.replace ("  ", " ");
    // Trimmed again because the cut at 60 characters can leave a space at the end.
    text = text.substring (0, 60).trim();
    // A name without an ASCII letter or digit would reduce to nothing, and sameName would treat
    // all such names as equal.
    if (! text.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        return {};
    return text;
}

bool SavedStyles::sameName (const juce::String& a, const juce::String& b)
{
    return reduced (a) == reduced (b);
}

void SavedStyles::load()
{
    if (! file.existsAsFile())
        return;
    juce::var document;
    const bool parsed = juce::JSON::parse (file.loadFileAsString(), document).wasOk();
    const auto* list = document["styles"].getArray();
    // A missing or non-numeric version yields an empty optional, which differs from 1.0 and so is
    // rejected as well.
    if (! parsed || document["version"].isBool() || json::number (document["version"]) != 1.0 || list == nullptr)
    {
        // The list stays empty after this, and the next save would overwrite the file, so the
        // unreadable content is copied aside first.
        const auto copy = file.withFileExtension ("json.bad");
        file.copyFileTo (copy);
        juce::Logger::writeToLog (file.getFullPathName() + " could not be read; a copy is at " + copy.getFullPathName());
        return;
    }
    for (const auto& entry : *list)
    {
        SavedStyle style;
        style.name = cleanName (entry["name"].toString());
        style.description = entry["description"].toString().replaceCharacters ("\r\n", "  ").trim();
        // Any scope other than "track" is read as "mix".
        style.scope = entry["scope"].toString() == "track" ? "track" : "mix";
        style.created = juce::Time::fromISO8601 (entry["created"].toString()).toMilliseconds();
        style.roles = keptRoles (entry["roles"]);
        // Skipped entries are not in the list, so the next save drops them from the file too.
        if (style.name.isEmpty() || memberCount (style.roles) == 0)
            continue;
        bool duplicate = false;
        for (const auto& kept : styles)
            duplicate = duplicate || sameName (kept.name, style.name);
        // Of entries with the same reduced name, the first in the file is kept.
        if (! duplicate)
            styles.push_back (std::move (style));
    }
}

std::vector<SavedStyle> SavedStyles::all() const
{
    std::lock_guard guard (lock);
    return styles;
}

std::optional<SavedStyle> SavedStyles::exact (const juce::String& name) const
{
    std::lock_guard guard (lock);
    for (const auto& s : styles)
        if (sameName (s.name, name))
            return s;
    return std::nullopt;
}

std::optional<SavedStyle> SavedStyles::find (const juce::String& request) const
{
    // exact takes the lock itself and releases it before the guard below. Calling it under that
    // guard would deadlock, as std::mutex is not recursive.
    if (auto strict = exact (request))
        return strict;
    const auto wanted = reduced (request);
    // Fewer than three letters or digits would fit too many names by containment.
    if (wanted.length() < 3)
        return std::nullopt;
    std::lock_guard guard (lock);
    const SavedStyle* match = nullptr;
    int matches = 0;
    for (const auto& s : styles)
    {
        const auto name = reduced (s.name);
        // Containment counts both ways, so "warm" and "my warm vox style" each find "Warm Vox".
        if (name.contains (wanted) || wanted.contains (name))
        {
            ++matches;
            match = &s;
        }
    }
    // More than one candidate is no answer: with "Warm Vox" and "Warm Pad" saved, "warm" returns
    // nothing.
    if (matches == 1)
        return *match;
    return std::nullopt;
}

SavedStyles::PutResult SavedStyles::put (const SavedStyle& style)
{
    std::lock_guard guard (lock);
    // Taken before any change so that a failed write can restore the list exactly.
    const auto before = styles;
    bool replaced = false;
    for (auto& s : styles)
    {
        if (sameName (s.name, style.name))
        {
            // Replacing keeps the style's place in the list and works even when the list is full;
            // the limit applies to appending alone.
            s = style;
            replaced = true;
            break;
        }
    }
    if (! replaced)
    {
        if (static_cast<int> (styles.size()) >= maxStyles)
            return PutResult::full;
        styles.push_back (style);
    }
    if (saveLocked())
        return PutResult::saved;
    // What is listed stays what is on disk.
    styles = before;
    return PutResult::notWritten;
}

void SavedStyles::save() const
{
    std::lock_guard guard (lock);
    saveLocked();
}

bool SavedStyles::saveLocked() const
{
    // Without a file the list lives in memory only, and saving counts as successful.
    if (file == juce::File())
        return true;
    // Expects the caller to hold the lock, and does not take it itself.
    juce::Array<juce::var> list;
    for (const auto& s : styles)
        list.add (json::object ({ { "name", s.name },
                                  { "created", isoTime (s.created) },
                                  { "scope", s.scope },
                                  { "description", s.description },
                                  { "roles", s.roles } }));
    const auto document = json::object ({ { "version", 1 }, { "styles", juce::var (list) } });
    // JUCE's multi-line writer ends lines with CR LF, as this file wants.
    if (files::replacePrivately (file, juce::JSON::toString (document, false, 15)))
        return true;
    juce::Logger::writeToLog ("Could not save " + file.getFullPathName());
    return false;
}

juce::String SavedStyles::rename (const juce::String& name, const juce::String& newName)
{
    const auto clean = cleanName (newName);
    if (clean.isEmpty())
        return "A style needs a name.";
    std::lock_guard guard (lock);
    SavedStyle* target = nullptr;
    for (auto& s : styles)
    {
        if (sameName (s.name, name))
        {
            target = &s;
            break;
        }
    }
    if (target == nullptr)
        return "There is no saved style called " + name + ".";
    // The style being renamed is left out of the check, so a change of spelling such as "lofi" to
    // "Lo-Fi" is allowed.
    for (const auto& s : styles)
        if (&s != target && sameName (s.name, clean))
            return "A style called " + clean + " already exists.";
    target->name = clean;
    saveLocked();
    return {};
}

bool SavedStyles::remove (const juce::String& name)
{
    std::lock_guard guard (lock);
    const auto before = styles.size();
    styles.erase (std::remove_if (styles.begin(), styles.end(), [&] (const SavedStyle& s) { return sameName (s.name, name); }), styles.end());
    // The file is rewritten only when the list became shorter, so an unknown name causes no write.
    const bool removed = styles.size() != before;
    if (removed)
        saveLocked();
    return removed;
}

juce::var SavedStyles::message (const juce::String& error) const
{
    juce::Array<juce::var> list;
    // Works on the copy from all(), so the lock is already free while the message is built. Roles
    // are left out, and the time is cut to its first ten characters, the date.
    for (const auto& s : all())
        list.add (json::object ({ { "name", s.name },
                                  { "description", s.description },
                                  { "scope", s.scope },
                                  { "created", isoTime (s.created).substring (0, 10) } }));
    auto result = json::object ({ { "type", "my_styles" }, { "styles", juce::var (list) } });
    if (error.isNotEmpty())
        result.getDynamicObject()->setProperty ("error", error);
    return result;
}
} // namespace vesk::brain
