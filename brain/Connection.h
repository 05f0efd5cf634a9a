#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace vesk::brain
{
class Session;

// Where the session's messages for one plug-in instance or console go.
class Connection
{
public:
    virtual ~Connection() = default;

    // True when the whole message was handed to the peer.
    virtual bool send (const juce::var& message) = 0;

    virtual bool isOpen() const { return true; }

    // Called once after each successful registration on this connection.
    virtual void registered (Session&, const juce::String& /*id*/) {}

    // A broadcast writes one message to many connections: `line` is the message
    // already serialised for the wire, which a socket can send as it stands.
    virtual bool sendPrepared (const juce::var& message, const std::string& /*line*/) { return send (message); }
};
} // namespace vesk::brain
