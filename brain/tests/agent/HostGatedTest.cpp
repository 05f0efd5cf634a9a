/*
 * Checks the gates in front of the Logic mixer and the Logic session, which let a call through or
 * refuse it according to the hosts of the connected instances. Each test builds a Gates, connects
 * instances to its session, calls the gated wrappers, then looks at the fakes behind them to see
 * what got through. Instances must be connected before the wrappers are asked, since they decide
 * the answer.
 */
#include "brain/agent/HostGated.h"
#include "brain/logic/FakeLogicSession.h"

#include "AgentFixture.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
struct Gates
{
    Session session;
    FakeLogicMixer mixer;
    FakeLogicSession fake;
    // Members are constructed in declaration order, so the wrappers stay below the fakes and the
    // session they are built from.
    HostGatedMixer gatedMixer { mixer, session };
    HostGatedLogicSession gatedLogic { fake, session };

    Gates()
    {
        mixer.strips = { strip ("Lead Vox", 0) };
        fake.setProject (LogicProject { "Song", "/Users/me/Song.logicx" });
        FakeLogicSession::Track t;
        t.name = "Lead Vox";
        fake.setTracks ({ t });
    }
};
} // namespace

TEST (HostGates, PassThroughOutsideGarageBand)
{
    Gates g;
    connect (g.session, "gb", "Lead Vox", 0, "garageband");
    connect (g.session, "lp", "Beat", 1, "logic"); // one Logic instance opens the gate
    EXPECT_TRUE (g.gatedMixer.isConnected());
    EXPECT_TRUE (g.gatedMixer.setFaderDb ("Lead Vox", -3.0f));
    EXPECT_TRUE (g.gatedLogic.isAvailable());
    EXPECT_TRUE (g.gatedLogic.listTracks().ok);
    EXPECT_EQ (g.gatedLogic.currentProject()->path, "/Users/me/Song.logicx");
    EXPECT_FALSE (g.fake.calls().isEmpty());
}

TEST (HostGates, RefuseEverythingInGarageBandWithoutReachingLogic)
{
    Gates g;
    connect (g.session, "a", "Lead Vox", 0, "garageband", "{}", R"(, "songId": "song-1")");
    // Taken after the set-up, so the comparison at the end counts just what the gated session
    // passed on.
    const auto callsBefore = g.fake.calls().size();

    EXPECT_FALSE (g.gatedMixer.isConnected());
    EXPECT_TRUE (g.gatedMixer.getStrips().empty());
    EXPECT_FALSE (g.gatedMixer.findTrack ("Lead Vox").has_value());
    EXPECT_FALSE (g.gatedMixer.setFaderDb ("Lead Vox", -3.0f));
    EXPECT_FALSE (g.gatedMixer.setMute ("Lead Vox", true));
    EXPECT_FALSE (g.gatedMixer.isPlaying().has_value());
    // The mixer does have a Lead Vox strip, so the refusals above come from the gate and not from
    // an unknown track.
    EXPECT_TRUE (g.mixer.moves().isEmpty());

    EXPECT_FALSE (g.gatedLogic.isAvailable());
    EXPECT_EQ (g.gatedLogic.unavailableReason(), garageBandRefusal());
    const auto list = g.gatedLogic.listTracks();
    EXPECT_FALSE (list.ok);
    EXPECT_EQ (list.message, garageBandRefusal());
    EXPECT_TRUE (list.tracks.empty());
    const auto track = g.gatedLogic.newAudioTrack ("Hook (VeskEQ)");
    EXPECT_FALSE (track.ok);
    EXPECT_EQ (track.index, -1);
    EXPECT_EQ (g.gatedLogic.insertVeskEqInSlot (0, 2).slot, 0);
    EXPECT_FALSE (g.gatedLogic.deleteTrack (0).ok);
    EXPECT_FALSE (g.gatedLogic.readTempo().ok);
    EXPECT_EQ (g.gatedLogic.readTempo().bpm, 0.0);
    EXPECT_FALSE (g.gatedLogic.preflight().has_value());
    // Refused as a definite false, unlike the empty optionals of preflight and disarmTracks.
    EXPECT_EQ (g.gatedLogic.outputHasVeskEq(), std::optional<bool> (false));
    EXPECT_FALSE (g.gatedLogic.disarmTracks().has_value());
    EXPECT_EQ (g.fake.calls().size(), callsBefore);
}

TEST (HostGates, NameEachGarageBandSongAsItsOwnProject)
{
    Gates g;
    connect (g.session, "a", "Vox", 0, "garageband", "{}", R"(, "songId": "one")");
    connect (g.session, "b", "Beat", 1, "garageband", "{}", R"(, "songId": "one")");
    connect (g.session, "c", "Keys", 1, "garageband", "{}", R"(, "songId": "two")");
    // Two instances report song "one" and one reports "two"; the project is named after "one".
    const auto project = g.gatedLogic.currentProject();
    ASSERT_TRUE (project.has_value());
    EXPECT_EQ (project->name, "garageband:one");
    // The fake's project has a path, so an empty one shows the answer was not taken from Logic.
    EXPECT_TRUE (project->path.isEmpty());

    Gates none;
    connect (none.session, "a", "Vox", 0, "garageband");
    EXPECT_EQ (none.gatedLogic.currentProject()->name, "GarageBand");
}
