// arrange_vocals through the tool desk: from the current song to a preview or
// to the plug-ins that recorded it.
#include "brain/jobs/JobArrange.h"

#include "brain/tests/agent/DeskRig.h"
#include "brain/tests/jobs/ArrangeSongFixture.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
using namespace vesk::brain::arrangetest;

namespace
{
// A desk whose workspace already holds a capture and its song. No plug-in is connected yet: a test
// that delivers adds them itself, using the ids the song names, v1 and a1.
struct ArrangeRig : DeskRig
{
    // DeskRig is constructed before this member, so its support folder can be used here.
    juce::File capture = support.path().getChildFile ("Sessions").getChildFile ("s-20261219-100000");

    explicit ArrangeRig (const juce::String& takes = leadTakes(), const juce::String& adlibs = twoAdlibs())
    {
        // Audio is written for v1 and a1 whichever takes the song is given, and before the
        // workspace begins on the folder.
        writeCapture (capture, { { "v1", "Lead" }, { "a1", "Adlibs" } }, 0);
        tools.workspace().begin (capture);
        tools.workspace().song = modelOf (parseSong (songJson (takes, adlibs)));
    }
};
} // namespace

TEST (ArrangeVocalsTool, PreviewDescribesThePlanAndChangesNothing)
{
    ArrangeRig rig;
    rig.add ("v1", "Lead", 0);
    const auto result = rig.call ("arrange_vocals", R"({"preview": true, "adlib_pattern": "none", "delivery": "in_plugin"})");
    // Compares names and order, so a key that is added, dropped or moved shows up here.
    EXPECT_EQ (keysOf (result).joinIntoString (","), "plan,preview,delivery,note,warnings,hookCopies,adlibsPlaced") << text (result);
    EXPECT_EQ (result["delivery"].toString(), "in_plugin");
    // The song has three hook sections, starting at bars 5, 13 and 17.
    EXPECT_EQ ((int) result["hookCopies"], 3);
    EXPECT_EQ ((int) result["adlibsPlaced"], 0);
    // Clip 3 is the whole hook take, bars 5 to 8.5 and so 3.5 bars long, placed where the hook at
    // bar 13 starts.
    EXPECT_EQ (text (result["plan"][0]["clips"][3]), R"({"clip": 3, "placedAtBar": 13.0, "fromBar": 5.0, "bars": 3.5})");
    EXPECT_EQ (result["warnings"].size(), 3);
    // A preview must leave neither rendered audio in the capture folder nor an entry in the change
    // list.
    EXPECT_FALSE (rig.capture.getChildFile ("renders").exists());
    EXPECT_TRUE (rig.changes.empty());
}

TEST (ArrangeVocalsTool, InPluginDeliveryLoadsEverySourceInstance)
{
    ArrangeRig rig;
    auto lead = rig.add ("v1", "Lead", 0);
    auto adlibs = rig.add ("a1", "Adlibs", 0);
    const auto result = rig.call ("arrange_vocals", R"({"delivery": "in_plugin", "adlib_pattern": "bar-ends", "adlib_sections": [3, 4]})");
    // Stops the test on any other delivery, because the checks below take the last arrangement
    // message each plug-in was sent.
    ASSERT_EQ (result["delivery"].toString(), "in_plugin") << text (result);
    EXPECT_EQ ((int) result["hookCopies"], 3);
    // The number of adlibs is left to the pattern. The test asks only for at least one and builds
    // the expected label from the number returned.
    const int placed = (int) result["adlibsPlaced"];
    EXPECT_GT (placed, 0);
    EXPECT_EQ (result["arrangedInstances"].size(), 2);

    const auto label = "3 hook copies, " + juce::String (placed) + (placed == 1 ? " adlib" : " adlibs");
    // Both plug-ins get the same label, which counts the whole arrangement and not the part each
    // one plays.
    EXPECT_EQ (lead->messages ("arrangement").back()["label"].toString(), label);
    EXPECT_EQ (adlibs->messages ("arrangement").back()["label"].toString(), label);
    ASSERT_EQ (rig.changes.changes().size(), 2u);
    EXPECT_EQ (rig.changes.changes()[0].kind, ChangeKind::arrangement);
    EXPECT_TRUE (rig.tools.workspace().importedTracks.empty()); // nothing was imported into Logic
}

TEST (ArrangeVocalsTool, AnswersWhyNothingWasArranged)
{
    {
        // A plain desk with no capture and no song, in its own scope so it is gone before the next
        // rig is built.
        DeskRig bare;
        EXPECT_EQ (bare.call ("arrange_vocals")["error"].toString(),
                   "There is no song model yet. Call capture_song and then get_song_structure first.");
    }

    ArrangeRig rig;
    // Two bad arguments come back as one error holding both sentences, in reading order.
    EXPECT_EQ (rig.call ("arrange_vocals", R"({"adlib_pattern": "loud", "delivery": 3})")["error"].toString(),
               "adlib_pattern must be same-slots, bar-ends, fill-gaps or none. delivery must be auto, import or in_plugin.");
    // The song has only t0 to t2. The request also moves clip 9, but the answer speaks of the
    // missing take alone.
    EXPECT_EQ (rig.call ("arrange_vocals", R"j({"hook_takes": ["t7"], "moves": [{"track": "Hook (VeskEQ)", "clip": 9, "to_bar": 1}]})j")["error"].toString(),
               "No take t7.");
    // Valid arguments that leave no work are not an error: the answer has a reason and changed is
    // false.
    EXPECT_EQ (text (rig.call ("arrange_vocals", R"({"hooks": "none", "adlib_pattern": "none"})")),
               R"({"arranged": false, "changed": false, "nothingToDo": true, "reason": "There is no hook to copy and adlib_pattern is none, so there is nothing to arrange."})");

    // A vocal separated out of the beat is not arranged.
    ArrangeRig stemOnly (R"([{"instanceId": "beat#vocals", "track": "Beat", "role": "hook", "startBar": 5, "endBar": 9, "sectionIndex": 1}])", "[]");
    // Only the opening sentence is compared, so the advice after it may change freely.
    EXPECT_TRUE (stemOnly.call ("arrange_vocals")["error"].toString().startsWith (
        "No vocal takes were found in the capture, so there is nothing to arrange."));
    EXPECT_TRUE (stemOnly.changes.empty());
}
