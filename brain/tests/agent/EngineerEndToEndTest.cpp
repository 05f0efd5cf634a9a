// The whole prompt road: plug-ins over real sockets, the brain's server and session,
// the engineer, and the model client talking to a local stand-in of the generate proxy.

#include "brain/ConversationLog.h"
#include "brain/UndoStack.h"
#include "brain/agent/EngineerAgent.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/online/GeminiClient.h"
#include "brain/program/BrainServer.h"
#include "brain/tests/LinkTestSupport.h"
#include "common/Version.h"
#include "protocol/Messages.h"
#include "testing/LocalHttpServer.h"
#include "testing/TempFolder.h"

#include "AgentFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
namespace lt = vesk::brain::testing;
using lt::TestClient;
using lt::testToken;

namespace
{
// Stands for a user who is signed in for the whole test. idToken() ignores its argument and gives
// one fixed text, which the first test looks for in the X-Vesk-Token header of the request.
class SignedIn : public ProxyCredentials
{
public:
    explicit SignedIn (juce::String url) : generate (std::move (url)) {}
    bool hasSession() const override { return true; }
    juce::String idToken (bool) override { return "id-token-for-tests"; }
    juce::String generateUrl() const override { return generate; }

private:
    juce::String generate;
};

// A plug-in at the other end of a socket: says hello, reports back every value it
// is sent, and keeps everything the brain tells it.
class PluginEnd
{
public:
    PluginEnd (int port, const juce::String& instanceId, const juce::String& track, int mode, const juce::String& metrics = {})
        : client (port), id (instanceId)
    {
        auto hello = agenttest::hello (id, track, mode);
        vesk::brain::testing::signHello (hello, testToken());
        hello.getDynamicObject()->setProperty ("version", vesk::versionText());
        send (hello);
        if (metrics.isNotEmpty())
            send (vesk::wire::metricsMessage (id, agenttest::json (metrics)));
        // Started last, in the body and not in the initializer list, because read() uses the lock
        // and the inbox, which are declared after the thread. Anything the brain sends before this
        // point is picked up once the thread runs.
        reader = std::thread ([this] { read(); });
    }

    ~PluginEnd() { close(); }

    // Raises the flag and joins the reader before closing the socket, so read() is not left using
    // a closed client. The destructor calls this again after a test has closed the plug-in by
    // hand; joinable() is false by then, so the join is skipped.
    void close()
    {
        stopping = true;
        if (reader.joinable())
            reader.join();
        client.close();
    }

    void send (const juce::var& message)
    {
        // The test thread and the reader thread both send, the reader when it echoes values. This
        // lock is separate from the inbox lock, so a slow send does not hold up received().
        std::lock_guard guard (sendLock);
        client.sendMessage (message);
    }

    // Gives back a copy made under the lock, so a caller can walk it while the reader keeps
    // adding. An empty type returns the whole inbox, in order of arrival.
    std::vector<juce::var> received (const juce::String& type = {}) const
    {
        std::lock_guard guard (lock);
        std::vector<juce::var> out;
        for (const auto& m : inbox)
            if (type.isEmpty() || m["type"].toString() == type)
                out.push_back (m);
        return out;
    }

    // Polls the inbox until this request has a status other than "thinking"; if there are several,
    // the latest one wins. On a timeout the result is a void var, so callers check isObject() or
    // compare a field, which then reads as empty.
    juce::var finalStatus (const juce::String& requestId, int timeoutMs = 10000) const
    {
        juce::var found;
        lt::eventually ([&] {
            for (const auto& m : received ("prompt_status"))
                if (m["requestId"].toString() == requestId && m["state"].toString() != "thinking")
                    found = m;
            return found.isObject();
        },
                             timeoutMs);
        return found;
    }

    // Returns a void var when no such message has come. Its fields then read as empty or false, so
    // a test waiting for a flag to be false must first have seen it true.
    juce::var last (const juce::String& type) const
    {
        const auto all = received (type);
        return all.empty() ? juce::var() : all.back();
    }

