#pragma once

#include "brain/base/Instance.h"
#include "brain/agent/ToolUnit.h"
#include "brain/mix/SavedStyles.h"

#include <vector>

namespace vesk::brain
{
class ParamTools;

// Styles: the built-in ones and the musician's saved ones, fetched, saved from the
// session, renamed and deleted. A saved style fetched lifts the guard's caps for the
// rest of the request as far as its values reach.
class StyleTools : public ToolUnit
{
public:
    explicit StyleTools (EngineerTools& desk);
    static const std::vector<ToolRow<StyleTools>>& tools();

    juce::var getStyle (const juce::var& args);
    juce::var saveStyle (const juce::var& args);
    juce::var renameStyle (const juce::var& args);
    juce::var deleteStyle (const juce::var& args);

    SavedStyles& savedStyles() noexcept { return styles; }

private:
    juce::var snapshotRole (const std::vector<Instance>& instances) const;
    juce::String classOfInstance (const Instance& instance) const;

    ParamTools& paramTools;
    SavedStyles styles;
};
} // namespace vesk::brain
