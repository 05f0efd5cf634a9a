#pragma once

#include "plugin/graph/AraDocument.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace vesk::graph
{
// The note graph's background work: one low-priority thread per controller,
// "VeskEQ Graph", at most one task per ARA object; a newer task for an object
// replaces the older. Tasks are made and destroyed on the message thread.
class VeskDocumentController::Jobs
{
public:
    class Task
    {
    public:
        using Body = std::function<void (Task&)>;
        explicit Task (Body b) : body (std::move (b)) {}

        std::atomic<bool> cancelled { false };
        void run() { body (*this); }

    private:
        Body body;
    };

    Jobs();
    ~Jobs();

    void start (const void* key, std::unique_ptr<Task> task);
    // Cancels the key's task, waits for it if it runs, and drops it.
    void stop (const void* key);

    // How long a running task may take to see its cancel flag before it is set
    // aside to finish on its own.
    static constexpr int removeTimeoutMs = 60000;
    void setRemoveTimeoutForTests (int ms) noexcept { removeTimeout = ms; }
    bool isIdle() const;
    int parkedCount() const;

private:
    class Worker;
    void workLoop();
    void dropParkedThatReturned();

    std::map<const void*, std::unique_ptr<Task>> slots;
    std::vector<std::unique_ptr<Task>> parked;
    mutable std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<Task*> queue;
    Task* running = nullptr;
    std::vector<Task*> returned; // parked tasks whose body has come back
    bool quitting = false;
    int removeTimeout = removeTimeoutMs;
    std::unique_ptr<Worker> worker;
};
} // namespace vesk::graph
