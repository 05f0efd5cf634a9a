// set_section_level and clear_section_levels: an instance's level over chosen bars.
#include "brain/agent/MovesTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolHelpers.h"
#include "protocol/Messages.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// One stretch of bars at one level. The end is exclusive: bars 61 to 73 are stored as 61 and 74.
struct LevelSpan
{
    double startBar = 0.0;
    double endBar = 0.0;
    double db = 0.0;
};
using LevelMap = std::vector<LevelSpan>;

// The limit for the level map alone; the list of parameter moves has its own, larger one.
constexpr int maxSpans = 32;

// Anything but an array gives an empty map, and an element lacking one of its three numbers is
// skipped, so a partly unreadable report still yields the spans that can be read.
LevelMap parseLevelMap (const juce::var& value)
{
    LevelMap map;
    if (! value.isArray())
        return map;
    for (const auto& element : *value.getArray())
    {
        const auto start = json::number (element.getProperty ("startBar", {}));
        const auto end = json::number (element.getProperty ("endBar", {}));
        const auto db = json::number (element.getProperty ("db", {}));
        if (start && end && db)
            map.push_back ({ *start, *end, *db });
    }
    return map;
}

// The JSON form: an array of spans, or null for an empty map.
juce::var levelMapVar (const LevelMap& map)
{
    // The null matters: levelMapMessage turns it into the clear message instead of a set message
    // with no spans.
    if (map.empty())
        return {};
    juce::Array<juce::var> spans;
    for (const auto& s : map)
        spans.add (object ({ { "startBar", s.startBar }, { "endBar", s.endBar }, { "db", s.db } }));
    return spans;
}

juce::var levelMapMessage (const juce::var& map)
{
    return map.isArray() ? wire::levelMapSetMessage (*map.getArray()) : wire::levelMapClearMessage();
}

// A number with the given decimals, trailing zeros and point removed.
juce::String trimmed (double x, int decimals)
{
    // With two decimals, 12.50 becomes 12.5 and 3.00 becomes 3. Zeros are trimmed only when there
    // is a point, or 100 would shrink to 1. A small negative such as -0.04 at one decimal ends as
    // "-0", which is shown as 0.
    auto text = juce::String (x, decimals);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? juce::String ("0") : text;
}

juce::String describeLevelMap (const LevelMap& map)
{
    if (map.empty())
        return "no level changes";
    juce::StringArray parts;
    // The stored end is exclusive but people name the last bar, hence the 1 taken off: -3 dB from
    // 61 to 74 reads "-3 dB in bars 61-73".
    for (const auto& s : map)
        parts.add (trimmed (s.db, 1) + " dB in bars " + trimmed (s.startBar, 2)
                   // A span shorter than a bar reads as the bar it starts in, never backward.
                   + (s.endBar - 1.0 < s.startBar ? juce::String() : "-" + trimmed (s.endBar - 1.0, 2)));
    return parts.joinIntoString ("; ");
}

// The previous map with [start, end) cut out.
LevelMap carveOut (const LevelMap& previous, double start, double end)
{
    LevelMap out;
    for (const auto& s : previous)
    {
        // Spans that merely touch the cut are kept whole, since the ends are exclusive.
        if (s.endBar <= start || s.startBar >= end)
        {
            out.push_back (s);
            continue;
        }
        // Both this test and the next can hold for one span. Cutting 8 to 12 out of a span from 1
        // to 20 leaves 1 to 8 and 12 to 20, each at the old level.
        if (s.startBar < start)
            out.push_back ({ s.startBar, start, s.db });
        if (s.endBar > end)
            out.push_back ({ end, s.endBar, s.db });
    }
    return out;
}

// Compares by position, so two maps with the same spans in a different order count as different.
// The tolerances let small rounding in a reported map pass as equal.
bool sameMap (const LevelMap& a, const LevelMap& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs (a[i].startBar - b[i].startBar) >= 1e-6 || std::abs (a[i].endBar - b[i].endBar) >= 1e-6
            || std::abs (a[i].db - b[i].db) >= 0.001)
            return false;
    return true;
}
} // namespace

