/*
 * Keeps a plug-in instance connected to the brain and turns the brain's messages into listener
 * calls. A link thread reads the runtime file, connects, writes the queued lines and parses what
 * comes in, then posts the results to the message thread, where the records and the identity live
 * without a lock. In the other direction the message thread appends lines to a queue guarded by
 * queueLock, and a timer sends changed parameters. Connections are numbered, so that posted work
 * of another connection is ignored. The order on each connection is the hello, the brain's proof,
 * then other traffic.
 */
#include "plugin/link/VeskLink.h"

#include "common/Folders.h"
#include "common/InstanceId.h"
#include "common/RuntimeFile.h"
#include "plugin/link/LinkSocket.h"
#include "protocol/Json.h"
#include "protocol/Limits.h"
#include "protocol/LineReader.h"
#include "protocol/LinkAuth.h"
#include "protocol/Messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>

namespace vesk
{
namespace
{
namespace wk = wire::key;
namespace words = wire::words;
namespace limits = wire::limits;

// A request whose line was dropped before it went out is failed with this, so
// the panel never waits for an answer that cannot come.
constexpr const char* requestDroppedMessage = "This request did not reach VeskEQ's helper. Send it again.";

// Parameters hold floats; sent as the shortest decimal that reads back as the
// same float, so 0.1f reaches the brain as 0.1 and not 0.10000000149.
double wireNumber (float value)
{
    // NaN and infinity have no JSON form, so they go out as 0.
    if (! std::isfinite (value))
        return 0.0;
    // The shortest text of a float needs far fewer than 32 characters. The result starts as the
    // plain widened value, which stays if the text cannot be parsed.
    char text[32];
    const auto written = std::to_chars (text, text + sizeof (text), value);
    double result = value;
    std::from_chars (text, written.ptr, result);
    return result;
}

// The value in the parameter's own units, not the normalised 0..1 that getValue() returns.
double plainValueOf (const juce::RangedAudioParameter& parameter)
{
    return wireNumber (parameter.convertFrom0to1 (parameter.getValue()));
}
} // namespace

//==============================================================================
class VeskLink::Impl : public juce::Thread,
                       private juce::Timer,
                       private juce::AudioProcessorParameter::Listener
{
public:
    // Keeps a line together with the request it carries, so that dropping the line can be
    // reported. Lines that are no request leave the id empty.
    struct QueuedLine
    {
        std::string bytes;
        juce::String requestId; // the prompt or undo this line carries
    };

    Impl (const juce::String& kindToUse, juce::AudioProcessor& processorToUse,
          juce::AudioProcessorValueTreeState& tree, const juce::String& id, const Options& options)
        : juce::Thread ("VeskLink"),
          instanceId (id),
          kind (kindToUse),
          processor (processorToUse),
          parameterTree (tree),
          runtimeFile (options.runtimeFile == juce::File() ? folders::runtimeFile() : options.runtimeFile),
          retryPauseMs (juce::jmax (0, options.retryPauseMs))
    {
        hostKind = hostKindOf (juce::PluginHostType().type);

        // A port from the environment wins over the one in the runtime file, see run().
        const auto environmentPort = wire::portFromEnvironment();
        portFromEnvironment = environmentPort.has_value();
        port = environmentPort.value_or (limits::defaultPort);

        const auto& all = processor.getParameters();
        // Sized by the whole parameter list, ranged or not, because the listener callback reports
        // the index within the processor.
        dirtyCount = static_cast<size_t> (all.size());
        dirty = std::make_unique<std::atomic<juce::uint8>[]> (dirtyCount);
        for (size_t i = 0; i < dirtyCount; ++i)
            dirty[i].store (0, std::memory_order_relaxed);

        for (auto* parameter : all)
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                // Registered only after the flags exist, since a change may be reported at once
                // and from another thread.
                ranged->addListener (this);
                parameters.push_back (ranged);
            }
        }
    }

    ~Impl() override
    {
        // The order matters. Timer and parameter callbacks stop first, so nothing new arrives from
        // them. Clearing alive turns calls still waiting in the message loop into no-ops, as they
        // hold a pointer to this object. The wake ends a socket wait and stopThread ends a retry
        // pause, so the thread normally leaves well within the 2000 ms. Destroy the link on the
        // message thread: posted calls run there, so none can be halfway through while alive is
        // cleared.
        stopTimer();
        for (auto* parameter : parameters)
            parameter->removeListener (this);
        alive->store (false);
        signalThreadShouldExit();
        wake.signal();
        stopThread (2000);
    }

    //==========================================================================
    // Message thread.

    void start()
    {
        if (isThreadRunning())
            return;
        startThread();
        startTimer (limits::parameterTimerMs);
    }

    // Turns true in brainProven, not when the socket opens. It reads message-thread state, so
    // send() and the other callers belong on that thread.
    bool connected() const { return brainInfo.connected; }

    template <typename Call>
    void notify (Call&& call)
    {
        // Removed listeners are skipped; listeners added meanwhile wait for the next pass.
        const auto snapshot = linkListeners;
        // Walking the live vector would break as soon as a callback added or removed a listener.
        for (auto* listener : snapshot)
            if (std::find (linkListeners.begin(), linkListeners.end(), listener) != linkListeners.end())
                call (*listener);
    }

    void notifyBrainInfo()
    {
        const auto copy = brainInfo;
        notify ([&] (VeskLink::Listener& l) { l.brainInfoChanged (copy); });
    }

    void notifyCompare()
    {
        notify ([] (VeskLink::Listener& l) { l.compareStateChanged(); });
    }

    // Queues a whole line; false (and nothing queued) while not connected.
    bool send (const juce::var& message, const juce::String& requestId = {})
    {
        if (! connected())
            return false;

        std::vector<juce::String> dropped;
        {
            const std::lock_guard<std::mutex> lock (queueLock);
            queue.push_back ({ wire::toLine (message), requestId });
            // The oldest lines go first, which bounds the queue while the peer is slow to read.
            // Only dropped prompts and undos are reported; other lines carry no id and just go.
            while (queue.size() > limits::outgoingQueueLines)
            {
                if (queue.front().requestId.isNotEmpty())
                    dropped.push_back (queue.front().requestId);
                queue.pop_front();
            }
        }
        // Called after the lock is released, so that queueLock is held for queue work alone.
        failRequests (dropped, requestDroppedMessage);
        return true;
    }

    // Returns the new id at once; the outcome comes later through promptStatusChanged with the
    // same id. Without a connection the failure is posted rather than called directly, so the
    // caller holds the id before a listener hears of it.
    juce::String sendRequest (bool isPrompt, const juce::String& text)
    {
        const auto requestId = wire::newRequestId();
        if (connected())
            send (isPrompt ? wire::promptMessage (instanceId, requestId, text)
                           : wire::undoMessage (instanceId, requestId),
                  requestId);
        else
            failRequests ({ requestId }, words::brainNotRunning);
        return requestId;
    }

    // Any thread: reports requests that will never be answered, on a later turn
    // of the message loop.
    void failRequests (const std::vector<juce::String>& requestIds, const juce::String& summary)
    {
        if (requestIds.empty())
            return;
        // The ids and the text are captured by copy, because the caller's own are gone by the time
        // the message loop runs this.
        post ([this, requestIds, summary]
        {
            for (const auto& id : requestIds)
            {
                PromptStatus status;
                status.requestId = id;
                status.state = words::stateError;
                status.summary = summary;
                notify ([&] (VeskLink::Listener& l) { l.promptStatusChanged (status); });
            }
        });
    }

    // Takes a snapshot of the identity, the parameter layout and the current values. paramSpec and
    // params are filled in the same order, with one entry in each for every ranged parameter. It
    // reads message-thread state and must run there.
    wire::Hello buildHello() const
    {
        wire::Hello hello;
        hello.instanceId = instanceId;
        hello.kind = kind;
        hello.trackName = trackName;
        hello.sampleRate = processor.getSampleRate();
        // True once the counter has left zero; false while no source is set.
        hello.processing = processingSource != nullptr && processingSource->load() != 0;
        hello.version = wire::protocolVersion();
        hello.host = hostKind;
        hello.songId = songId;
        hello.linkNonce = linkNonce;
        hello.linkProof = linkProof;

        for (auto* parameter : parameters)
        {
            wire::ParamSpec spec;
            spec.id = parameter->getParameterID();
            spec.name = parameter->getName (limits::paramNameLength);
            const auto& range = parameter->getNormalisableRange();
            spec.min = wireNumber (range.start);
            spec.max = wireNumber (range.end);
            spec.defaultValue = wireNumber (parameter->convertFrom0to1 (parameter->getDefaultValue()));
            spec.unit = parameter->getLabel();
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
                spec.choices = choice->choices;
            hello.paramSpec.push_back (std::move (spec));
            hello.params.push_back ({ parameter->getParameterID(), plainValueOf (*parameter), true });
        }
        return hello;
    }

    // Empties the queue and makes a fresh hello its first line; the hello is what
    // makes the link connected, so it skips the connected test.
    void sendHello()
    {
        // Cleared before the values are read: a change that comes in between sets its flag again
        // and is sent by the timer. Clearing afterwards could lose that change.
        for (size_t i = 0; i < dirtyCount; ++i)
            dirty[i].store (0, std::memory_order_relaxed);

        const auto hello = buildHello();
        // Kept so that brainProven can tell whether the identity changed after this hello was
        // built.
        helloIdentity = { hello.instanceId, hello.songId, hello.trackName };
        auto line = wire::toLine (wire::helloMessage (hello));
        std::vector<juce::String> dropped;
        {
            const std::lock_guard<std::mutex> lock (queueLock);
            // Lines queued earlier are discarded so that the hello leads. Parameter lines lose
            // nothing by it, as the hello holds the current values; prompts and undos are reported
            // as failed.
            takeRequestIds (queue, 0, dropped);
            queue.clear();
            queue.push_back ({ std::move (line), {} });
            // Set under the same lock as the push, so flush() cannot see the new number without
            // the hello in the queue.
            helloConnection = currentConnection;
        }
        failRequests (dropped, requestDroppedMessage);
    }

    void resendHello()
    {
        // Before the proof nothing is resent here; brainProven compares the identities and sends a
        // second hello if they differ. With no connection at all, the next hello carries the new
        // identity anyway.
        if (connected())
            sendHello();
    }

    // The hello goes out at once; the link counts as connected only once the
    // peer has proved it is the brain (brainProven), so nothing else is sent to
    // a peer that has not.
    void beginConnection (juce::uint64 number, const wire::auth::Challenge& challenge, const juce::File& sessions)
    {
        // From here on, posted work with another number is ignored. The nonce and the proof must
        // be stored before sendHello(), which copies them into the hello.
        currentConnection = number;
        linkNonce = challenge.nonce;
        linkProof = challenge.proof;
        sessionsDir = sessions;
        sendHello();
    }

    void brainProven (juce::uint64 number)
    {
        if (number != currentConnection)
            return;
        // This opens send(), which has refused prompts, metrics and parameters until now.
        brainInfo.connected = true;
        // Changed while the proof was on its way: the brain must hear it.
        if (helloIdentity != juce::StringArray { instanceId, songId, trackName })
            sendHello();
        notifyBrainInfo();
    }

    void onDisconnected (juce::uint64 number)
    {
        if (number != currentConnection)
            return;
        // Forgets the whole report, restartMessage included. The conversation, lastRequest and the
        // two compare wishes are kept.
        brainInfo = {};
        linkNonce = juce::String();
        linkProof = juce::String();
        sessionsDir = juce::File();
        notifyBrainInfo();
        // An open consent request belongs to the lost connection, so it goes too, and listeners
        // hear of it if there was one.
        setConsent ({});
    }

    void setConsent (const ConsentRequest& request)
    {
        // Setting the same request again stays silent, so callers may clear an already empty one
        // without a test of their own.
        if (request == consent)
            return;
        consent = request;
        const auto copy = consent;
        notify ([&] (VeskLink::Listener& l) { l.consentChanged (copy); });
    }

    // Applies the values one by one: an unknown id or an unusable value is skipped, and the rest
    // still take effect.
    void applyParameters (const juce::var& params)
    {
        auto* object = params.getDynamicObject();
        if (object == nullptr)
            return;

        for (const auto& property : object->getProperties())
        {
            auto* parameter = parameterTree.getParameter (property.name.toString());
            if (parameter == nullptr)
                continue;

            const auto& v = property.value;
            double given = 0.0;
            // Booleans count as 1 or 0. Text is skipped, not converted, although a var would turn
            // it into some number.
            if (v.isBool())
                given = static_cast<bool> (v) ? 1.0 : 0.0;
            else if (v.isInt() || v.isInt64() || v.isDouble())
                given = static_cast<double> (v);
            else
                continue;
            // A NaN compares false with both limits and would pass straight through the clamp
            // below.
            if (! std::isfinite (given))
                continue;

            const auto& range = parameter->getNormalisableRange();
            // jlimit needs its limits in order, which the inner jmax ensures: a range from 10 to 0
            // gives the limits 10 and 10, and so the start value.
            auto value = juce::jlimit (range.start, juce::jmax (range.start, range.end), static_cast<float> (given));
            value = range.snapToLegalValue (value); // the range's own rule, else its interval
            // A range's own snap function may return a value beyond the ends, so the result is
            // limited once more.
            if (value <= range.start || range.end <= range.start)
                value = range.start;
            else if (value >= range.end)
                value = range.end;

            // The gesture brackets the change, so that a host recording automation sees a complete
            // touch. setValueNotifyingHost takes the normalised value and also triggers
            // parameterValueChanged, so the limited and snapped value goes back to the brain on a
            // later timer tick.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (range.convertTo0to1 (value));
            parameter->endChangeGesture();
        }
    }

    void takeLastRequest (const juce::var& message)
    {
        lastRequest = records::lastRequestFrom (message);
        // The brain can end a wish of this instance but never start one.
        if (compareOn)
            compareOn = lastRequest.comparing;
        // With dryOn false and a report of dryActive true, dryOn stays false, while isDry() still
        // answers true through lastRequest. With dryOn true and a report of false, the wish ends
        // here.
        if (dryOn)
            dryOn = lastRequest.dryActive;
        notifyCompare();
    }

    // Runs on the message thread for lines that followed the proof. Types without a branch of
    // their own go to the listeners unchanged through brainMessageReceived.
    void handleMessage (juce::uint64 number, const juce::var& message)
    {
        if (number != currentConnection)
            return;

        const auto type = wire::read::typeOf (message);
        if (type == wire::type::setParams)
        {
            applyParameters (message[wk::params]);
        }
        else if (type == wire::type::promptStatus)
        {
            const auto status = records::promptStatusFrom (message);
            notify ([&] (VeskLink::Listener& l) { l.promptStatusChanged (status); });
        }
        else if (type == wire::type::conversation)
        {
            // The held list is edited in place, so listeners receive the whole merged list and not
            // just what this message brought.
            records::mergeConversation (conversation, message);
            const auto copy = conversation;
            notify ([&] (VeskLink::Listener& l) { l.conversationChanged (copy); });
        }
        else if (type == wire::type::lastRequest)
        {
            takeLastRequest (message);
        }
        else if (type == wire::type::consent)
        {
            setConsent (records::consentFrom (message));
        }
        else if (type == wire::type::consentDone)
        {
            // Only the request now held is closed; a late message about an earlier id leaves a
            // newer request alone.
            if (consent.id.isNotEmpty() && wire::read::text (message, wk::id) == consent.id)
                setConsent ({});
        }
        else if (type == wire::type::identityConflict)
        {
            // The id changes before the hello is built, since the hello has to carry the new one.
            // Listeners are told in between.
            instanceId = vesk::ids::newInstanceId();
            notify ([this] (VeskLink::Listener& l) { l.instanceIdChanged (instanceId); });
            resendHello();
        }
        else if (type == wire::type::songId)
        {
            const auto newId = wire::read::text (message, wk::songId).trim();
            // An empty, overlong or unchanged id is ignored. No hello follows, because the brain
            // itself sent this id.
            if (newId.isNotEmpty() && newId.length() <= limits::songIdLength && newId != songId)
            {
                songId = newId;
                notify ([this] (VeskLink::Listener& l) { l.songIdChanged (songId); });
            }
        }
        else if (type == wire::type::restartNeeded)
        {
            auto text = wire::read::text (message, wk::message).trim();
            // A blank text falls back on the built-in words, because only a non-empty
            // restartMessage tells that a reload is needed.
            brainInfo.restartMessage = text.isNotEmpty() ? text : juce::String (words::restartMessage);
            notifyBrainInfo();
        }
        else if (type == wire::type::brainInfo)
        {
            auto updated = records::brainInfoFrom (brainInfo, message);
            // A repeated report without changes does not reach the listeners.
            if (! updated.sameReport (brainInfo))
            {
                brainInfo = std::move (updated);
                notifyBrainInfo();
            }
        }
        else
        {
            notify ([&] (VeskLink::Listener& l) { l.brainMessageReceived (message); });
        }
    }

    //==========================================================================
    // Any thread.

    template <typename Call>
    void post (Call&& call)
    {
        // The shared flag is captured by value, so it can be tested even after this object is
        // gone; the call itself runs only while the flag is true. Calls run in the order they were
        // posted, which keeps beginConnection ahead of brainProven and of the messages after it.
        juce::MessageManager::callAsync ([token = alive, call = std::forward<Call> (call)]() mutable
        {
            if (token->load())
                call();
        });
    }

    static void takeRequestIds (const std::deque<QueuedLine>& lines, size_t from, std::vector<juce::String>& ids)
    {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].requestId.isNotEmpty())
                ids.push_back (lines[i].requestId);
    }

    //==========================================================================
    // Message-thread state.
    std::vector<VeskLink::Listener*> linkListeners;
    BrainInfo brainInfo;
    std::vector<ConversationItem> conversation;
    juce::String trackName;
    juce::String hostKind;
    LastRequestInfo lastRequest;
    ConsentRequest consent;
    // These two hold what this instance asked for; lastRequest holds what the brain reports.
    bool compareOn = false;
    bool dryOn = false;
    juce::String instanceId;
    juce::String songId;
    // Not owned: the counter must outlive this link, as each hello reads it.
    const std::atomic<std::uint64_t>* processingSource = nullptr;
    juce::String linkNonce, linkProof; // the current connection's challenge; the token itself never leaves the link thread
    juce::StringArray helloIdentity;   // instance id, song id and track name of the last hello
    juce::File sessionsDir;   // of the current connection

    const juce::String kind;
    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterTree;
    // Set in the constructor, before the thread starts, so the link thread reads it without a
    // lock.
    int port = limits::defaultPort;
    bool portFromEnvironment = false;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::unique_ptr<std::atomic<juce::uint8>[]> dirty;
    size_t dirtyCount = 0;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<juce::uint64> connectionCounter { 0 };
    // Message thread only. 0 until the first connection begins, as the numbers start at 1.
    juce::uint64 currentConnection = 0;

    // Guards queue and helloConnection, which both threads use.
    std::mutex queueLock;
    std::deque<QueuedLine> queue;
    juce::uint64 helloConnection = 0; // guarded by queueLock: whose hello leads the queue

    const juce::File runtimeFile;
    const int retryPauseMs;
    LinkWake wake; // ends the link thread's socket waits when this link goes

