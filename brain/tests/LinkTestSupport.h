/*
 * Gives the link tests a real server on loopback and a plain socket client to talk to it.
 * ServerFixture ties a session, a recording handler and a log capture to a BrainServer; its
 * registered method connects a TestClient, sends a signed hello and waits for the first answer.
 * From there a test sends messages through the client and looks at the replies, the session, the
 * handler's calls or the log. The server must be started before a client connects, as the port is
 * known just then. The logger and the handler lock their records because the server works on other
 * threads than the test.
 */
#pragma once

#include "brain/base/Json.h"
#include "brain/program/BrainServer.h"
#include "common/Secure.h"
#include "common/Version.h"
#include "protocol/Json.h"
#include "protocol/LinkAuth.h"
#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vesk::brain::testing
{
// Collects the brain's log lines for the life of the object.
class CapturingLogger : public juce::Logger
{
public:
    // JUCE keeps a bare pointer to the current logger and does not own it, so the destructor has
    // to take it out again. It sets none rather than the logger from before, so two of these
    // should not overlap.
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        std::lock_guard guard (lock);
        lines.add (message);
    }

    bool contains (const juce::String& text) const
    {
        std::lock_guard guard (lock);
        for (const auto& l : lines)
            if (l.contains (text))
                return true;
        return false;
    }

    // Counts lines that contain the text, so a line with the text twice counts once.
    int count (const juce::String& text) const
    {
        std::lock_guard guard (lock);
        int n = 0;
        for (const auto& l : lines)
            n += l.contains (text) ? 1 : 0;
        return n;
    }

    juce::StringArray all() const
    {
        // The copy is made under the lock, so the caller can go through it while more lines come
        // in.
        std::lock_guard guard (lock);
        return lines;
    }

private:
    mutable std::mutex lock;
    juce::StringArray lines;
};

using vesk::testing::eventually;

// Records what the server hands to the agent.
class RecordingHandler : public PromptHandler
{
public:
    // One shape for all calls: fields that a call does not have stay empty or false. Undo leaves
    // text empty, and compare leaves both requestId and text empty.
    struct Call
    {
        juce::String what, instanceId, requestId, text;
        bool active = false, dry = false;
    };

    void handlePrompt (const juce::String& id, const juce::String& requestId, const juce::String& text) override
    {
        add ({ "prompt", id, requestId, text });
    }
    void handleUndo (const juce::String& id, const juce::String& requestId) override { add ({ "undo", id, requestId, {} }); }
    void handleCompare (const juce::String& id, bool active, bool dry) override { add ({ "compare", id, {}, {}, active, dry }); }
    // Answers with what the test gave to setLastRequest, or void before that.
    juce::var lastRequestMessage (const juce::String&) override
    {
        std::lock_guard guard (lock);
        return lastRequest;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard guard (lock);
        return recorded;
    }

    std::vector<Call> callsOf (const juce::String& what) const
    {
        std::vector<Call> found;
        // Goes over the copy from calls() and takes no lock itself; std::mutex cannot be locked
        // twice by the same thread.
        for (const auto& c : calls())
            if (c.what == what)
                found.push_back (c);
        return found;
    }

    void setLastRequest (const juce::var& v)
    {
        std::lock_guard guard (lock);
        lastRequest = v;
    }

private:
    void add (Call c)
    {
        std::lock_guard guard (lock);
        recorded.push_back (std::move (c));
    }

    mutable std::mutex lock;
    std::vector<Call> recorded;
    juce::var lastRequest;
};

// A plug-in end over a plain socket: writes raw bytes, reads whole lines.
class TestClient
{
public:
    // A failed connect does not throw; it leaves connected false for the test to check.
    explicit TestClient (int port, int receiveBufferBytes = 0)
    {
        // The receive buffer is set before connect because TCP agrees on window scaling while
        // connecting. A small buffer makes the server's sends back up sooner when the test does
        // not read.
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        if (receiveBufferBytes > 0)
            ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (static_cast<uint16_t> (port));
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~TestClient() { close(); }

    void close()
    {
        if (fd >= 0)
            ::close (fd);
        // Marks the socket as closed, so the destructor does not close the same number again after
        // a test called close() itself.
        fd = -1;
    }

    // Loops because send may take just part of the bytes. False means the connection failed,
    // perhaps after some bytes went out.
    bool sendRaw (const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size())
        {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would end the test program.
            const auto n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t> (n);
        }
        return true;
    }

