/*
 * Runs the brain's end of the plug-in link as one accept thread that owns a further thread for
 * each connection. Bytes read there are cut into lines, and a line passes three stages in turn:
 * proof of the link token, registration by hello, then dispatch to the session, the prompt handler
 * or an installed callback. The threads share the count of proven connections and the accepted
 * nonces, while the accept thread looks into a connection through its atomics and the intake lock.
 * Callbacks are called without a lock, so they must be set before start and stay put until stop
 * has joined the threads.
 */
#include "brain/program/BrainServer.h"

#include "brain/program/LineBuffer.h"
#include "common/Version.h"
#include "protocol/Json.h"
#include "protocol/LinkAuth.h"
#include "protocol/Messages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vesk::brain
{
namespace
{
namespace key = wire::key;
namespace read = wire::read;

void log (const juce::String& line)
{
    juce::Logger::writeToLog (line);
}

// Child processes (the driver) must not inherit the link's sockets.
void closeOnExec (int fd)
{
    // Adds the flag to those already on the descriptor instead of replacing them; a negative
    // handle, meaning no socket, is passed over.
    if (fd >= 0)
        ::fcntl (fd, F_SETFD, ::fcntl (fd, F_GETFD) | FD_CLOEXEC);
}

// Used for log text, so quotes inside the text are not escaped.
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

//==============================================================================
class BrainServer::ClientThread : public juce::Thread
{
public:
    // placeFreed is told when this connection proves the token or ends.
    ClientThread (BrainServer& s, std::shared_ptr<SocketConnection> c, juce::WaitableEvent& freed)
        : juce::Thread ("VeskBrain client"), server (s), connection (std::move (c)), buffer (s.limits.maxLineBytes),
          placeFreed (freed)
    {
    }

    // Runs on the accept thread, which owns the clients, so a slow client here delays accepting
    // others.
    ~ClientThread() override
    {
        signalThreadShouldExit();
        connection->close();
        // The loop notices within one poll; a send in flight ends within its limit.
        if (! waitForThreadToExit (server.limits.clientStopMs))
        {
            // The second wait has no time limit: the thread uses this object's members, so they
            // must not be destroyed while it still runs.
            log ("A client connection took longer than expected to close");
            waitForThreadToExit (-1);
        }
    }

    // Reads until the peer goes, a line is refused, the registration time runs out or the server
    // stops. Every way out of the loop leads to the same clean-up below it, so leave by break and
    // not by return.
    void run() override
    {
        const auto started = std::chrono::steady_clock::now();
        const int fd = connection->rawHandle();
        std::vector<char> chunk (static_cast<size_t> (wire::limits::readChunkBytes));
        std::vector<std::string> lines;

        while (! threadShouldExit() && connection->isOpen())
        {
            // Measured from the thread's start, not from the last byte, so trickling data buys no
            // extra time. With the defaults a silent peer goes after 5000 ms plus at most about
            // one poll of 200 ms. A connection asked for a new id has no id yet and stays under
            // this limit.
            if (instanceId.isEmpty() && std::chrono::steady_clock::now() - started > std::chrono::milliseconds (server.limits.registrationMs))
                break;

            pollfd p { fd, POLLIN, 0 };
            const int ready = ::poll (&p, 1, server.limits.pollMs);
            if (ready < 0)
            {
                // A signal interrupted the wait and nothing is wrong with the socket, so the loop
                // tries again.
                if (errno == EINTR)
                    continue;
                break;
            }
            if (ready == 0)
                continue;
            // Tested by the absence of POLLIN, because a hang-up can be reported together with
            // data; the last lines a peer sent before closing are then still read.
            if ((p.revents & POLLIN) == 0)
                break; // hang-up or error without data

            lines.clear();
            {
                // Until the proof the accept thread may look in to make room; a
                // line taken in under this lock counts as arrived.
                std::unique_lock<std::mutex> hold (intake, std::defer_lock);
                // After the proof the accept thread no longer considers dropping this connection,
                // so later reads go without the lock.
                if (! authenticated)
                    hold.lock();
                // The accept thread may have dropped the connection between the poll and this
                // lock, in which case nothing more may be read from it.
                if (dropped.load())
                    break;
                const auto n = ::recv (fd, chunk.data(), chunk.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                // Zero means that the peer closed its end in an orderly way; below zero is a real
                // error, since an interrupted call was dealt with above.
                if (n <= 0)
                    break;
                // One read may hold part of a line or several lines. The complete ones are moved
                // out here and handled after the lock is released, so parsing and sending never
                // hold up the accept thread on intake.
                buffer.append (chunk.data(), static_cast<size_t> (n));
                for (std::string line; buffer.next (line);)
                    lines.push_back (std::move (line));
                if (! lines.empty())
                    lineArrived = true;
            }
            // Checked before any line is handled, so complete lines that came in the same read as
            // the overlong one are discarded with it.
            if (buffer.overflowed())
            {
                log ("Dropping client: line too long");
                break;
            }

            bool keep = true;
            for (size_t i = 0; keep && i < lines.size(); ++i)
                keep = handleLine (lines[i]);
            if (! keep)
                break;
        }

        // A connection that never registered has nothing in the session to undo. For a registered
        // one the comparison is switched off before the record goes, while the id can still be
        // looked up.
        if (instanceId.isNotEmpty())
        {
            server.handler.handleCompare (instanceId, false, false);
            server.session.removeInstance (instanceId, connection.get());
            log ("Instance disconnected: " + instanceId);
        }
        connection->close();
        // The flag is set only after admitProven took a place, so each place taken is given back
        // exactly once and a refused connection gives back none.
        if (authenticated)
            server.releaseProven();
        // Set before the signal, so that the accept thread, once woken, no longer counts this
        // connection as waiting for its proof.
        finished = true;
        placeFreed.signal();
    }

    // Whether the connection still holds a place among those to prove the token
    // (read by the accept thread).
    bool isWaitingForProof() const noexcept { return ! proven.load() && ! dropped.load() && ! finished.load(); }

    // How long the connection has until it may be dropped to make room.
    std::chrono::milliseconds graceLeft (std::chrono::steady_clock::time_point now) const
    {
        // Zero or less once the grace is over. With the default of 1000 ms, a connection accepted
        // 400 ms ago has 600 left and one accepted 1300 ms ago has -300.
        return std::chrono::duration_cast<std::chrono::milliseconds> (acceptedAt + std::chrono::milliseconds (server.limits.helloGraceMs) - now);
    }

    // Ends a connection that has had its chance to prove the token: past its
    // grace with no complete line taken in and nothing unread on its socket, so
    // a hello already sent (read or not) is never dropped. True when it went.
    bool dropIfItHadItsChance (std::chrono::steady_clock::time_point now)
    {
        // A first look without the lock spares most calls from contending with the reading thread.
        if (! isWaitingForProof() || graceLeft (now).count() > 0)
            return false;
        const std::lock_guard<std::mutex> hold (intake);
        // Asked again under the lock, since the client thread may have taken in a line, or ended,
        // after the first look.
        if (lineArrived || ! isWaitingForProof())
            return false;
        // Counts the bytes the kernel holds that recv has not fetched. If the count cannot be had,
        // the connection is kept. Part of a line that was already read does not save it, because
        // only a complete line sets lineArrived.
        int unread = 0;
        if (::ioctl (connection->rawHandle(), FIONREAD, &unread) != 0 || unread > 0)
            return false;
        // Set while intake is held: the client thread has either recorded its line before this
        // point, which prevents the drop, or sees the flag before its next read.
        dropped = true;
        signalThreadShouldExit();
        connection->close();
        return true;
    }

private:
    // Returns false to end the connection. Before registration nearly anything unexpected ends it;
    // afterwards bad lines are skipped, so one garbled message does not cost a plug-in its link.
    bool handleLine (std::string_view line)
    {
        // The lock covers the parsing alone and is released when the lambda returns, so the
        // registration and sends that follow do not hold up other newcomers. Registered
        // connections skip it.
        const auto parsed = [&] {
            if (instanceId.isNotEmpty())
                return wire::parseMessage (line);
            const std::lock_guard<std::mutex> oneAtATime (server.helloParsing);
            return wire::parseMessage (line);
        }();
        const bool isObject = parsed.has_value();
        // Stays empty for a line that did not parse, so it matches no message type below.
        const auto type = isObject ? read::typeOf (*parsed) : juce::String();

        if (! authenticated)
        {
            if (! isObject || type != wire::type::hello)
                return false;
            // The client proves it read this brain's runtime file; the brain
            // then proves the same over the client's nonce, before anything else.
            const auto nonce = read::text (*parsed, key::linkNonce);
            if (! wire::auth::clientProofValid (server.linkToken, nonce, read::text (*parsed, key::linkProof)))
            {
                log ("Refused a connection: its hello did not prove this brain's link token");
                connection->send (wire::linkRefusedMessage ("The brain refused this connection because its link proof did not match. "
                                                            "VeskEQ will try again with the brain's current token."));
                return false;
            }
            // A hello recorded and sent again proves the token too; its nonce gives it away.
            if (! server.acceptedNonces.firstUse (nonce))
            {
                // The nonce is looked up only after the proof has held, so a hello made without
                // the token never reaches the ledger.
                log ("Refused a connection: its hello repeated one this brain had already accepted");
                return false;
            }
            // Asked last, so only a connection that passed both checks takes a place. Nothing may
            // return between success here and setting authenticated, or run would not give the
            // place back.
            if (! server.admitProven())
            {
                log ("Refusing connection: too many clients");
                return false;
            }
            // From here the connection counts against maxClients and no longer against
            // maxUnprovenClients; the signal lets an accept thread waiting for a place look again
            // at once.
            authenticated = true;
            proven = true;
            placeFreed.signal();
            // Must be the first message sent to an accepted client. The same hello then falls
            // through to the registration below, so the client need not send it twice.
            if (! connection->send (wire::linkProofMessage (wire::auth::brainProof (server.linkToken, nonce))))
                return false;
        }

        if (instanceId.isEmpty())
        {
            if (! isObject)
                return false;
            if (type == wire::type::hello)
                return registerFromHello (*parsed);
            // After an id conflict the client may still have messages under way for the id it was
            // denied; they are skipped until its new hello arrives. Without a conflict, a message
            // before registration ends the connection.
            return conflictPending;
        }

        if (! isObject)
            return true;
        const auto& message = *parsed;
        // A registered connection may say hello again, for example to change its id or become a
        // console.
        if (type == wire::type::hello)
            return registerFromHello (message);
        // A connection speaks only for the id it registered, so messages naming another instance,
        // or its own former id after a change, are ignored.
        if (read::text (message, key::instanceId) != instanceId)
            return true;

        dispatch (type, message);
        return true;
    }

    // Runs on the connection's own thread, so the session, the handler and the callbacks can be
    // entered by several connections at once. Types not listed here, and those whose callback is
    // not installed, are ignored.
    void dispatch (const juce::String& type, const juce::var& message)
    {
        auto& session = server.session;
        if (type == wire::type::params)
            session.updateParams (instanceId, message[key::params]);
        else if (type == wire::type::track)
        {
            const auto name = read::text (message, key::trackName);
            log ("Instance " + instanceId + " is on track " + quoted (name));
            session.setTrackName (instanceId, name);
        }
        else if (type == wire::type::metrics)
            session.updateMetrics (instanceId, message[key::metrics]);
        else if (type == wire::type::captureStatus)
        {
            const auto refusal = read::text (message, key::error);
            if (refusal.isNotEmpty())
                log ("Instance " + instanceId + " refused to capture: " + refusal);
            // A refusal only adds the log line; the whole status goes to the session either way.
            session.updateCaptureStatus (instanceId, message);
        }
        else if (type == wire::type::prompt)
        {
            if (refuse (wire::type::prompt, message))
                return;
            // The label is for the log: the track name in quotes, or the bare instance id when the
            // instance is not found or its track has no name.
            const auto instance = session.find (instanceId);
            const auto label = instance && instance->trackName.isNotEmpty() ? quoted (instance->trackName) : instanceId;
            log ("Prompt from " + label + "'s VeskEQ window");
            const auto prompt = wire::readPrompt (message);
            server.handler.handlePrompt (instanceId, prompt.requestId, prompt.text);
        }
        else if (type == wire::type::undo)
            server.handler.handleUndo (instanceId, read::text (message, key::requestId));
        else if (type == wire::type::compare)
        {
            // Only a version mismatch can stop a comparison, because promptGate is asked for
            // prompts alone. Undo is not checked at all and goes through even while a restart is
            // wanted.
            if (refuse (wire::type::compare, message))
                return;
            const auto compare = wire::readCompare (message);
            server.handler.handleCompare (instanceId, compare.active, compare.dry);
        }
        else if (type == wire::type::listPreferences || type == wire::type::deletePreference || type == wire::type::listMyStyles
                 || type == wire::type::renameMyStyle || type == wire::type::deleteMyStyle)
        {
            if (server.setupRequests)
                server.setupRequests (instanceId, type, message);
        }
        else if (type == wire::type::account || type == wire::type::crashReports)
        {
            if (server.accountRequests)
                server.accountRequests (type, message);
        }
        else if (type == wire::type::consent || type == wire::type::consentMode)
        {
            if (! consentAllowed (type, message))
                return;
            if (server.consentHandler)
                server.consentHandler (message);
        }
    }

    // Answers count only from a plug-in panel that was sent that very request;
    // the session-wide switch only from a plug-in panel.
    bool consentAllowed (const juce::String& type, const juce::var& message)
    {
        // Checked first, so a console is turned away for both consent types. A mode change from a
        // plug-in passes without a matching request, as it answers none.
        if (isConsole)
        {
            log ("Ignored a consent message from console " + instanceId);
            return false;
        }
        if (type == wire::type::consent && ! connection->wasAskedForConsent (read::text (message, key::id)))
        {
            log ("Ignored a consent answer from " + instanceId + ": that request was not sent to it");
            return false;
        }
        return true;
    }

    // Returns true when the message has been answered with an error and must go no further. A
    // needed restart outranks the gate, which is then not consulted.
    bool refuse (const char* kind, const juce::var& message)
    {
        const bool isPrompt = juce::String (kind) == wire::type::prompt;
        juce::var refusal;
        if (restartNeeded)
            refusal = wire::makeObject ({ { key::message, wire::words::restartMessage } });
        else if (isPrompt && server.promptGate)
            refusal = server.promptGate();
        // The gate lets a prompt through by returning something other than an object; the
        // untouched var of the other paths counts the same way.
        if (! wire::isObject (refusal))
            return false;

        const auto needsAccount = read::text (refusal, key::needsAccount);
        const auto reason = restartNeeded ? juce::String ("plug-in version differs") : "account " + needsAccount;
        log ("Refused a " + juce::String (kind) + " from " + instanceId + ": " + reason);
        // Carries the refused message's own request id, so the client can tell which request
        // failed.
        connection->send (wire::promptStatusMessage (read::text (message, key::requestId), wire::words::stateError,
                                                     read::text (refusal, key::message), {}, {}, needsAccount));
        return true;
    }

    // Registers a plug-in, or registers it anew on the same connection, then sends it the current
    // state. False ends the connection; an id conflict does not, provided the request for a new id
    // could be sent.
    bool registerFromHello (const juce::var& message)
    {
        if (wire::isConsoleHello (message))
            return registerConsole (message);

        bool conflict = false;
        const auto id = server.session.registerInstance (message, connection, &conflict);
        if (conflict)
        {
            log ("Instance id " + read::text (message, key::instanceId) + " is already in use; asking for a new one");
            conflictPending = true;
            return connection->send (wire::identityConflictMessage());
        }
        if (id.isEmpty())
        {
            log ("Rejected malformed hello");
            return false;
        }
        // The connection changed its id. Going from "a" to "b" switches off the comparison of "a"
        // and removes its record, but only after "b" was registered; a repeated hello for "a"
        // skips this. For a former console only the record goes.
        if (instanceId.isNotEmpty() && instanceId != id)
        {
            if (! isConsole)
                server.handler.handleCompare (instanceId, false, false);
            server.session.removeInstance (instanceId, connection.get());
        }
        // Set before the messages below and before any later line, since both dispatch and the
        // clean-up in run work from this id.
        instanceId = id;
        isConsole = false;
        conflictPending = false;
        log ("Instance connected: " + id + " (" + read::text (message, key::kind) + ", " + quoted (read::text (message, key::trackName)) + ")");

        connection->send (server.brainInfo());

        const auto pluginVersion = read::text (message, key::version);
        // A difference in either direction counts, older or newer, and so does a blank plug-in
        // version. An empty brain version turns the check off. It is worked out at each plug-in
        // hello, so a later hello with a matching version lifts the refusals.
        restartNeeded = server.version.isNotEmpty()
                     && (pluginVersion.trim().isEmpty() || wire::compareVersions (pluginVersion, server.version) != 0);
        if (restartNeeded)
        {
            log ("Instance " + id + " runs VeskEQ " + (pluginVersion.isEmpty() ? juce::String ("(older, no version)") : pluginVersion)
                 + ", this brain " + server.version + ": asking for a restart");
            // The plug-in stays registered and can still send its parameters and metrics; refuse
            // stops its prompts and comparisons.
            connection->send (wire::restartNeededMessage());
        }

        if (server.conversationMessage)
            connection->send (server.conversationMessage());
        // Brings a plug-in that connects again up to date on its latest request; anything but an
        // object means there is nothing to send.
        if (const auto last = server.handler.lastRequestMessage (id); wire::isObject (last))
            connection->send (last);
        if (server.consentState)
            if (const auto consent = server.consentState(); wire::isObject (consent))
                connection->send (consent);
        return true;
    }

    // Registers a console, which gets the brain info and the conversation but none of the version
    // check, last request or consent state that a plug-in is sent.
    bool registerConsole (const juce::var& message)
    {
        // A console hello on a connection registered as an instance: that instance is
        // gone from this connection, so its record goes too rather than lingering.
        if (instanceId.isNotEmpty() && ! isConsole)
        {
            server.handler.handleCompare (instanceId, false, false);
            server.session.removeInstance (instanceId, connection.get());
            instanceId.clear();
        }

        // An id already known to the session ends the connection. The instance this connection
        // held was removed above, so its own former id does not stand in the way.
        const auto consoleId = wire::readConsoleId (message);
        if (! consoleId || server.session.find (*consoleId))
        {
            log ("Rejected malformed console hello");
            return false;
        }
        // A console that changes its id leaves no record behind under the old one.
        if (instanceId.isNotEmpty() && instanceId != *consoleId)
            server.session.removeInstance (instanceId, connection.get());

        instanceId = *consoleId;
        isConsole = true;
        conflictPending = false;
        server.session.registerConsole (instanceId, connection);
        log ("Console connected: " + instanceId);
        connection->send (server.brainInfo());
        if (server.conversationMessage)
            connection->send (server.conversationMessage());
        return true;
    }

    BrainServer& server;
    // Shared with the session, which is handed it at registration to send through.
    std::shared_ptr<SocketConnection> connection;
    LineBuffer buffer;
    // Belongs to the acceptor, which ends its client threads before the event is destroyed.
    juce::WaitableEvent& placeFreed;
    // Constant after construction, so the accept thread reads it without a lock.
    const std::chrono::steady_clock::time_point acceptedAt = std::chrono::steady_clock::now();
    // Empty until a hello is accepted, which is how the code tells whether the connection is
    // registered. Used by this thread alone.
    juce::String instanceId;
    bool authenticated = false; // this thread's own copy of proven
    std::mutex intake;          // the read before the proof, against the accept thread's look
    bool lineArrived = false;   // under intake
    // Atomic because the accept thread reads it, as it does the two flags below, while this thread
    // runs.
    std::atomic<bool> proven { false };
    std::atomic<bool> dropped { false };
    std::atomic<bool> finished { false };
    // An id was refused as taken and a hello with a new one is awaited.
    bool conflictPending = false;
    // Set from the version check at each plug-in hello and read by refuse.
    bool restartNeeded = false;
    bool isConsole = false;
};

//==============================================================================
class BrainServer::Acceptor : public juce::Thread
{
public:
    Acceptor (BrainServer& s, std::unique_ptr<juce::StreamingSocket> l)
        : juce::Thread ("VeskBrain accept"), server (s), listener (std::move (l))
    {
    }

    ~Acceptor() override
    {
        // The thread is joined before the listener is closed, because its loop still uses the
        // listener. Its own last step is to end the clients, so this wait includes theirs.
        signalThreadShouldExit();
        if (! waitForThreadToExit (server.limits.acceptorStopMs))
        {
            log ("The server's accept thread took longer than expected to stop");
            waitForThreadToExit (-1);
        }
        listener->close();
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            dropFinished();
            const int ready = listener->waitUntilReady (true, server.limits.pollMs);
            if (ready < 0)
            {
                // Pauses after an error so that one which persists does not turn the loop into a
                // busy spin.
                juce::Thread::sleep (server.limits.pollMs);
                continue;
            }
            if (ready == 0)
                continue;
            // Someone is waiting: taken when there is a place, else left queued
            // until one frees; nothing that has not had its chance is dropped.
            if (! placeForAnother())
            {
                // The event keeps a signal sent before the wait begins, so a place freed just
                // after the check is not missed.
                placeFreed.wait (static_cast<int> (untilAPlaceMayFree().count()));
                continue;
            }

            // Close-on-exec from the first instant, so a driver started on
            // another thread meanwhile never inherits the connection.
            const int fd = ::accept4 (listener->getRawSocketHandle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Bounded buffers keep a stalled reader's cost to the send limit.
            const int bufferBytes = 65536, on = 1;
            ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof (bufferBytes));
            ::setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof (bufferBytes));
            ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));

            // The connection takes over the descriptor, and both buffers were set before the
            // client thread could use it.
            auto connection = std::make_shared<SocketConnection> (fd, server.limits.sendLimitMs);
            clients.push_back (std::make_unique<ClientThread> (server, std::move (connection), placeFreed));
            clients.back()->startThread();
        }

        // All are told to stop before the first is waited for, so they wind down side by side
        // instead of one after another.
        for (auto& c : clients)
            c->signalThreadShouldExit();
        while (! clients.empty())
            clients.pop_back(); // each waits for its thread
    }

