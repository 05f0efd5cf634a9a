/*
 * Takes back the newest request of the open project and tells the musician in one sentence what
 * became of it. runUndo wraps the work in a consent step, and undoRequest pops the request, sets
 * aside what can no longer be trusted to match Logic, orders the rest and restores it change by
 * change through restoreWithRetries. What was not tried, or failed in a way that may pass, goes
 * back on the undo stack for another Undo. The agent's cancelled flag, the consent gate and one
 * time budget are consulted all along, so a Stop or a silent plug-in ends the run between changes.
 */
#include "brain/PreferenceMemory.h"
#include "brain/Session.h"
#include "brain/UndoStack.h"
#include "brain/agent/EngineerAgent.h"
#include "brain/logic/LogicConsent.h"

#include <algorithm>
#include <memory>

namespace vesk::brain
{
namespace
{
// The words bring their own leading space: 1 with " track" gives "1 track", while 0 takes the
// plural, "0 tracks".
juce::String plural (int n, const char* one, const char* many)
{
    return juce::String (n) + (n == 1 ? one : many);
}

// Tracks go last, so what was put on them is gone with them; mutes and inserts before.
// A Graph mode slot goes back after what was done to the copy it seated (its note
// edits above all), which leaves the strip with that copy.
int rankOf (ChangeKind kind)
{
    // There is no default, so a compiler with switch warnings can point out a kind added later.
    // The return below the switch serves only a value outside the list.
    switch (kind)
    {
        case ChangeKind::logicTrack: return 2;
        case ChangeKind::logicMute:
        case ChangeKind::logicOutputPlugin:
        case ChangeKind::logicTrackPlugin:
        case ChangeKind::graphSlot: return 1;
        case ChangeKind::pluginParam:
        case ChangeKind::logicFader:
        case ChangeKind::logicPan:
        case ChangeKind::arrangement:
        case ChangeKind::levelMap:
        case ChangeKind::paramMap:
        case ChangeKind::noteEdits: return 0;
    }
    return 0;
}

// Tells whether a change would vanish along with the named track. A logicTrack change never
// counts, or the removal of a track would be skipped on account of itself.
bool onTrack (const Change& change, const juce::String& track)
{
    // Parameter changes are matched by their label, which must start with the track name, a space,
    // a middle dot and a space. With the separator included, "Lead" matches "Lead · EQ" but not
    // "Lead 2 · EQ".
    if (change.kind == ChangeKind::pluginParam)
        return change.targetLabel.startsWithIgnoreCase (track + juce::String::fromUTF8 (" \xc2\xb7 "));
    return change.kind != ChangeKind::logicTrack && change.logicTrack.equalsIgnoreCase (track);
}
} // namespace

EngineerAgent::Outcome EngineerAgent::runUndo (const Origin& origin, const Progress& progress)
{
    // The compare is switched off before anything is popped, so the undo does not run while one is
    // still wanted.
    compareWanted = false;
    syncCompare();

    Request request;
    request.project = currentProject();
    request.instanceId = origin.instanceId;
    request.requestId = origin.requestId;
    request.isUndo = true;
    request.progress = progress;

    // Must be taken before undoRequest pops; the comparison further down depends on it.
    const auto sizeBefore = undoStack.size (request.project);

    Outcome outcome;
    if (auto* consent = tools.consent())
    {
        // One step covers the whole undo, and the retries and the stop check below read its state.
        // The gate hears of the new request before that step opens.
        consent->beginRequest();
        LogicConsent::Step step (*consent, "undo", &cancelled);
        outcome = undoRequest (request.project, progress);
    }
    else
    {
        outcome = undoRequest (request.project, progress);
    }

    // Placed before record(), which takes the outcome as it stands by then.
    appendSkipped (outcome);

    // A preference is withdrawn only if the stack really shrank. With 3 requests, a pop leaves 2,
    // and pushing unfinished changes back makes it 3 again, so that request still counts as partly
    // in force.
    if (preferenceMemory != nullptr && undoStack.size (request.project) < sizeBefore)
        preferenceMemory->withdraw (request.project);

    // "Nothing to undo." is also "done" but carries no changes, and must not clear the last
    // request.
    if (outcome.state == "done" && ! outcome.changes.empty())
        clearLastRequest (request.project);

    record (request, outcome);
    return outcome;
}

// Makes up to three attempts, the later two after a pause each, and returns the answer of the last
// one made.
EngineerTools::RestoreResult EngineerAgent::restoreWithRetries (const Change& change,
                                                              const EngineerTools::RestoreLimits& limits)
{
    // Another attempt needs a failure marked retryable, no cancel and time left in the budget.
    // With a consent gate, states 2 (declined) and 3 (stopped) also end it, since trying again
    // would go against what the musician just chose.
    auto retryAllowed = [this, &limits] (const EngineerTools::RestoreResult& r) {
        if (r.restored || ! r.retryable || cancelled || limits.spent())
            return false;
        auto* consent = tools.consent();
        if (consent == nullptr)
            return true;
        const int state = consent->stepState();
        return state == 0 || state == 1;
    };

    auto result = tools.restore (change, limits);
    for (const int pauseMs : { retryFirstMs, retrySecondMs })
    {
        // The pause is cut to what is left of the shared budget, and a pause that reports false
        // ends the retries.
        if (! retryAllowed (result) || ! pauseFor (limits.cap (pauseMs), &cancelled))
            break;
        result = tools.restore (change, limits);
    }
    return result;
}

// The request leaves the stack at the start, so each path that wants it, or a part of it, to be
// undoable again has to push it back itself.
EngineerAgent::Outcome EngineerAgent::undoRequest (const juce::String& project, const Progress& progress)
{
    auto popped = undoStack.pop (project);
    if (! popped)
    {
        // An unknown project is not the same as an empty history: if other projects have requests,
        // the musician is asked to open the right one instead of being told there is nothing.
        if (project.isEmpty() && undoStack.hasOtherProjects (project))
            return { "error",
                     "I can't tell which Logic project is open right now, so I won't undo a request made in another "
                     "project. Open the project in Logic and try again.",
                     {},
                     {} };
        return { "done", "Nothing to undo.", {}, {} };
    }

    // Sorts the changes into those to restore and those to leave. Only changes in Logic itself
    // made before a restart are left; plug-in changes of the same age are still restored. The
    // effective set is kept in a local so that it outlives the loop over it.
    std::vector<Change> remaining, left;
    const auto effective = popped->effective();
    for (const auto& c : effective.changes())
    {
        if (c.madeBeforeRestart && actsOnLogic (c.kind))
            left.push_back (c);
        else
            remaining.push_back (c);
    }
    if (! left.empty())
    {
        // A track kept in Logic keeps the settings on it too.
        std::vector<Change> kept;
        for (const auto& c : remaining)
        {
            // If adding the track "Lead" is left alone, a parameter change labelled "Lead · EQ" is
            // left too. Such settings are not counted in the note below, which counts only the
            // changes in left.
            bool dropped = false;
            if (c.kind == ChangeKind::pluginParam)
                for (const auto& l : left)
                    if (l.kind == ChangeKind::logicTrack && onTrack (c, l.logicTrack))
                        dropped = true;
            if (! dropped)
                kept.push_back (c);
        }
        remaining = kept;
    }

    juce::String leftNote;
    if (! left.empty())
        leftNote = " I left " + plural ((int) left.size(), " change", " changes")
                 + " in Logic itself (faders, pan, mutes, tracks, inserts) as they are: VeskBrain restarted since they "
                   "were made, so I cannot tell whether Logic still matches. Use Logic's own undo for those.";

    // Nothing is pushed back here, so the next Undo moves on to the request before this one.
    if (remaining.empty())
        return { "error", "Nothing was undone." + leftNote, {}, {} };

    // Presence guard: a mixer-only request whose plug-ins are all gone may belong to
    // another project.
    {
        // The guard trips only if the request touched fader, pan or mute, added no track, named at
        // least one plug-in instance, and not one of those is found. A single plug-in still
        // present is enough to go on.
        bool anyTrack = false, anyMixer = false, anyInstance = false, anyFound = false;
        for (const auto& c : remaining)
        {
            anyTrack = anyTrack || c.kind == ChangeKind::logicTrack;
            anyMixer = anyMixer || c.kind == ChangeKind::logicFader || c.kind == ChangeKind::logicPan
                    || c.kind == ChangeKind::logicMute;
            if (c.instanceId.isNotEmpty())
            {
                anyInstance = true;
                anyFound = anyFound || tools.findInstanceFor (c).has_value();
            }
        }
        if (! anyTrack && anyMixer && anyInstance && ! anyFound)
        {
            // The whole popped request goes back, not just remaining, so a later try in the right
            // project starts from the same set.
            undoStack.push (*popped, project);
            return { "error",
                     "Nothing was undone: none of the VeskEQ plug-ins that request changed are in the session, so it "
                     "may have been made in another project. Undo it there, or try again once its plug-ins are "
                     "connected.",
                     {},
                     {} };
        }
    }

    // The sort is stable, so changes of equal rank keep their recorded order, which the reversal
    // below relies on.
    std::stable_sort (remaining.begin(), remaining.end(),
                      [] (const Change& a, const Change& b) { return rankOf (a.kind) < rankOf (b.kind); });
    {
        // The newest parameter change is restored first.
        std::vector<size_t> positions;
        // Collects the places parameter changes hold, so that they are reversed among themselves
        // while faders and others stay where they are. Where one parameter was changed twice, its
        // oldest value is then written last and remains.
        for (size_t i = 0; i < remaining.size(); ++i)
            if (remaining[i].kind == ChangeKind::pluginParam)
                positions.push_back (i);
        // Swaps from both ends inwards. Places 0, 2 and 3 holding A, B and C end as C, B and A,
        // with the fader at place 1 unmoved. Testing i + 1 < j also copes with an empty list,
        // where j - 1 would wrap round.
        for (size_t i = 0, j = positions.size(); i + 1 < j; ++i, --j)
            std::swap (remaining[positions[i]], remaining[positions[j - 1]]);
    }

    juce::StringArray removedTracks;
    for (const auto& c : remaining)
        if (c.kind == ChangeKind::logicTrack)
            removedTracks.add (c.logicTrack);

    // Drops what sits on a track about to be removed: with the track "Lead" and a fader move on
    // it, only the track removal is carried out.
    std::vector<Change> toRevert;
    for (const auto& c : remaining)
    {
        bool skip = false;
        for (const auto& track : removedTracks)
            if (onTrack (c, track))
                skip = true;
        if (! skip)
            toRevert.push_back (c);
    }

    // One budget for the whole undo: plug-ins or a Logic that do not answer cannot
    // hold it up for longer, and a Stop is seen between changes.
    const auto limits = EngineerTools::RestoreLimits::within (restoreBudgetMs, &cancelled);
    std::vector<Change> done;
    juce::StringArray failures;
    ChangeSet retry;
    int notTried = 0;
    bool stoppedEarly = false;
    // The consent gate knows of a Stop pressed in its panel before the agent is told.
    auto stopped = [this, &limits] {
        auto* consent = tools.consent();
        return limits.stopped() || (consent != nullptr && consent->stepState() == 3);
    };
    for (size_t i = 0; i < toRevert.size(); ++i)
    {
        const auto& c = toRevert[i];
        // Checked before each change, so a restore already under way is not broken off here.
        if (stopped() || limits.spent())
        {
            // What was not tried stays on the stack for the next Undo.
            stoppedEarly = stopped();
            // Records the current change too, as it was not started. Stopping at index 2 of 5 puts
            // 3 changes in retry and makes notTried 3.
            for (size_t j = i; j < toRevert.size(); ++j)
                retry.record (toRevert[j]);
            notTried = (int) (toRevert.size() - i);
            break;
        }
        // The callback may be empty, and a single change is not worth a line.
        if (progress && toRevert.size() > 1)
            progress ("Taking back change " + juce::String ((int) i + 1) + " of " + juce::String ((int) toRevert.size())
                      + "...");

        const auto result = restoreWithRetries (c, limits);
        if (result.restored)
        {
            // Keeps the change as restore() reports it, not the one asked for; these go back to
            // the caller in the outcome.
            done.push_back (*result.restored);
            continue;
        }
        // Each failure is told to the musician, but only a retryable one is kept for another Undo;
        // the others leave the stack for good.
        failures.add (result.error);
        if (result.retryable)
            retry.record (c);
    }
    // retry holds failed and untried changes together. With 4 recorded and 3 of them untried, 1
    // failure is left to mention. It has to be counted apart, because the untried ones get their
    // own sentence.
    const int retryCount = (int) retry.changes().size() - notTried;
    undoStack.push (retry, project);

    juce::String notTriedNote;
    if (notTried > 0)
        notTriedNote = (stoppedEarly ? " Stopped, as you asked, before " : " The plug-ins did not answer in time, so ")
                     + plural (notTried, " change", " changes")
                     + (stoppedEarly ? " could be taken back" : (notTried == 1 ? " was not tried" : " were not tried"))
                     + "; Undo again to take " + (notTried == 1 ? "it" : "them") + " back.";

    // Reached when the stop or the end of the budget came before the first change.
    if (done.empty() && failures.isEmpty())
        return { "error", "Nothing was undone." + notTriedNote + leftNote, {}, {} };
    if (done.empty())
        return { "error", "Could not undo: " + failures.joinIntoString (" ") + notTriedNote, {}, {} };

    // Counts what was really put back, so the sentence never claims a failed change.
    std::map<ChangeKind, int> counts;
    for (const auto& c : done)
        ++counts[c.kind];
    auto count = [&] (ChangeKind kind) { return counts.count (kind) > 0 ? counts[kind] : 0; };

    // Phrases follow this fixed order, not the order of restoring. Every kind has to be counted in
    // one of them, or an undo of that kind alone would name nothing.
    juce::StringArray phrases;
    if (const int n = count (ChangeKind::logicTrack); n > 0)
        phrases.add ("removed " + plural (n, " track", " tracks") + " it had added");
    if (const int n = count (ChangeKind::logicMute); n > 0)
        phrases.add ("unmuted " + plural (n, " track", " tracks"));
    if (count (ChangeKind::logicOutputPlugin) > 0)
        phrases.add ("reset the VeskEQ it had added to the Stereo Out to its defaults in Master mode (Logic cannot "
                     "remove it, so it is still inserted)");
    if (const int n = count (ChangeKind::logicTrackPlugin); n > 0)
        phrases.add ("took VeskEQ back out of " + plural (n, " strip", " strips") + " it had added it to");
    if (const int n = count (ChangeKind::arrangement); n > 0)
        phrases.add ("took the arranged audio off " + plural (n, " VeskEQ", " VeskEQs") + ", which play live again");
    if (const int n = count (ChangeKind::levelMap); n > 0)
        phrases.add ("put the section levels back on " + plural (n, " VeskEQ", " VeskEQs"));
    if (const int n = count (ChangeKind::paramMap); n > 0)
        phrases.add ("took the moves over time back off " + plural (n, " VeskEQ", " VeskEQs"));
    if (const int n = count (ChangeKind::noteEdits); n > 0)
        phrases.add ("put the notes back as they were sung on " + plural (n, " VeskEQ", " VeskEQs"));
    if (const int n = count (ChangeKind::graphSlot); n > 0)
        phrases.add ("put VeskEQ back in its earlier place on " + plural (n, " strip", " strips"));
    // Three kinds share one phrase: two parameters and a fader read "put 3 settings back".
    const int settings = count (ChangeKind::pluginParam) + count (ChangeKind::logicFader) + count (ChangeKind::logicPan);
    if (settings > 0)
        phrases.add ("put " + plural (settings, " setting", " settings") + " back");

    // A partial undo is still "done"; the failures, the untried changes and those left in Logic
    // follow as further sentences.
    juce::String summary = "Undid the last request: " + phrases.joinIntoString (", ") + ".";
    if (! failures.isEmpty())
    {
        summary << " Could not revert everything: " << failures.joinIntoString (" ");
        if (retryCount > 0)
            summary << " Undo again to retry those " << juce::String (retryCount) << " once that is fixed.";
    }
    summary << notTriedNote << leftNote;
    return { "done", summary, done, {} };
}
} // namespace vesk::brain
