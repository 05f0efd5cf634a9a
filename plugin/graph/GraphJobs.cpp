/*
 * Runs keyed tasks one at a time on a single worker thread. Starting a task first stops the key's
 * previous one, then stores the new one in slots and queues a raw pointer to it. The mutex guards
 * the queue, the running pointer and the handover of parked tasks, while slots keeps a finished
 * task until its key is stopped or restarted.
 */
#include "plugin/graph/GraphJobs.h"

#include <algorithm>

namespace vesk::graph
{
class VeskDocumentController::Jobs::Worker final : public juce::Thread
{
public:
    explicit Worker (Jobs& j) : juce::Thread ("VeskEQ Graph"), jobs (j) {}
    void run() override { jobs.workLoop(); }

private:
    Jobs& jobs;
};

VeskDocumentController::Jobs::Jobs() : worker (std::make_unique<Worker> (*this))
{
    worker->startThread (juce::Thread::Priority::low);
}

VeskDocumentController::Jobs::~Jobs()
{
    {
        std::unique_lock<std::mutex> l (mutex);
        quitting = true;
        // Cancelling only sets a flag, so the wait below lasts until the running body returns.
        for (auto& [key, task] : slots)
            task->cancelled = true;
        for (auto& task : parked)
            task->cancelled = true;
        queue.clear();
        wake.notify_all();
        // A task is never destroyed while its body runs, however long it takes.
        finished.wait (l, [this] { return running == nullptr; });
    }
    worker->signalThreadShouldExit();
    wake.notify_all();
    while (! worker->waitForThreadToExit (1000))
        wake.notify_all();
}

void VeskDocumentController::Jobs::workLoop()
{
    std::unique_lock<std::mutex> l (mutex);
    for (;;)
    {
        wake.wait (l, [this] { return quitting || ! queue.empty(); });
        if (quitting)
            return;
        auto* task = queue.front();
        queue.pop_front();
        running = task;
        // The body runs unlocked so that other threads can queue or cancel meanwhile.
        l.unlock();
        task->run();
        l.lock();
        running = nullptr;
        // Checked under the same lock that clears running, so a stop that timed out has either
        // parked the task already or will see it as finished.
        if (std::any_of (parked.begin(), parked.end(), [task] (const auto& p) { return p.get() == task; }))
            returned.push_back (task);
        finished.notify_all();
    }
}

void VeskDocumentController::Jobs::dropParkedThatReturned()
{
    // Declared outside the locked scope so the tasks are destroyed after the mutex is released.
    std::vector<std::unique_ptr<Task>> done;
    {
        const std::lock_guard<std::mutex> l (mutex);
        for (auto* task : returned)
        {
            const auto it = std::find_if (parked.begin(), parked.end(), [task] (const auto& p) { return p.get() == task; });
            if (it != parked.end())
            {
                done.push_back (std::move (*it));
                parked.erase (it);
            }
        }
        returned.clear();
    }
}

void VeskDocumentController::Jobs::stop (const void* key)
{
    dropParkedThatReturned();
    const auto it = slots.find (key);
    if (it == slots.end())
        return;
    std::unique_ptr<Task> old = std::move (it->second);
    slots.erase (it);
    old->cancelled = true;

    std::unique_lock<std::mutex> l (mutex);
    const auto queued = std::find (queue.begin(), queue.end(), old.get());
    if (queued != queue.end())
    {
        queue.erase (queued);
        return; // never started: destroyed at once
    }
    // The body has already returned, so old can be destroyed here.
    if (running != old.get())
        return;
    // With the default of 60000 ms, a body that returns after 2 s ends the wait then; one still
    // running after 60 s is parked.
    const bool back = finished.wait_for (l, std::chrono::milliseconds (removeTimeout), [this, &old] { return running != old.get(); });
    if (! back)
        parked.push_back (std::move (old)); // still running: kept until its body returns
}

void VeskDocumentController::Jobs::start (const void* key, std::unique_ptr<Task> task)
{
    // Must precede the assignment below, which would otherwise destroy a task that may still be
    // queued or running.
    stop (key);
    auto* raw = task.get();
    slots[key] = std::move (task);
    const std::lock_guard<std::mutex> l (mutex);
    queue.push_back (raw);
    wake.notify_all();
}

bool VeskDocumentController::Jobs::isIdle() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return queue.empty() && running == nullptr;
}

int VeskDocumentController::Jobs::parkedCount() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return (int) parked.size();
}
} // namespace vesk::graph
