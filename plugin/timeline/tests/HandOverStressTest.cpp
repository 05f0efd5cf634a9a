// The snapshot hand-over under load: the message thread publishes and
// collects while the audio thread adopts, evaluates and retires. Run under
// ThreadSanitizer and AddressSanitizer too (see scripts/test).
#include "plugin/timeline/LevelMap.h"
#include "plugin/timeline/ParamMap.h"
#include "plugin/timeline/SnapshotHandOver.h"
#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using vesk::plugin::ParamMap;

TEST (HandOverStress, PublishAdoptRetireCollectAcrossThreads)
{
    ParamMap map;
    map.bind ({ { "compThreshold", -60.0f, 0.0f, false }, { "key", 0.0f, 11.0f, true } });
    map.prepare (48000.0);
    vesk::plugin::LevelMap levels;
    levels.prepare (48000.0);

    std::atomic<bool> done { false };
    // Set on the audio thread and checked after the join, so the expectation itself stays out of
    // the guarded block.
    std::atomic<bool> audioClean { true };
    std::atomic<long> blocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        ParamMap::Frame frame;
        vesk::plugin::BlockPosition pos;
        pos.playing = true;
        double ppq = 0.0;
        while (! done.load())
        {
            buffer.clear();
            pos.ppq = ppq;
            // Lives for one pass of the loop, so its counts cover adopting, evaluating and the
            // level ride of this block.
            vesk::testing::RealtimeGuard guard;
            map.adoptMailbox();
            float sink = 0.0f;
            map.evaluate (256, pos, frame, [&] (int, int, const ParamMap::Frame& f) { sink += f.value[0]; });
            levels.process (buffer, pos);
            if (! guard.counts().clean())
                audioClean = false;
            // Wraps after 64 quarter notes, 16 bars of four, so the playhead crosses the spans and
            // then jumps back.
            ppq = std::fmod (ppq + 0.02, 64.0);
            blocks.fetch_add (1);
            (void) sink;
        }
    });

    for (int i = 0; i < 3000; ++i)
    {
        map.set ({ { 1.0 + i % 8, 3.0 + i % 8, "compThreshold", -10.0f, -30.0f }, { 2.0, 4.0, "key", (float) (i % 12), {} } });
        levels.set ({ { 1.0, 2.0 + i % 5, -3.0f } });
        // Collecting only every seventh round lets retired snapshots pile up while new ones keep
        // coming.
        if (i % 7 == 0)
        {
            map.collectGarbage();
            levels.collectGarbage();
        }
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    // The publishing loop may end before the audio thread has run much, so this makes sure of 2000
    // blocks.
    while (blocks.load() < 2000)
        std::this_thread::yield();
    done = true;
    audio.join();

    // Nothing retires after the join, so this collection must leave the queue empty.
    map.collectGarbage();
    levels.collectGarbage();
    EXPECT_TRUE (audioClean.load());
    EXPECT_EQ (map.retiredWaiting(), 0u);
}

struct Counted
{
    static inline std::atomic<int> live { 0 };
    Counted() { ++live; }
    ~Counted() { --live; }
};

TEST (HandOverStress, AFullRetireQueueHoldsSnapshotsBackInsteadOfFreeingThem)
{
    {
        vesk::plugin::SnapshotHandOver<Counted, 4> handOver; // 3 places usable
        Counted* current = nullptr;
        for (int i = 0; i < 6; ++i)
        {
            handOver.publish (std::make_unique<Counted>());
            vesk::testing::RealtimeGuard guard;
            if (auto* taken = handOver.take())
            {
                // The first round retires null, as nothing was current yet.
                handOver.retire (current);
                current = taken;
            }
            EXPECT_TRUE (guard.counts().clean());
        }
        // Nobody collected: three retired, one held back, and while it is held
        // back nothing new is adopted, so the newest waits in the mailbox.
        EXPECT_EQ (handOver.waitingToBeFreed(), 3u);
        EXPECT_TRUE (handOver.hasHeldBack());
        // Snapshots 1 to 3 are queued, 4 is held back, 5 is current and 6 waits in the mailbox.
        EXPECT_EQ (Counted::live.load(), 6);

        handOver.collect();
        EXPECT_EQ (Counted::live.load(), 3);
        // Collecting freed 1 to 3. This take queues 4 and returns 6, then 5 is retired, so 4, 5
        // and 6 are still alive.
        auto* taken = handOver.take(); // the held-back one goes first, then adoption resumes
        ASSERT_NE (taken, nullptr);
        handOver.retire (current);
        current = taken;
        EXPECT_FALSE (handOver.hasHeldBack());
        EXPECT_EQ (Counted::live.load(), 3);
        // The adopter owns the current snapshot; the hand-over frees the two still queued when it
        // goes out of scope.
        delete current;
    }
    EXPECT_EQ (Counted::live.load(), 0);
}
} // namespace
