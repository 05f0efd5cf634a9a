/*
 * Covers saving an instance's state, putting it back into another instance, and waiting for that
 * new instance to appear on its track. The state is built from what a plug-in has reported to the
 * session; restoring compares it with the target's current values, sends the differences as
 * messages and returns the problems as one string, empty on success. The wait compares the session
 * with a set of ids taken beforehand, so that set must be read before the new instance connects.
 * Fake plug-ins record what they are sent and can be told to refuse it or not to confirm it.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
const char* spans = R"([{"startBar": 5, "endBar": 9, "param": "outputGain", "value": -3}])";

// The snapshot handed to waitForNewInstance: ids in it count as already known and are never
// returned as new.
std::set<juce::String> idsOf (const Session& session)
{
    std::set<juce::String> ids;
    for (const auto& i : session.instances())
        ids.insert (i.id);
    return ids;
}
} // namespace

TEST (InstanceState, HoldsTheSettingsMapsAndOnlyALoadedArrangement)
{
    DeskRig rig;
    auto plugin = rig.add ("old", "Lead", 0, R"({"retuneSpeed": 35, "hpfFreq": 110})");
    // The level map is reported and the param map is not, which gives the state one real map and
    // one null.
    plugin->reportMetrics ("levelMap", json (R"([{"startBar": 1, "endBar": 9, "db": -2}])"));

    auto state = LogicTrackTools::instanceState (*rig.session.find ("old"));
    EXPECT_EQ (keysOf (state), juce::StringArray ({ "params", "levelMap", "paramMap" }));
    const auto ids = keysOf (state["params"]);
    auto sorted = ids;
    sorted.sort (false);
    EXPECT_EQ (ids, sorted) << "parameters in ascending order of id";
    EXPECT_DOUBLE_EQ ((double) state["params"]["retuneSpeed"], 35.0);
    EXPECT_EQ (text (state["levelMap"]), text (json (R"([{"startBar": 1, "endBar": 9, "db": -2}])")));
    EXPECT_TRUE (state["paramMap"].isVoid()) << "never reported: null";

    // Has a file and a label but is not loaded, so the state gets no arrangement key at all, not
    // even a null one.
    plugin->reportMetrics ("arrangement", json (R"({"loaded": false, "file": "/s/a.wav", "jobId": "j", "label": "Hook"})"));
    EXPECT_FALSE (LogicTrackTools::instanceState (*rig.session.find ("old")).hasProperty ("arrangement"));

    plugin->reportMetrics ("arrangement",
                           json (R"({"loaded": true, "file": "/s/a.wav", "jobId": "j", "label": "Hook", "lengthSamples": 9})"));
    // The state is read again because it is a snapshot of the instance. Of the reported fields,
    // loaded and lengthSamples are left out.
    state = LogicTrackTools::instanceState (*rig.session.find ("old"));
    EXPECT_EQ (text (state["arrangement"]), text (json (R"({"file": "/s/a.wav", "jobId": "j", "label": "Hook"})")));
}

TEST (InstanceState, SendsOnlyWhatDiffersAndTheMapsItHolds)
{
    struct Case
    {
        const char* name;
        const char* state;
        std::map<juce::String, double> paramsSent; // empty: no set_params at all
        bool levelMapSent;
        bool paramMapSent;
        bool arrangementSent;
    };
    // In the second case retuneSpeed 36 against 35 is close enough to skip, and mode 0.2 against
    // mode 0 is not sent either. hpfFreq 300 against 110 is a real change, so set_params carries
    // that one id.
    const Case cases[] = {
        { "every value already there, empty level map, null moves",
          R"({"params": {"retuneSpeed": 35, "hpfFreq": 110}, "levelMap": [], "paramMap": null})", {}, true, false, false },
        { "a value within half a percent of the range is the same value; unknown ids are skipped",
          R"({"params": {"retuneSpeed": 36, "hpfFreq": 300, "noSuchParam": 4, "mode": 0.2}})", { { "hpfFreq", 300.0 } },
          false, false, false },
        { "moves and a loaded arrangement",
          R"({"params": {}, "paramMap": [{"startBar": 5, "endBar": 9, "param": "outputGain", "value": -3}],
              "arrangement": {"file": "/s/a.wav", "jobId": "j1", "label": "Hook"}})",
          {}, false, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeskRig rig;
        auto plugin = rig.add ("new", "Lead", 0, R"({"retuneSpeed": 35, "hpfFreq": 110})");
        EXPECT_EQ (rig.tools.unit<LogicTrackTools>().restoreInstanceState ("new", json (c.state)), "");

        const auto sets = plugin->messages ("set_params");
        if (c.paramsSent.empty())
            EXPECT_TRUE (sets.empty());
        else
        {
            ASSERT_EQ (sets.size(), 1u);
            // The count catches ids that should have been skipped; the loop below looks at the
            // expected ones alone.
            EXPECT_EQ (keysOf (sets[0]["params"]).size(), (int) c.paramsSent.size());
            for (const auto& [id, value] : c.paramsSent)
                EXPECT_DOUBLE_EQ ((double) sets[0]["params"][juce::Identifier (id)], value) << id;
        }

        const auto levels = plugin->messages ("level_map");
        ASSERT_EQ (levels.size(), c.levelMapSent ? 1u : 0u);
        if (c.levelMapSent)
        {
            EXPECT_EQ (levels[0]["action"].toString(), "set");
            // An empty level map is still a state to put back: it goes out as a set with no spans.
            // A null map or a missing key sends nothing.
            EXPECT_EQ (levels[0]["spans"].size(), 0);
        }
        const auto maps = plugin->messages ("param_map");
        ASSERT_EQ (maps.size(), c.paramMapSent ? 1u : 0u);
        if (c.paramMapSent)
        {
            EXPECT_EQ (maps[0]["action"].toString(), "set");
            EXPECT_EQ (text (maps[0]["spans"]), text (json (spans)));
        }
        const auto loads = plugin->messages ("arrangement");
        ASSERT_EQ (loads.size(), c.arrangementSent ? 1u : 0u);
        if (c.arrangementSent)
        {
            // The saved arrangement goes back with its three fields unchanged, plus the type and
            // action that make it a load message.
            EXPECT_EQ (text (loads[0]), text (json (R"({"type": "arrangement", "action": "load", "file": "/s/a.wav",
                                                        "jobId": "j1", "label": "Hook"})")));
        }
    }
}

TEST (InstanceState, NamesEveryProblemInTheOrderItArose)
{
    DeskRig rig;
    EXPECT_EQ (rig.tools.unit<LogicTrackTools>().restoreInstanceState ("gone", json (R"({"params": {"hpfFreq": 300}})")),
               "its new VeskEQ went away before its settings could be put back");

    // The empty maps count as something to send, which is why the unreachable plug-in below
    // reports a failure for both of them.
    const auto full = json (R"({"params": {"hpfFreq": 300, "retuneSpeed": 80, "saturation": 40},
                                "levelMap": [], "paramMap": [], "arrangement": {"file": "/s/a.wav", "jobId": "j", "label": "L"}})");

    // Two values the plug-in never reports back, then an arrangement that cannot be sent.
    auto partial = rig.add ("partial", "Lead", 0);
    // Two of the three parameters in the full state are never confirmed, while saturation is,
    // hence "2 settings" in the result.
    partial->ignoredParams = { "hpfFreq", "retuneSpeed" };
    // Refusal starts once the param_map message has been handed over, so that message counts as
    // sent and the arrangement after it fails. This relies on the arrangement being sent last.
    partial->onSend = [&] (const juce::var& m) {
        if (m["type"].toString() == "param_map")
            partial->mode = FakePlugin::Mode::Refuse;
    };
    EXPECT_EQ (rig.tools.unit<LogicTrackTools>().restoreInstanceState ("partial", full),
               "2 settings were not confirmed; its arrangement could not be sent");

    auto unreachable = rig.add ("unreachable", "Keys", 1);
    unreachable->mode = FakePlugin::Mode::Refuse;
    // A failed step does not stop the ones after it: all four are tried, and their problems are
    // joined with semicolons in sending order.
    EXPECT_EQ (rig.tools.unit<LogicTrackTools>().restoreInstanceState ("unreachable", full),
               "its settings could not be sent; its section levels could not be sent; its moves over time could not be "
               "sent; its arrangement could not be sent");
}

TEST (InstanceState, WaitsForTheFirstNewInstanceOnTheTrack)
{
    DeskRig rig;
    rig.tools.environment().timing.instanceWaitMs = 0; // one look only: it must be made at once
    rig.add ("known", "Lead Copy", 0);
    const auto known = idsOf (rig.session);
    // The only instance on the track is in the known set, so it is not taken for a new one.
    EXPECT_FALSE (rig.tools.unit<LogicTrackTools>().waitForNewInstance ("Lead Copy", known, {}).has_value());

    // Spaces around the name and letter case do not matter when matching. "zz" connects before "b"
    // but "b" is returned, so connection order does not decide. "other" is new as well, but its
    // track "Lead" is just the start of the name wanted.
    rig.add ("zz", "  lead copy ", 0);
    rig.add ("b", "LEAD COPY", 0);
    rig.add ("other", "Lead", 0);
    const auto found = rig.tools.unit<LogicTrackTools>().waitForNewInstance (" Lead Copy", known, {});
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->id, "b") << "the first in session order: track name ignoring case, then id";

    // One that connects while the wait runs is taken.
    rig.tools.environment().timing.instanceWaitMs = 20000;
    // The sleep gives the main thread time to read the known ids first; an instance already among
    // them would not count as new. The long limit above leaves room for a slow machine, and the
    // wait ends as soon as the instance is found.
    std::thread late ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        rig.add ("late", "Bass Copy", 1);
    });
    const auto arrived = rig.tools.unit<LogicTrackTools>().waitForNewInstance ("Bass Copy", idsOf (rig.session), {});
    // Joined before the assertion, because ASSERT_TRUE returns from the test on failure and
    // destroying a thread that is still joinable ends the process.
    late.join();
    ASSERT_TRUE (arrived.has_value());
    EXPECT_EQ (arrived->id, "late");
}

TEST (InstanceState, ACancelEndsTheWaitWithNone)
{
    DeskRig rig;
    // Set before the wait begins, so the wait has to read the flag itself; nothing changes it
    // later. The context holds a pointer to it, so the flag must outlive the call.
    std::atomic<bool> cancelled { true };
    const JobContext context { &rig.changes, {}, &cancelled };
    // An instance arriving later would be found if the cancel were not read.
    std::thread late ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        rig.add ("late", "Lead Copy", 0);
    });
    const auto found = rig.tools.unit<LogicTrackTools>().waitForNewInstance ("Lead Copy", {}, context);
    // The thread uses the rig by reference, so it must finish before the rig is destroyed.
    late.join();
    EXPECT_FALSE (found.has_value());
}
