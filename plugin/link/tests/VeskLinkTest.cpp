/*
 * Runs a real link against a fake brain on loopback sockets and checks both ends: what the brain
 * received and what the listeners and getters of the link report. The fixture writes a runtime
 * file that names the fake's port, makes a link that retries every 30 ms, and records the listener
 * calls. Since those calls arrive on the message thread, which is the test's own thread, a test
 * must pump messages while it waits. Further tests cover the host names and the socket's wake
 * handle without the fixture.
 */
#include "plugin/link/LinkSocket.h"
#include "plugin/link/VeskLink.h"
#include "plugin/link/tests/FakeBrain.h"
#include "plugin/link/tests/TestProcessor.h"

#include "common/RuntimeFile.h"
#include "protocol/Json.h"
#include "protocol/LinkAuth.h"
#include "protocol/Messages.h"
#include "testing/MessagePump.h"
#include "testing/RealtimeGuard.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

using namespace vesk;
using vesk::testing::FakeBrain;
using vesk::testing::TestProcessor;

namespace
{
// Shared by the runtime file, the fake brain and the proof checks, so both sides agree unless a
// test makes them differ. It is 64 characters long.
const juce::String token = juce::String::repeatedString ("5a", 32);

// Waiting has to run the message loop: a plain sleep would hold back the listener calls the
// condition often depends on.
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 4000)
{
    return vesk::testing::pumpMessagesUntil (condition, timeoutMs);
}

// Runs the message loop for a fixed time, for checks that something does not happen; there is no
// condition to wait for then.
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::StringArray typesOf (const std::vector<juce::var>& messages)
{
    juce::StringArray types;
    for (const auto& m : messages)
        types.add (m["type"].toString());
    return types;
}

// Keeps every call in order, so tests can check how often a listener was called as well as with
// what. It needs no lock because the link calls it on the message thread, where the tests run too.
struct Recorder : VeskLink::Listener
{
    std::vector<BrainInfo> infos;
    std::vector<PromptStatus> statuses;
    std::vector<std::vector<ConversationItem>> conversations;
    int compareCalls = 0;
    juce::StringArray instanceIds, songIds;
    std::vector<ConsentRequest> consents;
    std::vector<juce::var> others;

    void brainInfoChanged (const BrainInfo& i) override { infos.push_back (i); }
    void promptStatusChanged (const PromptStatus& s) override { statuses.push_back (s); }
    void conversationChanged (const std::vector<ConversationItem>& c) override { conversations.push_back (c); }
    void compareStateChanged() override { ++compareCalls; }
    void instanceIdChanged (const juce::String& id) override { instanceIds.add (id); }
    void songIdChanged (const juce::String& id) override { songIds.add (id); }
    void consentChanged (const ConsentRequest& r) override { consents.push_back (r); }
    void brainMessageReceived (const juce::var& m) override { others.push_back (m); }
};

// The order of the members matters: the runtime file's path is made from `folder`, and the link,
// declared last, refers to the processor and the recorder above it.
class LinkTest : public ::testing::Test
{
protected:
    vesk::testing::TempFolder folder;
    juce::File runtimeFile = folder.file ("run/brain.json");
    std::unique_ptr<FakeBrain> brain = std::make_unique<FakeBrain> (token);
    TestProcessor processor;
    Recorder recorder;
    std::unique_ptr<VeskLink> link;

    // A port in the environment wins over the runtime file, so one left in the developer's shell
    // would send every test to the wrong place.
    void SetUp() override
    {
        ::unsetenv ("VESK_BRAIN_PORT");
        folder.file ("Sessions").createDirectory();
    }

    void TearDown() override
    {
        // The recorder goes first, then the link, so the link is gone before the brain, the
        // processor and the folder that the fixture destroys afterwards.
        if (link)
            link->removeListener (&recorder);
        link.reset();
    }

    // An ASSERT in a helper leaves only the helper, so a test that calls this goes on after a
    // failure, though marked as failed.
    void writeRuntimeFile (int port)
    {
        ASSERT_TRUE (runtime::write (runtimeFile, { port, token, folder.file ("Sessions") }));
    }

    // Makes the link but does not start it, so a test can still set its identity, names or wishes
    // before the first hello.
    void makeLink (const juce::String& id = "inst-1")
    {
        link = std::make_unique<VeskLink> ("veskeq", processor, processor.state, id,
                                           VeskLink::Options { runtimeFile, 30 });
        link->addListener (&recorder);
    }

    // Starts the link against the fake brain and waits for its hello.
    void connect()
    {
        writeRuntimeFile (brain->port());
        // A link the test has made itself is kept, with whatever was set on it.
        if (! link)
            makeLink();
        link->start();
        // The link counts as connected once the brain's proof is accepted, which is later than the
        // moment the hello was sent. The received list is checked as well because tests read its
        // first entry right away.
        ASSERT_TRUE (waitFor ([&] { return link->getBrainInfo().connected && ! brain->received (0).empty(); }));
    }

    // Returns copies taken at this moment, so a condition in waitFor must call it again each time.
    std::vector<juce::var> receivedOfType (int connection, const char* type)
    {
        std::vector<juce::var> result;
        for (auto& m : brain->received (connection))
            if (m["type"].toString() == type)
                result.push_back (m);
        return result;
    }

