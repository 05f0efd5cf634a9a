/*
 * Calls the style tools by name with JSON arguments, then checks both the answer and the store
 * behind savedStyles(). A save reads the plug-in instances of the session, so a test adds those to
 * its own rig first. The tests follow a style from saving through replacing, renaming and deleting
 * to lookup, with the refusals along the way.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Gives the name as it was stored, or an empty string when nothing matches, so a missing style
// fails the comparison instead of dereferencing null.
juce::String saved (DeskRig& rig, const juce::String& name)
{
    return rig.tools.savedStyles().exact (name) ? rig.tools.savedStyles().exact (name)->name : juce::String();
}
} // namespace

TEST (StyleTools, SavesTheMixByRoleWithMediansAndMajorities)
{
    DeskRig rig;
    // The number after the track name is the plug-in's role: 0 for the vocals, 1 for the beat, 2
    // for the master.
    rig.add ("l1", "Lead A", 0, R"({"compRatio": 2, "spaceDelayTime": 1, "inputGain": 5})");
    rig.add ("l2", "Lead B", 0, R"({"compRatio": 3, "spaceDelayTime": 2})");
    rig.add ("l3", "Lead C", 0, R"({"compRatio": 5, "spaceDelayTime": 2})");
    rig.add ("l4", "Lead D", 0, R"({"compRatio": 8, "spaceDelayTime": 1})");
    rig.add ("ad", "Ad-Libs", 0);
    rig.add ("bt", "Beat", 1, R"({"gateOn": 1})");
    rig.add ("ms", "Stereo Out", 2, R"({"glueRatio": 2, "glueThreshold": -6, "width": 112})");

    // The \t is a JSON escape, so the tool receives a real tab. Outer blanks go and inner runs
    // shrink to one space, while the scope also loses its capitals.
    const auto result = rig.call ("save_style", R"({"name": "  Late   Night\t", "scope": " MIX "})");
    EXPECT_TRUE (static_cast<bool> (result["saved"])) << text (result);
    EXPECT_FALSE (static_cast<bool> (result["replaced"]));
    EXPECT_EQ (result["name"].toString(), "Late Night");
    EXPECT_EQ (result["scope"].toString(), "mix");
    juce::StringArray roles;
    // The lead and ad-lib tracks share plug-in role 0, yet they are saved as separate roles with
    // their own instance counts.
    for (const auto& r : *result["roles"].getArray())
        roles.add (r["role"].toString() + "x" + r["instances"].toString());
    EXPECT_EQ (roles.joinIntoString (","), "leadx4,adlibx1,beatx1,masterx1");

    const auto style = *rig.tools.savedStyles().exact ("late night");
    const auto lead = style.roles["lead"]["params"];
    // With an even number of values the median is the mean of the middle two: (3 + 5) / 2 = 4.
    EXPECT_DOUBLE_EQ (static_cast<double> (lead["compRatio"]), 4.0);        // median of 2, 3, 5, 8
    EXPECT_EQ (lead["spaceDelayTime"].toString(), "1/8");                    // choices 1, 2, 2, 1: the lower wins
    EXPECT_FALSE (lead.hasProperty ("inputGain"));                           // levels are not saved
    EXPECT_FALSE (lead.hasProperty ("mode"));
    EXPECT_FALSE (lead.hasProperty ("width"));                               // not a vocal chain parameter
    EXPECT_EQ (static_cast<int> (style.roles["beat"]["params"]["gateOn"]), 1); // a 0..1 parameter is 0 or 1
    // No description was passed, so it is put together from the saved settings, with a part each
    // for vocal, beat and master.
    EXPECT_EQ (style.description, "untuned, dry, tightly compressed vocal; beat chain; glued, wide master");
    EXPECT_TRUE (result["note"].toString().contains ("\"use my Late Night style\""));
}

TEST (StyleTools, AsksBeforeReplacingAndKeepsNamesUnique)
{
    DeskRig rig;
    rig.add ("v", "Lead Vox", 0, R"({"mix": 100, "retuneSpeed": 5, "highShelfGain": 3, "spaceReverbMix": 2, "spaceDelayMix": 1})");
    rig.add ("d", "Double", 0, R"({"spaceReverbMix": 50})");
    // The song model marks instance d as a double, so its reverb of 50 must not colour the
    // description: the style still counts as dry, going by the lead's 2.
    analysis::SongModel song;
    analysis::SongModel::Instance dbl;
    dbl.instanceId = "d";
    dbl.contentClass = "double_or_harmony";
    song.instances.push_back (dbl);
    rig.tools.workspace().song = song;

    const auto first = rig.call ("save_style", R"({"name": "Shine"})");
    EXPECT_EQ (rig.tools.savedStyles().exact ("shine")->description, "hard-tuned, dry, bright vocal");

    // Names are compared without case or punctuation, so "SHINE!" meets the stored "Shine".
    // Without overwrite the tool asks first, shows the existing description, and leaves the store
    // as it was.
    const auto again = rig.call ("save_style", R"({"name": "SHINE!", "description": "other"})");
    EXPECT_EQ (keysOf (again).joinIntoString (","), "saved,needsConfirmation,name,existing,note");
    EXPECT_EQ (again["existing"].toString(), "hard-tuned, dry, bright vocal");
    EXPECT_EQ (rig.tools.savedStyles().all().size(), 1u);

    // With overwrite the new spelling replaces the old one too, and the line break in the
    // description becomes a blank.
    const auto replaced = rig.call ("save_style", R"({"name": "SHINE!", "overwrite": true, "description": "line one\nline two"})");
    EXPECT_TRUE (static_cast<bool> (replaced["replaced"]));
    EXPECT_EQ (saved (rig, "shine"), "SHINE!");
    EXPECT_EQ (rig.tools.savedStyles().exact ("shine")->description, "line one line two");

    // A track scope from the track argument alone, with capitals and blanks in the scope.
    const auto track = rig.call ("save_style", R"({"name": "Dub double", "track": "Double", "description": "x"})");
    EXPECT_EQ (track["scope"].toString(), "track");
    // A single-track style is filed under the plug-in's own role, not under lead or adlib as in a
    // mix.
    EXPECT_TRUE (rig.tools.savedStyles().exact ("dub double")->roles.hasProperty ("vocal"));

    EXPECT_EQ (rig.call ("save_style", R"({"name": "x", "scope": "song"})")["error"].toString(), "scope must be mix or track.");
    // Renaming onto another style is refused even though the stored spelling is "SHINE!"; the
    // message quotes the name as it was asked for.
    EXPECT_EQ (rig.call ("rename_style", R"({"name": "dub double", "new_name": "shine"})")["error"].toString(),
               "A style called shine already exists.");
    // The answer gives the old name in its stored spelling and the new one with its blanks tidied.
    EXPECT_EQ (text (rig.call ("rename_style", R"({"name": "dub double", "new_name": " Dub  Layer "})")),
               text (json (R"({"renamed": true, "from": "Dub double", "name": "Dub Layer"})")));
    EXPECT_EQ (text (rig.call ("delete_style", R"({"name": "dub layer"})")), text (json (R"({"deleted": true, "name": "Dub Layer"})")));
    // Deleting the same style twice gives a plain error the second time.
    EXPECT_EQ (rig.call ("delete_style", R"({"name": "dub layer"})")["error"].toString(), "There is no saved style called dub layer.");
}

TEST (StyleTools, RefusesTheMasterAsATrackAndAnEmptySession)
{
    DeskRig rig;
    // This has to run before the first add, while the session is still empty.
    EXPECT_EQ (rig.call ("save_style", R"({"name": "x"})")["error"].toString(),
               "There are no VeskEQ instances in the session to save a style from.");
    rig.add ("m", "Stereo Out", 2);
    EXPECT_EQ (rig.call ("save_style", R"({"name": "x", "scope": "track", "track": "Stereo Out"})")["error"].toString(),
               "The master is saved with scope mix; scope track takes a Vocal or Track instance.");
    // A master alone is enough for a mix. None of its settings stands out here, so the description
    // falls back to a general phrase.
    const auto mix = rig.call ("save_style", R"({"name": "m only"})");
    EXPECT_EQ (mix["roles"].size(), 1);
    EXPECT_EQ (mix["roles"][0]["role"].toString(), "master");
    EXPECT_EQ (mix["description"].toString(), "master settings");
}

TEST (StyleTools, StopsAtAHundredSavedStyles)
{
    DeskRig rig;
    rig.add ("v", "Lead Vox", 0);
    // The names differ in their number, so none of these saves replaces another and the store
    // holds exactly 100. ASSERT stops at the first save that fails, since the limit could not be
    // tested after that.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (static_cast<bool> (rig.call ("save_style", "{\"name\": \"style " + juce::String (i) + "\", \"description\": \"d\"}")["saved"]));
    EXPECT_EQ (rig.call ("save_style", R"({"name": "one more", "description": "d"})")["error"].toString(),
               "There are already 100 saved styles; delete one first.");
    // Replacing still works at the limit because the count does not grow.
    EXPECT_TRUE (static_cast<bool> (rig.call ("save_style", R"({"name": "style 7", "overwrite": true, "description": "e"})")["saved"]));
}

TEST (StyleTools, SaysSoWhenTheStyleCouldNotBeWritten)
{
    DeskRig rig;
    rig.add ("v", "Lead Vox", 0);
    // A folder where the file should be: the write fails, for root too.
    ASSERT_TRUE (rig.support.file ("my-styles.json").createDirectory());
    const auto result = rig.call ("save_style", R"({"name": "late night", "description": "d"})");
    // A failed save leaves the key out altogether instead of setting it to false.
    EXPECT_FALSE (result.hasProperty ("saved"));
    EXPECT_TRUE (result["error"].toString().startsWith ("The style could not be saved")) << text (result);
    EXPECT_TRUE (rig.tools.savedStyles().all().empty()) << "nothing is listed that is not on disk";
}

TEST (StyleTools, LooksUpSavedStylesFirstThenTheBuiltInOnes)
{
    DeskRig rig;
    rig.add ("v", "Lead Vox", 0, R"({"compRatio": 6})");
    rig.call ("save_style", R"({"name": "Midnight Drive", "description": "d"})");
    rig.call ("save_style", R"({"name": "Midnight Rain", "description": "d"})");

    const auto byName = rig.call ("get_style", R"({"style": "midnight drive"})");
    EXPECT_TRUE (static_cast<bool> (byName["saved"]));
    EXPECT_TRUE (byName["how"].toString().endsWith ("Call it \"your Midnight Drive style\"."));
    EXPECT_FALSE (rig.tools.unit<ParamTools>().guardState().allowance.values.empty()); // the saved values lift the caps

    // "midnight" matches two saved styles, so neither; it is no built-in style either.
    const auto ambiguous = rig.call ("get_style", R"({"style": "midnight"})");
    EXPECT_FALSE (static_cast<bool> (ambiguous["found"]));
    EXPECT_TRUE (ambiguous["note"].toString().startsWith ("No starting point for 'midnight'."));

    // Without a style the tool lists the built-in names and the saved ones under separate keys.
    const auto listing = rig.call ("get_style");
    EXPECT_EQ (keysOf (listing).joinIntoString (","), "styles,saved,note");
    EXPECT_EQ (listing["saved"].size(), 2);
    ASSERT_GT (listing["styles"].size(), 0);

    // The name comes from the listing itself, so the test does not depend on which styles are
    // built in. The ASSERT above protects the access to entry 0.
    const auto builtIn = rig.call ("get_style", "{\"style\": \"" + listing["styles"][0].toString() + "\"}");
    EXPECT_EQ (builtIn["name"].toString(), listing["styles"][0].toString());
    EXPECT_TRUE (builtIn["how"].toString().startsWith ("Sections map a role"));
}
