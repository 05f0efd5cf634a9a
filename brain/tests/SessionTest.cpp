/*
 * Exercises Session through its public calls, with recording connections in place of plug-ins and
 * consoles. A test registers instances by feeding hello messages to registerInstance, pushes
 * reports in through the update calls, and then checks the record that find returns as well as the
 * messages the connection received. Records come back as copies, so a test has to call find again
 * to see a later change. Several tests lean on one counter that rises with registrations and with
 * the first sign of processing, which makes the order of calls part of what they check. The
 * confirmed writes block, so their reports and departures come from a second thread.
 */
#include "brain/Session.h"
#include "brain/base/Json.h"
#include "brain/tests/RecordingConnection.h"

#include <gtest/gtest.h>

#include <future>

#include <thread>

using namespace vesk::brain;
using vesk::brain::testing::RecordingConnection;
using vesk::brain::testing::parseJson;

namespace
{
// Assembles the hello as text, so extra must be ready-made JSON members without a leading comma.
// The id goes in unescaped, which means a quote inside it would break the message.
juce::var hello (const juce::String& id, const juce::String& extra = {})
{
    auto text = R"({"type": "hello", "kind": "veskeq", "instanceId": ")" + id + "\"";
    if (extra.isNotEmpty())
        text << ", " << extra;
    text << "}";
    return parseJson (text);
}

// Covers the three shapes the tests need: a choice with a default, a number with a range, and a
// choice without a default. The position of a choice is its value, so "Track" is mode 1 and "D#"
// is key 3.
const char* standardSpecs = R"("paramSpec": [
    {"id": "mode", "name": "Mode", "choices": ["Vocal", "Track", "Master"], "default": 0},
    {"id": "outputGain", "name": "Output", "unit": "dB", "min": -24, "max": 24, "default": 0},
    {"id": "key", "name": "Key", "choices": ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]}
  ])";

struct Registered
{
    // Shared with the session, so the test can still read the messages after the instance has been
    // removed.
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    juce::String id;
};

// Passing extra replaces the standard specs instead of adding to them. An instance added with just
// a track name therefore has no parameters, and updateParams would have nothing to match.
Registered add (Session& session, const juce::String& id, const juce::String& extra = standardSpecs)
{
    Registered r;
    r.id = session.registerInstance (hello (id, extra), r.connection);
    return r;
}
} // namespace

TEST (Session, RefusesHellosWithoutAUsableIdOrKind)
{
    Session session;
    // Each text breaks one rule: a missing, non-text, empty, overlong or badly spelled id, a wrong
    // type, a wrong or differently cased kind, or a message that is no object.
    const juce::String cases[] = {
        R"({"type": "hello", "kind": "veskeq"})",
        R"({"type": "hello", "kind": "veskeq", "instanceId": 42})",
        R"({"type": "hello", "kind": "veskeq", "instanceId": ""})",
        R"({"type": "hello", "kind": "veskeq", "instanceId": ")" + juce::String::repeatedString ("a", 129) + "\"}",
        R"({"type": "hello", "kind": "veskeq", "instanceId": "../../etc"})",
        R"({"type": "hello", "kind": "veskeq", "instanceId": "a b"})",
        R"({"type": "params", "kind": "veskeq", "instanceId": "abc"})",
        R"({"type": "hello", "kind": "console", "instanceId": "abc"})",
        R"({"type": "hello", "kind": "VeskEQ", "instanceId": "abc"})",
        R"([1, 2])",
    };
    for (const auto& text : cases)
    {
        // Starts as true so that the check below proves registerInstance writes the flag even when
        // it refuses a hello for another reason.
        bool conflict = true;
        EXPECT_TRUE (session.registerInstance (parseJson (text), std::make_shared<RecordingConnection>(), &conflict).isEmpty()) << text;
        EXPECT_FALSE (conflict);
    }
    EXPECT_TRUE (session.instances().empty());
    // The longest id that is accepted; the list above holds one of 129 characters that is refused.
    EXPECT_EQ (session.registerInstance (hello (juce::String::repeatedString ("b", 128)), std::make_shared<RecordingConnection>()).length(), 128);
}

