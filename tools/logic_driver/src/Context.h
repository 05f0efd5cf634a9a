#pragma once
// Everything one run of the driver knows: the platform, its time budget, the
// restore actions still owed, and the per-run state of the musician watch and
// the driven DAW.

#include "tools/logic_driver/src/Logic.h"
#include "tools/logic_driver/src/Platform.h"
#include "tools/logic_driver/src/Result.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::logic
{
enum class InputKind
{
    keyboard,
    pointer
};

const char* inputName (InputKind input);

// The caller's kill deadline for a subcommand, in seconds.
int callerDeadline (const std::string& subcommand);

class Context
{
public:
    Context (Platform& platform, std::string subcommand);

    Platform& platform;
    const std::string subcommand;

    double now() { return platform.clock.now(); }
    // Seconds since the run began.
    double elapsed() { return now() - started; }
    // Work stops 10 s before the caller's deadline; restores may run until 2 s before it.
    double deadline() const { return restoring ? started + limit - 2.0 : started + limit - 10.0; }
    double remaining() { return deadline() - now(); }
    bool expired() { return now() >= deadline(); }

    // Sleeps, cut at the deadline; true when the whole sleep fitted.
    bool pause (double seconds);
    // Sleeps; a sleep the deadline cuts short ends the work with "time-limit"
    // (restores just stop waiting).
    Status sleep (double seconds);
    // Turns the run loop, cut at the deadline like a sleep.
    void runLoop (double seconds);
    DriverError timeLimitError();
    // The time-limit failure while working; nothing while restoring.
    Status failIfCut();
    // The time-limit failure once the work's deadline has passed.
    Status checkBudget() { return expired() ? failIfCut() : success(); }

    // Restore actions, run newest first when the handler is done.
    void addRestore (RestoreAction action) { restores.push_back (std::move (action)); }
    void runRestores();

    // Event types to the system uptime of the driver's last post of each.
    std::map<int, double> ownPosts;
    std::optional<InputKind> lastWaiting;
    std::optional<Logic> driving;

private:
    double started;
    int limit;
    bool restoring = false;
    std::vector<RestoreAction> restores;
};

// Re-evaluates `check` until it answers a value (any value ends the wait),
// with one last check after the deadline. The time budget cuts the wait; a
// cut wait without answer fails with "time-limit".
template <typename Check>
auto poll (Context& ctx, double timeout, double interval, Check&& check) -> Result<decltype (check())>
{
    const double own = ctx.now() + timeout;
    const bool cutByBudget = own > ctx.deadline();
    const double until = std::min (own, ctx.deadline());
    if (auto answer = check())
        return answer;
    ctx.pause (interval);
    while (ctx.now() < until)
    {
        if (auto answer = check())
            return answer;
        ctx.pause (interval);
    }
    auto last = check();
    if (! last && cutByBudget)
        VESK_TRY (ctx.failIfCut());
    return last;
}

// Runs `operation` up to `attempts` times, 0.4 s apart, and answers its first
// success or its last failure unchanged.
template <typename Operation>
auto retry (Context& ctx, int attempts, Operation&& operation) -> decltype (operation())
{
    for (int attempt = 1;; ++attempt)
    {
        auto outcome = operation();
        if (outcome || attempt >= attempts)
            return outcome;
        VESK_TRY (ctx.sleep (0.4));
    }
}
} // namespace vesk::logic
