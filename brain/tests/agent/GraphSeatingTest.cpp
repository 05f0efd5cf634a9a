// Graph mode seating over the fake Logic: which strips are changed and how, the
// Change recorded between the two Logic operations, the new instance taking the
// old one's settings, and the undo that puts the strip back.
#include "AgentRig.h"

#include "testing/LogCapture.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
using Slots = std::vector<juce::String>;

// Parses a new object on each call, so a test can change the properties of one note without
// touching the others.
juce::var sungNote (int id)
{
    return json (R"({"id": )" + juce::String (id)
                 + R"(, "startSec": 0.0, "endSec": 0.4, "startBar": 1.0, "endBar": 1.2, "bar": 1, "beat": 1.0, "midi": 57.0,
                       "pitch": "A3", "centsFromSemitone": 0, "scaleNote": "A3", "centsFromScale": 0,
                       "driftCentsPerSecond": 0, "vibratoRateHz": 0, "vibratoDepthCents": 0})");
}

// "Lead" holds a VeskEQ with a setting off its default; every VeskEQ Logic puts on
// a strip connects as a new instance on that track, bound to its region unless told.
struct SeatRig : AgentRig
{
    // 35 is the value the tests look for on the replacement copy. This initialiser runs before the
    // constructor body, so v1 is in the session before the strips and the hook are set up.
    std::shared_ptr<FakePlugin> old = add ("v1", "Lead", 0, R"({"retuneSpeed": 35})");
    std::vector<std::shared_ptr<FakePlugin>> fresh;
    bool connects = true;
    bool binds = true;
    FakePlugin::Mode freshMode = FakePlugin::Mode::Confirm;

    explicit SeatRig (const Slots& slots, bool canMove = true)
    {
        // Both waits are cut to 60 ms so that a copy that stays away or unbound ends the wait
        // quickly. A test that needs a longer one sets it after construction.
        auto& timing = tools.environment().timing;
        timing.instanceWaitMs = 60;
        timing.graphBindMs = 60;
        logic.setCanMovePlugins (canMove);
        // "Lead" sits at index 1. The logged operations carry that index as their first number and
        // slotsNow reads it, so adding a track before it would change the expected moves.
        logic.setTracks ({ logicTrack ("Beat", {}), logicTrack ("Lead", slots) });
        // Runs when the fake puts a VeskEQ on a strip. It captures this, so the rig has to stay
        // where it was built.
        logic.onVeskEqSlotted = [this] (const FakeLogicSession::Track& t) {
            if (! connects)
                return;
            // The id comes from how many copies have connected so far: the first is new1, and the
            // one an undo puts in is new2.
            auto plugin = add ("new" + juce::String ((int) fresh.size() + 1), t.name, 0);
            if (binds)
                plugin->reportGraph ({ sungNote (1) });
            plugin->mode = freshMode;
            fresh.push_back (plugin);
        };
    }

    Slots slotsNow() const { return logic.tracks()[1].slots; }

    juce::var seat (bool allow, juce::StringArray* progress = nullptr, const std::atomic<bool>* cancel = nullptr)
    {
        // The target is v1, the old copy. A null progress pointer drops the lines, and a null
        // cancel means nothing can stop the waits.
        const auto args = json (juce::String (R"({"instance": "v1", "allow_move_other": )") + (allow ? "true" : "false") + "}");
        return tools.call ("ensure_graph_mode", args, changes, [progress] (const juce::String& line) {
            if (progress != nullptr)
                progress->add (line);
        }, cancel);
    }

    // The Logic operations that change a strip, as the fake logged them.
    juce::StringArray moves() const
    {
        // Reading the track list or the slots is logged as well, but those calls change nothing
        // and are left out here.
        juce::StringArray out;
        for (const auto& call : logic.calls())
            if (call.startsWith ("insert") || call.startsWith ("remove"))
                out.add (call);
        return out;
    }

    // Gives the first slot change recorded, or nothing. Having a value is how the tests tell that
    // the strip was changed in a way undo has to know about.
    std::optional<Change> slotChange() const
    {
        for (const auto& c : changes.changes())
            if (c.kind == ChangeKind::graphSlot)
                return c;
        return std::nullopt;
    }
};

