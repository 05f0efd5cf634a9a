#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The brain's runtime file: how a plug-in on this machine finds the brain's port,
// proves itself with the link token and learns the Sessions folder it may use.
namespace vesk::runtime
{
struct RuntimeInfo
{
    int port = 0;
    juce::String token;     // 64 lower-case hex digits (32 random bytes)
    juce::File sessionsDir; // absolute
};

// The file's JSON text: {"port": …, "token": …, "sessionsDir": …}.
juce::String toJson (const RuntimeInfo& info);

// Parses the JSON text; nothing unless the port is 1…65535, the token is 64 hex
// digits and sessionsDir is an absolute path.
std::optional<RuntimeInfo> fromJson (const juce::String& text);

// Writes the file atomically with mode 0600 in a folder made 0700. False on failure.
bool write (const juce::File& file, const RuntimeInfo& info);

// Reads and checks the file; nothing when it is absent, unreadable or invalid.
std::optional<RuntimeInfo> read (const juce::File& file);

// Removes the file when it still holds `token` (a newer brain's file stays).
void removeIfOwned (const juce::File& file, const juce::String& token);
} // namespace vesk::runtime
