#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::graph
{
// Hands immutable snapshots from a publisher thread to the audio thread. The
// reader takes no lock and allocates nothing; a replaced snapshot is freed only
// once no reader can still hold it.
template <typename T>
class SnapshotSlot
{
public:
    SnapshotSlot() = default;
    SnapshotSlot (const SnapshotSlot&) = delete;
    SnapshotSlot& operator= (const SnapshotSlot&) = delete;

    // Publisher side; waits up to about maxWait ms for readers to leave before
    // freeing what it replaced, else keeps it for a later publish.
    void publish (std::shared_ptr<const T> snapshot, int maxWait)
    {
        const std::lock_guard<std::mutex> l (mutex);
        if (current != nullptr)
            retired.push_back (std::move (current));
        current = std::move (snapshot);
        currentRaw.store (current.get(), std::memory_order_seq_cst);
        for (int attempt = 0; attempt <= maxWait; ++attempt)
        {
            if (retired.empty())
                break;
            if (readers.load (std::memory_order_seq_cst) == 0)
            {
                retired.clear();
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    // Looks at the published snapshot under the publishers' lock (never from the
    // audio thread).
    template <typename Inspect>
    auto inspectCurrent (Inspect&& inspect) const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return inspect (current.get());
    }

    // Audio thread: the snapshot stays valid while the Reader lives.
    class Reader
    {
    public:
        explicit Reader (const SnapshotSlot& s) noexcept : slot (s)
        {
            slot.readers.fetch_add (1, std::memory_order_seq_cst);
            snapshot = slot.currentRaw.load (std::memory_order_seq_cst);
        }
        ~Reader() { slot.readers.fetch_sub (1, std::memory_order_seq_cst); }
        Reader (const Reader&) = delete;
        Reader& operator= (const Reader&) = delete;

        const T* get() const noexcept { return snapshot; }

    private:
        const SnapshotSlot& slot;
        const T* snapshot = nullptr;
    };

    int retiredCount() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return (int) retired.size();
    }

private:
    mutable std::mutex mutex;
    std::atomic<const T*> currentRaw { nullptr };
    mutable std::atomic<int> readers { 0 };
    std::shared_ptr<const T> current;
    std::vector<std::shared_ptr<const T>> retired;
};
} // namespace vesk::graph
