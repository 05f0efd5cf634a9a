/*
 * Drives the delivery of arrangement plans against fake Logic, mixer and plug-in objects, and
 * checks the result JSON, the messages sent and the changes recorded. A plan goes in through the
 * rig, is rendered from a capture folder on disk, and then is either loaded into connected
 * plug-ins or imported as new Logic tracks. What a delivery changes lands in the rig's change
 * list, which undoAll walks backwards to prove that Undo works. Progress and message hooks let a
 * test set the cancel flag or fail a step at a known point. Messages are compared word for word,
 * so rewording one breaks its test.
 */
#include "brain/jobs/JobArrange.h"

#include "brain/tests/agent/DeskRig.h"
#include "testing/CaptureFolderWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

namespace
{
// Captures and plans share this rate, so sample counts below turn into seconds by dividing by it:
// 14400 samples are 0.3 s.
constexpr double rate = 48000.0;

// A sine with peak `level` that starts at phase zero. At 0.05 radians a sample it is about 382 Hz,
// so even a 2400-sample clip holds some 19 cycles.
std::vector<float> tone (int frames, float level)
{
    std::vector<float> out ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        out[(size_t) i] = level * (float) std::sin (0.05 * i);
    return out;
}

// Positions are in samples and the source end is exclusive: source 4800 to 9600 placed at 9600 is
// 4800 samples long and ends at 14400.
arrange::Clip clip (const juce::String& source, juce::int64 srcStart, juce::int64 srcEnd, juce::int64 dst)
{
    arrange::Clip c;
    c.sourceInstanceId = source;
    c.srcStartSample = srcStart;
    c.srcEndSample = srcEnd;
    c.dstStartSample = dst;
    return c;
}

// A desk over a capture folder of two vocals, v1 on "Lead" and v2 on "lead".
struct DeliveryRig : DeskRig
{
    juce::File capture = support.path().getChildFile ("Sessions").getChildFile ("s-20260101-120000");
    JobEnvironment env { session, mixer, logic, support.path(), timing() };
    // Must stay declared below env: members are initialised in declaration order, and the arranger
    // is built from env.
    VocalArranger arranger { env };
    std::atomic<bool> cancel { false };
    juce::StringArray progress;
    std::mutex progressLock;
    std::function<void (const juce::String&)> onProgress;

    static JobTiming timing()
    {
        auto t = fastTiming();
        // Leaves room for a plug-in that connects 60 ms after it was inserted, and keeps the tests
        // short in which none connects.
        t.instanceWaitMs = 300;
        // The timeout error quotes this limit, so 1000 ms has to match the "within 1 s" expected
        // below.
        t.arrangementLoadMs = 1000;
        return t;
    }

    // The default of 9600 frames is 0.2 s, just enough for the plan of twoVoicePlan, whose
    // furthest source end is 9600. The two track names differ only in case, which puts the file
    // naming to the test.
    explicit DeliveryRig (int frames = 9600)
    {
        CaptureFolderWriter writer (capture);
        writer.write (CaptureInstance ("v1", "Lead", 0, rate, { CaptureSegment::mono (0, tone (frames, 0.5f)) }));
        writer.write (CaptureInstance ("v2", "lead", 0, rate, { CaptureSegment::mono (0, tone (frames, 0.25f)) }));
    }

    // The context holds pointers into the rig and captures `this`, so it must not outlive the rig.
    // Assigning `changes = {}` between deliveries is fine, because the list object itself stays
    // where it is.
    JobContext context()
    {
        JobContext c;
        c.changes = &changes;
        c.cancelled = &cancel;
        c.progress = [this] (const juce::String& text) {
            {
                // The render can report from another thread, hence the lock. It ends before
                // onProgress runs, so a hook that sleeps does not hold up anyone else who needs
                // the list.
                std::lock_guard guard (progressLock);
                progress.add (text);
            }
            if (onProgress)
                onProgress (text);
        };
        return c;
    }

    // Each call gets a new context but the same change list and cancel flag, so a flag left set
    // carries over into the next delivery.
    juce::var deliver (const arrange::ArrangementPlan& plan, const ArrangementDelivery& delivery)
    {
        return arranger.deliver (plan, delivery, context(), capture, { "v1", "v2" });
    }