    TestClient client;
    const juce::String id;

private:
    // Waits for a message in short turns so that the stopping flag is looked at often and close()
    // does not hang on a quiet socket. A void result means nothing came in that turn.
    void read()
    {
        while (! stopping)
        {
            const auto m = client.nextMessage (20);
            if (m.isVoid())
                continue;
            {
                // The message is stored before it is answered, and the lock is let go before
                // send(), so the two locks are not held together.
                std::lock_guard guard (lock);
                inbox.push_back (m);
            }
            const auto type = m["type"].toString();
            // Reports the values back just as they were sent, like a plug-in that accepts each
            // write without clamping it. Without this echo the brain would get no report of the
            // change it asked for.
            if (type == "set_params")
                send (vesk::wire::paramsMessage (id, m["params"]));
            else if (type == "level_map")
                send (vesk::wire::metricsMessage (id, agenttest::json ("{\"levelMap\": " + juce::JSON::toString (m["spans"], true) + "}")));
        }
    }

    // Atomic because close() sets it on one thread while read() tests it on another.
    std::atomic<bool> stopping { false };
    std::thread reader;
    mutable std::mutex lock, sendLock;
    std::vector<juce::var> inbox;
};

// Packs the calls into the parts of one model turn, so several entries mean several calls in a
// single answer. The args are pasted in as raw JSON, so they must already be valid; an empty set
// is "{}".
juce::String geminiCalls (std::vector<std::pair<juce::String, juce::String>> calls)
{
    juce::StringArray parts;
    for (const auto& [name, args] : calls)
        parts.add ("{\"functionCall\": {\"name\": \"" + name + "\", \"args\": " + args + "}}");
    return "{\"candidates\": [{\"content\": {\"role\": \"model\", \"parts\": [" + parts.joinIntoString (", ")
         + "]}, \"finishReason\": \"STOP\"}]}";
}

// The text goes through the JSON writer, which adds the quotes and escapes whatever the text
// contains.
juce::String geminiText (const juce::String& text)
{
    return "{\"candidates\": [{\"content\": {\"role\": \"model\", \"parts\": [{\"text\": " + juce::JSON::toString (juce::var (text))
         + "}]}, \"finishReason\": \"STOP\"}]}";
}

// The brain with its engineer, a stand-in proxy, and plug-ins to connect.
struct Brain
{
    vesk::testing::LocalHttpServer proxy;
    vesk::testing::TempFolder support;
    lt::CapturingLogger log;
    Session session;
    FakeLogicMixer mixer;
    FakeLogicSession logic;
    // From here on the order of declaration matters: the model keeps a pointer to the credentials,
    // the tools and the agent are built on members above them, and the server is built on the
    // agent. Each must exist before the next one is made.
    std::unique_ptr<SignedIn> credentials;
    std::unique_ptr<GeminiClient> model;
    std::unique_ptr<EngineerTools> tools;
    UndoStack undo;
    ConversationLog conversation;
    std::unique_ptr<EngineerAgent> agent;
    std::unique_ptr<BrainServer> server;

    std::mutex scriptLock;
    // One answer is used up per request, front first. When the queue is empty the fallback
    // answers, as often as it is asked.
    std::deque<vesk::testing::LocalHttpServer::Answer> answers;
    vesk::testing::LocalHttpServer::Answer fallback = vesk::testing::LocalHttpServer::Answer::json (200, geminiText ("Done."));
    // Called at the start of each request, before an answer is picked and outside scriptLock, so a
    // test can look at the state of the brain at the moment the model is asked.
    std::function<void()> onRequest;

