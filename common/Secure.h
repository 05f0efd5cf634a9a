#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The few cryptographic primitives the system needs, all from libsodium, so no
// code of our own stands between a secret and an attacker.
namespace vesk::secure
{
// `count` bytes from the operating system's random source, or nothing when it
// cannot supply them (callers fail closed).
std::optional<juce::MemoryBlock> randomBytes (size_t count);

// Lower-case hexadecimal text of `count` random bytes; empty when no randomness.
juce::String randomHex (size_t count);

// Compares two texts in time that depends only on their lengths, for tokens.
bool constantTimeEquals (const juce::String& a, const juce::String& b) noexcept;

// HMAC-SHA256 of `message` under `key`: 32 bytes, or nothing when the library
// cannot start.
std::optional<juce::MemoryBlock> hmacSha256 (const juce::MemoryBlock& key, const juce::MemoryBlock& message);

// The bytes of lower-case or upper-case hexadecimal text; nothing when the text
// is not an even number of hex digits.
std::optional<juce::MemoryBlock> fromHex (const juce::String& hex);
} // namespace vesk::secure