    juce::File renders() const { return capture.getChildFile ("renders"); }

    // Undoes every recorded change, last first; the error texts of those that failed.
    juce::StringArray undoAll()
    {
        juce::StringArray errors;
        const auto& list = changes.changes();
        // A later change can rest on the result of an earlier one, so walking forwards could end
        // in a state between the two. A restore that fails is noted and the walk goes on; an empty
        // result means every change was restored.
        for (auto c = list.rbegin(); c != list.rend(); ++c)
            if (const auto r = tools.restore (*c); ! r.restored)
                errors.add (r.error);
        return errors;
    }
};

// v1 feeds both output tracks while v2 feeds only one, which tells grouping by instance from
// grouping by track. The Hook clips stand against destination order, 9600 before 0.
arrange::ArrangementPlan twoVoicePlan()
{
    arrange::ArrangementPlan plan;
    plan.sampleRate = rate;
    plan.track ("Hook (VeskEQ)").clips = { clip ("v1", 4800, 9600, 9600), clip ("v2", 0, 4800, 0) };
    plan.track ("Double (VeskEQ)").clips = { clip ("v1", 0, 4800, 0) };
    return plan;
}
} // namespace

TEST (ArrangeDelivery, SharedPiecesNameTracksAndWriteChanges)
{
    const struct
    {
        const char* in;
        const char* out;
    } names[] = {
        { "Hook", "Hook (VeskEQ)" },
        { "  Hook (VeskEQ) ", "Hook (VeskEQ)" },
        { "Lead/Vox*2", "LeadVox2 (VeskEQ)" },
        { "", "fallback" },
        { "***", "fallback" },
    };
    // Outer spaces go, a suffix already there is not doubled, and slash and star are dropped. When
    // nothing is left the fallback is returned as given, without the suffix.
    for (const auto& n : names)
        EXPECT_EQ (VocalArranger::engineerTrackName (n.in, "fallback"), n.out) << n.in;
    // The 80 letters are cut to 60 and the suffix with its leading space adds 9, which gives 69.
    const auto longName = VocalArranger::engineerTrackName (juce::String::repeatedString ("a", 80), {});
    EXPECT_EQ (longName.length(), 69);
    EXPECT_TRUE (VocalArranger::isEngineerTrack (longName));
    // Recognising a track respects case. The search for a free name on import does not: there
    // "hook (veskeq)" counts as taking "Hook (VeskEQ)".
    EXPECT_FALSE (VocalArranger::isEngineerTrack ("Hook (veskeq)"));

    const auto created = VocalArranger::createdTrackChange ("Hook (VeskEQ)");
    EXPECT_EQ (created.kind, ChangeKind::logicTrack);
    EXPECT_EQ (created.targetLabel, "Logic" + dot() + "Hook (VeskEQ)");
    EXPECT_EQ (created.paramLabel, "Track");
    EXPECT_EQ (created.fromDisplay.toString() + "/" + created.toDisplay.toString(), "none/added");
    const auto muted = VocalArranger::mutedTrackChange ("Lead");
    EXPECT_EQ (muted.kind, ChangeKind::logicMute);
    EXPECT_EQ (muted.fromDisplay.toString() + "/" + muted.toDisplay.toString(), "off/on");
    // The comparison covers the order of the keys as well as their values, so adding properties in
    // another order fails here.
    EXPECT_EQ (juce::JSON::toString (VocalArranger::arrangementLoadMessage ("/x.wav", "j", "Hook"), true),
               R"({"type": "arrangement", "action": "load", "file": "/x.wav", "jobId": "j", "label": "Hook"})");
    EXPECT_EQ (juce::JSON::toString (VocalArranger::arrangementClearMessage(), true),
               R"({"type": "arrangement", "action": "clear"})");
}

