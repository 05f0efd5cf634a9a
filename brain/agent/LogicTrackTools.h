#pragma once

#include "brain/Change.h"
#include "brain/base/Instance.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolUnit.h"
#include "brain/logic/LogicSession.h"

#include <optional>
#include <set>
#include <vector>

namespace vesk::brain
{
class ParamTools;

// Logic's tracks and the master: putting VeskEQ where it is needed, duplicating a
// track, and seating VeskEQ first on its strip for graph mode. Re-created instances
// get the settings of the ones they replace.
class LogicTrackTools : public ToolUnit
{
public:
    explicit LogicTrackTools (EngineerTools& desk);
    static const std::vector<ToolRow<LogicTrackTools>>& tools();
    using RestoreResult = EngineerTools::RestoreResult;

    juce::var prepareMaster (ChangeSet& changes, const JobContext& context);
    juce::var addVeskEqEverywhere (const juce::var& args, ChangeSet& changes, const JobContext& context);
    juce::var duplicateTrack (const juce::var& args, ChangeSet& changes, const JobContext& context);

    // Carrying an instance's settings over to a re-created one: its state as JSON,
    // the wait for the new instance, and the state sent to it (the problems, or empty).
    static juce::var instanceState (const Instance& instance);
    std::optional<Instance> waitForNewInstance (const juce::String& trackName, const std::set<juce::String>& knownIds,
                                                const JobContext& context) const;
    juce::String restoreInstanceState (const juce::String& instanceId, const juce::var& state);

    // Graph mode: VeskEQ seated first on its strip so Logic binds it to the audio region.
    struct GraphOutcome
    {
        juce::String status; // "already_bound", "unavailable", "failed", "needs_permission", "not_connected", "reseated", "not_bound"
        juce::var result;
        juce::String instanceId; // the instance to work with afterwards
    };
    GraphOutcome ensureGraphFor (const Instance& instance, bool allowMovingOther, const JobContext& ctx);
    juce::var ensureGraphMode (const juce::var& args, const JobContext& ctx);
    // The plug-in names of a strip's slots joined by "|", trailing free slots dropped.
    static juce::String slotLayout (const std::vector<LogicPluginSlot>& slots);
    // "1 VeskEQ, 3 EQ", or "no plug-ins".
    static juce::String layoutWords (const juce::String& layout);

    // Putting back what these tools recorded.
    RestoreResult restoreOutputPlugin (const Change& change, const RestoreLimits& limits = {});
    RestoreResult restoreTrackPlugin (const Change& change);
    RestoreResult restoreGraphSlot (const Change& change);

private:
    ParamTools& paramTools;
};
} // namespace vesk::brain