    Brain()
    {
        EXPECT_TRUE (proxy.start());
        proxy.setHandler ([this] (const vesk::testing::LocalHttpServer::Request&) {
            if (onRequest)
                onRequest();
            std::lock_guard guard (scriptLock);
            if (answers.empty())
                return fallback;
            auto next = answers.front();
            answers.pop_front();
            return next;
        });

        credentials = std::make_unique<SignedIn> (proxy.url ("/api/v1/generate"));
        // Takes the place of the client's waiting. It ignores the length and returns at once, so
        // pauses cost the tests no time; it returns false only when a cancel check is given and
        // says yes.
        model = std::make_unique<GeminiClient> (credentials.get(), [] (int, const std::function<bool()>& cancelled) {
            return ! (cancelled && cancelled());
        });
        JobTiming timing;
        timing.pollMs = 5;
        timing.paramConfirmMs = 1500;
        timing.reportWaitMs = 1500;
        timing.mixerRetryMs = 1;
        tools = std::make_unique<EngineerTools> (session, mixer, logic, support.path(), timing);
        agent = std::make_unique<EngineerAgent> (session, *model, *tools, undo);
        agent->setDelays (1, 1, 0);
        agent->setConversationLog (&conversation);
        agent->setProjectProvider ([] { return juce::String ("/Users/me/Song.logicx"); });

        auto limits = lt::ServerFixture::shortLimits();
        server = std::make_unique<BrainServer> (session, *agent, [] { return agenttest::json (R"({"type": "brain_info"})"); },
                                                testToken(), limits);
        server->version = vesk::versionText();
        // Port 0 lets the system choose a free port, which connect() reads back with getPort().
        EXPECT_TRUE (server->start (0));
    }

    // The agent is brought to rest first, then the server that refers to it is stopped, and only
    // then is the agent destroyed. The proxy is stopped by hand because its handler uses
    // scriptLock, answers and onRequest, which are declared after it and so would be destroyed
    // before it.
    ~Brain()
    {
        agent->releaseForShutdown (3000);
        agent->cancel();
        agent->waitForIdle (3000);
        server->stop();
        agent.reset();
        proxy.stop();
    }

    // Queues one body per model step. A prompt that uses a tool takes two: the call, then the
    // closing text sent after the tool's result.
    void script (std::vector<juce::String> bodies)
    {
        std::lock_guard guard (scriptLock);
        for (const auto& b : bodies)
            answers.push_back (vesk::testing::LocalHttpServer::Answer::json (200, b));
    }

    std::unique_ptr<PluginEnd> connect (const juce::String& id, const juce::String& track, int mode, const juce::String& metrics = {})
    {
        auto plugin = std::make_unique<PluginEnd> (server->getPort(), id, track, mode, metrics);
        // Waits for the hello to be taken in, so a prompt sent next comes from a known plug-in.
        // Metrics travel in a later message and may still be on their way.
        EXPECT_TRUE (lt::eventually ([&] { return session.find (id).has_value(); }));
        return plugin;
    }

    // Gives -999 for an unknown plug-in, so a comparison fails and nothing crashes. The parameter
    // name has to exist, because the spec is dereferenced unchecked.
    double value (const juce::String& id, const juce::String& param)
    {
        const auto instance = session.find (id);
        return instance ? instance->valueOf (*instance->findSpec (param)) : -999.0;
    }
};

const char* cleanUp = R"({"instance": "Lead Vox", "params": {"hpfFreq": 90}, "reason": "Clear the rumble"})";
} // namespace

