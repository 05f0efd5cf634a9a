// The moves tools' rows, the commit of moves over time and the choice of the instance they go to.
#include "brain/agent/MovesTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/MovesArgs.h"
#include "brain/agent/ToolHelpers.h"

namespace vesk::brain
{
using namespace tooltext;

// The rows are built once, on first use. The trailing flags differ in meaning: true means "set"
// for setSectionLevel but "clear" for setSectionParams, so swapping them in a row would turn a
// write into a wipe.
const std::vector<ToolRow<MovesTools>>& MovesTools::tools()
{
    static const std::vector<ToolRow<MovesTools>> rows {
        { "set_section_level", [] (MovesTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.setSectionLevel (a, c, x, true); } },
        { "clear_section_levels", [] (MovesTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.setSectionLevel (a, c, x, false); } },
        { "set_section_params", [] (MovesTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.setSectionParams (a, c, x, false); } },
        { "clear_section_params", [] (MovesTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.setSectionParams (a, c, x, true); } },
        { "ride_vocal", [] (MovesTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.rideVocal (a, c, x); } },
        { "throw_delay", [] (MovesTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.throwDelay (a, c, x); } },
        { "open_space", [] (MovesTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.openSpace (a, c, x); } },
        { "sweep", [] (MovesTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.sweepParam (a, c, x); } },
    };
    return rows;
}

void MovesTools::beginRequest (const juce::String&)
{
    // From here on the first level write of the request starts from the map the plug-in reports,
    // so changes made since the last request are not overwritten by a stale copy.
    levelMapsSent.clear();
}

// Returns the error text, or nullopt on success. The two output arguments are filled on success
// alone, so a caller must return on an error before it reads them.
std::optional<juce::String> MovesTools::movesTarget (const juce::var& args, bool vocalOnly,
                                                        const juce::StringArray& wanted, std::optional<Instance>& instance,
                                                        std::vector<moves::MapSpan>& current) const
{
    const auto resolution = desk.resolve (args.getProperty ("instance", {}), args.getProperty ("role", {}), wanted);
    if (! resolution.instance)
        return resolution.error;
    const auto& found = *resolution.instance;

    // An instance that never reported may simply not have played yet.
    if (found.metricsAt != 0 && ! found.metrics.hasProperty ("paramMap"))
        return found.label()
               + " is an older VeskEQ build that does not support moves over time. Nothing was changed; use "
                 "set_section_level, a fader or the plug-in's own parameters for the whole track instead.";
    // A Master is refused for every move, whatever vocalOnly says.
    if (found.role() == Role::Master)
        return found.label() + " is a Master instance; moves over time are for tracks and vocals. Nothing was changed.";
    if (vocalOnly && found.role() != Role::Vocal)
        return found.label() + " is in " + roleName (found.role())
               + " mode, which has no reverb or delay. Nothing was changed; this move is for a Vocal instance.";

    // Copies the instance out, because found refers into the local resolution, which ends with
    // this call.
    instance = found;
    current = moves::parseMap (found.metrics.getProperty ("paramMap", {}));
    return std::nullopt;
}

// Takes the whole list before and after the edit, not just the new spans, because the plug-in is
// sent a full replacement. The order is limit check, send, record, wait. An early return from the
// first two leaves no Change behind, and the result then carries an "error" property that callers
// test for.
juce::var MovesTools::commitMoves (const Instance& instance, const std::vector<moves::MapSpan>& before,
                                      const std::vector<moves::MapSpan>& after, const juce::String& reason,
                                      const juce::String& tool, ChangeSet& changes, const JobContext& ctx,
                                      const juce::var& setReport)
{
    // Checked before sending, so a refused list never reaches the plug-in. A list of 256 spans
    // passes and 257 is refused.
    if ((int) after.size() > movesargs::maxSpans)
        return errorResult (instance.label() + " already has " + juce::String ((int) before.size())
                            + " moves and this would make " + juce::String ((int) after.size()) + "; the limit is "
                            + juce::String (movesargs::maxSpans)
                            + ". Nothing was changed. Use clear_section_params first, or ask for fewer moves.");

    const auto beforeVar = moves::mapVar (before);
    const auto afterVar = moves::mapVar (after);
    // What the plug-in will report: the list after the same rounding it receives.
    const auto expected = moves::parseMap (afterVar);

    // Sending comes before recording: a message that could not be delivered must not leave an undo
    // entry for something that never happened.
    if (! session.sendTo (instance.id, moves::mapMessage (afterVar)))
        return errorResult ("Could not reach " + instance.label() + ". Nothing was changed.");

    Change change;
    change.kind = ChangeKind::paramMap;
    change.instanceId = instance.id;
    change.instanceTrack = instance.trackName;
    change.instanceRole = instance.role();
    // These two fields also serve section levels; here they hold the full parameter list, and the
    // paramMap kind tells the two apart.
    change.previousLevelMap = beforeVar;
    change.newLevelMap = afterVar;
    change.reason = reason;
    change.paramId = "paramMap";
    change.targetLabel = instance.label();
    change.paramLabel = "Moves over time";
    change.from = 0.0;
    change.to = 1.0; // never a no-op
    change.fromDisplay = moves::describe (before);
    change.toDisplay = moves::describe (after);
    if (reason.isEmpty())
        warnNoReason (tool, instance.label());
    // Recorded before the wait, so a slow report or a celled job still leaves the sent moves
    // undoable.
    changes.record (change);

    // The test compares whole lists, so a report that still shows the old moves does not count as
    // confirmation. The wait ends unconfirmed at reportWaitMs or on cancellation.
    const bool confirmed = desk.waitForReport (instance.id, [&] (const Instance& now) {
        return moves::sameMap (moves::parseMap (now.metrics.getProperty ("paramMap", {})), expected);
    }, env.timing.reportWaitMs, ctx.cancelled);

    auto result = object ({ { "track", instance.trackName },
                            { "set", setReport },
                            { "summary", moves::describe (after) },
                            { "previousSummary", moves::describe (before) },
                            { "confirmedByPlugin", confirmed } });
    // A missing confirmation is a note, not an error, since the message has already gone out and
    // the Change exists.
    if (! confirmed)
        set (result, "note", "The plug-in has not reported the new moves yet; they were sent and are recorded for undo.");
    return result;
}
} // namespace vesk::brain
