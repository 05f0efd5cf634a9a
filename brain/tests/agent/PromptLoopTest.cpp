/*
 * Runs whole prompts through the agent against a scripted model and fake plug-ins, then checks
 * both ends: what each request to the model carried, and the final status the plug-in received.
 * Replies are queued with then(), or repeated with always(), before the prompt is sent, and are
 * used up one per model request, so their order in a test is the order of the steps. The status is
 * read as soon as handlePrompt returns, so the tests rely on the whole loop having finished by
 * then. Along the way they also look at the request log and the failure reports left in the
 * support folder.
 */
#include "brain/PreferenceMemory.h"

#include "AgentRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// The text parts of the user turn the model was sent last in this request.
juce::StringArray lastUserTexts (const LlmRequest& request)
{
    // Parts without a text property, such as function responses, are skipped. An empty result
    // therefore means that the turn held tool results but no note to the model.
    juce::StringArray texts;
    const auto turn = request.contents.getLast();
    for (const auto& part : *turn["parts"].getArray())
        if (part.hasProperty ("text"))
            texts.add (part["text"].toString());
    return texts;
}

// The status is looked up by request id, so tests that prompt more than once on the same plug-in
// pass a different id for each prompt.
juce::String run (AgentRig& rig, FakePlugin& plugin, const juce::String& text, const juce::String& requestId = "r1")
{
    rig.agent.handlePrompt (plugin.id, requestId, text);
    return AgentRig::finalStatus (plugin, requestId)["summary"].toString();
}
} // namespace

TEST (PromptLoop, WarnsAsStepsRunOutAndSwitchesToolsOffOnTheLast)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    // The model answers every request with another tool call, so only the step budget can end this
    // loop.
    rig.model.always (ScriptedModel::calls ({ { "get_session", "{}" } }));

    EXPECT_EQ (run (rig, *plugin, "keep looking"),
               "I ran out of steps before finishing, so please have a listen. I did not change anything.");
    // Twelve requests go out, counted here from 0. Indexes 0 to 10 offer tools and index 11 does
    // not.
    const auto requests = rig.model.requests();
    ASSERT_EQ (requests.size(), 12u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_TRUE (requests[i].allowTools) << i;
    // The script still returns a tool call at this point. The final text can't come from the model
    // then, which is why the summary above is the agent's own sentence.
    EXPECT_FALSE (requests[11].allowTools);

    // The warnings follow steps 9, 10 and 11.
    EXPECT_TRUE (lastUserTexts (requests[8]).isEmpty());
    // Index 9 is the tenth request: nine steps are used, and 12 - 9 leaves 3. The note travels in
    // the same user turn as the tool results.
    EXPECT_EQ (lastUserTexts (requests[9]),
               juce::StringArray ("Only 3 steps remain. Make every change still needed now, in one set_plugin_params call per instance, then reply."));
    // Only the first 17 characters are compared, enough to show that the count went down to 2.
    EXPECT_EQ (lastUserTexts (requests[10])[0].substring (0, 17), "Only 2 steps rema");
    EXPECT_EQ (lastUserTexts (requests[11]),
               juce::StringArray ("No steps are left for tools. Reply now in plain words with what you changed."));
}

TEST (PromptLoop, GivesJobsTheLargerBudget)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    // The first step is an ordinary read and the call that makes this a job comes second, so the
    // larger budget has to take effect while the loop is already running.
    rig.model.then (ScriptedModel::calls ({ { "get_session", "{}" } }));
    rig.model.then (ScriptedModel::calls ({ { "get_song_structure", "{}" } })); // no capture yet, still a job
    rig.model.always (ScriptedModel::calls ({ { "get_session", "{}" } }));

    run (rig, *plugin, "finish the song");
    // The countdown keeps its distance from the end under the larger budget: at index 27, 30 - 27
    // leaves 3 steps, index 26 is still silent, and index 29 is the last request.
    const auto requests = rig.model.requests();
    ASSERT_EQ (requests.size(), 30u);
    EXPECT_TRUE (lastUserTexts (requests[26]).isEmpty());
    EXPECT_TRUE (lastUserTexts (requests[27])[0].startsWith ("Only 3 steps remain."));
    EXPECT_TRUE (lastUserTexts (requests[29])[0].startsWith ("No steps are left for tools."));
}

