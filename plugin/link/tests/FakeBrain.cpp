/*
 * Plays the brain's side of the link over real loopback sockets. One acceptor thread polls the
 * listening socket and gives each accepted connection its own reader thread, which splits the
 * bytes into lines, checks the first line when a token is set, answers it and stores the parsed
 * messages. The test thread looks at those messages and sends its own lines by connection index.
 * The list lock guards the two connection lists and each connection has its own lock for messages
 * and byte count; a reader may take the list lock while holding its own, so nothing may take them
 * the other way round.
 */
#include "plugin/link/tests/FakeBrain.h"

#include "protocol/Json.h"
#include "protocol/LineReader.h"
#include "protocol/LinkAuth.h"
#include "protocol/Messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::testing
{
RefusingPort::RefusingPort()
{
    // Port 0 stays in the zeroed address, so the system picks a free port; getsockname then tells
    // which one. Without a listen call the port stays taken but accepts nobody.
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    boundPort = ntohs (address.sin_port);
}

RefusingPort::~RefusingPort()
{
    ::close (fd);
}

// Shared by the acceptor, the reader thread and the test thread. `lock` covers messages and bytes,
// `writeLock` keeps two writers from mixing their lines, and `open` is atomic because the reader
// polls it without a lock.
struct FakeBrain::Connection
{
    int fd = -1;
    std::atomic<bool> open { true };
    std::thread reader;
    mutable std::mutex lock;
    std::vector<juce::var> messages;
    size_t bytes = 0;
    std::mutex writeLock;
};

FakeBrain::FakeBrain (juce::String linkToken) : token (std::move (linkToken))
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::listen (listener, 16);
    socklen_t length = sizeof (address);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    listenPort = ntohs (address.sin_port);
    acceptor = std::thread ([this] { acceptLoop(); });
}

FakeBrain::~FakeBrain()
{
    // The acceptor must be joined first: after that nothing more is added to `all`, so the copy
    // below is complete.
    stopListening();
    std::vector<std::shared_ptr<Connection>> everyone;
    {
        // Copied so that the lock is free while the readers are joined; a reader admitting its
        // connection needs this lock and would otherwise never end.
        std::lock_guard<std::mutex> guard (lock);
        everyone = all;
    }
    for (auto& c : everyone)
    {
        // Clearing `open` and shutting the socket down ends the reader within one poll. The
        // descriptor is closed only after the join, so its number cannot be reused while the
        // reader still polls it.
        c->open = false;
        ::shutdown (c->fd, SHUT_RDWR);
        if (c->reader.joinable())
            c->reader.join();
        ::close (c->fd);
    }
}

void FakeBrain::stopListening()
{
    // The flag is seen within one 10 ms poll. The listener is closed after the join, and set to -1
    // so that a second call, as from the destructor, does nothing.
    stopping = true;
    if (acceptor.joinable())
        acceptor.join();
    if (listener >= 0)
    {
        ::close (listener);
        listener = -1;
    }
}

