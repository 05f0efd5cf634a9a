#pragma once

#include <cstddef>

// The numbers both ends of the plug-in to brain link agree on.
namespace vesk::wire::limits
{
inline constexpr int defaultPort = 47810;
inline constexpr const char* loopbackHost = "127.0.0.1";

// Plug-in end.
inline constexpr int connectTimeoutMs = 500;
inline constexpr int retryPauseMs = 2000;
inline constexpr int readChunkBytes = 4096;
inline constexpr int readPollMs = 20;
inline constexpr int writeChunkBytes = 16384;
inline constexpr int writeWaitMs = 100;
inline constexpr std::size_t outgoingQueueLines = 512;
inline constexpr std::size_t pluginReceiveBufferBytes = 4u * 1024u * 1024u;
inline constexpr int parameterTimerMs = 100;
inline constexpr int songIdLength = 128;
inline constexpr std::size_t conversationEntries = 50;
inline constexpr int paramNameLength = 64;

// Brain end.
inline constexpr int maxClients = 128;
inline constexpr std::size_t brainReceiveBufferBytes = 1024u * 1024u;
inline constexpr int registrationMs = 5000;
inline constexpr int brainReadWaitMs = 200;
inline constexpr int brainSendWaitMs = 2000;
inline constexpr int promptTextLength = 8000;
inline constexpr int instanceIdLength = 128;
inline constexpr int trackNameLength = 200;
inline constexpr int paramSpecEntries = 256;
inline constexpr int paramIdLength = 128;

// Both ends: JSON nesting beyond this is refused before it can exhaust a stack.
inline constexpr int maxJsonDepth = 64;
// Numbers are written with at most this many decimal places.
inline constexpr int maxDecimalPlaces = 15;
} // namespace vesk::wire::limits