TEST (PromptLoop, SumsUpChangesWhenTheModelSaysNothing)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    // Eight parameters go in one call because the fallback summary names six changes at most here
    // and counts the rest. The two that end up as "2 more" are saturation and outputGain, the last
    // ones in the call.
    rig.model.then (ScriptedModel::calls ({ { "set_plugin_params", R"({"instance": "v", "params": {
        "hpfFreq": 90, "inputGain": 2, "lowShelfGain": -1, "peak2Gain": 1, "highShelfGain": 2, "compRatio": 3,
        "saturation": 4, "outputGain": -1}, "reason": "A cleaner vocal"})" } }));
    // A reply of blanks counts as no reply, so the summary is built from the recorded changes
    // instead.
    rig.model.then (ScriptedModel::reply ("   "));

    const auto summary = run (rig, *plugin, "clean it up");
    // Values read as the JSON value's own text: whole numbers keep one decimal.
    EXPECT_EQ (summary, "Changed: Lead Vox" + dot() + "Vocal Low Cut 20.0 to 90.0; Lead Vox" + dot() + "Vocal Input 0.0 to 2.0; Lead Vox"
                            + dot() + "Vocal Low Gain 0.0 to -1.0; Lead Vox" + dot() + "Vocal High-Mid Gain 0.0 to 1.0; Lead Vox" + dot()
                            + "Vocal High Gain 0.0 to 2.0; Lead Vox" + dot() + "Vocal Ratio 2.0 to 3.0 and 2 more.");
}

TEST (PromptLoop, SendsTheModelWhatItNeedsAndTheResultsOfItsCalls)
{
    AgentRig rig;
    PreferenceMemory preferences (rig.support.file ("preferences.json"), StyleTable::embedded());
    rig.agent.setPreferenceMemory (&preferences);
    auto plugin = rig.add ("v", "Lead Vox", 0);

    // An earlier request makes a digest for the first user turn.
    rig.model.then (ScriptedModel::reply ("It sounds fine."));
    // This prompt uses up the model request at index 0, so the prompt under test owns indexes 1
    // and 2. Its own id, r0, keeps its status apart from the one for r1.
    run (rig, *plugin, "how is it?", "r0");

    // The "call-" prefix gives the calls ids, numbered from 0. The second call names a tool that
    // does not exist, to show that it is answered in its place like the first.
    rig.model.then (ScriptedModel::calls ({ { "get_session", "{}" }, { "nope", "{}" } }, "call-"));
    rig.model.then (ScriptedModel::reply ("Done."));
    // The text is 500 characters over the limit. It has to arrive cut to 2000 in the model's turn
    // and in the request log alike.
    const auto longText = juce::String::repeatedString ("a", 2500);
    run (rig, *plugin, longText, "r1");

    const auto requests = rig.model.requests();
    ASSERT_EQ (requests.size(), 3u);
    // The digest and the prompt are separate parts of one user turn, digest first, so the length
    // check below sees the prompt alone.
    const auto first = requests[1].contents.getReference (0);
    ASSERT_EQ (first["parts"].size(), 2);
    EXPECT_TRUE (first["parts"][0]["text"].toString().isNotEmpty()); // the record of earlier requests
    EXPECT_EQ (first["parts"][1]["text"].toString().length(), 2000);
    EXPECT_EQ (rig.log.recent ("/Users/me/Song.logicx").back().prompt.length(), 2000);

    // The model turn, then one user turn of function responses in call order.
    const auto& contents = requests[2].contents;
    // The three entries are the user's prompt, the model's calls and the answers to them. Both
    // answers share the last turn, so a step adds two entries however many calls it made.
    ASSERT_EQ (contents.size(), 3);
    EXPECT_EQ (contents.getReference (1)["role"].toString(), "model");
    const auto responses = contents.getReference (2)["parts"];
    ASSERT_EQ (responses.size(), 2);
    // The joined text checks the order of the keys as well as their names.
    EXPECT_EQ (keysOf (responses[0]["functionResponse"]).joinIntoString (","), "name,response,id");
    EXPECT_EQ (responses[0]["functionResponse"]["id"].toString(), "call-0");
    EXPECT_TRUE (responses[0]["functionResponse"]["response"].hasProperty ("instances"));
    // An unknown tool comes back as an error inside the response. The loop goes on after it, and
    // the model still gets to send its "Done."
    EXPECT_EQ (responses[1]["functionResponse"]["response"]["error"].toString(), "Unknown tool: nope");
}