private:
    //==========================================================================
    // Link thread.

    void run() override
    {
        while (! threadShouldExit())
        {
            // The runtime file is read before every attempt: it holds the token
            // of the brain that runs now. Without it there is nobody to talk to.
            if (const auto info = runtime::read (runtimeFile))
            {
                // Lives for one attempt; its destructor closes whatever is still open.
                LinkSocket socket (wake.handle());
                const auto target = portFromEnvironment ? port : info->port;
                if (socket.connect (target, limits::connectTimeoutMs))
                    serve (socket, *info);
            }

            if (threadShouldExit())
                break;
            // Pauses after a failed attempt and after a lost connection alike, so a peer that
            // hangs up at once does not make this loop spin. The constructor keeps the pause at 0
            // or more, because a negative timeout would wait without end.
            wait (retryPauseMs);
        }
    }

    void serve (LinkSocket& socket, const runtime::RuntimeInfo& info)
    {
        // Starts at 1, so it cannot match the initial 0 of helloConnection: flush() holds
        // everything back until sendHello() has named this connection.
        const auto number = ++connectionCounter;

        std::vector<juce::String> dropped;
        {
            // Lines left from the previous connection are not carried over to this peer; their
            // prompts and undos are reported as failed.
            const std::lock_guard<std::mutex> lock (queueLock);
            takeRequestIds (queue, 0, dropped);
            queue.clear();
        }
        failRequests (dropped, requestDroppedMessage);

        // Without randomness there is no safe challenge: no connection.
        const auto challenge = wire::auth::challengeFor (info.token);
        if (! challenge)
        {
            socket.close();
            return;
        }
        // The hello is built on the message thread, because it reads state that lives there. Until
        // this call has run, the loop below goes round without sending.
        post ([this, number, c = *challenge, sessions = info.sessionsDir]
              { beginConnection (number, c, sessions); });
        bool brainProved = false;

        wire::LineReader reader (limits::pluginReceiveBufferBytes);
        char buffer[limits::readChunkBytes];

        // Flushing comes first in each round. A newly queued line does not end the wait below, so
        // on a quiet connection it can sit for up to about readPollMs.
        while (! threadShouldExit() && flush (socket, number))
        {
            const auto readable = socket.waitReadable (limits::readPollMs);
            if (readable == LinkSocket::Wait::failed || readable == LinkSocket::Wait::woken)
                break;
            // A timeout is no failure; it just gives flush() its next turn.
            if (readable == LinkSocket::Wait::timedOut)
                continue;

            const auto count = socket.read (buffer, sizeof (buffer));
            if (count < 0)
                break;
            if (count == 0)
                continue;

            reader.append (buffer, static_cast<size_t> (count));
            bool peerIsNoBrain = false;
            // One read can bring several lines or only part of one, so this takes the complete
            // ones and leaves the rest for later reads.
            while (auto line = reader.next())
            {
                auto message = wire::parseMessage (*line);
                // Nothing is acted on before the peer proves it knows the token:
                // the first line must be the brain's proof over this nonce.
                if (! brainProved)
                {
                    // The order of the tests matters: the message is looked into only once it is
                    // known to have parsed. An unreadable first line, another type or a wrong
                    // proof all end the connection.
                    if (! message || wire::read::typeOf (*message) != wire::type::linkProof
                        || ! wire::auth::brainProofValid (info.token, challenge->nonce, wire::read::text (*message, wk::proof)))
                    {
                        peerIsNoBrain = true;
                        break;
                    }
                    // This flag belongs to the link thread; the message thread learns of the proof
                    // through the posted call and only then counts as connected.
                    brainProved = true;
                    post ([this, number] { brainProven (number); });
                    continue;
                }
                // After the proof, a line that does not parse is skipped and the connection stays
                // up.
                if (message)
                {
                    // Only plug-ins say hello: the other end is not the brain
                    // (another link, or this one reached through the loopback).
                    if (wire::read::typeOf (*message) == wire::type::hello)
                    {
                        peerIsNoBrain = true;
                        break;
                    }
                    post ([this, number, m = std::move (*message)] { handleMessage (number, m); });
                }
            }
            // A peer that overruns the receive buffer is dropped just like one that failed the
            // proof.
            if (peerIsNoBrain || reader.overflowed())
                break;
        }

        socket.close();
        // Posted however the loop ended, with or without a proof, so that what beginConnection
        // stored is undone.
        post ([this, number] { onDisconnected (number); });
    }

    // Writes out everything queued so far. False means the connection cannot go on; holding lines
    // back before the hello is no failure and returns true.
    bool flush (LinkSocket& socket, juce::uint64 number)
    {
        std::deque<QueuedLine> batch;
        {
            const std::lock_guard<std::mutex> lock (queueLock);
            // Nothing goes out on a connection before its hello.
            if (helloConnection != number)
                return true;
            // Taking the whole queue at once frees the lock before the slow writes. Lines added
            // meanwhile wait for the next flush.
            batch.swap (queue);
        }

        for (size_t i = 0; i < batch.size(); ++i)
        {
            const auto& bytes = batch[i].bytes;
            // TCP may accept only part of a line. If 4 of 10 bytes are taken, offset becomes 4 and
            // the next write offers the other 6; a write of 0 bytes simply tries again.
            size_t offset = 0;
            while (offset < bytes.size())
            {
                // A shutdown counts as a failed wait. Otherwise a peer that stopped reading could
                // keep this loop going on timeouts.
                const auto writable = threadShouldExit() ? LinkSocket::Wait::failed
                                                         : socket.waitWritable (limits::writeWaitMs);
                if (writable == LinkSocket::Wait::timedOut)
                    continue;
                const auto written = writable == LinkSocket::Wait::ready
                                         ? socket.write (bytes.data() + offset,
                                                         juce::jmin (bytes.size() - offset,
                                                                     static_cast<size_t> (limits::writeChunkBytes)))
                                         : -1L;
                if (written < 0)
                {
                    std::vector<juce::String> dropped;
                    // Lines before i went out whole and may still be answered. Line i may have
                    // gone out in part, so it is reported along with those after it.
                    takeRequestIds (batch, i, dropped);
                    failRequests (dropped, requestDroppedMessage);
                    return false;
                }
                offset += static_cast<size_t> (written);
            }
        }
        return true;
    }

    void timerCallback() override
    {
        // Flags set meanwhile stay set; the next hello clears them and carries the values.
        if (! connected())
            return;

        // The var takes shared ownership of the object, so the plain pointer stays valid as long
        // as params lives.
        auto* changed = new juce::DynamicObject();
        juce::var params (changed);
        for (auto* parameter : parameters)
        {
            const auto index = static_cast<size_t> (parameter->getParameterIndex());
            // The flag is cleared before the value is read, so a change in between goes out on the
            // next tick. Several changes between two ticks become one value, the latest.
            if (index < dirtyCount && dirty[index].exchange (0) != 0)
                changed->setProperty (parameter->getParameterID(), plainValueOf (*parameter));
        }
        if (! changed->getProperties().isEmpty())
            send (wire::paramsMessage (instanceId, params));
    }

    // Any thread, the audio thread included: one relaxed store, nothing else.
    void parameterValueChanged (int parameterIndex, float) override
    {
        const auto index = static_cast<size_t> (parameterIndex);
        if (parameterIndex >= 0 && index < dirtyCount)
            dirty[index].store (1, std::memory_order_relaxed);
    }

    void parameterGestureChanged (int, bool) override {}
};

