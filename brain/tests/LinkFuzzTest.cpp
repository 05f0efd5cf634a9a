/*
 * Feeds random input to LineBuffer and to a running brain server. The first test builds a stream
 * and its expected lines together, then checks that LineBuffer gives the same lines however the
 * stream is cut. The second bends valid messages with mutate, sends them over loopback
 * connections, and checks that records go with their connections, that registered ids are valid
 * and that a new client can still register. The random generators have fixed seeds, so a failing
 * run draws the same numbers again.
 */
#include "brain/program/LineBuffer.h"
#include "brain/tests/LinkTestSupport.h"
#include "common/InstanceId.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::testing;

namespace
{
// Works on its own copy, and edits build on one another, so a later edit can cut or repeat what an
// earlier one put in. The result may be empty or hold line feeds, in which case the receiver sees
// more than one line.
std::string mutate (std::string line, juce::Random& random)
{
    // A brace list adds no terminator, so sizeof counts exactly the listed bytes, with the '\0' in
    // the middle as one of them.
    static const char specials[] = { '\n', '\r', '\0', '"', '\\', '{', '}', '[', ']', ':', ',', '\xff', '\xc3', '\x80', '9', '-', 'e' };
    const int edits = 1 + random.nextInt (4);
    for (int e = 0; e < edits; ++e)
    {
        // Size and position are taken anew for each edit because the one before may have changed
        // the length. An empty line gets position 0, where inserting is still valid; the edits
        // that need an existing byte test size first.
        const auto size = static_cast<int> (line.size());
        const auto at = size > 0 ? static_cast<size_t> (random.nextInt (size)) : 0u;
        switch (random.nextInt (8))
        {
            case 0: if (size > 0) line[at] = static_cast<char> (random.nextInt (256)); break;
            case 1: line.insert (at, 1, specials[random.nextInt (static_cast<int> (sizeof (specials)))]); break;
            // The count runs from 1 to 12 but stays within the line: with size 10 and at 7, min
            // (3, 12) gives 1 to 3 bytes.
            case 2: if (size > 0) line.erase (at, static_cast<size_t> (1 + random.nextInt (std::min (size - static_cast<int> (at), 12)))); break;
            case 3: line = line.substr (0, at); break;
            // Repeats up to 19 bytes in place; substr stops at the end of the line, so a position
            // near the end is fine.
            case 4: line.insert (at, line.substr (at, static_cast<size_t> (random.nextInt (20)))); break;
            // Up to 200 opening brackets with nothing to close them, to test deep nesting in the
            // parser.
            case 5: line.insert (at, std::string (static_cast<size_t> (1 + random.nextInt (200)), random.nextBool() ? '[' : '{')); break;
            // 1e999 is beyond the range of a double, while the other number is negative and close
            // to zero.
            case 6: line.insert (at, random.nextBool() ? "1e999" : "-0.000000000000000000001"); break;
            // A JSON string with half of a surrogate pair, which stands for no character.
            default: line.insert (at, "\"\\ud800\""); break;
        }
    }
    return line;
}

// Valid messages to mutate, so that many mutated lines get past the parser and reach the code
// behind it. The lines carry no line feed; the sender adds it.
std::vector<std::string> seedLines (const juce::String& id)
{
    std::vector<juce::var> seeds = {
        fromPlugin ("params", id, { { "params", json::object ({ { "outputGain", 3.5 }, { "mode", 1 }, { "bypass", true } }) } }),
        fromPlugin ("metrics", id, { { "metrics", juce::JSON::parse (R"({"lufsS": -14, "processing": true, "spectrum": [1,2,3], "timeline": {"bpm": 120, "playing": true}})") } }),
        fromPlugin ("track", id, { { "trackName", "Lead" } }),
        fromPlugin ("capture_status", id, { { "armed", true }, { "seconds", 4.5 }, { "droppedBlocks", 0 }, { "indexFile", "/tmp/x.json" } }),
        fromPlugin ("prompt", id, { { "requestId", "r-1" }, { "text", "make the vocal brighter" } }),
        fromPlugin ("undo", id, { { "requestId", "r-2" } }),
        fromPlugin ("compare", id, { { "active", true }, { "mode", "dry" } }),
        fromPlugin ("consent", id, { { "id", "c-1" }, { "answer", "go" }, { "session", true } }),
        fromPlugin ("consent_mode", id, { { "allowSession", true } }),
        fromPlugin ("rename_my_style", id, { { "name", "a" }, { "newName", "b" } }),
        fromPlugin ("account", id, { { "action", "signIn" } }),
        fromPlugin ("crash_reports", id, { { "enabled", false } }),
        fromPlugin ("list_preferences", id),
    };
    std::vector<std::string> lines;
    for (const auto& s : seeds)
        lines.push_back (vesk::wire::toJson (s));
    return lines;
}
} // namespace