// One bad spec entry must not cost the instance its registration or its other specs: unusable
// entries are dropped one by one, and a bad optional field falls back to a default.
TEST (Session, ReadsSpecsLeniently)
{
    Session session;
    juce::String specs = R"("paramSpec": [)";
    specs << R"({"id": "a", "min": 5, "max": 1},)"                              // skipped: empty range
          << R"({"id": "b", "min": 2, "max": 2},)"                              // kept
          << R"({"id": "c", "choices": ["Off", "On"], "default": 3},)"          // default clamps to 1
          << R"({"id": "d", "min": 0, "max": 10, "default": "5"},)"             // default not a number: min
          << R"({"id": "", "min": 0, "max": 1}, 7, {"min": 0, "max": 1},)"      // skipped
          << R"({"id": "e", "min": 0, "max": "x"},)"                            // skipped
          << R"({"id": "f", "min": -1, "max": 1, "name": 3, "unit": "dB"}])";
    // The values in the hello go through the new specs: "c" 0.6 rounds to choice 1, "f" 9 is cut
    // to its maximum of 1, "zz" has no spec, and "d" is a text and so keeps its default. The name
    // is 250 characters between two pairs of spaces.
    specs << R"(, "params": {"c": 0.6, "f": 9, "zz": 1, "d": "7"}, "trackName": "  )" << juce::String::repeatedString ("ab", 125) << "  \"";
    specs << R"(, "sampleRate": 44100, "processing": "yes")";
    const auto r = add (session, "one", specs);
    ASSERT_EQ (r.id, "one");

    const auto record = *session.find ("one");
    juce::StringArray ids;
    for (const auto& s : record.specs)
        ids.add (s.id);
    // Shows the survivors in the order sent. A range where both ends are equal, as in "b", is
    // valid; one with its ends reversed, as in "a", is not.
    EXPECT_EQ (ids.joinIntoString (","), "b,c,d,f");
    EXPECT_EQ (record.findSpec ("c")->defaultValue, 1.0);
    EXPECT_EQ (record.findSpec ("d")->defaultValue, 0.0);
    EXPECT_EQ (record.findSpec ("f")->name, "f") << "a name that is not a string falls back to the id";
    EXPECT_EQ (record.params.at ("c"), 1.0);
    EXPECT_EQ (record.params.at ("f"), 1.0);
    EXPECT_EQ (record.params.at ("d"), 0.0);
    EXPECT_EQ (record.reportCounts.count ("d"), 0u) << "a value that is not a number is not a report";
    // A value delivered with the hello counts as a first report, just like one that arrives later
    // through updateParams.
    EXPECT_EQ (record.reportCounts.at ("c"), 1u);
    EXPECT_EQ (record.params.count ("zz"), 0u);
    // Trimming has to come before the cut to 200. Cutting first would keep the two leading spaces
    // and leave 198 letters once they were trimmed.
    EXPECT_EQ (record.trackName.length(), 200);
    EXPECT_TRUE (record.trackName.startsWith ("abab"));
    EXPECT_EQ (record.sampleRate, 44100.0);
    // The text "yes" is not taken for true; a field of the wrong type leaves the instance as not
    // processing.
    EXPECT_FALSE (record.processing);
}

TEST (Session, TakesAtMost256Specs)
{
    Session session;
    juce::String specs = R"("paramSpec": [)";
    // Sends p0 to p299. The cut keeps the first 256, so the last one left is p255, and the surplus
    // does not make the hello fail.
    for (int i = 0; i < 300; ++i)
        specs << (i > 0 ? "," : "") << R"({"id": "p)" << i << R"(", "min": 0, "max": 1})";
    specs << "]";
    add (session, "many", specs);
    const auto record = *session.find ("many");
    ASSERT_EQ (record.specs.size(), 256u);
    EXPECT_EQ (record.specs.back().id, "p255");
}

TEST (Session, IdentityConflictOnlyWhileTheOtherConnectionIsOpen)
{
    Session session;
    auto first = add (session, "dup");
    // Gives the first record some state, so that the takeover below can show that none of it is
    // carried over.
    session.updateMetrics ("dup", parseJson (R"({"lufsS": -14})"));

    bool conflict = false;
    auto second = std::make_shared<RecordingConnection>();
    EXPECT_TRUE (session.registerInstance (hello ("dup"), second, &conflict).isEmpty());
    EXPECT_TRUE (conflict);
    EXPECT_EQ (session.find ("dup")->connection, first.connection) << "the existing record stays untouched";

    const auto before = session.registrationCounter();
    // A closed owner loses its claim to the id without removeInstance having been called, so a
    // plug-in that reconnects does not have to wait for its old record to be cleared.
    first.connection->open = false;
    EXPECT_EQ (session.registerInstance (hello ("dup"), second, &conflict), "dup");
    // The flag still holds true from the refused attempt, so this also proves that a successful
    // registration resets it.
    EXPECT_FALSE (conflict);
    const auto record = *session.find ("dup");
    EXPECT_EQ (record.connection, second);
    EXPECT_EQ (record.registrationSerial, before + 1);
    EXPECT_TRUE (record.metrics.isVoid()) << "a new registration starts from scratch";

    // The same connection may register its id again.
    EXPECT_EQ (session.registerInstance (hello ("dup"), second, &conflict), "dup");
}