//==============================================================================
VeskLink::VeskLink (const juce::String& kind, juce::AudioProcessor& processor,
                    juce::AudioProcessorValueTreeState& parameterTree, const juce::String& instanceId)
    : VeskLink (kind, processor, parameterTree, instanceId, Options {})
{
}

VeskLink::VeskLink (const juce::String& kind, juce::AudioProcessor& processor,
                    juce::AudioProcessorValueTreeState& parameterTree, const juce::String& instanceId,
                    const Options& options)
    : impl (std::make_unique<Impl> (kind, processor, parameterTree, instanceId, options))
{
}

// Defaulted here, where Impl is a complete type, as the unique_ptr needs. Impl's destructor then
// stops the timer and the thread.
VeskLink::~VeskLink() = default;

void VeskLink::start() { impl->start(); }

void VeskLink::setProcessingSource (const std::atomic<std::uint64_t>& processedBlocks)
{
    impl->processingSource = &processedBlocks;
}

void VeskLink::setTrackName (const juce::String& name)
{
    if (name == impl->trackName)
        return;
    // Kept even when send() refuses the line: the next hello carries the name, and brainProven
    // sends a fresh hello if it changed while the proof was awaited.
    impl->trackName = name;
    impl->send (wire::trackMessage (impl->instanceId, name));
}

