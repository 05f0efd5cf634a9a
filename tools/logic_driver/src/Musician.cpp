/*
 * Holds the driver back while the musician uses keyboard or mouse. The system reports only how
 * long ago each event type last occurred, so `notePosted` stamps the driver's own events in
 * `ctx.ownPosts`, and ages that match a stamp are left out. `waitUntilIdle` polls what remains
 * until it is 2 s old, and fails when the wait or the budget runs out.
 */
#include "tools/logic_driver/src/Musician.h"

#include "tools/logic_driver/src/Driver.h"

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vesk::logic
{
namespace musician
{
namespace
{
constexpr double idleThreshold = 2.0;
constexpr double ownPostTolerance = 0.25;
constexpr double defaultMaxWait = 40.0;

// The youngest real input among the given types, the driver's own posts left out.
std::optional<LastInput> youngest (Context& ctx, const std::vector<int>& types)
{
    auto& input = ctx.platform.input;
    const double uptime = input.systemUptime();
    std::optional<LastInput> best;
    for (const int type : types)
    {
        const double age = input.secondsSinceLastEvent (type);
        // With an uptime of 100.0 and an own post at 99.0 the expected age is 1.0. A reported 1.1
        // is within 0.25 and is skipped; 0.4 means something newer came in and counts as the
        // musician's.
        if (const auto own = ctx.ownPosts.find (type); own != ctx.ownPosts.end())
            if (std::fabs (age - (uptime - own->second)) < ownPostTolerance)
                continue;
        const auto kind = (type == event::keyDown || type == event::flagsChanged) ? InputKind::keyboard : InputKind::pointer;
        if (! best || age < best->seconds)
            best = LastInput { age, kind };
    }
    return best;
}

std::vector<int> allEvents()
{
    auto types = pointerEvents();
    types.insert (types.end(), keyboardEvents().begin(), keyboardEvents().end());
    return types;
}

std::string wholeSeconds (double seconds)
{
    // llround has no defined result for infinity or NaN. Finite values are rounded: 39.6 gives
    // "40".
    if (! std::isfinite (seconds))
        return "0";
    return std::to_string (std::llround (seconds));
}
} // namespace

const std::vector<int>& pointerEvents()
{
    static const std::vector<int> types { event::mouseMoved,       event::leftMouseDown,  event::leftMouseDragged,
                                          event::rightMouseDown,   event::rightMouseDragged, event::otherMouseDown,
                                          event::otherMouseDragged, event::scrollWheel };
    return types;
}

const std::vector<int>& keyboardEvents()
{
    static const std::vector<int> types { event::keyDown, event::flagsChanged };
    return types;
}

// Call this right after posting: a stamp taken 0.25 s late or more no longer matches the event's
// age, and the driver would then wait for itself.
void notePosted (Context& ctx, const std::vector<int>& eventTypes)
{
    const double uptime = ctx.platform.input.systemUptime();
    for (const int type : eventTypes)
        ctx.ownPosts[type] = uptime;
}

LastInput lastInput (Context& ctx)
{
    static const auto types = allEvents();
    // With no input but the driver's own, the age is infinite, which every idle check takes as
    // quiet.
    return youngest (ctx, types).value_or (LastInput { std::numeric_limits<double>::infinity(), InputKind::pointer });
}

bool pointerUsed (Context& ctx, double withinSeconds)
{
    const auto last = youngest (ctx, pointerEvents());
    return last && last->seconds < withinSeconds;
}

// The whole text must be a number: "12" gives 12, while "12s" gives the default. Leading white
// space is refused first because strtod would skip it. Zero or less is accepted and means no
// waiting: recent input then fails at once.
double maxWait (Context& ctx)
{
    const auto text = ctx.platform.environment.get ("VESKEQ_IDLE_WAIT");
    if (! text || text->empty() || std::isspace (static_cast<unsigned char> (text->front())))
        return defaultMaxWait;
    // strtod does not clear errno, so an old ERANGE would make a good value look out of range.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod (text->c_str(), &end);
    if (end != text->c_str() + text->size() || errno == ERANGE)
        return defaultMaxWait;
    // Not finite, or more seconds than a whole number holds: as if unset.
    if (! std::isfinite (value) || std::fabs (value) >= 9.2e18)
        return defaultMaxWait;
    return value;
}

// False means that nothing was waited for. True warns the caller that the musician was active and
// Logic may have lost the front, which is why the menu code activates it again.
Result<bool> waitUntilIdle (Context& ctx)
{
    auto last = lastInput (ctx);
    if (last.seconds >= idleThreshold)
        return false;
    progress::waitingForMusician (ctx, last.input);
    const double wait = maxWait (ctx);
    const double started = ctx.now();
    const double own = started + wait;
    const bool cutByBudget = own > ctx.deadline();
    const double deadline = std::min (own, ctx.deadline());
    while (ctx.now() < deadline)
    {
        // Sleeps for the quiet time still missing, within limits: input 0.5 s old gives 0.25 s,
        // 1.9 s old gives 0.1 s.
        ctx.pause (std::clamp (idleThreshold - last.seconds, 0.05, 0.25));
        last = lastInput (ctx);
        if (last.seconds >= idleThreshold)
        {
            // Forgetting the reported kind lets the next wait write its progress line again.
            ctx.lastWaiting.reset();
            return true;
        }
    }
    // When the budget ended the wait early, the time really spent is reported instead of the
    // configured one.
    const std::string seconds = cutByBudget ? wholeSeconds (ctx.now() - started) : wholeSeconds (wait);
    return driverError ("user-busy", std::string ("the musician kept using the ")
                                         + (last.input == InputKind::keyboard ? "keyboard" : "mouse") + " for " + seconds
                                         + " s, so nothing more was done in Logic");
}
} // namespace musician

namespace progress
{
void waitingForMusician (Context& ctx, InputKind input)
{
    // Repeated waits on the same kind of input write one line until a wait ends quietly; a change
    // between keyboard and pointer is reported anew.
    if (ctx.lastWaiting == input)
        return;
    ctx.lastWaiting = input;
    writeProgress (ctx.platform, { { "progress", "waiting-for-musician" }, { "input", inputName (input) } });
}

void textEntry (Context& ctx, const std::string& field, const std::string& via, const std::optional<std::string>& reason)
{
    JsonOrdered line { { "progress", "text-entry" }, { "field", field }, { "via", via } };
    if (reason)
        line.emplace_back ("reason", *reason);
    writeProgress (ctx.platform, line);
}
} // namespace progress
} // namespace vesk::logic