juce::String fallback()
{
    return "Note-level editing is not available on Lead; the Tune parameters (retuneSpeed, humanize, key, scale) still do the "
           "overall correction.";
}
} // namespace

// Runs the whole seating for each kind of strip and checks the answer, the order of Logic
// operations, the final slots and the recorded change. Where the first slot is free or can be
// freed, the new copy goes in before the old one comes out. A VeskEQ that is already first must
// come out before it can go back in, so there the order is reversed.
TEST (GraphSeating, MovesVeskEqFirstAsTheStripAsks)
{
    struct Row
    {
        const char* what;
        Slots slots;
        bool allow, canMove;
        const char* status;
        // Slot of the old copy counted from 1, a colon, then 1 if another plug-in was moved down
        // and 0 if not: "3:1" for EQ, empty, VeskEQ, and "2:0" when the first slot was free.
        const char* paramId; // nullptr: nothing recorded
        juce::StringArray moves;
        Slots after;
        const char* summary;
    };
    // Inserting at the top pushes the strip down by one, so the old copy recorded in slot 3 has to
    // be removed from slot 4. That leaves VeskEQ, EQ and two empty slots. With a free first slot
    // nothing shifts, and the old copy is removed from slot 2 where it was. A refused insert
    // records nothing, as the strip is still as it was.
    const Row rows[] = {
        { "another plug-in first, no permission", { "EQ", "", "VeskEQ" }, false, true, "needs_permission", nullptr, {},
          { "EQ", "", "VeskEQ" },
          "Lead has EQ in the first slot, and Graph mode needs VeskEQ there. Ask the musician whether VeskEQ may go first, with EQ "
          "moved down one slot (nothing has been moved). If they agree, call ensure_graph_mode again with allow_move_other true." },
        { "another plug-in first, permission", { "EQ", "", "VeskEQ" }, true, true, "reseated", "3:1",
          { "insertVeskEqAtTop 1", "removeVeskEq 1 4" }, { "VeskEQ", "EQ", "", "" },
          "VeskEQ is now first on Lead (strip: 1 VeskEQ, 2 EQ); its settings were put back exactly. Graph mode is on: 1 notes found." },
        { "permission, but Logic cannot move plug-ins", { "EQ", "", "VeskEQ" }, true, false, "failed", nullptr,
          { "insertVeskEqAtTop 1" }, { "EQ", "", "VeskEQ" },
          "Could not insert VeskEQ in the first slot of Lead: The Logic driver cannot move other plug-ins, so it cannot make room in "
          "the first slot. Nothing was changed." },
        { "first slot free", { "", "VeskEQ" }, false, false, "reseated", "2:0",
          { "insertVeskEqInFirstFreeSlot 1", "removeVeskEq 1 2" }, { "VeskEQ", "" },
          "VeskEQ is now first on Lead (strip: 1 VeskEQ); its settings were put back exactly. Graph mode is on: 1 notes found." },
        { "already first without a region: a re-seat", { "VeskEQ", "Comp" }, false, false, "reseated", "1:0",
          { "removeVeskEq 1 1", "insertVeskEqInFirstFreeSlot 1" }, { "VeskEQ", "Comp" },
          "VeskEQ is now first on Lead (strip: 1 VeskEQ, 2 Comp); its settings were put back exactly. Graph mode is on: 1 notes "
          "found." },
    };
    for (const auto& row : rows)
    {
        SeatRig rig (row.slots, row.canMove);
        juce::StringArray progress;
        const auto result = rig.seat (row.allow, &progress);
        EXPECT_EQ (result["status"].toString(), row.status) << row.what;
        EXPECT_EQ (result["summary"].toString(), row.summary) << row.what;
        EXPECT_EQ (rig.moves(), row.moves) << row.what;
        EXPECT_EQ (rig.slotsNow(), row.after) << row.what;

        const auto change = rig.slotChange();
        // An assertion, not an expectation: the block below reads the change and compares it with
        // paramId, which is null in the rows without a record.
        ASSERT_EQ (change.has_value(), row.paramId != nullptr) << row.what;
        // Wrapping the literal in a juce::String compares the text. Two plain char pointers would
        // be compared by address.
        if (row.status == juce::String ("reseated"))
        {
            EXPECT_EQ (keysOf (result).joinIntoString (","), "track,status,instance,summary,undo") << row.what;
            EXPECT_EQ (result["instance"].toString(), "new1") << row.what;
            EXPECT_EQ (result["undo"].toString(), "Undo puts the strip back as it was.");
            // The new copy was added without settings of its own, so 35 can come from v1 alone.
            EXPECT_DOUBLE_EQ (rig.session.find ("new1")->params.at ("retuneSpeed"), 35.0) << "settings carried over";
            // The connection is waited for first, since the settings and the graph state both
            // belong to the new instance.
            EXPECT_EQ (progress, juce::StringArray ({ "Waiting for the new VeskEQ on Lead to connect...",
                                                      "Waiting for Logic to bind Lead..." }));
        }
        if (change)
        {
            EXPECT_EQ (change->paramId, row.paramId) << row.what;
            // The display text takes the part before the colon, so "3:1" reads as "slot 3".
            EXPECT_EQ (change->fromDisplay.toString(), "slot " + juce::String (row.paramId).upToFirstOccurrenceOf (":", false, false));
        }
    }

    // Asks again without permission to look at the extra fields of that answer, which let the
    // caller name the plug-in in the way and offer the fallback.
    SeatRig rig ({ "EQ", "", "VeskEQ" });
    const auto asked = rig.seat (false);
    EXPECT_EQ (keysOf (asked).joinIntoString (","), "track,status,summary,needsPermission,plugin,veskEqSlot,fallback");
    EXPECT_EQ (asked["plugin"].toString(), "EQ");
    // Slots are counted from 1, so the third entry of the list is 3.
    EXPECT_EQ ((int) asked["veskEqSlot"], 3);
    EXPECT_EQ (asked["fallback"].toString(), fallback());
}

