#include "brain/Session.h"
#include "brain/base/Json.h"
#include "brain/logic/ConsentedLogicSession.h"
#include "brain/program/FakeLogicStartup.h"
#include "brain/tests/RecordingConnection.h"

#include <gtest/gtest.h>

using namespace vesk::brain;

namespace
{
// The slots are plug-in names from the top down, and an empty string is a free slot.
FakeLogicSession::Track track (const juce::String& name, std::vector<juce::String> slots = {})
{
    FakeLogicSession::Track t;
    t.name = name;
    t.slots = std::move (slots);
    return t;
}
} // namespace

TEST (FakeLogicSession, StartsEmptyWithTheFakeProject)
{
    FakeLogicSession fake;
    // Naming a project brings no tracks with it: listing succeeds with an empty list, which is
    // different from a failed listing.
    fake.setProject (LogicProject { "Fake Project", {} });
    EXPECT_EQ (fake.currentProject()->name, "Fake Project");
    const auto list = fake.listTracks();
    EXPECT_TRUE (list.ok);
    EXPECT_TRUE (list.tracks.empty());
    EXPECT_FALSE (fake.readTempo().ok);
    EXPECT_EQ (fake.requestPermissions().message, "Not supported.");
}

TEST (FakeLogicSession, NewTracksGoBelowTheSelection)
{
    FakeLogicSession fake;
    fake.setTracks ({ track ("Lead"), track ("Beat") });
    // With track 0 selected, the new track lands at index 1 and the selection is cleared. The next
    // one therefore goes to the end: after Lead, Double and Beat that is index 3.
    EXPECT_TRUE (fake.selectTrack (0).ok);
    const auto first = fake.newAudioTrack ("Double");
    EXPECT_EQ (first.index, 1);
    EXPECT_EQ (first.listPosition, 1);
    EXPECT_EQ (fake.selectedIndex(), -1);
    EXPECT_EQ (fake.newAudioTrack ("Adlib").index, 3);
    EXPECT_EQ (fake.selectTrack (9).message, "There is no track 9.");
    // The failed selection of track 9 is recorded too, so the list shows what was asked and not
    // what succeeded.
    EXPECT_EQ (fake.calls().joinIntoString ("|"), "selectTrack 0|newAudioTrack Double|newAudioTrack Adlib|selectTrack 9");
}

TEST (FakeLogicSession, RefusalsAndUnavailability)
{
    FakeLogicSession fake;
    fake.setTracks ({ track ("Lead") });
    // The refusal holds for the next two calls of this one operation, and the third goes through.
    // Refused calls are recorded like the others.
    fake.refuseNext ("muteTrack", "Logic said no.", 2);
    EXPECT_EQ (fake.muteTrack (0, true).message, "Logic said no.");
    EXPECT_EQ (fake.muteTrack (0, true).message, "Logic said no.");
    EXPECT_TRUE (fake.muteTrack (0, false).ok);
    EXPECT_EQ (fake.calls().joinIntoString ("|"), "muteTrack 0 on|muteTrack 0 on|muteTrack 0 off");

    fake.setAvailable (false);
    EXPECT_EQ (fake.listTracks().message, "Logic is not available.");
    EXPECT_EQ (fake.unavailableReason(), "Logic is not available.");
    EXPECT_FALSE (fake.currentProject().has_value());
    // The two queries made after listTracks leave no trace in the call list, so the failed listing
    // is still its last item.
    EXPECT_EQ (fake.calls().strings.getLast(), "listTracks");
    EXPECT_TRUE (fake.preflight().has_value()) << "scripted state still answers";
    EXPECT_TRUE (fake.dismissAlerts().ok);
    // While Logic is unavailable the answer is no value, meaning unknown, rather than a plain no.
    EXPECT_FALSE (fake.outputHasVeskEq().has_value());
}

