// Graph mode seating: VeskEQ first on its channel strip, so Logic binds it to the
// track's audio region and its notes can be read and edited; and its undo.
#include "brain/agent/LogicTrackTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/GraphMode.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/logic/LogicSession.h"

#include <algorithm>
#include <set>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
juce::String fallbackFor (const juce::String& track)
{
    return "Note-level editing is not available on " + track
           + "; the Tune parameters (retuneSpeed, humanize, key, scale) still do the overall correction.";
}

// Builds the outcome for the exits of ensureGraphFor that report "unavailable" or "failed". The
// fallback sentence goes with each of them, so the musician still gets something that works.
LogicTrackTools::GraphOutcome finish (const juce::String& track, const juce::String& status, const juce::String& summary,
                                    const juce::String& instanceId)
{
    return { status, object ({ { "track", track }, { "status", status }, { "summary", summary }, { "fallback", fallbackFor (track) } }),
             instanceId };
}

const juce::String undoLine = "Undo puts the strip back as it was.";

// Must be called before an insert; waitForNewInstance is given the set to tell the new copy from
// those already connected.
std::set<juce::String> knownIds (const Session& session)
{
    std::set<juce::String> ids;
    for (const auto& i : session.instances())
        ids.insert (i.id);
    return ids;
}

// The slot number and moved flag of a recorded move: "3:1".
std::pair<int, int> slotAndMoved (const juce::String& paramId)
{
    // A text without a colon gives 0 for the moved flag, and one without digits gives 0 for the
    // slot, which restoreGraphSlot takes as no slot to go back to.
    return { paramId.upToFirstOccurrenceOf (":", false, false).getIntValue(),
             paramId.fromFirstOccurrenceOf (":", false, false).getIntValue() };
}
} // namespace

// Joins the plug-in names by position, keeping empty slots in the middle so that place and slot
// number still agree. "EQ", empty, "Gate", empty becomes "EQ||Gate".
juce::String LogicTrackTools::slotLayout (const std::vector<LogicPluginSlot>& slots)
{
    juce::StringArray names;
    for (const auto& s : slots)
        names.add (s.plugin);
    // Empty slots at the end say nothing and are cut. The isEmpty test is what ends the loop on a
    // strip without plug-ins.
    while (! names.isEmpty() && names[names.size() - 1].isEmpty())
        names.remove (names.size() - 1);
    return names.joinIntoString ("|");
}

// Turns the text from slotLayout into words. The empty piece in "EQ||Gate" is skipped but still
// counted, giving "1 EQ, 3 Gate".
juce::String LogicTrackTools::layoutWords (const juce::String& layout)
{
    juce::StringArray words;
    const auto names = juce::StringArray::fromTokens (layout, "|", {});
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            words.add (juce::String (i + 1) + " " + names[i]);
    return words.isEmpty() ? juce::String ("no plug-ins") : words.joinIntoString (", ");
}