juce::String VeskLink::getTrackName() const { return impl->trackName; }

void VeskLink::postMetrics (const juce::var& metrics)
{
    // Metrics are not kept for later: without a connection they are simply lost.
    impl->send (wire::metricsMessage (impl->instanceId, metrics));
}

void VeskLink::postMessage (const juce::String& type, const juce::var& body)
{
    if (impl->connected())
        impl->send (wire::pluginMessage (type, impl->instanceId, body));
}

juce::String VeskLink::sendPrompt (const juce::String& text) { return impl->sendRequest (true, text); }
juce::String VeskLink::requestUndo() { return impl->sendRequest (false, {}); }

BrainInfo VeskLink::getBrainInfo() const { return impl->brainInfo; }

void VeskLink::sendAccountAction (const juce::String& action)
{
    impl->send (wire::accountMessage (impl->instanceId, action));
}

void VeskLink::setCrashReportsEnabled (bool enabled)
{
    impl->send (wire::crashReportsMessage (impl->instanceId, enabled));
}

ConsentRequest VeskLink::getConsent() const { return impl->consent; }

void VeskLink::answerConsent (bool go, bool forTheSession)
{
    // A request that is already running can no longer be answered, only stopped through
    // stopConsent().
    if (impl->consent.id.isEmpty() || impl->consent.running)
        return;
    // The session-wide choice goes out only with a yes; a refusal sends it as false whatever the
    // caller passed.
    impl->send (wire::consentAnswerMessage (impl->instanceId, impl->consent.id,
                                            go ? words::answerGo : words::answerNotNow, go && forTheSession));
    // A refusal clears the request at once. After a yes it stays until the brain replaces or ends
    // it, or the connection is lost.
    if (! go)
        impl->setConsent ({});
}

