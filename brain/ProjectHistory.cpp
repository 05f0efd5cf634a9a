/*
 * Saves one project's conversation and undo sets as a JSON document and reads such documents back
 * into the log and the undo stack. Saving turns entries and change sets into JSON values, lays
 * them out as text, drops the oldest ones while the text exceeds the size cap, and replaces the
 * project's file. Reading checks the whole document's shape first and touches the log and the
 * stack only at the end, so a refused file changes neither. Run load before the first save, since
 * save writes only what the log and the stack hold at that moment. Paths that load could neither
 * read nor move are remembered in a set that save consults.
 */
#include "brain/ProjectHistory.h"

#include "brain/base/Json.h"
#include "common/AtomicFile.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain
{
namespace
{
// Searches arrays and objects recursively and stops at the first bad number. Values that are not
// doubles, containers or objects count as finite.
bool allFinite (const juce::var& value)
{
    if (value.isDouble())
        return std::isfinite (static_cast<double> (value));
    if (const auto* array = value.getArray())
    {
        for (const auto& v : *array)
            if (! allFinite (v))
                return false;
        return true;
    }
    if (auto* object = value.getDynamicObject())
        for (const auto& member : object->getProperties())
            if (! allFinite (member.value))
                return false;
    return true;
}

// A copy with every infinite or not-a-number float made null, so the file can
// always be read back; values without such numbers are shared, not copied.
juce::var finite (const juce::var& value)
{
    if (allFinite (value))
        return value;
    // A void var is written as null in JSON, which has no notation for infinity or not-a-number.
    if (value.isDouble())
        return {};
    if (const auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        for (const auto& v : *array)
            copy.add (finite (v));
        return copy;
    }
    // Only doubles, arrays and objects can fail allFinite, and the first two are handled above, so
    // this pointer is not null.
    auto* object = value.getDynamicObject();
    auto* copy = new juce::DynamicObject();
    for (const auto& member : object->getProperties())
        copy->setProperty (member.name, finite (member.value));
    return juce::var (copy);
}

// For fields that must remain numbers: readFile falls back to 0.0 for them as well, so a bad value
// comes back the same either way.
double finiteOrZero (double v)
{
    return std::isfinite (v) ? v : 0.0;
}

juce::var entryVar (const ConversationEntry& e)
{
    return json::object ({ { "time", static_cast<juce::int64> (e.time) },
                           { "requestId", e.requestId },
                           { "track", e.track },
                           { "prompt", e.prompt },
                           { "summary", e.summary },
                           { "state", e.state },
                           { "isUndo", e.isUndo },
                           { "changes", finite (e.changes) },
                           { "measures", finite (e.measures) } });
}

// The property names here must match those readFile looks up; a name changed on one side only
// would come back empty or zero without any error.
juce::var changeVar (const Change& c, const juce::String& kind)
{
    auto v = json::object ({ { "kind", kind },
                             { "instanceId", c.instanceId },
                             { "instanceTrack", c.instanceTrack },
                             { "reason", c.reason },
                             { "paramId", c.paramId },
                             { "logicTrack", c.logicTrack },
                             { "targetLabel", c.targetLabel },
                             { "paramLabel", c.paramLabel },
                             { "unit", c.unit },
                             { "from", finiteOrZero (c.from) },
                             { "to", finiteOrZero (c.to) },
                             { "fromDisplay", finite (c.fromDisplay) },
                             { "toDisplay", finite (c.toDisplay) },
                             { "previousArrangement", finite (c.previousArrangement) },
                             { "previousLevelMap", finite (c.previousLevelMap) },
                             { "newLevelMap", finite (c.newLevelMap) } });
    // The role is optional and its property is left out when unset; readFile then passes an empty
    // text to parseRole.
    if (c.instanceRole)
        v.getDynamicObject()->setProperty ("instanceRole", roleName (*c.instanceRole));
    return v;
}

juce::var setVar (const ChangeSet& set)
{
    juce::Array<juce::var> changes;
    const auto effective = set.effective();
    // A change whose kind has no name is left out, because readFile could not map it back to a
    // kind.
    for (const auto& c : effective.changes())
        if (const auto name = kindName (c.kind))
            changes.add (changeVar (c, *name));
    return juce::var (changes);
}

// Writes one code point as one to four UTF-8 bytes, six bits in each byte after the first. For
// 0xe9 the two-byte branch gives 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (c < 0x80)
        out.push_back (static_cast<char> (c));
    else if (c < 0x800)
    {
        out.push_back (static_cast<char> (0xc0 | (c >> 6)));
        out.push_back (static_cast<char> (0x80 | (c & 0x3f)));
    }
    else if (c < 0x10000)
    {
        out.push_back (static_cast<char> (0xe0 | (c >> 12)));
        out.push_back (static_cast<char> (0x80 | ((c >> 6) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | (c & 0x3f)));
    }
    else
    {
        out.push_back (static_cast<char> (0xf0 | (c >> 18)));
        out.push_back (static_cast<char> (0x80 | ((c >> 12) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | ((c >> 6) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | (c & 0x3f)));
    }
}

// Reads exactly four hex digits, so a valid result lies between 0 and 0xffff. It gives -1 when the
// text ends too early or holds another character, and -1 fails every range test in layout.
int hexValue (const std::string& s, size_t at)
{
    if (at + 4 > s.size())
        return -1;
    int v = 0;
    for (size_t i = at; i < at + 4; ++i)
    {
        const char c = s[i];
        const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// JUCE's multi-line layout, rewritten in one pass: single line feeds instead of
// CR LF, and characters outside ASCII as UTF-8 where JUCE's writer escapes them as
// \uXXXX, so only JSON's own escapes remain.
juce::String layout (const juce::var& value)
{
    const auto in = juce::JSON::toString (value, false, 15).toStdString();
    std::string out;
    out.reserve (in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        const char c = in[i];
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
            continue;
        if (c != '\\' || i + 1 >= in.size())
        {
            out.push_back (c);
            continue;
        }
        if (in[i + 1] != 'u')
        {
            out.append (in, i, 2); // another escape, kept as it is
            ++i;
            continue;
        }
        const int unit = hexValue (in, i + 2);
        // A character above 0xffff is escaped as two units, high then low, and must be joined
        // before encoding, as a surrogate has no valid UTF-8 form of its own.
        if (unit >= 0xd800 && unit < 0xdc00 && i + 7 < in.size() && in[i + 6] == '\\' && in[i + 7] == 'u')
        {
            const int low = hexValue (in, i + 8);
            if (low >= 0xdc00 && low < 0xe000)
            {
                appendUtf8 (out, 0x10000u + ((static_cast<std::uint32_t> (unit) - 0xd800u) << 10) + (static_cast<std::uint32_t> (low) - 0xdc00u));
                // The pair takes twelve characters: eleven are skipped here and the loop's own
                // step takes the last. The single escape below takes six, hence 5.
                i += 11;
                continue;
            }
        }
        // Units below 0x80 stay escaped, since a bare control character, quote or backslash would
        // break the JSON string.
        if (unit >= 0x80 && (unit < 0xd800 || unit >= 0xe000))
        {
            appendUtf8 (out, static_cast<std::uint32_t> (unit));
            i += 5;
            continue;
        }
        // Only the backslash and the u are copied here; the digits follow as ordinary characters
        // in the next rounds.
        out.append (in, i, 2); // control characters and lone surrogates stay escaped
        ++i;
    }
    return juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
}

juce::String documentOf (const juce::String& project, const juce::Array<juce::var>& entries, const juce::Array<juce::var>& sets)
{
    return layout (json::object ({ { "version", 1 }, { "project", project }, { "conversation", entries }, { "undo", sets } }));
}

juce::int64 bytesOf (const juce::String& text)
{
    return static_cast<juce::int64> (text.getNumBytesAsUTF8());
}

// How many bytes an element adds to an array that holds other elements too: its
// own text, four more spaces on each of its lines (it sits two levels deep), and
// ",\n" after it.
juce::int64 elementBytes (const juce::var& element)
{
    // The element is laid out on its own, starting at column zero. An element of 40 bytes on 3
    // lines therefore counts 40 + 4 * 3 + 2 = 54. Line feeds inside strings are escaped, so only
    // those of the layout are counted.
    const auto text = layout (element);
    const auto lines = 1 + text.retainCharacters ("\n").length();
    return bytesOf (text) + 4 * lines + 2;
}

// Refuses texts nested deeper than the parser's stack can take.
bool nestedTooDeep (const juce::String& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Brackets inside strings are text, not nesting. An escaped quote must not end the string,
        // so the character after a backslash is passed over.
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // Exactly limit levels are accepted; the next opening bracket refuses the text.
            if (++depth > limit)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

// The hash decides the file name, so it has to give the same result in every run. Changing it
// would send save to a new file and leave the old one beside it.
std::uint64_t fnv1a (const juce::String& text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Where char is signed, a byte of 0x80 or more would be sign-extended without this cast
        // and alter the upper bits of the hash.
        hash ^= static_cast<unsigned char> (*p);
        hash *= 1099511628211ull;
    }
    return hash;
}

void writeLog (const juce::String& line)
{
    juce::Logger::writeToLog (line);
}
} // namespace

ProjectHistory::ProjectHistory (const juce::File& f, ConversationLog& l, UndoStack& u) : folder (f), log (l), undo (u) {}

juce::File ProjectHistory::fileFor (const juce::String& project) const
{
    return folder.getChildFile (juce::String::toHexString (static_cast<juce::int64> (fnv1a (project))) + ".json");
}

// Uses the same builders as save but takes its data from the caller, so it needs no lock and
// touches no file.
juce::String ProjectHistory::documentText (const juce::String& project, const std::vector<ConversationEntry>& entries,
                                           const std::vector<ChangeSet>& sets)
{
    juce::Array<juce::var> e, s;
    for (const auto& entry : entries)
        e.add (entryVar (entry));
    for (const auto& set : sets)
        s.add (setVar (set));
    return documentOf (project, e, s);
}

bool ProjectHistory::save (const juce::String& project)
{
    if (project.isEmpty())
        return false;
    // Held from reading the log and the stack until the file is replaced. Otherwise a slower save
    // could write an older snapshot over a newer one.
    std::lock_guard guard (mutex);

    juce::Array<juce::var> entries, sets;
    for (const auto& entry : log.recent (project))
        entries.add (entryVar (entry));
    for (const auto& set : undo.snapshot (project))
        sets.add (setVar (set));

    auto text = documentOf (project, entries, sets);
    auto size = bytesOf (text);
    if (size > maxFileBytes)
    {
        // Drop change sets oldest first, then entries oldest first, until the file
        // fits. The sizes of the dropped elements are subtracted rather than the
        // document rebuilt after every drop; only emptying an array changes its
        // layout, and that is rebuilt.
        int droppedSets = 0, droppedEntries = 0;
        // Builds the document from what remains and measures it exactly. The dropped counts are
        // indexes of the first kept element, so nothing is removed from the arrays themselves.
        const auto rebuild = [&]
        {
            juce::Array<juce::var> e, s;
            for (int i = droppedEntries; i < entries.size(); ++i)
                e.add (entries.getReference (i));
            for (int i = droppedSets; i < sets.size(); ++i)
                s.add (sets.getReference (i));
            text = documentOf (project, e, s);
            size = bytesOf (text);
        };
        // Undo sets go before any conversation entry. The cap is 6291456 bytes: from 6300000,
        // dropping sets of 5000 and then 4000 gives 6295000 and then 6291000, which fits, and the
        // entries stay whole.
        while (size > maxFileBytes && droppedSets < sets.size())
        {
            // elementBytes holds only while another element remains; dropping the last one also
            // changes how the array itself is laid out, so that case is measured anew.
            if (sets.size() - droppedSets > 1)
                size -= elementBytes (sets.getReference (droppedSets++));
            else
            {
                ++droppedSets;
                rebuild();
            }
        }
        if (size > maxFileBytes)
            rebuild();
        while (size > maxFileBytes && droppedEntries < entries.size())
        {
            if (entries.size() - droppedEntries > 1)
                size -= elementBytes (entries.getReference (droppedEntries++));
            else
            {
                ++droppedEntries;
                rebuild();
            }
        }
        // The subtractions changed only the number, while text may still hold dropped elements, so
        // the rebuild is needed before writing. The assertion checks that elementBytes agrees with
        // the real layout; a change to the layout must be matched there.
        const auto predicted = size;
        rebuild();
        jassert (size == predicted);
        juce::ignoreUnused (predicted);
    }

    const auto file = fileFor (project);
    // Looked up by full path, the same form load inserts. The check comes before the write because
    // replacing the file would destroy the history kept there.
    if (keptInPlace.count (file.getFullPathName()) > 0)
    {
        writeLog ("History: could not save " + file.getFullPathName() + ", where an unreadable history is kept");
        return false;
    }
    if (! files::replacePrivately (file, text))
    {
        writeLog ("History: could not save " + file.getFullPathName());
        return false;
    }
    return true;
}

bool ProjectHistory::restoreFile (const juce::File& file)
{
    // Without a key set there is no test for duplicates, so the file replaces the project's state
    // even if another file has already restored it.
    return readFile (file, nullptr) == Read::restored;
}

// The steps run from cheap to costly: size before loading, nesting before parsing, shape before
// use. A non-null restoredKeys also makes the first file of each project win.
ProjectHistory::Read ProjectHistory::readFile (const juce::File& file, std::set<juce::String>* restoredKeys)
{
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
        return Read::unreadable;
    const auto text = file.loadFileAsString();
    // Checked on the raw text, because the parser recurses for each level and would already have
    // used the stack by the time it could report anything.
    if (nestedTooDeep (text, 256))
        return Read::unreadable;
    juce::var document;
    if (juce::JSON::parse (text, document).failed() || document.getDynamicObject() == nullptr)
        return Read::unreadable;
    const auto& version = document["version"];
    const auto& projectValue = document["project"];
    const auto* conversation = document["conversation"].getArray();
    const auto* sets = document["undo"].getArray();
    // The version must be a whole number equal to 1, so the text "1" is refused. Both arrays must
    // be present, though they may be empty.
    if (! (version.isInt() || version.isInt64()) || static_cast<juce::int64> (version) != 1 || ! projectValue.isString()
        || projectValue.toString().isEmpty() || conversation == nullptr || sets == nullptr)
        return Read::unreadable;

    const auto project = projectValue.toString();
    // The key is recorded only after the checks above, so a damaged newer file does not keep a
    // readable older one of the same project from being restored.
    if (restoredKeys != nullptr && ! restoredKeys->insert (project).second)
        return Read::supersededByNewer;

    std::vector<ConversationEntry> entries;
    for (const auto& item : *conversation)
    {
        // A malformed entry is skipped by itself and the rest of the conversation is still
        // restored.
        if (item.getDynamicObject() == nullptr || ! item["summary"].isString() || ! item["requestId"].isString())
            continue;
        ConversationEntry e;
        e.time = static_cast<juce::int64> (item["time"]);
        e.requestId = item["requestId"].toString();
        e.track = item["track"].toString();
        e.prompt = item["prompt"].toString();
        e.summary = item["summary"].toString();
        e.state = item["state"].toString();
        e.isUndo = static_cast<bool> (item["isUndo"]);
        // Anything but an array, such as a null, leaves the field at its default.
        if (item["changes"].isArray())
            e.changes = item["changes"];
        if (item["measures"].isArray())
            e.measures = item["measures"];
        entries.push_back (std::move (e));
    }

    std::vector<ChangeSet> restored;
    for (const auto& element : *sets)
    {
        std::vector<Change> set;
        if (const auto* changes = element.getArray())
        {
            for (const auto& item : *changes)
            {
                if (item.getDynamicObject() == nullptr)
                    continue;
                // An unknown kind drops just this change; the others in its set are kept.
                const auto kind = kindFromName (item["kind"].toString());
                if (! kind)
                    continue;
                Change c;
                c.kind = *kind;
                c.instanceId = item["instanceId"].toString();
                c.instanceTrack = item["instanceTrack"].toString();
                c.reason = item["reason"].toString();
                c.paramId = item["paramId"].toString();
                c.logicTrack = item["logicTrack"].toString();
                c.targetLabel = item["targetLabel"].toString();
                c.paramLabel = item["paramLabel"].toString();
                c.unit = item["unit"].toString();
                c.instanceRole = parseRole (item["instanceRole"].toString());
                c.from = json::number (item["from"]).value_or (0.0);
                c.to = json::number (item["to"]).value_or (0.0);
                c.fromDisplay = item["fromDisplay"];
                c.toDisplay = item["toDisplay"];
                c.previousArrangement = item["previousArrangement"];
                c.previousLevelMap = item["previousLevelMap"];
                c.newLevelMap = item["newLevelMap"];
                // This flag is not stored in the file; it is set on every change read back, which
                // sets them apart from those made in this run.
                c.madeBeforeRestart = true;
                set.push_back (std::move (c));
            }
        }
        // A set with no usable change left is dropped, so no empty step lands on the undo stack.
        if (! set.empty())
            restored.push_back (ChangeSet::fromChanges (std::move (set)));
    }

    // The first point where shared state changes. Both restores follow the last early return, so
    // the conversation and the undo sets come from the same document.
    log.restore (project, std::move (entries));
    undo.restore (project, restored);
    return Read::restored;
}

int ProjectHistory::load()
{
    if (! folder.isDirectory())
        return 0;
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });
    // Trimmed after sorting, so the files beyond the limit are the oldest ones. They are neither
    // read nor moved.
    if (files.size() > maxFilesRead)
        files.removeRange (maxFilesRead, files.size() - maxFilesRead);

    // Newest first: when two files hold the same project, the newer one is kept
    // and the older one is left alone.
    std::set<juce::String> restoredKeys;
    int count = 0;
    for (const auto& file : files)
    {
        // The key set is shared by all files of this run, which is how a second file for the same
        // project is noticed.
        const auto result = readFile (file, &restoredKeys);
        if (result == Read::restored)
        {
            ++count;
            continue;
        }
        if (result == Read::supersededByNewer)
        {
            writeLog ("History: " + file.getFileName() + " holds a project that a newer file restored; left as it is");
            continue;
        }
        // Reached only for unreadable files. The local array named files does not hide the
        // namespace, because a name before :: is looked up among namespaces and types only.
        if (const auto aside = files::setAside (file))
        {
            writeLog ("History: " + file.getFileName() + " is not readable; kept as " + aside->getFileName());
            continue;
        }
        // Still the musician's: left where it is, and never written over.
        {
            // The lock covers only this insertion, as save reads the same set under the mutex. The
            // entry lasts as long as this object, so save keeps refusing that path until then.
            std::lock_guard guard (mutex);
            keptInPlace.insert (file.getFullPathName());
        }
        writeLog ("History: " + file.getFileName() + " is not readable and could not be set aside; it is left as it is and not overwritten");
    }
    return count;
}
} // namespace vesk::brain
