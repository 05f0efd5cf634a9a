#pragma once

#include "brain/base/Instance.h"
#include "brain/agent/ToolUnit.h"

namespace vesk::brain
{
// Reading the session: the instances, one instance's parameters and the masking
// between tracks. Nothing here changes anything.
class SessionReadingTools : public ToolUnit
{
public:
    using ToolUnit::ToolUnit;
    static const std::vector<ToolRow<SessionReadingTools>>& tools();

    juce::var getSession() const;
    juce::var getTrackDetail (const juce::var& args) const;
    juce::var getMaskingReport() const;
    juce::var detailOf (const Instance& instance, bool full) const;
};
} // namespace vesk::brain
