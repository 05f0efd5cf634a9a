// add_veskeq_everywhere: VeskEQ on every audio track and the Stereo Out, each
// insert recorded as it happens, and the undo that takes out exactly those.
#include "brain/agent/LogicTrackTools.h"

#include "brain/Preflight.h"
#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolHelpers.h"

#include <algorithm>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// Failures that must follow one another before the walk gives up on the rest. Two failures, a
// success and two more failures do not reach it. Tracks skipped by type or as the Stereo Out
// neither add to the run nor break it.
constexpr int failuresBeforeStopping = 3;

// One line of the report, for a track or for the output. The status text steers the rest of the
// tool: counting, waiting for connections and building the result all compare it, so its spelling
// must agree everywhere.
struct Row
{
    // Stays -1 for the Stereo Out, the same number listPlugins is given for the output strip.
    int index = -1;
    juce::String track;
    juce::String status;
    // 0 means that no slot is known, and toVar then leaves the slot out.
    int slot = 0;
    bool connected = false;
    juce::String above; // plug-ins in the slots over VeskEQ's
    juce::String note;
    juce::String error;
};

// Empty slots are passed over: with "Gate" in slot 1, nothing in 2 and VeskEQ in 3, asking for
// slot 3 gives "Gate". An empty result means nothing sits above.
juce::String plugInsAbove (const LogicPluginList& list, int slot)
{
    juce::StringArray names;
    for (const auto& s : list.slots)
        if (s.slot < slot && s.plugin.isNotEmpty())
            names.add (s.plugin);
    return names.joinIntoString (", ");
}

// The pointer leads into the given list, so the caller must keep that list alive while using it.
// Null means no slot shows VeskEQ.
const LogicPluginSlot* firstVeskEq (const LogicPluginList& list)
{
    for (const auto& s : list.slots)
        if (s.isVeskEq())
            return &s;
    return nullptr;
}

// A slot is free when its plug-in name is empty. As with firstVeskEq, the pointer is good for as
// long as the list is.
const LogicPluginSlot* firstFree (const LogicPluginList& list)
{
    for (const auto& s : list.slots)
        if (s.plugin.isEmpty())
            return &s;
    return nullptr;
}

// Call it once row.slot is final, because the slot is stored in paramId as "index:slot". Track 4,
// slot 2 gives "4:2", and the output in slot 1 gives "-1:1"; restoreTrackPlugin takes the two
// numbers apart again.
Change insertedChange (const Row& row, bool output)
{
    Change c;
    c.kind = ChangeKind::logicTrackPlugin;
    c.logicTrack = output ? juce::String ("Stereo Out") : row.track;
    c.paramId = juce::String (output ? -1 : row.index) + ":" + juce::String (row.slot);
    c.targetLabel = "Logic" + middleDot() + c.logicTrack;
    c.paramLabel = "VeskEQ";
    c.from = 0.0;
    c.to = 1.0;
    c.fromDisplay = "not inserted";
    c.toDisplay = "inserted in slot " + juce::String (row.slot);
    return c;
}

// Fields without a useful value are left out to keep the result short. The plug-ins above VeskEQ
// appear here just as the notFirst flag; their names are already in the note.
juce::var toVar (const Row& row, bool output)
{
    auto o = object ({ { "track", row.track }, { "status", row.status } });
    if (! output && row.index >= 0)
        set (o, "index", row.index);
    if (row.slot > 0)
        set (o, "slot", row.slot);
    // Given for inserted rows alone, where false means that the plug-in is in but has not been
    // heard from yet.
    if (row.status == "inserted")
        set (o, "connected", row.connected);
    if (row.above.isNotEmpty())
        set (o, "notFirst", true);
    if (row.note.isNotEmpty())
        set (o, "note", row.note);
    if (row.error.isNotEmpty())
        set (o, "error", row.error);
    return o;
}

void appendNote (Row& row, const juce::String& sentence)
{
    row.note = row.note.isEmpty() ? sentence : row.note + " " + sentence;
}

// The one form in which names are compared, both for counting tracks that share a name and for
// matching instances to rows. Changing it changes both.
juce::String nameKey (const juce::String& name)
{
    return name.trim().toLowerCase();
}

