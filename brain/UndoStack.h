#pragma once

#include "brain/Change.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk::brain
{
// The change sets of each project, oldest first, at most 20 per project key.
class UndoStack
{
public:
    static constexpr size_t maxSets = 20;

    // Stores a copy when the set changes something.
    void push (const ChangeSet& set, const juce::String& project);
    std::optional<ChangeSet> pop (const juce::String& project);
    size_t size (const juce::String& project) const;
    std::vector<ChangeSet> snapshot (const juce::String& project) const;

    // Replaces the project's stack with the sets' effective changes (newest 20).
    void restore (const juce::String& project, const std::vector<ChangeSet>& sets);

    bool hasOtherProjects (const juce::String& project) const;

private:
    mutable std::mutex mutex;
    std::map<juce::String, std::deque<ChangeSet>> stacks;
};
} // namespace vesk::brain
