#pragma once

#include "common/ArgumentVector.h"

#include <cstddef>
#include <functional>

namespace vesk::brain
{
// How one run of an outside program ended.
struct ChildRunResult
{
    bool started = false;  // false: posix_spawn (or the output pipe) failed
    bool timedOut = false; // still running at the limit: killed and reaped
    bool exited = false;   // finished on its own; exitCode is its status
    int exitCode = 0;      // -1 when it died of a signal
};

// Runs an outside program from an argument vector (never a shell) with
// /dev/null on its standard input and standard error and none of the brain's
// other descriptors, in a process group of its own so that a kill reaches
// whatever it started too. Its standard output goes to `onOutput` in chunks
// as it arrives, or to /dev/null when `onOutput` is empty. A program still
// running after `timeoutMs` is killed; the child is always reaped before the
// call returns, so nothing it writes outlives the call.
ChildRunResult runChildProcess (const ArgumentVector& argv, int timeoutMs,
                                const std::function<void (const char* data, std::size_t size)>& onOutput = {});
} // namespace vesk::brain
