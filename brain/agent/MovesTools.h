#pragma once

#include "brain/Change.h"
#include "brain/base/Instance.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ToolUnit.h"
#include "brain/moves/MapSpan.h"

#include <map>
#include <optional>
#include <vector>

namespace vesk::brain
{
// Moves over time: section levels, section parameters, sweeps, rides, throws and
// space. Every tool that writes moves reads the instance's list through
// movesTarget, builds the whole new list and hands both to commitMoves, which
// sends it, records one Change and waits briefly for the plug-in's report.
class MovesTools : public ToolUnit
{
public:
    using ToolUnit::ToolUnit;
    static const std::vector<ToolRow<MovesTools>>& tools();
    using RestoreResult = EngineerTools::RestoreResult;

    // The level maps sent are kept for one request only.
    void beginRequest (const juce::String& promptText) override;

    std::optional<juce::String> movesTarget (const juce::var& args, bool vocalOnly, const juce::StringArray& wanted,
                                             std::optional<Instance>& instance, std::vector<moves::MapSpan>& current) const;
    juce::var commitMoves (const Instance& instance, const std::vector<moves::MapSpan>& before,
                           const std::vector<moves::MapSpan>& after, const juce::String& reason, const juce::String& tool,
                           ChangeSet& changes, const JobContext& ctx, const juce::var& setReport);

    juce::var setSectionLevel (const juce::var& args, ChangeSet& changes, const JobContext& ctx, bool setting);
    RestoreResult restoreLevelMap (const Change& change, const RestoreLimits& limits = {});
    juce::var setSectionParams (const juce::var& args, ChangeSet& changes, const JobContext& ctx, bool clear);
    juce::var sweepParam (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var rideVocal (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var throwDelay (const juce::var& args, ChangeSet& changes, const JobContext& ctx);
    juce::var openSpace (const juce::var& args, ChangeSet& changes, const JobContext& ctx);

private:
    std::map<juce::String, juce::var> levelMapsSent; // this request's last level map per instance
};
} // namespace vesk::brain