TEST (LinkFuzz, LineBufferMatchesASimpleSplitUnderAnyChunking)
{
    juce::Random random (20240517);
    for (int round = 0; round < 200; ++round)
    {
        std::string stream;
        std::vector<std::string> expected;
        const int lines = random.nextInt (30);
        for (int i = 0; i < lines; ++i)
        {
            std::string line;
            const int length = random.nextInt (60);
            for (int k = 0; k < length; ++k)
            {
                // Characters 32 to 126 contain no line feed, so the line feeds in the stream are
                // just the ones added below.
                auto c = static_cast<char> (32 + random.nextInt (95));
                line.push_back (random.nextInt (20) == 0 ? '\r' : c);
            }
            const bool crlf = random.nextBool();
            stream += line + (crlf ? "\r\n" : "\n");
            // "ab\r" with a bare line feed is expected as "ab", but with "\r\n" the stream holds
            // "ab\r\r\n" and "ab\r" is expected.
            if (! crlf && ! line.empty() && line.back() == '\r')
                line.pop_back(); // one "\r" before the line feed goes
            // Empty lines are not handed out, nor is a lone "\r" that became empty above.
            if (! line.empty())
                expected.push_back (line);
        }
        stream += "tail without a line feed";

        LineBuffer buffer;
        std::vector<std::string> got;
        size_t at = 0;
        while (at < stream.size())
        {
            // Chunks of 1 to 40 bytes let a cut fall inside a line or between "\r" and "\n".
            const auto n = std::min (stream.size() - at, static_cast<size_t> (1 + random.nextInt (40)));
            buffer.append (stream.data() + at, n);
            at += n;
            for (std::string line; buffer.next (line);)
                got.push_back (line);
        }
        ASSERT_EQ (got, expected) << "round " << round;
        EXPECT_FALSE (buffer.overflowed());
    }
}

TEST (LinkFuzz, MutatedLinesNeverHurtTheBrain)
{
    ServerFixture f;
    // Atomic because the server answers while the test thread waits, so its callbacks can run on
    // another thread.
    std::atomic<int> setupCalls { 0 }, accountCalls { 0 }, consentCalls { 0 };
    f.server.setupRequests = [&] (const juce::String&, const juce::String&, const juce::var&) { ++setupCalls; };
    f.server.accountRequests = [&] (const juce::String&, const juce::var&) { ++accountCalls; };
    f.server.setConsent ([&] (const juce::var&) { ++consentCalls; }, [] { return juce::var(); });
    ASSERT_TRUE (f.start());

    juce::Random random (77);
    const auto seeds = seedLines ("fz");
    int sent = 0, rounds = 0;
    // With 150 lines a round this makes 40 rounds, each on a new connection with the same id.
    while (sent < 6000)
    {
        ++rounds;
        auto client = f.registered ("fz");
        std::string batch;
        for (int i = 0; i < 150; ++i, ++sent)
            batch += mutate (seeds[static_cast<size_t> (random.nextInt (static_cast<int> (seeds.size())))], random) + "\n";
        client->sendRaw (batch);

        // A probe after the batch shows whether the connection still serves its id.
        const auto probe = "probe " + juce::String (rounds);
        client->sendMessage (fromPlugin ("track", "fz", { { "trackName", probe } }));
        // The result is left unchecked because a mutated line may have ended the connection; the
        // wait also gives the server time to work through the batch.
        eventually ([&] { const auto r = f.session.find ("fz"); return r && r->trackName == probe; }, 1000);
        // Closing the socket must come before the check below, and the record must be gone before
        // the next round registers the same id.
        client.reset();
        ASSERT_TRUE (eventually ([&] { return ! f.session.find ("fz").has_value(); })) << "the record goes with its connection";
    }

    // Mutated first lines: every one is refused or registers a valid id, nothing else.
    const auto hello = vesk::wire::toJson (pluginHello ("first"));
    for (int i = 0; i < 300; ++i)
    {
        TestClient c (f.port());
        c.sendRaw (mutate (hello, random) + "\n");
        // Waits up to 30 ms for an answer before the connection closes, so the server has a chance
        // to handle the line.
        c.nextMessage (30);
    }

    for (const auto& instance : f.session.instances())
        EXPECT_TRUE (vesk::ids::isValidInstanceId (instance.id)) << instance.id;
    auto last = f.registered ("after");
    EXPECT_TRUE (f.session.find ("after").has_value()) << "the brain still serves";
    // Shows that some mutated lines got as far as a handler; without it the test would pass even
    // if all of them were refused early.
    EXPECT_GT (setupCalls + accountCalls + consentCalls + static_cast<int> (f.handler.calls().size()), 0);
}
