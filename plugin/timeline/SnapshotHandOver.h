#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace vesk::plugin
{
// Moves immutable snapshots from the message thread to the audio thread and
// back without locks: publish through an atomic mailbox, retire through a
// single-producer single-consumer queue, free on the message thread only.
//
// The audio thread never frees. If the retire queue is full, a retired snapshot
// is held back and handed over on a later block; while anything is held back
// the audio thread adopts nothing new, so nothing is ever dropped.
template <typename T, std::size_t QueueSize>
class SnapshotHandOver
{
public:
    SnapshotHandOver() = default;
    SnapshotHandOver (const SnapshotHandOver&) = delete;
    SnapshotHandOver& operator= (const SnapshotHandOver&) = delete;

    // Only once the audio thread has stopped.
    ~SnapshotHandOver()
    {
        delete mailbox.exchange (nullptr);
        collect();
        for (auto*& held : heldBack)
        {
            delete held;
            held = nullptr;
        }
    }

    // Message thread. An older snapshot the audio thread never took is freed.
    void publish (std::unique_ptr<T> snapshot)
    {
        delete mailbox.exchange (snapshot.release());
    }

    // Message thread: frees everything the audio thread has retired.
    void collect()
    {
        auto r = readIndex.load (std::memory_order_relaxed);
        const auto w = writeIndex.load (std::memory_order_acquire);
        while (r != w)
        {
            delete slots[r];
            slots[r] = nullptr;
            r = (r + 1) % QueueSize;
        }
        readIndex.store (r, std::memory_order_release);
    }

    // Audio thread: the newest published snapshot, or null when there is none
    // or when earlier retirements are still held back.
    T* take() noexcept
    {
        if (! flushHeldBack())
            return nullptr;
        if (mailbox.load() == nullptr)
            return nullptr;
        return mailbox.exchange (nullptr);
    }

    // Audio thread. Null is ignored.
    void retire (T* snapshot) noexcept
    {
        if (snapshot == nullptr)
            return;
        if (flushHeldBack() && push (snapshot))
            return;
        for (auto*& held : heldBack)
            if (held == nullptr)
            {
                held = snapshot;
                return;
            }
        // Unreachable: at most two retirements per adopted snapshot, and
        // nothing is adopted while anything is held back.
    }

    bool hasHeldBack() const noexcept
    {
        for (auto* held : heldBack)
            if (held != nullptr)
                return true;
        return false;
    }

    // Message thread, for tests and diagnostics: snapshots waiting to be freed.
    std::size_t waitingToBeFreed() const noexcept
    {
        const auto r = readIndex.load (std::memory_order_acquire);
        const auto w = writeIndex.load (std::memory_order_acquire);
        return (w + QueueSize - r) % QueueSize;
    }

private:
    bool push (T* snapshot) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        const auto next = (w + 1) % QueueSize;
        if (next == readIndex.load (std::memory_order_acquire))
            return false; // one place always stays free
        slots[w] = snapshot;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    bool flushHeldBack() noexcept
    {
        for (auto*& held : heldBack)
        {
            if (held == nullptr)
                continue;
            if (! push (held))
                return false;
            held = nullptr;
        }
        return true;
    }

    std::atomic<T*> mailbox { nullptr };
    std::array<T*, QueueSize> slots {};
    std::atomic<std::size_t> readIndex { 0 };
    std::atomic<std::size_t> writeIndex { 0 };
    std::array<T*, 4> heldBack {}; // audio thread only
};
} // namespace vesk::plugin
