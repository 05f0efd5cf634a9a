/*
 * Turns a musician's requests into short lines of taste, counts how many requests support each
 * one, keeps them in a JSON file and offers the strongest to the model. derive and deriveWithModel
 * only propose lines; learn stores them and notes, per project, which ids each request taught, so
 * that withdraw can take the latest one back. Lines and notes share one mutex, which rankedLocked
 * and saveLocked expect their caller to hold; learn, withdraw and remove save before releasing it.
 * The notes are not written to the file, so withdraw cannot reach requests from before a restart.
 */
#include "brain/PreferenceMemory.h"

#include "brain/Session.h"
#include "brain/base/Json.h"
#include "common/AtomicFile.h"
#include "protocol/Json.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>

namespace vesk::brain
{
namespace
{
// A case-sensitive substring search: the text must already be lowercase and so must the phrases. A
// stem such as "tun" covers both "tune" and "tuning".
bool containsAny (const juce::String& lower, std::initializer_list<const char*> phrases)
{
    for (const auto* p : phrases)
        if (lower.contains (p))
            return true;
    return false;
}

// The `to` of the first summary for this parameter whose `to` is a finite number.
std::optional<double> endedAt (const juce::var& changes, const char* param)
{
    if (const auto* list = changes.getArray())
        for (const auto& c : *list)
            if (c["param"].toString() == param)
                if (const auto to = json::number (c["to"]))
                    return to;
    return std::nullopt;
}

// The sum of to - from over the summaries of these parameters.
std::optional<double> movedBy (const juce::var& changes, std::initializer_list<const char*> params)
{
    // Stays empty when no summary has both numbers, which callers take as "no evidence" and let
    // the words decide. Reverb 20 to 15 with delay 10 to 12 gives -5 + 2 = -3.
    std::optional<double> sum;
    if (const auto* list = changes.getArray())
    {
        for (const auto& c : *list)
        {
            const auto param = c["param"].toString();
            if (std::none_of (params.begin(), params.end(), [&] (const char* p) { return param == p; }))
                continue;
            const auto from = json::number (c["from"]);
            const auto to = json::number (c["to"]);
            if (from && to)
                sum = sum.value_or (0.0) + (*to - *from);
        }
    }
    return sum;
}

// Nearest whole number, halves to the even neighbour.
int nearestEven (double v)
{
    // nearbyint follows the current rounding mode, whose default sends halves to the even side:
    // -9.5 becomes -10 and -8.5 becomes -8.
    return static_cast<int> (std::nearbyint (v));
}

// The number written just before the first "lufs", as a magnitude.
std::optional<double> lufsInText (const juce::String& lower)
{
    // A text that opens with "lufs" has nothing in front of it to read, so index 0 counts as not
    // found.
    const int at = lower.indexOf ("lufs");
    if (at <= 0)
        return std::nullopt;
    int end = at - 1;
    while (end >= 0 && lower[end] == ' ')
        --end;
    // Walks left from the last character before the spaces for as long as it sees digits, dots or
    // minus signs. In "master to -14 lufs" the run is "-14" and the result 14.
    int start = end + 1;
    while (start > 0)
    {
        const auto c = lower[start - 1];
        if (! (juce::CharacterFunctions::isDigit (c) || c == '.' || c == '-'))
            break;
        --start;
    }
    const auto run = lower.substring (start, end + 1).toStdString();
    char* parsedEnd = nullptr;
    const double value = run.empty() ? 0.0 : std::strtod (run.c_str(), &parsedEnd);
    // Zero means "lufs" was there without a readable number. It lies outside the 6 to 24 that
    // derive accepts, so derive goes on to the changes instead.
    if (run.empty() || parsedEnd == run.c_str())
        return 0.0;
    return std::abs (value);
}

void writeLog (const juce::String& line)
{
    juce::Logger::writeToLog (line);
}
} // namespace

PreferenceMemory::PreferenceMemory (const juce::File& f, StyleTable table) : file (f), styles (std::move (table))
{
    // load takes no lock, which is fine only here, before the object can be shared with another
    // thread.
    load();
}

juce::String PreferenceMemory::cleaned (const juce::String& text, int limit)
{
    // Only these characters survive, so quotes, line breaks and square brackets cannot reach the
    // one-line bullets of promptSection. Dropped characters can leave double spaces, which the
    // loop closes.
    auto t = text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.-'/%+()&").trim();
    while (t.contains ("  "))
        t = t.replace ("  ", " ");
    // Trimmed again because the cut can fall right after a space.
    return t.substring (0, limit).trim();
}

juce::String PreferenceMemory::idFor (const juce::String& topic, const juce::String& text)
{
    // A polynomial hash, wrapping at 64 bits: a key that begins "a|" goes from 97 to 97 * 101 +
    // 124 = 9921. Ids are stored in the file and compared with freshly computed ones, so a changed
    // formula would make known lines count as new.
    std::uint64_t hash = 0;
    const auto key = topic + "|" + text;
    for (auto p = key.getCharPointer(); ! p.isEmpty(); ++p)
        hash = hash * 101u + static_cast<std::uint64_t> (*p);
    return juce::String::toHexString (static_cast<juce::int64> (hash));
}

juce::String PreferenceMemory::fileTime (std::int64_t ms)
{
    // Rounds down for times before 1970 as well, where plain division would round towards zero: -1
    // ms becomes -1 s, that is 23:59:59 on the last day of 1969.
    const auto seconds = static_cast<std::time_t> (ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    std::tm utc {};
    ::gmtime_r (&seconds, &utc);
    char text[64];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                   utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Reads taste from fixed phrases, topic by topic. For tuning, space and air the recorded changes
// can veto a phrase when the values clearly went the other way; vocal level and styles go by the
// words alone. Within a topic the first branch that holds wins, so a request adds at most one line
// to each of them, while every style mentioned adds its own.
std::vector<PreferenceMemory::Derived> PreferenceMemory::derive (const juce::String& request, const juce::var& changes) const
{
    const auto lower = request.toLowerCase();
    std::vector<Derived> out;

    // Tuning.
    {
        // Where the retune speed ended up can overrule the words: 60 or more rules out the hard
        // line, 10 or less the natural one. "Less robotic tuning" matches both lists, so with a
        // final speed of 80 the hard branch is refused and the natural one is recorded.
        const auto speed = endedAt (changes, "retuneSpeed");
        const bool hard = containsAny (lower, { "hard tune", "hard-tune", "hardtune", "hard-tuned", "robotic", "hard snap", "snap to the note" });
        const bool natural = containsAny (lower, { "tun", "pitch", "auto-tune", "autotune" })
                          && containsAny (lower, { "natural", "subtle", "transparent", "gentle", "less robotic", "less tuning", "less auto",
                                                   "humaniz", "lighter tun", "light tun" });
        if (hard && ! (speed && *speed >= 60.0))
        {
            // Hooks have a topic of their own, so this line can be offered next to a general
            // tuning line instead of competing with it.
            if (containsAny (lower, { "hook", "chorus" }))
                out.push_back ({ "tune.hook", "Hard, fast tuning on the hooks" });
            else
                out.push_back ({ "tune", "Hard, fast tuning (robotic snap)" });
        }
        else if (natural && ! (speed && *speed <= 10.0))
            out.push_back ({ "tune", "Natural, light tuning (slow retune, humanized)" });
    }

    // Space.
    {
        // Both mixes are added up, and a net move of up to 0.5 either way vetoes nothing. "Less
        // reverb" in a request that took the reverb mix from 20 to 30 moved it by +10, so no dry
        // line is recorded.
        const auto moved = movedBy (changes, { "spaceReverbMix", "spaceDelayMix" });
        const bool dry = containsAny (lower, { "drier", "dry vocal", "less reverb", "no reverb", "less echo", "no echo", "less delay", "no delay",
                                               "less space", "too wet", "too much reverb", "too much echo", "too much delay", "cut the reverb",
                                               "remove the reverb", "kill the reverb" });
        const bool wet = containsAny (lower, { "more reverb", "wetter", "more echo", "more space", "more delay", "add reverb", "add some reverb",
                                               "add echo", "add some echo", "spacious", "ethereal", "lush", "bigger vocal" });
        if (dry && ! (moved && *moved > 0.5))
            out.push_back ({ "space", "Dry vocals with little reverb or delay" });
        else if (wet && ! (moved && *moved < -0.5))
            out.push_back ({ "space", "Wet, spacious vocals with plenty of reverb and delay" });
    }

    // Air.
    {
        // "Too airy" matches the bright list through "airy" and the warm list as a whole. If the
        // shelf gain fell from 3 to 1, the -2 blocks the bright branch and the warm line is
        // recorded.
        const auto moved = movedBy (changes, { "highShelfGain", "masterHighShelfGain" });
        const bool bright = containsAny (lower, { "more air", "airier", "airy", "brighter", "brighten", "more sparkle", "sparkle", "crisper",
                                                  "more top end", "more highs", "more shine" });
        const bool warm = containsAny (lower, { "less air", "darker", "warmer", "duller", "less bright", "less top end", "less highs", "too bright",
                                                "too harsh", "too airy", "tame the highs", "smoother top", "roll off the top" });
        if (bright && ! (moved && *moved < -0.5))
            out.push_back ({ "air", "Bright, airy vocals with plenty of top end" });
        else if (warm && ! (moved && *moved > 0.5))
            out.push_back ({ "air", "Warm vocals with a softer top end" });
    }

    // Loudness.
    {
        // A level written in the request comes first, as a magnitude that is turned negative
        // again, so "14 lufs" and "-14 lufs" both give -14. If it is missing or out of range, the
        // final targetLufs is used, provided the request speaks of loudness at all.
        std::optional<int> target;
        if (const auto a = lufsInText (lower); a && *a >= 6.0 && *a <= 24.0)
            target = nearestEven (-*a);
        else if (containsAny (lower, { "master", "loud", "lufs" }))
            if (const auto t = endedAt (changes, "targetLufs"); t && *t >= -24.0 && *t <= -6.0)
                target = nearestEven (*t);
        if (target)
            out.push_back ({ "loudness", "Master around " + juce::String (*target) + " LUFS" });
    }

    // Vocal level.
    if (containsAny (lower, { "vocal louder", "louder vocal", "vocals louder", "vocal forward", "vocals forward", "vocal up front",
                              "vocals up front", "bring the vocal up", "bring the vocal forward", "vocal on top", "vocal too quiet",
                              "vocal sit forward", "vocal sits forward", "more vocal" }))
        out.push_back ({ "vocalLevel", "Vocal sitting well forward of the beat" });
    else if (containsAny (lower, { "vocal quieter", "quieter vocal", "vocals quieter", "vocal back", "vocals back", "vocal sits back",
                                   "sit in the beat", "sit in the mix", "vocal too loud", "less vocal", "tuck the vocal" }))
        out.push_back ({ "vocalLevel", "Vocal tucked into the beat" });

    // Styles.
    for (const auto* style : styles.mentionedIn (request))
        out.push_back ({ "style:" + style->name, "Often asks for the " + style->name + " sound" });

    return out;
}

// Asks the model for lasting tastes and returns what passes the checks; a failed call or an
// unusable answer gives an empty list. generate blocks, and this method neither takes the mutex
// nor touches the stored lines, so other threads can use the memory meanwhile.
std::vector<PreferenceMemory::Derived> PreferenceMemory::deriveWithModel (LlmBackend& backend, const juce::String& request,
                                                                        const juce::String& reply, const juce::var& changes)
{
    juce::StringArray lines;
    if (const auto* list = changes.getArray())
        for (const auto& c : *list)
            lines.add (c["name"].toString() + " " + c["from"].toString() + " to " + c["to"].toString());

    LlmRequest call;
    call.allowTools = false;
    call.tools = juce::var (juce::Array<juce::var>());
    call.system = "You note a musician's lasting taste from one mixing request. Reply with only a JSON array of at most three short "
                  "plain sentences (under 80 characters each) about what they usually want, such as \"Dry vocals with little reverb\". "
                  "A one-off fix to this song is not a taste. Reply [] when the request shows no lasting taste.";
    // Each part is cut to its own length, so one long reply or change list cannot crowd out the
    // others.
    const auto prompt = "Request: " + request.substring (0, 400) + "\nWhat changed: " + lines.joinIntoString ("; ").substring (0, 600)
                      + "\nThe engineer said: " + reply.substring (0, 300);
    call.contents.add (json::object ({ { "role", "user" }, { "parts", json::array ({ json::object ({ { "text", prompt } }) }) } }));

    const auto answer = backend.generate (call);
    if (! answer.isOk())
        return {};
    // Takes the span from the first "[" to the last "]", so words or code fences around the array
    // do no harm.
    const int open = answer.text.indexOfChar ('[');
    const int close = answer.text.lastIndexOfChar (']');
    if (open < 0 || close <= open)
        return {};
    const auto parsed = wire::parseJson (answer.text.substring (open, close + 1).toStdString());
    if (! parsed || ! parsed->isArray())
        return {};

    std::vector<Derived> out;
    for (const auto& item : *parsed->getArray())
    {
        // Counts accepted lines, not array items: entries dropped for being too short do not use
        // up the three places.
        if (out.size() >= 3)
            break;
        const auto text = cleaned (item.toString(), 80);
        // The lowercased text is its own topic, so different sentences do not compete in
        // promptSection, while two that differ only in case do.
        if (text.length() >= 8)
            out.push_back ({ "model:" + text.toLowerCase(), text });
    }
    return out;
}

void PreferenceMemory::learn (const juce::String& project, const std::vector<Derived>& derived, std::int64_t nowMs)
{
    std::lock_guard guard (mutex);
    // The ids this one request taught. They also stop a line that was derived twice from counting
    // as two requests.
    std::vector<juce::String> taughtNow;
    for (const auto& d : derived)
    {
        const auto id = idFor (d.topic, d.text);
        if (std::find (taughtNow.begin(), taughtNow.end(), id) != taughtNow.end())
            continue;
        // Creates the line on first sight with its count at the default, or finds the known one;
        // either way one more request now supports it.
        auto& line = entries[id];
        line.id = id;
        line.topic = d.topic;
        line.text = d.text;
        line.evidence += 1;
        line.lastSeen = nowMs;
        taughtNow.push_back (id);
    }

    // Pushed even when nothing was learned. withdraw pops one list per call, so a skipped empty
    // list would make undoing this request take back the lessons of an earlier one.
    auto& lists = taught[project];
    lists.push_back (std::move (taughtNow));
    if (lists.size() > maxTaughtPerProject)
        lists.erase (lists.begin());

    // Drops the line with the least evidence and, among equals, the one seen longest ago. A line
    // learned just now can go too if all the others have more support; its id stays in taught, and
    // withdraw passes over ids it cannot find.
    while (entries.size() > maxLines)
    {
        auto weakest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.evidence < weakest->second.evidence
                || (it->second.evidence == weakest->second.evidence && it->second.lastSeen < weakest->second.lastSeen))
                weakest = it;
        entries.erase (weakest);
    }
    saveLocked();
}

void PreferenceMemory::withdraw (const juce::String& project)
{
    std::lock_guard guard (mutex);
    const auto it = taught.find (project);
    if (it == taught.end() || it->second.empty())
        return;
    // Takes back one count per line and erases a line whose last support this was: 3 becomes 2, 1
    // disappears. lastSeen keeps the later time, since the earlier one is not stored.
    for (const auto& id : it->second.back())
    {
        const auto line = entries.find (id);
        if (line == entries.end())
            continue;
        if (line->second.evidence <= 1)
            entries.erase (line);
        else
            line->second.evidence -= 1;
    }
    it->second.pop_back();
    saveLocked();
}

bool PreferenceMemory::remove (const juce::String& id)
{
    std::lock_guard guard (mutex);
    // An unknown or empty id ends here, with nothing changed and no save.
    if (entries.erase (id) == 0)
        return false;
    // The id must leave the notes as well. Otherwise, if the same line were learned again later,
    // withdrawing an older request would lower the new count.
    for (auto& [project, lists] : taught)
        for (auto& list : lists)
            list.erase (std::remove (list.begin(), list.end(), id), list.end());
    saveLocked();
    return true;
}

std::vector<PreferenceLine> PreferenceMemory::rankedLocked() const
{
    std::vector<PreferenceLine> ranked;
    for (const auto& entry : entries)
        ranked.push_back (entry.second);
    // Most evidence first, then most recently seen, then by text, so that equal lines come out in
    // a steady order.
    std::sort (ranked.begin(), ranked.end(), [] (const PreferenceLine& a, const PreferenceLine& b)
    {
        if (a.evidence != b.evidence)
            return a.evidence > b.evidence;
        if (a.lastSeen != b.lastSeen)
            return a.lastSeen > b.lastSeen;
        return a.text.compare (b.text) < 0;
    });
    return ranked;
}

std::vector<PreferenceLine> PreferenceMemory::lines() const
{
    std::lock_guard guard (mutex);
    return rankedLocked();
}

juce::String PreferenceMemory::promptSection() const
{
    std::lock_guard guard (mutex);
    std::vector<PreferenceLine> offered;
    std::set<juce::String> topics;
    for (const auto& line : rankedLocked())
    {
        if (static_cast<int> (offered.size()) >= offeredLines)
            break;
        // One line per topic, and the ranking puts the strongest first: with "Dry vocals" at 3
        // requests and "Wet, spacious vocals" at 2, both under "space", only the dry line is
        // offered. The model therefore never gets two opposite wishes on one topic.
        if (topics.insert (line.topic).second)
            offered.push_back (line);
    }
    if (offered.empty())
        return {};
    juce::String text ("WHAT THIS MUSICIAN USUALLY PREFERS\nLearned from earlier requests they asked for and kept. These are suggestions for "
                       "where to start, never orders: what they ask for now always wins, and you do not mention this list unless they ask "
                       "what you have learned.\nThe musician usually prefers:\n");
    for (const auto& line : offered)
        text << "- " << line.text << " (" << line.evidence << (line.evidence == 1 ? " request" : " requests") << ", last "
             << fileTime (line.lastSeen).substring (0, 10) << ")\n";
    return text;
}

juce::var PreferenceMemory::message() const
{
    // lines takes the mutex and returns copies, so the message is built after the lock is
    // released.
    const auto ranked = lines();
    juce::Array<juce::var> items;
    for (const auto& line : ranked)
        items.add (json::object ({ { "id", line.id }, { "text", line.text }, { "evidence", line.evidence },
                                   { "lastSeen", fileTime (line.lastSeen).substring (0, 10) } }));
    return json::object ({ { "type", "preferences" }, { "lines", json::array (items) } });
}

// Returns true when the type was one of its two, even if the delete found nothing, and false so
// that the caller can try other handlers.
bool PreferenceMemory::handleMessage (Session& session, const juce::String& instanceId, const juce::String& type, const juce::var& body)
{
    if (type == "list_preferences")
    {
        session.sendTo (instanceId, message());
        return true;
    }
    if (type != "delete_preference")
        return false;
    // Remove first, then build the reply, so that the list sent out already lacks the deleted
    // line.
    const bool removed = remove (body["id"].toString());
    const auto reply = message();
    if (removed)
        session.broadcast (reply);
    // Answers the asker directly when there was no broadcast, or when the session does not know
    // this id. A known asker whose delete worked gets the broadcast alone.
    if (! removed || ! session.find (instanceId))
        session.sendTo (instanceId, reply);
    return true;
}

void PreferenceMemory::saveLocked() const
{
    // Without a file the memory works for this run only.
    if (file == juce::File())
        return;
    juce::Array<juce::var> items;
    // fileTime writes whole seconds, so the milliseconds of lastSeen are gone after a reload.
    for (const auto& [id, line] : entries)
        items.add (json::object ({ { "id", line.id }, { "topic", line.topic }, { "text", line.text }, { "evidence", line.evidence },
                                   { "lastSeen", fileTime (line.lastSeen) } }));
    const auto document = json::object ({ { "version", 1 }, { "lines", json::array (items) } });
    // JUCE's multi-line writer ends lines with CR LF, as this file wants.
    if (! files::replacePrivately (file, juce::JSON::toString (document, false, 15)))
        writeLog ("Could not save " + file.getFullPathName());
}

void PreferenceMemory::load()
{
    if (! file.existsAsFile())
        return;
    juce::var document;
    const bool parsed = juce::JSON::parse (file.loadFileAsString(), document).wasOk();
    // Indexing a document that failed to parse or is not an object yields void values, so these
    // reads may come before the check.
    const auto& version = document["version"];
    const auto* list = document["lines"].getArray();
    // The version must be an integer in the JSON; "1" as text or 1.0 is refused like any other
    // version.
    if (! parsed || ! (version.isInt() || version.isInt64()) || static_cast<juce::int64> (version) != 1 || list == nullptr)
    {
        // Set aside rather than overwritten by the next save, so nothing is lost silently.
        if (const auto corrupt = files::setAside (file))
            writeLog (file.getFullPathName() + " could not be read; it was kept as " + corrupt->getFullPathName());
        else
            writeLog (file.getFullPathName() + " could not be read and could not be set aside");
        return;
    }
    for (const auto& item : *list)
    {
        PreferenceLine line;
        // The stored id is used as it is and not recomputed, so cleaning the text below does not
        // cut a line off from later requests that teach it.
        line.id = item["id"].toString();
        line.topic = item["topic"].toString();
        line.text = cleaned (item["text"].toString(), 120);
        line.evidence = static_cast<int> (item["evidence"]);
        line.lastSeen = juce::Time::fromISO8601 (item["lastSeen"].toString()).toMilliseconds();
        // Entries without an id, text or positive count are passed over one by one, and the rest
        // still load. If an id occurs twice, the later entry wins.
        if (line.id.isNotEmpty() && line.text.isNotEmpty() && line.evidence > 0)
            entries[line.id] = line;
    }
}
} // namespace vesk::brain
