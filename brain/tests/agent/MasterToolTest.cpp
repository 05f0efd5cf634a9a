/*
 * Covers prepare_master, which finds or inserts a VeskEQ on the master output and puts it in
 * Master mode, and the undo of what it recorded. It first looks for a connected instance to adopt;
 * failing that it asks Logic about the output, inserts a plug-in if there is none, and waits for
 * it to connect before switching its mode. Each DeskRig holds the session, the fake Logic, the
 * tools and the list of changes, so a test sets up the first two, makes the call and checks the
 * result against the recorded changes. Undo runs through restore, which takes one such change.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// Reads the value the session holds for an instance. Both lookups are dereferenced unchecked, so
// the id must be registered and the parameter must be in its spec.
double valueIn (DeskRig& rig, const juce::String& id, const juce::String& param)
{
    const auto instance = rig.session.find (id);
    return instance->valueOf (*instance->findSpec (param));
}

// Short connect waits, so the cases where nothing connects end soon.
void shortWaits (DeskRig& rig)
{
    rig.tools.environment().timing.outputConnectMs = 60;
    rig.tools.environment().timing.instanceWaitMs = 60;
}

// Shared text of the note for a fresh insert. The undo test below checks what it promises:
// defaults restored, mode kept, plug-in still there.
const juce::String insertedNote = "Logic cannot remove a plug-in from the Stereo Out, so undo resets this VeskEQ to its "
                                  "defaults in Master mode, where it does nothing, but it stays inserted. Tell the user.";
} // namespace

TEST (PrepareMaster, AdoptsAnInstanceAlreadyOnTheOutput)
{
    struct Case
    {
        const char* name;
        std::vector<std::tuple<const char*, const char*, int, const char*>> instances; // id, track, mode, host
        const char* adopted;
        bool switched; // a mode change recorded in the request
    };
    // The modes are 0 Vocal, 1 Track and 2 Master. In the first case "k" is already in Master
    // mode, yet "o" wins because its track is named like the output, and going from 1 to 2 is
    // recorded. In the second no track has such a name, so the instance in mode 2 is taken as it
    // is and nothing is recorded.
    const Case cases[] = {
        { "a track named Output in Track mode", { { "k", "Keys", 2, "logic" }, { "o", " Output ", 1, "logic" } }, "o", true },
        { "no output name: any instance in Master mode", { { "v", "Lead", 0, "logic" }, { "m", "Bus Mix", 2, "logic" } }, "m", false },
        { "GarageBand's master track", { { "g", "Master", 0, "garageband" } }, "g", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeskRig rig;
        for (const auto& [id, track, mode, host] : c.instances)
            rig.add (id, track, mode, "{}", host);

        const auto result = rig.call ("prepare_master");
        EXPECT_EQ (keysOf (result), juce::StringArray ({ "instance", "target", "mode", "inserted", "adopted", "note" }));
        EXPECT_EQ (result["instance"].toString(), c.adopted);
        EXPECT_EQ (result["mode"].toString(), "Master");
        EXPECT_TRUE (result["target"].toString().endsWith (dot() + "Master"));
        EXPECT_FALSE ((bool) result["inserted"]);
        EXPECT_TRUE ((bool) result["adopted"]);
        EXPECT_EQ (result["note"].toString(), "VeskEQ was already on the master bus.");
        // Adopting must not touch the output: a second VeskEQ there could not be removed again.
        EXPECT_FALSE (rig.logic.calls().contains ("insertVeskEqOnOutput"));

        ASSERT_EQ (rig.changes.size(), c.switched ? 1u : 0u);
        if (c.switched)
        {
            // The switch is undone as the parameter change it was.
            const auto& change = rig.changes.changes()[0];
            EXPECT_EQ (change.kind, ChangeKind::pluginParam);
            EXPECT_EQ (change.paramId, "mode");
            // Copied out because change is a reference into the recorded list. The test then
            // checks that the instance is back at the value its own change recorded.
            const double before = change.from;
            ASSERT_TRUE (rig.tools.restore (change).restored.has_value());
            EXPECT_EQ (valueIn (rig, c.adopted, "mode"), before);
        }
    }
}

TEST (PrepareMaster, RefusesWhatItCannotDo)
{
    struct Case
    {
        const char* name;
        // Run on a fresh rig before the call, to put in place the one obstacle the case is about.
        std::function<void (DeskRig&)> setUp;
        juce::String error;
    };
    // The cases follow the order of the steps: adopt, reach Logic, read the slots, insert,
    // connect, switch. Where the switch fails, the error names the instance by the mode it is
    // still in, so mode 1 reads "Track" in the first case and mode 0 reads "Vocal" in the last.
    const Case cases[] = {
        { "an output instance that cannot be switched",
          [] (DeskRig& r) { r.add ("o", "Stereo Out", 1)->mode = FakePlugin::Mode::Refuse; },
          "Found VeskEQ on Stereo Out but could not set it to Master mode: Stereo Out" + dot()
              + "Track is no longer connected; nothing was changed." },
        { "Logic cannot be driven", [] (DeskRig& r) { r.logic.setAvailable (false, "Logic Pro is not running."); },
          "There is no VeskEQ on the Stereo Out and Logic cannot be driven to add one (Logic Pro is not running.). Tell "
          "the user to insert VeskEQ on the Stereo Out themselves, then master from there." },
        { "the output's slots cannot be read", [] (DeskRig& r) { r.logic.refuseNext ("outputHasVeskEq", "No answer."); },
          "Could not read the Stereo Out's plug-in slots, so VeskEQ was not inserted there. Tell the user to insert "
          "VeskEQ on the Stereo Out themselves." },
        { "the insert fails", [] (DeskRig& r) { r.logic.refuseNext ("insertVeskEqOnOutput", "The mixer is hidden."); },
          "Could not insert VeskEQ on the Stereo Out: The mixer is hidden." },
        { "inserted, but nothing connects", [] (DeskRig&) {},
          "VeskEQ was inserted on the Stereo Out but did not connect in time, so it could not be set to Master mode. "
          "Tell the user to open it and choose Master mode, then ask again." },
        { "already there, but nothing connects", [] (DeskRig& r) { r.logic.setOutputVeskEq (true); },
          "VeskEQ is on the Stereo Out but did not connect in time, so it could not be set to Master mode. Tell the user "
          "to open it and choose Master mode, then ask again." },
        { "connected on the output but cannot be switched",
          [] (DeskRig& r) { r.logic.onOutputInsert = [&r] { r.add ("o", "Stereo Out", 0)->mode = FakePlugin::Mode::Refuse; }; },
          "VeskEQ connected on the Stereo Out but could not be set to Master mode: Stereo Out" + dot()
              + "Vocal is no longer connected; nothing was changed." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeskRig rig;
        // Must come before the call: the cases where nothing connects run until these limits
        // expire.
        shortWaits (rig);
        c.setUp (rig);
        const auto result = rig.call ("prepare_master");
        EXPECT_EQ (result["error"].toString(), c.error);
        // This includes the case where the insert itself worked but no instance connected to be
        // switched.
        EXPECT_TRUE (rig.changes.empty()) << "nothing is recorded when no master was prepared";
    }

    // GarageBand without a master instance: the steps, and nothing asked of Logic.
    DeskRig rig;
    // The only instance runs in GarageBand and is not on its master track, so there is nothing to
    // adopt and no Logic to insert with.
    rig.add ("g", "Lead", 0, "{}", "garageband");
    const auto result = rig.call ("prepare_master");
    EXPECT_EQ (result["error"].toString(),
               "There is no VeskEQ on GarageBand's master track, and VeskEQ cannot add one in GarageBand.");
    EXPECT_TRUE (result["garageBandSteps"].toString().startsWith ("Tell the musician: \"In GarageBand, choose Track > Show"));
    EXPECT_TRUE (rig.logic.calls().isEmpty());
}

TEST (PrepareMaster, InsertsOnTheStereoOutAndUndoResetsIt)
{
    DeskRig rig;
    rig.add ("v", "Lead", 0);
    std::shared_ptr<FakePlugin> output;
    // Stands in for the plug-in connecting once it is inserted. It arrives in Track mode with two
    // values off their defaults, so there is a mode to switch and something for the undo to reset.
    // The pointer is kept to inspect its messages later.
    rig.logic.onOutputInsert = [&] { output = rig.add ("out", "Stereo Out", 1, R"({"width": 150, "targetLufs": -10})"); };
    juce::StringArray progress;
    // The context carries the progress callback and has no cancel flag.
    const JobContext context { &rig.changes, [&] (const juce::String& t) { progress.add (t); }, nullptr };

    // Called on the unit directly, so that the test can pass its own context and see the progress
    // text.
    const auto result = rig.tools.unit<LogicTrackTools>().prepareMaster (rig.changes, context);
    EXPECT_EQ (keysOf (result), juce::StringArray ({ "instance", "target", "mode", "inserted", "adopted", "note" }));
    EXPECT_EQ (result["instance"].toString(), "out");
    EXPECT_EQ (result["target"].toString(), "Stereo Out" + dot() + "Master");
    EXPECT_EQ (result["mode"].toString(), "Master");
    EXPECT_TRUE ((bool) result["inserted"]);
    EXPECT_FALSE ((bool) result["adopted"]);
    EXPECT_EQ (result["note"].toString(), insertedNote);
    EXPECT_EQ (progress, juce::StringArray ({ "Inserting VeskEQ on the Stereo Out..." }));

    // Only the insert is recorded, not the mode it was switched to.
    ASSERT_EQ (rig.changes.size(), 1u);
    // A copy, since the same change is restored twice below.
    const auto change = rig.changes.changes()[0];
    EXPECT_EQ (change.kind, ChangeKind::logicOutputPlugin);
    EXPECT_EQ (change.instanceId, "out");
    // The instance connected in Track mode; the change records the role it has after the switch.
    EXPECT_EQ (change.instanceRole, std::optional<Role> (Role::Master));
    EXPECT_EQ (change.targetLabel, "Logic" + dot() + "Stereo Out");
    EXPECT_EQ (change.fromDisplay.toString(), "not inserted");
    EXPECT_EQ (change.toDisplay.toString(), "inserted");

    // Undo sends only the values off their target, the mode kept at Master.
    output->clear();
    auto undone = rig.tools.restore (change);
    ASSERT_TRUE (undone.restored.has_value()) << undone.error;
    EXPECT_EQ (undone.restored->toDisplay.toString(), "reset to defaults in Master mode (still inserted)");
    EXPECT_EQ (undone.restored->fromDisplay.toString(), "inserted");
    // The restored change runs backwards, from 1 for inserted to 0, although the plug-in stays;
    // the display text says so.
    EXPECT_EQ (undone.restored->from, 1.0);
    EXPECT_EQ (undone.restored->to, 0.0);
    ASSERT_EQ (output->messages ("set_params").size(), 1u);
    // The mode is already Master and therefore not sent. The other parameters are at their
    // defaults and are left out too.
    EXPECT_EQ (keysOf (output->messages ("set_params")[0]["params"]), juce::StringArray ({ "targetLufs", "width" }));
    EXPECT_EQ (valueIn (rig, "out", "targetLufs"), -14.0) << "a negative default like any other";
    EXPECT_EQ (valueIn (rig, "out", "mode"), 2.0);
    // The plug-in is reset through its own parameters; Logic is never asked to remove it.
    EXPECT_EQ (rig.logic.outputRemovals(), 0);

    // Once everything is at its target the undo sends nothing and still succeeds.
    output->clear();
    // Undoing the same change twice is harmless, because values are compared with their targets
    // before anything is sent.
    EXPECT_TRUE (rig.tools.restore (change).restored.has_value());
    EXPECT_TRUE (output->messages().empty());
}

TEST (PrepareMaster, TakesTheOnlyNewUnnamedInstanceAfterTheWait)
{
    DeskRig rig;
    shortWaits (rig);
    rig.add ("v", "", 0); // unnamed before the insert: not a candidate
    // A track name of nothing but spaces counts as unnamed. With "v" there before the insert,
    // "out" is the one new candidate, so the choice is clear.
    rig.logic.onOutputInsert = [&] { rig.add ("out", "  ", 0); };
    const auto result = rig.call ("prepare_master");
    EXPECT_EQ (result["instance"].toString(), "out");
    EXPECT_TRUE ((bool) result["inserted"]);
    EXPECT_EQ (valueIn (rig, "out", "mode"), 2.0);

    // Already on the output but connecting only during the wait: switched, neither
    // inserted again nor recorded.
    DeskRig again;
    // Well above the 150 ms after which the instance connects, so the wait ends by finding it and
    // not by running out.
    again.tools.environment().timing.outputConnectMs = 5000;
    // Logic reports a VeskEQ on the output while the session has none, which is what leads to
    // waiting instead of inserting.
    again.logic.setOutputVeskEq (true);
    std::thread late ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        again.add ("late", "Output", 0);
    });
    const auto adopted = again.call ("prepare_master");
    // Joined before the checks, since the thread uses the rig by reference and the assertions read
    // what it added.
    late.join();
    EXPECT_EQ (adopted["instance"].toString(), "late");
    EXPECT_FALSE ((bool) adopted["inserted"]);
    EXPECT_EQ (adopted["note"].toString(),
               "VeskEQ was already on the Stereo Out but had not connected yet; it was not inserted again.");
    EXPECT_EQ (valueIn (again, "late", "mode"), 2.0);
    EXPECT_FALSE (again.logic.calls().contains ("insertVeskEqOnOutput"));
    // Unlike the adoption of an instance that was already connected, the mode switch made here
    // leaves no change to undo.
    EXPECT_TRUE (again.changes.empty());
}

TEST (PrepareMaster, UndoLeavesWhatItCannotReach)
{
    struct Case
    {
        const char* name;
        FakePlugin::Mode mode;
        bool connected;
        juce::String error;
        bool retryable;
        bool unconfirmed;
    };
    // Retrying is offered when the plug-in is connected but the reset failed. Unconfirmed is set
    // for the silent plug-in alone: it was sent the values but never answered, so whether they
    // took effect is not known.
    const Case cases[] = {
        { "not connected", FakePlugin::Mode::Confirm, false,
          "VeskEQ on the Stereo Out is not connected, so it was left as it is.", false, false },
        { "cannot be reached", FakePlugin::Mode::Refuse, true, "Could not reach VeskEQ on the Stereo Out to reset it.", true, false },
        { "does not confirm", FakePlugin::Mode::Silent, true, "VeskEQ on the Stereo Out did not confirm its reset.", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeskRig rig;
        // The width must be off its default. With everything at its target the undo would send
        // nothing and succeed, whatever the fake's mode.
        if (c.connected)
            rig.add ("out", "Stereo Out", 2, R"({"width": 150})")->mode = c.mode;
        // Built by hand with the kind and instance fields an insert would record, so the undo is
        // tested without preparing a master first.
        Change change;
        change.kind = ChangeKind::logicOutputPlugin;
        change.instanceId = "out";
        change.instanceTrack = "Stereo Out";
        change.instanceRole = Role::Master;
        change.to = 1.0;
        const auto r = rig.tools.restore (change);
        EXPECT_FALSE (r.restored.has_value());
        EXPECT_EQ (r.error, c.error);
        EXPECT_EQ (r.retryable, c.retryable);
        EXPECT_EQ (r.unconfirmed, c.unconfirmed);
    }
}

TEST (PrepareMaster, UndoLeavesAModeWithoutMasterAlone)
{
    DeskRig rig;
    // Registered by hand because this instance needs a spec of its own, one whose mode has no
    // Master choice.
    auto plugin = std::make_shared<FakePlugin> (rig.session);
    plugin->id = "out";
    // Mode has just the choices 0 and 1 here, and it stands at 1 while its default is 0. A plain
    // reset to defaults would therefore send mode 0, which the last check would catch.
    rig.session.registerInstance (json (R"({"type": "hello", "kind": "veskeq", "instanceId": "out", "trackName": "Stereo Out",
        "host": "logic", "sampleRate": 48000,
        "paramSpec": [{"id": "mode", "name": "Mode", "choices": ["Vocal", "Track"], "default": 0},
                      {"id": "width", "name": "Width", "min": 0, "max": 200, "default": 100}],
        "params": {"mode": 1, "width": 100}})"),
                                  plugin);
    Change change;
    change.kind = ChangeKind::logicOutputPlugin;
    change.instanceId = "out";
    change.to = 1.0;
    // The undo still counts as done: no Master choice to select is not treated as an error.
    EXPECT_TRUE (rig.tools.restore (change).restored.has_value());
    EXPECT_TRUE (plugin->messages ("set_params").empty()) << "mode stays where it is, and width is at its default";
}
