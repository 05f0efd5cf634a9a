/*
 * Runs an outside program under a time limit and hands its output to a callback. The calling
 * thread reads the pipe or waits for the exit, while a Watchdog thread sleeps until the run
 * finishes, the limit passes or ChildRunStop wakes it, and in the last two cases kills the child's
 * process group. The watchdog is stopped and joined before the child is reaped, because a reaped
 * process id can be given to another process. ChildRunStop holds plain pointers into the live
 * watchdogs, so they must leave it before they are destroyed.
 */
#include "brain/base/ChildProcessRun.h"

#include "common/ChildSpawn.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vesk::brain
{
namespace
{
// The running child of one run; none outlives it.
struct SpawnedChild
{
    // Stays 0 until a spawn succeeds, which keeps the destructor from signalling or waiting for
    // anything on the early returns.
    pid_t pid = 0;
    int fd = -1;
    bool reaped = false;

    SpawnedChild() = default;
    SpawnedChild (const SpawnedChild&) = delete;
    SpawnedChild& operator= (const SpawnedChild&) = delete;

    // A negative id addresses the whole process group, so programs the child started are killed
    // with it; the second call names the child directly.
    void killAll() const
    {
        if (pid > 0)
        {
            ::kill (-pid, SIGKILL);
            ::kill (pid, SIGKILL);
        }
    }

    // A signal can interrupt the wait, so it is repeated on EINTR. Setting reaped keeps the
    // destructor from killing and waiting on an id that is no longer ours.
    int reap()
    {
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        reaped = true;
        return status;
    }

    ~SpawnedChild()
    {
        if (fd >= 0)
            ::close (fd);
        if (pid > 0 && ! reaped)
        {
            killAll();
            reap();
        }
    }
};

// Kills the child at the time limit, or when the runs are stopped, unless the
// run says it finished first.
class Watchdog
{
public:
    Watchdog (const SpawnedChild& child, int timeoutMs, ChildRunStop* stopper)
        : runs (stopper)
    {
        // The runs may have been stopped after runChildProcess checked them but before this point.
        // A refused entry then makes the wait below end at once and the child is killed. No lock
        // is needed for the flag, as the thread has not started and nothing was registered.
        if (runs != nullptr && ! runs->enter (waiter()))
            stopRequested = true;
        thread = std::thread ([this, &child, timeoutMs] {
            std::unique_lock<std::mutex> g (lock);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
            // The wait returns false when the limit passes with neither flag set, which counts as
            // expired. It returns true with finished still false when a stop was requested. If
            // both flags are set, finished wins and nothing is killed.
            if (! wake.wait_until (g, deadline, [this] { return finished || stopRequested; }) || ! finished)
            {
                (stopRequested ? stoppedEarly : expired) = true;
                child.killAll();
            }
        });
    }

    ~Watchdog() { stop(); }

    // Called while the child is still unreaped, so a kill never reaches a reused id.
    void stop()
    {
        {
            std::lock_guard<std::mutex> g (lock);
            finished = true;
        }
        wake.notify_all();
        // Once joined, the thread can send no more signals, so the caller may reap the child.
        if (thread.joinable())
            thread.join();
        if (runs != nullptr)
        {
            // Leaving happens after this object's own lock is released: stopAll takes the
            // registry's lock first and the waiter's second, and nesting them the other way round
            // could deadlock. Clearing runs lets the destructor call stop again without effect.
            runs->leave (waiter());
            runs = nullptr;
        }
    }

    bool hasExpired() const noexcept { return expired; }
    bool wasStopped() const noexcept { return stoppedEarly; }

private:
    ChildRunStop::Waiter waiter() { return { &lock, &wake, &stopRequested }; }

    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    bool stopRequested = false; // under lock
    std::atomic<bool> expired { false };
    std::atomic<bool> stoppedEarly { false };
    ChildRunStop* runs = nullptr;
    std::thread thread;
};

int exitCodeOf (int status)
{
    return WIFSIGNALED (status) ? -1 : WEXITSTATUS (status);
}
} // namespace

void ChildRunStop::stopAll()
{
    // Held for the whole loop, so a watchdog trying to leave waits and its lock and wake-up stay
    // alive while they are used here. A run entering at the same moment is either already in the
    // list or finds stopped set and is refused.
    std::lock_guard<std::mutex> g (lock);
    stopped = true;
    for (const auto& w : running)
    {
        {
            std::lock_guard<std::mutex> hold (*w.lock);
            *w.stopped = true;
        }
        w.wake->notify_all();
    }
}

bool ChildRunStop::isStopped() const
{
    std::lock_guard<std::mutex> g (lock);
    return stopped;
}

bool ChildRunStop::enter (const Waiter& waiter)
{
    std::lock_guard<std::mutex> g (lock);
    if (stopped)
        return false;
    running.push_back (waiter);
    return true;
}

void ChildRunStop::leave (const Waiter& waiter)
{
    std::lock_guard<std::mutex> g (lock);
    // The address of its mutex identifies a waiter, since each watchdog has its own.
    running.erase (std::remove_if (running.begin(), running.end(), [&] (const Waiter& w) { return w.lock == waiter.lock; }),
                   running.end());
}

ChildRunResult runChildProcess (const ArgumentVector& argv, int timeoutMs,
                                const std::function<void (const char*, std::size_t)>& onOutput, ChildRunStop* stop)
{
    ChildRunResult result;
    if (stop != nullptr && stop->isStopped())
    {
        result.stopped = true;
        return result;
    }
    SpawnedChild child;
    int fds[2] = { -1, -1 };
    if (onOutput)
    {
        // Close-on-exec keeps both pipe ends out of other programs started meanwhile; the copy
        // made as descriptor 1 below does not carry the flag, so the child keeps its output.
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return result;
        child.fd = fds[0];
    }

    // The brain's own descriptors (its listening socket, client sockets, files) stay behind.
    vesk::spawn::ChildSetup setup;
    posix_spawn_file_actions_addopen (setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    if (onOutput)
        posix_spawn_file_actions_adddup2 (setup.actions(), fds[1], 1);
    else
        posix_spawn_file_actions_addopen (setup.actions(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (setup.actions(), 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const int spawned = setup.spawn (pid, argv.program(), argv.data(), false);
    // The parent must give up its write end, or the read loop would never see the end of the
    // output.
    if (fds[1] >= 0)
        ::close (fds[1]);
    if (spawned != 0)
        return result;
    child.pid = pid;
    result.started = true;

    // Declared after child so that it is destroyed first: on any way out the thread is joined
    // before the child's destructor reaps.
    Watchdog watchdog (child, timeoutMs, stop);

    if (! onOutput)
    {
        // Wait without reaping, so the watchdog stops before the id can be reused.
        siginfo_t info {};
        while (::waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR)
        {
        }
        watchdog.stop();
        const int status = child.reap();
        result.timedOut = watchdog.hasExpired();
        result.stopped = watchdog.wasStopped();
        result.exited = ! result.timedOut && ! result.stopped;
        result.exitCode = exitCodeOf (status);
        return result;
    }

    // The watchdog's kill closes the output, which ends this loop.
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (child.fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the last holder of the write end has closed it, which can be well before
        // the child exits.
        if (n <= 0)
            break;
        onOutput (buffer, static_cast<std::size_t> (n));
    }
    watchdog.stop();

    if (watchdog.hasExpired() || watchdog.wasStopped())
    {
        result.timedOut = watchdog.hasExpired();
        result.stopped = watchdog.wasStopped();
        return result; // the child is killed and reaped on the way out
    }

    int status = 0;
    const auto firstPoll = juce::Time::getMillisecondCounterHiRes();
    // A child that closed its output is usually a moment from exiting: poll
    // often at first, then every 10 ms.
    for (int polls = 0;; ++polls)
    {
        const auto w = ::waitpid (child.pid, &status, WNOHANG);
        if (w == child.pid)
        {
            child.reaped = true;
            result.exited = true;
            break;
        }
        if (w < 0 && errno != EINTR)
        {
            child.reaped = true; // nothing left to collect
            return result;
        }
        // The watchdog is already stopped, so timeoutMs no longer applies; this separate limit of
        // two seconds bounds the wait for a child that closed its output but lingers.
        if (juce::Time::getMillisecondCounterHiRes() - firstPoll > 2000)
        {
            child.killAll();
            status = child.reap();
            result.exited = true;
            break;
        }
        // Fifty sleeps of 200 microseconds cover about the first 10 ms.
        if (polls < 50)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        else
            juce::Thread::sleep (10);
    }
    result.exitCode = exitCodeOf (status);
    return result;
}
} // namespace vesk::brain
