// The Logic track tools' rows, and prepare_master: one VeskEQ in Master mode on the
// song's output, adopted or inserted on the Stereo Out, and the undo that resets what
// cannot be removed.
#include "brain/agent/LogicTrackTools.h"

#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ParamTools.h"
#include "brain/agent/ToolHelpers.h"

#include <cmath>

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// The names Logic gives its output; GarageBand's master track is "Master".
bool isOutputName (const juce::String& name, bool garageBand)
{
    // Ignores case and outer spaces. Plain "Master" counts in GarageBand alone, so a Logic track
    // with that name is not taken for the output, while "Master Track" matches in both hosts.
    const auto n = name.trim();
    return n.equalsIgnoreCase ("Stereo Out") || n.equalsIgnoreCase ("Output") || n.equalsIgnoreCase ("Master Track")
        || (garageBand && n.equalsIgnoreCase ("Master"));
}

// Builds the same argument object the parameter tool takes, so both the adopting and the inserting
// path switch the mode through setPluginParams.
juce::var modeRequest (const juce::String& instanceId)
{
    return object ({ { "instance", instanceId },
                     { "params", object ({ { "mode", "Master" } }) },
                     { "reason", "Mastering needs a VeskEQ in Master mode on the Stereo Out" } });
}

// From 0 to 1 stands for not inserted to inserted. The role is written as Master outright, because
// the caller's copy of the instance was taken before the mode switch.
Change outputInsertChange (const Instance& instance)
{
    Change c;
    c.kind = ChangeKind::logicOutputPlugin;
    c.instanceId = instance.id;
    c.instanceTrack = instance.trackName;
    c.instanceRole = Role::Master;
    c.logicTrack = "Stereo Out";
    c.targetLabel = "Logic" + middleDot() + "Stereo Out";
    c.paramLabel = "VeskEQ";
    c.from = 0.0;
    c.to = 1.0;
    c.fromDisplay = "not inserted";
    c.toDisplay = "inserted";
    return c;
}
} // namespace

// Keeps a reference to the desk's ParamTools unit, so that unit has to outlive this one.
LogicTrackTools::LogicTrackTools (EngineerTools& deskToUse) : ToolUnit (deskToUse), paramTools (deskToUse.unit<ParamTools>()) {}

// prepare_master is the one row without the Logic-only mark, since it can also adopt a VeskEQ in
// GarageBand or return the steps for adding one.
const std::vector<ToolRow<LogicTrackTools>>& LogicTrackTools::tools()
{
    static const std::vector<ToolRow<LogicTrackTools>> rows {
        { "prepare_master", [] (LogicTrackTools& t, const juce::var&, ChangeSet& c, const JobContext& x) { return t.prepareMaster (c, x); } },
        { "add_veskeq_everywhere", [] (LogicTrackTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.addVeskEqEverywhere (a, c, x); }, toolkind::logicOnly },
        { "duplicate_track", [] (LogicTrackTools& t, const juce::var& a, ChangeSet& c, const JobContext& x) { return t.duplicateTrack (a, c, x); }, toolkind::logicOnly },
        { "ensure_graph_mode", [] (LogicTrackTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return t.ensureGraphMode (a, x); }, toolkind::logicOnly },
    };
    return rows;
}

