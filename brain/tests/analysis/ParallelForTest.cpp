/*
 * Runs parallelFor over a table of index counts, thread counts and refused thread starts, and
 * checks what each run leaves behind. A platform object passed as the last argument fixes the
 * reported thread count and decides which starts succeed, so the results don't depend on the
 * machine. The loop body feeds a recorder that notes hits, thread ids and order under one mutex. A
 * second test checks that the call blocks until the slowest body is done.
 */
#include "brain/base/ParallelFor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace
{
using vesk::brain::parallelFor;
using vesk::brain::ParallelPlatform;

// Pins the thread count, counts starts and refuses every start after the first `allowed`.
struct PinnedPlatform : vesk::brain::FixedThreadCount
{
    PinnedPlatform() : FixedThreadCount (4) {}

    int allowed = 1000;
    int starts = 0;
    bool startThread (std::vector<std::thread>& list, std::function<void()> work) override
    {
        // Counted before the limit is tested, so a refused start counts too: with `allowed` 1, the
        // second call makes `starts` 2 and returns false.
        ++starts;
        return starts <= allowed && ParallelPlatform::startThread (list, std::move (work));
    }
};

struct Recorder
{
    std::vector<int> hits;
    std::set<std::thread::id> threads;
    std::vector<std::uint64_t> order;
    std::mutex lock;

    explicit Recorder (size_t count) : hits (count, 0) {}

    void operator() (std::uint64_t i)
    {
        std::lock_guard<std::mutex> g (lock);
        ++hits[(size_t) i];
        threads.insert (std::this_thread::get_id());
        order.push_back (i);
    }

    // Holds a body until `wanted` threads have run one, so each takes part.
    void awaitThreads (size_t wanted)
    {
        // The deadline turns a thread that never shows up into a failed expectation instead of a
        // hang. The lock is dropped before each sleep, or no other body could record itself.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (;;)
        {
            {
                std::lock_guard<std::mutex> g (lock);
                if (threads.size() >= wanted)
                    return;
            }
            if (std::chrono::steady_clock::now() > until)
                return;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }
};

TEST (ParallelFor, EveryIndexOnceOnAsManyThreadsAsAsked)
{
    struct Case
    {
        const char* what;
        std::uint64_t count;
        unsigned hardware;
        int allowedStarts;
        int expectedStarts;
        size_t expectedThreads;
    };
    // The calling thread works too, so 3 indices on 8 hardware threads need 2 starts for 3
    // threads.
    const std::vector<Case> cases = {
        { "nothing to do", 0, 4, 1000, 0, 0 },
        { "one index", 1, 4, 1000, 0, 1 },
        { "a machine of one thread", 50, 1, 1000, 0, 1 },
        { "a machine reporting none", 50, 0, 1000, 0, 1 },
        { "fewer indices than threads", 3, 8, 1000, 2, 3 },
        { "many indices", 500, 4, 1000, 3, 4 },
        { "no thread starts", 500, 4, 0, 1, 1 },
        { "the second start fails", 500, 4, 1, 2, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PinnedPlatform platform;
        platform.threads = c.hardware;
        platform.allowed = c.allowedStarts;
        Recorder run (c.count);
        // False for the two refusal rows (0 >= 1 and 1 >= 2); their bodies don't wait, so the
        // thread count is only checked as an upper bound.
        const bool allStart = c.allowedStarts >= c.expectedStarts;
        parallelFor (c.count, [&] (std::uint64_t i) {
            run (i);
            if (allStart)
                run.awaitThreads (c.expectedThreads);
        }, platform);
        EXPECT_EQ (platform.starts, c.expectedStarts);
        // `hits` has one entry per index, so a skipped or repeated index lowers this count.
        EXPECT_EQ (std::count (run.hits.begin(), run.hits.end(), 1), (long) c.count);
        if (c.count > 0 && allStart)
        {
            EXPECT_EQ (run.threads.size(), c.expectedThreads);
        }
        else
        {
            EXPECT_LE (run.threads.size(), c.expectedThreads);
        }
        if (c.expectedThreads <= 1)
        {
            EXPECT_TRUE (std::is_sorted (run.order.begin(), run.order.end()));
            if (c.count > 0)
            {
                // Without helpers the work must stay on the caller. An empty run has no id to
                // dereference.
                EXPECT_EQ (*run.threads.begin(), std::this_thread::get_id());
            }
        }
    }
}

TEST (ParallelFor, ReturnsOnlyAfterTheLastBody)
{
    PinnedPlatform platform;
    std::atomic<int> finished { 0 };
    parallelFor (16, [&] (std::uint64_t i) {
        std::this_thread::sleep_for (std::chrono::milliseconds (i == 15 ? 50 : 1));
        finished.fetch_add (1);
    }, platform);
    EXPECT_EQ (finished.load(), 16);
}
} // namespace