// Tracks Logic listed with gaps in their numbering may hide some from the walk.
bool hasGaps (const std::vector<LogicTrack>& tracks)
{
    std::vector<int> indices;
    for (const auto& t : tracks)
        indices.push_back (t.index);
    // An empty list must leave here, as front() and back() need an element, and a single track
    // cannot show a gap.
    if (indices.size() < 2)
        return false;
    std::sort (indices.begin(), indices.end());
    // Without gaps, the span from lowest to highest equals the count. Indices 1, 2 and 4 span 4
    // but number 3, so there is a gap; 5, 6, 7 has none, as the start does not matter. The wider
    // type keeps the subtraction from overflowing.
    return (long long) indices.back() - indices.front() + 1 != (long long) indices.size();
}
} // namespace

juce::var LogicTrackTools::addVeskEqEverywhere (const juce::var& args, ChangeSet& changes, const JobContext& context)
{
    // With preview set, tracks and slots are still read, but the branches that insert are not
    // reached.
    const bool preview = (bool) args.getProperty ("preview", false);
    const bool includeOutput = args.hasProperty ("include_output") ? (bool) args.getProperty ("include_output", true) : true;

    if (! logic.isAvailable())
        return errorResult ("Logic cannot be driven (" + logic.unavailableReason()
                            + "), so VeskEQ was not added anywhere. Tell the musician to insert VeskEQ on each track "
                              "themselves.");

    const auto list = logic.listTracks();
    if (! list.ok)
        return errorResult ("Could not read Logic's track list, so VeskEQ was not added anywhere: " + list.message);

    // The instances that exist before the first insert. connectRows treats whatever is missing
    // from this set as new, so it must be filled before Logic is changed.
    std::set<juce::String> before;
    for (const auto& i : session.instances())
        before.insert (i.id);

    // Counted over the whole list ahead of the walk, so that the first of two tracks with one name
    // already gets the remark about sharing it.
    std::map<juce::String, int> nameCounts;
    int total = 0;
    for (const auto& t : list.tracks)
    {
        ++nameCounts[nameKey (t.name)];
        if (t.type == "audio" || t.type == "unknown")
            ++total;
    }

    std::vector<Row> rows;
    int position = 0;
    int failuresInRow = 0;
    for (const auto& track : list.tracks)
    {
        Row row;
        row.index = track.index;
        row.track = track.name;

        // Tested before the type, otherwise a Stereo Out listed as an audio track would be handled
        // here and again as the output.
        if (isStereoOutName (track.name))
        {
            row.status = "skipped";
            row.note = "This is the Stereo Out; it is handled with the output below.";
            rows.push_back (row);
            continue;
        }
        // An "unknown" type is let through, because its channel strip can still settle the matter
        // once the slots are read.
        if (track.type != "audio" && track.type != "unknown")
        {
            row.status = "skipped";
            row.note = track.type == "other"
                           ? juce::String ("No record-enable button: an aux, bus, folder or summing stack. Its audio comes "
                                           "from the tracks feeding it, which carry their own VeskEQ.")
                           : "A " + track.type + " track, not audio.";
            rows.push_back (row);
            continue;
        }

        ++position;
        // The walk goes on without touching Logic, so the remaining audio tracks still get a row.
        // Once the limit is reached the counter is not reset any more, as the code that does so
        // lies below this exit.
        if (context.isCancelled() || failuresInRow >= failuresBeforeStopping)
        {
            row.status = "not_attempted";
            row.note = context.isCancelled() ? juce::String ("Stopped before this track.")
                                             : "Stopped after " + juce::String (failuresBeforeStopping)
                                                   + " failures in a row.";
            rows.push_back (row);
            continue;
        }

        context.report ((preview ? "Checking " : "VeskEQ on ") + track.name + " (" + juce::String (position) + " of "
                        + juce::String (total) + ")...");
        const auto slots = logic.listPlugins (track.index);
        // Points into slots, which therefore has to live until the branches below are done. A
        // failed read is dealt with first, since the other branches rely on what the slots say.
        const auto* present = slots.ok ? firstVeskEq (slots) : nullptr;

        if (! slots.ok)
        {
            row.status = "failed";
            row.error = "Could not read the plug-in slots, so nothing was inserted: " + slots.message;
            ++failuresInRow;
        }
        else if (track.type == "unknown" && slots.audio.has_value() && ! *slots.audio)
        {
            // Only a definite "not audio" from the strip skips the track. When the strip gives no
            // answer, the track is treated as audio.
            row.status = "skipped";
            row.note = "Its channel strip has no record button: an aux, bus, folder or summing stack. Its audio comes "
                       "from the tracks feeding it, which carry their own VeskEQ.";
            failuresInRow = 0;
        }
        else if (present != nullptr && present->slot > 0)
        {
            row.status = "already_there";
            row.slot = present->slot;
            failuresInRow = 0;
        }
        else if (preview)
        {
            // Standing ahead of the inserting branches, this one is where a preview ends for a
            // track that does not yet show VeskEQ.
            row.status = "would_insert";
            const auto* freeSlot = firstFree (slots);
            row.slot = freeSlot != nullptr ? juce::jmax (0, freeSlot->slot) : 0;
            // Slot 1 has nothing over it, so looking for plug-ins above starts to make sense at
            // slot 2.
            if (row.slot >= 2)
                row.above = plugInsAbove (slots, row.slot);
            failuresInRow = 0;
        }
        else if (const auto* freeSlot = firstFree (slots); freeSlot == nullptr || freeSlot->slot == 0)
        {
            // A full strip is reported and counted as a failure; no plug-in is taken out to make
            // room.
            row.status = "failed";
            row.error = "Every Audio FX slot on this track is taken, so VeskEQ was not inserted.";
            ++failuresInRow;
        }
        else if (const auto inserted = logic.insertVeskEqInFirstFreeSlot (track.index); ! inserted.ok)
        {
            row.status = "failed";
            row.error = inserted.message;
            ++failuresInRow;
        }
        else
        {
            row.slot = inserted.slot;
            // The strip is read again to confirm the insert. The slot it shows replaces the one
            // the driver reported, and the plug-ins above are taken from this newer reading.
            const auto readBack = logic.listPlugins (track.index);
            const auto* shown = readBack.ok ? firstVeskEq (readBack) : nullptr;
            if (shown != nullptr && shown->slot > 0)
                row.slot = shown->slot;
            row.status = "inserted";
            if (readBack.ok && row.slot >= 2)
                row.above = plugInsAbove (readBack, row.slot);

            // Logic changed: undo must look for it, whatever the read-back says.
            changes.record (insertedChange (row, false));

            if (! readBack.ok)
            {
                // Not being able to look is no proof of failure, so the row stays "inserted" and
                // gets a note.
                row.note = "Inserted, but the slots could not be read back to confirm it: " + readBack.message;
            }
            else if (shown == nullptr)
            {
                // A strip that can be read but shows no VeskEQ turns the row into a failure,
                // though its Change is already recorded. If undo finds none there either, it
                // reports "already removed" and succeeds.
                row.status = "failed";
                row.error = "Logic reported the insert done, but the strip does not show VeskEQ. It may be there under "
                            "another label; check the track.";
            }
            // Decided after the read-back, because a reported insert may have turned into a
            // failure just above.
            failuresInRow = row.status == "failed" ? failuresInRow + 1 : 0;
        }

        // Plain assignment loses no earlier note here: after an insert, above is filled only when
        // the read-back worked, and the note about a failed read-back is written only when it did
        // not.
        if (row.above.isNotEmpty())
            row.note = "VeskEQ is in slot " + juce::String (row.slot) + ", below " + row.above
                     + ". Logic's export bypasses every plug-in, so the capture is the track as it was before "
                     + row.above + ", while VeskEQ will hear what that plug-in sends it; the analysis and the offline mix "
                                   "render ignore that difference. Moving VeskEQ to the top of the strip by hand makes "
                                   "them agree.";
        if (row.status == "inserted" && nameCounts[nameKey (track.name)] >= 2)
            appendNote (row, "Several tracks share this name, so its connection is matched by name only.");
        rows.push_back (row);
    }

    // Each inserted row claims the first new instance on its track, so two tracks of
    // one name get one instance each.
    const auto connectRows = [&] {
        // Built anew on every call, which lets the wait repeat the matching from scratch. With two
        // inserted rows named "Vox" and one new instance, the first row connects, the second does
        // not, and the result is false.
        std::set<juce::String> claimed;
        bool all = true;
        for (auto& row : rows)
        {
            if (row.status != "inserted")
                continue;
            // Cleared first, so an instance that has left the session since the last poll no
            // longer counts.
            row.connected = false;
            for (const auto& i : session.instances())
                if (before.count (i.id) == 0 && claimed.count (i.id) == 0 && nameKey (i.trackName) == nameKey (row.track))
                {
                    claimed.insert (i.id);
                    row.connected = true;
                    break;
                }
            all = all && row.connected;
        }
        return all;
    };

    const auto waiting = (int) std::count_if (rows.begin(), rows.end(), [] (const Row& r) { return r.status == "inserted"; });
    if (waiting > 0)
    {
        context.report ("Waiting for " + juce::String (waiting) + (waiting == 1 ? " VeskEQ" : " VeskEQs") + " to connect...");
        waitUntil (connectRows, env.timing.instanceWaitMs, env.timing.pollMs, context.cancelled);
        // Matched once more so that the rows show the session as it stands after the wait, however
        // the wait ended. Rows still unconnected get a note and stay "inserted".
        connectRows();
        for (auto& row : rows)
            if (row.status == "inserted" && ! row.connected)
                appendNote (row, "It is inserted but has not connected to the brain yet; Logic may need a moment, or "
                                 "playing the song once.");
    }

    // Left empty when the output was not asked for; the counting and the result then pass over it.
    std::optional<Row> output;
    if (includeOutput)
    {
        Row row;
        row.track = "Stereo Out";
        row.index = -1;
        if (preview)
        {
            // The answer has three states: no value when the strip could not be read, otherwise
            // whether VeskEQ is there.
            const auto there = logic.outputHasVeskEq();
            if (! there)
            {
                row.status = "failed";
                row.error = "Could not read the Stereo Out's plug-in slots.";
            }
            else
            {
                row.status = *there ? "already_there" : "would_insert";
            }
        }
        else if (context.isCancelled())
        {
            row.status = "not_attempted";
            row.note = "Stopped before the Stereo Out.";
        }
        else
        {
            // prepareMaster records into this separate set so the branches below can decide what
            // reaches the caller's changes. After an insert, one Change of this tool takes the
            // place of its contents.
            ChangeSet scratch;
            const auto master = prepareMaster (scratch, context);
            if (master.hasProperty ("error"))
            {
                row.status = "failed";
                row.error = master["error"].toString();
            }
            else if ((bool) master.getProperty ("inserted", false))
            {
                const auto slots = logic.listPlugins (-1);
                const auto* shown = slots.ok ? firstVeskEq (slots) : nullptr;
                row.status = "inserted";
                // When the slots cannot be read or do not show VeskEQ the slot is 0, which the
                // result omits; undo then searches the strip for it.
                row.slot = shown != nullptr ? juce::jmax (0, shown->slot) : 0;
                row.connected = true;
                row.note = "It is in Master mode, where it does nothing audible until it is tuned.";
                // This tool's undo takes the plug-in out again, so its own Change stands for the insert.
                changes.record (insertedChange (row, true));
            }
            else
            {
                row.status = "already_there";
                // VeskEQ was there before, so undo must not remove it; what prepareMaster altered
                // is handed on instead. The local keeps the effective set alive while the loop
                // walks its changes.
                const auto made = scratch.effective();
                for (const auto& c : made.changes())
                    changes.record (c);
            }
        }
        output = row;
    }

    // Includes the output row, so the totals cover it along with the tracks.
    const auto count = [&] (const char* status) {
        int n = 0;
        for (const auto& r : rows)
            if (r.status == status)
                ++n;
        if (output && output->status == status)
            ++n;
        return n;
    };

    // The first three figures appear even at zero, while failures and unattempted tracks are named
    // only when there are some, as in "4 inserted, 1 already had it, 2 skipped, 1 failed."
    juce::StringArray parts;
    parts.add (preview ? juce::String (count ("would_insert")) + " would get VeskEQ"
                       : juce::String (count ("inserted")) + " inserted");
    parts.add (juce::String (count ("already_there")) + " already had it");
    parts.add (juce::String (count ("skipped")) + " skipped");
    if (const int failed = count ("failed"); failed > 0)
        parts.add (juce::String (failed) + " failed");
    if (const int stopped = count ("not_attempted"); stopped > 0)
        parts.add (juce::String (stopped) + " not attempted");
    const auto summary = (preview ? "Nothing was changed. " : "") + parts.joinIntoString (", ") + ".";

    juce::Array<juce::var> trackRows;
    juce::StringArray notFirst;
    for (const auto& r : rows)
    {
        trackRows.add (toVar (r, false));
        if (r.above.isNotEmpty())
            notFirst.add (r.track);
    }

    auto result = object ({ { "preview", preview }, { "summary", summary }, { "tracks", trackRows } });
    if (output)
        set (result, "output", toVar (*output, true));
    if (! notFirst.isEmpty())
        set (result, "notFirst", notFirst.joinIntoString (", "));
    if (hasGaps (list.tracks))
        set (result, "warning", "Logic's track list has gaps in its numbering, so some tracks may not have been seen. Tell "
                                "the musician to check the tracks that are not in this list.");
    if (! preview && count ("inserted") > 0)
        set (result, "undo", "Undo takes out exactly the VeskEQs this inserted and nothing else.");
    return result;
}

