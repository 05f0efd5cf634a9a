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

// Creates the folder when missing, with every missing parent, each 0700 from
// the start, and makes the folder itself 0700. False when it cannot be made or
// its mode cannot be set.
bool makePrivateFolder (const juce::File& folder);

// Writes the file owner-only (privateFileMode) into its folder made private.
bool replacePrivately (const juce::File& target, const juce::String& text);

// How many set-aside copies of one file are kept: "<name>.corrupt", then
// "<name>.corrupt.1" up to "<name>.corrupt.<maxSetAsides - 1>".
inline constexpr int maxSetAsides = 100;

// Moves a file that cannot be read out of the way, to the first free name of
// "<name>.corrupt", "<name>.corrupt.1", ... beside it, so the next write never
// replaces what the musician may still want and no earlier copy is lost.
// Returns the new file, or none when it could not move (the file stays).
std::optional<juce::File> setAside (const juce::File& file);

// Removes the temporary files replaceAtomically leaves when it is killed before
// its rename (".<name>.tmp-XXXXXX", the owner's own regular files) that are older
// than `minimumAge`, in the folder and in its sub-folders down to `depth` levels;
// links are never followed. Returns how many went.
int sweepStaleTemporaries (const juce::File& folder, int depth, juce::RelativeTime minimumAge = juce::RelativeTime::minutes (10));
} // namespace vesk::files