    // Holds the link thread in a write that cannot finish: the brain stops
    // reading and the link is given more than the socket buffers hold.
    void stallTheWriter()
    {
        brain->setReading (false);
        const auto big = juce::String::repeatedString ("x", 1 << 20);
        // 24 messages of 1 MiB each give 24 MiB, which is meant to be far more than the two socket
        // buffers take.
        for (int i = 0; i < 24; ++i)
            link->postMessage ("filler", wire::makeObject ({ { "text", big } }));
        // Gives the link thread time to fill the buffers and get stuck before the test queues
        // anything of its own.
        pump (300);
    }
};
} // namespace

TEST_F (LinkTest, HelloCarriesIdentityTokenAndEveryParameter)
{
    std::atomic<std::uint64_t> blocks { 0 };
    makeLink ("inst-1");
    link->setProcessingSource (blocks);
    // Set before connecting, so the hello has to read the current value and not the default of 0.
    processor.setPlain ("gain", -3.5f);
    connect();

    const auto hello = brain->received (0).front();
    EXPECT_EQ (hello["type"].toString(), "hello");
    EXPECT_EQ (hello["instanceId"].toString(), "inst-1");
    EXPECT_EQ (hello["kind"].toString(), "veskeq");
    EXPECT_FALSE (juce::JSON::toString (hello).contains (token)) << "the token itself never crosses the wire";
    EXPECT_TRUE (wire::auth::clientProofValid (token, hello["linkNonce"].toString(), hello["linkProof"].toString()));
    EXPECT_EQ (hello["version"].toString(), VeskLink::getBuildVersion());
    EXPECT_EQ (hello["host"].toString(), "other");
    // The block counter is still 0 and no audio was prepared, so the hello reports no processing
    // and a sample rate of 0.
    EXPECT_FALSE (static_cast<bool> (hello["processing"]));
    EXPECT_EQ (static_cast<double> (hello["sampleRate"]), 0.0);

    const auto* specs = hello["paramSpec"].getArray();
    ASSERT_NE (specs, nullptr);
    // One entry for each parameter of the test layout, in its order: gain, mix, mode, bypass.
    ASSERT_EQ (specs->size(), 4);
    EXPECT_EQ ((*specs)[0]["id"].toString(), "gain");
    EXPECT_EQ ((*specs)[0]["name"].toString(), "Input Gain");
    EXPECT_EQ ((*specs)[0]["unit"].toString(), "dB");
    EXPECT_EQ (static_cast<double> ((*specs)[0]["min"]), -24.0);
    EXPECT_EQ (static_cast<double> ((*specs)[1]["default"]), 0.5);
    // A parameter without a label leaves the key out instead of sending an empty unit.
    EXPECT_FALSE ((*specs)[1].hasProperty ("unit"));
    EXPECT_EQ ((*specs)[2]["choices"].size(), 3);
    EXPECT_EQ (static_cast<double> (hello["params"]["gain"]), -3.5);
    EXPECT_EQ (static_cast<double> (hello["params"]["mix"]), 0.5);

    // The same hello read the way the brain reads it.
    const auto read = wire::readHello (hello);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->paramSpec.size(), 4u);

    ASSERT_FALSE (recorder.infos.empty());
    EXPECT_TRUE (recorder.infos.back().connected);
    EXPECT_EQ (link->getSessionsDir(), folder.file ("Sessions"));

    // Processing is reported once the counter moved, in the next hello.
    blocks = 3;
    // A new song id makes the link send another hello on the same connection, which is what
    // carries the moved counter to the brain.
    link->setSongId ("song-7");
    ASSERT_TRUE (waitFor ([&] { return receivedOfType (0, "hello").size() == 2; }));
    const auto again = receivedOfType (0, "hello").back();
    EXPECT_TRUE (static_cast<bool> (again["processing"]));
    EXPECT_EQ (again["songId"].toString(), "song-7");
    EXPECT_TRUE (recorder.songIds.isEmpty()) << "setSongId calls no listener";
}

TEST_F (LinkTest, ParameterChangesAreGatheredAndSentOnce)
{
    connect();
    // Fifty steps of 0.1 end at 5.0. They run without pumping, so they are meant to fall into one
    // 100 ms report, which carries only the last value.
    for (int i = 1; i <= 50; ++i)
        processor.setPlain ("gain", static_cast<float> (i) * 0.1f);
    ASSERT_TRUE (waitFor ([&] { return ! receivedOfType (0, "params").empty(); }));
    // Covers more than two report periods, so a second report with the same or an older value
    // would show up.
    pump (250);

    const auto sent = receivedOfType (0, "params");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0]["instanceId"].toString(), "inst-1");
    auto* values = sent[0]["params"].getDynamicObject();
    // Only the changed parameter is in the report, not all four as in the hello.
    ASSERT_NE (values, nullptr);
    EXPECT_EQ (values->getProperties().size(), 1);
    EXPECT_DOUBLE_EQ (static_cast<double> (sent[0]["params"]["gain"]), 5.0);
}