    // A hello's nonce is remembered, so the brain's proof over it can be checked.
    bool sendMessage (const juce::var& message)
    {
        // A hello sent through sendRaw or sendJson does not update the nonce, so brainProved would
        // check against an older one.
        if (message["type"].toString() == "hello" && message["linkNonce"].isString())
            helloNonce = message["linkNonce"].toString();
        return sendRaw (wire::toLine (message));
    }
    // The text goes out unparsed, so a test can send broken JSON as well.
    bool sendJson (const juce::String& text) { return sendRaw (text.toStdString() + "\n"); }

    // The next line within the time, parsed; void when none came or the peer closed.
    juce::var nextMessage (int timeoutMs = 2000)
    {
        // One deadline for the whole call, so partial lines and skipped proofs do not extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            // Buffered lines come first: one read may bring several, and they are handed out one
            // per call. A line that is already here is returned even with a timeout of 0.
            if (const auto nl = pending.find ('\n'); nl != std::string::npos)
            {
                const auto line = pending.substr (0, nl);
                pending.erase (0, nl + 1);
                // A line that does not parse becomes void, which the caller cannot tell from a
                // timeout.
                auto message = wire::parseMessage (line).value_or (juce::var());
                // The brain's proof is the handshake, not a message a test waits for.
                if (message["type"].toString() == "link_proof")
                {
                    brainProofs.push_back (message["proof"].toString());
                    continue;
                }
                return message;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || ! readSome (static_cast<int> (left)))
                return {};
        }
    }

    // The next message of this type, skipping others.
    juce::var nextOfType (const juce::String& type, int timeoutMs = 2000)
    {
        // Skipped messages use up the same time: after 1500 ms of other types, 500 of the default
        // 2000 ms are left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return {};
            const auto m = nextMessage (static_cast<int> (left));
            if (m.isVoid())
                return {};
            if (m["type"].toString() == type)
                return m;
        }
    }

    // Every message that arrives within the time.
    std::vector<juce::var> drain (int quietMs = 100)
    {
        std::vector<juce::var> all;
        // The wait starts anew for each message, so this ends after quietMs without one and may
        // take longer than quietMs in all.
        for (auto m = nextMessage (quietMs); ! m.isVoid(); m = nextMessage (quietMs))
            all.push_back (m);
        return all;
    }

    // True when the brain closed the connection within the time.
    bool closedByPeer (int timeoutMs = 3000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (peerClosed)
                return true;
            // Throws away unread messages, so read the ones that matter before calling this. The
            // reads must go on because a close shows up only after the bytes sent before it.
            pending.clear();
            readSome (20);
        }
        return peerClosed;
    }

    // True when the brain answered the last hello with a valid proof of `token`.
    bool brainProved (const juce::String& token) const
    {
        // Pairs the latest proof with the latest nonce, so call it after the answer to the last
        // hello was read; without a proof it is false.
        return ! brainProofs.empty() && wire::auth::brainProofValid (token, helloNonce, brainProofs.back());
    }

    // The port of this end of the connection.
    int localPort() const
    {
        sockaddr_in address {};
        socklen_t length = sizeof (address);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        // The socket call gives the port in network byte order.
        return ntohs (address.sin_port);
    }

    bool connected = false;
    std::vector<juce::String> brainProofs; // every proof the brain sent, in order

private:
    // Makes one wait and at most one read, adding to pending. It may add half a line, so callers
    // look for a line feed and call again.
    bool readSome (int timeoutMs)
    {
        if (peerClosed)
            return false;
        pollfd p { fd, POLLIN, 0 };
        // A timeout or a failed poll returns false but does not mark the peer as closed.
        if (::poll (&p, 1, timeoutMs) <= 0)
            return false;
        char chunk[65536];
        const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // closed, and later calls return at once.
        if (n <= 0)
        {
            peerClosed = true;
            return false;
        }
        pending.append (chunk, static_cast<size_t> (n));
        return true;
    }

    int fd = -1;
    juce::String helloNonce;
    std::string pending;
    bool peerClosed = false;
};