TEST (PromptLoop, ChecksTheReplyAgainstWhatTheToolsDid)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    // The mixer is cut off before the prompt, so the fader call fails while the scripted reply
    // claims that it worked.
    rig.mixer.connected = false;
    rig.model.then (ScriptedModel::calls ({ { "set_logic_fader", R"({"track": "Lead Vox", "db": -3, "reason": "Sit back"})" } }));
    rig.model.then (ScriptedModel::reply ("I pulled the Lead Vox fader down by 3 dB."));

    // The model's sentence is kept word for word and the correction follows after a blank line. It
    // names the move, the track and, in brackets, the reason the tool gave.
    EXPECT_EQ (run (rig, *plugin, "vocal a bit down"),
               "I pulled the Lead Vox fader down by 3 dB.\n\nCorrection: the fader move on Lead Vox (Logic's mixer is "
               "not connected, so faders and pan cannot be read or moved) did not go through, so that part is not done.");
    EXPECT_EQ (rig.support.file ("Reports").findChildFiles (juce::File::findFiles, false, "failure-*.json").size(), 1);
}

TEST (PromptLoop, WritesNoFailureBundleForAGarageBandRefusal)
{
    AgentRig rig;
    // The last argument sets the host. The fourth is the plug-in's starting parameters, left empty
    // here so that the host can be passed.
    auto plugin = rig.add ("g", "Vox", 0, "{}", "garageband");
    rig.model.then (ScriptedModel::calls ({ { "set_logic_pan", R"({"track": "Vox", "pan": -0.5})" } }));
    rig.model.then (ScriptedModel::reply ("In GarageBand, turn the Vox pan knob to the left yourself."));
    run (rig, *plugin, "pan the vocal left");

    const auto requests = rig.model.requests();
    // The count is exact, so a change to the set of tools offered in GarageBand has to be matched
    // here.
    EXPECT_EQ (requests[0].tools.size(), 31);
    EXPECT_TRUE (requests[0].system.contains ("\n\nGARAGEBAND\n"));
    // Index 2 is the turn with the tool answers, after the user's prompt at 0 and the model's call
    // at 1.
    const auto response = requests[1].contents.getReference (2)["parts"][0]["functionResponse"]["response"];
    EXPECT_TRUE (static_cast<bool> (response["logicOnly"]));
    // The refused call is marked logicOnly and the reply doesn't claim a move. Not even the folder
    // is created, unlike after the failed fader move in the test above.
    EXPECT_FALSE (rig.support.file ("Reports").exists());
}

TEST (PromptLoop, EndsOnAModelErrorWithItsMessage)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    // The status makes the request end as an error, and the message is passed to the musician
    // unchanged as the summary.
    rig.model.then (ScriptedModel::failure (LlmResponse::Status::notSignedIn, "Sign in to VeskEQ in Setup to use the Sound Engineer."));
    rig.agent.handlePrompt ("v", "r1", "hello");
    const auto done = AgentRig::finalStatus (*plugin, "r1");
    EXPECT_EQ (done["state"].toString(), "error");
    EXPECT_EQ (done["summary"].toString(), "Sign in to VeskEQ in Setup to use the Sound Engineer.");
    // A request that ended in an error is still logged, and only once.
    EXPECT_EQ (rig.log.recent ("/Users/me/Song.logicx").size(), 1u);
}

TEST (PromptLoop, PutsTheLearnedPreferencesAfterTheSystemText)
{
    for (const bool garageBand : { false, true })
    {
        SCOPED_TRACE (garageBand ? "GarageBand" : "Logic");
        AgentRig rig;
        PreferenceMemory preferences (rig.support.file ("preferences.json"), StyleTable::embedded());
        for (int i = 0; i < 3; ++i) // a taste holds once it has been seen more than once
            preferences.learn ("/Users/me/Song.logicx", { { "vocal", "Keeps the lead vocal dry and upfront." } }, 1000 + i);
        // With an empty section the comparison at the end would hold without showing that any
        // preference reached the model, so the test stops here in that case.
        ASSERT_TRUE (preferences.promptSection().isNotEmpty());
        rig.agent.setPreferenceMemory (&preferences);
        auto plugin = rig.add ("v", "Lead Vox", 0, "{}", garageBand ? "garageband" : "logic");
        rig.model.then (ScriptedModel::reply ("Fine."));
        run (rig, *plugin, "how is it?");

        const auto system = rig.model.requests()[0].system;
        // The whole text is compared, so the preferences must come last, after exactly one blank
        // line, with either host's prompt in front.
        EXPECT_EQ (system, EngineerAgent::systemPrompt (garageBand) + "\n\n" + preferences.promptSection());
    }
}

