/*
 * Converts the job wait times between named struct fields and a flat array of 32-bit integers. The
 * pointer table fixes the order: fromValues writes through it and values reads through it, so an
 * array made by one goes back through the other unchanged. The labels from names sit at the same
 * positions, so a new, moved or removed field has to be edited in both lists.
 */
#include "brain/agent/JobContext.h"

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
    &JobTiming::spareBMs,         &JobTiming::mixerRetryMs,    &JobTiming::silenceEndMs,
    &JobTiming::nothingAudibleMs
};
} // namespace

const std::array<const char*, JobTiming::count>& JobTiming::names()
{
    static const std::array<const char*, count> table {
        "pollMs",          "armConfirmMs",   "playStartWaitMs", "drivenPlayStartMs", "stoppedEndMs",
        "stopWaitMs",      "disarmConfirmMs", "instanceWaitMs", "outputConnectMs",   "arrangementLoadMs",
        "graphBindMs",     "reportWaitMs",   "progressEveryMs", "spareAMs",          "paramConfirmMs",
        "spareBMs",        "mixerRetryMs",   "silenceEndMs",    "nothingAudibleMs"
    };
    return table;
}

JobTiming JobTiming::fromValues (const std::array<std::int32_t, count>& values)
{
    JobTiming timing;
    // Slot i lands in the i-th field of the table: values[0] becomes pollMs, values[1]
    // armConfirmMs. Reordering the table changes what an existing array means.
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
