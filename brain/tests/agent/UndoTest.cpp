/*
 * Runs Undo through the agent as a plug-in would ask for it. A test pushes a hand-made set of
 * changes for the project, calls undo(), and compares the final state and summary, the messages
 * and mixer moves that went out, and what is left in rig.undo. What could not be taken back may
 * stay there for another try, so several tests call Undo more than once, and the order of those
 * calls matters.
 */
#include "AgentRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Requests are stored under the project's path. This has to be the path the rig's agent sees as
// open, or Undo would not find them.
const juce::String project = "/Users/me/Song.logicx";

// Undo goes back to from, while to is the value the plug-in is expected to hold at the time.
Change param (const juce::String& id, const juce::String& track, const juce::String& paramId, double from, double to)
{
    Change c;
    c.kind = ChangeKind::pluginParam;
    c.instanceId = id;
    c.instanceTrack = track;
    c.instanceRole = Role::Vocal;
    c.paramId = paramId;
    c.paramLabel = paramId;
    c.targetLabel = track + dot() + "Vocal";
    c.from = from;
    c.to = to;
    return c;
}

// The kind is passed as a plain number. The tests use 1 for a fader move from -6 to -3 dB, 3 for
// an added track and 6 for an insert on it. The label "x" turns up in the summaries, as in "the x
// move for Beat".
Change logic (int kind, const juce::String& track, const juce::String& instanceId = {})
{
    Change c;
    c.kind = static_cast<ChangeKind> (kind);
    c.logicTrack = track;
    c.instanceId = instanceId;
    c.targetLabel = "Logic" + dot() + track;
    c.paramLabel = "x";
    c.from = kind == 1 ? -6.0 : 0.0;
    c.to = kind == 1 ? -3.0 : 1.0;
    return c;
}

// All the changes go into one set, so they count as a single request and one Undo covers them
// together.
void push (AgentRig& rig, std::vector<Change> changes)
{
    ChangeSet set;
    for (auto& c : changes)
        set.record (c);
    rig.undo.push (set, project);
}

// Joins state and summary, so that one comparison covers both.
juce::String undo (AgentRig& rig, FakePlugin& plugin, const juce::String& requestId)
{
    rig.agent.handleUndo (plugin.id, requestId);
    const auto status = AgentRig::finalStatus (plugin, requestId);
    // The worker reports before it is free again; the next request must not meet it busy.
    rig.agent.waitForIdle (5000);
    return status["state"].toString() + ": " + status["summary"].toString();
}
} // namespace

TEST (Undo, TakesBackTheLastRequestNewestParameterFirst)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0, R"({"hpfFreq": 90, "compRatio": 3, "saturation": 5})");
    // The strip stands at -3, where the recorded fader move left it.
    rig.mixer.strips = { strip ("Lead Vox", 0, -3.0f) };
    // The fader move sits between the parameters, so the test covers a request that mixes both
    // kinds. Three parameters and one fader make the 4 settings of the summary.
    push (rig, { param ("v", "Lead Vox", "hpfFreq", 20, 90), param ("v", "Lead Vox", "compRatio", 2, 3),
                 logic (1, "Lead Vox", "v"), param ("v", "Lead Vox", "saturation", 0, 5) });

    EXPECT_EQ (undo (rig, *plugin, "u1"), "done: Undid the last request: put 4 settings back.");
    juce::StringArray order;
    for (const auto& m : plugin->messages ("set_params"))
        order.add (keysOf (m["params"]).joinIntoString (","));
    EXPECT_EQ (order.joinIntoString (" "), "saturation compRatio hpfFreq");
    EXPECT_EQ (rig.mixer.moves(), juce::StringArray ("fader Lead Vox -6.0"));
    EXPECT_EQ (rig.undo.size (project), 0u);

    // Every instance learns that there is no last request any more.
    EXPECT_EQ (plugin->messages ("last_request").back()["requestId"].toString(), "");
    EXPECT_EQ (static_cast<int> (plugin->messages ("last_request").back()["total"]), 0);
    EXPECT_TRUE (rig.log.recent (project).back().isUndo);

    // An empty history is an ordinary answer, not an error.
    EXPECT_EQ (undo (rig, *plugin, "u2"), "done: Nothing to undo.");
}

