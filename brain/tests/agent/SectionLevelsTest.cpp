/*
 * Checks the tools that set a plug-in's level in decibels for a range of bars. A map is a list of
 * spans whose end bar is not part of the span, so bars 5 and 6 are written as 5 to 7. The tests
 * set the map the fake plug-in reports, call a tool by name with JSON arguments, then compare
 * three things: the tool's result, the message the plug-in got and the change recorded for undo.
 * Within one request each write builds on the last map sent, and useRequest starts a new request
 * that reads the reported map again.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Whole numbers are printed without a decimal part, so 5.0 becomes "5" and 1.5 stays "1.5". The
// expected span texts depend on this.
juce::String fmt (double x)
{
    return x == std::floor (x) ? juce::String ((juce::int64) x) : juce::String (x);
}

// The spans of a map as "start-end:db" texts.
juce::String spansOf (const juce::var& map)
{
    // A cleared map is not an array, so it reads as "none". An empty array would give an empty
    // text instead and fail the comparison.
    if (! map.isArray())
        return "none";
    juce::StringArray out;
    for (const auto& s : *map.getArray())
        out.add (fmt (s["startBar"]) + "-" + fmt (s["endBar"]) + ":" + fmt (s["db"]));
    return out.joinIntoString (" ");
}

// The instance name is fixed, so a test that uses these arguments needs a plug-in on a track
// called Beat. The end is the bar after the last one affected.
juce::String levelArgs (double start, double end, double db)
{
    return "{\"instance\": \"Beat\", \"start_bar\": " + fmt (start) + ", \"end_bar\": " + fmt (end)
         + ", \"db\": " + fmt (db) + ", \"reason\": \"Make room\"}";
}
} // namespace

TEST (SectionLevels, CarvesNewSpansIntoTheMap)
{
    struct Case
    {
        const char* name;
        const char* before; // the map the plug-in reports
        double start, end, db;
        const char* after;
    };
    // In the first case, -2 dB over 1 to 9 is cut at 5 and 7: 1 to 5 and 7 to 9 keep -2, and the
    // gap takes 3. A level of 0 makes the same cut but adds no span. In the fourth case the spans
    // meet at bar 5 without sharing any of it, so nothing is cut.
    const Case cases[] = {
        { "a span inside splits the old one", R"([{"startBar": 1, "endBar": 9, "db": -2}])", 5, 7, 3, "1-5:-2 5-7:3 7-9:-2" },
        { "0 dB only cuts", R"([{"startBar": 1, "endBar": 9, "db": -2}])", 5, 7, 0, "1-5:-2 7-9:-2" },
        { "cutting everything empties the map", R"([{"startBar": 1, "endBar": 9, "db": -2}])", 1, 9, 0, "none" },
        { "a span that only touches stays whole", R"([{"startBar": 1, "endBar": 5, "db": -2}])", 5, 7, -4, "1-5:-2 5-7:-4" },
        { "levels are limited to +12", "null", 3, 4, 20, "3-4:12" },
        { "and to -100", "null", 3, 4, -150, "3-4:-100" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeskRig rig;
        auto plugin = rig.add ("b", "Beat", 1);
        // A reported null still tells the tool that this build knows about level maps. A report
        // without the key is treated as an older build, as a later test shows.
        plugin->reportMetrics ("levelMap", json (c.before));
        const auto result = rig.call ("set_section_level", levelArgs (c.start, c.end, c.db));
        EXPECT_EQ (spansOf (result["levelMap"]), c.after) << text (result);
        EXPECT_TRUE (static_cast<bool> (result["confirmedByPlugin"]));
        // Each case has its own rig, so exactly one message is expected.
        const auto sent = plugin->messages ("level_map");
        ASSERT_EQ (sent.size(), 1u);
        // When no spans are left, the plug-in is told to clear its map instead of being sent an
        // empty one.
        EXPECT_EQ (sent[0]["action"].toString(), juce::String (c.after) == "none" ? "clear" : "set");
    }
}

TEST (SectionLevels, RecordsTheChangeAndDescribesBothMaps)
{
    DeskRig rig;
    auto plugin = rig.add ("b", "Beat", 1);
    plugin->reportMetrics ("levelMap", json (R"([{"startBar": 12.5, "endBar": 17, "db": 1.5}])"));
    const auto result = rig.call ("set_section_level", levelArgs (61, 74, -3));
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,levelMap,summary,previousSummary,confirmedByPlugin,startBar,endBar,db");
    // The summary names the last bar that is affected, one less than the end: 17 becomes 16 and 74
    // becomes 73.
    EXPECT_EQ (result["summary"].toString(), "1.5 dB in bars 12.5-16; -3 dB in bars 61-73");
    EXPECT_EQ (result["previousSummary"].toString(), "1.5 dB in bars 12.5-16");

    ASSERT_EQ (rig.changes.changes().size(), 1u);
    const auto& change = rig.changes.changes()[0];
    EXPECT_EQ (change.kind, ChangeKind::levelMap);
    EXPECT_EQ (change.paramId, "levelMap");
    EXPECT_EQ (change.paramLabel, "Section levels");
    // These two only say that a map is in place after the change; the levels themselves are in the
    // previous and new maps.
    EXPECT_EQ (change.from, 0.0);
    EXPECT_EQ (change.to, 1.0);
    EXPECT_EQ (change.reason, "Make room");
    EXPECT_EQ (spansOf (change.previousLevelMap), "12.5-17:1.5");
    EXPECT_EQ (change.toDisplay.toString(), "1.5 dB in bars 12.5-16; -3 dB in bars 61-73");

    // Shorter than a bar: the bar it starts in.
    const auto brief = rig.call ("set_section_level", levelArgs (15.81, 16.38, -1));
    EXPECT_EQ (brief["summary"].toString(), "1.5 dB in bars 12.5-14.81; -1 dB in bars 15.81; 1.5 dB in bars 16.38; -3 dB in bars 61-73");
}

TEST (SectionLevels, BuildsEachWriteOnTheLastMapSentInTheRequest)
{
    // The plug-in has not reported the first write when the second one comes.
    DeskRig rig;
    auto plugin = rig.add ("b", "Beat", 1);
    // The silent plug-in leaves its reported map unchanged, so a second write built on that report
    // would lose the first span.
    plugin->mode = FakePlugin::Mode::Silent;
    rig.tools.useRequest ("beat down in both bridges");

    auto first = rig.call ("set_section_level", levelArgs (9, 17, -3));
    EXPECT_FALSE (static_cast<bool> (first["confirmedByPlugin"]));
    EXPECT_EQ (first["note"].toString(), "The plug-in has not reported the new map yet; it was sent and is recorded for undo.");
    // The result must hold the span from the first call too, which can only come from the map sent
    // a moment ago.
    const auto second = rig.call ("set_section_level", levelArgs (33, 41, -3));
    EXPECT_EQ (spansOf (second["levelMap"]), "9-17:-3 33-41:-3");

    // The two writes merge into one change from the map before the request.
    ASSERT_EQ (rig.changes.changes().size(), 1u);
    // The earlier map is the one from before the first write, so a single undo takes back both
    // bridges.
    EXPECT_EQ (spansOf (rig.changes.changes()[0].previousLevelMap), "none");
    EXPECT_EQ (spansOf (rig.changes.changes()[0].newLevelMap), "9-17:-3 33-41:-3");

    // A new request starts again from what the plug-in reports.
    plugin->reportMetrics ("levelMap", json (R"([{"startBar": 1, "endBar": 2, "db": -1}])"));
    rig.tools.useRequest ("and the intro");
    EXPECT_EQ (spansOf (rig.call ("set_section_level", levelArgs (3, 4, -2))["levelMap"]), "1-2:-1 3-4:-2");
}

TEST (SectionLevels, RefusesWhatItCannotDo)
{
    DeskRig rig;
    auto plugin = rig.add ("b", "Beat", 1);
    juce::StringArray spans;
    // The spans are 1-2, 3-4 and so on up to 63-64. The free bar between neighbours keeps them 32
    // separate spans.
    for (int i = 0; i < 32; ++i)
        spans.add ("{\"startBar\": " + juce::String (1 + 2 * i) + ", \"endBar\": " + juce::String (2 + 2 * i) + ", \"db\": -1}");
    plugin->reportMetrics ("levelMap", json ("[" + spans.joinIntoString (",") + "]"));

    // Start and end are equal, so the span would cover no bar. The message explains the end bar
    // with an example because the model is the one who has to correct it.
    EXPECT_EQ (rig.call ("set_section_level", levelArgs (5, 5, 1))["error"].toString(),
               "end_bar must come after start_bar. It is the bar after the span's last bar: bars 61 to 73 are start_bar "
               "61, end_bar 74.");
    // Bar 100 lies beyond all the spans, so this write would add a 33rd.
    EXPECT_EQ (rig.call ("set_section_level", levelArgs (100, 101, 1))["error"].toString(),
               "Beat" + dot() + "Track already has 32 level spans and this would make 33; the limit is 32. Nothing was "
               "changed. Merge spans by setting one wider span, or clear_section_levels first.");
    // The limit applies to the map that would result, not to the number of writes. This span
    // covers the first one exactly, so the total stays at 32.
    EXPECT_FALSE (rig.call ("set_section_level", levelArgs (1, 2, -3)).hasProperty ("error")); // replaces one: still 32

    DeskRig old;
    old.add ("b", "Beat", 1);
    // These metrics hold no levelMap key at all, which is how an older build is recognised.
    old.session.updateMetrics ("b", json (R"({"lufsS": -20})"));
    EXPECT_TRUE (old.call ("set_section_level", levelArgs (1, 2, -3))["error"].toString().endsWith (
        "is an older VeskEQ build that does not support section levels. Nothing was changed; use a fader or the "
        "plug-in's gain for the whole track instead."));

    DeskRig unreachable;
    // In this mode the message does not reach the plug-in, so no change is recorded. A silent
    // plug-in is different: the map was sent, and the change is kept for undo.
    unreachable.add ("b", "Beat", 1)->mode = FakePlugin::Mode::Refuse;
    EXPECT_EQ (unreachable.call ("set_section_level", levelArgs (1, 2, -3))["error"].toString(),
               "Could not reach Beat" + dot() + "Track. Nothing was changed.");
    EXPECT_TRUE (unreachable.changes.changes().empty());
}

TEST (SectionLevels, ClearingAnEmptyMapChangesNothing)
{
    DeskRig rig;
    auto plugin = rig.add ("b", "Beat", 1);
    // The clear message goes out even though there is nothing to clear, but no change is recorded,
    // as undo would have nothing to put back.
    const auto result = rig.call ("clear_section_levels", R"({"instance": "Beat"})");
    EXPECT_TRUE (static_cast<bool> (result["confirmedByPlugin"]));
    EXPECT_EQ (result["summary"].toString(), "no level changes");
    EXPECT_EQ (plugin->messages ("level_map")[0]["action"].toString(), "clear");
    EXPECT_TRUE (rig.changes.changes().empty());

    plugin->reportMetrics ("levelMap", json (R"([{"startBar": 1, "endBar": 9, "db": -2}])"));
    // The last map sent in the old request was the empty one. A new request makes the tool look at
    // the map just reported, so this time the clear counts as a change.
    rig.tools.useRequest ("clear the beat's levels");
    rig.call ("clear_section_levels", R"({"instance": "Beat"})");
    ASSERT_EQ (rig.changes.changes().size(), 1u);
    EXPECT_EQ (rig.changes.changes()[0].toDisplay.toString(), "no level changes");
}

TEST (SectionLevels, StopsWaitingWhenTheRequestIsCancelled)
{
    DeskRig rig;
    auto plugin = rig.add ("b", "Beat", 1);
    plugin->mode = FakePlugin::Mode::Silent;
    auto timing = fastTiming();
    // The wait for a report is set to a minute and the silent plug-in will not end it, so only the
    // cancel flag can.
    timing.reportWaitMs = 60000;
    EngineerTools slow (rig.session, rig.mixer, rig.logic, rig.support.path(), timing);
    // The flag is set before the call, so the tool meets it at its first check. It is passed by
    // address and has to outlive the call.
    std::atomic<bool> cancelled { true };
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto result = slow.call ("set_section_level", json (levelArgs (1, 2, -3)), rig.changes, {}, &cancelled);
    // Five seconds leaves room for a slow machine and is still far below the full minute.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
    EXPECT_FALSE (static_cast<bool> (result["confirmedByPlugin"]));
    EXPECT_EQ (rig.changes.changes().size(), 1u); // recorded before the wait
}

TEST (SectionLevels, UndoPutsTheEarlierMapBack)
{
    DeskRig rig;
    auto plugin = rig.add ("b", "Beat", 1);
    rig.call ("set_section_level", levelArgs (5, 9, -3));
    // This is a copy, so it stays usable whatever happens to the change log during the restores.
    const auto change = rig.changes.changes()[0];

    auto restored = rig.tools.restore (change);
    ASSERT_TRUE (restored.restored.has_value()) << restored.error;
    // The map was empty before the change, so putting it back is sent as a clear, not as a set
    // without spans.
    EXPECT_EQ (plugin->messages ("level_map").back()["action"].toString(), "clear");
    // The change went from 0 to 1, and its undo starts at 1.
    EXPECT_EQ (restored.restored->from, 1.0);
    EXPECT_EQ (restored.restored->toDisplay.toString(), "no level changes");

    plugin->mode = FakePlugin::Mode::Silent;
    // The plug-in goes on reporting the span that should have gone, so the restore has nothing
    // that proves it worked and must come back as unconfirmed.
    plugin->reportMetrics ("levelMap", json (R"([{"startBar": 5, "endBar": 9, "db": -3}])"));
    restored = rig.tools.restore (change);
    EXPECT_FALSE (restored.restored.has_value());
    EXPECT_TRUE (restored.unconfirmed);
    EXPECT_TRUE (restored.retryable);
    EXPECT_EQ (restored.error, "Beat" + dot() + "Track did not confirm its section levels going back.");
}
