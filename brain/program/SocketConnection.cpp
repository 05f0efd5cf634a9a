/*
 * Writes whole lines to a socket within a time limit and remembers which consent requests went out
 * on it. Both send methods end in write(), which holds writeMutex for the entire message. A
 * failure there closes the connection, because nothing can follow a half-written line. Closing
 * only shuts the socket down; the descriptor is released in the destructor, so its number is not
 * reused while this object lives.
 */
#include "brain/program/SocketConnection.h"

#include "protocol/Json.h"
#include "protocol/Messages.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::brain
{
SocketConnection::SocketConnection (int socketFd, int limitMs) : fd (socketFd), sendLimitMs (limitMs)
{
}

SocketConnection::~SocketConnection()
{
    close();
    if (fd >= 0)
        ::close (fd);
}

// The caller must hold writeMutex. write() uses this rather than close(), which would lock the
// same mutex twice.
void SocketConnection::closeLocked()
{
    if (closed.exchange (true))
        return;
    if (fd >= 0)
        ::shutdown (fd, SHUT_RDWR);
}

void SocketConnection::close()
{
    std::lock_guard guard (writeMutex);
    closeLocked();
}

bool SocketConnection::send (const juce::var& message)
{
    return write (message, wire::toLine (message));
}

bool SocketConnection::sendPrepared (const juce::var& message, const std::string& line)
{
    return write (message, line);
}

bool SocketConnection::write (const juce::var& message, const std::string& line)
{
    const bool isConsentRequest = wire::read::typeOf (message) == wire::type::consent;

    std::lock_guard guard (writeMutex);
    if (closed.load() || fd < 0)
        return false;

    // One deadline for the whole message: a peer that reads a byte now and then
    // must not hold the writers for longer than the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (sendLimitMs);
    size_t written = 0;
    while (written < line.size())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            closeLocked();
            return false;
        }
        pollfd p { fd, POLLOUT, 0 };
        const int ready = ::poll (&p, 1, static_cast<int> (left));
        // The time left is worked out again on each turn, so interruptions do not extend the
        // deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        {
            closeLocked();
            return false;
        }
        // MSG_DONTWAIT keeps the call from blocking past the deadline, and MSG_NOSIGNAL turns a
        // vanished peer into an error instead of a SIGPIPE that could end the process.
        const auto n = ::send (fd, line.data() + written, line.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            closeLocked();
            return false;
        }
        if (n == 0)
        {
            closeLocked();
            return false;
        }
        written += static_cast<size_t> (n);
    }

    if (isConsentRequest)
    {
        const auto id = wire::read::text (message, wire::key::id);
        // Reached only once the full line was sent. Repeating the latest id adds no entry, so it
        // does not push older ones out.
        if (! consentIds.empty() && consentIds.back() == id)
            return true;
        consentIds.push_back (id);
        // Only the 16 newest ids are kept; an older request no longer counts as asked.
        while (consentIds.size() > 16)
            consentIds.pop_front();
    }
    return true;
}

bool SocketConnection::wasAskedForConsent (const juce::String& consentId) const
{
    if (consentId.isEmpty())
        return false;
    std::lock_guard guard (writeMutex);
    for (const auto& id : consentIds)
        if (id == consentId)
            return true;
    return false;
}
} // namespace vesk::brain
