#pragma once

#include <cstdint>

namespace vesk::testing
{
// What the current thread did while a RealtimeGuard was alive on it.
struct RealtimeCounts
{
    std::int64_t allocations = 0;
    std::int64_t deallocations = 0;
    std::int64_t locks = 0;

    bool clean() const noexcept { return allocations == 0 && deallocations == 0 && locks == 0; }
};

// Counts heap allocations, frees and blocking locks made by the thread that
// owns the guard, from construction until counts() is read. The test program
// replaces operator new/delete, the C allocation family (malloc, calloc,
// realloc, free, posix_memalign, aligned_alloc, memalign), pthread_mutex_lock,
// the rwlock locks and JUCE's SpinLock::enter to do this, so any code path
// (ours, JUCE's, the standard library's) is caught.
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();

    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    RealtimeCounts counts() const noexcept;

    // False in sanitizer builds, whose own allocator must keep the C family;
    // there only operator new/delete and locks are counted.
    static bool seesCAllocation() noexcept;

private:
    RealtimeCounts start;
    bool wasArmed;
};
} // namespace vesk::testing