TEST (FakeLogicSession, PluginSlots)
{
    FakeLogicSession fake;
    fake.setTracks ({ track ("Lead", { "Channel EQ", "" }), track ("Beat") });

    // Track index -1 stands for the output. Its list ends with a free slot: one slot when nothing
    // is inserted, two after the first insert. Slot numbers count from 1, unlike the vector index.
    auto out = fake.listPlugins (-1);
    ASSERT_EQ (out.slots.size(), 1u);
    EXPECT_TRUE (out.slots[0].plugin.isEmpty());
    EXPECT_TRUE (fake.insertVeskEqOnOutput().ok);
    EXPECT_TRUE (fake.insertVeskEqOnOutput().ok);
    EXPECT_EQ (fake.outputInserts(), 1) << "already there: success without change";
    out = fake.listPlugins (-1);
    ASSERT_EQ (out.slots.size(), 2u);
    EXPECT_TRUE (out.slots[0].isVeskEq());
    EXPECT_EQ (out.slots[1].slot, 2);

    // Lead holds "Channel EQ" in slot 1 and nothing in slot 2, so 2 is the first free one.
    EXPECT_EQ (fake.insertVeskEqInFirstFreeSlot (0).slot, 2);
    EXPECT_EQ (fake.insertVeskEqInSlot (0, 65).message, "There is no slot 65.");
    EXPECT_EQ (fake.insertVeskEqInSlot (0, 1).message, "Slot 1 is not free.");
    // Beat starts without slots. Inserting into slot 3 grows its list to three, with the two above
    // it left free.
    EXPECT_EQ (fake.insertVeskEqInSlot (1, 3).slot, 3);
    EXPECT_EQ (fake.tracks()[1].slots.size(), 3u);

    EXPECT_EQ (fake.removeVeskEq (1, 1).message, "Slot 1 does not hold VeskEQ; nothing was removed.");
    EXPECT_TRUE (fake.removeVeskEq (1, 3).ok);
    EXPECT_EQ (fake.tracks()[1].slots.size(), 3u) << "the slot stays, free";
    EXPECT_TRUE (fake.removeVeskEq (-1, 1).ok);
    EXPECT_EQ (fake.outputRemovals(), 1);
    EXPECT_FALSE (fake.removeVeskEq (-1, 1).ok);

    EXPECT_EQ (fake.insertVeskEqAtTop (7).message, LogicSession::cannotMakeRoomText()) << "refused before the index is checked";
    fake.setCanMovePlugins (true);
    // Inserting at the top moves "Channel EQ" down, and removing VeskEQ from the top brings it
    // back to first place.
    EXPECT_EQ (fake.insertVeskEqAtTop (0).slot, 1);
    EXPECT_EQ (fake.tracks()[0].slots[0], "VeskEQ");
    EXPECT_TRUE (fake.removeVeskEqFromTop (0).ok);
    EXPECT_EQ (fake.tracks()[0].slots[0], "Channel EQ");
}

TEST (FakeLogicSession, DisarmAndPreflight)
{
    FakeLogicSession fake;
    fake.setTracks ({ track ("Lead"), track ("Double"), track ("Beat") });
    // Double is both armed and selected, which makes it the harder case below: it reads 2 where
    // Lead, armed but not selected, reads 1, and it stays armed after disarmTracks.
    fake.setArmedTracks ({ "Lead", "Double" });
    fake.setSelectedTracks ({ "Double" });
    fake.setMonitoredTracks ({ "Beat" });

    const auto pre = fake.preflight();
    ASSERT_EQ (pre->tracks.size(), 3u);
    EXPECT_EQ (pre->tracks[0].recordEnable, 1);
    EXPECT_EQ (pre->tracks[1].recordEnable, 2);
    EXPECT_TRUE (pre->tracks[1].selected);
    EXPECT_EQ (pre->tracks[2].inputMonitoring, 1);

    const auto disarmed = fake.disarmTracks();
    // A partly failed disarm still returns a value: the names list what was disarmed, and the
    // message tells which track was not.
    EXPECT_EQ (disarmed->names.joinIntoString (","), "Lead");
    // The literal is split after \x9c because the D of "Double" is a hex digit and would otherwise
    // be read as part of the escape.
    EXPECT_EQ (disarmed->message, juce::String (juce::CharPointer_UTF8 ("track \xe2\x80\x9c" "Double\xe2\x80\x9d is still record-enabled after clicking it")));
    EXPECT_EQ (fake.armedTracks().joinIntoString (","), "Double");

    fake.setAlerts ({ "Save changes?" });
    // With an alert open, the preflight still answers but lists no tracks, although three are set.
    EXPECT_TRUE (fake.preflight()->tracks.empty());
}

