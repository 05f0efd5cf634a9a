/*
 * Drives a brain server over real sockets and checks its replies, its log, the records in the
 * session and the calls that reach a recording handler. A test sets callbacks and limits, starts
 * the fixture, connects clients, and has each send a hello carrying a proof of the shared link
 * token; later messages go out under the registered id. The server works on threads of its own, so
 * effects that bring no reply are polled with eventually, and lists filled by callbacks are
 * guarded by a mutex. Because lines on one connection are handled in order, seeing the effect of a
 * late message shows that the earlier ones are done.
 */
#include "brain/program/CompareVersions.h"
#include "brain/tests/LinkTestSupport.h"
#include "protocol/Messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>

using namespace vesk::brain;
using namespace vesk::brain::testing;
namespace wire = vesk::wire;

TEST (BrainServer, RegistersAndAnswersTheHello)
{
    ServerFixture f;
    f.server.conversationMessage = [] { return json::object ({ { "type", "conversation" }, { "replace", true } }); };
    f.handler.setLastRequest (json::object ({ { "type", "last_request" }, { "requestId", "r-1" } }));
    // The second function supplies a consent request that is still open, so a plug-in that
    // connects late gets to see it. Other tests return a void value here, which stands for no open
    // request.
    f.server.setConsent ([] (const juce::var&) {}, [] { return json::object ({ { "type", "consent" }, { "id", "c-4" } }); });
    ASSERT_TRUE (f.start());

    TestClient c (f.port());
    c.sendMessage (pluginHello ("abc-1", "Lead Vox"));
    juce::StringArray types;
    for (const auto& m : c.drain (150))
        types.add (m["type"].toString());
    // The order is part of the check: the brain describes itself first, then the stored state
    // follows, with the open consent request last.
    EXPECT_EQ (types.joinIntoString (","), "brain_info,conversation,last_request,consent");

    const auto record = f.session.find ("abc-1");
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->trackName, "Lead Vox");
    // The hello carries the parameters too, so the record is filled before any params message.
    // Switches are stored as numbers, 0.0 for off.
    EXPECT_EQ (record->params.at ("bypass"), 0.0);
    EXPECT_EQ (record->reportCounts.at ("bypass"), 1u) << "a switch's boolean counts as reported";
    EXPECT_TRUE (f.log.contains ("Instance connected: abc-1 (veskeq, \"Lead Vox\")"));
}

TEST (BrainServer, RefusesConnectionsThatDoNotProveTheLinkToken)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());

    struct Case
    {
        const char* name;
        juce::var firstLine;
        bool sendsRefusal;
    };
    auto withField = [] (juce::var hello, const char* key, const juce::var& value)
    {
        hello.getDynamicObject()->setProperty (key, value);
        return hello;
    };
    const auto good = pluginHello ("a");
    auto console = json::object ({ { "type", "hello" }, { "kind", "console" }, { "instanceId", "watch" } });
    // A JUCE var that holds an object shares it when copied, so the deep clone is what keeps the
    // wrong proof out of console, which is signed properly further down.
    auto consoleWrong = console.clone();
    signHello (consoleWrong, juce::String::repeatedString ("5a", 31) + "5b");
    const Case cases[] = {
        { "no proof", pluginHello ("a", "Lead", juce::String (vesk::versionText()), juce::var()), true },
        { "a proof under another token", pluginHello ("a", "Lead", juce::String (vesk::versionText()), juce::String::repeatedString ("5a", 31) + "5b"), true },
        { "proof as a number", pluginHello ("a", "Lead", juce::String (vesk::versionText()), 5), true },
        { "the token itself, as the old hello sent it", withField (pluginHello ("a", "Lead", juce::String (vesk::versionText()), juce::var()), "linkToken", testToken()), true },
        { "the token itself as the proof", withField (good, "linkProof", testToken()), true },
        { "a good proof over another nonce", withField (good, "linkNonce", juce::String::repeatedString ("00", 32)), true },
        { "console with a wrong proof", consoleWrong, true },
        { "not a hello", fromPlugin ("params", "a", { { "params", json::object ({}) } }), false },
    };
    for (const auto& c : cases)
    {
        TestClient client (f.port());
        client.sendMessage (c.firstLine);
        const auto answer = client.nextMessage (1000);
        // When no message comes, the answer is void and its type reads as an empty string, which
        // is what the case without a refusal expects.
        EXPECT_EQ (answer["type"].toString(), c.sendsRefusal ? "link_refused" : "") << c.name;
        // Some cases send the token itself, so an answer that echoed the input would leak it.
        EXPECT_FALSE (answer.toString().contains (testToken())) << c.name;
        EXPECT_TRUE (client.brainProofs.empty()) << c.name << ": the brain proved itself to a client that did not";
        EXPECT_TRUE (client.closedByPeer()) << c.name;
    }
    EXPECT_TRUE (f.session.instances().empty());
    // Seven of the eight cases: the one whose first line is not a hello is closed without a
    // refusal message and without this log line.
    EXPECT_EQ (f.log.count ("Refused a connection: its hello did not prove this brain's link token"), 7);

    // A console with the right proof is served, and the brain proves itself first.
    TestClient watcher (f.port());
    signHello (console, testToken());
    watcher.sendMessage (console);
    EXPECT_FALSE (watcher.nextOfType ("brain_info").isVoid());
    EXPECT_TRUE (watcher.brainProved (testToken()));
    // The same proof must fail under another token; otherwise the check above would hold for
    // whatever the brain sent.
    EXPECT_FALSE (watcher.brainProved (juce::String::repeatedString ("5a", 31) + "5b"));
    EXPECT_TRUE (f.log.contains ("Console connected: watch"));
}