TEST_F (LinkTest, SetParamsClampsSnapsAndSkipsWhatIsNotANumber)
{
    connect();
    // Each row sets a start value, sends the JSON and names the plain value expected. 0.7 snaps to
    // 0.75 on the 0.25 step, 2.0 and -1 are held to the range 0 to 1, 1.6 rounds to choice 2, and
    // -7.04 snaps to -7.0. A string, null or a number too large for a double leaves 0.5 as it was,
    // and an unknown id does not keep the other ids of the message from being applied.
    const struct
    {
        const char* json;
        const char* id;
        float before, expected;
    } cases[] = {
        { R"({"mix":0.7})", "mix", 0.0f, 0.75f },
        { R"({"mix":2.0})", "mix", 0.0f, 1.0f },
        { R"({"mix":-1})", "mix", 0.5f, 0.0f },
        { R"({"mix":"0.25"})", "mix", 0.5f, 0.5f },
        { R"({"mix":1e999})", "mix", 0.5f, 0.5f },
        { R"({"mix":null})", "mix", 0.5f, 0.5f },
        { R"({"bypass":true})", "bypass", 0.0f, 1.0f },
        { R"({"mode":1.6})", "mode", 0.0f, 2.0f },
        { R"({"gain":-7.04})", "gain", 0.0f, -7.0f },
        { R"({"nope":1,"gain":3})", "gain", 0.0f, 3.0f },
    };
    for (const auto& c : cases)
    {
        processor.setPlain (c.id, c.before);
        const auto params = wire::parseJson (c.json);
        ASSERT_TRUE (params.has_value());
        brain->send (0, wire::setParamsMessage (*params));
        // Needed by the rows that expect no change: their condition holds from the start, so
        // without this pause the check would pass before the message arrived.
        pump (60);
        ASSERT_TRUE (waitFor ([&] { return std::abs (processor.plain (c.id) - c.expected) < 1e-4f; }, 500))
            << c.json << " left " << processor.plain (c.id);
    }
    EXPECT_TRUE (recorder.others.empty()) << "set_params calls no listener";

    // Applied values go back to the brain with the next report.
    ASSERT_TRUE (waitFor ([&] {
        for (auto& m : receivedOfType (0, "params"))
            if (m["params"].hasProperty ("bypass"))
                return true;
        return false;
    }));
}

TEST_F (LinkTest, BrainMessagesReachTheirListeners)
{
    connect();
    // Connecting has already caused calls, so the counts below are taken from here.
    const auto infoCalls = recorder.infos.size();

    wire::BrainInfoFields info;
    info.aiAvailable = true;
    info.model = "model-x";
    // Sent twice with the same content: the second one changes nothing and must cause no call.
    brain->send (0, wire::brainInfoMessage (info));
    brain->send (0, wire::brainInfoMessage (info));
    // A blank restart text is replaced by the standard wording, which the checks below compare
    // with.
    brain->send (0, wire::restartNeededMessage ("  "));
    brain->send (0, wire::promptStatusMessage ("r-1", "thinking", juce::String (juce::CharPointer_UTF8 ("Listening\xe2\x80\xa6"))));
    brain->send (0, wire::conversationMessage (false, {}));
    brain->send (0, wire::conversationMessage (false, {}));
    // The same request twice gives one call. The consent_done that follows names c-9, not the held
    // c-1, so it must not withdraw anything.
    brain->send (0, wire::consentRequestMessage ("c-1", "Add a track?", 20, {}, "ask"));
    brain->send (0, wire::consentRequestMessage ("c-1", "Add a track?", 20, {}, "ask"));
    brain->send (0, wire::consentDoneMessage ("c-9", "done"));
    // The id is trimmed, so "  song-1  " and "song-1" are the same and only the first one tells
    // the listener. An id of 129 characters and a blank one are both ignored.
    brain->send (0, wire::songIdMessage ("  song-1  "));
    brain->send (0, wire::songIdMessage ("song-1"));
    brain->send (0, wire::songIdMessage (juce::String::repeatedString ("s", 129)));
    brain->send (0, wire::songIdMessage ("   "));
    brain->send (0, wire::captureDisarmMessage());
    brain->send (0, wire::makeObject ({ { "type", "something_new" } }));
    // Text that is not JSON, an array and an empty line are passed over without closing the
    // connection; the next message still arrives.
    brain->sendRaw (0, "not json\n[1,2]\n\n");
    // Sent last as a marker: lines are handled in order, so once its consent call is there,
    // everything above has been handled.
    brain->send (0, wire::consentDoneMessage ("c-1", "done"));

    ASSERT_TRUE (waitFor ([&] { return recorder.consents.size() == 2; }));
    ASSERT_EQ (recorder.infos.size(), infoCalls + 2) << "one brain_info change, one restart";
    EXPECT_EQ (recorder.infos[infoCalls].model, "model-x");
    EXPECT_EQ (recorder.infos.back().restartMessage, wire::words::restartMessage);
    EXPECT_EQ (link->getBrainInfo().restartMessage, wire::words::restartMessage);
    ASSERT_EQ (recorder.statuses.size(), 1u);
    EXPECT_EQ (recorder.statuses[0].summary, juce::String (juce::CharPointer_UTF8 ("Listening\xe2\x80\xa6")));
    EXPECT_EQ (recorder.conversations.size(), 2u) << "every conversation message is told";
    EXPECT_EQ (recorder.consents[0].id, "c-1");
    // Withdrawing a request is told as an empty one.
    EXPECT_TRUE (recorder.consents[1].isEmpty());
    EXPECT_EQ (recorder.songIds, juce::StringArray { "song-1" });
    EXPECT_EQ (link->getSongId(), "song-1");
    // A type the link has no record for goes to brainMessageReceived whole. The disarm message is
    // one of these and arrives under the type capture_control.
    ASSERT_EQ (recorder.others.size(), 2u);
    EXPECT_EQ (recorder.others[0]["type"].toString(), "capture_control");
    EXPECT_EQ (recorder.others[1]["type"].toString(), "something_new");

    // A later brain_info keeps the restart message.
    info.model = "model-y";
    brain->send (0, wire::brainInfoMessage (info));
    ASSERT_TRUE (waitFor ([&] { return link->getBrainInfo().model == "model-y"; }));
    EXPECT_EQ (link->getBrainInfo().restartMessage, wire::words::restartMessage);
}

