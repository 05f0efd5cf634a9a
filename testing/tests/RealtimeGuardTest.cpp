#include "testing/RealtimeGuard.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using vesk::testing::RealtimeGuard;

// The guard is what every real-time test relies on: make sure it really sees
// allocations and locks, and only those of its own thread.
TEST (RealtimeGuard, SeesAllocationsAndLocksOfItsThread)
{
    std::mutex m;
    RealtimeGuard guard;
    EXPECT_TRUE (guard.counts().clean());

    auto p = std::make_unique<std::vector<int>> (100);
    p.reset();
    {
        std::lock_guard<std::mutex> lock (m);
    }
    const auto c = guard.counts();
    EXPECT_GE (c.allocations, 2);
    EXPECT_GE (c.deallocations, 2);
    EXPECT_EQ (c.locks, 1);
}

TEST (RealtimeGuard, IgnoresOtherThreads)
{
    RealtimeGuard guard;
    std::thread other ([] { std::vector<int> v (1000); std::mutex m; std::lock_guard<std::mutex> l (m); });
    other.join();
    // Starting and joining the thread itself allocates, so only locks are checked here.
    EXPECT_EQ (guard.counts().locks, 0);
}

// Keeps the compiler from dropping an allocation whose result is unused.
void* volatile sink = nullptr;

// JUCE allocates through the C heap (HeapBlock) and locks with its own
// SpinLock; a guard that missed either would pass code that does both.
TEST (RealtimeGuard, SeesTheCHeapAndJuceSpinLocks)
{
    if (! RealtimeGuard::seesCAllocation())
        GTEST_SKIP() << "a sanitizer owns the C allocation family in this build";

    {
        RealtimeGuard guard;
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
        }
        const auto c = guard.counts();
        EXPECT_GE (c.allocations, 1);
        EXPECT_GE (c.deallocations, 1);
    }
    {
        RealtimeGuard guard;
        void* p = std::malloc (64);
        sink = p;
        p = std::realloc (p, 4096);
        sink = p;
        std::free (p);
        void* q = std::calloc (8, 8);
        sink = q;
        std::free (q);
        void* aligned = nullptr;
        ASSERT_EQ (posix_memalign (&aligned, 64, 256), 0);
        std::free (aligned);
        const auto c = guard.counts();
        EXPECT_EQ (c.allocations, 4);
        EXPECT_EQ (c.deallocations, 3);
        EXPECT_EQ (c.locks, 0);
    }
    {
        // One new is one allocation, not a second one for the malloc beneath it.
        RealtimeGuard guard;
        auto* n = new int (3);
        sink = n;
        delete n;
        const auto c = guard.counts();
        EXPECT_EQ (c.allocations, 1);
        EXPECT_EQ (c.deallocations, 1);
    }
}

TEST (RealtimeGuard, SeesJuceSpinLocks)
{
    juce::SpinLock lock;
    RealtimeGuard guard;
    {
        const juce::SpinLock::ScopedLockType held (lock);
    }
    EXPECT_EQ (guard.counts().locks, 1);
}