TEST (BrainServer, ProvesItselfBeforeAnyOtherLineAndNeverSendsTheToken)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());

    TestClient client (f.port());
    client.sendMessage (pluginHello ("abc-1"));
    // Lines come in order: when the first message arrives the proof is in.
    std::vector<juce::var> lines { client.nextMessage (2000) };
    // The test client keeps proofs apart in brainProofs, so the first ordinary message is
    // brain_info even though the proof came before it.
    EXPECT_EQ (lines.front()["type"].toString(), "brain_info");
    ASSERT_EQ (client.brainProofs.size(), 1u);
    EXPECT_TRUE (client.brainProved (testToken()));
    // Reads on until 200 ms pass without a message, so that the token is looked for in everything
    // sent after the hello and not just in the first line.
    for (auto m = client.nextMessage (200); ! m.isVoid(); m = client.nextMessage (200))
        lines.push_back (m);
    EXPECT_EQ (client.brainProofs.size(), 1u);
    for (const auto& m : lines)
        EXPECT_FALSE (juce::JSON::toString (m).contains (testToken()));
}

TEST (BrainServer, ServesOnTheClaimedListenerSoThePortIsNeverFree)
{
    ServerFixture f;
    // Port 0 lets the system pick a free port, so the number has to be read back from the socket.
    auto claim = BrainServer::claimPort (0);
    ASSERT_NE (claim, nullptr);
    EXPECT_NE (::fcntl (claim->getRawSocketHandle(), F_GETFD) & FD_CLOEXEC, 0) << "a child program would inherit the port";
    const int port = claim->getBoundPort();
    EXPECT_EQ (BrainServer::claimPort (port), nullptr) << "taken";
    // The listener itself is handed over, not its number. Closing it and binding again would leave
    // a gap in which another process could take the port.
    ASSERT_TRUE (f.server.start (std::move (claim)));
    EXPECT_EQ (f.port(), port);

    // No moment in which a second brain could take it.
    juce::StreamingSocket second;
    EXPECT_FALSE (second.createListener (port, "127.0.0.1"));

    TestClient client (port);
    client.sendMessage (pluginHello ("abc-1"));
    EXPECT_FALSE (client.nextOfType ("brain_info").isVoid());

    EXPECT_FALSE (f.server.start (std::unique_ptr<juce::StreamingSocket>())) << "no listener, no start";
    EXPECT_FALSE (f.server.start (std::make_unique<juce::StreamingSocket>())) << "a socket that is not listening";
}

TEST (BrainServer, AcceptedConnectionsAreCloseOnExec)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    TestClient client (f.port());
    client.sendMessage (pluginHello ("abc-1"));
    // Waiting for the answer makes sure the server has accepted the connection; until then its
    // descriptor does not exist and the search below would find nothing.
    ASSERT_FALSE (client.nextOfType ("brain_info").isVoid());

    // The brain's end is the socket whose peer is the client's own address.
    const int clientPort = client.localPort();
    int found = 0;
    // On Linux each entry here is named after an open descriptor of this process, and both ends of
    // the connection live in this process.
    for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        const int fd = entry.getFileName().getIntValue();
        sockaddr_in peer {};
        socklen_t length = sizeof (peer);
        // Plain files and the listener have no peer and fail the call. The client's own end has
        // the server's port as its peer, so it is skipped as well. The port is in network byte
        // order and needs ntohs before it can be compared.
        if (::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &length) != 0 || peer.sin_family != AF_INET
            || ntohs (peer.sin_port) != clientPort)
            continue;
        ++found;
        EXPECT_NE (::fcntl (fd, F_GETFD) & FD_CLOEXEC, 0) << "a child process would inherit the link";
    }
    // Without this count the test would pass when the loop matched no descriptor at all.
    EXPECT_EQ (found, 1);
}

