// The brain's end of the plug-in link under load: a confirmed parameter write over
// loopback, one broadcast to 128 clients, and the metrics merge of 128 instances.
#include "brain/base/Json.h"
#include "brain/program/BrainServer.h"
#include "common/Version.h"
#include "protocol/Json.h"
#include "protocol/LinkAuth.h"
#include "protocol/Messages.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace vesk::brain;

// The server is started with this token and hello derives its nonce and proof from it; the two
// sides must use the same one for the link to be accepted.
const juce::String token = juce::String::repeatedString ("ab", 32);

class QuietLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// The server needs a handler, but these benchmarks send no prompts, so nothing has to be answered.
class NullHandler : public PromptHandler
{
    void handlePrompt (const juce::String&, const juce::String&, const juce::String&) override {}
    void handleUndo (const juce::String&, const juce::String&) override {}
    void handleCompare (const juce::String&, bool, bool) override {}
    juce::var lastRequestMessage (const juce::String&) override { return {}; }
};

// Reports each message as delivered without a socket, which leaves only the session's own work to
// measure.
class NullConnection : public Connection
{
    bool send (const juce::var&) override { return true; }
};

// The first message of a plug-in end, also handed straight to registerInstance by the metrics
// benchmark. The id doubles as the track name, and outputGain starts at 0.
juce::var hello (const juce::String& id)
{
    const auto challenge = vesk::wire::auth::challengeFor (token);
    return json::object ({ { "type", "hello" }, { "kind", "veskeq" }, { "instanceId", id }, { "trackName", id },
                           { "version", juce::String (vesk::versionText()) },
                           { "linkNonce", challenge->nonce }, { "linkProof", challenge->proof },
                           { "paramSpec", juce::JSON::parse (R"([{"id": "outputGain", "min": -24, "max": 24}, {"id": "mode", "choices": ["Vocal", "Track", "Master"]}])") },
                           { "params", json::object ({ { "outputGain", 0 } }) } });
}

// A plug-in end on its own thread: answers set_params with params, counts pings.
class BenchClient
{
public:
    BenchClient (int port, const juce::String& idIn) : id (idIn)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons (static_cast<uint16_t> (port));
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        // Sent before the reader thread starts. From then on only that thread writes, so the
        // socket never has two writers and needs no lock; an early reply simply waits in the
        // socket buffer.
        write (vesk::wire::toLine (hello (id)));
        reader = std::thread ([this] { run(); });
    }

    ~BenchClient()
    {
        // The order matters: set the flag, shut the socket down to wake a blocked recv, join the
        // thread, and only then close. Closing earlier could let the descriptor be reused while
        // the thread still reads from it.
        stopping = true;
        ::shutdown (fd, SHUT_RDWR);
        reader.join();
        ::close (fd);
    }

    // A running total that is never reset; the broadcast benchmark compares it with its own
    // running total.
    std::atomic<int> pings { 0 };
    // Set when brain_info arrives, which the rig takes as the sign that the hello was accepted.
    std::atomic<bool> registered { false };

private:
    void write (const std::string& s)
    {
        size_t done = 0;
        while (done < s.size())
        {
            // send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL
            // turns a closed peer into an error return instead of a SIGPIPE that would end the
            // process.
            const auto n = ::send (fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t> (n);
        }
    }

    void run()
    {
        // Keeps an unfinished line between reads. A ping with a 16384-character payload is longer
        // than the chunk, so it needs at least two.
        std::string pending;
        char chunk[16384];
        while (! stopping)
        {
            const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
            if (n <= 0)
                return;
            pending.append (chunk, static_cast<size_t> (n));
            // One read can bring several lines, so all complete ones are handled before the next
            // recv; what follows the last newline stays in pending.
            for (auto nl = pending.find ('\n'); nl != std::string::npos; nl = pending.find ('\n'))
            {
                const auto line = pending.substr (0, nl);
                pending.erase (0, nl + 1);
                // A plain text search is enough to tell the messages apart and keeps the client's
                // own cost low; only set_params is parsed, because its values must go back.
                if (line.find ("\"set_params\"") != std::string::npos)
                {
                    const auto m = vesk::wire::parseMessage (line);
                    // Returning the same params under the client's id is the confirmation that
                    // applyParamsConfirmed waits for.
                    if (m)
                        write (vesk::wire::toLine (vesk::wire::paramsMessage (id, (*m)["params"])));
                }
                else if (line.find ("\"ping\"") != std::string::npos)
                    ++pings;
                else if (line.find ("\"brain_info\"") != std::string::npos)
                    registered = true;
            }
        }
    }

    juce::String id;
    int fd = -1;
    std::atomic<bool> stopping { false };
    std::thread reader;
};