// The change has to hold enough to rebuild the strip after the old copy has gone: where VeskEQ
// was, what stood around it and the state of the instance.
TEST (GraphSeating, RecordsTheMoveWithTheOldInstanceState)
{
    SeatRig rig ({ "EQ", "", "VeskEQ" });
    // Reported before the move, so that there are section levels to carry over to the new copy.
    rig.old->reportMetrics ("levelMap", json (R"([{"startBar": 1, "endBar": 9, "db": -2}])"));
    rig.seat (true);
    const auto change = rig.slotChange();
    ASSERT_TRUE (change.has_value());
    // No instance id is kept, because the move replaces the instance. The track name and the role
    // say which VeskEQ is meant.
    EXPECT_TRUE (change->instanceId.isEmpty());
    EXPECT_EQ (change->instanceTrack, "Lead");
    EXPECT_EQ (change->instanceRole, Role::Vocal);
    // For this kind of change the two level map fields carry other data: the previous one holds
    // the state of the old instance, the new one the strip before the move. v1 is still in the
    // session after its slot was removed, and the lookup here relies on that.
    EXPECT_EQ (text (change->previousLevelMap), text (LogicTrackTools::instanceState (*rig.session.find ("v1"))));
    // Slot names are joined with a bar, so the empty middle slot shows as two bars in a row.
    EXPECT_EQ (text (change->newLevelMap), R"({"before": "EQ||VeskEQ"})");
    EXPECT_EQ (change->reason, "Graph mode needs VeskEQ in the first slot");
    EXPECT_EQ (change->logicTrack, "Lead");
    EXPECT_EQ (change->targetLabel, "Logic" + dot() + "Lead");
    EXPECT_EQ (change->paramLabel, "VeskEQ slot");
    // from and to are 0 and 1 although the move went from slot 3 to slot 1. The slot numbers are
    // in the display texts and in paramId.
    EXPECT_EQ (change->from, 0.0);
    EXPECT_EQ (change->to, 1.0);
    EXPECT_EQ (change->toDisplay.toString(), "slot 1");
    // The new copy got the old one's section levels too.
    EXPECT_EQ (rig.fresh.at (0)->messages ("level_map").size(), 1u);
}