// Removal names both the id and the connection. A late goodbye from a connection that has been
// replaced must not delete the record of its successor.
TEST (Session, RemoveOnlyFromTheOwningConnection)
{
    Session session;
    auto a = add (session, "a");
    RecordingConnection stranger;
    session.removeInstance ("a", &stranger);
    EXPECT_TRUE (session.find ("a").has_value());
    session.removeInstance ("a", a.connection.get());
    EXPECT_FALSE (session.find ("a").has_value());

    auto console = std::make_shared<RecordingConnection>();
    // Consoles follow the same ownership rule. They are checked through sendTo, which returns
    // false once the id is gone.
    session.registerConsole ("watcher", console);
    EXPECT_TRUE (session.sendTo ("watcher", json::object ({ { "type", "x" } })));
    session.removeInstance ("watcher", console.get());
    EXPECT_FALSE (session.sendTo ("watcher", json::object ({ { "type", "x" } })));
}

TEST (Session, ParameterReportsAreClampedAndCounted)
{
    Session session;
    add (session, "p");
    // 40 is above the maximum of 24 and gets clamped, and mode 1.4 rounds to choice 1. "nope" has
    // no spec and "D" is a text, so neither leaves a trace.
    session.updateParams ("p", parseJson (R"({"outputGain": 40, "mode": 1.4, "nope": 3, "key": "D"})"));
    session.updateParams ("p", parseJson (R"({"outputGain": -3, "mode": true})"));
    // An unknown instance and a report that is no object are both ignored. The count of 2 below
    // shows that neither reached the record of "p".
    session.updateParams ("other", parseJson (R"({"outputGain": 1})"));
    session.updateParams ("p", juce::var ("not an object"));

    const auto r = *session.find ("p");
    EXPECT_EQ (r.params.at ("outputGain"), -3.0);
    EXPECT_EQ (r.reportCounts.at ("outputGain"), 2u);
    EXPECT_EQ (r.params.at ("mode"), 1.0);
    // The role follows from the mode parameter: choice 1 is "Track".
    EXPECT_EQ (r.role(), Role::Track);
    EXPECT_EQ (r.reportCounts.count ("key"), 0u) << "a text is not a reported value";
    EXPECT_EQ (r.params.count ("nope"), 0u);
}

TEST (Session, MetricsMergeAndMarkProcessingOnce)
{
    Session session;
    add (session, "m");
    // Taken after the registration, so any further rise must come from the metrics reports.
    const auto serial = session.registrationCounter();
    session.updateMetrics ("m", parseJson (R"({"lufsS": -14, "peak": -1, "processing": false})"));
    EXPECT_FALSE (session.find ("m")->processing);

    // A var holding an object shares it when copied, so merging in place would turn the -14 in
    // this copy into -12. The merge has to build a new object.
    const auto firstCopy = session.find ("m")->metrics;
    session.updateMetrics ("m", parseJson (R"({"lufsS": -12, "processing": true})"));
    session.updateMetrics ("m", parseJson (R"({"processing": false})"));

    const auto r = *session.find ("m");
    EXPECT_TRUE (r.processing) << "processing never returns to false";
    // The serial is stamped at the first true alone. The earlier false and the later false leave
    // the counter where it was, hence exactly one step.
    EXPECT_EQ (r.processingSerial, serial + 1);
    EXPECT_EQ (session.registrationCounter(), serial + 1);
    EXPECT_EQ (static_cast<double> (r.metrics["lufsS"]), -12.0);
    EXPECT_EQ (static_cast<double> (r.metrics["peak"]), -1.0) << "keys a report leaves out keep their value";
    EXPECT_GT (r.metricsAt, 0);
    EXPECT_EQ (static_cast<double> (firstCopy["lufsS"]), -14.0) << "copies handed out earlier never change";
}

