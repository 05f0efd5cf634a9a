#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing
{
// A loopback port that is bound but never listens: connections to it are
// refused, and no other test can take it while this object lives.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort (const RefusingPort&) = delete;
    RefusingPort& operator= (const RefusingPort&) = delete;
    int port() const noexcept { return boundPort; }

private:
    int fd = -1;
    int boundPort = 0;
};

// A scripted stand-in for the brain on an ephemeral loopback port: it accepts
// connections, records every line each one sends and sends what a test tells it.
class FakeBrain
{
public:
    // How the fake answers a hello that proves the token.
    enum class Answer
    {
        proof,      // the brain's proof, as the real brain does
        wrongProof, // a proof under another token
        nothing,    // a squatter that knows no token: no proof at all
    };

    // With a token, a connection whose first line is not a hello proving it is
    // closed and not counted, as the brain does; an admitted one is answered
    // with the brain's proof. Without a token every connection is admitted and
    // nothing is proved (a squatter on the port).
    explicit FakeBrain (juce::String linkToken = {});
    ~FakeBrain();

    int port() const noexcept { return listenPort; }

    int connectionCount() const;
    // The messages connection `index` (from 0) has sent so far, in order.
    std::vector<juce::var> received (int index) const;
    // The number of bytes the connection has sent so far.
    size_t bytesReceived (int index) const;
    bool isOpen (int index) const;

    bool send (int index, const juce::var& message);
    bool sendRaw (int index, const std::string& bytes);
    void drop (int index);

    // For connections accepted from now on.
    void setAnswer (Answer answer);

    // While paused, no connection is read, so the plug-in's writes back up.
    void setReading (bool shouldRead);

    // Stops accepting (connections are then refused by the system).
    void stopListening();

private:
    struct Connection;

    juce::String token;
    int listener = -1;
    int listenPort = 0;
    std::atomic<bool> stopping { false };
    std::atomic<bool> reading { true };
    std::atomic<Answer> answer { Answer::proof };
    std::thread acceptor;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<Connection>> connections; // admitted, in order
    std::vector<std::shared_ptr<Connection>> all;         // every accepted socket

    void acceptLoop();
    std::shared_ptr<Connection> connection (int index) const;
};
} // namespace vesk::testing
