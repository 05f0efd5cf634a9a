#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk::brain
{
// What the parallel loop asks of the platform: how many threads run at once and
// a way to start one. Tests replace it to pin the count or refuse starts.
class ParallelPlatform
{
public:
    virtual ~ParallelPlatform() = default;

    virtual unsigned hardwareThreads() const { return std::thread::hardware_concurrency(); }

    // Starts a thread running `work` and appends it; false when it could not start.
    virtual bool startThread (std::vector<std::thread>& threads, std::function<void()> work)
    {
        try
        {
            threads.emplace_back (std::move (work));
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }

    static ParallelPlatform& standard()
    {
        static ParallelPlatform platform;
        return platform;
    }
};

// Reports a fixed number of threads: 1 runs every loop serially on the caller.
class FixedThreadCount : public ParallelPlatform
{
public:
    explicit FixedThreadCount (unsigned count) : threads (count) {}
    unsigned hardwareThreads() const override { return threads; }

    unsigned threads;
};

// Runs body(i) once for every i in [0, count), spread over the hardware threads
// with one shared counter handing out indices in order, and returns when all are
// done. Bodies must not throw and should write only their own output slots. When
// a thread cannot start, the threads that did (the caller's among them) take its
// share.
template <typename Body>
void parallelFor (std::uint64_t count, Body&& body, ParallelPlatform& platform = ParallelPlatform::standard())
{
    const std::uint64_t hardware = std::max (1u, platform.hardwareThreads());
    const auto workers = std::min (count, hardware);
    if (workers < 2)
    {
        for (std::uint64_t i = 0; i < count; ++i)
            body (i);
        return;
    }

    std::atomic<std::uint64_t> next { 0 };
    auto loop = [&next, count, &body] {
        for (;;)
        {
            const auto i = next.fetch_add (1);
            if (i >= count)
                return;
            body (i);
        }
    };

    std::vector<std::thread> threads;
    threads.reserve ((size_t) workers - 1);
    for (std::uint64_t t = 1; t < workers; ++t)
        if (! platform.startThread (threads, loop))
            break;

    loop();
    for (auto& thread : threads)
        thread.join();
}
} // namespace vesk::brain