TEST (Session, CaptureStatusNeedsABooleanArmed)
{
    Session session;
    add (session, "c");
    // Without a true boolean for "armed" the whole status is dropped, including the valid
    // "seconds".
    session.updateCaptureStatus ("c", parseJson (R"({"armed": "yes", "seconds": 3})"));
    EXPECT_FALSE (session.find ("c")->capture.has_value());
    session.updateCaptureStatus ("c", parseJson (R"({"armed": true, "seconds": 3.5, "droppedBlocks": "many", "indexFile": "/tmp/i.json"})"));
    const auto status = *session.find ("c")->capture;
    EXPECT_TRUE (status.armed);
    EXPECT_EQ (status.seconds, 3.5);
    // Once "armed" is valid, the other fields are read leniently: the text "many" becomes 0 and
    // the absent error becomes an empty text.
    EXPECT_EQ (status.droppedBlocks, 0.0);
    EXPECT_EQ (status.indexFile, "/tmp/i.json");
    EXPECT_EQ (status.error, "");
    EXPECT_GT (status.at, 0);
    session.updateCaptureStatus ("c", parseJson (R"({"armed": false, "error": "The capture folder lies outside."})"));
    EXPECT_EQ (session.find ("c")->capture->error, "The capture folder lies outside.");
}

// Unlike reports from the plug-in, values written this way are neither clamped nor matched against
// the specs: 99 goes out although outputGain ends at 24, and "unknown" goes out without a spec.
TEST (Session, ApplyParamsSendsEveryValueUnchecked)
{
    Session session;
    auto r = add (session, "w");
    EXPECT_TRUE (session.applyParams ("w", { { "outputGain", 99.0 }, { "unknown", 2.0 } }));
    EXPECT_FALSE (session.applyParams ("ghost", { { "outputGain", 1.0 } }));
    const auto sent = r.connection->messagesOfType ("set_params");
    // Both values travel in a single message, so the plug-in receives them together.
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (juce::JSON::toString (sent[0], true), R"({"type": "set_params", "params": {"outputGain": 99.0, "unknown": 2.0}})");
    EXPECT_EQ (session.find ("w")->params.at ("outputGain"), 99.0);

    // The connection stays open and merely reports failure, which shows that the result of
    // applyParams depends on the send and not just on finding the instance.
    r.connection->failSends = true;
    EXPECT_FALSE (session.applyParams ("w", { { "outputGain", 1.0 } }));
}

TEST (Session, ConfirmedWriteWithoutAnyReportFallsBack)
{
    Session session;
    add (session, "w");
    // Gives outputGain a reported value to fall back to. "key" gets none, so the two parameters
    // take different paths once the write goes unconfirmed.
    session.updateParams ("w", parseJson (R"({"outputGain": 2})"));

    // With a wait of 0 no report can arrive in time, which makes the fallback testable without a
    // second thread. The message was still sent, so applied is true.
    const auto zero = session.applyParamsConfirmed ("w", { { "outputGain", 6.0 }, { "key", 3.0 } }, 0);
    EXPECT_TRUE (zero.applied);
    EXPECT_EQ (zero.unconfirmed.joinIntoString (","), "key,outputGain");
    const auto r = *session.find ("w");
    EXPECT_EQ (r.params.at ("outputGain"), 2.0) << "back to the last reported value";
    EXPECT_EQ (r.params.at ("key"), 0.0) << "never reported: back to the value before the write";

    const auto unknown = session.applyParamsConfirmed ("nobody", { { "outputGain", 1.0 } }, 1000);
    EXPECT_FALSE (unknown.applied);
    // Nothing was sent, so nothing can be unconfirmed; a caller has to look at applied before
    // reading an empty list as success.
    EXPECT_TRUE (unknown.unconfirmed.isEmpty());
}