// Tries the cheapest way first: adopt a live VeskEQ, then use one that sits on the Stereo Out but
// has not connected, and insert a new one last. This order keeps a second VeskEQ off the output.
juce::var LogicTrackTools::prepareMaster (ChangeSet& changes, const JobContext& context)
{
    const bool garageBand = session.isGarageBand();

    // What the instance looks like now, after a mode switch it may have confirmed.
    const auto prepared = [this] (const Instance& at, bool inserted, const juce::String& note) {
        // Looks the instance up again because the copy passed in may predate the mode switch; if
        // it has gone from the session, that copy is used.
        const auto fresh = session.find (at.id).value_or (at);
        auto result = object ({ { "instance", at.id },
                                { "target", fresh.label() },
                                { "mode", roleName (fresh.role()) },
                                { "inserted", inserted },
                                { "adopted", ! inserted } });
        if (note.isNotEmpty())
            set (result, "note", note);
        return result;
    };

    std::optional<Instance> found;
    const auto live = session.liveInstances();
    for (const auto& i : live)
        if (isOutputName (i.trackName, garageBand))
        {
            found = i;
            break;
        }
    // A track name on the output wins over the role. With one VeskEQ on "Stereo Out" in another
    // mode and one on "Drums" in Master mode, the first is taken and switched.
    if (! found)
        for (const auto& i : live)
            if (i.role() == Role::Master)
            {
                found = i;
                break;
            }

    if (found)
    {
        if (found->role() != Role::Master)
        {
            // Recorded in the request, so the switch is undone as a parameter change.
            const auto switched = paramTools.setPluginParams (modeRequest (found->id), changes);
            if (switched.hasProperty ("error"))
                return errorResult ("Found VeskEQ on " + found->trackName + " but could not set it to Master mode: "
                                    + switched["error"].toString());
        }
        return prepared (*found, false, "VeskEQ was already on the master bus.");
    }

    // Has to follow the search, so an existing VeskEQ is still adopted in GarageBand, and precede
    // the Logic calls, which do not apply there.
    if (garageBand)
        return object ({ { "error", "There is no VeskEQ on GarageBand's master track, and VeskEQ cannot add one in "
                                    "GarageBand." },
                         { "garageBandSteps",
                           "Tell the musician: \"In GarageBand, choose Track > Show Master Track, select the master "
                           "track, open Smart Controls (press B), click Master Effects, then Plug-ins, and choose Audio "
                           "Units > VeskEQ > VeskEQ in an empty slot. Then ask me to master again.\" Skip mastering "
                           "until then." } });

    if (! logic.isAvailable())
        return errorResult ("There is no VeskEQ on the Stereo Out and Logic cannot be driven to add one ("
                            + logic.unavailableReason()
                            + "). Tell the user to insert VeskEQ on the Stereo Out themselves, then master from there.");

    // Three outcomes: true waits for the plug-in already there, false inserts one, and an empty
    // value stops, since inserting blindly could double it.
    const auto alreadyThere = logic.outputHasVeskEq();
    if (! alreadyThere)
        return errorResult ("Could not read the Stereo Out's plug-in slots, so VeskEQ was not inserted there. Tell the "
                            "user to insert VeskEQ on the Stereo Out themselves.");

    // Must be collected before the insert; these ids are what tells the new instance from older
    // ones afterwards.
    std::set<juce::String> before;
    for (const auto& i : session.instances())
        before.insert (i.id);

    const bool inserting = ! *alreadyThere;
    if (inserting)
    {
        context.report ("Inserting VeskEQ on the Stereo Out...");
        if (const auto done = logic.insertVeskEqOnOutput(); ! done.ok)
            return errorResult ("Could not insert VeskEQ on the Stereo Out: " + done.message);
    }

    // After an insert only an instance that was not there before can be the new one.
    const auto candidates = [&] {
        // Reads the session anew on each call, so every poll sees instances that connected in the
        // meantime. Without an insert there is no new id to look for, so every instance qualifies.
        std::vector<Instance> out;
        for (const auto& i : session.instances())
            if (! inserting || before.count (i.id) == 0)
                out.push_back (i);
        return out;
    };

    std::optional<Instance> output;
    // The outcome is read from output, which stays empty on timeout or cancel. GarageBand has
    // already returned above, hence the false.
    waitUntil ([&] {
        for (const auto& i : candidates())
            if (isOutputName (i.trackName, false))
            {
                output = i;
                return true;
            }
        return false;
    }, env.timing.outputConnectMs, env.timing.pollMs, context.cancelled);

    // A plug-in on the output may report no track name at all.
    if (! output && inserting)
    {
        // Accepts a nameless instance if it is the single new one. With two, either could be the
        // output, so none is chosen. Without an insert this is skipped, because an older nameless
        // plug-in could sit on another track.
        std::vector<Instance> unnamed;
        for (const auto& i : candidates())
            if (i.trackName.trim().isEmpty())
                unnamed.push_back (i);
        if (unnamed.size() == 1)
            output = unnamed.front();
    }

    if (! output)
        return errorResult (juce::String (inserting ? "VeskEQ was inserted on the Stereo Out" : "VeskEQ is on the Stereo Out")
                            + " but did not connect in time, so it could not be set to Master mode. Tell the user to "
                              "open it and choose Master mode, then ask again.");

    // The insert itself is what undo takes back, not the mode it was born into.
    ChangeSet scratch;
    // The switch goes into a throwaway change set, so undo sees one step, the insert, and does not
    // also restore the earlier mode.
    const auto switched = paramTools.setPluginParams (modeRequest (output->id), scratch);
    if (switched.hasProperty ("error"))
        return errorResult ("VeskEQ connected on the Stereo Out but could not be set to Master mode: "
                            + switched["error"].toString());

    if (! inserting)
        return prepared (*output, false,
                         "VeskEQ was already on the Stereo Out but had not connected yet; it was not inserted again.");

    changes.record (outputInsertChange (*output));
    return prepared (*output, true,
                     "Logic cannot remove a plug-in from the Stereo Out, so undo resets this VeskEQ to its defaults in "
                     "Master mode, where it does nothing, but it stays inserted. Tell the user.");
}

