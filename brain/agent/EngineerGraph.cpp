// Graph mode seating: VeskEQ first on its channel strip, so Logic binds it to the
// track's audio region and its notes can be read and edited.
#include "brain/Session.h"
#include "brain/ToolResults.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/GraphMode.h"
#include "brain/agent/ToolHelpers.h"
#include "brain/logic/LogicSession.h"

namespace vesk::brain
{
using namespace tooltext;

namespace
{
// Names the work that is still possible without note editing, so a refusal leaves the model
// something to offer. It goes into the permission question as well as into finish.
juce::String fallbackFor (const juce::String& track)
{
    return "Note-level editing is not available on " + track
           + "; the Tune parameters (retuneSpeed, humanize, key, scale) still do the overall correction.";
}

// Builds the outcome for the endings where Graph mode was not set up. The status is given twice,
// once for the C++ caller and once inside the JSON result, and both come from the same argument so
// they cannot disagree.
EngineerTools::GraphOutcome finish (const juce::String& track, const juce::String& status, const juce::String& summary,
                                    const juce::String& instanceId)
{
    return { status, object ({ { "track", track }, { "status", status }, { "summary", summary }, { "fallback", fallbackFor (track) } }),
             instanceId };
}

} // namespace

// Checks run in order of dependence: the instance's own metrics first, then whether Logic can be
// driven, then the track list, then the slots of the one matching track. Each failed check ends
// the call with its own message. Logic is only read from here, through listTracks and listPlugins,
// so an early return leaves the strip as it was.
EngineerTools::GraphOutcome EngineerTools::ensureGraphFor (const Instance& instance, bool allowMovingOther, const JobContext&)
{
    const auto track = instance.trackName;
    const auto graph = instance.metrics.getProperty ("graph", {});
    // A graph object in the metrics means the binding already exists. This is decided without
    // asking Logic, so it also answers when Logic cannot be driven, and the result carries the
    // graph state in place of a fallback.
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
    // A strip is chosen only on a single match; with no match or an ambiguous name the call stops
    // rather than pick one.
    if (! index)
        return finish (track, "failed",
                       "No single Logic track is called " + track + ", so I cannot tell which strip to change. Nothing was moved.",
                       instance.id);

    // The match is a position in the returned list, while listPlugins takes the index stored in
    // that entry. The two need not be equal, so the entry is looked up first.
    const auto trackIndex = tracks.tracks[(size_t) *index].index;
    const auto slots = logic.listPlugins (trackIndex);
    if (! slots.ok)
        return finish (track, "failed", "Could not read the plug-in slots of " + track + ": " + slots.message + ". Nothing was moved.",
                       instance.id);
    // A read can succeed and still return no slots. It is caught here because front() below needs
    // at least one element.
    if (slots.slots.empty())
        return finish (track, "failed", "Could not read the plug-in slots of " + track + ". Nothing was moved.", instance.id);

    const auto veskEq = std::find_if (slots.slots.begin(), slots.slots.end(), [] (const LogicPluginSlot& s) { return s.isVeskEq(); });
    if (veskEq == slots.slots.end())
        return finish (track, "failed",
                       "Logic's strip for " + track + " does not show VeskEQ, so I cannot tell which slot holds it. Nothing was moved.",
                       instance.id);
    const auto& first = slots.slots.front();
    // The question is asked only when another plug-in holds the first slot and permission has not
    // been given. An empty slot has an empty plug-in name and displaces nothing, so it needs no
    // question.
    if (first.plugin.isNotEmpty() && ! first.isVeskEq() && ! allowMovingOther)
    {
        // Built by hand rather than through finish because the model also needs the name of the
        // plug-in in the way and the slot VeskEQ is in now.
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
                               { "veskEqSlot", veskEq->slot },
                               { "fallback", fallbackFor (track) } });
        return out;
    }

    // Moving VeskEQ needs the settings carried over to the new copy Logic makes.
    return finish (track, "unavailable",
                   "This version of VeskEQ cannot move VeskEQ to the first slot of " + track
                       + " yet, so nothing was moved. Tell the musician to put VeskEQ in the first Audio FX slot of that track by hand.",
                   instance.id);
}
} // namespace vesk::brain