TEST_F (LinkTest, ReconnectsWithAFreshHelloAfterTheBrainDrops)
{
    connect();
    // Both the request and the restart message belong to this one connection, so each must be in
    // place before the drop can show that it is cleared.
    brain->send (0, wire::consentRequestMessage ("c-1", "Add a track?", 20, {}, "ask"));
    brain->send (0, wire::restartNeededMessage());
    ASSERT_TRUE (waitFor ([&] { return ! link->getConsent().isEmpty() && link->getBrainInfo().restartMessage.isNotEmpty(); }));

    brain->drop (0);
    ASSERT_TRUE (waitFor ([&] { return ! link->getBrainInfo().connected; }));
    EXPECT_TRUE (link->getConsent().isEmpty()) << "a held consent request is withdrawn";
    EXPECT_TRUE (recorder.consents.back().isEmpty());
    EXPECT_TRUE (link->getBrainInfo().restartMessage.isEmpty());

    // Changed while the brain was away: the next hello carries the value and
    // no separate params report follows.
    processor.setPlain ("mix", 1.0f);
    ASSERT_TRUE (waitFor ([&] { return brain->connectionCount() == 2 && ! brain->received (1).empty(); }));
    ASSERT_TRUE (waitFor ([&] { return link->getBrainInfo().connected; }));
    // Longer than two report periods, so a params message repeating the value from the hello would
    // be seen.
    pump (250);
    const auto second = brain->received (1);
    EXPECT_EQ (second.front()["type"].toString(), "hello");
    EXPECT_EQ (static_cast<double> (second.front()["params"]["mix"]), 1.0);
    // Exactly one message: the hello has to clear the changed marks of the parameters it already
    // carries.
    EXPECT_EQ (typesOf (second), juce::StringArray { "hello" });
}

TEST_F (LinkTest, RetriesWhileTheBrainIsAbsentAndSaysItIsNotRunning)
{
    makeLink();
    link->start();
    // Five retry pauses of 30 ms, enough for a wrong attempt to show.
    pump (150);
    EXPECT_EQ (brain->connectionCount(), 0) << "no runtime file, no attempt";
    EXPECT_FALSE (link->getBrainInfo().connected);

    // The id is returned even though nothing can be sent, so that the caller can match the later
    // error status to its prompt.
    const auto id = link->sendPrompt ("warmer");
    EXPECT_TRUE (id.startsWith ("r-"));
    EXPECT_TRUE (recorder.statuses.empty()) << "the local answer comes on a later turn";
    ASSERT_TRUE (waitFor ([&] { return ! recorder.statuses.empty(); }));
    EXPECT_EQ (recorder.statuses[0].requestId, id);
    EXPECT_EQ (recorder.statuses[0].state, "error");
    EXPECT_EQ (recorder.statuses[0].summary, "The brain is not running.");

    // A runtime file naming a port nobody listens on: still retrying.
    vesk::testing::RefusingPort refusing;
    writeRuntimeFile (refusing.port());
    pump (150);
    EXPECT_FALSE (link->getBrainInfo().connected);

    // The link was not restarted, so it must read the runtime file again on each try to find the
    // new port.
    writeRuntimeFile (brain->port());
    ASSERT_TRUE (waitFor ([&] { return link->getBrainInfo().connected && ! brain->received (0).empty(); }))
        << "connected " << link->getBrainInfo().connected << ", connections " << brain->connectionCount()
        << ", refusing " << refusing.port() << ", brain " << brain->port();
    EXPECT_EQ (brain->received (0).front()["type"].toString(), "hello");
}

// Only the port comes from the environment. The token still comes from the runtime file, which the
// valid proof at the end shows.
TEST_F (LinkTest, TheEnvironmentPortWinsOverTheRuntimeFile)
{
    vesk::testing::RefusingPort refusing;
    writeRuntimeFile (refusing.port());
    ::setenv ("VESK_BRAIN_PORT", juce::String (brain->port()).toRawUTF8(), 1);
    // The variable is set just before this line and removed just after it, ahead of start(), so
    // the link has to read it in its constructor.
    makeLink();
    ::unsetenv ("VESK_BRAIN_PORT");
    link->start();
    ASSERT_TRUE (waitFor ([&] { return link->getBrainInfo().connected && ! brain->received (0).empty(); }));
    const auto hello = brain->received (0).front();
    EXPECT_TRUE (wire::auth::clientProofValid (token, hello["linkNonce"].toString(), hello["linkProof"].toString()));
}