// Serves both level tools. It builds the whole next map, sends it, remembers it for later writes
// in this request, records a Change if the map differs, then waits for the report.
juce::var MovesTools::setSectionLevel (const juce::var& args, ChangeSet& changes, const JobContext& ctx, bool setting)
{
    const auto resolution = desk.resolve (args.getProperty ("instance", {}), args.getProperty ("role", {}), {});
    if (! resolution.instance)
        return errorResult (resolution.error);
    const auto& instance = *resolution.instance;

    if (instance.metricsAt != 0 && ! instance.metrics.hasProperty ("levelMap"))
        return errorResult (instance.label()
                            + " is an older VeskEQ build that does not support section levels. Nothing was changed; "
                              "use a fader or the plug-in's gain for the whole track instead.");

    // Within one request each write builds on the map last sent to this instance,
    // since the plug-in's report of an earlier write may not have arrived yet.
    const auto sent = levelMapsSent.find (instance.id);
    const auto previous = parseLevelMap (sent != levelMapsSent.end() ? sent->second
                                                                     : instance.metrics.getProperty ("levelMap", {}));

    // Stays empty when clearing, so clear_section_levels removes the whole map and does not read
    // any bar arguments.
    LevelMap next;
    double start = 0.0, end = 0.0, db = 0.0;
    if (setting)
    {
        const auto startArg = json::number (args.getProperty ("start_bar", {}));
        const auto endArg = json::number (args.getProperty ("end_bar", {}));
        const auto dbArg = json::number (args.getProperty ("db", {}));
        if (! startArg || ! endArg || ! dbArg)
            return errorResult ("start_bar, end_bar and db must all be numbers.");
        start = *startArg;
        end = *endArg;
        if (start < 1.0)
            return errorResult ("start_bar must be 1 or more: Logic's bars start at 1.");
        if (start >= end)
            return errorResult ("end_bar must come after start_bar. It is the bar after the span's last bar: bars 61 "
                                "to 73 are start_bar 61, end_bar 74.");

        // The stretch is cut out first, so the new level replaces what was there and spans do not
        // overlap.
        next = carveOut (previous, start, end);
        // Out-of-range levels are pulled in rather than refused: 20 becomes 12, and the result
        // reports 12.
        db = juce::jlimit (-100.0, 12.0, *dbArg);
        // A level of 0 dB is stored as a gap, so setting 0 over some bars erases the changes
        // there.
        if (std::abs (db) > 1e-9)
            next.push_back ({ start, end, db });
        // The new span was added at the end. Sorting by start bar gives the map a steady order,
        // which sameMap and the summary depend on.
        std::stable_sort (next.begin(), next.end(),
                          [] (const LevelSpan& a, const LevelSpan& b) { return a.startBar < b.startBar; });

        // One write can add two spans: with 31 in the map, a new span inside an existing one
        // splits it and makes 33, which is refused.
        if ((int) next.size() > maxSpans)
            return errorResult (instance.label() + " already has " + juce::String ((int) previous.size())
                                + " level spans and this would make " + juce::String ((int) next.size())
                                + "; the limit is " + juce::String (maxSpans)
                                + ". Nothing was changed. Merge spans by setting one wider span, or "
                                  "clear_section_levels first.");
    }

    const auto nextVar = levelMapVar (next);
    if (! session.sendTo (instance.id, levelMapMessage (nextVar)))
        return errorResult ("Could not reach " + instance.label() + ". Nothing was changed.");
    // Stored only after a successful send, so a later write in this request never builds on a map
    // that was not delivered.
    levelMapsSent[instance.id] = nextVar;

    // A write that leaves the map as it was (clearing an empty map) is no change.
    if (! sameMap (previous, next))
    {
        Change change;
        change.kind = ChangeKind::levelMap;
        change.instanceId = instance.id;
        change.instanceTrack = instance.trackName;
        change.instanceRole = instance.role();
        change.previousLevelMap = levelMapVar (previous);
        change.newLevelMap = nextVar;
        change.paramId = "levelMap";
        change.paramLabel = "Section levels";
        change.targetLabel = instance.label();
        // The fixed 0 and 1 stand for no level; the real content is in the two maps and their
        // descriptions.
        change.from = 0.0;
        change.to = 1.0;
        change.fromDisplay = describeLevelMap (previous);
        change.toDisplay = describeLevelMap (next);
        change.reason = cleanReason (args.getProperty ("reason", {}));
        if (change.reason.isEmpty())
            warnNoReason (setting ? "set_section_level" : "clear_section_levels", instance.label());
        // Recorded ahead of the wait, so an unconfirmed map can still be undone.
        changes.record (change);
    }

    // Wait for the plug-in to report the map it now plays.
    const bool confirmed = desk.waitForReport (instance.id, [&] (const Instance& i) {
        return sameMap (parseLevelMap (i.metrics.getProperty ("levelMap", {})), next);
    }, env.timing.reportWaitMs, ctx.cancelled);

    auto result = object ({ { "track", instance.trackName },
                            { "levelMap", nextVar },
                            { "summary", describeLevelMap (next) },
                            { "previousSummary", describeLevelMap (previous) },
                            { "confirmedByPlugin", confirmed } });
    if (setting)
    {
        // These are the values as applied, so db may differ from the one asked for.
        set (result, "startBar", start);
        set (result, "endBar", end);
        set (result, "db", db);
    }
    if (! confirmed)
        set (result, "note", "The plug-in has not reported the new map yet; it was sent and is recorded for undo.");
    return result;
}

// Sends the map from before the change as a whole. If that map was empty, its null form becomes
// the clear message, and the restore counts as done when the plug-in reports an empty map.
EngineerTools::RestoreResult MovesTools::restoreLevelMap (const Change& change, const RestoreLimits& limits)
{
    const auto expected = parseLevelMap (change.previousLevelMap);
    return desk.restoreByMessage (change, levelMapMessage (change.previousLevelMap), [&] (const Instance& i) {
        return sameMap (parseLevelMap (i.metrics.getProperty ("levelMap", {})), expected);
    }, "its section levels", limits);
}
} // namespace vesk::brain