// One failure for each step of the seating. What matters is whether the strip had been changed by
// then: a failure before the first successful operation says nothing was moved or changed, while a
// later one has to leave a record for undo.
TEST (GraphSeating, EndsEarlyWithoutMovingOrSaysWhatWasChanged)
{
    struct Row
    {
        const char* what;
        Slots slots;
        const char* refused; // operation refused once with "Nope."
        const char* status;
        const char* summary;
        // True in the two rows where the first Logic operation worked and the second was refused.
        // In a re-seat that is after the removal, and with a free first slot it is after the
        // insert.
        bool recorded;
    };
    const Row rows[] = {
        { "track list unreadable", { "VeskEQ" }, "listTracks", "failed", "Could not read Logic's track list: Nope.", false },
        { "slots unreadable", { "VeskEQ" }, "listPlugins", "failed", "Could not read the plug-in slots of Lead: Nope.. Nothing was moved.", false },
        { "strip without VeskEQ", { "EQ", "Comp" }, nullptr, "failed",
          "Logic's strip for Lead does not show VeskEQ, so I cannot tell which slot holds it. Nothing was moved.", false },
        { "re-seat: it cannot be taken out", { "VeskEQ" }, "removeVeskEq", "failed",
          "Could not take VeskEQ out of the first slot of Lead: Nope. Nothing was changed.", false },
        { "re-seat: it cannot be put back", { "VeskEQ" }, "insertVeskEqInFirstFreeSlot", "failed",
          "VeskEQ was taken out of the first slot of Lead and could not be put back: Nope. Undo puts it back as it was.", true },
        { "free first slot: the insert fails", { "", "VeskEQ" }, "insertVeskEqInFirstFreeSlot", "failed",
          "Could not insert VeskEQ in the first slot of Lead: Nope. Nothing was changed.", false },
        { "free first slot: the old copy stays", { "", "VeskEQ" }, "removeVeskEq", "failed",
          "VeskEQ is now in the first slot of Lead, but the old copy in slot 2 could not be removed: Nope. Tell the musician to "
          "remove the second VeskEQ by hand, or undo.",
          true },
    };
    for (const auto& row : rows)
    {
        SeatRig rig (row.slots);
        // Set before the call and used up by one refusal, so just the named step fails and the
        // steps before it run as usual.
        if (row.refused != nullptr)
            rig.logic.refuseNext (row.refused, "Nope.");
        const auto result = rig.seat (false);
        EXPECT_EQ (result["status"].toString(), row.status) << row.what;
        EXPECT_EQ (result["summary"].toString(), row.summary) << row.what;
        // A failed seating carries no instance or undo field, even in the rows that did record a
        // change.
        EXPECT_EQ (keysOf (result).joinIntoString (","), "track,status,summary,fallback") << row.what;
        EXPECT_EQ (rig.slotChange().has_value(), row.recorded) << row.what;
        // A new copy may connect only where a change was recorded. Otherwise the strip would hold
        // a second VeskEQ that undo does not know of.
        EXPECT_TRUE (rig.fresh.empty() || row.recorded) << row.what;
    }

    SeatRig twins ({ "VeskEQ" });
    // Names are matched without regard to case, so "Lead" and "lead" both fit and neither is
    // picked.
    twins.logic.setTracks ({ logicTrack ("Lead", { "VeskEQ" }), logicTrack ("lead", { "VeskEQ" }) });
    auto result = twins.seat (false);
    EXPECT_EQ (result["summary"].toString(), "No single Logic track is called Lead, so I cannot tell which strip to change. Nothing was moved.");
    EXPECT_TRUE (twins.moves().isEmpty());

    SeatRig away ({ "VeskEQ" });
    // A missing driver has a status of its own, because the musician can still do the move by
    // hand, and the summary tells them how.
    away.logic.setAvailable (false, "the driver is not installed");
    result = away.seat (false);
    EXPECT_EQ (result["status"].toString(), "unavailable");
    EXPECT_EQ (result["summary"].toString(), "Logic cannot be driven (the driver is not installed), so VeskEQ could not be moved to the "
                                             "first slot of Lead. Tell the musician to put VeskEQ in the first Audio FX slot of that "
                                             "track by hand.");

    // Bound already, analysed or not: nothing is asked of Logic.
    SeatRig bound ({ "EQ", "VeskEQ" });
    // The false marks the analysis as unfinished, which gives the state "analysing". EQ is first
    // and moving it is allowed, yet being bound already settles the matter.
    bound.old->reportGraph ({ sungNote (1) }, {}, false);
    result = bound.seat (true);
    EXPECT_EQ (text (result), R"({"track": "Lead", "status": "already_bound", "summary": "Lead: Graph mode is bound and finding notes, 40%.", )"
                              R"("state": {"bound": true, "state": "analysing", "analysingPercent": 40, "noteCount": 1, "editedCount": 0}})");
    // Not even the track list is read, so the check for a bound graph has to come before the first
    // call to Logic.
    EXPECT_TRUE (bound.logic.calls().isEmpty());
}