TEST (BrainServer, VersionMismatchRefusesPromptsAndCompares)
{
    ServerFixture f;
    f.server.version = "0.4.3";
    ASSERT_TRUE (f.start());

    struct Case
    {
        juce::var version;
        bool restart;
    };
    // A suffix such as -beta2, outer spaces and a trailing .0 make no difference. An older and a
    // newer plug-in are both asked to restart, and so is one that sends an empty version or none.
    const Case cases[] = { { "0.4.3", false }, { "0.4.3-beta2", false }, { " 0.4.3.0 ", false }, { "0.4.2", true },
                           { "0.4.4", true },  { "", true },              { juce::var(), true } };
    int n = 0;
    for (const auto& c : cases)
    {
        // Ids run from v0 to v6, and n is already one ahead of the id in use: while v3 is tested,
        // n is 4.
        const auto id = "v" + juce::String (n++);
        TestClient client (f.port());
        client.sendMessage (pluginHello (id, "Lead", c.version));
        // Waits long only where the message must come; its absence cannot be slowed.
        const auto restart = client.nextOfType ("restart_needed", c.restart ? 10000 : 300);
        EXPECT_EQ (! restart.isVoid(), c.restart) << c.version.toString();
        if (! c.restart)
            continue;
        EXPECT_EQ (restart["message"].toString(), "VeskEQ was updated. Quit and reopen Logic to finish.");

        client.sendMessage (fromPlugin ("prompt", id, { { "requestId", "r-9" }, { "text", "louder" } }));
        const auto refused = client.nextOfType ("prompt_status");
        EXPECT_EQ (refused["requestId"].toString(), "r-9");
        EXPECT_EQ (refused["state"].toString(), "error");
        EXPECT_EQ (refused["summary"].toString(), "VeskEQ was updated. Quit and reopen Logic to finish.");
        // The refusal carries an empty list of changes. Were the field absent, getArray would
        // return null here.
        EXPECT_EQ (refused["changes"].getArray()->size(), 0);

        client.sendMessage (fromPlugin ("compare", id, { { "active", true }, { "mode", "dry" } }));
        EXPECT_EQ (client.nextOfType ("prompt_status")["requestId"].toString(), "") << "a compare without a request id";

        client.sendMessage (fromPlugin ("undo", id, { { "requestId", "r-10" } }));
        // Undo still reaches the handler despite the mismatch. The first three cases never get
        // here, so v3 expects 4 - 3 = 1 call in total and v6 expects 7 - 3 = 4.
        EXPECT_TRUE (eventually ([&] { return f.handler.callsOf ("undo").size() == static_cast<size_t> (n - 3); }));
    }
    EXPECT_TRUE (f.handler.callsOf ("prompt").empty());
    // The server itself reports a compare as ended when a plug-in disconnects, so calls do exist
    // here. An active one would mean that a refused compare got through.
    for (const auto& c : f.handler.callsOf ("compare"))
        EXPECT_FALSE (c.active) << "only the ends of connections reach the agent";
    // v6 is the case with a void version, which the log describes in words instead of leaving a
    // blank.
    EXPECT_TRUE (f.log.contains ("Instance v6 runs VeskEQ (older, no version), this brain 0.4.3: asking for a restart"));
    EXPECT_TRUE (f.log.contains ("Refused a prompt from v3: plug-in version differs"));

    EXPECT_EQ (account::compareVersions ("1.2", "1.2.0"), 0);
    // Parts are compared as numbers, not as text: 10 is above 9, although "1.10" sorts before
    // "1.9". A missing part counts as 0.
    EXPECT_EQ (account::compareVersions ("1.10", "1.9"), 1);
    EXPECT_EQ (account::compareVersions ("0.4.3", "0.4.10"), -1);
}

TEST (BrainServer, RoutesMessagesOfTheRegisteredId)
{
    ServerFixture f;
    std::vector<std::pair<juce::String, juce::String>> setup, account;
    // The callbacks run on the server's side while this thread polls the same vectors, so each
    // access takes the lock.
    std::mutex lock;
    f.server.setupRequests = [&] (const juce::String& id, const juce::String& type, const juce::var&)
    {
        std::lock_guard guard (lock);
        setup.emplace_back (id, type);
    };
    f.server.accountRequests = [&] (const juce::String& type, const juce::var& m)
    {
        std::lock_guard guard (lock);
        account.emplace_back (type, m["action"].toString());
    };
    // A void answer from the gate lets prompts through; an object would refuse them.
    f.server.promptGate = [] { return juce::var(); };
    ASSERT_TRUE (f.start());
    auto c = f.registered ("p1");

    c->sendMessage (fromPlugin ("params", "p1", { { "params", json::object ({ { "outputGain", 30 }, { "bypass", true } }) } }));
    // The id in this message is not the one the connection registered, so it is dropped. Otherwise
    // outputGain would end at -5 and not at the clamped 24.
    c->sendMessage (fromPlugin ("params", "someone-else", { { "params", json::object ({ { "outputGain", -5 } }) } }));
    c->sendMessage (fromPlugin ("metrics", "p1", { { "metrics", json::object ({ { "lufsS", -14 }, { "processing", true } }) } }));
    // Metrics are merged key by key: this message has neither lufsS nor processing, and both keep
    // their earlier values.
    c->sendMessage (fromPlugin ("metrics", "p1", { { "metrics", json::object ({ { "peak", -1 } }) } }));
    c->sendMessage (fromPlugin ("track", "p1", { { "trackName", "  Hook  " } }));
    // The error is logged when it arrives. The next status replaces this one as a whole and leaves
    // the stored error empty.
    c->sendMessage (fromPlugin ("capture_status", "p1", { { "armed", false }, { "seconds", 0 }, { "error", "The capture folder /x lies outside the brain's Sessions folder, so nothing is recorded." } }));
    c->sendMessage (fromPlugin ("capture_status", "p1", { { "armed", true }, { "seconds", 2 } }));
    c->sendMessage (fromPlugin ("prompt", "p1", { { "requestId", "r-1" }, { "text", juce::String::repeatedString ("x", 10000) } }));
    c->sendMessage (fromPlugin ("undo", "p1", { { "requestId", "r-2" } }));
    c->sendMessage (fromPlugin ("compare", "p1", { { "active", true }, { "mode", "last" } }));
    c->sendMessage (fromPlugin ("list_my_styles", "p1"));
    c->sendMessage (fromPlugin ("delete_preference", "p1", { { "id", "x" } }));
    c->sendMessage (fromPlugin ("account", "p1", { { "action", "signIn" } }));
    c->sendMessage (fromPlugin ("crash_reports", "p1", { { "enabled", true } }));
    // A type the server does not know is skipped and must not end the connection.
    c->sendMessage (fromPlugin ("no_such_type", "p1"));

    // The account and crash_reports messages are the last two the server acts on, so once both are
    // in, the results of all the lines before them can be read without further waiting.
    ASSERT_TRUE (eventually ([&] { std::lock_guard guard (lock); return account.size() == 2; }));
    const auto r = *f.session.find ("p1");
    // The 30 that was sent lies above the parameter's range and is clamped to its upper end.
    EXPECT_EQ (r.params.at ("outputGain"), 24.0);
    EXPECT_EQ (r.params.at ("bypass"), 1.0);
    EXPECT_EQ (static_cast<double> (r.metrics["lufsS"]), -14.0);
    EXPECT_EQ (static_cast<double> (r.metrics["peak"]), -1.0);
    EXPECT_TRUE (r.processing);
    EXPECT_EQ (r.trackName, "Hook");
    EXPECT_TRUE (r.capture->armed);
    EXPECT_EQ (r.capture->error, "");
    EXPECT_TRUE (f.log.contains ("Instance p1 refused to capture: The capture folder /x lies outside the brain's Sessions folder"));

    const auto prompts = f.handler.callsOf ("prompt");
    ASSERT_EQ (prompts.size(), 1u);
    EXPECT_EQ (prompts[0].requestId, "r-1");
    // The text was 10000 characters long. It is cut to 8000 and still passed on, not refused.
    EXPECT_EQ (prompts[0].text.length(), 8000);
    EXPECT_EQ (f.handler.callsOf ("undo")[0].requestId, "r-2");
    EXPECT_TRUE (f.handler.callsOf ("compare")[0].active);
    // Mode "last" compares with the previous state, so dry is off; "dry" is the other mode sent in
    // these tests.
    EXPECT_FALSE (f.handler.callsOf ("compare")[0].dry);
    EXPECT_TRUE (f.log.contains ("Prompt from \"Hook\"'s VeskEQ window"));
    // The log shows the name as it was sent, with its spaces, while the record above holds it
    // trimmed.
    EXPECT_TRUE (f.log.contains ("Instance p1 is on track \"  Hook  \""));
    std::lock_guard guard (lock);
    ASSERT_EQ (setup.size(), 2u);
    EXPECT_EQ (setup[0].second, "list_my_styles");
    EXPECT_EQ (setup[1].second, "delete_preference");
    EXPECT_EQ (account[0], std::make_pair (juce::String ("account"), juce::String ("signIn")));
    EXPECT_EQ (account[1].first, "crash_reports");
}