TEST (ArrangeDelivery, PreviewWritesNothingAndAutoFallsBackWithoutLogic)
{
    DeliveryRig rig;
    rig.add ("v1", "Lead", 0);
    rig.add ("v2", "lead", 0);
    rig.logic.setAvailable (false, "Logic is not running");

    // The delivery kind is left at its default, which goes by whether Logic can be driven: in the
    // plug-in here, and as an import in the test further down where Logic is available.
    ArrangementDelivery delivery;
    delivery.preview = true;
    delivery.report = json (R"({"hookCopies": 2})");
    delivery.warnings.add ("A caller's warning.");
    const auto preview = rig.deliver (twoVoicePlan(), delivery);
    EXPECT_EQ (text (preview),
               R"({"plan": {"hookCopies": 2}, "preview": true, "delivery": "in_plugin", "deliveryNote": "Logic cannot be )"
               R"(driven right now (Logic is not running), so the arrangement plays in VeskEQ instead of being imported.", )"
               R"("note": "Nothing was rendered or changed. Call again without preview to do it.", "warnings": ["A caller's warning."]})");
    // A preview must not even create the renders folder, let alone a job inside it.
    EXPECT_FALSE (rig.renders().exists());
    EXPECT_TRUE (rig.changes.empty());

    delivery.preview = false;
    // An explicit wish for imported tracks falls back in the same way instead of failing. Only the
    // note differs, as it has to say that the wish was not met.
    delivery.delivery = Delivery::import;
    const auto played = rig.deliver (twoVoicePlan(), delivery);
    EXPECT_EQ (played["delivery"].toString(), "in_plugin") << text (played);
    EXPECT_EQ (played["deliveryNote"].toString(),
               "Imported tracks were asked for, but Logic cannot be driven right now (Logic is not running), so the "
               "arrangement plays in VeskEQ instead.");
}

TEST (ArrangeDelivery, InPluginRendersOneFilePerInstanceAndUndoClearsThem)
{
    DeliveryRig rig;
    auto lead = rig.add ("v1", "Lead", 0);
    auto second = rig.add ("v2", "lead", 0);

    ArrangementDelivery delivery;
    delivery.delivery = Delivery::inPlugin;
    delivery.note = "Hook x2";
    const auto result = rig.deliver (twoVoicePlan(), delivery);
    ASSERT_EQ (result["delivery"].toString(), "in_plugin") << text (result);
    const auto jobId = result["renderJob"].toString();
    const auto job = rig.renders().getChildFile (jobId);

    // v1's clips of both output tracks play from one file, named after its track.
    const auto* arranged = result["arrangedInstances"].getArray();
    ASSERT_EQ (arranged->size(), 2);
    EXPECT_EQ ((*arranged)[0]["track"].toString(), "Lead");
    EXPECT_EQ ((*arranged)[0]["file"].toString(), job.getChildFile ("Lead.wav").getFullPathName());
    // v1's clips lie at 0 to 4800 and 9600 to 14400 on the timeline. The file runs to the last
    // end, gap included: 14400 / 48000 = 0.3 s.
    EXPECT_EQ ((double) (*arranged)[0]["seconds"], 0.3);
    EXPECT_EQ ((*arranged)[1]["track"].toString(), "lead");
    // "lead.wav" would be the same file as "Lead.wav" on a file system that ignores case, so the
    // second name gets a number.
    EXPECT_EQ ((*arranged)[1]["file"].toString(), job.getChildFile ("lead 2.wav").getFullPathName());
    EXPECT_TRUE ((bool) (*arranged)[1]["loaded"]);
    EXPECT_EQ (result["note"].toString(),
               "No tracks were added and nothing was muted. The arranged audio plays from VeskEQ on Lead, lead in place "
               "of that track's live input, while Logic plays. Those instances carry the arranged audio, so tune and mix "
               "them from here on. Tell the musician: the arranged hook plays from VeskEQ on Lead and lead; use Bounce in "
               "Place to make it permanent.");
    EXPECT_EQ (lead->messages ("arrangement").back()["jobId"].toString(), jobId);
    EXPECT_EQ (lead->messages ("arrangement").back()["label"].toString(), "Hook x2");

    // One change per instance, not per clip or output track: v1 has two clips but is recorded
    // once.
    ASSERT_EQ (rig.changes.size(), 2u);
    const auto& change = rig.changes.changes()[0];
    EXPECT_EQ (change.kind, ChangeKind::arrangement);
    EXPECT_EQ (change.instanceId, "v1");
    EXPECT_EQ (change.fromDisplay.toString(), "live input");
    EXPECT_EQ (change.toDisplay.toString(), "Hook x2");
    EXPECT_EQ (change.from, 0.0);
    EXPECT_EQ (change.to, 2.0);
    EXPECT_TRUE (rig.progress.contains ("Rendering the arrangement..."));
    EXPECT_TRUE (rig.progress.contains ("Rendering the arrangement: 100%..."));

    // A second delivery, a request of its own, replaces the first; Undo goes back
    // to it, then to live input.
    const auto firstRequest = rig.changes;
    rig.changes = {};
    const auto again = rig.deliver (twoVoicePlan(), delivery);
    ASSERT_EQ (again["delivery"].toString(), "in_plugin") << text (again);
    EXPECT_TRUE ((bool) again["arrangedInstances"][0]["replacedPreviousArrangement"]);
    ASSERT_EQ (rig.changes.size(), 2u);
    EXPECT_EQ (rig.changes.changes().back().fromDisplay.toString(), "Hook x2");
    // The change carries the data of the arrangement it replaced. Undo needs it to load the first
    // job again instead of clearing the plug-in.
    EXPECT_EQ (rig.changes.changes().back().previousArrangement["jobId"].toString(), jobId);
    EXPECT_TRUE (rig.undoAll().isEmpty());
    EXPECT_EQ (lead->messages ("arrangement").back()["jobId"].toString(), jobId);
    // The requests are undone newest first: the second one's records lead back to the first job,
    // and only the first one's lead back to live input.
    rig.changes = firstRequest;
    EXPECT_TRUE (rig.undoAll().isEmpty());
    EXPECT_EQ (lead->messages ("arrangement").back()["action"].toString(), "clear");
    EXPECT_EQ (second->messages ("arrangement").back()["action"].toString(), "clear");
}