TEST (EngineerEndToEnd, SetsAParameterThenUndoesIt)
{
    Brain brain;
    auto vocal = brain.connect ("v1", "Lead Vox", 0);
    brain.script ({ geminiCalls ({ { "set_plugin_params", cleanUp } }), geminiText ("I cleared the rumble under the vocal.") });

    vocal->send (vesk::wire::promptMessage ("v1", "r1", "clean up the low end"));
    const auto done = vocal->finalStatus ("r1");
    ASSERT_TRUE (done.isObject());
    EXPECT_EQ (done["state"].toString(), "done");
    EXPECT_EQ (done["summary"].toString(), "I cleared the rumble under the vocal.");
    EXPECT_EQ (done["changes"][0]["param"].toString(), "hpfFreq");
    // Read with no wait of its own, so "done" may only be sent once the plug-in's echo of 90 has
    // reached the session.
    EXPECT_EQ (brain.value ("v1", "hpfFreq"), 90.0);
    EXPECT_EQ (vocal->last ("last_request")["requestId"].toString(), "r1");
    EXPECT_EQ (vocal->last ("conversation")["entries"][0]["prompt"].toString(), "clean up the low end");

    // The proxy got the tool's result back on the second step.
    const auto requests = brain.proxy.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].header ("X-Vesk-Token"), "id-token-for-tests");
    const auto second = juce::JSON::parse (requests[1].body);
    // Entry 2 of the conversation follows the prompt (0) and the model's own call (1).
    const auto turn = second["request"]["contents"][2]["parts"][0]["functionResponse"];
    EXPECT_EQ (turn["name"].toString(), "set_plugin_params");
    EXPECT_DOUBLE_EQ (static_cast<double> (turn["response"]["applied"]["hpfFreq"]["to"]), 90.0);

    vocal->send (vesk::wire::undoMessage ("v1", "u1"));
    const auto undone = vocal->finalStatus ("u1");
    EXPECT_EQ (undone["summary"].toString(), "Undid the last request: put 1 setting back.");
    EXPECT_TRUE (lt::eventually ([&] { return brain.value ("v1", "hpfFreq") == 20.0; }));
    EXPECT_EQ (vocal->last ("last_request")["requestId"].toString(), "");
}

TEST (EngineerEndToEnd, RunsOutOfStepsAgainstAModelThatNeverStops)
{
    Brain brain;
    auto vocal = brain.connect ("v1", "Lead Vox", 0);
    // Set as the fallback and not scripted, so the answer never runs out and each step asks for
    // yet another tool call.
    brain.fallback = vesk::testing::LocalHttpServer::Answer::json (200, geminiCalls ({ { "get_session", "{}" } }));

    vocal->send (vesk::wire::promptMessage ("v1", "r1", "keep checking"));
    const auto done = vocal->finalStatus ("r1");
    EXPECT_EQ (done["summary"].toString(), "I ran out of steps before finishing, so please have a listen. I did not change anything.");
    const auto requests = brain.proxy.requests();
    ASSERT_EQ (requests.size(), 12u);
    EXPECT_FALSE (juce::JSON::parse (requests[10].body)["request"].hasProperty ("toolConfig"));
    EXPECT_EQ (juce::JSON::parse (requests[11].body)["request"]["toolConfig"]["functionCallingConfig"]["mode"].toString(), "NONE");
}

