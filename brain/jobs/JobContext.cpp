/*
 * Provides the jobs' interruptible waits and converts JobTiming to and from a flat array.
 * waitUntil sleeps through pauseFor, so both notice a set stop flag within about one slice. The
 * pointer table and the name table must follow the same field order, or a value would appear under
 * another field's name.
 */
#include "brain/jobs/JobContext.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vesk::brain
{
namespace
{
// Field pointers in field order; the one place that ties the table to the fields.
constexpr std::array<std::int32_t JobTiming::*, JobTiming::count> fields {
    &JobTiming::pollMs,           &JobTiming::armConfirmMs,    &JobTiming::playStartWaitMs,
    &JobTiming::drivenPlayStartMs, &JobTiming::stoppedEndMs,    &JobTiming::stopWaitMs,
    &JobTiming::disarmConfirmMs,  &JobTiming::instanceWaitMs,  &JobTiming::outputConnectMs,
    &JobTiming::arrangementLoadMs, &JobTiming::graphBindMs,    &JobTiming::reportWaitMs,
    &JobTiming::progressEveryMs,  &JobTiming::spareAMs,        &JobTiming::paramConfirmMs,
    &JobTiming::transportAgeMs,    &JobTiming::mixerRetryMs,    &JobTiming::silenceEndMs,
    &JobTiming::nothingAudibleMs
};
} // namespace

bool pauseFor (int ms, const std::atomic<bool>* stop)
{
    // Slices short enough that a Stop is seen at once, long enough not to spin.
    constexpr int sliceMs = 20;
    // The steady clock keeps the wait right when the system time is changed; a negative ms counts
    // as zero.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, ms));
    for (;;)
    {
        // Checked before the time left, so a flag already set gives false even for a wait of 0 ms.
        if (stop != nullptr && stop->load())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        std::this_thread::sleep_for (std::min (left, std::chrono::milliseconds (sliceMs)));
    }
}

bool waitUntil (const std::function<bool()>& ready, int timeoutMs, int pollMs, const std::atomic<bool>* stop)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));
    for (;;)
    {
        if (ready())
            return true;
        if ((stop != nullptr && stop->load()) || std::chrono::steady_clock::now() >= end)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
        // Sleeps for pollMs but not past the deadline: with 100 ms polls and 30 ms left it sleeps
        // 30, and at least 1 ms. After a stop, ready() is asked once more, so a condition met
        // during the pause still counts as success.
        if (! pauseFor ((int) std::min<long long> (std::max (1, pollMs), std::max<long long> (1, left.count())), stop))
            return ready();
    }
}

const std::array<const char*, JobTiming::count>& JobTiming::names()
{
    static const std::array<const char*, count> table {
        "pollMs",          "armConfirmMs",   "playStartWaitMs", "drivenPlayStartMs", "stoppedEndMs",
        "stopWaitMs",      "disarmConfirmMs", "instanceWaitMs", "outputConnectMs",   "arrangementLoadMs",
        "graphBindMs",     "reportWaitMs",   "progressEveryMs", "spareAMs",          "paramConfirmMs",
        "transportAgeMs",  "mixerRetryMs",   "silenceEndMs",    "nothingAudibleMs"
    };
    return table;
}

JobTiming JobTiming::fromValues (const std::array<std::int32_t, count>& values)
{
    JobTiming timing;
    // Entry 0 sets pollMs and entry 18 nothingAudibleMs. values() walks the same table, so the two
    // undo each other.
    for (int i = 0; i < count; ++i)
        timing.*fields[(size_t) i] = values[(size_t) i];
    return timing;
}

std::array<std::int32_t, JobTiming::count> JobTiming::values() const
{
    std::array<std::int32_t, count> out {};
    for (int i = 0; i < count; ++i)
        out[(size_t) i] = this->*fields[(size_t) i];
    return out;
}
} // namespace vesk::brain
