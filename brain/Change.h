#pragma once

#include "brain/base/Instance.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vesk::brain
{
// What a change acted on; the numbers are the kinds' fixed order.
enum class ChangeKind : int
{
    pluginParam = 0,
    logicFader = 1,
    logicPan = 2,
    logicTrack = 3,
    logicMute = 4,
    logicOutputPlugin = 5,
    logicTrackPlugin = 6,
    arrangement = 7,
    levelMap = 8,
    paramMap = 9,
    noteEdits = 10,
    graphSlot = 11,
};

// Kinds that act on Logic itself rather than on a plug-in.
bool actsOnLogic (ChangeKind kind) noexcept;

// Kinds whose change carries the instance's before and after payloads.
bool carriesPayload (ChangeKind kind) noexcept;

// One undoable change made by a request.
struct Change
{
    ChangeKind kind = ChangeKind::pluginParam;
    juce::String instanceId;
    juce::String instanceTrack;
    std::optional<Role> instanceRole;
    juce::var previousArrangement; // kind 7
    juce::var previousLevelMap;    // kinds 8, 9, 10: what the instance held before
    juce::var newLevelMap;         // kinds 8, 9, 10: what the change sent
    juce::String reason;
    juce::String paramId;
    juce::String logicTrack;
    juce::String targetLabel;
    juce::String paramLabel;
    juce::String unit;
    double from = 0.0;
    double to = 0.0;
    juce::var fromDisplay;
    juce::var toDisplay;
    bool madeBeforeRestart = false; // read back from the project history

    // True when from and to differ by at least 1e-9.
    bool isEffective() const noexcept;
};

// The names of the kinds as the project history writes them; the graph-mode slot
// move (and anything outside the enum) has none.
std::optional<juce::String> kindName (ChangeKind kind);
std::optional<ChangeKind> kindFromName (const juce::String& name);

// The changes of one request; repeated changes of one target merge into one entry
// that spans from the state before the first to the state after the last.
class ChangeSet
{
public:
    void record (Change change);

    // A set holding exactly these entries, as a stored set is read back.
    static ChangeSet fromChanges (std::vector<Change> changes);

    // Copies of the entries that really change something, order kept.
    ChangeSet effective() const;

    const std::vector<Change>& changes() const noexcept { return entries; }
    bool empty() const noexcept { return entries.empty(); }
    size_t size() const noexcept { return entries.size(); }

private:
    std::vector<Change> entries;
};
} // namespace vesk::brain
