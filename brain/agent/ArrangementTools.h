#pragma once

#include "brain/agent/ToolUnit.h"

namespace vesk::brain
{
// The arrangement and timing jobs that deliver new tracks into Logic: the vocal
// arrangement, tightened timing and doubles aligned to the lead. The tracks they
// import are noted in the song workspace with the instance each came from.
class ArrangementTools : public ToolUnit
{
public:
    using ToolUnit::ToolUnit;
    static const std::vector<ToolRow<ArrangementTools>>& tools();

    // Records the imported tracks a delivery result lists in the song workspace.
    void noteImportedTracks (const juce::var& result);
};
} // namespace vesk::brain
