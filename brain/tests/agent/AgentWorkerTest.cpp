/*
 * Drives whole prompts through the agent against a scripted model and checks what reaches the
 * plug-ins, the undo stack and the conversation log. handlePrompt only starts the work, so a test
 * waits for the closing status before it reads results; the agent sends last_request and
 * conversation ahead of that status, so they are already there. Tests of stopping and refusing
 * rely on a held model call or on callbacks that run in the middle of a step, which fixes the
 * timing without sleeps. One project path, set by the rig, keys both the undo stack and the log.
 */
#include "brain/PreferenceMemory.h"

#include "AgentRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// A single edit that names its target by track name; hpfFreq goes from 20 to 90, so a run with it
// leaves exactly one change.
const char* brighter = R"({"instance": "Lead Vox", "params": {"hpfFreq": 90}, "reason": "Clear the rumble"})";

// Keeps the order of sending and drops types it does not list, so other traffic cannot upset the
// sequence a test compares.
juce::StringArray typesOf (FakePlugin& plugin)
{
    juce::StringArray out;
    for (const auto& m : plugin.messages())
    {
        const auto type = m["type"].toString();
        if (type == "prompt_status")
            out.add (m["state"].toString() + " " + m["summary"].toString());
        else if (type == "last_request" || type == "conversation" || type == "set_params")
            out.add (type);
    }
    return out;
}
} // namespace

TEST (AgentWorker, RunsAPromptAndClosesItInOrder)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    rig.session.updateMetrics ("v", json (R"({"lufsS": -20})"));
    // Two turns: a tool call makes the agent ask the model again, and a turn with text alone ends
    // the job.
    rig.model.then (ScriptedModel::calls ({ { "set_plugin_params", brighter } }));
    rig.model.then (ScriptedModel::reply ("I cleaned up the low end of the vocal."));

    rig.agent.handlePrompt ("v", "r1", "  clean up the vocal  ");
    const auto done = AgentRig::finalStatus (*plugin, "r1");
    ASSERT_TRUE (done.isObject());
    EXPECT_EQ (done["state"].toString(), "done");
    EXPECT_EQ (done["summary"].toString(), "I cleaned up the low end of the vocal.");
    EXPECT_EQ (text (done["changes"]), text (json (juce::String (R"([{"target": "Lead Vox)") + dot()
                                                    + R"(Vocal", "param": "hpfFreq", "name": "Low Cut", "unit": "Hz", "from": 20.0, "to": 90.0, "reason": "Clear the rumble"}])")));

    // Each thinking line goes out before its step, so Adjusting precedes set_params, and done
    // comes after everything else.
    EXPECT_EQ (typesOf (*plugin).joinIntoString (" | "),
               "thinking Thinking... | thinking Adjusting plug-in settings... | set_params | thinking Measuring the "
               "result... | last_request | conversation | done I cleaned up the low end of the vocal.");

    EXPECT_EQ (rig.undo.size ("/Users/me/Song.logicx"), 1u);
    const auto last = plugin->messages ("last_request").back();
    EXPECT_EQ (last["requestId"].toString(), "r1");
    EXPECT_EQ (static_cast<int> (last["total"]), 1);
    EXPECT_DOUBLE_EQ (static_cast<double> (last["params"]["hpfFreq"]["to"]), 90.0);

    const auto entries = rig.log.recent ("/Users/me/Song.logicx");
    ASSERT_EQ (entries.size(), 1u);
    // The spaces typed around the prompt are gone in the log, and in the request to the model
    // below.
    EXPECT_EQ (entries[0].prompt, "clean up the vocal");
    EXPECT_EQ (entries[0].track, "Lead Vox");
    EXPECT_EQ (entries[0].changes.size(), 1);

    // The model saw the system text, the declarations and the typed words.
    const auto first = rig.model.requests()[0];
    EXPECT_EQ (first.system, EngineerAgent::systemPrompt (false));
    // Counts the declared tools, so adding or removing one means changing this number.
    EXPECT_EQ (first.tools.size(), 42);
    EXPECT_TRUE (first.allowTools);
    EXPECT_EQ (first.contents.getReference (0)["parts"][0]["text"].toString(), "clean up the vocal");
}

TEST (AgentWorker, RefusesASecondJobWhileOneRuns)
{
    AgentRig rig;
    auto first = rig.add ("v", "Lead Vox", 0);
    auto second = rig.add ("w", "Beat", 1);
    // Holding the first model call keeps the job running for as long as the test needs.
    rig.model.hold();
    rig.agent.handlePrompt ("v", "r1", "make it warmer");
    // Without this wait the checks could run before the worker reached the model.
    ASSERT_TRUE (rig.model.waitForCalls (1));

    rig.agent.handlePrompt ("w", "r2", "and the beat");
    rig.agent.handleUndo ("w", "r3");
    // Read with no wait: the refusal has to be sent before handlePrompt and handleUndo return.
    EXPECT_EQ (statusTexts (*second, "r2"), juce::StringArray ("error: I'm still working on another request. Try again in a moment."));
    EXPECT_EQ (statusTexts (*second, "r3"), juce::StringArray ("error: I'm still working on another request. Try again in a moment."));
    EXPECT_TRUE (rig.agent.isBusy());

    rig.model.release();
    EXPECT_EQ (AgentRig::finalStatus (*first, "r1")["state"].toString(), "done");
    EXPECT_TRUE (rig.agent.waitForIdle (3000));
}

