// The desk's undo: one recorded change put back, by its kind.
#include "brain/agent/EngineerTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/LogicMixerTools.h"
#include "brain/agent/LogicTrackTools.h"
#include "brain/agent/MovesTools.h"
#include "brain/agent/NoteTools.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/jobs/JobArrange.h"
#include "brain/moves/MapSpan.h"
#include "protocol/Messages.h"

#include <cmath>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// The retryable flag separates passing trouble, such as a plug-in that did not answer, from a
// state another try would not mend, such as an instance that has left the session.
EngineerTools::RestoreResult failed (const juce::String& error, bool retryable)
{
    EngineerTools::RestoreResult out;
    out.error = error;
    out.retryable = retryable;
    return out;
}

// Takes the change by value, so the caller's record stays as it was. The result describes the undo
// as a change of its own: a record from 2 to 5 comes back as from 5 to 2, with the display texts
// swapped to match.
EngineerTools::RestoreResult swapped (Change change)
{
    std::swap (change.from, change.to);
    std::swap (change.fromDisplay, change.toDisplay);
    EngineerTools::RestoreResult out;
    out.restored = std::move (change);
    return out;
}
} // namespace

// Turns a budget into a fixed end time, so successive waits draw on the same budget instead of
// each starting afresh. A negative budget counts as 0, which makes the limits spent at once. The
// stop flag is kept as a pointer and must outlive the limits.
RestoreLimits RestoreLimits::within (int budgetMs, const std::atomic<bool>* stopFlag)
{
    RestoreLimits limits;
    limits.endsAtMs = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, budgetMs);
    limits.stop = stopFlag;
    return limits;
}

// Shortens one wait to what is left of the budget. An end time of 0 or less means no deadline, and
// ms passes unchanged. With 300 ms left, a wait of 1000 becomes 300 and a wait of 200 stays 200;
// past the deadline the answer is 0.
int RestoreLimits::cap (int ms) const
{
    if (endsAtMs <= 0.0)
        return ms;
    const auto left = endsAtMs - juce::Time::getMillisecondCounterHiRes();
    return juce::jlimit (0, juce::jmax (0, ms), (int) left);
}

// Without a deadline this is false. With one, it turns true slightly early: 15 ms left counts as
// spent, 25 ms does not.
bool RestoreLimits::spent() const
{
    // A try that could not wait for its answer at all is not worth sending.
    constexpr double shortestTryMs = 20.0;
    return endsAtMs > 0.0 && juce::Time::getMillisecondCounterHiRes() + shortestTryMs >= endsAtMs;
}

// Finds the instance a recorded change belongs to, even when its id has since changed. The
// recorded id wins if it is present and not a ghost; otherwise the recorded track and role must
// lead to exactly one non-ghost instance.
std::optional<Instance> EngineerTools::findInstanceFor (const Change& change) const
{
    if (const auto byId = session.find (change.instanceId); byId && ! session.isGhost (byId->id))
        return byId;
    if (change.instanceTrack.isEmpty())
        return std::nullopt;

    // Counting matters because a guess between two instances could write the old value into the
    // wrong plug-in. Two matches therefore give the same empty result as none.
    std::optional<Instance> only;
    int count = 0;
    for (const auto& i : session.findByTrack (change.instanceTrack, change.instanceRole))
        if (! session.isGhost (i.id))
        {
            only = i;
            ++count;
        }
    return count == 1 ? only : std::nullopt;
}

// Sends the change to the routine for its kind. The mixer, track and mute routines are not handed
// the limits, so the time budget does not shorten their calls.
EngineerTools::RestoreResult EngineerTools::restore (const Change& change, const RestoreLimits& limits)
{
    switch (change.kind)
    {
        case ChangeKind::pluginParam: return restoreParameter (change, limits);
        case ChangeKind::logicFader:
        case ChangeKind::logicPan: return restoreMixer (change);
        case ChangeKind::logicTrack: return restoreTrack (change);
        case ChangeKind::logicMute: return restoreMute (change);
        case ChangeKind::logicOutputPlugin: return unit<LogicTrackTools>().restoreOutputPlugin (change, limits);
        case ChangeKind::logicTrackPlugin: return unit<LogicTrackTools>().restoreTrackPlugin (change);
        case ChangeKind::arrangement: return restoreArrangement (change, limits);
        case ChangeKind::levelMap: return unit<MovesTools>().restoreLevelMap (change, limits);
        case ChangeKind::paramMap: return restoreParamMap (change, limits);
        case ChangeKind::noteEdits: return unit<NoteTools>().restoreNoteEdits (change, limits);
        case ChangeKind::graphSlot: return unit<LogicTrackTools>().restoreGraphSlot (change);
    }
    // Reached only when the kind matches none of the cases above. Trying again would not help, so
    // the failure is not retryable.
    return failed (change.targetLabel + " holds a kind of change this version of VeskEQ cannot put back.", false);
}

