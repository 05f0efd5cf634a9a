#include "brain/Change.h"

#include <cmath>

namespace vesk::brain
{
namespace
{
const char* const kindNames[] = { "pluginParam", "logicFader", "logicPan", "logicTrack", "logicMute", "logicOutputPlugin",
                                  "logicTrackPlugin", "arrangement", "levelMap", "paramMap", "noteEdits" };
constexpr int namedKinds = 11;
} // namespace

bool Change::isEffective() const noexcept
{
    return std::abs (to - from) >= 1e-9;
}

std::optional<juce::String> kindName (int kind)
{
    if (kind < 0 || kind >= namedKinds)
        return std::nullopt;
    return juce::String (kindNames[kind]);
}

std::optional<int> kindFromName (const juce::String& name)
{
    for (int k = 0; k < namedKinds; ++k)
        if (name == kindNames[k])
            return k;
    return std::nullopt;
}

void ChangeSet::record (Change change)
{
    for (auto& entry : entries)
    {
        if (entry.kind != change.kind || entry.instanceId != change.instanceId || entry.paramId != change.paramId
            || ! entry.logicTrack.equalsIgnoreCase (change.logicTrack))
            continue;
        entry.to = change.to;
        entry.toDisplay = change.toDisplay;
        if (change.kind == 8 || change.kind == 9 || change.kind == 10)
            entry.newLevelMap = change.newLevelMap;
        if (change.reason.isNotEmpty())
            entry.reason = change.reason;
        return;
    }
    entries.push_back (std::move (change));
}

ChangeSet ChangeSet::fromChanges (std::vector<Change> changes)
{
    ChangeSet set;
    set.entries = std::move (changes);
    return set;
}

ChangeSet ChangeSet::effective() const
{
    ChangeSet result;
    for (const auto& c : entries)
        if (c.isEffective())
            result.entries.push_back (c);
    return result;
}
} // namespace vesk::brain