// Undoes one recorded insert: find the strip, find VeskEQ on it, take it out. On success the
// result carries the reversed Change, on failure an error and whether trying again could help.
EngineerTools::RestoreResult LogicTrackTools::restoreTrackPlugin (const Change& change)
{
    RestoreResult out;
    const auto& track = change.logicTrack;
    const auto leftInPlace = "VeskEQ on " + track + " was left in place: ";
    // Retryable is true where Logic could not be driven, read or changed, which may pass, and
    // false where no single track fits the name.
    const auto fail = [&out] (const juce::String& error, bool retryable) {
        out.error = error;
        out.retryable = retryable;
        return out;
    };

    // Takes apart what insertedChange wrote: "4:2" gives track 4 and slot 2, "-1:1" gives the
    // output and slot 1.
    const auto recordedIndex = change.paramId.upToFirstOccurrenceOf (":", false, false).getIntValue();
    const auto recordedSlot = change.paramId.fromFirstOccurrenceOf (":", false, false).getIntValue();
    const bool output = track.equalsIgnoreCase ("Stereo Out");

    if (! logic.isAvailable())
        return fail (leftInPlace + "Logic cannot be driven (" + logic.unavailableReason() + ").", true);

    int target = -1;
    if (! output)
    {
        const auto list = logic.listTracks();
        if (! list.ok)
            return fail (leftInPlace + "Logic's track list could not be read (" + list.message + ").", true);
        std::optional<int> found;
        // The index counts only together with the name, since tracks may have been moved or
        // renumbered. If "Vox" was recorded at 4 and now stands at 5, this loop finds nothing and
        // the search by unique name finds 5.
        for (const auto& t : list.tracks)
            if (t.index == recordedIndex && t.name.equalsIgnoreCase (track))
                found = t.index;
        if (! found)
            found = uniqueTrackIndex (list, track);
        if (! found)
            return fail ("No single Logic track is called " + track
                             + " any more, so its VeskEQ was left in place; remove it by hand.",
                         false);
        target = *found;
    }

    const auto slots = logic.listPlugins (target);
    if (! slots.ok)
        return fail (leftInPlace + "its plug-in slots could not be read (" + slots.message + ").", true);

    // Prepared ahead of the removal because both successful exits return it. Swapping turns 0 to 1
    // into 1 to 0, while paramId keeps the recorded place.
    auto redo = change;
    std::swap (redo.from, redo.to);
    redo.fromDisplay = change.toDisplay;

    const LogicPluginSlot* chosen = nullptr;
    // The recorded slot is preferred, which matters when a strip holds more than one VeskEQ. If it
    // no longer fits, the first VeskEQ on the strip is taken.
    for (const auto& s : slots.slots)
        if (s.slot == recordedSlot && s.isVeskEq())
            chosen = &s;
    if (chosen == nullptr)
        chosen = firstVeskEq (slots);
    if (chosen == nullptr || chosen->slot == 0)
    {
        // Nothing left to remove counts as success, so undo does not get stuck on a plug-in that
        // someone has already taken out.
        redo.toDisplay = "already removed";
        out.restored = redo;
        return out;
    }

    if (const auto removed = logic.removeVeskEq (target, chosen->slot); ! removed.ok)
        return fail (leftInPlace + removed.message, true);
    redo.toDisplay = "removed";
    out.restored = redo;
    return out;
}
} // namespace vesk::brain
