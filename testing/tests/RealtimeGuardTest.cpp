#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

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