TEST (BrainServer, AccountGateRefusesPrompts)
{
    ServerFixture f;
    // The gate's object becomes the refusal: message is returned as the summary of the prompt
    // status, and needsAccount is passed along unchanged.
    f.server.promptGate = [] { return json::object ({ { "message", "Sign in to VeskEQ in Setup to use the Sound Engineer." }, { "needsAccount", "signIn" } }); };
    ASSERT_TRUE (f.start());
    auto c = f.registered ("p");
    c->sendMessage (fromPlugin ("prompt", "p", { { "requestId", "r-5" }, { "text", "hi" } }));
    const auto status = c->nextOfType ("prompt_status");
    EXPECT_EQ (status["needsAccount"].toString(), "signIn");
    EXPECT_EQ (status["summary"].toString(), "Sign in to VeskEQ in Setup to use the Sound Engineer.");
    c->sendMessage (fromPlugin ("compare", "p", { { "active", true } }));
    EXPECT_TRUE (eventually ([&] { return f.handler.callsOf ("compare").size() == 1; })) << "the gate is for prompts only";
    EXPECT_TRUE (f.handler.callsOf ("prompt").empty());
    EXPECT_TRUE (f.log.contains ("Refused a prompt from p: account signIn"));
}

TEST (BrainServer, ConfirmedWriteThroughTheSocket)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    auto c = f.registered ("w");

    // applyParamsConfirmed blocks until the plug-in has reported the values, so the plug-in's part
    // has to run on a thread of its own. Played on this thread, the answer would come after the
    // time-out.
    std::thread plugin ([&]
    {
        const auto set = c->nextOfType ("set_params");
        // The plug-in applies the values and reports them back.
        c->sendMessage (fromPlugin ("params", "w", { { "params", set["params"] } }));
    });
    const auto confirmed = f.session.applyParamsConfirmed ("w", { { "outputGain", -6.0 }, { "mode", 2.0 } }, 2000);
    plugin.join();
    EXPECT_TRUE (confirmed.applied);
    EXPECT_TRUE (confirmed.unconfirmed.isEmpty());
    // The role follows the reported mode parameter: 2 is the index of Master.
    EXPECT_EQ (f.session.find ("w")->role(), Role::Master);

    // A plug-in that never answers: the wait ends at the time-out.
    const auto started = std::chrono::steady_clock::now();
    const auto silent = f.session.applyParamsConfirmed ("w", { { "outputGain", 3.0 } }, 150);
    // The bound is 10 ms below the time-out, which leaves room for timer rounding while still
    // showing that the call did wait.
    EXPECT_GE (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (140));
    EXPECT_EQ (silent.unconfirmed.joinIntoString (","), "outputGain");
    // A write that was not confirmed leaves the record alone: -6 is the last value the plug-in
    // reported, and the 3 is not assumed.
    EXPECT_EQ (f.session.find ("w")->params.at ("outputGain"), -6.0);
}

TEST (BrainServer, BroadcastReachesEveryClient)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 24; ++i)
        clients.push_back (f.registered ("b" + juce::String (i)));
    f.server.broadcastBrainInfo();
    f.session.broadcast (json::object ({ { "type", "my_styles" }, { "styles", json::array ({}) } }));
    for (auto& c : clients)
    {
        // Read in the order they were sent: looking for my_styles first could pass over the
        // brain_info that came before it.
        EXPECT_FALSE (c->nextOfType ("brain_info").isVoid());
        EXPECT_FALSE (c->nextOfType ("my_styles").isVoid());
    }
}

