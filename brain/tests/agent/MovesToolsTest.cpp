// Moves over time written by hand: the commit and its undo, set_section_params,
// clear_section_params and sweep, through the tool desk and fake plug-ins.
#include "brain/ToolResults.h"
#include "brain/agent/MovesArgs.h"

#include "DeskRig.h"
#include "MovesFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// The params text is pasted in as raw JSON, so a caller can pass an object, an empty object or a
// list. The instance name is not escaped. The reason is fixed, and the level test expects to find
// it again in its change record.
juce::String sectionArgs (const juce::String& instance, double start, double end, const juce::String& params)
{
    return "{\"instance\": \"" + instance + "\", \"start_bar\": " + juce::String (start) + ", \"end_bar\": "
           + juce::String (end) + ", \"params\": " + params + ", \"reason\": \"Lift the chorus\"}";
}

// n one-bar spans of one parameter, as a plug-in reports them.
juce::var manySpans (int n, const juce::String& param)
{
    // Span i runs from bar 1 + 2i to 2 + 2i, so i = 0 gives 1-2 and i = 1 gives 3-4. The free bar
    // between neighbours keeps any two from touching. With n = 255 the last span is 509-510.
    juce::Array<juce::var> spans;
    for (int i = 0; i < n; ++i)
        spans.add (json ("{\"startBar\": " + juce::String (1 + 2 * i) + ", \"endBar\": " + juce::String (2 + 2 * i)
                         + ", \"param\": \"" + param + "\", \"value\": 50}"));
    return spans;
}

// A desk with a single Vocal instance that already supports moves but has none. Tests that need
// existing moves report a paramMap of their own on top before the first call.
struct VocalRig : DeskRig
{
    std::shared_ptr<FakePlugin> vox = add ("v", "Vox", 0, R"({"outputGain": 1.5, "spaceReverbMix": 20})");

    // The report matters even with no spans in it: an instance that has reported metrics but no
    // paramMap is refused as an older build, as MovesTarget shows with "Old Vox".
    VocalRig() { vox->reportMetrics ("paramMap", {}); }
};
} // namespace

// Follows one commit from end to end: the tool's answer, the message on the wire and the change
// record have to agree on the same list.
TEST (MovesCommit, SendsTheWholeListAndRecordsOneChange)
{
    VocalRig rig;
    // The saturation span is not mentioned in the request. Finding it again in the sent list shows
    // that a commit sends old and new spans together, not just the addition.
    rig.vox->reportMetrics ("paramMap", json (R"([{"startBar": 1, "endBar": 5, "param": "saturation", "value": 30}])"));

    // A third of a bar and six decimals: the plug-in echoes what it got, rounded to four.
    const auto result = rig.call ("set_section_params",
                                  R"({"instance": "Vox", "start_bar": 9.333333333, "end_bar": 17,
                                      "params": {"spaceReverbMix": 22.123456},
                                      "reason": "Open\nthe\tchorus"})");
    // The keys are compared as one joined text, so their order counts too, and an extra key fails
    // the test.
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,set,summary,previousSummary,confirmedByPlugin") << text (result);
    EXPECT_TRUE (static_cast<bool> (result["confirmedByPlugin"]));
    // Summaries name the last bar played, not the exclusive end: a span from 1 to 5 reads "bars
    // 1-4", and 9.333 to 17 reads "9.33-16".
    EXPECT_EQ (result["summary"].toString(), "saturation 1 span (bars 1-4); spaceReverbMix 1 span (bars 9.33-16)");
    EXPECT_EQ (result["previousSummary"].toString(), "saturation 1 span (bars 1-4)");
    // The answer rounds more coarsely than the spans compared below: 9.333333333 becomes 9.333 and
    // 22.123456 becomes 22.12, against 9.3333 and 22.1235 there.
    EXPECT_EQ (text (result["set"]),
               text (json (R"([{"param": "spaceReverbMix", "bars": "9.33-16", "startBar": 9.333, "endBar": 17.0, "value": 22.12}])")));

    const auto sent = rig.vox->messages ("param_map");
    // Has to be an ASSERT, because sent[0] is read right after and would be out of range on an
    // empty list.
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0]["action"].toString(), "set");
    EXPECT_EQ (spansOf (sent[0]["spans"]), "saturation 1-5=30 spaceReverbMix 9.3333-17=22.1235");

    ASSERT_EQ (rig.changes.changes().size(), 1u);
    const auto& c = rig.changes.changes()[0];
    EXPECT_EQ (c.kind, ChangeKind::paramMap);
    EXPECT_EQ (c.instanceId, "v");
    EXPECT_EQ (c.instanceTrack, "Vox");
    EXPECT_EQ (c.instanceRole, Role::Vocal);
    EXPECT_TRUE (c.previousArrangement.isVoid());
    // A paramMap change keeps its span lists in the level map fields. The old list is what restore
    // later sends back, so it must be the list from before this commit.
    EXPECT_EQ (spansOf (c.previousLevelMap), "saturation 1-5=30");
    EXPECT_EQ (spansOf (c.newLevelMap), spansOf (sent[0]["spans"]));
    // The request's reason holds a line break and a tab; both arrive in the record as single
    // spaces.
    EXPECT_EQ (c.reason, "Open the chorus");
    EXPECT_EQ (c.paramId, "paramMap");
    EXPECT_TRUE (c.logicTrack.isEmpty());
    EXPECT_EQ (c.targetLabel, "Vox" + dot() + "Vocal");
    EXPECT_EQ (c.paramLabel, "Moves over time");
    EXPECT_TRUE (c.unit.isEmpty());
    // The numbers carry no parameter value here. A commit is recorded as 0 to 1 and its undo as 1
    // to 0, while the readable before and after are in the display fields.
    EXPECT_EQ (c.from, 0.0);
    EXPECT_EQ (c.to, 1.0);
    EXPECT_EQ (c.fromDisplay.toString(), result["previousSummary"].toString());
    EXPECT_EQ (c.toDisplay.toString(), result["summary"].toString());
    EXPECT_FALSE (c.madeBeforeRestart);
}