TEST (AgentWorker, KeepsWhatWasChangedWhenARequestFails)
{
    struct Case
    {
        const char* name;
        // Queues the second model turn, which goes wrong after the first has already changed the
        // plug-in.
        std::function<void (ScriptedModel&)> secondStep;
        juce::String summary;
    };
    const Case cases[] = {
        { "the model fails",
          [] (ScriptedModel& m) { m.then (ScriptedModel::failure (LlmResponse::Status::serverError, "VeskEQ's server had a problem (HTTP 500). Try again in a minute.")); },
          "VeskEQ's server had a problem (HTTP 500). Try again in a minute." },
        { "the job throws",
          [] (ScriptedModel& m) { m.then ([] (const LlmRequest&, int) -> LlmResponse { throw std::runtime_error ("boom"); }); },
          "Something went wrong inside the engineer." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AgentRig rig;
        auto plugin = rig.add ("v", "Lead Vox", 0);
        rig.model.then (ScriptedModel::calls ({ { "set_plugin_params", brighter } }));
        c.secondStep (rig.model);

        rig.agent.handlePrompt ("v", "r1", "clean it up");
        const auto done = AgentRig::finalStatus (*plugin, "r1");
        EXPECT_EQ (done["state"].toString(), "error");
        // The cause comes first; the sentence about Undo follows because one change had been made.
        EXPECT_EQ (done["summary"].toString(), c.summary + " Changes made before that are still in place; Undo will take them back.");
        EXPECT_EQ (done["changes"].size(), 1);
        // A failed job is still filed like a finished one: undo entry, last_request and log entry.
        EXPECT_EQ (rig.undo.size ("/Users/me/Song.logicx"), 1u);
        EXPECT_EQ (plugin->messages ("last_request").back()["requestId"].toString(), "r1");
        EXPECT_EQ (rig.log.recent ("/Users/me/Song.logicx").size(), 1u);
    }
}

TEST (AgentWorker, StopsBetweenStepsAndKeepsWhatItDid)
{
    // stop and cancel have the same effect here and differ only in the opening sentence of the
    // summary.
    for (const bool musician : { true, false })
    {
        SCOPED_TRACE (musician ? "stop" : "shutdown");
        AgentRig rig;
        auto plugin = rig.add ("v", "Lead Vox", 0);
        rig.model.then (ScriptedModel::calls ({ { "set_plugin_params", brighter } }));
        // Runs on the agent's side inside the second model call, so the stop lands after step 1
        // and before the tool call returned here is carried out.
        rig.model.then ([&] (const LlmRequest&, int) {
            if (musician)
                rig.agent.stop();
            else
                rig.agent.cancel();
            return ScriptedModel::calls ({ { "set_plugin_params", R"({"instance": "v", "params": {"compRatio": 3}})" } });
        });
        // Would answer a third call; the count of two requests below shows that none came.
        rig.model.always (ScriptedModel::reply ("never asked"));

        rig.agent.handlePrompt ("v", "r1", "clean it up");
        const auto done = AgentRig::finalStatus (*plugin, "r1");
        EXPECT_EQ (done["state"].toString(), "error");
        EXPECT_TRUE (done["summary"].toString().startsWith (musician ? "Stopped, as you asked." : "Stopped because VeskEQ is shutting down."));
        EXPECT_EQ (rig.model.requests().size(), 2u);
        EXPECT_EQ (plugin->messages ("set_params").size(), 1u) << "the call of the stopped step never went out";
        EXPECT_EQ (done["changes"].size(), 1);
        EXPECT_EQ (rig.undo.size ("/Users/me/Song.logicx"), 1u); // the change of step 1 can be undone
    }
}

TEST (AgentWorker, StopIsHonouredBeforeEveryCallOfAStep)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    auto beat = rig.add ("b", "Beat", 1);
    // The musician presses Stop while the first call of the step is being made.
    plugin->onSend = [&] (const juce::var& m) {
        // The type check ties the stop to the first setting sent, not to a status message that may
        // go out earlier.
        if (m["type"].toString() == "set_params")
            rig.agent.stop();
    };
    // Only the first of these three is carried out: the second would reach Beat's plug-in and the
    // third the mixer, and both are checked to be untouched.
    rig.model.then (ScriptedModel::calls ({ { "set_plugin_params", brighter },
                                            { "set_plugin_params", R"({"instance": "b", "params": {"compRatio": 3}})" },
                                            { "set_logic_fader", R"({"track": "Beat", "db": -3})" } }));
    rig.model.always (ScriptedModel::reply ("never asked"));

    rig.agent.handlePrompt ("v", "r1", "clean it up");
    const auto done = AgentRig::finalStatus (*plugin, "r1");
    EXPECT_EQ (done["summary"].toString(),
               "Stopped, as you asked. Changes made before that are still in place; Undo will take them back.");
    EXPECT_TRUE (beat->messages ("set_params").empty()) << "no set_params goes out after Stop";
    EXPECT_TRUE (rig.mixer.moves().isEmpty());
    ASSERT_EQ (done["changes"].size(), 1) << "the status counts only what was done";
    EXPECT_EQ (done["changes"][0]["param"].toString(), "hpfFreq");
    // The job ends without a second turn, so the results of the step are not sent back to the
    // model.
    EXPECT_EQ (rig.model.requests().size(), 1u);
}