TEST (BrainServer, FramingAndLineLimits)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    auto c = f.registered ("f");

    // Two messages with CR LF, empty lines and a bare CR line between them, split across writes.
    const auto a = wire::toJson (fromPlugin ("params", "f", { { "params", json::object ({ { "outputGain", 1 } }) } }));
    const auto b = wire::toJson (fromPlugin ("track", "f", { { "trackName", "Two" } }));
    const std::string stream = a + "\r\n\n\r\n" + b + "\n";
    // Pieces of 7 bytes cut through keys, numbers and line ends, so the server has to collect
    // bytes until a line feed arrives. substr shortens the last piece by itself.
    for (size_t i = 0; i < stream.size(); i += 7)
        c->sendRaw (stream.substr (i, 7));
    // The track message is second in the stream, so once its name shows, the params before it have
    // been handled.
    EXPECT_TRUE (eventually ([&] { return f.session.find ("f")->trackName == "Two"; }));
    EXPECT_EQ (f.session.find ("f")->params.at ("outputGain"), 1.0);

    // Garbage after registration is ignored and the connection lives on.
    c->sendRaw ("{not json\n[1,2]\n\"text\"\n{\"type\": \"params\"}\n" + std::string (70, '[') + "\n");
    c->sendMessage (fromPlugin ("track", "f", { { "trackName", "Three" } }));
    EXPECT_TRUE (eventually ([&] { return f.session.find ("f")->trackName == "Three"; }));

    // 900 KiB in one line is taken; 2 MiB without a line feed drops the client.
    const auto big = fromPlugin ("metrics", "f", { { "metrics", json::object ({ { "blob", juce::String::repeatedString ("y", 900 * 1024) } }) } });
    c->sendMessage (big);
    EXPECT_TRUE (eventually ([&] { return f.session.find ("f")->metrics["blob"].toString().length() == 900 * 1024; }));
    // The result of the send is not checked, because the server may close the socket while bytes
    // are still being written.
    c->sendRaw (std::string (2 * 1024 * 1024, 'z'));
    EXPECT_TRUE (c->closedByPeer());
    EXPECT_TRUE (f.log.contains ("Dropping client: line too long"));
    // Dropping a client for its input also removes its record, just as an ordinary disconnect
    // does.
    EXPECT_TRUE (eventually ([&] { return ! f.session.find ("f").has_value(); }));
}

TEST (BrainServer, UnregisteredConnectionsAreDropped)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());

    const auto started = std::chrono::steady_clock::now();
    TestClient quiet (f.port());
    EXPECT_TRUE (quiet.closedByPeer (3000));
    // The lower bound tells the deadline apart from a refusal on arrival, which would close the
    // socket much sooner.
    EXPECT_GE (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (380)) << "dropped at the hello deadline";

    // With a hello deadline far away, only the bad first line can end these.
    auto patientLimits = ServerFixture::shortLimits();
    // Ten minutes, far beyond the 20 seconds waited below, so a close seen there cannot come from
    // the deadline.
    patientLimits.registrationMs = 600000;
    ServerFixture patient (patientLimits);
    ASSERT_TRUE (patient.start());

    TestClient garbage (patient.port());
    garbage.sendRaw ("hello\n");
    EXPECT_TRUE (garbage.closedByPeer (20000)) << "a first line that is not an object ends it at once";

    // A malformed hello with a valid proof.
    TestClient malformed (patient.port());
    // The space and the exclamation mark make the id invalid. The hello is signed as usual, so it
    // passes the token check and fails on its form.
    auto bad = pluginHello ("bad id!");
    malformed.sendMessage (bad);
    EXPECT_TRUE (malformed.closedByPeer (20000));
    EXPECT_TRUE (patient.log.contains ("Rejected malformed hello"));
}

TEST (BrainServer, IdentityConflictAndReRegistration)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    auto first = f.registered ("same");

    TestClient copy (f.port());
    copy.sendMessage (pluginHello ("same", "Copy"));
    // A conflict does not close the connection: the newcomer may send another hello with a new id,
    // and the first holder of the id is left as it was.
    EXPECT_FALSE (copy.nextOfType ("identity_conflict").isVoid());
    EXPECT_TRUE (f.log.contains ("Instance id same is already in use; asking for a new one"));
    // Sent between the conflict and the new hello, while this connection has no id of its own. It
    // must not change the record of the instance that holds the id.
    copy.sendMessage (fromPlugin ("params", "same", { { "params", json::object ({ { "outputGain", 9 } }) } }));
    copy.sendMessage (pluginHello ("fresh", "Copy"));
    // The answer to the second hello shows that the params line before it has been dealt with, so
    // the value checked next is final.
    EXPECT_FALSE (copy.nextOfType ("brain_info").isVoid());
    EXPECT_EQ (f.session.find ("same")->params.at ("outputGain"), 0.0) << "nothing was taken before the new hello";
    EXPECT_TRUE (f.session.find ("fresh").has_value());

    // A second hello on the same connection moves it to the new id.
    first->sendMessage (pluginHello ("renamed", "Lead"));
    EXPECT_FALSE (first->nextOfType ("brain_info").isVoid());
    EXPECT_FALSE (f.session.find ("same").has_value());
    EXPECT_TRUE (f.session.find ("renamed").has_value());

    // A malformed second hello drops the connection and its record.
    first->sendJson (R"({"type": "hello", "kind": "veskeq", "instanceId": 7})");
    EXPECT_TRUE (first->closedByPeer());
    EXPECT_TRUE (eventually ([&] { return ! f.session.find ("renamed").has_value(); }));

    // After a conflict, the hello deadline still ends a connection that never registers.
    TestClient stubborn (f.port());
    // The id is taken because copy is still connected under it; if copy had closed by now, this
    // hello would simply be served.
    stubborn.sendMessage (pluginHello ("fresh"));
    EXPECT_FALSE (stubborn.nextOfType ("identity_conflict").isVoid());
    EXPECT_TRUE (stubborn.closedByPeer (20000));
}