// Tests both sides of the limit: 255 + 1 = 256 spans pass, and one more is refused.
TEST (MovesCommit, TheLimitCountsTheWholeNewList)
{
    VocalRig rig;
    // These spans end at bar 510 and belong to another parameter, so the additions at bars 600 and
    // 700 cut or replace none of them and each call adds exactly one span.
    rig.vox->reportMetrics ("paramMap", manySpans (255, "hpfFreq"));

    const auto at256 = rig.call ("set_section_params", sectionArgs ("Vox", 600, 601, R"({"saturation": 10})"));
    EXPECT_TRUE (static_cast<bool> (at256["confirmedByPlugin"])) << text (at256);
    EXPECT_EQ (lastSpans (*rig.vox).size(), 256);

    // Drops the message of the accepted commit, so that the empty check below speaks for the
    // refused call alone. The reported moves stay, and the next error counts all 256 of them.
    rig.vox->clear();
    const auto at257 = rig.call ("set_section_params", sectionArgs ("Vox", 700, 701, R"({"compRatio": 3})"));
    // This call asks for a single span, yet it is refused, because the limit applies to the list
    // that would result and not to the size of the request.
    EXPECT_EQ (at257["error"].toString(), "Vox" + dot()
                                              + "Vocal already has 256 moves and this would make 257; the limit is 256. "
                                                "Nothing was changed. Use clear_section_params first, or ask for fewer moves.");
    EXPECT_TRUE (rig.vox->messages().empty());
    EXPECT_EQ (rig.changes.changes().size(), 1u); // only the first commit
}

