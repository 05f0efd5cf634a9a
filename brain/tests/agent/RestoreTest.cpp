/*
 * Checks how a recorded change is undone. The tests build change records by hand, pass them to
 * restore(), and compare its result with the state of the fake plug-in, mixer and Logic driver.
 * Success gives a new change with the two ends swapped; failure gives an error text plus flags
 * that say whether a later try could work and whether the plug-in merely failed to confirm. The
 * fakes keep their state within a test, so later steps build on what earlier ones set or removed.
 */
#include "DeskRig.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;

namespace
{
// The label is set to the raw parameter id, which is why the error texts expected below say
// hpfFreq and not a readable name.
Change parameterChange (const juce::String& id, const juce::String& track, Role role, const juce::String& param,
                        double from, double to)
{
    Change c;
    c.kind = ChangeKind::pluginParam;
    c.instanceId = id;
    c.instanceTrack = track;
    c.instanceRole = role;
    c.paramId = param;
    c.paramLabel = param;
    c.targetLabel = track + juce::String::fromUTF8 (" \xc2\xb7 ") + roleName (role);
    c.from = from;
    c.to = to;
    return c;
}

// The kind is a plain number cast to ChangeKind, so the numbers in these tests depend on the order
// of that enum. As used here, 1 puts a fader back, 3 deletes a created track and 4 unmutes a
// track.
Change logicChange (int kind, const juce::String& track, double from = 0.0, double to = 1.0)
{
    Change c;
    c.kind = static_cast<ChangeKind> (kind);
    c.logicTrack = track;
    c.targetLabel = "Logic" + juce::String::fromUTF8 (" \xc2\xb7 ") + track;
    c.paramLabel = kind == 1 ? "Fader" : kind == 2 ? "Pan" : "Track";
    c.from = from;
    c.to = to;
    return c;
}


// Reads the value the session holds for the instance. Both lookups are used without a check, so
// the id and the parameter must exist.
double valueIn (DeskRig& rig, const juce::String& id, const juce::String& param)
{
    const auto instance = rig.session.find (id);
    return instance->valueOf (*instance->findSpec (param));
}
} // namespace

TEST (Restore, PutsAParameterBackOnTheInstanceThatPlaysNow)
{
    DeskRig rig;
    rig.add ("old", "Lead Vox", 0, R"({"hpfFreq": 120})");
    auto playing = rig.add ("new", "Lead Vox", 0, R"({"hpfFreq": 120})");
    rig.session.updateMetrics ("new", json (R"({"processing": true})")); // "old" is now a ghost

    // The record names "old", but a write there would not be heard. The restore moves to the
    // playing instance with the same track and role, and the new record carries that instance's
    // id.
    const auto result = rig.tools.restore (parameterChange ("old", "Lead Vox", Role::Vocal, "hpfFreq", 80, 120));
    ASSERT_TRUE (result.restored.has_value()) << result.error;
    EXPECT_EQ (result.restored->instanceId, "new");
    // The original change went from 80 to 120, so its undo is recorded as 120 to 80.
    EXPECT_EQ (result.restored->from, 120.0);
    EXPECT_EQ (result.restored->to, 80.0);
    EXPECT_EQ (valueIn (rig, "new", "hpfFreq"), 80.0);

    // A restore is done only once the plug-in confirmed it.
    playing->mode = FakePlugin::Mode::Silent;
    // The silent plug-in does not confirm, so there is no restored change even though the value
    // may have been sent. The unconfirmed flag tells this apart from a restore that was turned
    // down.
    const auto silent = rig.tools.restore (parameterChange ("new", "Lead Vox", Role::Vocal, "hpfFreq", 60, 80));
    EXPECT_FALSE (silent.restored.has_value());
    EXPECT_TRUE (silent.unconfirmed);
    EXPECT_TRUE (silent.retryable);
    EXPECT_EQ (silent.error, "Lead Vox" + dot() + "Vocal did not confirm hpfFreq going back.");
}