TEST (Undo, RemovesAnAddedTrackWithEverythingOnIt)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    rig.logic.setTracks ({ logicTrack ("Hook (VeskEQ)") });
    // Instance h is not in the session. These settings need no message of their own because they
    // disappear with the track.
    const auto onTrack = [] (const juce::String& p) {
        auto c = param ("h", "Hook (VeskEQ)", p, 0, 1);
        return c;
    };
    auto insert = logic (6, "Hook (VeskEQ)");
    push (rig, { logic (3, "Hook (VeskEQ)"), insert, onTrack ("hpfFreq"), onTrack ("compRatio") });

    // Four changes were pushed, but the insert and both settings go with the track, so the summary
    // speaks of one track alone.
    EXPECT_EQ (undo (rig, *plugin, "u1"), "done: Undid the last request: removed 1 track it had added.");
    EXPECT_TRUE (rig.logic.tracks().empty());
    EXPECT_TRUE (plugin->messages ("set_params").empty());
}

TEST (Undo, LeavesLogicAloneAfterARestart)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    auto added = logic (3, "Hook (VeskEQ)");
    auto insert = logic (6, "Hook (VeskEQ)");
    auto setting = param ("h", "Hook (VeskEQ)", "hpfFreq", 0, 1);
    // Marks all three, but the message below counts 2: the track and the insert are changes in
    // Logic itself, the parameter is not.
    for (auto* c : { &added, &insert, &setting })
        c->madeBeforeRestart = true;
    push (rig, { added, insert, setting });

    EXPECT_EQ (undo (rig, *plugin, "u1"),
               "error: Nothing was undone. I left 2 changes in Logic itself (faders, pan, mutes, tracks, inserts) as "
               "they are: VeskBrain restarted since they were made, so I cannot tell whether Logic still matches. Use "
               "Logic's own undo for those.");
    // The request is used up even though nothing was undone, since a second try could not do
    // better.
    EXPECT_EQ (rig.undo.size (project), 0u);
}

TEST (Undo, RefusesAMixerRequestWhosePluginsAreAllGone)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    rig.mixer.strips = { strip ("Beat", 0) };
    // The fader move names a plug-in that is not connected. The strip is there and could be moved,
    // so the refusal rests on the missing plug-in alone. The request stays stored for a later try.
    push (rig, { logic (1, "Beat", "gone-instance") });
    EXPECT_EQ (undo (rig, *plugin, "u1"),
               "error: Nothing was undone: none of the VeskEQ plug-ins that request changed are in the session, so it "
               "may have been made in another project. Undo it there, or try again once its plug-ins are connected.");
    EXPECT_EQ (rig.undo.size (project), 1u);
    EXPECT_TRUE (rig.mixer.moves().isEmpty());
}

TEST (Undo, RetriesPassingFailuresAndKeepsWhatStillFails)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0, R"({"hpfFreq": 90})");
    rig.mixer.strips = { strip ("Beat", 0, -3.0f) };

    // Fails twice, then goes through: put back after the two retries.
    rig.mixer.unconfirmedMoves = 2;
    push (rig, { logic (1, "Beat") });
    EXPECT_EQ (undo (rig, *plugin, "u1"), "done: Undid the last request: put 1 setting back.");
    // One first try and two retries; the fake also lists the moves it did not confirm.
    EXPECT_EQ (rig.mixer.moves().size(), 3);

    // Keeps failing: named, and kept for the next Undo.
    rig.mixer.unconfirmedMoves = 100;
    push (rig, { param ("v", "Lead Vox", "hpfFreq", 20, 90), logic (1, "Beat") });
    EXPECT_EQ (undo (rig, *plugin, "u2"),
               "done: Undid the last request: put 1 setting back. Could not revert everything: Logic did not confirm "
               "the x move for Beat. Undo again to retry those 1 once that is fixed.");
    // The parameter went back and is gone from the history, so what remains is the fader move
    // alone.
    ASSERT_EQ (rig.undo.size (project), 1u);

    rig.mixer.unconfirmedMoves = 0;
    EXPECT_EQ (undo (rig, *plugin, "u3"), "done: Undid the last request: put 1 setting back.");

    // Everything fails: nothing was undone.
    rig.mixer.connected = false;
    push (rig, { logic (1, "Beat") });
    EXPECT_EQ (undo (rig, *plugin, "u4"),
               "error: Could not undo: Logic's mixer is not connected, so Beat was left as it is.");
}

