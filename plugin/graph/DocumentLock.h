#pragma once

#include <atomic>
#include <thread>

namespace vesk::graph
{
// Guards the ARA document while the host edits it. The audio thread only ever
// tries to read and never waits, locks or signals (juce::ReadWriteLock signals
// an event, taking a mutex, on every read release); the one writer, the host's
// message thread, waits for readers to leave.
class DocumentLock
{
public:
    bool tryEnterRead() noexcept
    {
        int c = count.load (std::memory_order_acquire);
        while (c >= 0)
            if (count.compare_exchange_weak (c, c + 1, std::memory_order_acq_rel))
                return true;
        return false;
    }

    void exitRead() noexcept { count.fetch_sub (1, std::memory_order_acq_rel); }

    void enterWrite() noexcept
    {
        for (int expected = 0; ! count.compare_exchange_weak (expected, -1, std::memory_order_acq_rel); expected = 0)
            std::this_thread::yield();
    }

    void exitWrite() noexcept { count.store (0, std::memory_order_release); }

private:
    std::atomic<int> count { 0 }; // readers inside, or -1 while the writer holds it
};
} // namespace vesk::graph
