/*
 * Calls the Logic mixer tools by name on a rig with fake strips and checks both the JSON reply and
 * the recorded changes. A fader or pan call finds the strip by track name, clamps the value, moves
 * it, waits for confirmation and then records a change for undo. Calls that fail leave no change
 * behind. The fake mixer's counters and side effect script what the surface does wrong, such as
 * unconfirmed moves, late strips or neighbours dragged along.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
} // namespace

TEST (LogicMixerTools, MoveAFaderClampedAndRecordIt)
{
    struct Case
    {
        double db;
        double applied;
        bool clamped;
    };
    // One value above the range, one below it and one inside, so both ends, 6 and -100 dB, are
    // covered. Each gets a new rig, so the change list starts empty.
    for (const auto& c : { Case { 12.0, 6.0, true }, Case { -150.0, -100.0, true }, Case { -3.25, -3.25, false } })
    {
        SCOPED_TRACE (c.db);
        DeskRig rig;
        rig.mixer.strips = { strip ("Lead Vox", 0, -2.0f) };
        // The spaces around the name are deliberate input: the strip is still found, and the
        // change is recorded under the trimmed name.
        const auto result = rig.call ("set_logic_fader", "{\"track\": \" Lead Vox \", \"db\": " + juce::String (c.db) + "}");
        EXPECT_EQ (keysOf (result).joinIntoString (","), "track,faderDb,previousDb,clampedToRange");
        // The reply is rounded to a tenth while the recorded change keeps the full value. For
        // -3.25, std::round takes -32.5 away from zero to -33, so the reply says -3.3 and the
        // change holds -3.25.
        EXPECT_DOUBLE_EQ (static_cast<double> (result["faderDb"]), std::round (c.applied * 10.0) / 10.0);
        EXPECT_DOUBLE_EQ (static_cast<double> (result["previousDb"]), -2.0);
        EXPECT_EQ (static_cast<bool> (result["clampedToRange"]), c.clamped);

        ASSERT_EQ (rig.changes.changes().size(), 1u);
        const auto& change = rig.changes.changes()[0];
        EXPECT_EQ (change.kind, ChangeKind::logicFader);
        EXPECT_EQ (change.logicTrack, "Lead Vox");
        EXPECT_EQ (change.targetLabel, "Logic" + dot() + "Lead Vox");
        EXPECT_EQ (change.paramLabel, "Fader");
        EXPECT_EQ (change.unit, "dB");
        EXPECT_NEAR (change.to, c.applied, 1e-9);
    }

    DeskRig pan;
    pan.mixer.strips = { strip ("Guitar", 0, 0.0f, 0.25f) };
    const auto result = pan.call ("set_logic_pan", R"({"track": "Guitar", "pan": true, "reason": "Out of the vocal's way"})");
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,pan,previousPan,clampedToRange");
    EXPECT_DOUBLE_EQ (static_cast<double> (result["pan"]), 1.0); // true counts as 1
    EXPECT_EQ (pan.changes.changes()[0].reason, "Out of the vocal's way");
    EXPECT_EQ (pan.changes.changes()[0].kind, ChangeKind::logicPan);
}

TEST (LogicMixerTools, SaysWhyATrackCannotBeMoved)
{
    DeskRig rig;
    rig.mixer.strips = { strip ("Bass", 0) };
    // Logic's own list has a track that no strip shows. This separates a track that exists but
    // cannot be reached from a name that is unknown, and the two get different errors.
    rig.logic.setTracks ({ logicTrack ("Lead Vocal Main"), logicTrack ("Bass") });

    EXPECT_EQ (rig.call ("set_logic_fader", R"({"track": "Lead Vocal Main", "db": -3})")["error"].toString(),
               "Logic's track list has 'Lead Vocal Main', but it could not be matched to exactly one control surface "
               "strip (the surface leaves out hidden tracks and tracks inside collapsed folders, and merges tracks "
               "that share a channel), so nothing was moved. Tell the musician the track order on the surface "
               "differs, rather than retrying.");
    EXPECT_EQ (rig.mixer.noted, juce::StringArray ("Lead Vocal Main@0"));
    // Short names are never looked up in Logic's list.
    EXPECT_EQ (rig.call ("set_logic_fader", R"({"track": "Keys", "db": -3})")["error"].toString(),
               "Logic has no track named 'Keys' on the control surface.");

    rig.mixer.connected = false;
    EXPECT_TRUE (rig.call ("get_logic_mixer")["error"].toString().startsWith ("Logic's mixer is not connected"));
    EXPECT_TRUE (rig.call ("set_logic_pan", R"({"track": "Bass", "pan": 0})")["error"].toString().startsWith ("Logic's mixer is not connected"));
    // None of the failed calls may leave an entry, or an undo would try to reverse a move that
    // never happened.
    EXPECT_TRUE (rig.changes.changes().empty());
}

TEST (LogicMixerTools, RetriesOnceAfterTheSettleWait)
{
    DeskRig rig;
    rig.mixer.strips = { strip ("Bass", 0) };
    // The first attempt goes unconfirmed and the second succeeds, so the caller sees no error but
    // the mixer has two moves on record.
    rig.mixer.unconfirmedMoves = 1;
    EXPECT_FALSE (rig.call ("set_logic_fader", R"({"track": "Bass", "db": -4})").hasProperty ("error"));
    EXPECT_EQ (rig.mixer.moves().size(), 2);

    // Uses up both attempts. A third one would have been confirmed, so the error also shows that
    // the tool stops after a single retry.
    rig.mixer.unconfirmedMoves = 2;
    EXPECT_EQ (rig.call ("set_logic_pan", R"({"track": "Bass", "pan": 0.3})")["error"].toString(),
               "Logic did not confirm the pan move for 'Bass'.");
    EXPECT_EQ (rig.changes.changes().size(), 1u); // only the fader

    rig.mixer.hiddenFinds = 1; // the strip shows up on the second look
    EXPECT_FALSE (rig.call ("set_logic_fader", R"({"track": "Bass", "db": -5})").hasProperty ("error"));
}

TEST (LogicMixerTools, PutsBackStripsThatMovedAlongAndReportsTheMoveAsDone)
{
    DeskRig rig;
    rig.mixer.strips = { strip ("Lead", 0, -2.0f), strip ("Keys", 1, -8.0f), strip ("Pad", 2, -8.0f),
                         strip ("Gtr", 3, 0.0f), strip ("Gtr", 4, 0.0f) };
    rig.mixer.sideEffect = [] (std::vector<MackieStrip>& strips, const juce::String& moved) {
        // Putting Keys back is itself a move. Without this check it would drag the neighbours
        // again, and Keys could not end at -8.0.
        if (moved != "Lead")
            return;
        strips[1].faderDb += 0.5f; // Keys dragged along: put back
        strips[2].faderDb += 0.2f; // Pad within tolerance: left
        strips[3].faderDb += 3.0f; // a name on two strips: never touched
    };

    const auto result = rig.call ("set_logic_fader", R"({"track": "Lead", "db": -6, "reason": "Sit it back"})");
    EXPECT_FALSE (result.hasProperty ("error"));
    EXPECT_DOUBLE_EQ (static_cast<double> (result["faderDb"]), -6.0);
    // Only Keys is listed: its 0.5 dB shift is beyond the tolerance, Pad's 0.2 dB is within it,
    // and Gtr cannot be told apart by name.
    EXPECT_EQ (text (result["putBack"]), "[\"Keys\"]");
    EXPECT_EQ (result["warning"].toString(),
               "Moving 'Lead' also changed Keys in Logic; that was put back. 'Lead' is moved and recorded for undo. "
               "Tell the musician to check those strips, and do not retry the move.");
    // The corrective move on Keys is not recorded, so an undo reverses only the move that was
    // asked for.
    EXPECT_EQ (rig.changes.changes().size(), 1u);

    const auto strips = rig.mixer.getStrips();
    EXPECT_FLOAT_EQ (strips[1].faderDb, -8.0f);
    EXPECT_FLOAT_EQ (strips[2].faderDb, -7.8f);
    EXPECT_FLOAT_EQ (strips[3].faderDb, 3.0f);
}

TEST (LogicMixerTools, ReadsTheMixerAndChecksLogicBeforeACapture)
{
    DeskRig rig;
    rig.mixer.strips = { strip ("Lead", 3, -2.04f, -0.333f) };
    rig.mixer.strips[0].bankOffset = 8;
    // The strip number is the position within its bank plus the bank offset, 3 + 8 = 11. The fader
    // is rounded to one decimal and the pan to two, so -2.04 reads -2.0 and -0.333 reads -0.33.
    EXPECT_EQ (text (rig.call ("get_logic_mixer")["strips"][0]), text (json (R"({"track": "Lead", "strip": 11, "faderDb": -2.0, "pan": -0.33})")));

    rig.logic.setTracks ({ logicTrack ("Lead") });
    rig.logic.setArmedTracks ({ "Lead" });
    auto ready = rig.call ("check_logic_ready");
    EXPECT_TRUE (static_cast<bool> (ready["checked"]));
    EXPECT_FALSE (static_cast<bool> (ready["ready"]));
    EXPECT_EQ (ready["risks"][0]["code"].toString(), "armed-track");
    EXPECT_EQ (ready["reminders"].size(), 2);

    rig.logic.setAvailable (false, "Logic Pro is not running.");
    // Unreadable is kept apart from not ready: checked turns false and a note gives the reason.
    // The risks and reminders keys are still present, so a caller can read them either way.
    ready = rig.call ("check_logic_ready");
    EXPECT_EQ (keysOf (ready).joinIntoString (","), "checked,ready,risks,reminders,note");
    EXPECT_FALSE (static_cast<bool> (ready["checked"]));
    EXPECT_EQ (ready["note"].toString(), "Logic could not be read, so nothing was checked: Logic Pro is not running.");
}