void VeskLink::stopConsent()
{
    if (impl->consent.id.isEmpty())
        return;
    // The request stays held here; the brain's consentDone is what clears it.
    impl->send (wire::consentAnswerMessage (impl->instanceId, impl->consent.id, words::answerStop, false));
}

void VeskLink::setLogicInterfaceAllowed (bool allowed)
{
    impl->send (wire::consentModeMessage (impl->instanceId, allowed));
}

juce::String VeskLink::hostKindOf (juce::PluginHostType::HostType hostType)
{
    if (hostType == juce::PluginHostType::AppleLogic)
        return words::hostLogic;
    if (hostType == juce::PluginHostType::AppleGarageBand)
        return words::hostGarageBand;
    return words::hostOther;
}

juce::String VeskLink::getHostKind() const { return impl->hostKind; }

void VeskLink::setHostKind (const juce::String& kind)
{
    // An empty kind keeps the one detected at construction. A new kind reaches the brain with the
    // next hello, as nothing is sent here.
    if (kind.isNotEmpty())
        impl->hostKind = kind;
}

juce::String VeskLink::getBuildVersion() { return wire::protocolVersion(); }

LastRequestInfo VeskLink::getLastRequest() const { return impl->lastRequest; }

bool VeskLink::canCompare() const
{
    const auto& last = impl->lastRequest;
    // While this instance compares, the answer is true so that it can be switched off. Otherwise a
    // total of 3 with no compare or dry state active gives true, and setting dryOn alone makes it
    // false.
    return impl->compareOn
        || (last.requestId.isNotEmpty() && last.total > 0 && ! last.comparing && ! last.dryActive && ! impl->dryOn);
}