// Puts one parameter back to change.from and waits for the plug-in to confirm it. The spec is
// looked up first, because the instance now in place may lack that parameter.
EngineerTools::RestoreResult EngineerTools::restoreParameter (const Change& change, const RestoreLimits& limits)
{
    const auto instance = findInstanceFor (change);
    if (! instance)
        return failed (change.targetLabel + " is no longer in the session.", false);
    const auto* spec = instance->findSpec (change.paramId);
    if (spec == nullptr)
        return failed (change.targetLabel + " no longer has " + change.paramLabel + ".", false);

    // Read before the old value is sent, since the parameter may have moved after the change was
    // recorded. If the record says 2 to 5 and the value is now 4, the result reads from 4 to 2.
    const double current = instance->valueOf (*spec);
    const auto outcome = session.applyParamsConfirmed (instance->id, { { change.paramId, change.from } },
                                                       limits.cap (env.timing.paramConfirmMs), limits.stop);
    if (! outcome.applied)
        return failed ("Could not reach " + change.targetLabel + ".", true);
    if (! outcome.unconfirmed.isEmpty())
    {
        // Sent, but not confirmed: it may or may not have taken effect.
        auto out = failed (change.targetLabel + " did not confirm " + change.paramLabel + " going back.", true);
        out.unconfirmed = true;
        return out;
    }

    // Built by hand instead of with swapped, so that from holds the value found just now and not
    // change.to. The id is that of the instance actually written to, which can differ from the
    // recorded one.
    auto restored = change;
    restored.instanceId = instance->id;
    restored.from = current;
    restored.to = change.from;
    restored.fromDisplay = spec->display (current);
    restored.toDisplay = spec->display (change.from);
    RestoreResult out;
    out.restored = restored;
    return out;
}

// Common path for undos that send one message and then watch the instance's reports. The caller
// supplies the message, the test that recognises the earlier state, and the words in what, which
// are worded as a plural in the error texts.
EngineerTools::RestoreResult EngineerTools::restoreByMessage (const Change& change, const juce::var& message,
                                                              const std::function<bool (const Instance&)>& reported,
                                                              const juce::String& what, const RestoreLimits& limits)
{
    const auto instance = findInstanceFor (change);
    if (! instance)
        return failed (change.targetLabel + " is no longer in the session, so " + what + " were left as they are.", false);
    if (! session.sendTo (instance->id, message))
        return failed ("Could not reach " + change.targetLabel + " to put " + what + " back.", true);
    // Done only once the plug-in reports the earlier state back.
    if (! waitForReport (instance->id, reported, limits.cap (env.timing.reportWaitMs), limits.stop))
    {
        // The message went out, so the plug-in may still act on it. The unconfirmed flag tells the
        // caller that the state is unknown, unlike the failures above, where nothing was
        // delivered.
        auto out = failed (change.targetLabel + " did not confirm " + what + " going back.", true);
        out.unconfirmed = true;
        return out;
    }
    auto out = swapped (change);
    out.restored->instanceId = instance->id;
    return out;
}

// Polls the session until the test passes, the instance disappears, the time runs out or stop is
// raised. Only the first of these returns true.
bool EngineerTools::waitForReport (const juce::String& instanceId, const std::function<bool (const Instance&)>& confirmed,
                                   int timeoutMs, const std::atomic<bool>* stop)
{
    bool gone = false;
    const bool seen = waitUntil ([&] {
        const auto now = session.find (instanceId);
        // A missing instance ends the wait early, as no report can come from it. The check must
        // stay ahead of confirmed, which dereferences the lookup result.
        gone = ! now.has_value();
        return gone || confirmed (*now);
    }, timeoutMs, env.timing.pollMs, stop);
    return seen && ! gone;
}