TEST_F (LinkTest, ASquatterOnThePortGetsNoTokenAndIsObeyedInNothing)
{
    // After a crash the runtime file stays; any process may take the port.
    FakeBrain squatter;
    writeRuntimeFile (squatter.port());
    makeLink();
    // Both orders below ask for 12.0, so any other value at the end means that they were not
    // carried out.
    const auto gainBefore = processor.plain ("gain");
    link->start();
    ASSERT_TRUE (waitFor ([&] { return squatter.connectionCount() >= 1 && ! squatter.received (0).empty(); }));

    const auto hello = squatter.received (0).front();
    EXPECT_EQ (hello["type"].toString(), "hello");
    EXPECT_FALSE (juce::JSON::toString (hello).contains (token));

    // Each try: the squatter's first line instead of the brain's proof.
    const struct
    {
        const char* what;
        std::function<juce::var (const juce::var& hello)> line;
    } tries[] = {
        { "orders without a proof", [] (const juce::var&) { return wire::setParamsMessage (wire::makeObject ({ { "gain", 12.0 } })); } },
        { "the plug-in's own proof echoed", [] (const juce::var& h) { return wire::linkProofMessage (h["linkProof"].toString()); } },
        { "a proof under a guessed token", [] (const juce::var& h) {
              return wire::linkProofMessage (wire::auth::brainProof (juce::String::repeatedString ("00", 32), h["linkNonce"].toString())); } },
    };
    int index = 0;
    // Each try uses up one connection. The link hangs up and comes back after its retry pause, so
    // try number `index` speaks on connection `index`.
    for (const auto& attempt : tries)
    {
        ASSERT_TRUE (waitFor ([&] { return squatter.connectionCount() > index && ! squatter.received (index).empty(); })) << attempt.what;
        squatter.send (index, attempt.line (squatter.received (index).front()));
        // These orders come right behind the bad first line and may already be in the link's
        // buffer when it hangs up; they must be thrown away with the connection. A send that fails
        // because the link was quicker is fine, so the result is not checked.
        squatter.send (index, wire::setParamsMessage (wire::makeObject ({ { "gain", 12.0 } })));
        squatter.send (index, wire::consentRequestMessage ("c-1", "Add a track?", 20, {}, "ask"));
        EXPECT_TRUE (waitFor ([&] { return ! squatter.isOpen (index); })) << attempt.what << ": the plug-in closes the connection";
        ++index;
    }
    pump (100);
    EXPECT_EQ (processor.plain ("gain"), gainBefore);
    EXPECT_TRUE (link->getConsent().isEmpty());
    EXPECT_FALSE (link->getBrainInfo().connected);
    EXPECT_TRUE (recorder.infos.empty() || ! recorder.infos.back().connected);
    // Includes the connections made after the last try, since the link keeps retrying.
    for (int i = 0; i < squatter.connectionCount(); ++i)
        for (const auto& m : squatter.received (i))
            EXPECT_EQ (m["type"].toString(), "hello") << "nothing but a hello goes to a peer that has not proved itself";
}

TEST_F (LinkTest, AWrongBrainProofClosesTheConnection)
{
    // The fake holds the right token and admits the hello, but its answer is a proof under another
    // one. This tests the link's check of the brain, not the brain's check of the link.
    brain->setAnswer (FakeBrain::Answer::wrongProof);
    writeRuntimeFile (brain->port());
    makeLink();
    link->start();
    ASSERT_TRUE (waitFor ([&] { return brain->connectionCount() >= 1 && ! brain->received (0).empty(); }));
    // May reach the link together with the wrong proof, and must still not be applied.
    brain->send (0, wire::setParamsMessage (wire::makeObject ({ { "gain", 12.0 } })));
    EXPECT_TRUE (waitFor ([&] { return ! brain->isOpen (0); }));
    pump (100);
    EXPECT_NE (processor.plain ("gain"), 12.0f);
    EXPECT_FALSE (link->getBrainInfo().connected);

    // The right proof is taken on the next try.
    brain->setAnswer (FakeBrain::Answer::proof);
    ASSERT_TRUE (waitFor ([&] { return link->getBrainInfo().connected; }));
}

TEST_F (LinkTest, AnIdentityChangedWhileTheProofIsOnItsWayIsSentOnceProved)
{
    // Holds the connection in the state between hello and proof for as long as the test needs.
    brain->setAnswer (FakeBrain::Answer::nothing); // the test sends the proof itself
    writeRuntimeFile (brain->port());
    makeLink ("inst-1");
    link->start();
    ASSERT_TRUE (waitFor ([&] { return ! brain->received (0).empty(); }));
    // The first hello, already sent, names inst-1, so the brain would know the link under the old
    // id if no second hello followed.
    link->setInstanceId ("inst-2");
    link->postMetrics (wire::makeObject ({ { "lufs", -14.0 } }));
    pump (50);
    EXPECT_EQ (typesOf (brain->received (0)), juce::StringArray { "hello" }) << "nothing else before the proof";

    const auto nonce = brain->received (0).front()["linkNonce"].toString();
    brain->send (0, wire::linkProofMessage (wire::auth::brainProof (token, nonce)));
    ASSERT_TRUE (waitFor ([&] { return link->getBrainInfo().connected && brain->received (0).size() >= 2; }));
    // Index 1 is the first message after the proof, so the new hello must go ahead of anything
    // posted in the meantime.
    const auto second = brain->received (0)[1];
    EXPECT_EQ (second["type"].toString(), "hello");
    EXPECT_EQ (second["instanceId"].toString(), "inst-2");
}