bool VeskLink::isComparing() const { return impl->compareOn || impl->lastRequest.comparing; }

void VeskLink::setCompare (bool on)
{
    if (on == impl->compareOn)
        return;
    const auto& last = impl->lastRequest;
    // Only switching on has conditions; switching off is always possible, so the instance can end
    // what it began.
    if (on && ! (last.requestId.isNotEmpty() && last.total > 0 && ! last.comparing && ! last.dryActive && ! impl->dryOn))
        return;
    // Set without waiting for the brain; a later report with comparing false clears it again in
    // takeLastRequest.
    impl->compareOn = on;
    impl->send (wire::compareMessage (impl->instanceId, on, words::compareLast));
    impl->notifyCompare();
}

bool VeskLink::canDry() const
{
    const auto& last = impl->lastRequest;
    // Unlike compare, this needs a connection but no last request. Compare and dry exclude each
    // other, whichever instance began them.
    return impl->dryOn || (impl->connected() && ! last.dryActive && ! last.comparing && ! impl->compareOn);
}

bool VeskLink::isDry() const { return impl->dryOn || impl->lastRequest.dryActive; }

void VeskLink::setDry (bool on)
{
    if (on == impl->dryOn)
        return;
    const auto& last = impl->lastRequest;
    if (on && ! (impl->connected() && ! last.dryActive && ! last.comparing && ! impl->compareOn))
        return;
    impl->dryOn = on;
    // Uses the same message as setCompare; the last word tells the two modes apart.
    impl->send (wire::compareMessage (impl->instanceId, on, words::compareDry));
    impl->notifyCompare();
}

