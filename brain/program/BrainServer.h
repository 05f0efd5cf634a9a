#pragma once

#include "brain/PromptHandler.h"
#include "brain/Session.h"
#include "brain/program/SocketConnection.h"
#include "protocol/LinkAuth.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <functional>
#include <memory>
#include <string_view>

namespace vesk::brain
{
// The brain's end of the plug-in link: listens on 127.0.0.1, runs one thread per
// connection, registers instances from their hello and hands every later message
// to the session, the prompt handler or the handlers main installs. A connection
// whose first message is not a hello proving this brain's link token is refused,
// and the brain proves the token back before anything else. Only proven
// connections count against maxClients, and a hello is accepted once. A
// connection still to prove the token is dropped to make room only once it has
// had its chance: no complete line within the grace and nothing waiting unread.
class BrainServer
{
public:
    // Limits of the link; tests shorten the times.
    struct Limits
    {
        int registrationMs = 5000;  // from accept to an accepted hello
        int pollMs = 200;           // read and accept waits
        int sendLimitMs = 2000;     // per message sent
        int maxClients = 128;         // connections that proved the link token
        int maxUnprovenClients = 128; // the rest; more wait to be accepted
        int helloGraceMs = 1000;      // after it, a silent unproven one may make room
        std::size_t maxLineBytes = 1024 * 1024;
        int acceptorStopMs = 5000;
        int clientStopMs = 2000;
    };

    BrainServer (Session& session, PromptHandler& handler, std::function<juce::var()> brainInfo,
                 juce::String linkToken, Limits limits);
    BrainServer (Session& session, PromptHandler& handler, std::function<juce::var()> brainInfo, juce::String linkToken);
    ~BrainServer();

    BrainServer (const BrainServer&) = delete;
    BrainServer& operator= (const BrainServer&) = delete;

    // Opens the listener on 127.0.0.1:port (0 picks a free port) and starts
    // accepting; false when the port cannot be opened.
    bool start (int port);
    // Serves on a listener already open on 127.0.0.1 (the port claim main made
    // at start-up), so no other brain can take the port in between.
    bool start (std::unique_ptr<juce::StreamingSocket> listener);

    // A listener on 127.0.0.1:port (0 picks a free port), close-on-exec so no
    // child program inherits it; none when the port is taken.
    static std::unique_ptr<juce::StreamingSocket> claimPort (int port);
    void stop();

    // The port of the last successful start.
    int getPort() const noexcept { return port; }

    void broadcastBrainInfo();
    void broadcastConversation();

    // Installed by main before start and not changed while clients run.
    std::function<juce::var()> conversationMessage;
    std::function<void (const juce::String& id, const juce::String& type, const juce::var& message)> setupRequests;
    std::function<juce::var()> promptGate;
    std::function<void (const juce::String& type, const juce::var& message)> accountRequests;
    void setConsent (std::function<void (const juce::var&)> handler, std::function<juce::var()> state);

    // The brain's version; plug-ins of another version are asked to restart.
    juce::String version;

private:
    class Acceptor;
    class ClientThread;
    friend class ClientThread;

    Session& session;
    PromptHandler& handler;
    std::function<juce::var()> brainInfo;
    std::function<void (const juce::var&)> consentHandler;
    std::function<juce::var()> consentState;
    const juce::String linkToken;
    // A place among the proven connections; false when all are taken.
    bool admitProven();
    void releaseProven();

    const Limits limits;
    wire::auth::NonceLedger acceptedNonces;
    std::atomic<int> provenClients { 0 };
    // Lines of connections not yet registered are parsed one at a time: a song
    // opening sends a burst of large hellos, and parsed side by side they queue
    // on JUCE's shared name pool, which made 128 of them take seconds.
    std::mutex helloParsing;
    std::unique_ptr<Acceptor> acceptor;
    int port = 0;
};
} // namespace vesk::brain
