#include "brain/agent/ArrangementTools.h"

#include "brain/agent/EngineerTools.h"
#include "brain/jobs/JobArrange.h"
#include "brain/jobs/JobTimingTools.h"

namespace vesk::brain
{
const std::vector<ToolRow<ArrangementTools>>& ArrangementTools::tools()
{
    static const ToolRow<ArrangementTools>::After noteImported = [] (ArrangementTools& t, juce::var& result) {
        t.noteImportedTracks (result);
    };
    static const std::vector<ToolRow<ArrangementTools>> rows {
        { "arrange_vocals", [] (ArrangementTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return VocalArranger (t.env).run (a, x, t.songWorkspace); },
          toolkind::logicOnly | toolkind::job, noteImported },
        { "tighten_timing", [] (ArrangementTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return TimingTools (t.env).tightenTiming (a, x, t.songWorkspace); }, 0, noteImported },
        { "align_to_lead", [] (ArrangementTools& t, const juce::var& a, ChangeSet&, const JobContext& x) { return TimingTools (t.env).alignToLead (a, x, t.songWorkspace); }, 0, noteImported },
    };
    return rows;
}

void ArrangementTools::noteImportedTracks (const juce::var& result)
{
    const auto imported = result.getProperty ("importedTracks", {});
    if (! imported.isArray())
        return;
    for (const auto& entry : *imported.getArray())
    {
        const auto track = entry.getProperty ("track", {}).toString();
        const auto source = entry.getProperty ("sourceInstanceId", {}).toString();
        if (track.isNotEmpty() && source.isNotEmpty())
            songWorkspace.importedTracks[track] = source;
    }
}
} // namespace vesk::brain