inline const juce::String& testToken()
{
    // 64 characters, shared by the fixture's server and the hellos from pluginHello, so their
    // proofs match by default.
    static const juce::String token = juce::String::repeatedString ("5a", 32);
    return token;
}

// Adds the link's challenge to a hello: a fresh nonce and the proof under `token`.
inline void signHello (juce::var& hello, const juce::String& token)
{
    // The proof covers this nonce, so the two must be set together; changing one later makes the
    // hello invalid.
    const auto nonce = secure::randomHex (wire::auth::nonceBytes);
    hello.getDynamicObject()->setProperty ("linkNonce", nonce);
    hello.getDynamicObject()->setProperty ("linkProof", wire::auth::clientProof (token, nonce));
}

// A hello as the plug-in sends it, proving this brain's token unless told
// otherwise (a token that is no text is sent as the proof itself).
inline juce::var pluginHello (const juce::String& id, const juce::String& trackName = "Lead",
                              const juce::var& version = juce::var (juce::String (vesk::versionText())),
                              const juce::var& token = juce::var (testToken()))
{
    auto hello = json::object ({ { "type", "hello" },
                                 { "kind", "veskeq" },
                                 { "instanceId", id },
                                 { "trackName", trackName },
                                 { "sampleRate", 48000 },
                                 { "host", "logic" },
                                 { "processing", false },
                                 { "paramSpec", juce::JSON::parse (R"([{"id": "mode", "name": "Mode", "choices": ["Vocal", "Track", "Master"]},
                                                                       {"id": "outputGain", "name": "Output", "unit": "dB", "min": -24, "max": 24, "default": 0},
                                                                       {"id": "bypass", "name": "Bypass", "min": 0, "max": 1}])") },
                                 { "params", json::object ({ { "mode", 0 }, { "outputGain", 0 }, { "bypass", false } }) } });
    // A void version leaves the property out, for a hello that names no version.
    if (! version.isVoid())
        hello.getDynamicObject()->setProperty ("version", version);
    // Text signs the hello with a nonce and a proof. Void adds neither, and any other value
    // becomes linkProof with no nonce beside it.
    if (token.isString())
        signHello (hello, token.toString());
    else if (! token.isVoid())
        hello.getDynamicObject()->setProperty ("linkProof", token);
    return hello;
}

inline juce::var fromPlugin (const juce::String& type, const juce::String& id, std::initializer_list<std::pair<juce::Identifier, juce::var>> extra = {})
{
    // Type and id are set after the extra fields, so they win over entries of the same name.
    auto m = json::object (extra);
    m.getDynamicObject()->setProperty ("type", type);
    m.getDynamicObject()->setProperty ("instanceId", id);
    return m;
}

// A running server on a free loopback port with short limits.
struct ServerFixture
{
    explicit ServerFixture (BrainServer::Limits limits = shortLimits())
        : server (session, handler, [] { return json::object ({ { "type", "brain_info" }, { "aiAvailable", false } }); }, testToken(), limits)
    {
    }

    static BrainServer::Limits shortLimits()
    {
        BrainServer::Limits l;
        // Short limits let tests that wait for a limit to run out finish quickly.
        l.registrationMs = 400;
        l.pollMs = 20;
        l.sendLimitMs = 300;
        return l;
    }

    // Port 0 lets the system choose a free port, so tests can run side by side; port() gives the
    // chosen one afterwards.
    bool start() { return server.start (0); }
    int port() const { return server.getPort(); }

    // A client that has said hello and read the brain's first answer.
    std::unique_ptr<TestClient> registered (const juce::String& id, const juce::String& trackName = "Lead")
    {
        auto c = std::make_unique<TestClient> (port());
        c->sendMessage (pluginHello (id, trackName));
        // EXPECT rather than ASSERT because a function that returns a value cannot use ASSERT. Any
        // proof that comes before brain_info is stored on the way, so brainProved can be used on
        // the returned client.
        EXPECT_FALSE (c->nextOfType ("brain_info").isVoid()) << id;
        return c;
    }

    // The order matters: members are destroyed from last to first, so the server goes before the
    // handler and session it uses, and the logger stays until the end.
    CapturingLogger log;
    Session session;
    RecordingHandler handler;
    BrainServer server;
};
} // namespace vesk::brain::testing