TEST (BrainServer, DisconnectCleansUp)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    auto c = f.registered ("gone");
    c->close();
    EXPECT_TRUE (eventually ([&] { return ! f.session.find ("gone").has_value(); }));
    // The client never started a compare, yet its end is reported, so a plug-in that vanishes
    // cannot leave one active. The call is read without waiting, which relies on it being made no
    // later than the removal of the record.
    const auto compares = f.handler.callsOf ("compare");
    ASSERT_EQ (compares.size(), 1u);
    EXPECT_EQ (compares[0].instanceId, "gone");
    EXPECT_FALSE (compares[0].active);
    EXPECT_FALSE (compares[0].dry);
    EXPECT_TRUE (eventually ([&] { return f.log.contains ("Instance disconnected: gone"); }));
}

TEST (BrainServer, Consoles)
{
    ServerFixture f;
    std::vector<juce::var> consents;
    std::mutex lock;
    f.server.setConsent ([&] (const juce::var& m) { std::lock_guard guard (lock); consents.push_back (m); }, [] { return juce::var(); });
    ASSERT_TRUE (f.start());
    auto plugin = f.registered ("inst");

    auto consoleHello = [] (const juce::String& id)
    {
        auto hello = json::object ({ { "type", "hello" }, { "kind", "console" }, { "instanceId", id } });
        signHello (hello, testToken());
        return hello;
    };
    TestClient clash (f.port());
    // A console may not use the id of a connected instance, since messages are addressed by id and
    // the two could not be told apart.
    clash.sendMessage (consoleHello ("inst"));
    EXPECT_TRUE (clash.closedByPeer());
    EXPECT_TRUE (f.log.contains ("Rejected malformed console hello"));

    TestClient console (f.port());
    console.sendMessage (consoleHello ("desk"));
    EXPECT_FALSE (console.nextOfType ("brain_info").isVoid());
    // A console may send prompts like a plug-in does. It has no track name, so the log line names
    // it by its id and without quotes.
    console.sendMessage (fromPlugin ("prompt", "desk", { { "requestId", "r-1" }, { "text", "hello" } }));
    console.sendMessage (fromPlugin ("consent_mode", "desk", { { "allowSession", true } }));
    EXPECT_TRUE (eventually ([&] { return f.handler.callsOf ("prompt").size() == 1; }));
    EXPECT_TRUE (f.log.contains ("Prompt from desk's VeskEQ window"));
    EXPECT_TRUE (f.session.sendTo ("desk", json::object ({ { "type", "ping" } })));

    // A console hello on an instance's connection takes the instance record away.
    plugin->sendMessage (consoleHello ("desk2"));
    // The new brain_info is sent after the change of kind, so the old record can be checked at
    // once.
    EXPECT_FALSE (plugin->nextOfType ("brain_info").isVoid());
    EXPECT_FALSE (f.session.find ("inst").has_value());
    EXPECT_TRUE (f.session.sendTo ("desk2", json::object ({ { "type", "ping" } })));

    std::lock_guard guard (lock);
    EXPECT_TRUE (consents.empty()) << "consoles do not answer consent";
}

TEST (BrainServer, ConsentAnswersOnlyFromTheAskedPanel)
{
    ServerFixture f;
    std::vector<juce::var> answers;
    std::mutex lock;
    f.server.setConsent ([&] (const juce::var& m) { std::lock_guard guard (lock); answers.push_back (m); }, [] { return juce::var(); });
    ASSERT_TRUE (f.start());
    auto asked = f.registered ("asked");
    auto other = f.registered ("other");

    // The server ties a request to the connection it was sent to. From here on, c-1 can be
    // answered by "asked" and by no other client.
    f.session.sendTo ("asked", wire::consentRequestMessage ("c-1", "work in Logic", 20, { "Click" }, "ask"));
    EXPECT_FALSE (asked->nextOfType ("consent").isVoid());

    // Right request, wrong sender: dropped with a log line.
    other->sendMessage (fromPlugin ("consent", "other", { { "id", "c-1" }, { "answer", "go" } }));
    // This id was never sent to the panel, so the answer is dropped. It does not use up the open
    // request either: the next line still answers c-1.
    asked->sendMessage (fromPlugin ("consent", "asked", { { "id", "c-2" }, { "answer", "go" } }));
    asked->sendMessage (fromPlugin ("consent", "asked", { { "id", "c-1" }, { "answer", "go" } }));
    // A change of consent mode belongs to no request, so it is taken from a plug-in that was not
    // asked.
    other->sendMessage (fromPlugin ("consent_mode", "other", { { "allowSession", false } }));

    ASSERT_TRUE (eventually ([&] { std::lock_guard guard (lock); return answers.size() == 2; }));
    // Two answers are expected. The short pause gives a wrongly accepted third one time to show up
    // before the count is checked again.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    std::lock_guard guard (lock);
    ASSERT_EQ (answers.size(), 2u);
    juce::StringArray seen;
    for (const auto& a : answers)
        seen.add (a["type"].toString() + ":" + a["instanceId"].toString() + ":" + a["id"].toString());
    // The two answers come over different connections, so their order of arrival is open; sorting
    // makes the comparison stable. The mode message has no id, hence the empty end after its last
    // colon.
    seen.sort (false);
    EXPECT_EQ (seen.joinIntoString (" "), "consent:asked:c-1 consent_mode:other:");
    EXPECT_TRUE (f.log.contains ("Ignored a consent answer from other: that request was not sent to it"));
}

