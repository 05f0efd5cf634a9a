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

// Where a path will resolve once the folders it names are made: the canonical
// path of its nearest existing ancestor followed by the parts below that, which
// must be plain names (no "." or ".."). Nothing when no ancestor resolves.
std::optional<juce::File> canonicalOrPlanned (const juce::File& file);

// As isInside, for a file or folder that may not exist yet (a capture folder
// the writer will create, an arrangement the brain is still rendering), and
// for a root that may not exist yet either.
bool willBeInside (const juce::File& candidate, const juce::File& root);
} // namespace vesk::paths
