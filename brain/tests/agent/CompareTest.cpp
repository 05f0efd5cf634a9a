/*
 * Drives the agent's compare switch, which either sets the last request's changes aside or plays
 * the mix dry, and checks the values and messages each fake plug-in ends up with. Most tests first
 * run a scripted prompt through request() so there is something to set aside, then call
 * handleCompare() with an instance id, on or off, and the dry flag. The switch finishes in the
 * background, so settles() has to come before its results are read.
 */
#include "AgentRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Runs one prompt whose first step makes these tool calls.
void request (AgentRig& rig, FakePlugin& sender, const juce::String& requestId,
              std::vector<std::pair<juce::String, juce::String>> calls)
{
    rig.model.then (ScriptedModel::calls (std::move (calls)));
    rig.model.then (ScriptedModel::reply ("Done."));
    rig.agent.handlePrompt (sender.id, requestId, "do it");
    ASSERT_EQ (AgentRig::finalStatus (sender, requestId)["state"].toString(), "done");
    // A compare switched on during a job is ignored, so the agent must be idle before a test goes
    // on. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE (rig.agent.waitForIdle (3000));
}

double valueIn (AgentRig& rig, const juce::String& id, const juce::String& param)
{
    const auto instance = rig.session.find (id);
    // The id must belong to an added plug-in and the parameter to its specs, since both results
    // are dereferenced directly.
    return instance->valueOf (*instance->findSpec (param));
}

bool settles (AgentRig& rig)
{
    // Makes up to 500 polls with 2 ms between them, so a stuck switch gives up after roughly a
    // second, while an idle agent returns at once.
    for (int i = 0; i < 500; ++i)
    {
        if (! rig.agent.isBusy())
            return true;
        juce::Thread::sleep (2);
    }
    return false;
}

juce::var lastOf (FakePlugin& plugin, const char* type)
{
    const auto all = plugin.messages (type);
    // With no message of that type the result is a void var, whose fields read as 0, false or
    // empty text.
    return all.empty() ? juce::var() : all.back();
}

const char* setBoth = R"({"instance": "Vox", "params": {"hpfFreq": 90, "compRatio": 3}, "reason": "r"})";
const char* setBeat = R"({"instance": "Beat", "params": {"saturation": 10}, "reason": "r"})";
} // namespace

TEST (Compare, SetsTheLastRequestAsideAndBringsItBack)
{
    AgentRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    auto beat = rig.add ("b", "Beat", 1);
    request (rig, *vox, "r1", { { "set_plugin_params", setBoth }, { "set_plugin_params", setBeat } });

    // Each instance hears about all three changes, and gets only its own.
    const auto voxLast = lastOf (*vox, "last_request");
    EXPECT_EQ (static_cast<int> (voxLast["total"]), 3);
    EXPECT_EQ (static_cast<int> (lastOf (*beat, "last_request")["total"]), 3);
    EXPECT_EQ (keysOf (voxLast["params"]).joinIntoString (","), "hpfFreq,compRatio");
    EXPECT_EQ (keysOf (lastOf (*beat, "last_request")["params"]).joinIntoString (","), "saturation");

    rig.agent.handleCompare ("v", true, false);
    ASSERT_TRUE (settles (rig));
    // 20 and 0 are the values from before the request. Beat moves too, although v made the switch.
    EXPECT_EQ (valueIn (rig, "v", "hpfFreq"), 20.0);
    EXPECT_EQ (valueIn (rig, "b", "saturation"), 0.0);
    EXPECT_TRUE (static_cast<bool> (lastOf (*beat, "last_request")["comparing"]));

    // Only the owner switches it, and not to the other mode.
    rig.agent.handleCompare ("b", false, false);
    rig.agent.handleCompare ("v", true, true);
    ASSERT_TRUE (settles (rig));
    EXPECT_EQ (valueIn (rig, "v", "hpfFreq"), 20.0);
    EXPECT_TRUE (vox->messages ("dry").empty());

    rig.agent.handleCompare ("v", false, false);
    ASSERT_TRUE (settles (rig));
    EXPECT_EQ (valueIn (rig, "v", "hpfFreq"), 90.0);
    EXPECT_EQ (valueIn (rig, "b", "saturation"), 10.0);
    EXPECT_FALSE (static_cast<bool> (lastOf (*vox, "last_request")["comparing"]));
}