TEST (Session, ConfirmedWriteWaitsForTheReport)
{
    Session session;
    add (session, "w");
    // Plays the plug-in: the main thread is blocked inside the write, so the report has to come
    // from elsewhere. The delay lets the write begin first, since a report should answer it and
    // not precede it.
    std::thread plugin ([&]
    {
        // Report a value close enough to the requested one (tolerance 0.24 dB on a 48 dB range)
        // and another choice than the requested one.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        session.updateParams ("w", parseJson (R"({"outputGain": 6.2, "key": 4, "unasked": 1})"));
    });
    const auto outcome = session.applyParamsConfirmed ("w", { { "outputGain", 6.0 }, { "key", 3.0 } }, 2000);
    // Joined before the assertions, because destroying a thread that is still joinable ends the
    // whole program.
    plugin.join();
    EXPECT_TRUE (outcome.applied);
    // outputGain is off by 0.2, inside the tolerance of 0.24, and counts as confirmed. Choices get
    // no such leeway: 4 is not 3.
    EXPECT_EQ (outcome.unconfirmed.joinIntoString (","), "key");
    const auto r = *session.find ("w");
    EXPECT_EQ (r.params.at ("key"), 4.0) << "an unconfirmed choice falls back to what the plug-in reported";
    // The record keeps the 6.2 that was reported, not the 6.0 that was asked for, even though the
    // write was confirmed.
    EXPECT_NEAR (r.params.at ("outputGain"), 6.2, 1e-12);
}

TEST (Session, ConfirmedWriteEndsWhenTheInstanceGoes)
{
    Session session;
    auto r = add (session, "w");
    std::thread leaver ([&]
    {
        // Leaves the write time to send its message and start waiting before the instance
        // disappears.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        session.removeInstance ("w", r.connection.get());
    });
    // A wait far longer than this test: only the instance leaving can end it.
    auto write = std::async (std::launch::async, [&] {
        // One hour in milliseconds. It runs as a separate task so that the test can give up after
        // 30 seconds instead of sitting out the wait.
        return session.applyParamsConfirmed ("w", { { "outputGain", 1.0 }, { "mode", 2.0 } }, 3600000);
    });
    const auto ended = write.wait_for (std::chrono::seconds (30));
    // Must come before the ASSERT, which returns from the test on failure and would otherwise
    // destroy a joinable thread.
    leaver.join();
    ASSERT_EQ (ended, std::future_status::ready);
    const auto outcome = write.get();
    // The message went out before the instance left, so the write counts as applied while both
    // values remain unconfirmed.
    EXPECT_TRUE (outcome.applied);
    EXPECT_EQ (outcome.unconfirmed.joinIntoString (","), "mode,outputGain");
}

// A console can be reached by its id through sendTo, but broadcast passes it over. Code that wants
// a console to see a broadcast must send it a copy.
TEST (Session, BroadcastReachesInstancesOnly)
{
    Session session;
    auto a = add (session, "a");
    auto b = add (session, "b");
    auto console = std::make_shared<RecordingConnection>();
    session.registerConsole ("con", console);
    session.broadcast (json::object ({ { "type", "ping" } }));
    EXPECT_EQ (a.connection->messagesOfType ("ping").size(), 1u);
    EXPECT_EQ (b.connection->messagesOfType ("ping").size(), 1u);
    EXPECT_TRUE (console->messagesOfType ("ping").empty());
    EXPECT_TRUE (session.sendTo ("con", json::object ({ { "type", "ping" } })));
    EXPECT_EQ (console->messagesOfType ("ping").size(), 1u);
}

TEST (Session, SortedByTrackNameThenId)
{
    Session session;
    add (session, "z", R"("trackName": "beat")");
    add (session, "b", R"("trackName": "Lead")");
    add (session, "a", R"("trackName": "lead")");
    add (session, "y", R"("trackName": "")");
    juce::StringArray order;
    for (const auto& i : session.instances())
        order.add (i.id);
    // The empty name comes first, then "beat". "lead" and "Lead" compare equal without regard to
    // case, so the ids put a before b; a case-sensitive sort would have placed "Lead" ahead of
    // "beat".
    EXPECT_EQ (order.joinIntoString (","), "y,z,a,b");
    EXPECT_EQ (session.findByTrack ("  LEAD ").size(), 2u);
    // A role narrows the search further. Neither match ever reported a mode that would make it a
    // master.
    EXPECT_EQ (session.findByTrack ("lead", Role::Master).size(), 0u);
}