TEST_F (LinkTest, QueueOverflowDropsTheOldestAndFailsItsRequests)
{
    connect();
    stallTheWriter();

    juce::StringArray ids;
    // The queue holds 512 messages, so 600 prompts push out 600 - 512 = 88. Filler still waiting
    // is older than the prompts and falls out ahead of them, which leaves the 88 unchanged.
    for (int i = 0; i < 600; ++i)
        ids.add (link->sendPrompt ("take " + juce::String (i)));
    ASSERT_TRUE (waitFor ([&] { return recorder.statuses.size() == 88; }));
    // Waiting stops at exactly 88, so this pause is there to catch one failure too many.
    pump (100);
    ASSERT_EQ (recorder.statuses.size(), 88u);
    for (size_t i = 0; i < 88; ++i)
    {
        // The failures are told oldest first, for the prompts 0 to 87.
        EXPECT_EQ (recorder.statuses[i].requestId, ids[static_cast<int> (i)]);
        EXPECT_EQ (recorder.statuses[i].state, "error");
        EXPECT_TRUE (recorder.statuses[i].summary.contains ("did not reach"));
    }

    // Once the brain reads again, the 512 newest arrive in order.
    brain->setReading (true);
    // A longer limit, because the filler already under way has to go through before the prompts
    // do.
    ASSERT_TRUE (waitFor ([&] { return receivedOfType (0, "prompt").size() == 512; }, 10000));
    const auto prompts = receivedOfType (0, "prompt");
    EXPECT_EQ (prompts.front()["requestId"].toString(), ids[88]);
    EXPECT_EQ (prompts.back()["requestId"].toString(), ids[599]);
}

TEST_F (LinkTest, ANewHelloFailsTheRequestsItPushesOut)
{
    connect();
    stallTheWriter();

    // The undo has to wait behind the stuck write, so it is still in the queue when the identity
    // changes.
    const auto undoId = link->requestUndo();
    link->setInstanceId ("restored-id");
    ASSERT_TRUE (waitFor ([&] { return ! recorder.statuses.empty(); }));
    // The caller is told that its undo failed instead of waiting for an answer that cannot come.
    EXPECT_EQ (recorder.statuses[0].requestId, undoId);
    EXPECT_EQ (recorder.statuses[0].state, "error");

    brain->setReading (true);
    ASSERT_TRUE (waitFor ([&] { return receivedOfType (0, "hello").size() == 2; }, 10000));
    EXPECT_EQ (receivedOfType (0, "hello").back()["instanceId"].toString(), "restored-id");
    // A request reported as failed must not be sent later after all, or the brain would undo
    // something the user was told had not happened.
    EXPECT_TRUE (receivedOfType (0, "undo").empty());
    EXPECT_TRUE (recorder.instanceIds.isEmpty()) << "setInstanceId calls no listener";
}

TEST_F (LinkTest, IdentityConflictGivesANewIdAndANewHello)
{
    connect();
    brain->send (0, wire::identityConflictMessage());
    // The new hello goes out on the same connection; there is no reconnect.
    ASSERT_TRUE (waitFor ([&] { return receivedOfType (0, "hello").size() == 2; }));
    // Here the link changes its id by itself, so the listener has to be told, unlike after
    // setInstanceId, where the caller knows the id already.
    ASSERT_EQ (recorder.instanceIds.size(), 1);
    const auto fresh = recorder.instanceIds[0];
    EXPECT_NE (fresh, "inst-1");
    // The length of a UUID written with dashes: 32 digits and 4 dashes.
    EXPECT_EQ (fresh.length(), 36);
    EXPECT_EQ (link->getInstanceId(), fresh);
    EXPECT_EQ (receivedOfType (0, "hello").back()["instanceId"].toString(), fresh);

    // Messages sent after the conflict have to use the new id too, not one kept from the first
    // hello.
    link->setTrackName ("Lead");
    ASSERT_TRUE (waitFor ([&] { return ! receivedOfType (0, "track").empty(); }));
    EXPECT_EQ (receivedOfType (0, "track")[0]["instanceId"].toString(), fresh);
}

TEST_F (LinkTest, OversizeLinesCloseTheConnection)
{
    connect();
    // Just under the limit, with its line feed: handled.
    const auto payload = juce::String::repeatedString ("y", 3 * 1024 * 1024);
    brain->send (0, wire::makeObject ({ { "type", "big_news" }, { "text", payload } }));
    ASSERT_TRUE (waitFor ([&] { return ! recorder.others.empty(); }));
    EXPECT_EQ (recorder.others[0]["text"].toString().length(), payload.length());

    // More than 4 MiB without a line feed: the link hangs up and comes back.
    brain->sendRaw (0, "{\"type\":\"x\",\"text\":\"" + std::string (4 * 1024 * 1024 + 16, 'z'));
    ASSERT_TRUE (waitFor ([&] { return ! brain->isOpen (0); }));
    ASSERT_TRUE (waitFor ([&] { return brain->connectionCount() == 2 && link->getBrainInfo().connected; }));
    // Still only big_news: the unfinished line is dropped, not passed on in part.
    EXPECT_EQ (recorder.others.size(), 1u);
}

