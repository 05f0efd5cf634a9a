/*
 * Checks how the tools pick the plug-in instance a request means, and what the reading tools tell
 * the model about the session. Instances are added to a rig with a role number (0 is Vocal, 1
 * Track, 2 Master), and metrics are fed in as JSON the way a plug-in would report them. One rule
 * runs through much of it: once a copy on a track plays audio, silent copies with the same track
 * and role are ghosts, which are hidden or redirected. Several checks compare joined key names, so
 * the order of the fields counts as well as their presence.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Marks the instance as playing audio, so an older copy on its track becomes a ghost.
void processing (DeskRig& rig, const juce::String& id)
{
    rig.session.updateMetrics (id, json (R"({"processing": true})"));
}

// Builds 31 values, with the loud level from loudFrom to loudTo, both included. The default range
// of 0 to -1 is empty, so a call with one argument gives a flat spectrum.
juce::String spectrumJson (double level, int loudFrom = 0, int loudTo = -1, double loud = 0.0)
{
    juce::StringArray values;
    for (int i = 0; i < 31; ++i)
        values.add (juce::String (i >= loudFrom && i <= loudTo ? loud : level));
    return "[" + values.joinIntoString (", ") + "]";
}
} // namespace

TEST (InstanceResolution, ChoosesOneLiveInstanceOrSaysWhy)
{
    DeskRig rig;
    rig.add ("old", "Lead Vox", 0); // registered first, never plays: a ghost once "new" plays
    rig.add ("new", "Lead Vox", 0);
    // Only "new" is marked. The Doubles and Beat instances have not played either, but no playing
    // copy makes ghosts of them, so they can still be chosen.
    processing (rig, "new");
    rig.add ("d1", "Doubles", 0);
    rig.add ("d2", "Doubles", 0);
    rig.add ("beat", "Beat", 1);
    rig.add ("beatv", "Beat", 0);

    struct Case
    {
        // A default value in either of these stands for an argument that the model left out.
        juce::var instance;
        juce::var role;
        juce::StringArray params;
        juce::String chosen; // empty: an error is expected
        juce::String error;
    };
    const auto doubles = "Doubles" + dot() + "Vocal (id d1); Doubles" + dot() + "Vocal (id d2)";
    // Names are trimmed and matched without regard to case. Parameters settle a tie only when one
    // candidate uses them: retuneSpeed picks the Vocal on Beat, but both Doubles are vocals, and
    // hpfFreq is used by Vocal and Track alike. A role is never ignored, so "new" with role
    // "track" finds nothing, and the list in that error leaves out the ghost "old".
    const Case cases[] = {
        { "new", {}, {}, "new", {} },
        { "  lead vox ", " VOCAL ", {}, "new", {} },
        { "old", {}, {}, "new", {} }, // a ghost id goes to the one instance playing on its track
        { 42, {}, {}, {}, "Missing 'instance': give an instance id or a track name." },
        { "new", "lead", {}, {}, "Unknown role 'lead'. Use vocal, track or master." },
        { "new", "track", {}, {}, "No plug-in instance matches 'new'. Instances in the session: Beat" + dot() + "Track; Beat" + dot() + "Vocal; Doubles" + dot() + "Vocal; Doubles" + dot() + "Vocal; Lead Vox" + dot() + "Vocal." },
        { "Doubles", {}, { "retuneSpeed" }, {}, "'Doubles' matches several plug-ins: " + doubles + ". Pass 'role' or the instance id." },
        { "Beat", {}, { "retuneSpeed" }, "beatv", {} }, // the Vocal one uses it, the Track one does not
        { "Beat", {}, { "hpfFreq" }, {}, "'Beat' matches several plug-ins: Beat" + dot() + "Track (id beat); Beat" + dot() + "Vocal (id beatv). Pass 'role' or the instance id." },
        { "Beat", "track", {}, "beat", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::JSON::toString (c.instance) + " / " + juce::JSON::toString (c.role));
        // The parameters are only hints for a tie; where a name already leads to one instance, the
        // cases leave them empty.
        const auto r = rig.tools.resolve (c.instance, c.role, c.params);
        if (c.chosen.isNotEmpty())
        {
            ASSERT_TRUE (r.instance.has_value()) << r.error;
            EXPECT_EQ (r.instance->id, c.chosen);
            EXPECT_TRUE (r.error.isEmpty());
        }
        else
        {
            EXPECT_FALSE (r.instance.has_value());
            EXPECT_EQ (r.error, c.error);
        }
    }
}

TEST (InstanceResolution, NamesGhostsItCannotRedirect)
{
    DeskRig rig;
    rig.add ("ghost", "Lead", 0);
    rig.add ("a", "Lead", 0);
    rig.add ("b", "Lead", 0);
    // With two copies playing, the ghost has no single replacement, so the answer is an error that
    // lists both ids instead of a guess.
    processing (rig, "a");
    processing (rig, "b");
    const auto r = rig.tools.resolve ("ghost", {}, {});
    EXPECT_EQ (r.error, "'ghost' is a copy of Lead" + dot() + "Vocal that Logic loaded but has never played audio, so "
                        "changing it would do nothing. Instances that are playing: Lead" + dot() + "Vocal (id a); Lead" + dot() + "Vocal (id b).");

    // With no instances at all, the list in the error reads "none" and is not left blank.
    DeskRig empty;
    EXPECT_EQ (empty.tools.resolve ("x", {}, {}).error, "No plug-in instance matches 'x'. Instances in the session: none.");
}

TEST (SessionReading, SummarisesEachLiveInstance)
{
    DeskRig rig;
    rig.add ("v", "Lead Vox", 0, R"({"hpfFreq": 90.12345, "key": 6})");
    rig.add ("m", "Stereo Out", 2);
    processing (rig, "v");
    // Only "v" reports metrics here. The master reports nothing, so that the missing metricsAgeMs
    // can be checked further down.
    rig.session.updateMetrics ("v", json (R"({"lufsS": -14.256, "dryUnavailable": true, "timeline": {"playing": false},
        "keyEstimate": {"key": 6, "scale": 2, "confidence": 0.81}, "spectrum": )" + spectrumJson (-40.0) + "}"));

    auto session = rig.call ("get_session");
    EXPECT_EQ (keysOf (session).joinIntoString (","), "instances,logicMixerConnected,logicDriverAvailable,songCaptured,songAnalysed");
    ASSERT_EQ (session["instances"].size(), 2);
    const auto lead = session["instances"][0];
    EXPECT_EQ (keysOf (lead).joinIntoString (","), "id,processing,role,track,nonDefaultParams,metrics,metricsAgeMs");
    // The texts are compared, so order matters: key comes first although hpfFreq was set first.
    // Values are rounded to three decimals, and a choice is shown by its name, so 6 becomes F#.
    EXPECT_EQ (text (lead["nonDefaultParams"]), text (json (R"({"key": "F#", "hpfFreq": 90.123})")));
    const auto metrics = lead["metrics"];
    // Metrics are rounded to two decimals, so -14.256 becomes -14.26.
    EXPECT_DOUBLE_EQ (static_cast<double> (metrics["lufsS"]), -14.26);
    EXPECT_EQ (static_cast<int> (metrics["dryUnavailable"]), 1);
    EXPECT_TRUE (metrics["timeline"].isObject());
    EXPECT_EQ (metrics["keyEstimate"]["keyName"].toString(), "F#");
    EXPECT_EQ (metrics["keyEstimate"]["scaleName"].toString(), "Minor");
    // The 31 values are folded into a few named bands and the raw list is left out of this
    // summary. A flat spectrum at -40 must give -40 in a band, however the values are grouped.
    EXPECT_DOUBLE_EQ (static_cast<double> (metrics["bandsDb"]["air"]), -40.0);
    EXPECT_FALSE (metrics.hasProperty ("spectrum"));
    EXPECT_EQ (metrics["graphMode"]["state"].toString(), "not_bound");

    const auto master = session["instances"][1];
    EXPECT_EQ (master["role"].toString(), "Master");
    // The role shows up as a changed parameter, because mode itself differs from its default on a
    // master.
    EXPECT_EQ (text (master["nonDefaultParams"]), text (json (R"({"mode": "Master"})")));
    EXPECT_FALSE (master.hasProperty ("metricsAgeMs"));

    // Both links are cut after the first reading, so the second call must reflect the present
    // state, and the driver's reason must appear as a note.
    rig.logic.setAvailable (false, "Logic Pro is not running.");
    rig.mixer.connected = false;
    session = rig.call ("get_session");
    EXPECT_FALSE (static_cast<bool> (session["logicMixerConnected"]));
    EXPECT_EQ (session["logicDriverNote"].toString(), "Logic Pro is not running.");
}

TEST (SessionReading, HidesGhostsAndCountsThem)
{
    DeskRig rig;
    rig.add ("ghost", "Lead Vox", 0);
    rig.add ("real", "Lead Vox", 0);
    processing (rig, "real");
    const auto session = rig.call ("get_session");
    EXPECT_EQ (session["instances"].size(), 1);
    // The count tells the model that copies exist without listing them as something it could
    // change.
    EXPECT_EQ (static_cast<int> (session["hiddenInactiveInstances"]), 1);
}

TEST (SessionReading, DetailsTheParametersEachRoleUses)
{
    DeskRig rig;
    rig.add ("v", "Lead Vox", 0);
    rig.add ("m", "Stereo Out", 2);
    rig.session.updateMetrics ("v", json ("{\"spectrum\": " + spectrumJson (-33.333) + "}"));

    // A number is not a usable instance, and here it is not an error: the tool answers for all
    // instances. The spectrum is left out of that longer answer.
    const auto all = rig.call ("get_track_detail", R"({"instance": 5})");
    ASSERT_EQ (all["tracks"].size(), 2);
    EXPECT_FALSE (all["tracks"][0].hasProperty ("spectrumDb"));

    const auto vocal = rig.call ("get_track_detail", R"({"instance": "Lead Vox"})");
    EXPECT_EQ (keysOf (vocal).joinIntoString (","), "id,role,track,params,spectrumDb,spectrumCentresHz,metrics");
    EXPECT_EQ (vocal["spectrumDb"].size(), 31);
    // Spectrum values are rounded to one decimal, so -33.333 becomes -33.3.
    EXPECT_DOUBLE_EQ (static_cast<double> (vocal["spectrumDb"][0]), -33.3);
    // The centres start at 20 Hz in third-octave steps, so the third one is 31.5.
    EXPECT_DOUBLE_EQ (static_cast<double> (vocal["spectrumCentresHz"][2]), 31.5);

    juce::StringArray vocalIds, masterIds;
    for (const auto& p : *vocal["params"].getArray())
        vocalIds.add (p["id"].toString());
    EXPECT_TRUE (vocalIds.contains ("retuneSpeed"));
    EXPECT_FALSE (vocalIds.contains ("width"));
    EXPECT_FALSE (vocalIds.contains ("glueRatio"));
    const auto master = rig.call ("get_track_detail", R"({"instance": "Stereo Out"})");
    for (const auto& p : *master["params"].getArray())
        masterIds.add (p["id"].toString());
    // The full list is compared, so a new parameter for the master has to be added here, in its
    // place.
    EXPECT_EQ (masterIds.joinIntoString (","), "mode,glueRatio,glueThreshold,width,limiterGain,targetLufs");

    // The positions 1 and 6 follow the order of the parameter list. A choice is described by its
    // choices, a number by its range and unit.
    const auto key = vocal["params"][1];
    EXPECT_EQ (keysOf (key).joinIntoString (","), "id,name,value,default,choices");
    const auto gain = vocal["params"][6];
    EXPECT_EQ (gain["id"].toString(), "inputGain");
    EXPECT_EQ (keysOf (gain).joinIntoString (","), "id,name,value,default,min,max,unit");
}

TEST (SessionReading, ReportsMaskingBetweenTracksOnly)
{
    DeskRig rig;
    rig.add ("v", "Vox", 0);
    rig.add ("m", "Stereo Out", 2);
    // Both instances are loud in the same five bands, yet no pair may be reported: the master
    // carries the whole mix, so overlap with it says nothing.
    for (const auto& id : { "v", "m" })
        rig.session.updateMetrics (id, json ("{\"spectrum\": " + spectrumJson (-60.0, 10, 14, -10.0) + "}"));
    EXPECT_EQ (text (rig.call ("get_masking_report")),
               text (json (R"({"pairs": [], "note": "Need spectra from at least two tracks to compare."})")));

    // Five more tracks and the vocal make six, and 6 × 5 / 2 gives the 15 pairs. The master is
    // still left out.
    for (int i = 0; i < 5; ++i)
    {
        const auto id = "t" + juce::String (i);
        rig.add (id, "Track " + juce::String (i), 1);
        rig.session.updateMetrics (id, json ("{\"spectrum\": " + spectrumJson (-60.0, 10, 14, -10.0) + "}"));
    }
    const auto report = rig.call ("get_masking_report");
    ASSERT_EQ (report["pairs"].size(), 10); // 15 pairs, the first ten listed
    const auto pair = report["pairs"][0];
    EXPECT_EQ (keysOf (pair).joinIntoString (","), "a,b,score,overlaps");
    // The spectra are identical, with the five bands from 10 to 14 loud in both, and the score for
    // such a pair is 5.
    EXPECT_DOUBLE_EQ (static_cast<double> (pair["score"]), 5.0);
    EXPECT_EQ (pair["overlaps"][0]["bands"].size(), 2);
}

TEST (SessionReading, KnowsWhichParametersEachRoleUses)
{
    struct Case
    {
        const char* id;
        bool vocal, track, master;
    };
    // Ids are compared with their exact capitals: "width" belongs to the master alone, while
    // "Width" is not recognised as a master parameter and falls to the other two roles.
    const Case cases[] = {
        { "mode", true, true, true },         { "masterLowShelfGain", false, false, true },
        { "glueRatio", false, false, true },   { "limiterCeiling", false, false, true },
        { "width", false, false, true },       { "spaceReverbMix", true, false, false },
        { "retuneSpeed", true, false, false }, { "deessAmount", true, false, false },
        { "hpfFreq", true, true, false },      { "gateOn", true, true, false },
        { "Width", true, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (EngineerTools::paramUsedIn (c.id, Role::Vocal), c.vocal);
        EXPECT_EQ (EngineerTools::paramUsedIn (c.id, Role::Track), c.track);
        EXPECT_EQ (EngineerTools::paramUsedIn (c.id, Role::Master), c.master);
    }
}
