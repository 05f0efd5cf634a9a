#pragma once

#include "brain/Connection.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace vesk::brain
{
// One accepted plug-in or console connection. Writers on any thread are
// serialised by a mutex, so lines never interleave; a send that cannot finish
// within the send limit closes the connection for good.
class SocketConnection : public Connection
{
public:
    // Takes ownership of the connected socket's descriptor.
    SocketConnection (int socketFd, int sendLimitMs);
    ~SocketConnection() override;

    bool send (const juce::var& message) override;
    bool sendPrepared (const juce::var& message, const std::string& line) override;
    bool isOpen() const override { return ! closed.load(); }

    // Shuts the socket down in both directions, once.
    void close();

    // True when a consent request with this id went out on this connection: only
    // the panels that were asked may answer.
    bool wasAskedForConsent (const juce::String& consentId) const;

    int rawHandle() const noexcept { return fd; }

private:
    void closeLocked();
    bool write (const juce::var& message, const std::string& line);

    const int fd;
    const int sendLimitMs;
    mutable std::mutex writeMutex;
    std::atomic<bool> closed { false };
    std::deque<juce::String> consentIds;
};
} // namespace vesk::brain