TEST (BrainServer, AClientThatNeverReadsCostsOneSendLimit)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    auto healthy = f.registered ("healthy");
    TestClient stalled (f.port(), 4096);
    stalled.sendMessage (pluginHello ("stalled"));
    ASSERT_TRUE (eventually ([&] { return f.session.find ("stalled").has_value(); }));

    // Big messages fill the stalled peer's buffers; the send that cannot finish
    // gives up after the limit and closes that connection only.
    const auto payload = json::object ({ { "type", "conversation" }, { "blob", juce::String::repeatedString ("q", 256 * 1024) } });
    // Each send is bounded by the limit, so the loop ends: waited for, not timed.
    auto sends = std::async (std::launch::async, [&]
    {
        // At most 64 messages of 256 KiB, 16 MiB in all. The loop stops at the first send that
        // fails, and getting through all 64 counts as a failure of the test.
        for (int i = 0; i < 64; ++i)
            if (! f.session.sendTo ("stalled", payload))
                return true;
        return false;
    });
    ASSERT_EQ (sends.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    EXPECT_TRUE (sends.get()) << "a send to the stalled peer failed";
    // The failed send has to end in a full disconnect: as long as the record stayed, later
    // broadcasts would still include this client.
    EXPECT_TRUE (eventually ([&] { return ! f.session.find ("stalled").has_value(); }, 20000));

    // The dead connection no longer holds up anyone else.
    auto broadcast = std::async (std::launch::async, [&] { f.session.broadcast (json::object ({ { "type", "ping" } })); });
    ASSERT_EQ (broadcast.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_FALSE (healthy->nextOfType ("ping", 20000).isVoid());
}

// A DAW opening a song connects every instance within a moment, each sending
// its hello at once: all are served at the first try, and only proven
// connections count against the limit.
TEST (BrainServer, At128ClientsAtOnceAllAreServedAndTheNextIsRefused)
{
    auto limits = ServerFixture::shortLimits();
    // A minute for the hello, because with 128 connections opened first, the earliest ones wait a
    // while before theirs is sent.
    limits.registrationMs = 60000;
    ServerFixture f (limits);
    ASSERT_TRUE (f.start());

    // All connect, then every hello follows, as each instance's comes a moment
    // after its connection.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 128; ++i)
    {
        clients.push_back (std::make_unique<TestClient> (f.port()));
        ASSERT_TRUE (clients.back()->connected);
    }
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE (clients[static_cast<size_t> (i)]->sendMessage (pluginHello ("c" + juce::String (i))));
    int served = 0;
    for (auto& c : clients)
        served += (! c->nextOfType ("brain_info", 30000).isVoid() && c->brainProved (testToken())) ? 1 : 0;
    EXPECT_EQ (served, 128);
    EXPECT_FALSE (f.log.contains ("Dropping a connection")) << "no hello was dropped unread";
    ASSERT_TRUE (eventually ([&] { return f.session.instances().size() == 128; }, 10000));

    // The next is refused once it proves the token: only then does it count.
    TestClient extra (f.port());
    ASSERT_TRUE (extra.sendMessage (pluginHello ("extra")));
    EXPECT_TRUE (extra.closedByPeer (20000));
    // A client over the limit is closed before the brain proves itself, even though its own proof
    // was right.
    EXPECT_TRUE (extra.brainProofs.empty());
    EXPECT_TRUE (f.log.contains ("Refusing connection: too many clients"));
    EXPECT_FALSE (f.session.find ("extra").has_value());

    clients.front()->close();
    ASSERT_TRUE (eventually ([&] { return f.session.instances().size() == 127; }));
    // The slot frees once the client thread has ended.
    ASSERT_TRUE (eventually ([&]
    {
        // Each try is a new connection with a new hello, since one refused while the slot is still
        // held cannot be used again. The client that gets through closes when the lambda returns.
        TestClient late (f.port());
        late.sendMessage (pluginHello ("late"));
        return ! late.nextOfType ("brain_info", 300).isVoid();
    }, 20000));
}

// However many idle connections a local program holds open, a plug-in is still
// served: once their grace is over they make room for those waiting.
TEST (BrainServer, IdleConnectionsCannotLockThePluginsOut)
{
    auto limits = ServerFixture::shortLimits();
    limits.registrationMs = 600000; // only the grace can make room here
    limits.helloGraceMs = 200;
    ServerFixture f (limits);
    ASSERT_TRUE (f.start());

    std::vector<std::unique_ptr<TestClient>> idle;
    // More than the 128 clients that can be served at once in the test above. None of these sends
    // a hello, so they do not count against that limit.
    for (int i = 0; i < 140; ++i)
    {
        idle.push_back (std::make_unique<TestClient> (f.port()));
        ASSERT_TRUE (idle.back()->connected);
    }
    TestClient plugin (f.port());
    ASSERT_TRUE (plugin.sendMessage (pluginHello ("p1")));
    EXPECT_FALSE (plugin.nextOfType ("brain_info", 30000).isVoid());
    EXPECT_TRUE (plugin.brainProved (testToken()));
    // The connections are dropped in order of age, so the first one opened is sure to be among
    // those that went.
    EXPECT_TRUE (idle.front()->closedByPeer (20000)) << "the oldest idle connection made room";
    EXPECT_TRUE (f.log.contains ("Dropping a connection that sent no hello in time: others are waiting"));
    EXPECT_FALSE (f.log.contains ("Refusing connection: too many clients"));
}

// A connection is dropped to make room only once it has had its chance: past
// its grace without a complete line. Within it, one still to speak keeps its
// place and the newcomer waits to be accepted.
TEST (BrainServer, AnUnprovenConnectionMakesRoomOnlyOnceItHasHadItsChance)
{
    auto limits = ServerFixture::shortLimits();
    limits.registrationMs = 600000;
    // With a single place for connections that have not proved themselves, the second client
    // depends entirely on what happens to the first.
    limits.maxUnprovenClients = 1;

    {
        SCOPED_TRACE ("within the grace");
        limits.helloGraceMs = 600000;
        ServerFixture f (limits);
        ASSERT_TRUE (f.start());
        TestClient first (f.port());
        TestClient second (f.port());
        // The send works although the server has not accepted the connection: the system completes
        // it in the listen queue and holds the bytes until they are read.
        ASSERT_TRUE (second.sendMessage (pluginHello ("second")));
        EXPECT_TRUE (second.nextOfType ("brain_info", 300).isVoid()) << "the newcomer waits while the first keeps its place";
        // Once proved, the first no longer takes up the unproven place, so the second can be
        // accepted without anyone being dropped.
        ASSERT_TRUE (first.sendMessage (pluginHello ("first")));
        EXPECT_FALSE (first.nextOfType ("brain_info", 20000).isVoid()) << "the first was not dropped";
        EXPECT_FALSE (second.nextOfType ("brain_info", 20000).isVoid()) << "its place freed when the first proved";
        EXPECT_FALSE (f.log.contains ("Dropping a connection"));
    }

    // Silent, or half a hello: past the grace both have had their chance.
    for (const std::string said : { "", R"({"type": "hello", "kind": "veskeq", "instanceId": "sl)" })
    {
        SCOPED_TRACE ("past the grace, having said \"" + said + "\"");
        limits.helloGraceMs = 100;
        ServerFixture f (limits);
        ASSERT_TRUE (f.start());
        TestClient first (f.port());
        if (! said.empty())
        {
            ASSERT_TRUE (first.sendRaw (said));
        }
        TestClient second (f.port());
        ASSERT_TRUE (second.sendMessage (pluginHello ("second")));
        EXPECT_FALSE (second.nextOfType ("brain_info", 20000).isVoid());
        EXPECT_TRUE (first.closedByPeer (20000));
        // Exactly one drop: the second client sent its hello in full and must not be counted among
        // the silent ones.
        EXPECT_EQ (f.log.count ("Dropping a connection that sent no hello in time"), 1);
    }
}

// A hello recorded off the link and sent again proves the token as well as the
// first did; its nonce is what gives it away.
TEST (BrainServer, AHelloSentAgainIsRefused)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    const auto hello = pluginHello ("first");
    {
        TestClient original (f.port());
        ASSERT_TRUE (original.sendMessage (hello));
        ASSERT_FALSE (original.nextOfType ("brain_info").isVoid());
    }
    // The id has to be free again before the replay. With the first connection still registered,
    // an identity conflict could hide what is tested here.
    ASSERT_TRUE (eventually ([&] { return ! f.session.find ("first").has_value(); }));

    // Upper-case hex digits spell the same nonce, so a memory of used nonces that compared the
    // text exactly would let the second form through.
    for (const auto& nonce : { hello["linkNonce"].toString(), hello["linkNonce"].toString().toUpperCase() })
    {
        // Works on a deep copy, so the recorded hello keeps its original fields for the next
        // round.
        auto replay = hello.clone();
        replay.getDynamicObject()->setProperty ("linkNonce", nonce);
        // The proof is computed anew over the nonce as spelled, so it is valid in both rounds and
        // the repeated nonce is the one ground left for refusal.
        replay.getDynamicObject()->setProperty ("linkProof", wire::auth::clientProof (testToken(), nonce));
        TestClient again (f.port());
        ASSERT_TRUE (again.sendMessage (replay));
        EXPECT_TRUE (again.closedByPeer()) << nonce;
        EXPECT_TRUE (again.brainProofs.empty()) << "the brain proves nothing to a replay";
    }
    EXPECT_FALSE (f.session.find ("first").has_value());
    EXPECT_EQ (f.log.count ("Refused a connection: its hello repeated one this brain had already accepted"), 2);

    // A fresh hello of the same instance is welcome.
    EXPECT_NE (f.registered ("first"), nullptr);
}

TEST (BrainServer, PortInUseAndStop)
{
    ServerFixture f;
    ASSERT_TRUE (f.start());
    // The second server gets its own session and handler, so the port is the one thing the two
    // compete for.
    Session otherSession;
    RecordingHandler otherHandler;
    BrainServer second (otherSession, otherHandler, [] { return juce::var(); }, testToken());
    EXPECT_FALSE (second.start (f.port())) << "one brain per port";

    auto c = f.registered ("s");
    f.server.stop();
    EXPECT_TRUE (c->closedByPeer());
    // Checked without polling: by the time stop has returned and the client has seen the close,
    // the record must be gone.
    EXPECT_FALSE (f.session.find ("s").has_value());
    // Stopping closes the listener as well as the clients, so a new connection is turned away by
    // the system itself.
    TestClient afterStop (f.port());
    EXPECT_FALSE (afterStop.connected);
}