TEST_F (LinkTest, CompareAndDryFollowTheWishesAndTheBrain)
{
    makeLink();
    EXPECT_FALSE (link->canCompare());
    // A wish made without a last request is refused and not remembered, which is why the first
    // compare message below comes only from the later call.
    link->setCompare (true);
    EXPECT_FALSE (link->isComparing()) << "nothing to compare yet";
    EXPECT_FALSE (link->canDry()) << "dry needs the brain";
    link->setDry (true);
    EXPECT_FALSE (link->isDry());
    EXPECT_EQ (recorder.compareCalls, 0);

    connect();
    EXPECT_TRUE (link->canDry());
    wire::LastRequestFields last;
    last.requestId = "r-1";
    last.total = 2;
    // A last request with changes in it is what makes comparing possible; the change is told once.
    brain->send (0, wire::lastRequestMessage (last));
    ASSERT_TRUE (waitFor ([&] { return link->canCompare(); }));
    EXPECT_EQ (recorder.compareCalls, 1);

    link->setCompare (true);
    // The state switches at once and the listener is called within setCompare, without waiting for
    // the brain.
    EXPECT_TRUE (link->isComparing());
    EXPECT_FALSE (link->canDry()) << "compare and dry exclude each other";
    EXPECT_EQ (recorder.compareCalls, 2);
    ASSERT_TRUE (waitFor ([&] { return ! receivedOfType (0, "compare").empty(); }));
    const auto sent = receivedOfType (0, "compare")[0];
    EXPECT_TRUE (static_cast<bool> (sent["active"]));
    EXPECT_EQ (sent["mode"].toString(), "last");

    link->setCompare (true);
    EXPECT_EQ (recorder.compareCalls, 2) << "no change, no call";

    // The brain ends the wish; it cannot start one.
    last.comparing = false;
    brain->send (0, wire::lastRequestMessage (last));
    ASSERT_TRUE (waitFor ([&] { return recorder.compareCalls == 3; }));
    EXPECT_FALSE (link->isComparing());
    last.dryActive = true;
    brain->send (0, wire::lastRequestMessage (last));
    ASSERT_TRUE (waitFor ([&] { return recorder.compareCalls == 4; }));
    EXPECT_TRUE (link->isDry());
    // While dry is on, compare is not offered, even though the last request is still there.
    EXPECT_FALSE (link->canCompare());

    // Compare wished while disconnected is kept locally and not sent.
    last.dryActive = false;
    brain->send (0, wire::lastRequestMessage (last));
    ASSERT_TRUE (waitFor ([&] { return recorder.compareCalls == 5; }));
    brain->drop (0);
    ASSERT_TRUE (waitFor ([&] { return ! link->getBrainInfo().connected; }));
    // Keeps the link from connecting again, so the wish below is made while there is no brain.
    brain->stopListening();
    link->setCompare (true);
    EXPECT_TRUE (link->isComparing());
    // Still the one message from before the drop.
    EXPECT_EQ (receivedOfType (0, "compare").size(), 1u);
}

TEST_F (LinkTest, ConsentAnswers)
{
    connect();
    brain->send (0, wire::consentRequestMessage ("c-1", "Add a track?", 20, { "Open" }, "running"));
    ASSERT_TRUE (waitFor ([&] { return link->getConsent().running; }));
    // Has no effect, because a request that is already running can no longer be answered.
    link->answerConsent (true, true);

    brain->send (0, wire::consentRequestMessage ("c-2", "Import?", 5, {}, "ask"));
    ASSERT_TRUE (waitFor ([&] { return link->getConsent().id == "c-2"; }));
    link->answerConsent (true, true);
    EXPECT_EQ (link->getConsent().id, "c-2") << "go keeps the request until the brain answers";
    // Sent for the held c-2, which is still there because go does not withdraw it.
    link->stopConsent();

    brain->send (0, wire::consentRequestMessage ("c-3", "Export?", 5, {}, "ask"));
    ASSERT_TRUE (waitFor ([&] { return link->getConsent().id == "c-3"; }));
    // Asks for the whole session, yet the message says false: a refusal counts for this one
    // request only.
    link->answerConsent (false, true);
    EXPECT_TRUE (link->getConsent().isEmpty()) << "not now withdraws at once";
    // No request is held any more, so this sends nothing. Of the five calls in this test, three
    // lead to a message.
    link->answerConsent (true, false);

    ASSERT_TRUE (waitFor ([&] { return receivedOfType (0, "consent").size() == 3; }));
    // A fourth message would come right behind the others; the pause gives it time to be seen.
    pump (150);
    const auto answers = receivedOfType (0, "consent");
    ASSERT_EQ (answers.size(), 3u) << "nothing is sent while running or without a request";
    EXPECT_EQ (wire::toJson (answers[0]), R"({"type":"consent","instanceId":"inst-1","id":"c-2","answer":"go","session":true})");
    EXPECT_EQ (wire::toJson (answers[1]), R"({"type":"consent","instanceId":"inst-1","id":"c-2","answer":"stop"})");
    EXPECT_EQ (wire::toJson (answers[2]), R"({"type":"consent","instanceId":"inst-1","id":"c-3","answer":"notNow","session":false})");
}

TEST_F (LinkTest, OtherSendsCarryTheirKeysAndNeedAConnection)
{
    makeLink();
    // Metrics without a connection are dropped, not kept: the list below holds only the metrics
    // sent after connecting. The track name is kept and goes out with the hello.
    link->postMetrics (wire::makeObject ({ { "lufsS", -14.0 } }));
    link->setTrackName ("Before");
    EXPECT_EQ (link->getTrackName(), "Before");
    connect();
    EXPECT_EQ (brain->received (0).front()["trackName"].toString(), "Before");

    link->postMetrics (wire::makeObject ({ { "lufsS", -14.0 } }));
    // The body brings a `type` of its own, which must not replace the one given to postMessage.
    link->postMessage ("capture_status", wire::makeObject ({ { "armed", true }, { "type", "x" } }));
    // The name is unchanged, so only "After" gives a track message.
    link->setTrackName ("Before");
    link->setTrackName ("After");
    link->sendAccountAction ("signIn");
    link->setCrashReportsEnabled (true);
    link->setLogicInterfaceAllowed (false);
    const auto promptId = link->sendPrompt ("more air");
    // The hello and seven sends. The unchanged track name and the metrics from before the
    // connection are not among them.
    ASSERT_TRUE (waitFor ([&] { return brain->received (0).size() == 8; }));
    const auto messages = brain->received (0);
    EXPECT_EQ (typesOf (messages), (juce::StringArray { "hello", "metrics", "capture_status", "track", "account",
                                                        "crash_reports", "consent_mode", "prompt" }));
    EXPECT_EQ (messages[2]["instanceId"].toString(), "inst-1");
    EXPECT_EQ (messages[3]["trackName"].toString(), "After");
    EXPECT_EQ (messages[7]["requestId"].toString(), promptId);
    EXPECT_EQ (messages[7]["text"].toString(), "more air");
}