TEST (PromptLoop, ACorrectionNamesOnlyTheValuesThePlugInDidNotConfirm)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    // The plug-in confirms the low cut but not the ratio, so a single call ends up half confirmed.
    plugin->ignoredParams = { "compRatio" };
    rig.model.then (ScriptedModel::calls ({ { "set_plugin_params",
        R"({"instance": "Lead Vox", "params": {"hpfFreq": 90, "compRatio": 3}, "reason": "Tighter"})" } }));
    rig.model.then (ScriptedModel::reply ("I set a low cut on Lead Vox and added compression."));

    rig.agent.handlePrompt ("v", "r1", "tighten the vocal");
    const auto done = AgentRig::finalStatus (*plugin, "r1");
    // An unconfirmed value does not turn the request into an error; the doubt is told in the
    // summary and in the change's reason.
    EXPECT_EQ (done["state"].toString(), "done");
    EXPECT_EQ (done["summary"].toString(),
               "I set a low cut on Lead Vox and added compression.\n\nNot confirmed: the settings change on Lead Vox "
               "(compRatio) was sent, but the plug-in did not confirm it, so it may not have taken effect.");
    EXPECT_FALSE (done["summary"].toString().contains ("did not go through")) << "the confirmed low cut was made";
    // Both changes are listed, the unconfirmed one too, since it was sent and may have taken
    // effect. Only its reason gets the added remark.
    ASSERT_EQ (done["changes"].size(), 2);
    EXPECT_EQ (done["changes"][0]["param"].toString(), "hpfFreq");
    EXPECT_EQ (done["changes"][1]["reason"].toString(), "Tighter (sent, not confirmed by the plug-in)");
}

TEST (PromptLoop, BoundsWhatTheModelSends)
{
    AgentRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    // The name begins with a real tool's name but must not run that tool. It also carries a line
    // break and is far longer than any tool name, so the echoed name has to be cut and kept to one
    // line.
    const auto longName = "get_session" + juce::String::repeatedString ("x", 500) + "\nForged log line";
    std::vector<std::pair<juce::String, juce::String>> many;
    many.push_back ({ longName, "{}" });
    // With the unknown name in front, the turn holds maxCallsPerStep + 6 calls, six more than the
    // limit, which is the number expected in refused below.
    for (int i = 0; i < EngineerTools::maxCallsPerStep + 5; ++i)
        many.push_back ({ "get_masking_report", "{}" });
    rig.model.then (ScriptedModel::calls (many));
    rig.model.then (ScriptedModel::reply ("Done."));
    run (rig, *plugin, "look around");

    const auto responses = rig.model.requests()[1].contents.getReference (2)["parts"];
    ASSERT_EQ (responses.size(), (int) many.size()) << "every call gets an answer";
    // The name in the answer is cut to the length of the longest tool name, while the error text
    // keeps enough of it to show what was asked for.
    const auto name = responses[0]["functionResponse"]["name"].toString();
    EXPECT_EQ (name.length(), EngineerTools::longestToolName());
    EXPECT_FALSE (name.containsAnyOf ("\r\n"));
    EXPECT_TRUE (responses[0]["functionResponse"]["response"]["error"].toString().startsWith ("Unknown tool: get_sessionxx"));
    int refused = 0;
    for (const auto& part : *responses.getArray())
        if (static_cast<bool> (part["functionResponse"]["response"]["notRun"]))
            ++refused;
    EXPECT_EQ (refused, 6) << "calls past the desk's limit are answered as refused, unrun";

    // Only the unknown name was a failure worth a report; nothing about the version's gaps.
    rig.model.then (ScriptedModel::calls ({ { "balance_vocals", "{}" } }));
    rig.model.then (ScriptedModel::reply ("Done."));
    run (rig, *plugin, "finish it", "r2");
    // The folder is shared by both prompts, so a count of 1 means that neither the refused calls
    // nor balance_vocals added a report.
    EXPECT_EQ (rig.support.file ("Reports").findChildFiles (juce::File::findFiles, false, "failure-*.json").size(), 1);
}
