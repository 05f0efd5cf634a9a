/*
 * Keeps a separate undo history for each project, guarded by one mutex, with the newest set at the
 * back. push and restore skip sets without effective changes and drop the oldest beyond maxSets;
 * snapshot copies a history oldest first, the order restore expects.
 */
#include "brain/UndoStack.h"

namespace vesk::brain
{
void UndoStack::push (const ChangeSet& set, const juce::String& project)
{
    if (set.effective().empty())
        return;
    std::lock_guard guard (mutex);
    auto& stack = stacks[project];
    stack.push_back (set);
    while (stack.size() > maxSets)
        stack.pop_front();
}

std::optional<ChangeSet> UndoStack::pop (const juce::String& project)
{
    std::lock_guard guard (mutex);
    const auto it = stacks.find (project);
    if (it == stacks.end() || it->second.empty())
        return std::nullopt;
    // Moved out before pop_back destroys the element.
    auto newest = std::move (it->second.back());
    it->second.pop_back();
    return newest;
}

size_t UndoStack::size (const juce::String& project) const
{
    std::lock_guard guard (mutex);
    const auto it = stacks.find (project);
    return it == stacks.end() ? 0 : it->second.size();
}

std::vector<ChangeSet> UndoStack::snapshot (const juce::String& project) const
{
    std::lock_guard guard (mutex);
    const auto it = stacks.find (project);
    if (it == stacks.end())
        return {};
    return { it->second.begin(), it->second.end() };
}

void UndoStack::restore (const juce::String& project, const std::vector<ChangeSet>& sets)
{
    // Prepared before the lock is taken, which then covers only the replacement. The project's
    // earlier history is discarded, even when nothing is kept.
    std::deque<ChangeSet> kept;
    for (const auto& set : sets)
        if (auto e = set.effective(); ! e.empty())
            kept.push_back (std::move (e));
    while (kept.size() > maxSets)
        kept.pop_front();
    std::lock_guard guard (mutex);
    stacks[project] = std::move (kept);
}

bool UndoStack::hasOtherProjects (const juce::String& project) const
{
    std::lock_guard guard (mutex);
    // pop leaves an emptied stack in the map, so a key alone does not mean there is something to
    // undo.
    for (const auto& [key, stack] : stacks)
        if (key != project && ! stack.empty())
            return true;
    return false;
}
} // namespace vesk::brain
