// The delivery against the plug-in's own arrangement player: each load goes to a
// player, whose report the fake connection merges into the instance's metrics.

#include "brain/jobs/JobArrange.h"
#include "plugin/timeline/ArrangementPlayer.h"

#include "brain/tests/agent/DeskRig.h"
#include "testing/CaptureFolderWriter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::brain;
using namespace vesk::brain::agenttest;
using vesk::testing::CaptureFolderWriter;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

namespace
{
// A connected instance whose arrangement loads go to a real player at the
// project's rate; the player finishes on the message thread.
struct PlayingInstance
{
    // The player and the fake connection are wired to each other through lambdas that hold this,
    // so the object has to stay where it was built; a copy would leave them calling the old one.
    PlayingInstance (Session& session, const juce::String& id, const juce::String& track, double projectRate,
                     const juce::File& allowed)
        : plugin (connect (session, id, track, 0))
    {
        plugin->arrangementReports = false; // the player reports instead
        player.pathAllowed = [allowed] (const juce::File& f) { return f.isAChildOf (allowed); };
        // The rate that decides a load's fate: the arrangement is 48000 Hz, so the player prepared
        // at 48000 takes it and the one at 44100 refuses it.
        player.prepare (projectRate);
        player.onInfoChanged = [this] { plugin->reportMetrics ("arrangement", player.toMetrics()); };
        plugin->onSend = [this] (const juce::var& m) {
            if (m["type"].toString() != "arrangement")
                return;
            // The delivery runs on a worker while the player belongs to the message thread, so the
            // call is only posted here and runs when the test pumps the loop. The message is
            // captured by value because it has to last until then.
            juce::MessageManager::callAsync ([this, m] {
                if (m["action"].toString() == "load")
                    player.load (m["file"].toString(), m["jobId"].toString(), m["label"].toString());
                else
                    player.clear();
            });
        };
    }

    // The connection is shared and may live on after this object, so its callback, which holds
    // this, is taken away first.
    ~PlayingInstance() { plugin->onSend = {}; }

    std::shared_ptr<FakePlugin> plugin;
    vesk::plugin::ArrangementPlayer player;
};
} // namespace

TEST (PluginArrangementDelivery, PlayersLoadRefuseOrNeverAnswer)
{
    DeskRig rig;
    const auto capture = rig.support.path().getChildFile ("Sessions").getChildFile ("s-20260101-120000");
    CaptureFolderWriter writer (capture);
    for (auto id : { "v1", "v2", "v3" })
        writer.write (CaptureInstance (id, {}, 0, 48000.0, { CaptureSegment::mono (0, std::vector<float> (4800, 0.25f)) }));

    PlayingInstance lead (rig.session, "v1", "Lead", 48000.0, rig.support.path());
    PlayingInstance other (rig.session, "v2", "Double", 44100.0, rig.support.path());
    auto silent = rig.add ("v3", "Harmony", 0); // a version without arrangement playback
    silent->arrangementReports = false;

    auto timing = fastTiming();
    // Bounds the wait for v3, which does not report, and gives the "1 s" in the expected error.
    timing.arrangementLoadMs = 1000;
    JobEnvironment env { rig.session, rig.mixer, rig.logic, rig.support.path(), timing };
    VocalArranger arranger (env);

    arrange::ArrangementPlan plan;
    plan.sampleRate = 48000.0;
    for (auto id : { "v1", "v2", "v3" })
    {
        arrange::Clip c;
        c.sourceInstanceId = id;
        c.srcEndSample = 4800;
        // Worked through: the clip ends at 48000 + 4800 = 52800 samples, which at 48000 Hz is the
        // 1.1 seconds checked below.
        c.dstStartSample = 48000;
        plan.track ("Hook (VeskEQ)").clips.push_back (c);
    }
    ArrangementDelivery delivery;
    delivery.delivery = Delivery::inPlugin;
    delivery.note = "Hook x1";
    JobContext context;
    context.changes = &rig.changes;

    // The delivery waits on a worker while this thread runs the players' message loop.
    std::atomic<bool> finished { false };
    juce::var result;
    // The result is written before the flag is set and read only after the join, so it needs no
    // lock of its own.
    std::thread worker ([&] {
        result = arranger.deliver (plan, delivery, context, capture, { "v1", "v2", "v3" });
        finished = true;
    });
    // Joining straight away would leave the posted loads waiting in the queue, and both players
    // would look as silent as v3.
    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    worker.join();

    EXPECT_EQ (result["error"].toString(),
               "The arrangement was rendered but could not be loaded into VeskEQ: VeskEQ on Double could not load the "
               "arrangement: Arrangement is 48000 Hz but the project runs at 44100 Hz. VeskEQ on Harmony did not confirm "
               "loading Harmony.wav within 1 s. It may be a version of VeskEQ without arrangement playback; update it, "
               "reload the plug-in and try again.")
        << text (result);
    EXPECT_EQ (result["note"].toString(),
               "The instances that did load are recorded and Undo clears them. Nothing else was changed.");
    const auto& first = result["arrangedInstances"][0];
    EXPECT_TRUE ((bool) first["loaded"]);
    EXPECT_EQ ((double) first["seconds"], 1.1);
    EXPECT_EQ ((int) rig.session.find ("v1")->metrics["arrangement"]["lengthSamples"], 52800);
    // A change is recorded for v2 and v3 too, although one refused and the other did not answer,
    // so Undo reaches all three.
    ASSERT_EQ (rig.changes.size(), 3u);

    // Undo clears every player that was sent a load; a clear is confirmed by no report.
    for (const auto& c : rig.changes.changes())
    {
        std::atomic<bool> done { false };
        EngineerTools::RestoreResult r;
        std::thread undo ([&] {
            r = rig.tools.restore (c);
            done = true;
        });
        // The clear is posted to this thread just as the load was, so the loop has to run here
        // too.
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        undo.join();
        EXPECT_TRUE (r.restored.has_value()) << c.instanceId << ": " << r.error;
    }
    EXPECT_FALSE (rig.session.find ("v1")->metrics["arrangement"].isObject());
    EXPECT_FALSE (rig.session.find ("v2")->metrics["arrangement"].isObject());
}