// The slot work succeeds here and the new copy is what falls short. The two cases end differently:
// with no connection there is no instance to name, while an unbound copy is named and can be
// undone.
TEST (GraphSeating, ANewCopyThatDoesNotConnectOrBind)
{
    SeatRig silent ({ "", "VeskEQ" });
    silent.connects = false;
    auto result = silent.seat (false);
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,status,summary,slotsNow,fallback");
    EXPECT_EQ (result["status"].toString(), "not_connected");
    // The list of slots leaves out the empty ones and keeps their numbers.
    EXPECT_EQ (result["slotsNow"].toString(), "1 VeskEQ");
    EXPECT_EQ (result["summary"].toString(), "VeskEQ is in the first slot of Lead, but the new copy has not connected to the brain yet "
                                             "(its settings were not restored). Logic may need a moment, or playing the song once.");
    // The change is recorded although the copy did not connect, since the strip itself has
    // changed.
    EXPECT_TRUE (silent.slotChange().has_value());

    // Connected, settings not confirmed, never bound; Stop ends the bind wait at once.
    SeatRig unbound ({ "", "VeskEQ" });
    unbound.binds = false;
    unbound.freshMode = FakePlugin::Mode::Silent;
    // The summary quotes the limit as 20 seconds, so it is set to that. The stop flag keeps the
    // test from really waiting so long.
    unbound.tools.environment().timing.graphBindMs = 20000;
    std::atomic<bool> stop { false };
    // The init capture copies the hook of the rig before the assignment replaces it, so the new
    // one can call it. Stop is set after that call, so the copy has connected by the time the flag
    // goes up.
    unbound.logic.onVeskEqSlotted = [&, hook = unbound.logic.onVeskEqSlotted] (const FakeLogicSession::Track& t) {
        hook (t);
        stop = true;
    };
    result = unbound.seat (false, nullptr, &stop);
    EXPECT_EQ (keysOf (result).joinIntoString (","), "track,status,instance,summary,fallback,undo");
    // Stopping during the wait gives the same answer as running out of time. "1 settings" is the
    // retuneSpeed that the silent copy did not confirm.
    EXPECT_EQ (result["status"].toString(), "not_bound");
    EXPECT_EQ (result["instance"].toString(), "new1");
    EXPECT_EQ (result["summary"].toString(),
               "VeskEQ is now first on Lead (strip: 1 VeskEQ); but 1 settings were not confirmed, but Logic did not bind it to the "
               "audio region within 20 seconds. It may bind later on its own, or after playing the song or reopening the project.");
}