TEST (Restore, TellsFinalFailuresFromPassingOnes)
{
    DeskRig rig;
    rig.add ("a", "Lead", 0);
    rig.add ("b", "Lead", 0);
    rig.mixer.strips = { strip ("Bass", 0, -3.0f) };
    // The two tracks named Adlibs are there for the ambiguous case, and Hook differs only in
    // letter case from the name that is refused below.
    rig.logic.setTracks ({ logicTrack ("Hook (VeskEQ)"), logicTrack ("Adlibs (VeskEQ)"), logicTrack ("Adlibs (VeskEQ)") });

    struct Case
    {
        const char* name;
        Change change;
        juce::String error;
        bool retryable;
    };
    auto gone = parameterChange ("gone", "Lead", Role::Vocal, "hpfFreq", 80, 120);
    auto missingParam = parameterChange ("a", "Lead", Role::Vocal, "noSuchParam", 1, 2);
    // None of these is retryable, because repeating the same request would meet the same obstacle.
    // The "(veskeq)" case shows that the mark of a created track is matched with its exact
    // capitals.
    const Case cases[] = {
        { "two live instances on the track", gone, "Lead" + dot() + "Vocal is no longer in the session.", false },
        { "the parameter is gone", missingParam, "Lead" + dot() + "Vocal no longer has noSuchParam.", false },
        { "a renamed fader track", logicChange (1, "Drums", -6, -3), "Logic no longer shows a track named Drums.", false },
        { "a track VeskEQ did not create", logicChange (3, "Hook (veskeq)"), "Not deleting Hook (veskeq): it is not a track VeskEQ created.", false },
        { "two tracks of that name", logicChange (3, "Adlibs (VeskEQ)"), "Several Logic tracks are called Adlibs (VeskEQ), so none was deleted; delete the right one by hand.", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = rig.tools.restore (c.change);
        EXPECT_FALSE (r.restored.has_value());
        EXPECT_EQ (r.error, c.error);
        EXPECT_EQ (r.retryable, c.retryable);
    }

    // From here on the obstacle is a connection that can come back, so the same change is worth
    // another try and retryable turns true.
    rig.mixer.connected = false;
    auto r = rig.tools.restore (logicChange (1, "Bass", -6, -3));
    EXPECT_EQ (r.error, "Logic's mixer is not connected, so Bass was left as it is.");
    EXPECT_TRUE (r.retryable);

    // The driver's own reason is quoted in brackets in the error, so this text must match the one
    // expected below.
    rig.logic.setAvailable (false, "Logic Pro is not running.");
    r = rig.tools.restore (logicChange (3, "Hook (VeskEQ)"));
    EXPECT_EQ (r.error, "Logic cannot be driven right now (Logic Pro is not running.), so the track Hook (VeskEQ) is still there.");
    EXPECT_TRUE (r.retryable);
}

TEST (Restore, PutsLogicBackAsFarAsItCan)
{
    DeskRig rig;
    rig.mixer.strips = { strip ("Bass", 0, -3.0f, 0.4f) };
    rig.logic.setTracks ({ logicTrack ("Hook (VeskEQ)"), logicTrack ("Bass") });

    // The strip stands at -3 and the record says it came from -6, so the fader must move to -6 and
    // the new record reads -3 to -6.
    auto fader = rig.tools.restore (logicChange (1, "Bass", -6, -3));
    ASSERT_TRUE (fader.restored.has_value());
    EXPECT_FLOAT_EQ (rig.mixer.getStrips()[0].faderDb, -6.0f);
    EXPECT_DOUBLE_EQ (static_cast<double> (fader.restored->fromDisplay), -3.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (fader.restored->toDisplay), -6.0);

    // A created track the musician already deleted counts as removed.
    EXPECT_TRUE (rig.tools.restore (logicChange (3, "Gone (VeskEQ)")).restored.has_value());
    // Counted after the restore of the missing track, so the difference of one belongs to Hook
    // alone.
    const auto before = rig.logic.tracks().size();
    auto removed = rig.tools.restore (logicChange (3, "Hook (VeskEQ)"));
    ASSERT_TRUE (removed.restored.has_value()) << removed.error;
    EXPECT_EQ (rig.logic.tracks().size(), before - 1);
    // The counter covers the whole test so far: the two track restores together made the mixer
    // forget its strips once.
    EXPECT_EQ (rig.mixer.forgets, 1);

    // Unmuting falls back to the driver when the surface does not confirm.
    rig.mixer.unconfirmedMoves = 1;
    // One surface move is set to go unconfirmed, and the restore still succeeds because the driver
    // takes over.
    auto unmuted = rig.tools.restore (logicChange (4, "Bass"));
    EXPECT_TRUE (unmuted.restored.has_value()) << unmuted.error;

    // The setting covers a single move and was used up above, so it is set again. With the driver
    // refusing too, both routes fail.
    rig.mixer.unconfirmedMoves = 1;
    rig.logic.refuseNext ("muteTrack", "Logic did not answer.");
    // The error gives both reasons in the order the routes were tried. The refusal is set on
    // "muteTrack", so unmuting goes through that same driver call.
    auto stillMuted = rig.tools.restore (logicChange (4, "Bass"));
    EXPECT_EQ (stillMuted.error,
               "Could not unmute Bass (the control surface did not confirm it; the driver could not unmute it (Logic "
               "did not answer.)), so it is still muted.");
    EXPECT_TRUE (stillMuted.retryable);
}

TEST (Restore, TakesAnArrangementOffAnInstance)
{
    DeskRig rig;
    auto plugin = rig.add ("v", "Lead Vox", 0);
    Change change;
    change.kind = ChangeKind::arrangement;
    change.instanceId = "v";
    change.targetLabel = "Lead Vox" + dot() + "Vocal";
    // For an arrangement 0 and 1 are not measured values; what the musician sees is in the display
    // texts.
    change.from = 0;
    change.to = 1;
    change.toDisplay = "Hook arrangement";

    // The record holds no earlier arrangement, so undoing it means clearing, and the track is back
    // on live input.
    auto r = rig.tools.restore (change);
    ASSERT_TRUE (r.restored.has_value());
    EXPECT_EQ (plugin->messages ("arrangement").back()["action"].toString(), "clear");
    EXPECT_EQ (r.restored->toDisplay.toString(), "live input");
    EXPECT_EQ (r.restored->fromDisplay.toString(), "Hook arrangement");

    // With an earlier arrangement in the record, the same undo loads that one again and shows its
    // label instead of "live input".
    change.previousArrangement = json (R"({"file": "/tmp/a.json", "jobId": "j1", "label": "Verse take"})");
    r = rig.tools.restore (change);
    EXPECT_EQ (plugin->messages ("arrangement").back()["action"].toString(), "load");
    EXPECT_EQ (r.restored->toDisplay.toString(), "Verse take");
}