TEST (Compare, PutsTheMixBackBeforeANewPromptWorks)
{
    AgentRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    request (rig, *vox, "r1", { { "set_plugin_params", setBoth } });
    rig.agent.handleCompare ("v", true, false);
    ASSERT_TRUE (settles (rig));
    ASSERT_EQ (valueIn (rig, "v", "hpfFreq"), 20.0);

    // The next prompt's first tool sees the real settings again.
    double seenByTool = 0.0;
    // Both locals start with values that fail the checks below, so a model step that never ran
    // cannot pass.
    bool comparingWhenToolRan = true;
    rig.model.then ([&] (const LlmRequest&, int) {
        seenByTool = valueIn (rig, "v", "hpfFreq");
        comparingWhenToolRan = static_cast<bool> (lastOf (*vox, "last_request")["comparing"]);
        return ScriptedModel::reply ("Sounds right.");
    });
    rig.agent.handlePrompt ("v", "r2", "how is it now?");
    ASSERT_TRUE (AgentRig::finalStatus (*vox, "r2").isObject());
    EXPECT_EQ (seenByTool, 90.0);
    EXPECT_FALSE (comparingWhenToolRan);

    // A compare switched on while a job runs is ignored.
    rig.model.hold();
    rig.agent.handlePrompt ("v", "r3", "again");
    ASSERT_TRUE (rig.model.waitForCalls (2));
    rig.agent.handleCompare ("v", true, false);
    // The held model keeps r3 running up to here, so the compare above lands in the middle of a
    // job. The release has to come before the wait for r3's final status.
    rig.model.release();
    ASSERT_TRUE (AgentRig::finalStatus (*vox, "r3").isObject());
    ASSERT_TRUE (settles (rig));
    EXPECT_EQ (valueIn (rig, "v", "hpfFreq"), 90.0);
}

TEST (Compare, FollowsAPluginThatReconnectedAndNamesWhatItCannotSwitch)
{
    AgentRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    request (rig, *vox, "r1", { { "set_plugin_params", setBoth } });

    // The same plug-in, back with a new id on the same track in the same mode.
    auto again = rig.add ("v2", "Vox", 0);
    const auto message = rig.agent.lastRequestMessage ("v2");
    // v2 gets the changes recorded for v, so nothing is left to report as not switched. An unknown
    // id gets a void message.
    EXPECT_EQ (keysOf (message["params"]).joinIntoString (","), "hpfFreq,compRatio");
    EXPECT_EQ (message["notSwitched"].size(), 0);
    EXPECT_TRUE (rig.agent.lastRequestMessage ("nobody").isVoid());
}