private:
    // Connections still to prove the token have places of their own, so idle
    // ones never keep out a plug-in: when all are taken, the oldest that has had
    // its chance goes.
    bool placeForAnother()
    {
        dropFinished();
        // Proven, dropped and finished connections are left out, so with the default limit 127
        // waiting ones leave room for one more and 128 do not.
        const auto waiting = std::count_if (clients.begin(), clients.end(), [] (const auto& c) { return c->isWaitingForProof(); });
        if (waiting < server.limits.maxUnprovenClients)
            return true;
        const auto now = std::chrono::steady_clock::now();
        // New clients are added at the back, so the first one that agrees to go is the oldest that
        // may. A dropped one stops counting at once, even though its thread may still be ending.
        for (const auto& c : clients) // in the order they came
            if (c->dropIfItHadItsChance (now))
            {
                log ("Dropping a connection that sent no hello in time: others are waiting");
                return true;
            }
        return false;
    }

    // The wait before looking again: until the next grace ends, at most one poll
    // (one past its grace with bytes still unread is looked at again then).
    std::chrono::milliseconds untilAPlaceMayFree() const
    {
        const auto now = std::chrono::steady_clock::now();
        // Starts from one poll and is shortened by the nearest grace. With a poll of 200 ms, a
        // connection with 50 ms left gives 50, while one with 600 left gives 200. Graces already
        // over are skipped, as they would give a wait of zero or less.
        auto wait = std::chrono::milliseconds (server.limits.pollMs);
        for (const auto& c : clients)
            if (const auto left = c->graceLeft (now); c->isWaitingForProof() && left.count() > 0)
                wait = std::min (wait, left);
        return wait;
    }

    void dropFinished()
    {
        // Erasing destroys the client, which is quick here because its thread has already ended.
        clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const std::unique_ptr<ClientThread>& c) { return ! c->isThreadRunning(); }),
                       clients.end());
    }

    BrainServer& server;
    std::unique_ptr<juce::StreamingSocket> listener;
    juce::WaitableEvent placeFreed; // a client proved the token or ended
    std::vector<std::unique_ptr<ClientThread>> clients;
};