// Puts a fader or pan position back through the mixer. A missing connection can be retried; a
// track name the mixer no longer finds cannot.
EngineerTools::RestoreResult EngineerTools::restoreMixer (const Change& change)
{
    if (! mixer.isConnected())
        return failed ("Logic's mixer is not connected, so " + change.logicTrack + " was left as it is.", true);

    unit<LogicMixerTools>().noteTrackPosition (change.logicTrack);
    const auto strip = mixer.findTrack (change.logicTrack);
    if (! strip)
        return failed ("Logic no longer shows a track named " + change.logicTrack + ".", false);

    // Everything that is not a fader is handled as pan, so restore must send only those two kinds
    // here.
    const bool fader = change.kind == ChangeKind::logicFader;
    const bool confirmed = fader ? mixer.setFaderDb (change.logicTrack, (float) change.from)
                                 : mixer.setPan (change.logicTrack, (float) change.from);
    if (! confirmed)
        return failed ("Logic did not confirm the " + change.paramLabel.toLowerCase() + " move for " + change.logicTrack + ".",
                       true);

    // Rounding applies to the display texts alone: one decimal for the fader, two for pan. The
    // from and to values keep their full precision for a later restore.
    const int decimals = fader ? 1 : 2;
    auto restored = change;
    restored.from = fader ? strip->faderDb : strip->pan;
    restored.to = change.from;
    restored.fromDisplay = roundTo (restored.from, decimals);
    restored.toDisplay = roundTo (restored.to, decimals);
    RestoreResult out;
    out.restored = restored;
    return out;
}

// Undoes the creation of a track by deleting it. The name check comes before anything else, so a
// track that does not pass as one of VeskEQ's own is refused even when the driver is ready.
EngineerTools::RestoreResult EngineerTools::restoreTrack (const Change& change)
{
    const auto& track = change.logicTrack;
    if (! VocalArranger::isEngineerTrack (track))
        return failed ("Not deleting " + track + ": it is not a track VeskEQ created.", false);
    if (! logic.isAvailable())
        return failed ("Logic cannot be driven right now (" + logic.unavailableReason() + "), so the track " + track
                           + " is still there.",
                       true);
    const auto list = logic.listTracks();
    if (! list.ok)
        return failed ("Could not read Logic's track list (" + list.message + "), so the track " + track
                           + " is still there.",
                       true);

    // The count tells apart the two cases in which uniqueTrackIndex gives no index: no such track,
    // which is fine, and several of that name, where deleting one would be a guess.
    int matches = 0;
    for (const auto& t : list.tracks)
        if (t.name.equalsIgnoreCase (track))
            ++matches;
    // A track that has already gone is the wanted end state, so the undo succeeds and a repeated
    // undo does no harm.
    if (matches == 0)
        return swapped (change); // already gone
    if (const auto index = uniqueTrackIndex (list, track))
    {
        const auto deleted = logic.deleteTrack (*index);
        if (! deleted.ok)
            return failed ("Could not delete the track " + track + ": " + deleted.message, true);
        // Done only after a successful delete, when the tracks that followed the deleted one have
        // moved to new positions.
        mixer.forgetTrackIndexes();
        return swapped (change);
    }
    return failed ("Several Logic tracks are called " + track + ", so none was deleted; delete the right one by hand.", false);
}

// Unmutes by the control surface first and by the driver if that fails. Each failed step adds to
// reason, so the final message tells both stories, for example "the control surface is not
// connected; the driver found no single track named Vox".
EngineerTools::RestoreResult EngineerTools::restoreMute (const Change& change)
{
    const auto& track = change.logicTrack;
    juce::String reason;
    if (mixer.isConnected())
    {
        if (mixer.setMute (track, false))
            return swapped (change);
        reason = "the control surface did not confirm it";
    }
    else
    {
        reason = "the control surface is not connected";
    }

    // The order of this chain matters: the track list must be read successfully before an index is
    // sought in it. Both list and index stay in scope for the branches that follow, down to the
    // unmute call.
    if (! logic.isAvailable())
    {
        reason << "; the driver is unavailable (" << logic.unavailableReason() << ")";
    }
    else if (const auto list = logic.listTracks(); ! list.ok)
    {
        reason << "; the driver could not list tracks (" << list.message << ")";
    }
    else if (const auto index = uniqueTrackIndex (list, track); ! index)
    {
        reason << "; the driver found no single track named " << track;
    }
    else
    {
        const auto done = logic.muteTrack (*index, false);
        if (done.ok)
            return swapped (change);
        reason << "; the driver could not unmute it (" << done.message << ")";
    }

    juce::Logger::writeToLog ("Undo: could not unmute " + track + ": " + reason);
    return failed ("Could not unmute " + track + " (" + reason + "), so it is still muted.", true);
}