TEST (Compare, ListensDryAtMatchedLoudness)
{
    AgentRig rig;
    auto master = rig.add ("m", "Stereo Out", 2);
    auto vox = rig.add ("v", "Vox", 0);
    auto beat = rig.add ("b", "Beat", 1);
    rig.session.updateMetrics ("m", json (R"({"lufsS": -10, "dryLufsS": -12})"));
    rig.session.updateMetrics ("v", json (R"({"lufsS": -19, "dryLufsS": -20, "dryUnavailable": true})"));
    rig.session.updateMetrics ("b", json (R"({"lufsS": -19, "dryLufsS": -20})"));

    // No prompt has run in this test, so dry listening does not depend on a last request.
    rig.agent.handleCompare ("v", true, true);
    ASSERT_TRUE (settles (rig));
    EXPECT_DOUBLE_EQ (static_cast<double> (lastOf (*master, "dry")["trimDb"]), -3.0);
    EXPECT_TRUE (static_cast<bool> (lastOf (*master, "dry")["active"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (lastOf (*vox, "dry")["trimDb"]), 0.0);
    const auto last = lastOf (*vox, "last_request");
    EXPECT_TRUE (static_cast<bool> (last["dry"]["active"]));
    EXPECT_TRUE (static_cast<bool> (last["dry"]["levelMatched"]));
    // Vox is the only one whose metrics say dryUnavailable, which makes the count 1.
    EXPECT_EQ (last["notSwitched"][0].toString(), "1 track in Graph mode");

    // A plug-in that says hello while dry is on is told first.
    auto late = rig.add ("k", "Keys", 1);
    const auto message = rig.agent.lastRequestMessage ("k");
    EXPECT_TRUE (message.isObject());
    EXPECT_DOUBLE_EQ (static_cast<double> (lastOf (*late, "dry")["trimDb"]), 0.0);

    // The owner going away ends it for everyone.
    rig.agent.handleCompare ("v", false, false);
    // The off call carries a false dry flag and still ends dry listening, so the flag need not
    // match the running mode.
    ASSERT_TRUE (settles (rig));
    EXPECT_FALSE (static_cast<bool> (lastOf (*master, "dry")["active"]));
    // A trim left at -3 would keep the normal mix too quiet, so it has to return to 0.
    EXPECT_DOUBLE_EQ (static_cast<double> (lastOf (*master, "dry")["trimDb"]), 0.0);
}

TEST (Compare, UsesNoStaleMetersForTheDryTrim)
{
    AgentRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    rig.agent.handleCompare ("v", true, true);
    // No metrics were fed in, so there is nothing to match: dry still switches on, at 0 dB and
    // marked as not level matched.
    ASSERT_TRUE (settles (rig));
    EXPECT_TRUE (static_cast<bool> (lastOf (*vox, "dry")["active"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (lastOf (*vox, "dry")["trimDb"]), 0.0);
    EXPECT_FALSE (static_cast<bool> (lastOf (*vox, "last_request")["dry"]["levelMatched"]));
}

TEST (Compare, IsReleasedWhenTheBrainShutsDown)
{
    AgentRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    request (rig, *vox, "r1", { { "set_plugin_params", setBoth } });
    rig.agent.handleCompare ("v", true, false);
    ASSERT_TRUE (settles (rig));
    ASSERT_EQ (valueIn (rig, "v", "hpfFreq"), 20.0);

    EXPECT_TRUE (rig.agent.releaseForShutdown (3000));
    // The value is read without settles(), so the restore must be complete when
    // releaseForShutdown() returns.
    EXPECT_EQ (valueIn (rig, "v", "hpfFreq"), 90.0);
}

TEST (Compare, AgainstASilentPlugInSettlesWithinItsBudget)
{
    AgentRig rig;
    auto vox = rig.add ("v", "Vox", 0);
    request (rig, *vox, "r1", { { "set_plugin_params",
        R"({"instance": "Vox", "reason": "r", "params": {"hpfFreq": 90, "compRatio": 3, "saturation": 5, "inputGain": 2,
            "outputGain": -2, "lowShelfGain": 1, "peak2Gain": 1, "highShelfGain": 2, "spaceReverbMix": 10,
            "spaceDelayMix": 5, "width": 110, "limiterGain": 3}})" } });
    // All twelve changes must be on record, or the check for fewer than 12 messages below would
    // prove nothing.
    ASSERT_EQ (static_cast<int> (lastOf (*vox, "last_request")["total"]), 12);

    // The plug-in goes silent only now, because the request above needs its answers to finish as
    // done. Clearing its messages makes the count below cover the compare alone.
    vox->mode = FakePlugin::Mode::Silent;
    vox->clear();
    rig.agent.setRestoreBudget (200);
    // Twelve separate waits of 200 would add up to 2400, while one shared budget ends the switch
    // at about 200 and leaves some changes unsent.
    rig.agent.handleCompare ("v", true, false);
    ASSERT_TRUE (settles (rig));
    EXPECT_LT (vox->messages ("set_params").size(), 12u) << "one budget for the whole switch, not one per change";
    EXPECT_TRUE (lastOf (*vox, "last_request")["error"].toString().contains ("did not answer in time"));
}
