/*
 * Opens a non-blocking TCP connection to the loopback interface and moves bytes over it, with poll
 * doing the waiting. Both public waits go through waitFor, which watches the socket and, when one
 * was given, the wake descriptor, so a signal from another thread ends a blocked wait. A caller
 * loops over wait, then read or write, taking 0 as try again and -1 as the end of the connection.
 */
#include "plugin/link/LinkSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk
{
LinkSocket::~LinkSocket()
{
    close();
}

bool LinkSocket::connect (int port, int timeoutMs)
{
    // Drops any earlier descriptor, so reconnecting does not leak it. The failure paths below
    // close too: after connect returns, isOpen() agrees with its result.
    close();
    if (port < 1 || port > 65535)
        return false;

    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        // A non-blocking connect usually reports EINPROGRESS, and the socket turns writable once
        // the attempt has ended, well or badly. A wake counts as a failure here.
        if (errno != EINPROGRESS || waitWritable (timeoutMs) != Wait::ready)
        {
            close();
            return false;
        }
        // Writable does not mean connected: a refused connection shows up only in SO_ERROR.
        int error = 0;
        socklen_t length = sizeof (error);
        if (::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        {
            close();
            return false;
        }
    }

    // A connect to a loopback port nobody listens on can meet itself (the kernel
    // may pick that very port as the source): that is no brain.
    sockaddr_in local {}, peer {};
    socklen_t localLength = sizeof (local), peerLength = sizeof (peer);
    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &localLength) != 0
        || ::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &peerLength) != 0
        || (local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr))
    {
        close();
        return false;
    }

    const int on = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    return true;
}

void LinkSocket::close()
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
}

LinkSocket::Wait LinkSocket::waitFor (short events, int timeoutMs)
{
    if (fd < 0)
        return Wait::failed;
    pollfd p[2] = { { fd, events, 0 }, { wake, POLLIN, 0 } };
    const auto result = ::poll (p, wake >= 0 ? 2 : 1, timeoutMs);
    if (result == 0)
        return Wait::timedOut;
    if (result < 0)
        return errno == EINTR ? Wait::timedOut : Wait::failed;
    // Tested before the socket, so a wake wins even when data is ready as well.
    if (wake >= 0 && (p[1].revents & POLLIN) != 0)
        return Wait::woken;
    // A hang-up still lets the remaining bytes be read; reads then see the end.
    if ((p[0].revents & events) != 0)
        return Wait::ready;
    if ((p[0].revents & (POLLERR | POLLNVAL)) != 0)
        return Wait::failed;
    if ((p[0].revents & POLLHUP) != 0)
        return (events & POLLIN) != 0 ? Wait::ready : Wait::failed;
    return Wait::timedOut;
}

LinkSocket::Wait LinkSocket::waitReadable (int timeoutMs)
{
    return waitFor (POLLIN, timeoutMs);
}

LinkSocket::Wait LinkSocket::waitWritable (int timeoutMs)
{
    return waitFor (POLLOUT, timeoutMs);
}

long LinkSocket::read (void* buffer, std::size_t size)
{
    if (fd < 0)
        return -1;
    const auto n = ::recv (fd, buffer, size, 0);
    if (n > 0)
        return static_cast<long> (n);
    // A recv result of 0 is the peer's orderly close; it skips this test and ends as -1.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return -1;
}

long LinkSocket::write (const void* data, std::size_t size)
{
    if (fd < 0)
        return -1;
    // May take only part of the bytes; the caller goes on from the returned count.
    const auto n = ::send (fd, data, size, MSG_NOSIGNAL);
    if (n > 0)
        return static_cast<long> (n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return -1;
}
LinkWake::LinkWake() : fd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LinkWake::~LinkWake()
{
    if (fd >= 0)
        ::close (fd);
}

void LinkWake::signal() noexcept
{
    // Never read back: once signalled, every wait on it ends at once.
    if (fd >= 0)
    {
        // An eventfd takes an eight-byte integer and adds it to its counter.
        const eventfd_t one = 1;
        [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
    }
}
} // namespace vesk