//==============================================================================
BrainServer::BrainServer (Session& s, PromptHandler& h, std::function<juce::var()> info, juce::String token, Limits l)
    : version (vesk::versionText()), session (s), handler (h), brainInfo (std::move (info)), linkToken (std::move (token)), limits (l)
{
}

BrainServer::BrainServer (Session& s, PromptHandler& h, std::function<juce::var()> info, juce::String token)
    : BrainServer (s, h, std::move (info), std::move (token), Limits {})
{
}

BrainServer::~BrainServer()
{
    // Joins the accept and client threads first, since they call these functions without a lock
    // and must not find them cleared midway.
    stop();
    conversationMessage = nullptr;
    setupRequests = nullptr;
    promptGate = nullptr;
    accountRequests = nullptr;
    consentHandler = nullptr;
    consentState = nullptr;
}

std::unique_ptr<juce::StreamingSocket> BrainServer::claimPort (int newPort)
{
    auto listener = std::make_unique<juce::StreamingSocket>();
    if (! listener->createListener (newPort, wire::limits::loopbackHost))
        return {};
    closeOnExec (listener->getRawSocketHandle());
    return listener;
}

bool BrainServer::start (int newPort)
{
    return start (claimPort (newPort));
}

bool BrainServer::start (std::unique_ptr<juce::StreamingSocket> listener)
{
    // Returns before the running acceptor is touched, so a failed claim leaves a server already
    // started as it was.
    if (listener == nullptr || listener->getRawSocketHandle() < 0)
        return false;

    // A peer that vanishes mid-write must not kill the brain.
    std::signal (SIGPIPE, SIG_IGN);
    // Set again because a listener passed in need not come from claimPort; repeating it changes
    // nothing.
    closeOnExec (listener->getRawSocketHandle());

    // Ends an earlier acceptor and its connections before the new one starts. The port is then
    // read from the socket, which gives the real number when 0 was asked for.
    acceptor.reset();
    port = listener->getBoundPort();
    acceptor = std::make_unique<Acceptor> (*this, std::move (listener));
    acceptor->startThread();
    return true;
}

void BrainServer::stop()
{
    acceptor.reset();
}

// Several client threads may ask at once, so the count rises only if it has not changed since it
// was read. With a limit of 128 and 127 taken, two callers race: one makes it 128, the other
// rereads 128 and gets false.
bool BrainServer::admitProven()
{
    for (int now = provenClients.load(); now < limits.maxClients;)
        if (provenClients.compare_exchange_weak (now, now + 1))
            return true;
    return false;
}

// Pairs with one successful admitProven; an extra call would let in more than maxClients.
void BrainServer::releaseProven()
{
    provenClients.fetch_sub (1);
}

void BrainServer::broadcastBrainInfo()
{
    session.broadcast (brainInfo());
}

void BrainServer::broadcastConversation()
{
    if (conversationMessage)
        session.broadcast (conversationMessage());
}

// Assigned without a lock, so call it before start like the other callbacks.
void BrainServer::setConsent (std::function<void (const juce::var&)> h, std::function<juce::var()> state)
{
    consentHandler = std::move (h);
    consentState = std::move (state);
}
} // namespace vesk::brain
