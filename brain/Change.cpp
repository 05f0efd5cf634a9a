/*
 * Classifies and names undoable changes, and folds the changes of one request together by target.
 * record merges a repeated target into its first entry, while fromChanges takes a stored list as
 * it stands and effective copies out the entries whose numbers moved. The kind tests and the name
 * lookups all rest on the enum's numeric order.
 */
#include "brain/Change.h"

#include <cmath>

namespace vesk::brain
{
namespace
{
// Indexed by the enum's number, so a kind added or moved there must take the same place here.
const char* const kindNames[] = { "pluginParam", "logicFader", "logicPan", "logicTrack", "logicMute", "logicOutputPlugin",
                                  "logicTrackPlugin", "arrangement", "levelMap", "paramMap", "noteEdits" };
constexpr int namedKinds = 11;
} // namespace

bool actsOnLogic (ChangeKind kind) noexcept
{
    // A range test: it holds only while the Logic kinds stay next to each other, 1 to 6.
    const auto k = static_cast<int> (kind);
    return k >= static_cast<int> (ChangeKind::logicFader) && k <= static_cast<int> (ChangeKind::logicTrackPlugin);
}

bool carriesPayload (ChangeKind kind) noexcept
{
    return kind == ChangeKind::levelMap || kind == ChangeKind::paramMap || kind == ChangeKind::noteEdits;
}

bool Change::isEffective() const noexcept
{
    return std::abs (to - from) >= 1e-9;
}

std::optional<juce::String> kindName (ChangeKind kind)
{
    const auto k = static_cast<int> (kind);
    if (k < 0 || k >= namedKinds)
        return std::nullopt;
    return juce::String (kindNames[k]);
}

std::optional<ChangeKind> kindFromName (const juce::String& name)
{
    for (int k = 0; k < namedKinds; ++k)
        if (name == kindNames[k])
            return static_cast<ChangeKind> (k);
    return std::nullopt;
}

void ChangeSet::record (Change change)
{
    for (auto& entry : entries)
    {
        // Logic track names match whatever their case; the ids must match exactly.
        if (entry.kind != change.kind || entry.instanceId != change.instanceId || entry.paramId != change.paramId
            || ! entry.logicTrack.equalsIgnoreCase (change.logicTrack))
            continue;
        // `from` and the earlier payload stay as first recorded: 0 to -3, then -3 to -5, leaves
        // one entry of 0 to -5.
        entry.to = change.to;
        entry.toDisplay = change.toDisplay;
        if (carriesPayload (change.kind))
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