// Puts a new VeskEQ into the first slot in place of the old one, so its settings have to be
// carried across by hand: saved before the strip changes, restored once the new instance connects.
// Exits before the first insert or removal leave the strip as it was. After a connection the
// outcome names the new instance, until then the old one.
LogicTrackTools::GraphOutcome LogicTrackTools::ensureGraphFor (const Instance& instance, bool allowMovingOther, const JobContext& ctx)
{
    const auto track = instance.trackName;
    const auto graph = instance.metrics.getProperty ("graph", {});
    // A graph object in the metrics means the binding exists, so this answer comes without needing
    // Logic at all.
    if (graph.isObject())
        return { "already_bound",
                 object ({ { "track", track },
                           { "status", "already_bound" },
                           { "summary", track + ": " + graphmode::sentence (graph) },
                           { "state", graphmode::summary (graph) } }),
                 instance.id };

    if (! logic.isAvailable())
        return finish (track, "unavailable",
                       "Logic cannot be driven (" + logic.unavailableReason() + "), so VeskEQ could not be moved to the first slot of "
                           + track + ". Tell the musician to put VeskEQ in the first Audio FX slot of that track by hand.",
                       instance.id);

    const auto tracks = logic.listTracks();
    if (! tracks.ok)
        return finish (track, "failed", "Could not read Logic's track list: " + tracks.message, instance.id);
    const auto index = uniqueTrackIndex (tracks, track);
    if (! index)
        return finish (track, "failed",
                       "No single Logic track is called " + track + ", so I cannot tell which strip to change. Nothing was moved.",
                       instance.id);

    const int trackIndex = *index;
    const auto slots = logic.listPlugins (trackIndex);
    if (! slots.ok)
        return finish (track, "failed", "Could not read the plug-in slots of " + track + ": " + slots.message + ". Nothing was moved.",
                       instance.id);
    // Also protects front() further down, which needs at least one slot.
    if (slots.slots.empty())
        return finish (track, "failed", "Could not read the plug-in slots of " + track + ". Nothing was moved.", instance.id);

    // The old slot has to be known before anything moves, as both the removal and the undo depend
    // on it.
    const auto veskEq = std::find_if (slots.slots.begin(), slots.slots.end(), [] (const LogicPluginSlot& s) { return s.isVeskEq(); });
    if (veskEq == slots.slots.end())
        return finish (track, "failed",
                       "Logic's strip for " + track + " does not show VeskEQ, so I cannot tell which slot holds it. Nothing was moved.",
                       instance.id);
    const int oldSlot = veskEq->slot;
    const auto before = slotLayout (slots.slots);

    // The first slot decides among three ways: VeskEQ is there already and is seated again,
    // another plug-in is there and must move down, or it is free. With "Gate" in 1 and VeskEQ in
    // 2, moveOther is true and oldSlot is 2.
    const auto& first = slots.slots.front();
    const bool reseat = first.isVeskEq();
    const bool moveOther = ! reseat && first.plugin.isNotEmpty();
    // Leaves before any change, so the musician can be asked first. A second call with permission
    // works the strip out again from the start.
    if (moveOther && ! allowMovingOther)
    {
        GraphOutcome out;
        out.status = "needs_permission";
        out.instanceId = instance.id;
        out.result = object ({ { "track", track },
                               { "status", out.status },
                               { "summary", track + " has " + first.plugin + " in the first slot, and Graph mode needs VeskEQ there. Ask the "
                                                                            "musician whether VeskEQ may go first, with "
                                                + first.plugin
                                                + " moved down one slot (nothing has been moved). If they agree, call "
                                                  "ensure_graph_mode again with allow_move_other true." },
                               { "needsPermission", true },
                               { "plugin", first.plugin },
                               { "veskEqSlot", oldSlot },
                               { "fallback", fallbackFor (track) } });
        return out;
    }

    // Both are taken while the strip is untouched. The state goes to the new copy and into the
    // Change, where undo finds it.
    const auto known = knownIds (session);
    const auto state = instanceState (instance);

    // Recorded the moment the strip differs from what it was, so a failing second
    // operation can still be undone.
    auto record = [&] (int moved) {
        // A context without a change set is allowed; the move then goes ahead unrecorded.
        if (ctx.changes == nullptr)
            return;
        Change change;
        change.kind = ChangeKind::graphSlot;
        change.instanceTrack = track;
        change.instanceRole = instance.role();
        // The level map fields are used for other things here: the previous one holds the settings
        // that restoreGraphSlot reads back, the new one the layout from before the move.
        change.previousLevelMap = state;
        change.newLevelMap = object ({ { "before", before } });
        change.reason = "Graph mode needs VeskEQ in the first slot";
        // VeskEQ coming from slot 2 with another plug-in pushed down gives "2:1"; coming from slot
        // 3 into a free first slot gives "3:0".
        change.paramId = juce::String (oldSlot) + ":" + juce::String (moved);
        change.logicTrack = track;
        change.targetLabel = "Logic" + middleDot() + track;
        change.paramLabel = "VeskEQ slot";
        change.from = 0.0;
        change.to = 1.0;
        change.fromDisplay = "slot " + juce::String (oldSlot);
        change.toDisplay = "slot 1";
        ctx.changes->record (change);
    };

    if (reseat)
    {
        // Here the removal has to come first, as the old copy itself occupies the first slot.
        const auto removed = logic.removeVeskEq (trackIndex, 1);
        if (! removed.ok)
            return finish (track, "failed",
                           "Could not take VeskEQ out of the first slot of " + track + ": " + removed.message + " Nothing was changed.",
                           instance.id);
        // From here the strip has lost this VeskEQ. If the insert below fails, undo finds slot 1
        // recorded and can insert it again.
        record (0);
        // Slot 1 has just been emptied, so the first free slot is the first one on the strip.
        const auto inserted = logic.insertVeskEqInFirstFreeSlot (trackIndex);
        if (! inserted.ok)
            return finish (track, "failed",
                           "VeskEQ was taken out of the first slot of " + track + " and could not be put back: " + inserted.message
                               + " Undo puts it back as it was.",
                           instance.id);
    }
    else
    {
        // The new copy goes in before the old one comes out, so a failed insert leaves the old
        // VeskEQ where it was. Without a plug-in to move, slot 1 is empty and is the first free
        // one.
        const auto inserted = moveOther ? logic.insertVeskEqAtTop (trackIndex) : logic.insertVeskEqInFirstFreeSlot (trackIndex);
        if (! inserted.ok)
            return finish (track, "failed",
                           "Could not insert VeskEQ in the first slot of " + track + ": " + inserted.message + " Nothing was changed.",
                           instance.id);
        const int moved = moveOther ? 1 : 0;
        // Recorded between insert and removal, so that undo is available if the old copy cannot be
        // taken out.
        record (moved);
        // The old copy moved down one when another plug-in did.
        const auto removed = logic.removeVeskEq (trackIndex, oldSlot + moved);
        if (! removed.ok)
            return finish (track, "failed",
                           "VeskEQ is now in the first slot of " + track + ", but the old copy in slot " + juce::String (oldSlot)
                               + " could not be removed: " + removed.message
                               + " Tell the musician to remove the second VeskEQ by hand, or undo.",
                           instance.id);
    }

    // Read just for the wording of the summary; a failure here does not stop the move.
    const auto after = logic.listPlugins (trackIndex);
    const auto afterWords = layoutWords (after.ok ? slotLayout (after.slots) : juce::String());

    ctx.report ("Waiting for the new VeskEQ on " + track + " to connect...");
    // The track name and the ids known beforehand pick out the new copy, since the old instance
    // carries the same track name.
    const auto fresh = waitForNewInstance (track, known, ctx);
    if (! fresh)
    {
        // Without a connected instance the saved settings cannot be applied. The move itself stays
        // in place and recorded.
        GraphOutcome out;
        out.status = "not_connected";
        out.instanceId = instance.id;
        out.result = object ({ { "track", track },
                               { "status", out.status },
                               { "summary", "VeskEQ is in the first slot of " + track
                                                + ", but the new copy has not connected to the brain yet (its settings were not "
                                                  "restored). Logic may need a moment, or playing the song once." },
                               { "slotsNow", afterWords },
                               { "fallback", fallbackFor (track) } });
        return out;
    }

    // An empty text means the settings went over completely; otherwise the problems become part of
    // the summary and the wait for the binding still follows.
    const auto problems = restoreInstanceState (fresh->id, state);
    const auto settings = problems.isEmpty() ? juce::String ("its settings were put back exactly") : "but " + problems;

    ctx.report ("Waiting for Logic to bind " + track + "...");
    // Declared outside the wait so that the last value read is still at hand for the summary.
    juce::var boundGraph;
    const bool bound = waitUntil ([&] {
        // Looked up again at each poll, as the metrics change while Logic works. If the instance
        // has gone, an empty value keeps the poll from passing.
        const auto now = session.find (fresh->id);
        boundGraph = now ? now->metrics.getProperty ("graph", {}) : juce::var();
        return boundGraph.isObject();
    }, env.timing.graphBindMs, env.timing.pollMs, ctx.cancelled);

    const auto start = "VeskEQ is now first on " + track + " (strip: " + afterWords + "); " + settings;
    GraphOutcome out;
    out.instanceId = fresh->id;
    if (bound)
    {
        out.status = "reseated";
        out.result = object ({ { "track", track },
                               { "status", out.status },
                               { "instance", fresh->id },
                               { "summary", start + ". " + graphmode::sentence (boundGraph) },
                               { "undo", undoLine } });
        return out;
    }
    // The move and the attempt to restore the settings are done; what is lacking is the binding.
    // This outcome therefore offers both the fallback and the undo.
    out.status = "not_bound";
    out.result = object ({ { "track", track },
                           { "status", out.status },
                           { "instance", fresh->id },
                           { "summary", start + ", but Logic did not bind it to the audio region within "
                                            + juce::String (env.timing.graphBindMs / 1000)
                                            + " seconds. It may bind later on its own, or after playing the song or reopening the "
                                              "project." },
                           { "fallback", fallbackFor (track) },
                           { "undo", undoLine } });
    return out;
}