// Separates "sent but unanswered" from "never sent". The first is recorded, since the plug-in may
// have taken the moves and the user needs an undo; the second leaves no record.
TEST (MovesCommit, WhatTheCommitSaysWhenThePluginDoesNotAnswer)
{
    struct Case
    {
        const char* name;
        FakePlugin::Mode mode;
        bool disconnects;
        // True when the send itself went through. It decides between the two sets of expectations
        // at the end of the loop.
        bool recorded;
    };
    const Case cases[] = {
        { "a silent plug-in", FakePlugin::Mode::Silent, false, true },
        { "a plug-in gone right after the send", FakePlugin::Mode::Silent, true, true },
        { "a refused send", FakePlugin::Mode::Refuse, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new rig for each case, since the second case removes the instance from the session and
        // the changes are counted from zero.
        VocalRig rig;
        auto plugin = rig.vox;
        plugin->mode = c.mode;
        // The instance disappears during the send itself, so the tool comes back to a session
        // without it. The callback holds a raw pointer because a shared one, stored inside the
        // plug-in it points to, would keep that plug-in alive for good.
        if (c.disconnects)
            plugin->onSend = [&rig, raw = plugin.get()] (const juce::var&) { rig.session.removeInstance ("v", raw); };

        const auto result = rig.call ("sweep", R"({"instance": "Vox", "param": "hpfFreq", "from": 80, "to": 200,
                                                   "start_bar": 1, "end_bar": 9})");
        EXPECT_EQ (rig.changes.changes().size(), c.recorded ? 1u : 0u);
        if (c.recorded)
        {
            // No answer is not an error: the result reports confirmedByPlugin as false and
            // explains it in a note, and the change stays available for undo.
            EXPECT_FALSE (result.hasProperty ("error"));
            EXPECT_FALSE (static_cast<bool> (result["confirmedByPlugin"]));
            EXPECT_EQ (result["note"].toString(),
                       "The plug-in has not reported the new moves yet; they were sent and are recorded for undo.");
        }
        else
        {
            EXPECT_EQ (text (result), text (json (R"({"error": "Could not reach Vox)" + dot() + R"(Vocal. Nothing was changed."})")));
        }
    }
}

TEST (MovesCommit, StopEndsTheWaitForThePlugin)
{
    // A wait long enough that only the stop flag can end it within the test's time.
    VocalRig rig;
    // Keeps the short test timings and raises the report wait alone, to 600000 ms or ten minutes.
    auto timing = fastTiming();
    timing.reportWaitMs = 600000;
    EngineerTools tools { rig.session, rig.mixer, rig.logic, rig.support.path(), timing };
    rig.vox->mode = FakePlugin::Mode::Silent;
    // Already set before the call. The stop ends the waiting but does not prevent the send, which
    // is why a change is still recorded below.
    std::atomic<bool> stop { true };

    const auto result = tools.call ("sweep", json (R"({"instance": "Vox", "param": "hpfFreq", "from": 80, "to": 200,
                                                        "start_bar": 1, "end_bar": 9, "reason": "Open up"})"),
                                    rig.changes, {}, &stop);
    EXPECT_FALSE (static_cast<bool> (result["confirmedByPlugin"]));
    EXPECT_EQ (rig.changes.changes().size(), 1u);
}

// Commits to one instance within a request merge into one change: the previous list comes from the
// first commit, the new list and the reason from the last. One undo then takes back both.
TEST (MovesCommit, TwoCommitsInOneRequestUndoToTheListBeforeTheFirst)
{
    VocalRig rig;
    const auto before = json (R"([{"startBar": 1, "endBar": 5, "param": "saturation", "value": 30}])");
    rig.vox->reportMetrics ("paramMap", before);

    rig.call ("set_section_params", sectionArgs ("Vox", 9, 17, R"({"spaceReverbMix": 30})"));
    rig.call ("sweep", R"({"instance": "Vox", "param": "hpfFreq", "from": 80, "to": 200, "start_bar": 1, "end_bar": 9,
                          "reason": "Build into the chorus"})");
    // The copy of changes()[0] below needs this to hold, and two entries here would mean that the
    // commits had not merged.
    ASSERT_EQ (rig.changes.changes().size(), 1u);
    const auto change = rig.changes.changes()[0];
    EXPECT_EQ (spansOf (change.previousLevelMap), "saturation 1-5=30");
    // The merged list is in order of start bar: the sweep was written last but starts at bar 1, so
    // it stands before the reverb span at bar 9.
    EXPECT_EQ (spansOf (change.newLevelMap), "saturation 1-5=30 hpfFreq 1-9=80>200 spaceReverbMix 9-17=30");
    EXPECT_EQ (change.reason, "Build into the chorus");

    // Without this, lastSpans could still be reading a message from the two commits if the undo
    // sent nothing.
    rig.vox->clear();
    const auto undone = rig.tools.restore (change);
    // The fields of undone.restored are read below, so an undo that failed has to end the test
    // here and show its error.
    ASSERT_TRUE (undone.restored) << undone.error;
    EXPECT_EQ (spansOf (lastSpans (*rig.vox)), "saturation 1-5=30");
    EXPECT_EQ (undone.restored->from, 1.0);
    EXPECT_EQ (undone.restored->to, 0.0);
    EXPECT_EQ (undone.restored->toDisplay.toString(), "saturation 1 span (bars 1-4)");
    // Checks the session's view as well as the message: the plug-in has reported the old list
    // back, so a later commit would build on it.
    EXPECT_EQ (spansOf (rig.session.find ("v")->metrics["paramMap"]), "saturation 1-5=30");
}