TEST (AgentWorker, LeavesNoTraceOfAPromptThatChangedNothing)
{
    AgentRig rig;
    PreferenceMemory preferences (rig.support.file ("preferences.json"), StyleTable::embedded());
    // A preference memory is attached to show that a job without changes writes nothing to its
    // file.
    rig.agent.setPreferenceMemory (&preferences);
    auto plugin = rig.add ("v", "Lead Vox", 0);
    rig.model.then (ScriptedModel::reply ("It already sounds balanced."));

    rig.agent.handlePrompt ("v", "r1", "is the vocal too bright?");
    const auto done = AgentRig::finalStatus (*plugin, "r1");
    EXPECT_EQ (done["summary"].toString(), "It already sounds balanced.");
    EXPECT_EQ (done["changes"].size(), 0);
    EXPECT_FALSE (done.hasProperty ("measures"));
    EXPECT_TRUE (plugin->messages ("last_request").empty());
    EXPECT_EQ (rig.undo.size ("/Users/me/Song.logicx"), 0u);
    // The exchange is still logged, with an empty list of changes; only undo and last_request are
    // skipped.
    const auto entries = rig.log.recent ("/Users/me/Song.logicx");
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].changes.size(), 0);
    EXPECT_FALSE (rig.support.file ("preferences.json").exists());

    // A blank prompt is refused before anything else happens.
    rig.agent.handlePrompt ("v", "r2", "   ");
    EXPECT_EQ (AgentRig::finalStatus (*plugin, "r2")["summary"].toString(), "Type what you'd like done first.");
    // Both counts stay at 1 from the first prompt, so the blank one reached neither the log nor
    // the model.
    EXPECT_EQ (rig.log.recent ("/Users/me/Song.logicx").size(), 1u);
    EXPECT_EQ (rig.model.requests().size(), 1u);
}

TEST (AgentWorker, RecordsARequestFromAnUnregisteredSender)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    auto console = std::make_shared<FakePlugin> (rig.session, FakePlugin::Mode::Silent);
    rig.session.registerConsole ("console-1", console);
    rig.model.then (ScriptedModel::reply ("Nothing to do."));

    rig.agent.handlePrompt ("console-1", "c1", "status?");
    ASSERT_TRUE (AgentRig::finalStatus (*console, "c1").isObject());
    // The sender is a console and not an instance, so there is no track name to log.
    EXPECT_EQ (rig.log.recent ("/Users/me/Song.logicx")[0].track, "");
    EXPECT_EQ (plugin->messages ("conversation").size(), 1u);
    EXPECT_EQ (console->messages ("conversation").size(), 1u);
}

TEST (AgentWorker, WaitsForIdleOnlyAsLongAsAsked)
{
    AgentRig rig;
    EXPECT_TRUE (rig.agent.waitForIdle (3000));

    auto plugin = rig.add ("v", "Lead Vox", 0);
    rig.model.hold(); // a model call that does not look at the cancel flag
    rig.agent.handlePrompt ("v", "r1", "something");
    ASSERT_TRUE (rig.model.waitForCalls (1));
    // Cancelling does not interrupt the held call, so the agent stays busy and the wait of 100 ms
    // has to run out.
    rig.agent.cancel();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (rig.agent.waitForIdle (100));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 100.0);
    rig.model.release();
    EXPECT_TRUE (rig.agent.waitForIdle (3000));
}

TEST (AgentWorker, ListsChangesWithTheirKindWords)
{
    Change param;
    param.kind = ChangeKind::pluginParam;
    param.paramId = "hpfFreq";
    param.targetLabel = "Vox";
    Change levels;
    levels.kind = ChangeKind::levelMap;
    levels.paramId = "levelMap";
    levels.reason = "Quieter bridge";
    Change slot;
    slot.kind = ChangeKind::graphSlot;
    // Works on bare Change values with no agent running; an empty reason leaves the key out.
    const auto list = EngineerAgent::changeList ({ param, levels, slot });
    EXPECT_EQ (list[0]["param"].toString(), "hpfFreq");
    EXPECT_FALSE (list[0].hasProperty ("reason"));
    // The level map and the slot show fixed words in place of paramId; the slot's is empty.
    EXPECT_EQ (list[1]["param"].toString(), "section levels");
    EXPECT_EQ (list[1]["reason"].toString(), "Quieter bridge");
    EXPECT_EQ (list[2]["param"].toString(), "Graph mode slot");
    EXPECT_EQ (keysOf (list[1]).joinIntoString (","), "target,param,name,unit,from,to,reason");
}