TEST (FakeLogicSession, PlacingVeskEqRegistersASimulatedInstance)
{
    Session session;
    FakeLogicSession fake;
    // The callback borrows session, which is declared before fake and so outlives it.
    fake.onVeskEqInserted = [&] (const FakeLogicSession::Track& t) { registerFakeInstance (session, t); };
    fake.setTracks ({ track ("Lead"), track ("Choir") });

    EXPECT_TRUE (fake.insertVeskEq (0).ok);
    EXPECT_TRUE (session.instances().empty()) << "nothing to imitate yet";

    // The current values differ from the defaults on purpose: mode is 0 against 1, outputGain 5
    // against 0. The checks below can then tell that the simulated instance takes over the
    // parameter list but starts from the defaults.
    const auto plugin = juce::JSON::parse (R"({"type": "hello", "kind": "veskeq", "instanceId": "real", "sampleRate": 48000,
        "paramSpec": [{"id": "mode", "name": "Mode", "choices": ["Vocal", "Track", "Master"], "default": 1},
                      {"id": "outputGain", "name": "Output", "unit": "dB", "min": -24, "max": 24, "default": 0}],
        "params": {"mode": 0, "outputGain": 5}})");
    ASSERT_EQ (session.registerInstance (plugin, std::make_shared<vesk::brain::testing::RecordingConnection>()), "real");

    EXPECT_TRUE (fake.insertVeskEq (1).ok);
    const auto all = session.instances();
    ASSERT_EQ (all.size(), 2u);
    // Nothing here relies on the order of the instances, so the simulated one is found as the one
    // that is not "real".
    const auto& simulated = all[0].id == "real" ? all[1] : all[0];
    EXPECT_TRUE (simulated.id.startsWith ("fake-"));
    // The prefix "fake-" has 5 characters, which leaves 32 for the part behind it.
    EXPECT_EQ (simulated.id.length(), 37);
    EXPECT_EQ (simulated.trackName, "Choir");
    EXPECT_EQ (simulated.sampleRate, 48000.0);
    EXPECT_EQ (simulated.params.at ("outputGain"), 0.0) << "at the defaults";
    EXPECT_EQ (simulated.role(), Role::Track);
    EXPECT_EQ (simulated.findSpec ("mode")->choices.size(), 3);
    EXPECT_TRUE (session.sendTo (simulated.id, json::object ({ { "type", "set_params" } }))) << "a silent connection accepts everything";
}

TEST (ConsentedLogicSession, AsksBeforeChangingAndPassesReadsThrough)
{
    FakeLogicSession fake;
    fake.setTracks ({ track ("Lead") });
    LogicConsent gate (50);
    std::vector<juce::var> sent;
    gate.setSender ([&] (const juce::var& m) { sent.push_back (m); });
    ConsentedLogicSession consented (fake, gate);

    {
        // Nobody answers in this block, so the changes are refused. A refusal takes the form of
        // each operation's own result: slot 0, index -1 or no value.
        LogicConsent::Step step (gate, "place_everywhere", nullptr);
        const auto insert = consented.insertVeskEqInSlot (0, 2);
        EXPECT_FALSE (insert.ok) << "no answer: not now";
        EXPECT_EQ (insert.slot, 0);
        EXPECT_EQ (insert.message, LogicConsent::refusal (false));
        EXPECT_EQ (consented.newAudioTrack ("x").index, -1);
        EXPECT_FALSE (consented.disarmTracks().has_value());
        EXPECT_TRUE (consented.listTracks().ok) << "reads pass through";
        EXPECT_FALSE (consented.interfaceAllowedNow());
    }
    EXPECT_EQ (fake.calls().joinIntoString ("|"), "listTracks") << "refused operations never reach Logic";

    gate.beginRequest();
    gate.setSessionAllowed (true);
    // Dropping the earlier messages lets the count below cover this step alone: two changes, but
    // one "running" message and one "consent_done".
    sent.clear();
    {
        LogicConsent::Step step (gate, "place_everywhere", nullptr);
        EXPECT_TRUE (consented.interfaceAllowedNow());
        EXPECT_TRUE (consented.insertVeskEq (0).ok);
        EXPECT_TRUE (consented.muteTrack (0, true).ok);
    }
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0]["state"].toString(), "running");
    EXPECT_EQ (sent[1]["type"].toString(), "consent_done");
    EXPECT_EQ (fake.calls().joinIntoString ("|"), "listTracks|insertVeskEq 0|muteTrack 0 on");

    {
        LogicConsent::Step step (gate, "place_everywhere", nullptr);
        EXPECT_TRUE (consented.play().ok);
        // The answer must carry the id of the message it replies to, here the latest one sent. It
        // arrives after play has gone through, so the next change is the first to be refused, with
        // the text for a stop instead of the one for no answer.
        gate.handleMessage (json::object ({ { "type", "consent" }, { "id", sent.back()["id"] }, { "answer", "stop" } }));
        EXPECT_EQ (consented.stop().message, LogicConsent::refusal (true));
    }
}