juce::var LogicTrackTools::ensureGraphMode (const juce::var& args, const JobContext& ctx)
{
    const auto resolution = desk.resolve (args.getProperty ("instance", {}), args.getProperty ("role", {}), {});
    if (! resolution.instance)
        return errorResult (resolution.error);
    // Moving another plug-in needs an explicit yes; a missing argument leads to the
    // "needs_permission" answer where that applies.
    const bool allow = flag (args.getProperty ("allow_move_other", {})).value_or (false);
    return ensureGraphFor (*resolution.instance, allow, ctx).result;
}

// Undoes a recorded seating by comparing the strip as it is now with the recorded slot and moved
// flag. It takes VeskEQ out of slot 1 and inserts a copy in the old slot, or inserts alone if
// VeskEQ is already missing.
EngineerTools::RestoreResult LogicTrackTools::restoreGraphSlot (const Change& change)
{
    const auto& track = change.logicTrack;
    auto leftAsItIs = [&] (const juce::String& reason, bool retryable) {
        RestoreResult out;
        out.error = "The VeskEQ slot on " + track + " was left as it is: " + reason;
        out.retryable = retryable;
        return out;
    };

    const auto [oldSlot, moved] = slotAndMoved (change.paramId);
    if (! logic.isAvailable())
        return leftAsItIs ("Logic cannot be driven (" + logic.unavailableReason() + ").", true);
    const auto tracks = logic.listTracks();
    if (! tracks.ok)
        return leftAsItIs ("Logic's track list could not be read (" + tracks.message + ").", true);
    const auto index = uniqueTrackIndex (tracks, track);
    if (! index)
        return leftAsItIs ("no single Logic track is called " + track + " any more.", false);
    const auto slots = logic.listPlugins (*index);
    if (! slots.ok)
        return leftAsItIs ("its plug-in slots could not be read (" + slots.message + ").", true);

    // Filled in before the strip is touched, because three different exits return it as the
    // successful result.
    RestoreResult done;
    auto redo = change;
    std::swap (redo.from, redo.to);
    std::swap (redo.fromDisplay, redo.toDisplay);
    redo.toDisplay = "slot " + juce::String (oldSlot);
    done.restored = redo;

    const auto veskEq = std::find_if (slots.slots.begin(), slots.slots.end(), [] (const LogicPluginSlot& s) { return s.isVeskEq(); });
    // Missing is a case of its own: after a failed re-seat no VeskEQ may be left, and with a
    // recorded slot of 1 or more the code goes on to insert it.
    const bool present = veskEq != slots.slots.end() && veskEq->slot >= 1;
    if (present)
    {
        // VeskEQ somewhere other than slot 1 means the strip was changed after the seating, so it
        // is left alone; trying again would not alter that.
        if (veskEq->slot != 1)
            return leftAsItIs ("VeskEQ is in slot " + juce::String (veskEq->slot) + " now, not where the engineer put it.", false);
        if (oldSlot == 1)
            return done; // a re-seat: the strip already reads as it did
        // The moved flag picks the way out. For "2:1" a plug-in had been pushed down to make room,
        // so removeVeskEqFromTop is used; for "3:0" slot 1 was free before and a plain removal
        // will do.
        const auto removed = moved == 1 ? logic.removeVeskEqFromTop (*index) : logic.removeVeskEq (*index, 1);
        if (! removed.ok)
            return leftAsItIs (removed.message, true);
    }
    else if (oldSlot < 1)
    {
        return done;
    }

    // Collected right before the insert, so the copy about to be made is the one the wait takes as
    // new.
    const auto known = knownIds (session);
    // Slot 1 gets here only when VeskEQ was missing, since a re-seat that is still in place has
    // returned above. Other slots are addressed by number to get the old position back.
    const auto inserted = oldSlot == 1 ? logic.insertVeskEqInFirstFreeSlot (*index) : logic.insertVeskEqInSlot (*index, oldSlot);
    if (! inserted.ok)
        return leftAsItIs ("VeskEQ was taken out of the first slot but could not be put back in slot " + juce::String (oldSlot) + " ("
                               + inserted.message + "); insert it by hand.",
                           true);

    // The new copy gets the old one's settings; this wait is not cut short by a Stop.
    ChangeSet scratch;
    // A change set of its own keeps what is done while undoing out of the caller's recorded
    // changes; it is dropped at the end.
    const JobContext own { &scratch, {}, nullptr };
    // Settings that cannot be put back are written to the log, and a copy that does not connect is
    // passed over. The undo still counts as done, because the plug-in is back in its slot.
    if (const auto fresh = waitForNewInstance (track, known, own))
        if (const auto problems = restoreInstanceState (fresh->id, change.previousLevelMap); problems.isNotEmpty())
            juce::Logger::writeToLog ("Undo of the VeskEQ slot on " + track + ": " + problems);
    return done;
}
} // namespace vesk::brain