std::vector<ConversationItem> VeskLink::getConversation() const { return impl->conversation; }

juce::String VeskLink::getInstanceId() const { return impl->instanceId; }

void VeskLink::setInstanceId (const juce::String& id)
{
    if (id.isEmpty() || id == impl->instanceId)
        return;
    impl->instanceId = id;
    // The fresh hello discards lines still waiting in the queue, so a prompt sent just before an
    // id change can come back as failed. Listeners are not told of an id set here.
    impl->resendHello();
}

juce::String VeskLink::getSongId() const { return impl->songId; }

void VeskLink::setSongId (const juce::String& id)
{
    if (id.isEmpty() || id == impl->songId)
        return;
    impl->songId = id;
    impl->resendHello();
}

// Empty until a connection begins and again after it ends.
juce::File VeskLink::getSessionsDir() const { return impl->sessionsDir; }

void VeskLink::addListener (Listener* listener)
{
    auto& list = impl->linkListeners;
    // Null and repeated listeners are ignored, so a listener is called once in each pass.
    if (listener != nullptr && std::find (list.begin(), list.end(), listener) == list.end())
        list.push_back (listener);
}

void VeskLink::removeListener (Listener* listener)
{
    auto& list = impl->linkListeners;
    // May be called from within a callback, since notify() walks a copy and looks each listener up
    // here first. Listeners are not owned, so each must be removed before it is destroyed.
    list.erase (std::remove (list.begin(), list.end(), listener), list.end());
}
} // namespace vesk
