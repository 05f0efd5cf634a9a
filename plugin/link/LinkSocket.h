#pragma once

#include <cstddef>

namespace vesk
{
// A non-blocking TCP client socket to the loopback interface. Writes never raise
// SIGPIPE, so a brain that goes away cannot take the host down with it.
class LinkSocket
{
public:
    // woken: the wake handle given at construction was signalled.
    enum class Wait { ready, timedOut, failed, woken };

    // wakeHandle (a LinkWake's) ends every wait at once once it is signalled.
    explicit LinkSocket (int wakeHandle = -1) : wake (wakeHandle) {}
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
    int wake = -1;

    Wait waitFor (short events, int timeoutMs);
};

// Wakes a link thread out of its socket waits for good, so a link that is
// being destroyed does not sit out a poll (a song closing many plug-ins waits
// on each in turn).
class LinkWake
{
public:
    LinkWake();
    ~LinkWake();

    LinkWake (const LinkWake&) = delete;
    LinkWake& operator= (const LinkWake&) = delete;

    void signal() noexcept;
    int handle() const noexcept { return fd; }

private:
    int fd = -1;
};
} // namespace vesk