TEST (Undo, WillNotUndoAnotherProjectsRequestWhenTheProjectIsUnknown)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    push (rig, { param ("v", "Lead Vox", "hpfFreq", 20, 90) });
    // An empty path means the open project is unknown. The stored request belongs to a named
    // project, so it must not be touched.
    rig.agent.setProjectProvider ([] { return juce::String(); });
    EXPECT_EQ (undo (rig, *plugin, "u1"),
               "error: I can't tell which Logic project is open right now, so I won't undo a request made in another "
               "project. Open the project in Logic and try again.");
}

TEST (Undo, AgainstASilentPlugInEndsWithinItsBudgetAndKeepsTheRestForLater)
{
    AgentRig rig;
    // A small budget, so that it runs out long before twelve changes have each waited for an
    // answer.
    rig.agent.setRestoreBudget (200);
    auto plugin = rig.add ("v", "Lead Vox", 0);
    plugin->mode = FakePlugin::Mode::Silent; // connected, but answers nothing
    std::vector<Change> many;
    for (const auto* id : { "hpfFreq", "compRatio", "saturation", "inputGain", "outputGain", "lowShelfGain",
                            "peak2Gain", "highShelfGain", "spaceReverbMix", "spaceDelayMix", "width", "limiterGain" })
        many.push_back (param ("v", "Lead Vox", id, 1, 2));
    push (rig, many);

    const auto summary = undo (rig, *plugin, "u1");
    EXPECT_TRUE (summary.contains ("The plug-ins did not answer in time, so ")) << summary;
    EXPECT_TRUE (summary.contains ("Undo again to take them back.")) << summary;
    // Each change waits for its confirmation, but the undo as a whole stops at its budget.
    EXPECT_LT (plugin->messages ("set_params").size(), many.size());
    EXPECT_EQ (rig.undo.size (project), 1u);
    // All twelve are back in the history, including those already sent, because the silent plug-in
    // confirmed none of them.
    EXPECT_EQ (rig.undo.pop (project)->size(), many.size()) << "nothing is lost: every change can be undone again";
}

TEST (Undo, StopsBetweenChangesAndReportsItsProgress)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0, R"({"hpfFreq": 90, "compRatio": 3, "saturation": 5})");
    push (rig, { param ("v", "Lead Vox", "hpfFreq", 20, 90), param ("v", "Lead Vox", "compRatio", 2, 3),
                 param ("v", "Lead Vox", "saturation", 0, 5) });
    // The musician presses Stop while the first change goes back.
    plugin->onSend = [&] (const juce::var& m) {
        if (m["type"].toString() == "set_params")
            rig.agent.stop();
    };

    EXPECT_EQ (undo (rig, *plugin, "u1"),
               "done: Undid the last request: put 1 setting back. Stopped, as you asked, before 2 changes could be "
               "taken back; Undo again to take them back.");
    EXPECT_EQ (plugin->messages ("set_params").size(), 1u);
    EXPECT_TRUE (statusTexts (*plugin, "u1").contains ("thinking: Taking back change 1 of 3..."));

    // The next Undo takes back exactly what was left.
    plugin->onSend = nullptr;
    EXPECT_EQ (undo (rig, *plugin, "u2"), "done: Undid the last request: put 2 settings back.");
    EXPECT_EQ (rig.undo.size (project), 0u);
}
