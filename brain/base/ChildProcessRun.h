#pragma once

#include "common/ArgumentVector.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace vesk::brain
{
// How one run of an outside program ended.
struct ChildRunResult
{
    bool started = false;  // false: posix_spawn (or the output pipe) failed, or the runs were stopped first
    bool timedOut = false; // still running at the limit: killed and reaped
    bool stopped = false;  // ended by ChildRunStop::stopAll (or never started after it)
    bool exited = false;   // finished on its own; exitCode is its status
    int exitCode = 0;      // -1 when it died of a signal
};

// Ends the runs given it from any thread: stopAll kills each running child at
// once and every later run is refused before it starts. For shutting down.
class ChildRunStop
{
public:
    void stopAll();
    bool isStopped() const;

    // The running side: a run registers its wake-up while its child lives.
    struct Waiter
    {
        std::mutex* lock = nullptr;
        std::condition_variable* wake = nullptr;
        bool* stopped = nullptr;
    };
    bool enter (const Waiter& waiter); // false: already stopped
    void leave (const Waiter& waiter);

private:
    mutable std::mutex lock;
    bool stopped = false;
    std::vector<Waiter> running;
};

// Runs an outside program from an argument vector (never a shell) with
// /dev/null on its standard input and standard error and none of the brain's
// other descriptors, in a process group of its own so that a kill reaches
// whatever it started too. Its standard output goes to `onOutput` in chunks
// as it arrives, or to /dev/null when `onOutput` is empty. A program still
// running after `timeoutMs` is killed; the child is always reaped before the
// call returns, so nothing it writes outlives the call.
// With `stop`, the run also ends as soon as stop->stopAll() is called.
ChildRunResult runChildProcess (const ArgumentVector& argv, int timeoutMs,
                                const std::function<void (const char* data, std::size_t size)>& onOutput = {},
                                ChildRunStop* stop = nullptr);
} // namespace vesk::brain
