#pragma once

#include <juce_core/juce_core.h>

namespace vesk::files
{
// Writes `bytes` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`, so a crash mid-write leaves the old file whole.
// `mode` is the new file's permission bits. False when any step fails; the
// temporary file is removed then and `target` is untouched.
bool replaceAtomically (const juce::File& target, const void* bytes, size_t size, int mode = 0644);
bool replaceAtomically (const juce::File& target, const juce::String& text, int mode = 0644);
} // namespace vesk::files
