/*
 * Keeps one run inside a time budget that depends on its subcommand. Waits are trimmed to the time
 * left, and a wait that does not fit becomes a "time-limit" error while the main work is going on.
 * Once the restore actions start, the deadline moves later and a cut wait counts as success, so
 * the budget does not abort the cleanup.
 */
#include "tools/logic_driver/src/Context.h"

#include <algorithm>
#include <cmath>

namespace vesk::logic
{
const char* inputName (InputKind input) { return input == InputKind::keyboard ? "keyboard" : "pointer"; }

int callerDeadline (const std::string& subcommand)
{
    if (subcommand == "import-audio")
        return 150;
    if (subcommand == "export-tracks")
        return 420;
    if (subcommand == "permissions")
        return 180;
    return 60;
}

// The limit is looked up from the member subcommand, not the moved-from parameter, so that member
// must stay declared before limit.
Context::Context (Platform& p, std::string sub)
    : platform (p), subcommand (std::move (sub)), started (p.clock.now()), limit (callerDeadline (subcommand))
{
}

bool Context::pause (double seconds)
{
    const double left = remaining();
    const double slept = std::max (0.0, std::min (seconds, left));
    if (slept > 0.0)
        platform.clock.sleep (slept);
    // Compares with the time left before sleeping, so a sleep of exactly that length counts as
    // fitting.
    return seconds <= left;
}

Status Context::sleep (double seconds)
{
    if (pause (seconds))
        return success();
    return failIfCut();
}

void Context::runLoop (double seconds)
{
    const double turn = std::max (0.0, std::min (seconds, remaining()));
    platform.workspace.runLoop (turn);
}

DriverError Context::timeLimitError()
{
    const auto seconds = static_cast<long long> (std::floor (std::max (0.0, elapsed())));
    return driverError ("time-limit", "stopped after " + std::to_string (seconds) + " s to stay within the brain's "
                                          + std::to_string (limit) + " s limit for " + subcommand);
}

Status Context::failIfCut()
{
    if (restoring)
        return success();
    return timeLimitError();
}

void Context::runRestores()
{
    // Set before the first action so that deadline() already gives the later limit: with a 60 s
    // limit, work ends at 50 s and restores at 58 s.
    restoring = true;
    while (! restores.empty())
    {
        // Taken off the list before it runs, so if an action throws, a second call carries on with
        // the remaining ones and does not repeat it.
        auto action = std::move (restores.back());
        restores.pop_back();
        action();
    }
}
} // namespace vesk::logic