// Seats VeskEQ, then restores from the recorded change and checks that the strip has its first
// layout again.
TEST (GraphSeating, UndoPutsTheStripBack)
{
    struct Row
    {
        const char* what;
        Slots slots;
        juce::StringArray undoMoves;
        Slots after;
    };
    // Taking VeskEQ from the top closes the gap: VeskEQ, EQ, empty, empty becomes EQ, empty,
    // empty, and slot 3 is free for it again. Where no plug-in was moved, a plain removal leaves
    // slot 1 empty and the other slots stay put. A re-seat began and ended in slot 1, so there is
    // nothing to move back.
    const Row rows[] = {
        { "the plug-in moved down comes up again", { "EQ", "", "VeskEQ" }, { "removeVeskEqFromTop 1", "insertVeskEqInSlot 1 3" },
          { "EQ", "", "VeskEQ" } },
        { "back into its own slot", { "", "VeskEQ" }, { "removeVeskEq 1 1", "insertVeskEqInSlot 1 2" }, { "", "VeskEQ" } },
        { "a re-seat touches nothing", { "VeskEQ" }, {}, { "VeskEQ" } },
    };
    for (const auto& row : rows)
    {
        SeatRig rig (row.slots);
        ASSERT_EQ (rig.seat (true)["status"].toString(), "reseated") << row.what;
        const auto change = *rig.slotChange();
        // Marks where the seating calls end in the log, so that just the operations of the undo
        // are compared.
        const auto before = rig.logic.calls().size();

        const auto undone = rig.tools.restore (change);
        ASSERT_TRUE (undone.restored.has_value()) << row.what << ": " << undone.error;
        juce::StringArray moves;
        for (int i = before; i < rig.logic.calls().size(); ++i)
            if (! rig.logic.calls()[i].startsWith ("list"))
                moves.add (rig.logic.calls()[i]);
        EXPECT_EQ (moves, row.undoMoves) << row.what;
        EXPECT_EQ (rig.slotsNow(), row.after) << row.what;
        // The restored change is the move in reverse: it starts at 1 and slot 1 and ends at the
        // slot the first change came from.
        EXPECT_EQ (undone.restored->from, 1.0);
        EXPECT_EQ (undone.restored->fromDisplay.toString(), "slot 1");
        EXPECT_EQ (undone.restored->toDisplay, change.fromDisplay);
        // Two copies have connected by now, one for the seating and one for the undo. The re-seat
        // row puts nothing in, so it has no second copy to check.
        if (! row.undoMoves.isEmpty())
        {
            ASSERT_EQ (rig.fresh.size(), 2u) << row.what;
            EXPECT_DOUBLE_EQ (rig.session.find ("new2")->params.at ("retuneSpeed"), 35.0) << "the re-inserted copy gets the settings";
        }
    }
}

// Restoring must not guess. It looks at the strip as it is now and gives up with a reason if
// VeskEQ is not where the seating left it.
TEST (GraphSeating, UndoThatCannotPutTheStripBack)
{
    struct Row
    {
        const char* what;
        // Runs between the seating and the undo, so a refusal set here meets the first matching
        // call of the undo.
        std::function<void (SeatRig&)> meanwhile;
        const char* reason;
        // True where the same undo may work later, such as after a refused call. False where the
        // strip or the track is no longer the one recorded, so that trying again would end the
        // same way.
        bool retryable;
    };
    const Row rows[] = {
        { "the musician moved VeskEQ", [] (SeatRig& r) { r.logic.setTracks ({ logicTrack ("Lead", { "EQ", "VeskEQ" }) }); },
          "VeskEQ is in slot 2 now, not where the engineer put it.", false },
        { "Logic cannot be driven", [] (SeatRig& r) { r.logic.setAvailable (false, "it is closed"); },
          "Logic cannot be driven (it is closed).", true },
        { "track list unreadable", [] (SeatRig& r) { r.logic.refuseNext ("listTracks", "Nope."); },
          "Logic's track list could not be read (Nope.).", true },
        { "the track is gone", [] (SeatRig& r) { r.logic.setTracks ({ logicTrack ("Beat", {}) }); },
          "no single Logic track is called Lead any more.", false },
        { "slots unreadable", [] (SeatRig& r) { r.logic.refuseNext ("listPlugins", "Nope."); },
          "its plug-in slots could not be read (Nope.).", true },
        { "it cannot be taken out", [] (SeatRig& r) { r.logic.refuseNext ("removeVeskEq", "Nope."); }, "Nope.", true },
        { "it cannot be put back", [] (SeatRig& r) { r.logic.refuseNext ("insertVeskEqInSlot", "Nope."); },
          "VeskEQ was taken out of the first slot but could not be put back in slot 2 (Nope.); insert it by hand.", true },
    };
    for (const auto& row : rows)
    {
        SeatRig rig ({ "", "VeskEQ" });
        rig.seat (false);
        const auto change = *rig.slotChange();
        row.meanwhile (rig);
        const auto undone = rig.tools.restore (change);
        EXPECT_FALSE (undone.restored.has_value()) << row.what;
        EXPECT_EQ (undone.error, juce::String ("The VeskEQ slot on Lead was left as it is: ") + row.reason) << row.what;
        EXPECT_EQ (undone.retryable, row.retryable) << row.what;
    }

    // Tried again after the failed insert: VeskEQ is missing, so it goes back in.
    SeatRig rig ({ "", "VeskEQ" });
    rig.seat (false);
    const auto change = *rig.slotChange();
    rig.logic.refuseNext ("insertVeskEqInSlot", "Nope.");
    EXPECT_FALSE (rig.tools.restore (change).restored.has_value());
    // The removal went through before the insert was refused, so the strip now holds no VeskEQ at
    // all.
    EXPECT_EQ (rig.slotsNow(), Slots ({ "", "" }));
    // The same change is used a second time, so a failed restore must leave it usable. With no
    // VeskEQ on the strip the removal is skipped and the insert into slot 2 is enough.
    EXPECT_TRUE (rig.tools.restore (change).restored.has_value());
    EXPECT_EQ (rig.slotsNow(), Slots ({ "", "VeskEQ" }));
}