// An empty list travels as the action "clear", whether it comes from a clear tool or from undoing
// the first moves on an instance.
TEST (MovesCommit, ClearingSendsClearAndUndoBringsTheMovesBack)
{
    VocalRig rig;

    // Nothing to clear: nothing is sent.
    const auto empty = rig.call ("clear_section_params", R"({"instance": "Vox"})");
    // The answer has no previousSummary and no confirmedByPlugin, because there was no commit
    // whose result could be confirmed.
    EXPECT_EQ (text (empty), text (json (R"({"track": "Vox", "set": [], "summary": "no moves",
                                             "note": "The moves were already like this; nothing was sent."})")));
    EXPECT_TRUE (rig.vox->messages().empty());

    // The first moves on an instance are undone with a clear.
    rig.call ("set_section_params", sectionArgs ("Vox", 9, 17, R"({"spaceReverbMix": 30})"));
    const auto first = rig.changes.changes()[0];
    rig.vox->clear();
    // The list before this change was empty, so restoring it has nothing to set, and the plug-in
    // is told to clear instead.
    ASSERT_TRUE (rig.tools.restore (first).restored);
    EXPECT_EQ (rig.vox->messages ("param_map")[0]["action"].toString(), "clear");

    // Clearing moves sends "clear"; its undo sends them back.
    DeskRig second;
    // Takes a plain DeskRig, so that the first report of this instance already holds the span that
    // is going to be cleared.
    auto plugin = second.add ("v", "Vox", 0);
    plugin->reportMetrics ("paramMap", json (R"([{"startBar": 1, "endBar": 5, "param": "saturation", "value": 30}])"));
    const auto cleared = second.call ("clear_section_params", R"({"instance": "Vox", "params": {"saturation": 1}})");
    // Saturation had the sole span, so taking it out leaves the whole list empty, and the message
    // is a clear and not a shorter set.
    EXPECT_EQ (cleared["summary"].toString(), "no moves");
    EXPECT_EQ (text (cleared["set"]), "[]");
    EXPECT_EQ (plugin->messages ("param_map")[0]["action"].toString(), "clear");
    ASSERT_EQ (second.changes.changes().size(), 1u);
    // The cleared state is recorded as a void value, not as an empty list, so code that reads this
    // field must accept both a list and nothing.
    EXPECT_TRUE (second.changes.changes()[0].newLevelMap.isVoid());
    ASSERT_TRUE (second.tools.restore (second.changes.changes()[0]).restored);
    EXPECT_EQ (spansOf (lastSpans (*plugin)), "saturation 1-5=30");
}

// The target is judged before the moves are: its mode, whether its build knows moves, and whether
// it exists at all.
TEST (MovesTarget, RefusesInstancesThatCannotPlayMoves)
{
    DeskRig rig;
    // The last argument is the mode: 0 reads as Vocal, 1 as Track and 2 as Master in the labels
    // expected below.
    rig.add ("m", "Stereo Out", 2);
    // Drums does report a paramMap, so its refusals below can come from its mode alone.
    rig.add ("t", "Drums", 1)->reportMetrics ("paramMap", {});
    // Having reported loudness but no paramMap is what marks this instance as an older build.
    rig.add ("o", "Old Vox", 0)->reportMetrics ("lufsS", -20);
    rig.add ("n", "New Vox", 0); // never reported: accepted, starting from no moves

    struct Case
    {
        const char* tool;
        const char* args;
        juce::String error;
    };
    // The sweep on Stereo Out has complete arguments, so nothing but the target can be refused.
    // The empty bars of open_space still give the mode error, so the mode is checked first. The
    // list of instances for "Nobody" is in order of name, not in the order they were added.
    const Case cases[] = {
        { "sweep", R"({"instance": "Stereo Out", "param": "width", "from": 100, "to": 120, "start_bar": 1, "end_bar": 2})",
          "Stereo Out" + dot() + "Master is a Master instance; moves over time are for tracks and vocals. Nothing was changed." },
        { "throw_delay", R"({"instance": "Drums", "bars": [16]})",
          "Drums" + dot() + "Track is in Track mode, which has no reverb or delay. Nothing was changed; this move is for a Vocal instance." },
        { "open_space", R"({"instance": "Drums", "bars": []})",
          "Drums" + dot() + "Track is in Track mode, which has no reverb or delay. Nothing was changed; this move is for a Vocal instance." },
        { "clear_section_params", R"({"instance": "Old Vox"})",
          "Old Vox" + dot() + "Vocal is an older VeskEQ build that does not support moves over time. Nothing was changed; "
                              "use set_section_level, a fader or the plug-in's own parameters for the whole track instead." },
        { "ride_vocal", R"({"instance": "Nobody"})", "No plug-in instance matches 'Nobody'. Instances in the session: Drums" + dot()
                                                         + "Track; New Vox" + dot() + "Vocal; Old Vox" + dot() + "Vocal; Stereo Out" + dot() + "Master." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tool);
        EXPECT_EQ (text (rig.call (c.tool, c.args)), text (errorResult (c.error)));
    }
    EXPECT_TRUE (rig.changes.changes().empty());

    // An instance with no report yet counts as one without moves, so the commit goes ahead and
    // gives "no moves" as the state before.
    const auto fresh = rig.call ("set_section_params", sectionArgs ("New Vox", 1, 2, R"({"saturation": 10})"));
    EXPECT_EQ (fresh["previousSummary"].toString(), "no moves");
}

// Calls the argument readers directly. Each returns its result and fills an error text, which
// stays empty when the input is good.
TEST (MovesArgs, ReadersSayWhatIsWrong)
{
    struct NumberCase
    {
        const char* args;
        std::optional<double> value;
        juce::String error;
    };
    const juce::String range = "mix_percent must be a number from 0.5 to 100.";
    // A missing or null value gives the default of 25, and both ends of the range are allowed. A
    // boolean counts as a number, so true reads as 1. Text is refused even when it spells a
    // number, as is a list.
    const NumberCase numbers[] = {
        { "{}", 25.0, {} },
        { R"({"mix_percent": null})", 25.0, {} },
        { R"({"mix_percent": true})", 1.0, {} },
        { R"({"mix_percent": 0.5})", 0.5, {} },
        { R"({"mix_percent": 100})", 100.0, {} },
        { R"({"mix_percent": "40"})", std::nullopt, range },
        { R"({"mix_percent": 100.01})", std::nullopt, range },
        { R"({"mix_percent": [40]})", std::nullopt, range },
    };
    for (const auto& c : numbers)
    {
        SCOPED_TRACE (c.args);
        juce::String error;
        EXPECT_EQ (movesargs::numberArg (json (c.args), "mix_percent", 25.0, 0.5, 100.0, error), c.value);
        EXPECT_EQ (error, c.error);
    }

    struct BarsCase
    {
        std::optional<double> start, end;
        juce::String error;
    };
    // The end is exclusive, so 1 to 1 is empty and refused, while 1 to 1.5 is a valid half bar. An
    // empty optional stands for an argument that was no number.
    const BarsCase bars[] = {
        { 1.0, 1.5, {} },
        { 1.0, 1.0, "end_bar must come after start_bar. It is the bar after the span's last bar: bars 61 to 73 are start_bar 61, end_bar 74." },
        { 0.5, 3.0, "start_bar must be 1 or more: Logic's bars start at 1." },
        { 1.0, std::nullopt, "start_bar and end_bar must be numbers." },
        { std::nullopt, 3.0, "start_bar and end_bar must be numbers." },
    };
    for (const auto& c : bars)
    {
        juce::String error;
        EXPECT_EQ (movesargs::validBars (c.start, c.end, error), c.error.isEmpty());
        EXPECT_EQ (error, c.error);
    }

    // Bars are rounded to three decimals and values to two: 61.00049 becomes 61.0, 80.125 becomes
    // 80.13 and 200.005 becomes 200.01. The bars text ends at 73 because endBar 74 is exclusive.
    EXPECT_EQ (text (movesargs::spanVar ({ 61.00049, 74.0, "hpfFreq", 80.125, 200.005 }, "into the drop")),
               text (json (R"({"param": "hpfFreq", "bars": "61-73", "startBar": 61.0, "endBar": 74.0, "value": 80.13,
                               "endValue": 200.01, "note": "into the drop"})")));
}

// All problems of a request are collected into one message, so the model can correct them in one
// go, and a single bad parameter stops the good ones as well.
TEST (SectionParams, RefusalsNameEveryProblemAndChangeNothing)
{
    DeskRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    auto drums = rig.add ("t", "Drums", 1);
    const auto nothing = " Nothing was changed.";
    struct Case
    {
        const char* instance;
        const char* params;
        juce::String error;
    };
    // Bad values come first in the message, then the unknown ids in one sentence, then the
    // parameters that do nothing in this mode. In the Drums row the reverb is given first but
    // named last. Params that are empty or no object get the message about the expected shape
    // instead.
    const Case cases[] = {
        { "Vox", R"({"hpfFreq": "loud", "mode": 1, "nope": 3})",
          R"(hpfFreq: "loud" is not a value this parameter takes. Unknown or unmappable parameter ids: mode, nope. Use ids from get_track_detail (not mode or targetLufs), or level for the track's output level in dB.)"
              + juce::String (nothing) },
        { "Drums", R"({"spaceReverbMix": 22, "targetLufs": -9})",
          "Unknown or unmappable parameter ids: targetLufs. Use ids from get_track_detail (not mode or targetLufs), or level "
          "for the track's output level in dB. spaceReverbMix does nothing in Track mode."
              + juce::String (nothing) },
        { "Vox", R"({"spaceDelayTime": {"from": 0, "to": 2}, "hpfFreq": {"from": 80}, "level": "up"})",
          "spaceDelayTime is a choice, which cannot sweep: give one value. hpfFreq: a sweep needs numbers for from and to. "
          "level must be a number of dB."
              + juce::String (nothing) },
        { "Vox", "{}", R"(params must be an object of parameter id to value, such as {"spaceReverbMix": 20}.)" },
        { "Vox", "[1]", R"(params must be an object of parameter id to value, such as {"spaceReverbMix": 20}.)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.params);
        EXPECT_EQ (text (rig.call ("set_section_params", sectionArgs (c.instance, 9, 17, c.params))), text (errorResult (c.error)));
    }
    // The parameter is fine here, so the refusal comes from the bars alone: 9 to 9 holds no bar.
    EXPECT_EQ (rig.call ("set_section_params", sectionArgs ("Vox", 9, 9, R"({"hpfFreq": 90})"))["error"].toString(),
               "end_bar must come after start_bar. It is the bar after the span's last bar: bars 61 to 73 are start_bar 61, "
               "end_bar 74.");
    // Checked after all the calls, so one message sent before a later problem was found would show
    // up here.
    EXPECT_TRUE (vox->messages().empty());
    EXPECT_TRUE (drums->messages().empty());
    EXPECT_TRUE (rig.changes.changes().empty());
}

TEST (SectionParams, ValuesRampsAndCuts)
{
    struct Case
    {
        const char* name;
        const char* params;
        const char* sent;
    };
    // All rows write bars 9-17 over saturation 1-33 and hpfFreq 5-20. The written parameter is
    // split around those bars, so saturation keeps 1-9 and 17-33, and the other one is left whole.
    // Writing a span puts the list in order of start bar, while a pure cut keeps the old order,
    // with saturation 17-33 ahead of hpfFreq 5-20. The ramp's end may be given as text, here
    // "200".
    const Case cases[] = {
        { "null cuts the parameter's moves out of the bars, in place", R"({"saturation": null})",
          "saturation 1-9=40 saturation 17-33=40 hpfFreq 5-20=90" },
        { "a value above the range is sent as its maximum", R"({"saturation": 150})",
          "saturation 1-9=40 hpfFreq 5-20=90 saturation 9-17=100 saturation 17-33=40" },
        { "a choice by its name in other letter case", R"({"spaceDelayTime": "dotted 1/8"})",
          "saturation 1-33=40 hpfFreq 5-20=90 spaceDelayTime 9-17=2" },
        { "a ramp across the bars", R"({"hpfFreq": {"from": 80, "to": "200"}})",
          "saturation 1-33=40 hpfFreq 5-9=90 hpfFreq 9-17=80>200 hpfFreq 17-20=90" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row needs the same two starting spans, and the change count below holds for a
        // single commit.
        DeskRig rig;
        auto vox = rig.add ("v", "Vox", 0);
        vox->reportMetrics ("paramMap", json (R"([{"startBar": 1, "endBar": 33, "param": "saturation", "value": 40},
                                                  {"startBar": 5, "endBar": 20, "param": "hpfFreq", "value": 90}])"));
        const auto result = rig.call ("set_section_params", sectionArgs ("Vox", 9, 17, c.params));
        EXPECT_TRUE (static_cast<bool> (result["confirmedByPlugin"])) << text (result);
        EXPECT_EQ (spansOf (lastSpans (*vox)), c.sent);
        EXPECT_FALSE (result.hasProperty ("clamped")); // only sweep reports it

        // The same call again finds nothing to do.
        vox->clear();
        // Works because the plug-in has reported the new list: the tool compares the outcome with
        // that report, finds them equal, and neither sends nor records.
        const auto again = rig.call ("set_section_params", sectionArgs ("Vox", 9, 17, c.params));
        EXPECT_EQ (again["note"].toString(), "The moves were already like this; nothing was sent.");
        EXPECT_EQ (keysOf (again).joinIntoString (","), "track,set,summary,note");
        EXPECT_TRUE (vox->messages().empty());
        EXPECT_EQ (rig.changes.changes().size(), 1u);
    }

    // A cut is listed in the answer with its bars and a removed flag. It has no startBar, endBar
    // or value, since no span was written.
    DeskRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    vox->reportMetrics ("paramMap", json (R"([{"startBar": 1, "endBar": 33, "param": "saturation", "value": 40}])"));
    const auto cut = rig.call ("set_section_params", sectionArgs ("Vox", 9, 17, R"({"saturation": null})"));
    EXPECT_EQ (text (cut["set"]), text (json (R"([{"param": "saturation", "bars": "9-16", "removed": true}])")));
}

// Level is no plug-in parameter move. It is handed to the section level tool, whose complete
// answer is nested under "level" beside the answer for the moves.
TEST (SectionParams, LevelGoesToTheSectionLevelTool)
{
    DeskRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    vox->reportMetrics ("paramMap", {});
    // The level part is confirmed through its own report, so the plug-in has to know levelMap as
    // well as paramMap.
    vox->reportMetrics ("levelMap", {});
    const auto result = rig.call ("set_section_params", sectionArgs ("Vox", 9, 17, R"({"level": -3})"));
    // The note speaks of the parameter moves alone. With level as the one entry there were none to
    // write, although the level itself did change.
    EXPECT_EQ (result["note"].toString(), "The moves were already like this; nothing was sent.");
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,set,summary,note,level");
    EXPECT_TRUE (static_cast<bool> (result["level"]["confirmedByPlugin"])) << text (result);
    EXPECT_EQ (result["level"]["summary"].toString(), "-3 dB in bars 9-16");
    EXPECT_TRUE (vox->messages ("param_map").empty());
    ASSERT_EQ (rig.changes.changes().size(), 1u);
    EXPECT_EQ (rig.changes.changes()[0].kind, ChangeKind::levelMap);
    // The reason of the outer call is passed on, so the level change does not end up without one.
    EXPECT_EQ (rig.changes.changes()[0].reason, "Lift the chorus");

    // With moves too: both are written, each its own change.
    const auto both = rig.call ("set_section_params", sectionArgs ("Vox", 9, 17, R"({"saturation": 20, "level": -2})"));
    EXPECT_TRUE (static_cast<bool> (both["confirmedByPlugin"]));
    EXPECT_EQ (both["level"]["summary"].toString(), "-2 dB in bars 9-16");
    // The second level edit merges into the first, and the saturation move adds a change of its
    // own kind: two records after three writes.
    EXPECT_EQ (rig.changes.changes().size(), 2u);
}

TEST (Sweep, RampsOneParameterAndSaysWhenItClamped)
{
    DeskRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    vox->reportMetrics ("paramMap", {});

    // from = to is still a ramp, and a sweep commits even what is already there.
    const auto flat = R"({"instance": "Vox", "param": " hpfFreq ", "from": 120, "to": 120, "start_bar": 5, "end_bar": 9})";
    // The repeat is the point: set_section_params would answer that nothing was sent, but a sweep
    // sends again. The spaces around " hpfFreq " are trimmed before the id is looked up.
    for (int i = 0; i < 2; ++i)
    {
        const auto result = rig.call ("sweep", flat);
        EXPECT_TRUE (static_cast<bool> (result["confirmedByPlugin"])) << text (result);
        // The end value is kept although it equals the start, so the span stays a ramp and does
        // not turn into a single held value.
        EXPECT_EQ (spansOf (lastSpans (*vox)), "hpfFreq 5-9=120>120");
        EXPECT_FALSE (result.hasProperty ("clamped"));
    }
    EXPECT_EQ (vox->messages ("param_map").size(), 2u);

    const auto clamped = rig.call ("sweep", R"({"instance": "Vox", "param": "outputGain", "from": -50, "to": 3,
                                               "start_bar": 9, "end_bar": 17})");
    // outputGain goes from -24 to 24 dB, so a start of -50 is written as -24. The end of 3 lies
    // inside the range and is left alone.
    EXPECT_EQ (text (clamped["set"]), text (json (R"([{"param": "outputGain", "bars": "9-16", "startBar": 9.0, "endBar": 17.0,
                                                      "value": -24.0, "endValue": 3.0}])")));
    EXPECT_TRUE (static_cast<bool> (clamped["clamped"]));
    // The clamped key is added at the end, and just when a value was really limited; the flat
    // sweep above has none.
    EXPECT_EQ (keysOf (clamped).joinIntoString (","), "track,set,summary,previousSummary,confirmedByPlugin,clamped");
}

TEST (Sweep, RefusesWhatCannotSweep)
{
    DeskRig rig;
    // Neither instance has reported anything, which is accepted, so the refusals below are about
    // the arguments.
    rig.add ("v", "Vox", 0);
    rig.add ("t", "Drums", 1);
    struct Case
    {
        const char* args;
        const char* error;
    };
    // The first row gives neither numbers nor bars and is still told about param, so the id is
    // checked before them. The error for from and to names the parameter's own unit and range, and
    // a missing number is treated like one that is text.
    const Case cases[] = {
        { R"({"instance": "Vox", "param": "  "})", "param is required: the id of the parameter to sweep." },
        { R"({"instance": "Vox", "param": "nope", "from": 1, "to": 2, "start_bar": 1, "end_bar": 2})",
          "Unknown or unmappable parameter 'nope'. Use an id from get_track_detail (not mode or targetLufs)." },
        { R"({"instance": "Vox", "param": "mode", "from": 1, "to": 2, "start_bar": 1, "end_bar": 2})",
          "Unknown or unmappable parameter 'mode'. Use an id from get_track_detail (not mode or targetLufs)." },
        { R"({"instance": "Drums", "param": "width", "from": 100, "to": 150, "start_bar": 1, "end_bar": 2})",
          "width does nothing in Track mode. Nothing was changed." },
        { R"({"instance": "Vox", "param": "key", "from": 1, "to": 2, "start_bar": 1, "end_bar": 2})",
          "key is a choice, which cannot sweep. Use set_section_params with one value for the bars." },
        { R"({"instance": "Vox", "param": "outputGain", "from": 1, "to": 2, "start_bar": 0, "end_bar": 2})",
          "start_bar must be 1 or more: Logic's bars start at 1." },
        { R"({"instance": "Vox", "param": "outputGain", "from": "up", "to": 2, "start_bar": 1, "end_bar": 2})",
          "from and to must be numbers in dB (-24 to 24)." },
        { R"({"instance": "Vox", "param": "retuneSpeed", "to": 2, "start_bar": 1, "end_bar": 2})",
          "from and to must be numbers in ms (0 to 400)." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        EXPECT_EQ (text (rig.call ("sweep", c.args)), text (errorResult (c.error)));
    }
    EXPECT_TRUE (rig.changes.changes().empty());
}