void FakeBrain::acceptLoop()
{
    while (! stopping)
    {
        pollfd p { listener, POLLIN, 0 };
        if (::poll (&p, 1, 10) <= 0)
            continue;
        const int fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;

        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->reader = std::thread ([this, c]
        {
            wire::LineReader lines (64u * 1024u * 1024u);
            char buffer[65536];
            // Without a token the connection is counted before it has sent anything, so a test
            // must also wait for received() to fill.
            bool admitted = token.isEmpty();
            if (admitted)
            {
                std::lock_guard<std::mutex> guard (lock);
                connections.push_back (c);
            }
            while (c->open)
            {
                // Paused readers leave the bytes in the socket buffers, which is what makes the
                // peer's writes stall. `open` is still checked every 2 ms, so a paused connection
                // can be ended.
                if (! reading)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                    continue;
                }
                pollfd readable { c->fd, POLLIN, 0 };
                if (::poll (&readable, 1, 10) <= 0)
                    continue;
                const auto n = ::recv (c->fd, buffer, sizeof (buffer), 0);
                if (n <= 0)
                    break;
                lines.append (buffer, static_cast<size_t> (n));
                std::lock_guard<std::mutex> guard (c->lock);
                c->bytes += static_cast<size_t> (n);
                while (auto line = lines.next())
                {
                    // A line that does not parse is kept as the plain string "unparsable"; it has
                    // no type, so as a first line it fails the hello check.
                    auto message = wire::parseMessage (*line).value_or (juce::var ("unparsable"));
                    if (! admitted)
                    {
                        const auto nonce = message["linkNonce"].toString();
                        if (message["type"].toString() != "hello"
                            || ! wire::auth::clientProofValid (token, nonce, message["linkProof"].toString()))
                        {
                            c->open = false;
                            break;
                        }
                        admitted = true;
                        {
                            std::lock_guard<std::mutex> listGuard (lock);
                            connections.push_back (c);
                        }
                        // Read when the hello is admitted, so a change of answer applies to hellos
                        // that arrive after it.
                        const auto how = answer.load();
                        if (how != Answer::nothing)
                        {
                            const auto proofToken = how == Answer::proof ? token : juce::String::repeatedString ("0f", 32);
                            const auto proofLine = wire::toLine (wire::linkProofMessage (wire::auth::brainProof (proofToken, nonce)));
                            std::lock_guard<std::mutex> writeGuard (c->writeLock);
                            ::send (c->fd, proofLine.data(), proofLine.size(), MSG_NOSIGNAL);
                        }
                    }
                    // Stored after the proof went out, but under the connection's lock from before
                    // it, so received() cannot miss the hello once the plug-in has seen the proof.
                    c->messages.push_back (message);
                }
            }
            c->open = false;
            if (! admitted)
                ::shutdown (c->fd, SHUT_RDWR);
        });

        std::lock_guard<std::mutex> guard (lock);
        all.push_back (c);
    }
}

void FakeBrain::setAnswer (Answer how)
{
    answer = how;
}

std::shared_ptr<FakeBrain::Connection> FakeBrain::connection (int index) const
{
    std::lock_guard<std::mutex> guard (lock);
    if (index < 0 || index >= static_cast<int> (connections.size()))
        return {};
    return connections[static_cast<size_t> (index)];
}

int FakeBrain::connectionCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return static_cast<int> (connections.size());
}

std::vector<juce::var> FakeBrain::received (int index) const
{
    if (auto c = connection (index))
    {
        std::lock_guard<std::mutex> guard (c->lock);
        return c->messages;
    }
    return {};
}

size_t FakeBrain::bytesReceived (int index) const
{
    if (auto c = connection (index))
    {
        std::lock_guard<std::mutex> guard (c->lock);
        return c->bytes;
    }
    return 0;
}

bool FakeBrain::isOpen (int index) const
{
    auto c = connection (index);
    return c != nullptr && c->open;
}

bool FakeBrain::send (int index, const juce::var& message)
{
    return sendRaw (index, wire::toLine (message));
}

bool FakeBrain::sendRaw (int index, const std::string& bytes)
{
    auto c = connection (index);
    if (c == nullptr || ! c->open)
        return false;
    std::lock_guard<std::mutex> guard (c->writeLock);
    size_t offset = 0;
    // One send may take only part of a large message, so the rest is offered again from the
    // offset. It blocks while the peer does not read, and gives up with false on an error.
    while (offset < bytes.size())
    {
        const auto n = ::send (c->fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        offset += static_cast<size_t> (n);
    }
    return true;
}

void FakeBrain::drop (int index)
{
    if (auto c = connection (index))
    {
        // The descriptor stays open here; only the destructor closes it, after the reader has
        // ended.
        c->open = false;
        ::shutdown (c->fd, SHUT_RDWR);
    }
}

void FakeBrain::setReading (bool shouldRead)
{
    reading = shouldRead;
}
} // namespace vesk::testing