struct LinkRig
{
    explicit LinkRig (int clientCount)
        : server (session, handler, [] { return json::object ({ { "type", "brain_info" } }); }, token)
    {
        juce::Logger::setCurrentLogger (&logger);
        // Port 0 lets the system choose a free port, so the clients must ask getPort() for the
        // real one after the start.
        server.start (0);
        // All clients are created before any is waited for, so their handshakes overlap.
        for (int i = 0; i < clientCount; ++i)
            clients.push_back (std::make_unique<BenchClient> (server.getPort(), "c" + juce::String (i)));
        // Without this wait a benchmark could write to or count on a client that is not registered
        // yet. It has no time limit.
        for (auto& c : clients)
            while (! c->registered)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~LinkRig()
    {
        // The clients go first, which joins their threads, then the server stops, and the logger
        // is removed last because the server may log until then.
        clients.clear();
        server.stop();
        juce::Logger::setCurrentLogger (nullptr);
    }

    QuietLogger logger;
    Session session;
    NullHandler handler;
    BrainServer server;
    std::vector<std::unique_ptr<BenchClient>> clients;
};

void confirmedWriteRoundTrip (benchmark::State& state)
{
    LinkRig rig (1);
    double value = 1.0;
    int unconfirmed = 0;
    for (auto _ : state)
    {
        // Alternates between -1 and 1, so each write differs from the one before and stays within
        // the -24 to 24 of the spec.
        value = -value;
        // "c0" is the id the rig gives its first client.
        const auto outcome = rig.session.applyParamsConfirmed ("c0", { { "outputGain", value } }, 2000);
        unconfirmed += outcome.unconfirmed.size();
    }
    // Above zero, some iterations timed a wait that ended without a confirmation, and the mean is
    // no longer a pure round trip.
    state.counters["unconfirmed"] = unconfirmed;
}

void broadcastTo128Clients (benchmark::State& state)
{
    LinkRig rig (128);
    // Built once before the loop; the payload length is the benchmark's argument, 64 or 16384
    // characters.
    const auto ping = json::object ({ { "type", "ping" }, { "payload", juce::String::repeatedString ("x", static_cast<int> (state.range (0))) } });
    int expected = 0;
    for (auto _ : state)
    {
        // The time runs until the slowest client has counted the message. The wait yields instead
        // of sleeping, since a sleep of 1 ms would swamp a figure in microseconds.
        rig.session.broadcast (ping);
        ++expected;
        // Until every client has read the message.
        for (auto& c : rig.clients)
            while (c->pings.load() < expected)
                std::this_thread::yield();
    }
    state.SetItemsProcessed (state.iterations() * 128);
}

// One metrics report as the plug-in sends it at 4 Hz.
juce::var metricsBody (int i)
{
    // i % 7 shifts the whole curve so that instances differ: for i = 3 it falls from -27 in the
    // first band to -42 in the last.
    juce::Array<juce::var> spectrum;
    for (int b = 0; b < 31; ++b)
        spectrum.add (-30.0 - b * 0.5 + i % 7);
    return json::object ({ { "lufsM", -14.2 }, { "lufsS", -14.8 }, { "lufsI", -15.1 }, { "truePeak", -1.2 },
                           { "rmsL", -18.0 }, { "rmsR", -18.3 }, { "peakL", -3.1 }, { "peakR", -3.4 },
                           { "gateGr", 0.0 }, { "compGr", -3.2 }, { "limiterGr", -0.4 }, { "deessGr", -1.0 },
                           { "width", 1.1 }, { "correlation", 0.7 }, { "processing", true },
                           { "spectrum", juce::var (spectrum) },
                           { "timeline", json::object ({ { "playing", true }, { "timeInSamples", 48000.0 * i }, { "bpm", 120 } }) } });
}

void metricsMergeFrom128Instances (benchmark::State& state)
{
    Session session;
    // One connection serves all 128 instances, as nothing sent to it has to arrive.
    auto connection = std::make_shared<NullConnection>();
    for (int i = 0; i < 128; ++i)
        session.registerInstance (hello ("m" + juce::String (i)), connection);
    // Bodies and ids are made beforehand, so the loop times the merge and not the building of
    // JSON.
    std::vector<juce::var> bodies;
    std::vector<juce::String> ids;
    for (int i = 0; i < 128; ++i)
    {
        bodies.push_back (metricsBody (i));
        ids.push_back ("m" + juce::String (i));
    }
    for (auto _ : state)
        for (int i = 0; i < 128; ++i)
            session.updateMetrics (ids[static_cast<size_t> (i)], bodies[static_cast<size_t> (i)]);
    // One iteration is one 4 Hz tick of all 128 instances (a quarter second of load).
    state.SetItemsProcessed (state.iterations() * 128);
}

} // namespace

// Real time for the two link benchmarks, because much of the work happens on server and client
// threads that the bench thread's CPU time would miss.
BENCHMARK (confirmedWriteRoundTrip)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (broadcastTo128Clients)->Arg (64)->Arg (16384)->Unit (benchmark::kMicrosecond)->UseRealTime();
// CPU time will do here: there is no server and updateMetrics is called directly on the bench
// thread.
BENCHMARK (metricsMergeFrom128Instances)->Unit (benchmark::kMicrosecond);
