#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vesk::files
{
// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`, so a crash mid-write leaves the old file whole.
// `mode` is the new file's permission bits. False when any step fails; the
// temporary file is removed then and `target` is untouched.
bool replaceAtomically (const juce::File& target, const void* bytes, size_t size, int mode = 0644);
bool replaceAtomically (const juce::File& target, const juce::String& text, int mode = 0644);

// The musician's private files (history, preferences, settings, log) are the
// owner's alone: files 0600 in folders 0700.
inline constexpr int privateFileMode = 0600;

// Creates the folder (and its parents) when missing and makes it 0700. False
// when it cannot be made or its mode cannot be set.
bool makePrivateFolder (const juce::File& folder);

// Writes the file owner-only (privateFileMode) into its folder made private.
bool replacePrivately (const juce::File& target, const juce::String& text);

// Moves a file that cannot be read out of the way, to "<name>.corrupt" beside
// it (an older one there goes), so the next write never replaces what the
// musician may still want. Returns the new file, or none when it could not move.
std::optional<juce::File> setAside (const juce::File& file);
} // namespace vesk::files