TEST (ArrangeDelivery, LoadsThatFailAreReportedAndStayRecorded)
{
    DeliveryRig rig;
    auto lead = rig.add ("v1", "Lead", 0);
    auto second = rig.add ("v2", "Double", 0);
    // v1 refuses the file, as a plug-in at another sample rate; v2 never answers.
    lead->onSend = [&] (const juce::var& m) {
        if (m["action"].toString() == "load")
            lead->reportMetrics ("arrangement", json (R"({"loaded": false, "file": ")" + m["file"].toString()
                                                      + R"(", "error": "The file is at 44100 Hz."})"));
    };
    second->arrangementReports = false;
    // An older report already says loaded, but for another file, so it must not pass as
    // confirmation of the new load. It does supply the "before" side of the change, label and
    // file.
    second->reportMetrics ("arrangement", json (R"({"loaded": true, "file": "/old.wav", "jobId": "old", "label": "Verse"})"));

    ArrangementDelivery delivery;
    delivery.delivery = Delivery::inPlugin;
    delivery.note = "Hook";
    const auto result = rig.deliver (twoVoicePlan(), delivery);
    // One text holds both failures, since the first does not stop the second load. The file is
    // Double.wav although the capture folder has v2 on "lead": the name follows the connected
    // instance.
    EXPECT_EQ (result["error"].toString(),
               "The arrangement was rendered but could not be loaded into VeskEQ: VeskEQ on Lead could not load the "
               "arrangement: The file is at 44100 Hz. VeskEQ on Double did not confirm loading Double.wav within 1 s. It "
               "may be a version of VeskEQ without arrangement playback; update it, reload the plug-in and try again.");
    EXPECT_EQ (result["note"].toString(),
               "Nothing was added to Logic. The load requests that were sent are recorded, and Undo clears them.");
    EXPECT_TRUE ((bool) result["arrangedInstances"][1]["replacedPreviousArrangement"]);
    // Both loads failed, yet both are recorded, because the messages went out and Undo has to be
    // able to take them back.
    ASSERT_EQ (rig.changes.size(), 2u);
    EXPECT_EQ (rig.changes.changes()[1].fromDisplay.toString(), "Verse");
    EXPECT_EQ (rig.changes.changes()[1].previousArrangement["file"].toString(), "/old.wav");

}