// Covers the way from a note request on an unbound vocal to one undo. Fixing notes needs a bound
// graph, so the tool seats VeskEQ first and then edits the notes on the new copy.
TEST (GraphSeating, FixNotesSeatsAnUnboundVocalAndOneUndoTakesItAllBack)
{
    SeatRig rig ({ "", "VeskEQ" });
    rig.binds = false;
    // Replaces the hook of the rig to give the new copy four notes that need correcting.
    rig.logic.onVeskEqSlotted = [&rig] (const FakeLogicSession::Track& t) {
        auto plugin = rig.add ("new1", t.name, 0);
        juce::Array<juce::var> notes;
        for (int i = 0; i < 4; ++i)
        {
            auto n = sungNote (i);
            // Notes of 0.4 s start every 0.5 s, so they do not overlap: the last one runs from 1.5
            // to 1.9 s.
            n.getDynamicObject()->setProperty ("startSec", 0.5 * i);
            n.getDynamicObject()->setProperty ("endSec", 0.5 * i + 0.4);
            // 30 cents flat of the A3 at 57 is 56.7, so the two pitch fields agree.
            n.getDynamicObject()->setProperty ("centsFromScale", -30);
            n.getDynamicObject()->setProperty ("midi", 56.7);
            notes.add (n);
        }
        plugin->reportGraph (notes);
        rig.fresh.push_back (plugin);
    };
    const auto result = rig.call ("fix_notes");
    ASSERT_EQ (result["tracks"].size(), 1);
    EXPECT_EQ (result["tracks"][0]["status"].toString(), "fixed");
    EXPECT_EQ ((int) result["notesFixed"], 4);
    // The old copy is off the strip by then, so the edits have to go to the new one, in a single
    // message.
    EXPECT_TRUE (rig.old->messages ("note_edit").empty());
    EXPECT_EQ (rig.fresh.at (0)->messages ("note_edit").size(), 1u);

    juce::StringArray kinds;
    const auto made = rig.changes.effective();
    for (const auto& c : made.changes())
        kinds.add (juce::String ((int) c.kind));
    EXPECT_EQ (kinds.joinIntoString (","), "11,10") << "the move, then the note edits, in one request";

    // The notes go back on the copy that holds them before the strip is put back.
    rig.undo.push (rig.changes, "/Users/me/Song.logicx");
    juce::StringArray order;
    // Both hooks write to one list, which shows the order across two different receivers: the
    // plug-in and Logic.
    rig.fresh.at (0)->onSend = [&] (const juce::var& m) {
        if (m["type"].toString() == "note_edit")
            order.add ("note_edit " + m["action"].toString());
    };
    const auto movesBefore = rig.moves().size();
    // This hook just notes the insert and connects no new copy, so the strip must count as put
    // back without one.
    rig.logic.onVeskEqSlotted = [&] (const FakeLogicSession::Track&) { order.add ("slot"); };
    rig.agent.handleUndo ("v1", "u1");
    // The answer goes to v1, which asked for the undo and is still in the session although its
    // slot was replaced.
    const auto status = AgentRig::finalStatus (*rig.old, "u1");
    rig.agent.waitForIdle (5000);
    EXPECT_EQ (status["summary"].toString(), "Undid the last request: put the notes back as they were sung on 1 VeskEQ, put VeskEQ "
                                             "back in its earlier place on 1 strip.");
    EXPECT_EQ (order.joinIntoString (", "), "note_edit replace, slot");
    // One removal and one insert.
    EXPECT_EQ (rig.moves().size(), movesBefore + 2);
    EXPECT_EQ (rig.slotsNow(), Slots ({ "", "VeskEQ" }));
}