// The link is never started: a prompt without a brain gets its error status locally, which is
// enough to set off one pass over the listeners.
TEST_F (LinkTest, ARemovedListenerIsNotCalledAgainInThatPass)
{
    struct Remover : VeskLink::Listener
    {
        VeskLink* link = nullptr;
        VeskLink::Listener* victim = nullptr;
        int calls = 0;
        void promptStatusChanged (const PromptStatus&) override { ++calls; link->removeListener (victim); }
    };
    makeLink();
    Remover remover;
    remover.link = link.get();
    remover.victim = &recorder;
    // makeLink has already added the recorder. It is taken out so that the remover comes first in
    // the list and can remove the recorder before its turn.
    link->removeListener (&recorder);
    link->addListener (&remover);
    link->addListener (&recorder);
    // Added a second time on purpose: one removeListener call must be enough to keep the recorder
    // from being called.
    link->addListener (&recorder);
    link->sendPrompt ("x");
    ASSERT_TRUE (waitFor ([&] { return remover.calls == 1; }));
    pump (50);
    EXPECT_TRUE (recorder.statuses.empty());
}

TEST_F (LinkTest, DestroyedWhileTheBrainIsAwayEndsAndLeavesNothingBehind)
{
    makeLink();
    link->start();
    // The error status for this prompt is posted for a later turn of the message loop, and no turn
    // runs before the link is destroyed.
    link->sendPrompt ("late");
    link->removeListener (&recorder);
    // Stays registered and outlives the link, so a call that still came through would be recorded
    // and not hit a dead object.
    Recorder late;
    link->addListener (&late);
    link.reset(); // the posted "not running" answer must not reach anyone
    pump (100);
    EXPECT_TRUE (late.statuses.empty());
}

// Compares two runs instead of expecting zero, because notifying the host may have costs of its
// own; only what the link adds must be nothing.
TEST_F (LinkTest, MarkingAParameterChangedCostsTheAudioThreadNothing)
{
    // The same parameter change with and without a link listening.
    auto measure = [] (TestProcessor& p)
    {
        auto& gain = p.parameter ("gain");
        // Takes one-time costs of the first change out of the count. It also sets 0.2, so the
        // measured step to 0.7 is a real change that reaches the parameter listeners.
        gain.setValueNotifyingHost (0.2f); // warm up
        vesk::testing::RealtimeGuard guard;
        gain.setValueNotifyingHost (0.7f);
        return guard.counts();
    };
    TestProcessor alone;
    const auto without = measure (alone);
    // The link need not be started: its parameter listeners are what is measured here.
    makeLink();
    const auto with = measure (processor);
    EXPECT_EQ (with.allocations, without.allocations);
    EXPECT_EQ (with.deallocations, without.deallocations);
    EXPECT_EQ (with.locks, without.locks);
}

TEST (VeskLinkHost, HostKinds)
{
    EXPECT_EQ (VeskLink::hostKindOf (juce::PluginHostType::AppleLogic), "logic");
    EXPECT_EQ (VeskLink::hostKindOf (juce::PluginHostType::AppleGarageBand), "garageband");
    // MainStage comes from the same maker as the two named hosts but is not one of them, so it
    // counts as "other".
    EXPECT_EQ (VeskLink::hostKindOf (juce::PluginHostType::AppleMainStage), "other");
    EXPECT_EQ (VeskLink::hostKindOf (juce::PluginHostType::UnknownHost), "other");
}

TEST (LinkSocket, AWakeEndsEveryWaitAtOnceAndForGood)
{
    FakeBrain brain (token);
    LinkWake wake;
    LinkSocket socket (wake.handle());
    // The fake stays silent towards a peer that has not said hello, so this connection never
    // becomes readable by itself.
    ASSERT_TRUE (socket.connect (brain.port(), 2000));
    // Nothing comes to read: without the wake this wait would last ten minutes.
    std::thread waker ([&] { wake.signal(); });
    EXPECT_EQ (socket.waitReadable (600000), LinkSocket::Wait::woken);
    waker.join();
    // Every later wait ends at once too, even one that could be ready.
    EXPECT_EQ (socket.waitWritable (600000), LinkSocket::Wait::woken);
    EXPECT_EQ (socket.waitReadable (600000), LinkSocket::Wait::woken);

    // A socket without a wake handle waits as before.
    LinkSocket plain;
    ASSERT_TRUE (plain.connect (brain.port(), 2000));
    // A time of 0 only asks for the current state and returns at once.
    EXPECT_EQ (plain.waitReadable (0), LinkSocket::Wait::timedOut);
    EXPECT_EQ (plain.waitWritable (2000), LinkSocket::Wait::ready);
}