TEST (ArrangeDelivery, LoadingGoesOnPastAGoneInstanceAndEndsOnCancel)
{
    DeliveryRig rig;
    auto second = rig.add ("v2", "Double", 0);
    second->arrangementReports = false;
    arrange::RenderResult rendered;
    rendered.directory = rig.renders().getChildFile ("job");
    rendered.manifest.sampleRate = rate;
    // The manifest is made up by hand and no audio is rendered. "Other" has no route, so it is
    // neither loaded nor listed in the result.
    rendered.manifest.tracks = { { "Lead", "Lead.wav", 48000 }, { "Double", "Double.wav", 72000 }, { "Other", "x.wav", 1 } };
    const std::vector<Route> routes { { "Lead", "gone", "Lead" }, { "Double", "v2", "Double" } };

    // The flag is set while the second load is awaited.
    second->onSend = [&] (const juce::var&) { rig.cancel = true; };
    juce::Array<juce::var> warnings { juce::var ("Kept out of a failure.") };
    const auto result = loadIntoPlugins (rig.env, rig.context(), "job", rendered, routes, "Hook", warnings);
    EXPECT_EQ (result["error"].toString(),
               "The arrangement was rendered but could not be loaded into VeskEQ: VeskEQ on Lead disconnected before it "
               "could be loaded. Cancelled before VeskEQ on Double confirmed the arrangement.");
    EXPECT_EQ (result["arrangedInstances"].size(), 2);
    // The manifest length is in samples: 72000 / 48000 = 1.5 s.
    EXPECT_EQ ((double) result["arrangedInstances"][1]["seconds"], 1.5);
    EXPECT_FALSE (result.hasProperty ("warnings"));
    EXPECT_EQ (second->messages ("arrangement").size(), 1u);
    // The missing instance was sent nothing and so leaves no change. The load to v2 was already
    // out when the flag was set, so it is recorded although it was never confirmed.
    ASSERT_EQ (rig.changes.size(), 1u);
    EXPECT_EQ (rig.changes.changes()[0].instanceId, "v2");
    EXPECT_TRUE (rig.progress.contains ("Loading Double.wav into VeskEQ on Double..."));

    // One loaded, one refused: the note says the loaded one is recorded.
    rig.cancel = false;
    rig.changes = {};
    second->onSend = {};
    second->arrangementReports = true;
    auto refusing = rig.add ("v3", "Lead", 0);
    // Here the send itself fails, so nothing reached v3 and no change is recorded for it. A
    // plug-in that takes the message and answers with an error does leave one.
    refusing->mode = FakePlugin::Mode::Refuse;
    const std::vector<Route> two { { "Lead", "v3", "Lead" }, { "Double", "v2", "Double" } };
    const auto mixed = loadIntoPlugins (rig.env, rig.context(), "job", rendered, two, "Hook", warnings);
    EXPECT_EQ (mixed["error"].toString(),
               "The arrangement was rendered but could not be loaded into VeskEQ: Could not reach VeskEQ on Lead.");
    EXPECT_EQ (mixed["note"].toString(),
               "The instances that did load are recorded and Undo clears them. Nothing else was changed.");
    EXPECT_EQ (rig.changes.size(), 1u);
}

