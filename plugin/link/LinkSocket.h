#pragma once

#include <cstddef>

namespace vesk
{
// A non-blocking TCP client socket to the loopback interface. Writes never raise
// SIGPIPE, so a brain that goes away cannot take the host down with it.
class LinkSocket
{
public:
    enum class Wait { ready, timedOut, failed };

    LinkSocket() = default;
    ~LinkSocket();

    LinkSocket (const LinkSocket&) = delete;
    LinkSocket& operator= (const LinkSocket&) = delete;

    // Connects to 127.0.0.1:port, waiting at most timeoutMs. A port outside
    // 1..65535 never connects.
    bool connect (int port, int timeoutMs);
    void close();
    bool isOpen() const noexcept { return fd >= 0; }

    Wait waitReadable (int timeoutMs);
    Wait waitWritable (int timeoutMs);

    // Bytes read or written; 0 when nothing could be done right now (try again);
    // -1 on an error or, for reads, the end of the stream.
    long read (void* buffer, std::size_t size);
    long write (const void* data, std::size_t size);

private:
    int fd = -1;

    Wait waitFor (short events, int timeoutMs);
};
} // namespace vesk
