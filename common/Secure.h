#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vesk::secure
{
// `count` bytes from the operating system's random source, or nothing when it
// cannot supply them (callers fail closed).
std::optional<juce::MemoryBlock> randomBytes (size_t count);

// Lower-case hexadecimal text of `count` random bytes; empty when no randomness.
juce::String randomHex (size_t count);

// Compares two texts in time that depends only on their lengths, for tokens.
bool constantTimeEquals (const juce::String& a, const juce::String& b) noexcept;
} // namespace vesk::secure