// Brings back the arrangement recorded before the change. If that record is an object, its file is
// loaded again; otherwise there was no earlier arrangement and the current one is cleared.
EngineerTools::RestoreResult EngineerTools::restoreArrangement (const Change& change, const RestoreLimits& limits)
{
    const auto instance = findInstanceFor (change);
    if (! instance)
        return failed (change.targetLabel + " is no longer in the session, so its arrangement was left as it is.", false);

    const auto& previous = change.previousArrangement;
    const auto message = previous.isObject()
                             ? wire::arrangementLoadMessage (previous["file"].toString(), previous["jobId"].toString(),
                                                             previous["label"].toString())
                             : wire::arrangementClearMessage();
    if (! session.sendTo (instance->id, message))
        return failed ("Could not reach " + change.targetLabel + " to take its arrangement off.", true);

    // Done only once the instance shows it: no report after a clear, the previous
    // file loaded after a load.
    const bool confirmed = previous.isObject()
                               ? waitForReport (instance->id, [&] (const Instance& i) {
                                     // With no report yet, the empty default fails isObject and
                                     // the wait goes on. The file must match as well as the loaded
                                     // flag, or the arrangement being replaced could pass for the
                                     // one asked for.
                                     const auto report = i.metrics.getProperty ("arrangement", {});
                                     return report.isObject() && (bool) report.getProperty ("loaded", false)
                                            && report.getProperty ("file", {}).toString() == previous["file"].toString();
                                 }, limits.cap (env.timing.arrangementLoadMs), limits.stop)
                               : waitForReport (instance->id, [] (const Instance& i) {
                                     return ! i.metrics.getProperty ("arrangement", {}).isObject();
                                 }, limits.cap (env.timing.reportWaitMs), limits.stop);
    if (! confirmed)
    {
        auto out = failed (change.targetLabel + " did not confirm its arrangement going back.", true);
        out.unconfirmed = true;
        return out;
    }

    // The display texts are not simply swapped: the new one comes from the recorded label, or
    // reads "live input" after a clear.
    auto restored = change;
    restored.instanceId = instance->id;
    std::swap (restored.from, restored.to);
    restored.fromDisplay = change.toDisplay;
    restored.toDisplay = previous.isObject() ? previous["label"] : juce::var ("live input");
    RestoreResult out;
    out.restored = restored;
    return out;
}

// Sends the earlier map of moves and waits until the instance reports the same one.
EngineerTools::RestoreResult EngineerTools::restoreParamMap (const Change& change, const RestoreLimits& limits)
{
    const auto instance = findInstanceFor (change);
    if (! instance)
        return failed (change.targetLabel + " is no longer in the session, so its moves over time were left as they are.",
                       false);
    if (! session.sendTo (instance->id, moves::mapMessage (change.previousLevelMap)))
        return failed ("Could not reach " + change.targetLabel + " to put its moves over time back.", true);
    // Both sides go through parseMap, so the comparison is between parsed maps and not between raw
    // message values. Parsing the expected map once, outside the test, saves repeating it on each
    // poll.
    const auto expected = moves::parseMap (change.previousLevelMap);
    if (! waitForReport (instance->id, [&] (const Instance& i) {
            return moves::sameMap (moves::parseMap (i.metrics.getProperty ("paramMap", {})), expected);
        }, limits.cap (env.timing.reportWaitMs), limits.stop))
    {
        auto out = failed (change.targetLabel + " did not confirm its moves over time going back.", true);
        out.unconfirmed = true;
        return out;
    }
    auto out = swapped (change);
    // The instance may have been found by track instead of by id, so the record takes the id that
    // was really used.
    out.restored->instanceId = instance->id;
    return out;
}
} // namespace vesk::brain