TEST (ArrangeDelivery, ImportRenamesCopiesSettingsAndMutesSources)
{
    DeliveryRig rig;
    rig.add ("v1", "Lead", 0, R"({"hpfFreq": 120, "retuneSpeed": 20.00001})");
    rig.add ("v2", "Back", 0);
    // The third track occupies "Hook (VeskEQ)" whatever its case, so the new track becomes "Hook 2
    // (VeskEQ)". The fake mixer needs its strip under that final name, or fader and pan could not
    // be copied.
    rig.logic.setTracks ({ logicTrack ("Lead"), logicTrack ("Back"), logicTrack ("hook (veskeq)") });
    rig.mixer.strips = { strip ("Lead", 0, 0.06f, -0.3f), strip ("Back", 1, 0.04f, 0.004f, true),
                         strip ("Hook 2 (VeskEQ)", 2), strip ("Echo (VeskEQ)", 3) };
    // The first inserted VeskEQ connects at once, the second a while later.
    std::thread late;
    rig.logic.onVeskEqInserted = [&] (const FakeLogicSession::Track& t) {
        if (! rig.session.find ("new-1"))
            rig.add ("new-1", t.name, 1);
        else
            late = std::thread ([&rig, name = t.name] {
                // 60 ms falls well inside the 300 ms wait. The track name was copied into the
                // thread because the reference `t` need not outlast the callback.
                juce::Thread::sleep (60);
                rig.add ("new-2", name, 1);
            });
    };

    arrange::ArrangementPlan plan;
    plan.sampleRate = rate;
    plan.track ("Hook (VeskEQ)").clips = { clip ("v1", 0, 4800, 0) };
    plan.track ("Echo (VeskEQ)").clips = { clip ("v2", 0, 2400, 0) };
    ArrangementDelivery delivery;
    // Keyed by the planned names; the entry for Hook still has to be found after the track was
    // renamed.
    delivery.outputSources = { { "Hook (VeskEQ)", "v1" }, { "Echo (VeskEQ)", "v2" } };
    delivery.sourceTracks = { "Lead", "Back" };
    const auto result = rig.deliver (plan, delivery);
    // Joined before the first ASSERT, which returns from the test when it fails: destroying a
    // thread that is still joinable terminates the process. The thread also uses the rig.
    late.join();
    ASSERT_EQ (result["delivery"].toString(), "import") << text (result);
    EXPECT_EQ (result["importedTracks"][1]["instanceId"].toString(), "new-2");

    const auto& hook = result["importedTracks"][0];
    EXPECT_EQ (hook["track"].toString(), "Hook 2 (VeskEQ)");
    EXPECT_EQ (hook["instanceId"].toString(), "new-1");
    EXPECT_EQ (hook["sourceInstanceId"].toString(), "v1");
    EXPECT_TRUE ((bool) hook["vocalMode"] && (bool) hook["settingsCopied"] && (bool) hook["faderPanCopied"]);
    EXPECT_EQ ((double) hook["seconds"], 0.1);
    const auto fresh = rig.session.find ("new-1");
    EXPECT_EQ (fresh->valueOf (*fresh->findSpec ("hpfFreq")), 120.0);
    EXPECT_EQ (fresh->role(), Role::Vocal);
    EXPECT_EQ (fresh->valueOf (*fresh->findSpec ("retuneSpeed")), 20.0); // within 0.0001 of the range: not written

    // Back was muted beforehand, so it is warned about and not listed or recorded; otherwise Undo
    // would unmute a track that this delivery never touched.
    EXPECT_EQ (text (result["mutedSourceTracks"]), R"(["Lead"])");
    EXPECT_EQ (text (result["warnings"]), R"(["Back was already muted."])");
    EXPECT_EQ (rig.logic.tracks()[3].name, "Hook 2 (VeskEQ)");

    // Created tracks, the +0.06 dB fader and the pan, and the mute; Back's +0.04 dB moves nothing.
    juce::StringArray recorded;
    for (const auto& c : rig.changes.changes())
        recorded.add (juce::String ((int) c.kind) + " " + c.logicTrack + " " + c.toDisplay.toString());
    // The leading digits are ChangeKind values, so reordering that enum changes this text. The
    // fader shows 0.1 because +0.06 is rounded to one decimal. Copied settings and Vocal mode have
    // no entries of their own.
    EXPECT_EQ (recorded.joinIntoString ("|"),
               "3 Hook 2 (VeskEQ) added|1 Hook 2 (VeskEQ) 0.1|2 Hook 2 (VeskEQ) -0.3|3 Echo (VeskEQ) added|4 Lead on");

    // Undo takes it all back: tracks deleted, fader and pan centred, Lead unmuted.
    EXPECT_TRUE (rig.undoAll().isEmpty());
    EXPECT_EQ (rig.logic.tracks().size(), 3u);
    // The fallback of true makes a missing mute state fail the check instead of passing as
    // unmuted.
    EXPECT_FALSE (rig.mixer.findTrack ("Lead")->mute.value_or (true));
}