// Undoes an output insert by resetting parameters. Returns an error, marked retryable when the
// reset was not applied or not confirmed, or the change turned round.
EngineerTools::RestoreResult LogicTrackTools::restoreOutputPlugin (const Change& change, const RestoreLimits& limits)
{
    RestoreResult out;
    const auto instance = desk.findInstanceFor (change);
    if (! instance)
    {
        out.error = "VeskEQ on the Stereo Out is not connected, so it was left as it is.";
        return out;
    }

    // Logic cannot take a plug-in off the Stereo Out: reset it to do nothing audible.
    // Only what is away from its target is sent, so a reset plug-in gets nothing.
    Session::ParamValues targets;
    // Each parameter aims at its default, except mode, which aims at the position of "Master"
    // among its choices: at position 2 the target is 2.0. If that choice does not exist, mode is
    // left alone.
    for (const auto& spec : instance->specs)
    {
        double target = spec.defaultValue;
        if (spec.id == "mode")
        {
            const int master = spec.choices.indexOf ("Master");
            if (master < 0)
                continue;
            target = master;
        }
        // The tolerance keeps rounding noise from counting as a difference. If nothing differs,
        // targets stays empty, no message is sent and the undo counts as done.
        if (std::abs (instance->valueOf (spec) - target) > 1e-6)
            targets[spec.id] = target;
    }

    if (! targets.empty())
    {
        const auto outcome = session.applyParamsConfirmed (instance->id, targets, limits.cap (env.timing.paramConfirmMs),
                                                           limits.stop);
        if (! outcome.applied)
        {
            out.error = "Could not reach VeskEQ on the Stereo Out to reset it.";
            out.retryable = true;
            return out;
        }
        // Here the values were sent but some were not confirmed, so unconfirmed is set as well, to
        // tell this case from a plug-in that could not be reached.
        if (! outcome.unconfirmed.isEmpty())
        {
            out.error = "VeskEQ on the Stereo Out did not confirm its reset.";
            out.retryable = true;
            out.unconfirmed = true;
            return out;
        }
    }

    // Describes the undo as a change of its own: from and to swap, so 0 to 1 becomes 1 to 0. The
    // id is that of the instance actually reset, which can differ from the recorded one.
    auto restored = change;
    restored.instanceId = instance->id;
    std::swap (restored.from, restored.to);
    restored.fromDisplay = change.toDisplay;
    restored.toDisplay = "reset to defaults in Master mode (still inserted)";
    out.restored = restored;
    return out;
}
} // namespace vesk::brain
