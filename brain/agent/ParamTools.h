#pragma once

#include "brain/Change.h"
#include "brain/base/Instance.h"
#include "brain/agent/DoNoHarm.h"
#include "brain/agent/ToolUnit.h"
#include "brain/mix/StyleTable.h"

#include <optional>
#include <vector>

namespace vesk::brain
{
// The plug-ins' parameters: the one way tools write them (set_plugin_params), the
// mode and key tools built on it, and the do-no-harm guard every write passes
// through (unless values are being taken back).
class ParamTools : public ToolUnit
{
public:
    explicit ParamTools (EngineerTools& desk);
    static const std::vector<ToolRow<ParamTools>>& tools();

    juce::var setPluginParams (const juce::var& args, ChangeSet& changes);
    juce::var setMode (const juce::var& args, ChangeSet& changes);
    juce::var applyDetectedKey (const juce::var& args, ChangeSet& changes);
    static juce::String inputTypeForMedianHz (double hz);

    // Each request's allowance comes from the musician's words.
    void beginRequest (const juce::String& promptText) override;
    juce::var applyGuardrails (const Instance& instance, const juce::var& params, std::vector<guard::Capped>& capped);
    // How loud the instance's loud phrases are in the current capture, in dB.
    std::optional<double> loudLevelDb (const Instance& instance);

    guard::State& guardState() noexcept { return guardNow; }
    const StyleTable& builtInStyles() const noexcept { return styleTable; }

private:
    StyleTable styleTable;
    guard::State guardNow;
};
} // namespace vesk::brain