TEST (ArrangeDelivery, ImportStopsAtAFailedTrackWithWhatWasCreated)
{
    DeliveryRig rig;
    rig.add ("v1", "Lead", 0);
    rig.logic.setTracks ({ logicTrack ("Lead"), logicTrack ("Lead") });
    rig.mixer.connected = false;
    int inserted = 0;
    rig.logic.onVeskEqInserted = [&] (const FakeLogicSession::Track&) {
        // A's audio is already imported when its plug-in is inserted, so the next import to be
        // refused is B's.
        if (++inserted == 1)
            rig.logic.refuseNext ("importAudio", "The disk is full.");
    };

    arrange::ArrangementPlan plan;
    plan.sampleRate = rate;
    for (auto name : { "A (VeskEQ)", "B (VeskEQ)", "C (VeskEQ)" })
        plan.track (name).clips = { clip ("v1", 0, 2400, 0) };
    ArrangementDelivery delivery;
    delivery.delivery = Delivery::import;
    delivery.sourceTracks = { "Lead" };
    delivery.outputSources = { { "A (VeskEQ)", "v1" } };
    const auto result = rig.deliver (plan, delivery);
    EXPECT_EQ (result["error"].toString(), "Could not import B (VeskEQ).wav onto 'B (VeskEQ)': The disk is full.");
    EXPECT_FALSE (result["renderJob"].toString().isEmpty());
    EXPECT_EQ (text (result["tracksAlreadyCreatedInLogic"]), "[\"A (VeskEQ)\", \"B (VeskEQ)\"]");
    EXPECT_EQ (result["note"].toString(), "Those tracks are recorded and Undo removes them. Source tracks were not muted.");
    // B's track existed before its import failed, so it is recorded along with A. C was never
    // reached.
    ASSERT_EQ (rig.changes.size(), 2u);
    EXPECT_FALSE (rig.logic.tracks()[0].muted);

    // With no control surface, a source shared by two tracks cannot be muted by the driver.
    rig.changes = {};
    rig.logic.onVeskEqInserted = {};
    // The first delivery's records were dropped, not undone, so "A (VeskEQ)" still exists in Logic
    // and the one track left in the plan becomes "A 2 (VeskEQ)".
    plan.tracks.resize (1);
    const auto second = rig.deliver (plan, delivery);
    // A plug-in that does not connect, a fader that cannot be read and a mute that fails are
    // warnings only; the import still counts as delivered.
    ASSERT_EQ (second["delivery"].toString(), "import") << text (second);
    EXPECT_EQ (text (second["warnings"]),
               R"(["VeskEQ did not connect on 'A 2 (VeskEQ)' in time, so its mode and settings were not set. Open the )"
               R"(track's VeskEQ and set Vocal mode.", "Could not read Lead's fader and pan (Logic's mixer is not )"
               R"(connected or the track is not on the control surface), so A 2 (VeskEQ) starts at 0 dB and centred. )"
               R"(balance_vocals sets its level in the plug-in anyway.", "Could not mute Lead; mute it in Logic so the )"
               R"(old take does not double the new track."])");
    EXPECT_EQ (second["importedTracks"][0]["instanceId"].toString(), "");
    EXPECT_EQ (second["importedTracks"][0]["sourceInstanceId"].toString(), "v1"); // followed the rename
    EXPECT_FALSE ((bool) second["importedTracks"][0]["settingsCopied"]);
    EXPECT_EQ (rig.undoAll().size(), 0);
}

TEST (ArrangeDelivery, CancelledRenderLeavesNoJobFolder)
{
    DeliveryRig rig (96000);
    rig.add ("v1", "Lead", 0);
    rig.add ("v2", "lead", 0);
    rig.onProgress = [&] (const juce::String& line) {
        // The colon leaves out the opening "Rendering the arrangement..." line, so the flag is set
        // at the first percentage, with the render under way. Testing the flag makes the hook act
        // once.
        if (line.startsWith ("Rendering the arrangement: ") && ! rig.cancel)
        {
            rig.cancel = true;
            juce::Thread::sleep (150); // the render waits here while the delivery sees the flag
        }
    };
    arrange::ArrangementPlan plan;
    plan.sampleRate = rate;
    plan.track ("Hook (VeskEQ)").clips = { clip ("v1", 0, 96000, 0) };
    ArrangementDelivery delivery;
    delivery.delivery = Delivery::inPlugin;
    const auto result = rig.deliver (plan, delivery);
    EXPECT_EQ (result["error"].toString(), "The render was cancelled. Nothing was changed in Logic.");
    EXPECT_TRUE (rig.changes.empty());
    // The renders folder itself may remain; what matters is that no job folder is left in it.
    EXPECT_EQ (rig.renders().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 0);
}