TEST (EngineerEndToEnd, ReportsAModelErrorAndAStop)
{
    Brain brain;
    auto vocal = brain.connect ("v1", "Lead Vox", 0);
    // As the fallback it meets each try, so the error stands however often the client asks again.
    brain.fallback = vesk::testing::LocalHttpServer::Answer::json (502, R"({"error": {"code": "ai_unavailable"}})");
    vocal->send (vesk::wire::promptMessage ("v1", "r1", "hello"));
    const auto failed = vocal->finalStatus ("r1");
    EXPECT_EQ (failed["state"].toString(), "error");
    EXPECT_EQ (failed["summary"].toString(), "The Sound Engineer's AI service isn't answering right now. Try again in a minute.");

    // The musician stops a request while the model is still thinking.
    auto slow = vesk::testing::LocalHttpServer::Answer::json (200, geminiText ("Too late."));
    // Twice as long as finalStatus() waits, so a status for r2 can only come from the stop and not
    // from the late answer.
    slow.delayMs = 20000;
    brain.fallback = slow;
    std::atomic<bool> asked { false };
    brain.onRequest = [&] { asked = true; };
    vocal->send (vesk::wire::promptMessage ("v1", "r2", "take your time"));
    // The stop is sent only once the request has reached the proxy, so it interrupts a model call
    // that is under way and not a prompt still waiting.
    ASSERT_TRUE (lt::eventually ([&] { return asked.load(); }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    brain.agent->stop();
    const auto stopped = vocal->finalStatus ("r2");
    EXPECT_EQ (stopped["summary"].toString(), "Stopped, as you asked.");
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
}

TEST (EngineerEndToEnd, ComparesAndPutsTheMixBackBeforeTheNextPrompt)
{
    Brain brain;
    auto vocal = brain.connect ("v1", "Lead Vox", 0);
    brain.script ({ geminiCalls ({ { "set_plugin_params", cleanUp } }), geminiText ("Done.") });
    vocal->send (vesk::wire::promptMessage ("v1", "r1", "clean up"));
    ASSERT_EQ (vocal->finalStatus ("r1")["state"].toString(), "done");
    ASSERT_TRUE (brain.agent->waitForIdle (3000));

    vocal->send (vesk::wire::compareMessage ("v1", true, "last"));
    ASSERT_TRUE (lt::eventually ([&] { return static_cast<bool> (vocal->last ("last_request")["comparing"]); }));
    // The "before" side of the comparison: 20 is the value hpfFreq had before r1 set it to 90.
    EXPECT_EQ (brain.value ("v1", "hpfFreq"), 20.0);

    // A new prompt while comparing: the mix is put back before the model is asked.
    double valueWhenAsked = 0.0;
    // Samples the value as the request arrives. It starts at 0, so a hook that did not run would
    // fail the check against 90.
    brain.onRequest = [&] { valueWhenAsked = brain.value ("v1", "hpfFreq"); };
    brain.script ({ geminiText ("It is fine now.") });
    // The inbox only grows, so its present size is the index of the first message that belongs to
    // the next prompt.
    const auto before = vocal->received().size();
    vocal->send (vesk::wire::promptMessage ("v1", "r2", "how does it sound?"));
    ASSERT_TRUE (vocal->finalStatus ("r2").isObject());
    EXPECT_EQ (valueWhenAsked, 90.0);

    juce::StringArray order;
    const auto all = vocal->received();
    for (size_t i = before; i < all.size(); ++i)
    {
        const auto type = all[i]["type"].toString();
        // Of the statuses only "Thinking..." is kept, so the closing status of r2 does not add to
        // the list. The expected order is values back, comparison over, then thinking.
        if (type == "set_params" || type == "last_request" || (type == "prompt_status" && all[i]["summary"].toString() == "Thinking..."))
            order.add (type == "last_request" ? "last_request comparing=" + all[i]["comparing"].toString() : type);
    }
    EXPECT_EQ (order.joinIntoString (" | "), "set_params | last_request comparing=0 | prompt_status");
}

TEST (EngineerEndToEnd, ListensDryUntilTheOwnerLeaves)
{
    Brain brain;
    auto master = brain.connect ("m1", "Stereo Out", 2, R"({"lufsS": -10, "dryLufsS": -12})");
    auto vocal = brain.connect ("v1", "Lead Vox", 0, R"({"lufsS": -19, "dryLufsS": -20})");
    // Both plug-ins must have reported their loudness before the dry comparison starts, and
    // connect() does not wait for that.
    ASSERT_TRUE (lt::eventually ([&] { return brain.session.find ("v1")->metricsAt != 0 && brain.session.find ("m1")->metricsAt != 0; }));

    vocal->send (vesk::wire::compareMessage ("v1", true, "dry"));
    ASSERT_TRUE (lt::eventually ([&] { return master->last ("dry").isObject(); }));
    EXPECT_TRUE (static_cast<bool> (master->last ("dry")["active"]));
    EXPECT_DOUBLE_EQ (static_cast<double> (master->last ("dry")["trimDb"]), -3.0);
    ASSERT_TRUE (lt::eventually ([&] { return vocal->last ("dry").isObject(); }));
    EXPECT_DOUBLE_EQ (static_cast<double> (vocal->last ("dry")["trimDb"]), 0.0);

    // The owner's plug-in goes away: nobody stays dry.
    vocal->close();
    // The active flag was seen true above, so this can only pass on a newer message sent after the
    // vocal left.
    ASSERT_TRUE (lt::eventually ([&] { return ! static_cast<bool> (master->last ("dry")["active"]); }));
}
