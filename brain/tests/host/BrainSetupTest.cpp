/*
 * Drives the setup watcher against a fake Logic session. The first test calls refresh by hand, so
 * each step of the preflight rhythm can be checked exactly. The second starts the watcher's thread
 * and waits for its callbacks. Both keep apart two kinds of change: setup changes, which refresh
 * returns as true, and project changes, which have their own callback.
 */
#include "brain/logic/FakeLogicSession.h"
#include "brain/logic/MackieControl.h"
#include "brain/logic/MackieMixer.h"
#include "brain/program/BrainSetup.h"

#include "testing/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vesk::brain
{
namespace
{
// The fake Logic with a count of preflights.
class CountingLogic : public FakeLogicSession
{
public:
    std::optional<LogicPreflight> preflight() override
    {
        // Counted before the answer is chosen, so a preflight that yields nothing still counts as
        // an attempt.
        ++preflights;
        if (! answers)
            return std::nullopt;
        return FakeLogicSession::preflight();
    }
    std::atomic<int> preflights { 0 };
    bool answers = true;
};

FakeLogicSession::Track track (const juce::String& name, const juce::String& type = "audio")
{
    FakeLogicSession::Track t;
    t.name = name;
    t.type = type;
    return t;
}

} // namespace

TEST (BrainSetupRefresh, PreflightRunsAtStartThenEveryThirdRefreshButNotWhilePlaying)
{
    CountingLogic logic;
    logic.setProject (LogicProject { "Song", "/Music/Song.logicx" });
    logic.setTracks ({ track ("Lead") });
    logic.setMonitoredTracks ({ "Lead" });
    logic.setArmedTracks ({ "Lead" });
    BrainSetup setup (logic, "/opt/veskeq/VeskBrain", 10000);

    EXPECT_TRUE (setup.refresh());
    EXPECT_EQ (logic.preflights, 1);
    // Lead is both monitored and armed, yet one risk is expected: monitoring is reported and
    // arming is left out.
    ASSERT_EQ (setup.setupRisks().size(), 1) << "the armed-track finding never becomes a risk";
    EXPECT_TRUE (setup.setupRisks()[0].contains ("input monitoring"));
    // A saved project is keyed by its path; further down, an empty path makes the key fall back to
    // the project's name.
    EXPECT_EQ (setup.projectKey(), "/Music/Song.logicx");
    EXPECT_TRUE (setup.driverAvailable());

    EXPECT_FALSE (setup.refresh());
    EXPECT_FALSE (setup.refresh());
    EXPECT_EQ (logic.preflights, 1);
    // The fourth refresh would be due for a preflight. Monitoring is cleared at the same time, so
    // a preflight that ran anyway would show up as a changed risk list.
    logic.setPlaying (true);
    logic.setMonitoredTracks ({});
    EXPECT_FALSE (setup.refresh()) << "skipped while playing: the old risks stay";
    EXPECT_EQ (logic.preflights, 1);
    EXPECT_EQ (setup.setupRisks().size(), 1);

    logic.setPlaying (false);
    // The skipped turn is not made up as soon as playback stops. Preflights fall on refreshes 1, 4
    // and 7, and 4 was lost, so the cleared risk shows on the third call here.
    setup.refresh();
    setup.refresh();
    EXPECT_TRUE (setup.refresh());
    EXPECT_EQ (logic.preflights, 2);
    EXPECT_TRUE (setup.setupRisks().isEmpty());

    // Only the project changes: not a setup change.
    logic.setProject (LogicProject { "Other", "" });
    EXPECT_FALSE (setup.refresh());
    EXPECT_EQ (setup.projectKey(), "Other");

    logic.setAvailable (false, "Logic Pro is not running.");
    // This is the ninth refresh, between two preflight turns: lost availability is noticed without
    // waiting for one.
    EXPECT_TRUE (setup.refresh());
    EXPECT_FALSE (setup.driverAvailable());
    EXPECT_EQ (setup.driverReason(), "Logic Pro is not running.");
    EXPECT_EQ (setup.projectKey(), "");

    const auto info = setup.brainInfo (true, "gemini-flash-latest", false);
    EXPECT_EQ (juce::JSON::toString (info, true),
               R"({"type": "brain_info", "aiAvailable": true, "model": "gemini-flash-latest", "mackieConnected": false, "driverAvailable": false, )"
               R"("driverReason": "Logic Pro is not running.", "brainPath": "/opt/veskeq/VeskBrain", "settingsUrl": "", "setupRisks": []})");
}

TEST (BrainSetupRefresh, TheThreadCallsBackOnChanges)
{
    CountingLogic logic;
    logic.setProject (LogicProject { "Song", "" });
    BrainSetup setup (logic, "x", 20);
    // Atomic because the callbacks run on the watcher's thread while the test polls the counts.
    std::atomic<int> setupChanges { 0 }, projectChanges { 0 };
    setup.onSetupChanged = [&] { ++setupChanges; };
    setup.onProjectChanged = [&] { ++projectChanges; };
    setup.start();
    // The first look is always reported, the project it finds as a change.
    ASSERT_TRUE (vesk::testing::eventually ([&] { return setupChanges == 1 && projectChanges == 1; }, 20000));
    EXPECT_EQ (setup.projectKey(), "Song");
    logic.setProject (LogicProject { "Other", "" });
    ASSERT_TRUE (vesk::testing::eventually ([&] { return projectChanges == 2; }, 20000));
    EXPECT_EQ (setupChanges, 1) << "only the project changed";
    logic.setAvailable (false, "gone");
    ASSERT_TRUE (vesk::testing::eventually ([&] { return setupChanges == 2; }, 20000));
    // The counters are declared after the watcher and so are destroyed before it; the callbacks
    // that write to them must have ended by then.
    setup.stop();
}
} // namespace vesk::brain
