#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vesk::paths
{
// The file's real path with every symbolic link, "." and ".." resolved; nothing
// when the path does not exist or cannot be resolved.
std::optional<juce::File> canonical (const juce::File& file);

// True when `candidate` exists and its canonical path is `root`'s canonical path
// or lies below it. Both are resolved first, so a link cannot lead outside.
bool isInside (const juce::File& candidate, const juce::File& root);
} // namespace vesk::paths