// A ghost is a record left behind on a track where another instance has since started processing.
// Counted in steps of the shared counter, ghost registers at 1, other at 2, unnamed at 3, real at
// 4, real starts processing at 5 and late registers at 6. So ghost (1 before 5) is one and late (6
// after 5) is not.
TEST (Session, GhostRule)
{
    Session session;
    add (session, "ghost", R"("trackName": "Lead")");
    add (session, "other", R"("trackName": "Beat")");
    add (session, "unnamed", R"("trackName": "")");
    add (session, "real", R"("trackName": "lead")");
    session.updateMetrics ("real", parseJson (R"({"processing": true})"));

    EXPECT_TRUE (session.isGhost ("ghost")) << "same track, registered before the other started processing";
    EXPECT_FALSE (session.isGhost ("other")) << "another track";
    EXPECT_TRUE (session.isGhost ("unnamed")) << "an empty name is a ghost regardless";
    EXPECT_FALSE (session.isGhost ("real")) << "a processing record is never a ghost";
    EXPECT_FALSE (session.isGhost ("unknown"));

    add (session, "late", R"("trackName": "Lead")");
    EXPECT_FALSE (session.isGhost ("late")) << "registered after the other started processing";

    juce::StringArray live;
    for (const auto& i : session.liveInstances())
        live.add (i.id);
    // The list keeps the order of instances(): Beat first, then the two Lead records by id. ghost
    // and unnamed are left out.
    EXPECT_EQ (live.joinIntoString (","), "other,late,real");
}

// GarageBand instances are meant to agree on one song id. An id that a plug-in brings along is
// asserted, one that the session makes up is created, and an empty one asks to be given an id.
TEST (Session, SongIdsOfGarageBandInstances)
{
    {
        Session session;
        auto a = add (session, "a", R"("host": "garageband", "songId": "song-1")");
        // The trailing space and the capitals check that the host name is trimmed and compared
        // without regard to case.
        auto b = add (session, "b", R"("host": "GarageBand ", "songId": "")");
        const auto sent = b.connection->messagesOfType ("song_id");
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0]["songId"].toString(), "song-1");
        EXPECT_TRUE (a.connection->messagesOfType ("song_id").empty());
        EXPECT_EQ (session.garageBandSongId(), "song-1");
        EXPECT_TRUE (session.isGarageBand());
        // The id was handed to b, so it must not count as asserted by b; otherwise it would carry
        // the same weight as one the plug-in brought itself.
        EXPECT_FALSE (session.find ("b")->songIdFromPlugin);
    }
    {
        Session session;
        auto a = add (session, "a", R"("host": "garageband", "songId": "one")");
        auto b = add (session, "b", R"("host": "garageband", "songId": "two")");
        EXPECT_TRUE (a.connection->messagesOfType ("song_id").empty());
        EXPECT_TRUE (b.connection->messagesOfType ("song_id").empty()) << "two asserted ids tie and both stay";
    }
    {
        Session session;
        auto a = add (session, "a", R"("host": "garageband", "songId": "")");
        auto b = add (session, "b", R"("host": "garageband", "songId": "")");
        auto c = add (session, "c", R"("host": "garageband")");
        // With nobody asserting an id, the session creates one and gives the same to both askers.
        const auto created = session.find ("a")->songId;
        EXPECT_EQ (created.length(), 36);
        EXPECT_EQ (created, created.toLowerCase());
        EXPECT_EQ (session.find ("b")->songId, created);
        EXPECT_TRUE (c.connection->messagesOfType ("song_id").empty()) << "reports no song id at all";

        auto d = add (session, "d", R"("host": "garageband", "songId": "asserted")");
        const auto toA = a.connection->messagesOfType ("song_id");
        ASSERT_FALSE (toA.empty());
        // Looks at the last message, since an earlier one may have carried the created id.
        EXPECT_EQ (toA.back()["songId"].toString(), "asserted") << "an asserted id replaces a created one";
        EXPECT_EQ (session.garageBandSongId(), "asserted");
    }
    {
        Session session;
        add (session, "g", R"("host": "garageband")");
        add (session, "l", R"("host": "logic")");
        // A Logic instance that is not a ghost is enough to say no, even next to a GarageBand one.
        EXPECT_FALSE (session.isGarageBand());
    }
    {
        // A Logic instance left behind on the track a GarageBand one now plays
        // does not make the song a Logic one; plug-ins of other hosts count for neither.
        Session session;
        add (session, "stale", R"("host": "logic", "trackName": "Lead")");
        add (session, "other", R"("host": "other", "trackName": "Beat")");
        EXPECT_FALSE (session.isGarageBand());
        add (session, "g", R"("host": "garageband", "trackName": "lead")");
        EXPECT_FALSE (session.isGarageBand()) << "the Logic instance is no ghost until the other processes";
        session.updateMetrics ("g", parseJson (R"({"processing": true})"));
        // Processing on "lead" turns the stale Logic record on "Lead" into a ghost, which takes
        // away its vote. Nothing about that record itself has changed.
        EXPECT_TRUE (session.isGarageBand());
    }
}
