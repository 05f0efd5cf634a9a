/*
 * Drives three tools by name, with JSON text as arguments: one sets plug-in parameters, one sets
 * modes and one applies a detected key. The tests compare the JSON reply with the messages a fake
 * plug-in received, the session's values and the recorded changes. They first add instances to a
 * DeskRig with an id, a track name, a mode number (0 shows up as Vocal, 1 as Track) and optional
 * starting values. The change list grows over the calls on one rig, so several tests build a fresh
 * rig for a separate scenario.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Numbers the ids so that no two entries share a key and the object really holds n of them:
// manyParams (2) gives {"p0": 1, "p1": 1}.
juce::String manyParams (int n)
{
    juce::StringArray entries;
    for (int i = 0; i < n; ++i)
        entries.add ("\"p" + juce::String (i) + "\": 1");
    return "{" + entries.joinIntoString (", ") + "}";
}

// Reads what the session holds rather than what a reply claims. Both lookups are dereferenced
// unchecked, so the id must have been added and the parameter must exist.
double valueIn (DeskRig& rig, const juce::String& id, const juce::String& param)
{
    const auto instance = rig.session.find (id);
    return instance->valueOf (*instance->findSpec (param));
}
} // namespace

TEST (SetPluginParams, AppliesConfirmsAndRecordsOneChangePerParameter)
{
    DeskRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0, R"({"hpfFreq": 50, "compRatio": 3})");
    rig.tools.useRequest ("compress it hard"); // the do-no-harm caps stay out of this test

    // Each parameter takes a different path: a plain change, a value above the range, a flat
    // spelling of a key, a number sent as text, a parameter idle in this mode, an unknown id and
    // an unknown choice. The \n stays an escape inside the raw string, so the JSON parser turns it
    // into a line break within the reason.
    const auto result = rig.call ("set_plugin_params", R"({"instance": "Lead Vox",
        "params": {"hpfFreq": 90, "compRatio": 50, "key": "Db", "inputGain": "2.5", "width": 110, "bogus": 1, "scale": "Phrygian"},
        "reason": "Clean up the low end\nand tame peaks", "reasons": {"compRatio": "More control"}})");
    // Joining the keys pins their order as well as their presence, and shows that the reply
    // carries no error although two parameters were rejected.
    EXPECT_EQ (keysOf (result).joinIntoString (","), "instance,target,applied,rejected,warnings");
    EXPECT_EQ (result["target"].toString(), "Lead Vox" + dot() + "Vocal");

    const auto applied = result["applied"];
    // Rejected ids are absent here, and mix, which the request never named, comes after the
    // requested ones.
    EXPECT_EQ (keysOf (applied).joinIntoString (","), "hpfFreq,compRatio,key,inputGain,width,mix");
    EXPECT_EQ (keysOf (applied["hpfFreq"]).joinIntoString (","), "name,from,to");
    EXPECT_EQ (applied["hpfFreq"]["name"].toString(), "Low Cut");
    EXPECT_DOUBLE_EQ (static_cast<double> (applied["hpfFreq"]["from"]), 50.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (applied["hpfFreq"]["to"]), 90.0);
    // The request for 50 is applied as 20, the top of the range, and flagged instead of rejected.
    EXPECT_TRUE (static_cast<bool> (applied["compRatio"]["clampedToRange"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (applied["compRatio"]["to"]), 20.0);
    EXPECT_EQ (applied["key"]["to"].toString(), "C#");
    // The expected text is parsed and printed again so that both sides have the same formatting
    // and only the content is compared.
    EXPECT_EQ (text (result["rejected"]),
               text (json (R"([{"param": "bogus", "reason": "unknown parameter id for this plug-in"},
                               {"param": "scale", "reason": "expected one of the choice names or an index"}])")));
    // A parameter without effect in the current mode is still applied; width is in the applied
    // list as well as in this warning.
    EXPECT_EQ (result["warnings"][0].toString(),
               "width has no effect while Lead Vox is in Vocal mode; it keeps the value for if the mode changes.");

    // One set_params with everything that changed, confirmed by the plug-in.
    ASSERT_EQ (plugin->messages ("set_params").size(), 1u);
    EXPECT_EQ (valueIn (rig, "v", "hpfFreq"), 90.0);
    EXPECT_EQ (valueIn (rig, "v", "mix"), 100.0); // the key change switched tuning on

    const auto& changes = rig.changes.changes();
    // Five accepted parameters plus the added mix make six. The assertion stops the test before
    // changes[5] could read past the end.
    ASSERT_EQ (changes.size(), 6u);
    EXPECT_EQ (changes[0].kind, ChangeKind::pluginParam);
    EXPECT_EQ (changes[0].paramId, "hpfFreq");
    EXPECT_EQ (changes[0].from, 50.0);
    EXPECT_EQ (changes[0].to, 90.0);
    EXPECT_EQ (changes[0].targetLabel, "Lead Vox" + dot() + "Vocal");
    EXPECT_EQ (changes[0].instanceTrack, "Lead Vox");
    // The line break in the reason is recorded as a space. An entry under "reasons" replaces the
    // general reason for its own parameter only, as compRatio shows next.
    EXPECT_EQ (changes[0].reason, "Clean up the low end and tame peaks");
    EXPECT_EQ (changes[1].reason, "More control");
    EXPECT_EQ (changes[5].paramId, "mix");
    EXPECT_EQ (changes[5].reason, "Clean up the low end and tame peaks");
}

TEST (SetPluginParams, ChecksTheSizeOfTheRequest)
{
    DeskRig rig;
    rig.add ("v", "Lead Vox", 0);
    // An empty object is refused with the same words that demand an object, so a call must name at
    // least one parameter.
    EXPECT_EQ (rig.call ("set_plugin_params", R"({"instance": "v", "params": {}})")["error"].toString(),
               "'params' must be an object mapping parameter ids to values.");
    // 65 and 64 are the two sides of the limit. With 65 the call is refused for its size; with 64
    // it reaches the check of the single ids.
    EXPECT_EQ (rig.call ("set_plugin_params", "{\"instance\": \"v\", \"params\": " + manyParams (65) + "}")["error"].toString(),
               "Too many parameters in one call.");
    const auto sixtyFour = rig.call ("set_plugin_params", "{\"instance\": \"v\", \"params\": " + manyParams (64) + "}");
    EXPECT_EQ (sixtyFour["error"].toString(), "No parameter was applied."); // accepted, then every id rejected
    EXPECT_EQ (sixtyFour["rejected"].size(), 64);
}

TEST (SetPluginParams, TreatsValuesWithinToleranceAsUnchanged)
{
    DeskRig rig;
    // Mix starts at 0 so that the second call shows a Track instance leaving it there, not a mix
    // that was already up.
    auto plugin = rig.add ("t", "Beat", 1, R"({"saturation": 50, "mix": 0})");

    // 50.005 is 0.005 away from the stored 50, inside the tolerance, and C is the key the instance
    // already has.
    auto result = rig.call ("set_plugin_params", R"({"instance": "Beat", "params": {"saturation": 50.005, "key": "C"}})");
    EXPECT_FALSE (result.hasProperty ("error"));
    EXPECT_EQ (keysOf (result["applied"]["saturation"]).joinIntoString (","), "name,value,unchanged");
    // The reply gives the value held, 50, not the 50.005 that was asked for.
    EXPECT_DOUBLE_EQ (static_cast<double> (result["applied"]["saturation"]["value"]), 50.0);
    EXPECT_TRUE (static_cast<bool> (result["applied"]["key"]["unchanged"]));
    // When everything is unchanged the call succeeds without sending a message or recording a
    // change.
    EXPECT_TRUE (plugin->messages ("set_params").empty());
    EXPECT_TRUE (rig.changes.changes().empty());

    // A Track instance gets no automatic tuning mix; 50.02 is past the tolerance of 0.01.
    result = rig.call ("set_plugin_params", R"({"instance": "Beat", "params": {"saturation": 50.02, "retuneSpeed": 5}})");
    EXPECT_EQ (keysOf (result["applied"]).joinIntoString (","), "saturation,retuneSpeed");
    ASSERT_EQ (rig.changes.changes().size(), 2u);
}

TEST (SetPluginParams, SwitchesTuningOnOnlyWhenTheRequestLeavesTheMixAlone)
{
    DeskRig rig;
    rig.add ("v", "Lead Vox", 0);
    auto result = rig.call ("set_plugin_params", R"({"instance": "v", "params": {"retuneSpeed": 5}})");
    EXPECT_EQ (keysOf (result["applied"]).joinIntoString (","), "retuneSpeed,mix");
    // Without a reason in the request the added mix change explains itself; a reason given by the
    // caller would take its place, as in the first test.
    EXPECT_EQ (rig.changes.changes()[1].reason, "Switched tuning on so the correction is heard");

    DeskRig named;
    named.add ("v", "Lead Vox", 0);
    result = named.call ("set_plugin_params", R"({"instance": "v", "params": {"retuneSpeed": 5, "mix": 40}})");
    EXPECT_EQ (keysOf (result["applied"]).joinIntoString (","), "retuneSpeed,mix");
    // The list of applied keys is the same as in the automatic case, so only the value tells them
    // apart: the requested 40 stands instead of the automatic 100.
    EXPECT_EQ (valueIn (named, "v", "mix"), 40.0);
}

TEST (SetPluginParams, RecordsAndReportsValuesTheInstanceDidNotConfirm)
{
    DeskRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    // The fake confirms the other parameters of the same message but not this one.
    plugin->ignoredParams = { "compRatio" };

    // Partly confirmed: what was made is done, the rest is reported as sent but
    // unconfirmed, and the call as a whole is no failure.
    auto result = rig.call ("set_plugin_params", R"({"instance": "v", "params": {"hpfFreq": 90, "compRatio": 3, "saturation": 5}, "reason": "Tighter"})");
    EXPECT_EQ (keysOf (result).joinIntoString (","), "instance,target,applied,unconfirmed,unconfirmedNote");
    EXPECT_EQ (keysOf (result["applied"]).joinIntoString (","), "hpfFreq,saturation");
    EXPECT_EQ (keysOf (result["unconfirmed"]).joinIntoString (","), "compRatio");
    EXPECT_TRUE (static_cast<bool> (result["unconfirmed"]["compRatio"]["sentNotConfirmed"]));
    EXPECT_TRUE (result["unconfirmedNote"].toString().contains ("It did not confirm compRatio in time"));

    // Undo must be able to put back what may have reached the plug-in.
    const auto& changes = rig.changes.changes();
    // The unconfirmed change keeps its place in the request order, between the two confirmed ones,
    // and its "from" is the value before the call.
    ASSERT_EQ (changes.size(), 3u);
    EXPECT_EQ (changes[1].paramId, "compRatio");
    EXPECT_EQ (changes[1].from, 2.0);
    EXPECT_EQ (changes[1].reason, "Tighter (sent, not confirmed by the plug-in)");

    DeskRig silent;
    auto quiet = silent.add ("v", "Lead Vox", 0);
    // With no confirmation at all the reply gains an error, yet the change is still recorded
    // because the value may have arrived.
    quiet->mode = FakePlugin::Mode::Silent;
    result = silent.call ("set_plugin_params", R"({"instance": "v", "params": {"hpfFreq": 90}})");
    EXPECT_EQ (keysOf (result).joinIntoString (","), "instance,target,error,applied,unconfirmed");
    EXPECT_TRUE (result["error"].toString().contains ("The values were sent"));
    EXPECT_EQ (silent.changes.changes().size(), 1u);

    DeskRig gone;
    auto refusing = gone.add ("v", "Lead Vox", 0);
    // Here the send itself fails, so nothing can have reached the plug-in and, unlike in the
    // silent case, nothing is recorded.
    refusing->mode = FakePlugin::Mode::Refuse;
    result = gone.call ("set_plugin_params", R"({"instance": "v", "params": {"hpfFreq": 90}})");
    EXPECT_EQ (result["error"].toString(), "Lead Vox" + dot() + "Vocal is no longer connected; nothing was changed.");
    EXPECT_TRUE (gone.changes.changes().empty());

    // The failed send left the session's value as it was, so the same call sends again.
    EXPECT_EQ (valueIn (gone, "v", "hpfFreq"), 20.0);
    refusing->mode = FakePlugin::Mode::Confirm;
    // Clearing the log makes the count below cover the second call alone.
    refusing->clear();
    result = gone.call ("set_plugin_params", R"({"instance": "v", "params": {"hpfFreq": 90}})");
    EXPECT_EQ (refusing->messages ("set_params").size(), 1u);
    // Had the session kept 90 after the failed send, this call would have found no difference and
    // sent nothing.
    EXPECT_TRUE (result["applied"]["hpfFreq"].hasProperty ("to")) << "a change, not unchanged";
    EXPECT_EQ (gone.changes.changes().size(), 1u);
}

TEST (SetMode, SetsEachAssignmentThroughTheParameterTool)
{
    DeskRig rig;
    rig.add ("a", "Vox", 0);
    rig.add ("b", "Beat", 0);
    juce::StringArray entries;
    // All 65 entries name the same instance, so the limit counts entries and not distinct
    // instances.
    for (int i = 0; i < 65; ++i)
        entries.add (R"({"instance": "a", "mode": "Vocal"})");
    EXPECT_EQ (rig.call ("set_mode", "{\"assignments\": [" + entries.joinIntoString (",") + "]}")["error"].toString(),
               "Too many assignments in one call.");

    // The four entries cover a mode already set, a real change, an unknown instance and an unknown
    // mode. A failing entry carries its own error and does not stop the others or fail the call.
    const auto result = rig.call ("set_mode", R"({"reason": "What each track is", "assignments": [
        {"instance": "Vox", "mode": "Vocal"},
        {"instance": "Beat", "mode": "Track", "reason": "It is the beat"},
        {"instance": "Keys", "mode": "Track"},
        {"instance": "Vox", "mode": "Choir"}]})");
    EXPECT_FALSE (result.hasProperty ("error"));
    EXPECT_EQ (text (result["assignments"][0]), text (json (R"({"track": "Vox", "mode": "Vocal", "changed": false})")));
    EXPECT_EQ (text (result["assignments"][1]), text (json (R"({"track": "Beat", "mode": "Track", "changed": true})")));
    EXPECT_EQ (result["assignments"][2]["instance"].toString(), "Keys");
    EXPECT_TRUE (result["assignments"][2]["error"].toString().startsWith ("No plug-in instance matches 'Keys'"));
    // This is the parameter tool's own message, which shows that the mode name is checked there.
    EXPECT_EQ (result["assignments"][3]["error"].toString(), "No parameter was applied.");

    ASSERT_EQ (rig.changes.changes().size(), 1u);
    EXPECT_EQ (rig.changes.changes()[0].reason, "It is the beat");
    EXPECT_EQ (rig.session.find ("b")->role(), Role::Track);

    // When the only entry fails, the error moves to the top level of the reply.
    EXPECT_EQ (rig.call ("set_mode", R"({"assignments": [{"instance": "Nope", "mode": "Track"}]})")["error"].toString(),
               "No mode could be set.");
}

TEST (ApplyDetectedKey, TakesTheFirstConfidentReadingOrRefuses)
{
    // One row per mix of readings. An absent confidence means that the source is not set up at
    // all, which differs from a low one.
    struct Case
    {
        const char* name;
        std::optional<double> song; // the song analysis' confidence (key F# Minor)
        std::optional<double> beat; // the beat's estimate (key A Minor)
        juce::String expectedKey;   // empty: refused
        juce::String tentativeSource;
    };
    // The song analysis is asked before the beat. In the first row 0.55 is too unsure and 0.7 is
    // enough, so A is taken; in the second 0.8 already suffices, so the beat's 0.9 is not
    // preferred. In the third both fail with 0.5, and the song is named as the tentative source
    // because it comes first.
    const Case cases[] = {
        { "a confident beat wins over an unsure song analysis", 0.55, 0.7, "A", {} },
        { "the first confident reading wins, not the most confident", 0.8, 0.9, "F#", {} },
        { "nothing confident: refused with the first of equals", 0.5, 0.5, {}, "the song analysis" },
        { "only the beat, unsure", std::nullopt, 0.3, {}, "the beat (Track mode)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeskRig rig;
        rig.add ("v", "Lead Vox", 0);
        rig.add ("b", "Beat", 1);
        if (c.song)
        {
            analysis::SongModel song;
            song.key = { "F#", "Minor", *c.song, "beat" };
            analysis::SongModel::Instance vocal;
            vocal.instanceId = "v";
            vocal.medianHz = 140.0;
            song.instances.push_back (vocal);
            rig.tools.workspace().song = song;
        }
        // The beat's estimate arrives through the metrics of the Track instance, as numbers: key 9
        // is A, counting semitones from C as 0.
        if (c.beat)
            rig.session.updateMetrics ("b", json (R"({"keyEstimate": {"key": 9, "scale": 2, "confidence": )"
                                                  + juce::String (*c.beat) + "}}"));

        const auto result = rig.call ("apply_detected_key");
        if (c.expectedKey.isNotEmpty())
        {
            EXPECT_FALSE (result.hasProperty ("error")) << text (result);
            EXPECT_EQ (result["detected"]["key"].toString(), c.expectedKey);
            EXPECT_EQ (result["vocalInstances"][0]["track"].toString(), "Lead Vox");
            // The session stores the key as an index, so A reads as 9 and F# as 6.
            EXPECT_EQ (rig.session.find ("v")->valueOf (*rig.session.find ("v")->findSpec ("key")), c.expectedKey == "A" ? 9.0 : 6.0);
            for (const auto& change : rig.changes.changes())
                EXPECT_EQ (change.reason, "Matches the song's detected key");
        }
        else
        {
            // A refusal still reports the unsure estimate, but leaves the change list empty.
            EXPECT_EQ (keysOf (result).joinIntoString (","), "error,tentativeEstimate");
            EXPECT_EQ (result["tentativeEstimate"]["source"].toString(), c.tentativeSource);
            EXPECT_TRUE (rig.changes.changes().empty());
        }
    }

    // With neither source present there is nothing tentative to offer, and the message differs
    // from that of a refusal.
    DeskRig none;
    none.add ("v", "Lead Vox", 0);
    EXPECT_TRUE (none.call ("apply_detected_key")["error"].toString().startsWith ("There is no key estimate yet"));
}

TEST (ApplyDetectedKey, SetsTheInputTypeFromTheSingersRange)
{
    // 40 Hz belongs to the lowest type; a median below it yields an empty string instead of a
    // guess.
    EXPECT_EQ (ParamTools::inputTypeForMedianHz (39.0), "");
    EXPECT_EQ (ParamTools::inputTypeForMedianHz (40.0), "Low Male");
    EXPECT_EQ (ParamTools::inputTypeForMedianHz (140.0), "Alto/Tenor");
    EXPECT_EQ (ParamTools::inputTypeForMedianHz (280.0), "Soprano");

    DeskRig rig;
    rig.add ("v", "Lead Vox", 0);
    rig.add ("b", "Beat", 1);
    analysis::SongModel song;
    song.key = { "E", "Major", 0.9, "beat" };
    analysis::SongModel::Instance vocal;
    // The id ties this pitch to the plug-in added as "v". Its 90 Hz lies between the 40 and 140
    // tested above and gives Low Male.
    vocal.instanceId = "v";
    vocal.medianHz = 90.0;
    song.instances.push_back (vocal);
    rig.tools.workspace().song = song;

    const auto result = rig.call ("apply_detected_key");
    EXPECT_EQ (result["vocalInstances"][0]["applied"]["inputType"]["to"].toString(), "Low Male");
    // Beat exists but is in Track mode, and this tool answers as if there were no such instance.
    // The 29 characters compared end at the opening quote, which leaves out the name and what
    // follows.
    EXPECT_EQ (rig.call ("apply_detected_key", R"({"instance": "Beat"})")["error"].toString().substring (0, 29),
               "No plug-in instance matches '");
}
