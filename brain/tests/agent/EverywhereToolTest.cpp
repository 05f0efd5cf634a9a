/*
 * Runs the add_veskeq_everywhere tool against a fake Logic and checks its report, its progress
 * lines and the changes it records, then takes inserts out again through restore(). Inserting a
 * plug-in fires a callback of the fake, and the rig answers it by connecting a new instance to the
 * session, which is what the tool waits for; a test can make that happen at once, late or not at
 * all. Tracks, connection choices and wait times have to be set before run(), since the tool and
 * the callbacks read them during the call. Changes and progress lines pile up in the rig over
 * several runs, so most cases that count them use a fresh one.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// The fake Logic with a few strips that misbehave, chosen by track name: inserts
// on tracks whose name begins with "x" fail, "ghost" reports an insert it does
// not show, "noread" cannot be read back after the insert.
class ScriptedLogic : public FakeLogicSession
{
public:
    // Both scripted results return before the base class is called, so the strip stays as it was
    // and no instance connects. A name starting with "x" gives a plain failure; "ghost" claims
    // success in slot 2, which only a later look at the strip can disprove.
    LogicInsert insertVeskEqInFirstFreeSlot (int index) override
    {
        const auto name = nameAt (index);
        if (name.startsWith ("x"))
            return { false, "Logic did not answer.", 0 };
        if (name == "ghost")
            return { true, {}, 2 };
        return FakeLogicSession::insertVeskEqInFirstFreeSlot (index);
    }

    LogicPluginList listPlugins (int index) override
    {
        // Only looks at "noread" are counted, because the name is tested first. The first look,
        // before the insert, succeeds; the second, which reads the slots back, fails; later ones
        // work again.
        if (nameAt (index) == "noread" && ++noreadLooks == 2)
            return { false, "The strip went away.", {}, {} };
        return FakeLogicSession::listPlugins (index);
    }

    LogicTrackList listTracks() override
    {
        auto list = FakeLogicSession::listTracks();
        // The tracks that remain keep their own indexes, so hiding one leaves a gap in the
        // numbering. The default of -1 matches no track in these tests.
        std::erase_if (list.tracks, [this] (const LogicTrack& t) { return t.index == hidden; });
        return list;
    }

    int hidden = -1; // a track Logic leaves out of its list

private:
    // An index out of range, such as the -1 that stands for the Stereo Out, gives an empty name,
    // which none of the scripted cases match. It reads tracks() and not listTracks(), so a hidden
    // track still has its name.
    juce::String nameAt (int index) const
    {
        const auto all = tracks();
        return index >= 0 && index < (int) all.size() ? all[(size_t) index].name : juce::String();
    }

    int noreadLooks = 0;
};

// Slots are listed from the top of the strip, and an empty text is a free slot. The last argument
// is what the strip says about being audio: false means it has no record button, while leaving it
// out says nothing either way.
FakeLogicSession::Track track (const juce::String& name, std::vector<juce::String> slots = {},
                               const juce::String& type = "audio", std::optional<bool> audio = std::nullopt)
{
    FakeLogicSession::Track t;
    t.name = name;
    t.slots = std::move (slots);
    t.type = type;
    t.audio = audio;
    return t;
}

// A tool desk over the scripted Logic, where each VeskEQ inserted on a track
// connects at once, connects late or never, as the test says.
struct EverywhereRig
{
    enum class Connects
    {
        atOnce,
        late,
        never
    };

    vesk::testing::TempFolder support;
    Session session;
    FakeLogicMixer mixer;
    ScriptedLogic logic;
    // Declared after the session, the mixer, Logic and the folder, because it is built from all
    // four.
    EngineerTools tools { session, mixer, logic, support.path(), fastTiming() };
    ChangeSet changes;
    juce::StringArray progress;
    std::map<juce::String, Connects> connects; // by track name; at once when not listed
    std::vector<std::thread> lateOnes;
    // Numbers the new instances "new1", "new2" and so on in order of insertion. It also counts up
    // for a track that never connects, so numbers can be missing from the session.
    int made = 0;

    EverywhereRig()
    {
        logic.setProject (LogicProject { "Song", "/Users/me/Song.logicx" });
        // Far longer than the 40 ms a late instance takes, so a late one still counts as
        // connected. Tests in which something never connects cut the wait down, as it then runs to
        // its end.
        tools.environment().timing.instanceWaitMs = 2000;
        tools.environment().timing.outputConnectMs = 2000;
        // Runs inside the tool's insert call. Looking the name up with count() first keeps
        // unlisted tracks from being added to the map.
        logic.onVeskEqSlotted = [this] (const FakeLogicSession::Track& t) {
            const auto how = connects.count (t.name) > 0 ? connects[t.name] : Connects::atOnce;
            const auto id = "new" + juce::String (++made);
            if (how == Connects::atOnce)
                connect (session, id, t.name, 0);
            else if (how == Connects::late)
                lateOnes.emplace_back ([this, id, name = t.name] {
                    std::this_thread::sleep_for (std::chrono::milliseconds (40));
                    connect (session, id, name, 0);
                });
        };
        // Connects in mode 1, which is not yet the Master role. The first test finds Role::Master
        // on it afterwards, so the switch must come from the tool's master preparation.
        logic.onOutputInsert = [this] { connect (session, "out", "Stereo Out", 1); };
    }

    // The late threads use the session, so they are joined before any member goes away. Destroying
    // a thread that is still joinable would also end the whole process.
    ~EverywhereRig()
    {
        for (auto& t : lateOnes)
            t.join();
    }

    // With no arguments the tool makes a real run that includes the Stereo Out. A null cancel flag
    // means the run cannot be stopped.
    juce::var run (const juce::String& args = "{}", const std::atomic<bool>* cancelled = nullptr)
    {
        return tools.call ("add_veskeq_everywhere", json (args), changes,
                           [this] (const juce::String& t) { progress.add (t); }, cancelled);
    }

    juce::String statuses (const juce::var& result) const
    {
        juce::StringArray out;
        for (const auto& row : *result["tracks"].getArray())
            out.add (row["status"].toString());
        return out.joinIntoString (" ");
    }
};

const juce::String outputNote = "It is in Master mode, where it does nothing audible until it is tuned.";
const juce::String sharedNote = "Several tracks share this name, so its connection is matched by name only.";
const juce::String notConnectedNote =
    "It is inserted but has not connected to the brain yet; Logic may need a moment, or playing the song once.";
} // namespace

TEST (VeskEqEverywhere, PutsItOnEveryAudioTrackAndTheStereoOutAndUndoTakesOutExactlyThose)
{
    EverywhereRig rig;
    // Each track brings out one outcome. Lead already has a plug-in, so VeskEQ lands in slot 2 and
    // not at the top; Bass has it under a shortened label; Bus 1, Master, FX and Drummer are
    // skipped, each for a reason of its own; Keys is of unknown type but takes the insert.
    rig.logic.setTracks ({ track ("Lead", { "Channel EQ" }),
                           track ("Bass", { "Vesk" }), // a label Logic cut short
                           track ("Bus 1", {}, "other"),
                           track ("Master"),
                           track ("Keys", {}, "unknown"),
                           track ("FX", {}, "unknown", false),
                           track ("Drummer", {}, "midi") });
    rig.connects["Keys"] = EverywhereRig::Connects::late;

    const auto result = rig.run();
    // The summary counts the output along with the tracks: Lead, Keys and the Stereo Out make 3
    // inserted, Bass is the 1 that had it, and Bus 1, Master, FX and Drummer are the 4 skipped.
    const auto expected = json (R"({
      "preview": false,
      "summary": "3 inserted, 1 already had it, 4 skipped.",
      "tracks": [
        {"track": "Lead", "status": "inserted", "index": 0, "slot": 2, "connected": true, "notFirst": true,
         "note": "VeskEQ is in slot 2, below Channel EQ. Logic's export bypasses every plug-in, so the capture is the track as it was before Channel EQ, while VeskEQ will hear what that plug-in sends it; the analysis and the offline mix render ignore that difference. Moving VeskEQ to the top of the strip by hand makes them agree."},
        {"track": "Bass", "status": "already_there", "index": 1, "slot": 1},
        {"track": "Bus 1", "status": "skipped", "index": 2,
         "note": "No record-enable button: an aux, bus, folder or summing stack. Its audio comes from the tracks feeding it, which carry their own VeskEQ."},
        {"track": "Master", "status": "skipped", "index": 3, "note": "This is the Stereo Out; it is handled with the output below."},
        {"track": "Keys", "status": "inserted", "index": 4, "slot": 1, "connected": true},
        {"track": "FX", "status": "skipped", "index": 5,
         "note": "Its channel strip has no record button: an aux, bus, folder or summing stack. Its audio comes from the tracks feeding it, which carry their own VeskEQ."},
        {"track": "Drummer", "status": "skipped", "index": 6, "note": "A midi track, not audio."}
      ],
      "output": {"track": "Stereo Out", "status": "inserted", "slot": 1, "connected": true,
                 "note": "It is in Master mode, where it does nothing audible until it is tuned."},
      "notFirst": "Lead",
      "undo": "Undo takes out exactly the VeskEQs this inserted and nothing else."
    })");
    EXPECT_EQ (text (result), text (expected));
    // Bus 1, Master and Drummer get no line, since the track list alone rules them out, while FX
    // does because its strip has to be looked at. The wait covers Lead and Keys together, after
    // the last track, and the Stereo Out comes after that wait.
    EXPECT_EQ (rig.progress, juce::StringArray ({ "VeskEQ on Lead (1 of 5)...", "VeskEQ on Bass (2 of 5)...",
                                                  "VeskEQ on Keys (3 of 5)...", "VeskEQ on FX (4 of 5)...",
                                                  "Waiting for 2 VeskEQs to connect...",
                                                  "Inserting VeskEQ on the Stereo Out..." }));
    EXPECT_EQ (rig.session.find ("out")->role(), Role::Master);

    // One kind-6 Change per insert, the Stereo Out's included; the master preparation's own is dropped.
    juce::StringArray recorded;
    // The paramId is "index:slot", with the track index counted from 0 and the slot from 1, so
    // "0:2" is the second slot of the first track. The Stereo Out is not in the track list and has
    // index -1.
    for (const auto& c : rig.changes.changes())
    {
        EXPECT_EQ (c.kind, ChangeKind::logicTrackPlugin);
        EXPECT_EQ (c.targetLabel, "Logic" + dot() + c.logicTrack);
        recorded.add (c.logicTrack + " " + c.paramId + " " + c.toDisplay.toString());
    }
    EXPECT_EQ (recorded, juce::StringArray ({ "Lead 0:2 inserted in slot 2", "Keys 4:1 inserted in slot 1",
                                              "Stereo Out -1:1 inserted in slot 1" }));

    // Each restore hands back the reverse change, which serves as the redo: it starts from
    // "inserted in slot 2" and ends at "removed".
    for (const auto& c : rig.changes.changes())
    {
        const auto undone = rig.tools.restore (c);
        ASSERT_TRUE (undone.restored.has_value()) << undone.error;
        EXPECT_EQ (undone.restored->toDisplay.toString(), "removed");
        EXPECT_EQ (undone.restored->fromDisplay.toString(), c.toDisplay.toString());
    }
    const auto after = rig.logic.tracks();
    // Taking a plug-in out leaves an empty slot and does not shorten the list, so what stood
    // beside it keeps its place.
    EXPECT_EQ (after[0].slots, std::vector<juce::String> ({ "Channel EQ", "" }));
    EXPECT_EQ (after[1].slots, std::vector<juce::String> ({ "Vesk" })) << "the VeskEQ that was there stays";
    EXPECT_EQ (after[4].slots, std::vector<juce::String> ({ "" }));
    EXPECT_EQ (rig.logic.outputRemovals(), 1);
}

TEST (VeskEqEverywhere, StopsAfterThreeFailuresInARow)
{
    struct Case
    {
        const char* name;
        std::vector<FakeLogicSession::Track> tracks;
        juce::String statuses;
        juce::String summary;
    };
    // The count of failures goes back to zero when a strip was reached and dealt with: an insert,
    // a VeskEQ found there, or a strip found to have no record button. In the second case it runs
    // 1, 2, 0, 1, 2, 0, so Bass is still tried. Rows ruled out by type or name leave the count
    // alone, so in the fourth case it runs 1, 2, 2, 2, 3 and Bass is not attempted.
    const Case cases[] = {
        { "three failed inserts stop the rest",
          { track ("x1"), track ("x2"), track ("x3"), track ("Keys"), track ("Bass") },
          "failed failed failed not_attempted not_attempted",
          "0 inserted, 0 already had it, 0 skipped, 3 failed, 2 not attempted." },
        { "an insert between failures starts the count again",
          { track ("x1"), track ("x2"), track ("Keys"), track ("x3"), track ("x4"), track ("Bass") },
          "failed failed inserted failed failed inserted", "2 inserted, 0 already had it, 0 skipped, 4 failed." },
        { "so does VeskEQ already there, and a strip without a record button",
          { track ("x1"), track ("x2"), track ("Keys", { "VeskEQ" }), track ("x3"), track ("x4"),
            track ("FX", {}, "unknown", false), track ("x5"), track ("Bass") },
          "failed failed already_there failed failed skipped failed inserted",
          "1 inserted, 1 already had it, 1 skipped, 5 failed." },
        { "a bus or the Stereo Out in the list does not",
          { track ("x1"), track ("x2"), track ("Bus", {}, "other"), track ("Stereo Out"), track ("x3"), track ("Bass") },
          "failed failed skipped skipped failed not_attempted",
          "0 inserted, 0 already had it, 2 skipped, 3 failed, 1 not attempted." },
        { "an insert the strip does not show counts as failed",
          { track ("x1"), track ("ghost"), track ("x2"), track ("Bass") }, "failed failed failed not_attempted",
          "0 inserted, 0 already had it, 0 skipped, 3 failed, 1 not attempted." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EverywhereRig rig;
        rig.logic.setTracks (c.tracks);
        // Leaves the Stereo Out aside, so the summary counts only the tracks of the case.
        const auto result = rig.run (R"({"include_output": false})");
        EXPECT_EQ (rig.statuses (result), c.statuses);
        EXPECT_EQ (result["summary"].toString(), c.summary);
        EXPECT_FALSE (result.hasProperty ("output"));
        for (const auto& row : *result["tracks"].getArray())
            if (row["status"] == "not_attempted")
            {
                EXPECT_EQ (row["note"].toString(), "Stopped after 3 failures in a row.");
            }
    }

    // The insert Logic reported done is recorded even when the strip does not show it.
    EverywhereRig rig;
    rig.logic.setTracks ({ track ("ghost") });
    const auto result = rig.run (R"({"include_output": false})");
    EXPECT_EQ (result["tracks"][0]["error"].toString(),
               "Logic reported the insert done, but the strip does not show VeskEQ. It may be there under another "
               "label; check the track.");
    // The row says failed, yet the change is kept with the slot Logic reported, so an undo can
    // still look for the plug-in. Here the strip holds none, and the undo ends as "already
    // removed" and not as an error.
    ASSERT_EQ (rig.changes.size(), 1u);
    EXPECT_EQ (rig.changes.changes()[0].paramId, "0:2");
    EXPECT_EQ (rig.tools.restore (rig.changes.changes()[0]).restored->toDisplay.toString(), "already removed");
}

TEST (VeskEqEverywhere, PreviewChangesNothing)
{
    EverywhereRig rig;
    // Lead has two slots taken, so its VeskEQ would go to slot 3; Bass is empty and would get slot
    // 1.
    rig.logic.setTracks ({ track ("Lead", { "Channel EQ", "Compressor" }), track ("Bass"), track ("Keys", { "VeskEQ" }) });

    auto result = rig.run (R"({"preview": true, "include_output": false})");
    EXPECT_EQ (text (result), text (json (R"({
      "preview": true,
      "summary": "Nothing was changed. 2 would get VeskEQ, 1 already had it, 0 skipped.",
      "tracks": [
        {"track": "Lead", "status": "would_insert", "index": 0, "slot": 3, "notFirst": true,
         "note": "VeskEQ is in slot 3, below Channel EQ, Compressor. Logic's export bypasses every plug-in, so the capture is the track as it was before Channel EQ, Compressor, while VeskEQ will hear what that plug-in sends it; the analysis and the offline mix render ignore that difference. Moving VeskEQ to the top of the strip by hand makes them agree."},
        {"track": "Bass", "status": "would_insert", "index": 1, "slot": 1},
        {"track": "Keys", "status": "already_there", "index": 2, "slot": 1}
      ],
      "notFirst": "Lead"
    })")));
    EXPECT_EQ (rig.progress[0], "Checking Lead (1 of 3)...");
    EXPECT_TRUE (rig.changes.empty());
    // Reading the strips is allowed in a preview; what must not appear is any call that inserts.
    for (const auto& call : rig.logic.calls())
        EXPECT_FALSE (call.startsWith ("insert")) << call;

    // The Stereo Out in a preview is only looked at.
    struct Case
    {
        const char* name;
        bool there;
        bool refused;
        juce::String output;
    };
    // A Stereo Out that cannot be read gives a failed output row, and the preview as a whole still
    // returns its result.
    const Case cases[] = {
        { "missing", false, false, R"({"track": "Stereo Out", "status": "would_insert"})" },
        { "there", true, false, R"({"track": "Stereo Out", "status": "already_there"})" },
        { "unreadable", false, true,
          R"({"track": "Stereo Out", "status": "failed", "error": "Could not read the Stereo Out's plug-in slots."})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.logic.setOutputVeskEq (c.there);
        // Refuses one call only, so the refusal is used up by the run below.
        if (c.refused)
            rig.logic.refuseNext ("outputHasVeskEq", "No answer.");
        result = rig.run (R"({"preview": true})");
        EXPECT_EQ (text (result["output"]), text (json (c.output)));
        EXPECT_FALSE (result.hasProperty ("undo"));
        EXPECT_EQ (rig.logic.outputInserts(), 0);
    }
}

TEST (VeskEqEverywhere, GivesEachSharedNameItsOwnNewInstance)
{
    EverywhereRig rig;
    // The three names differ only in case and a leading space, and the shared-name note shows that
    // they are treated as one.
    rig.logic.setTracks ({ track ("Vox"), track (" vox"), track ("Vox") });
    // The key is the exact name, so only the second track stays unconnected. The inserts on tracks
    // 0 and 2 connect as "new1" and "new3", which leaves two new instances for three rows.
    rig.connects[" vox"] = EverywhereRig::Connects::never;
    // One of the three never connects, so this wait always runs out and is kept short.
    rig.tools.environment().timing.instanceWaitMs = 60;
    connect (rig.session, "before", "Vox", 0); // there before the insert: never counts as new

    const auto result = rig.run (R"({"include_output": false})");
    const auto& rows = *result["tracks"].getArray();
    ASSERT_EQ (rows.size(), 3);
    // Two new instances for three inserts: the first two rows claim them in order.
    EXPECT_TRUE ((bool) rows[0]["connected"]);
    EXPECT_TRUE ((bool) rows[1]["connected"]);
    // The row left without an instance is the last one, although it was the second track's plug-in
    // that stayed away: with equal names the tool cannot tell them apart and hands them out in row
    // order.
    EXPECT_FALSE ((bool) rows[2]["connected"]);
    EXPECT_EQ (rows[0]["note"].toString(), sharedNote);
    EXPECT_EQ (rows[2]["note"].toString(), sharedNote + " " + notConnectedNote);
    EXPECT_EQ (rig.progress.strings.getLast(), "Waiting for 3 VeskEQs to connect...");
}

TEST (VeskEqEverywhere, KeepsGoingPastRowsThatFail)
{
    EverywhereRig rig;
    // The first strip cannot be read at all, the second not after its insert.
    rig.logic.setTracks ({ track ("Bass"), track ("noread") });
    // The refusal hits the next look at any strip, which is the one at Bass before its insert. The
    // strip called "noread" is then read once, gets its insert, and fails on the second look.
    rig.logic.refuseNext ("listPlugins", "The mixer is closed.");
    rig.connects["noread"] = EverywhereRig::Connects::never;
    rig.tools.environment().timing.instanceWaitMs = 60;
    const auto result = rig.run (R"({"include_output": false})");
    // A strip that could not be read back counts as inserted, with a note, whereas one that was
    // read and shows no VeskEQ counts as failed, as "ghost" does above.
    EXPECT_EQ (text (result["tracks"]), text (json (R"([
      {"track": "Bass", "status": "failed", "index": 0,
       "error": "Could not read the plug-in slots, so nothing was inserted: The mixer is closed."},
      {"track": "noread", "status": "inserted", "index": 1, "slot": 1, "connected": false,
       "note": "Inserted, but the slots could not be read back to confirm it: The strip went away. It is inserted but has not connected to the brain yet; Logic may need a moment, or playing the song once."}
    ])")));
    EXPECT_EQ (rig.changes.size(), 1u) << "the insert is recorded though it could not be confirmed";
    EXPECT_EQ (result["summary"].toString(), "1 inserted, 0 already had it, 0 skipped, 1 failed.");
}

TEST (VeskEqEverywhere, TheStereoOutGoesThroughMasterPreparation)
{
    // Adopted: the mode switch master preparation recorded is this request's change too.
    EverywhereRig rig;
    // Neither track takes an insert, so the only work left is the Stereo Out.
    rig.logic.setTracks ({ track ("Bus 1", {}, "other"), track ("Stereo Out") });
    // An instance in mode 1 that is already on the output, so it is taken over and no second one
    // is inserted.
    connect (rig.session, "o", "Output", 1);
    auto result = rig.run();
    EXPECT_EQ (rig.statuses (result), "skipped skipped");
    EXPECT_EQ (text (result["output"]), text (json (R"({"track": "Stereo Out", "status": "already_there"})")));
    // The 1 is the output's own VeskEQ; both tracks were skipped.
    EXPECT_EQ (result["summary"].toString(), "0 inserted, 1 already had it, 2 skipped.");
    // The undo line speaks of inserted VeskEQs, so it is left out here even though one setting
    // change was recorded.
    EXPECT_FALSE (result.hasProperty ("undo"));
    ASSERT_EQ (rig.changes.size(), 1u);
    EXPECT_EQ (rig.changes.changes()[0].kind, ChangeKind::pluginParam);
    for (const auto& line : rig.progress)
        EXPECT_FALSE (line.startsWith ("Waiting")) << "nothing was inserted on a track, so nothing is awaited";

    // Its failure stays in the output row.
    EverywhereRig failing;
    // The insert on the output still goes through, but with no callback nothing connects, so the
    // short wait below runs out.
    failing.logic.onOutputInsert = nullptr;
    failing.tools.environment().timing.outputConnectMs = 20;
    result = failing.run();
    EXPECT_EQ (result["output"]["status"].toString(), "failed");
    EXPECT_TRUE (result["output"]["error"].toString().startsWith ("VeskEQ was inserted on the Stereo Out but did not connect"));
    EXPECT_TRUE (failing.changes.empty());
}

TEST (VeskEqEverywhere, StopsAtACancel)
{
    EverywhereRig rig;
    rig.logic.setTracks ({ track ("Lead"), track ("Stereo Out"), track ("Bus", {}, "other") });
    // Set before the run starts, so the tool meets the cancel at its first track.
    std::atomic<bool> cancelled { true };
    const auto result = rig.run ("{}", &cancelled);
    // Rows that the list alone rules out still say skipped; only work that would have been done is
    // marked not attempted.
    EXPECT_EQ (rig.statuses (result), "not_attempted skipped skipped");
    EXPECT_EQ (result["tracks"][0]["note"].toString(), "Stopped before this track.");
    EXPECT_EQ (text (result["output"]),
               text (json (R"({"track": "Stereo Out", "status": "not_attempted", "note": "Stopped before the Stereo Out."})")));
    // Reading the list is the only call made: after the cancel no strip is looked at and the
    // output is not touched.
    EXPECT_EQ (rig.logic.calls(), juce::StringArray ({ "listTracks" }));
}

TEST (VeskEqEverywhere, SaysWhatItCouldNotSee)
{
    EverywhereRig rig;
    rig.logic.setTracks ({ track ("Lead", { "VeskEQ" }), track ("Hidden"), track ("Bass", { "VeskEQ" }) });
    // Leaves out the track at index 1, so the list holds 0 and 2, and that jump is what sets off
    // the warning.
    rig.logic.hidden = 1;
    auto result = rig.run (R"({"include_output": false})");
    EXPECT_EQ (result["warning"].toString(),
               "Logic's track list has gaps in its numbering, so some tracks may not have been seen. Tell the musician "
               "to check the tracks that are not in this list.");

    // Without the list there is nothing to report on, so the result is a single error and has no
    // rows. The refusal lasts for one call; the check after it turns Logic off altogether.
    rig.logic.refuseNext ("listTracks", "Logic is busy.");
    EXPECT_EQ (text (rig.run()),
               text (json (R"({"error": "Could not read Logic's track list, so VeskEQ was not added anywhere: Logic is busy."})")));

    rig.logic.setAvailable (false, "Logic Pro is not running.");
    EXPECT_EQ (rig.run()["error"].toString(),
               "Logic cannot be driven (Logic Pro is not running.), so VeskEQ was not added anywhere. Tell the musician "
               "to insert VeskEQ on each track themselves.");
}

TEST (VeskEqEverywhere, UndoFindsTheTrackOrSaysWhyNot)
{
    // Builds the change as a real insert would record it. With "0:2" it stands for track 0, slot
    // 2, and the display text takes the part after the colon.
    auto inserted = [] (const juce::String& track, const juce::String& at) {
        Change c;
        c.kind = ChangeKind::logicTrackPlugin;
        c.logicTrack = track;
        c.paramId = at;
        c.targetLabel = "Logic" + dot() + track;
        c.paramLabel = "VeskEQ";
        c.to = 1.0;
        c.fromDisplay = "not inserted";
        c.toDisplay = "inserted in slot " + at.fromFirstOccurrenceOf (":", false, false);
        return c;
    };
    struct Case
    {
        const char* name;
        std::vector<FakeLogicSession::Track> tracks;
        std::function<void (ScriptedLogic&)> setUp;
        Change change;
        juce::String done; // the redo's toDisplay, or empty when it failed
        juce::String error;
        bool retryable;
        juce::String leftOn; // the slots of the first track afterwards
    };
    const auto none = [] (ScriptedLogic&) {};
    // The track is looked up by name first. In the first case index 0 now belongs to New, but Lead
    // is unique and is found at index 1. When two tracks share the name, the recorded index
    // chooses between them; when no track has it, nothing is removed. The recorded slot is only a
    // hint as well: if it holds something else, the first VeskEQ on the strip is taken.
    const Case cases[] = {
        { "the track moved: found by its unique name", { track ("New"), track ("Lead", { "EQ", "VeskEQ" }) }, none,
          inserted ("Lead", "0:2"), "removed", {}, false, "EQ" },
        { "two of that name: the recorded index decides", { track ("Lead"), track ("Lead", { "VeskEQ" }) }, none,
          inserted ("Lead", "1:1"), "removed", {}, false, "" },
        { "the slot moved: the first VeskEQ", { track ("Lead", { "VeskEQ", "EQ" }) }, none, inserted ("Lead", "0:2"),
          "removed", {}, false, "EQ" },
        { "already removed by the musician", { track ("Lead", { "EQ" }) }, none, inserted ("Lead", "0:2"),
          "already removed", {}, false, "EQ" },
        { "renamed", { track ("Lead 2", { "VeskEQ" }) }, none, inserted ("Lead", "0:1"), {},
          "No single Logic track is called Lead any more, so its VeskEQ was left in place; remove it by hand.", false,
          "VeskEQ" },
        { "Logic cannot be driven", { track ("Lead", { "VeskEQ" }) },
          [] (ScriptedLogic& l) { l.setAvailable (false, "Logic Pro is not running."); }, inserted ("Lead", "0:1"), {},
          "VeskEQ on Lead was left in place: Logic cannot be driven (Logic Pro is not running.).", true, "VeskEQ" },
        { "no track list", { track ("Lead", { "VeskEQ" }) },
          [] (ScriptedLogic& l) { l.refuseNext ("listTracks", "Logic is busy."); }, inserted ("Lead", "0:1"), {},
          "VeskEQ on Lead was left in place: Logic's track list could not be read (Logic is busy.).", true, "VeskEQ" },
        { "no slot list", { track ("Lead", { "VeskEQ" }) },
          [] (ScriptedLogic& l) { l.refuseNext ("listPlugins", "The mixer is closed."); }, inserted ("Lead", "0:1"), {},
          "VeskEQ on Lead was left in place: its plug-in slots could not be read (The mixer is closed.).", true, "VeskEQ" },
        { "the removal fails", { track ("Lead", { "VeskEQ" }) },
          [] (ScriptedLogic& l) { l.refuseNext ("removeVeskEq", "The plug-in menu did not open."); },
          inserted ("Lead", "0:1"), {}, "VeskEQ on Lead was left in place: The plug-in menu did not open.", true, "VeskEQ" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EverywhereRig rig;
        rig.logic.setTracks (c.tracks);
        c.setUp (rig.logic);
        const auto r = rig.tools.restore (c.change);
        // A restore gives either the reverse change or an error; the table says which by leaving
        // the expected text empty for a failure.
        EXPECT_EQ (r.restored.has_value(), c.done.isNotEmpty());
        if (r.restored)
        {
            EXPECT_EQ (r.restored->toDisplay.toString(), c.done);
            // The insert went to 1, so its reverse runs from 1 to 0.
            EXPECT_EQ (r.restored->from, 1.0);
            EXPECT_EQ (r.restored->to, 0.0);
        }
        EXPECT_EQ (r.error, c.error);
        EXPECT_EQ (r.retryable, c.retryable);
        rig.logic.setAvailable (true);
        const auto after = rig.logic.tracks();
        // In both cases with two tracks the plug-in to remove is on the second one, so that is the
        // strip compared.
        const auto& checked = c.tracks.size() > 1 ? after[1] : after[0];
        juce::StringArray left;
        // Empty slots are passed over, because a removal leaves one behind: Lead with EQ and an
        // emptied slot reads as "EQ".
        for (const auto& s : checked.slots)
            if (s.isNotEmpty())
                left.add (s);
        EXPECT_EQ (left.joinIntoString (","), c.leftOn);
    }
}
