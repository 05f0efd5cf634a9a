#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace vesk::brain
{
class ChangeSet;
class LogicMixer;
class LogicSession;
class Session;

// The millisecond waits and polls of the tools and jobs, in their fixed order. The
// defaults are the values the brain starts with; tests shorten them.
struct JobTiming
{
    static constexpr int count = 19;

    std::int32_t pollMs = 100;
    std::int32_t armConfirmMs = 2000;
    std::int32_t playStartWaitMs = 120000;
    std::int32_t drivenPlayStartMs = 6000;
    std::int32_t stoppedEndMs = 1500;
    std::int32_t stopWaitMs = 5000;
    std::int32_t disarmConfirmMs = 10000;
    std::int32_t instanceWaitMs = 20000;
    std::int32_t outputConnectMs = 10000;
    std::int32_t arrangementLoadMs = 10000;
    std::int32_t graphBindMs = 20000;
    std::int32_t reportWaitMs = 2000;
    std::int32_t progressEveryMs = 2000;
    std::int32_t spareAMs = 1500;
    std::int32_t paramConfirmMs = 1500;
    std::int32_t transportAgeMs = 3000;
    std::int32_t mixerRetryMs = 1500;
    std::int32_t silenceEndMs = 8000;
    std::int32_t nothingAudibleMs = 60000;

    // The values start-up passes, in field order.
    static constexpr std::array<std::int32_t, count> startupValues {
        100, 2000, 120000, 6000, 1500, 5000, 10000, 20000, 10000, 10000,
        20000, 2000, 2000, 1500, 1500, 3000, 1500, 8000, 60000
    };

    // The field names, in field order.
    static const std::array<const char*, count>& names();

    static JobTiming fromValues (const std::array<std::int32_t, count>& values);
    std::array<std::int32_t, count> values() const;
};

// One tool call's context: where changes are recorded, where progress goes and
// whether the musician stopped the request.
struct JobContext
{
    ChangeSet* changes = nullptr;                       // never null in a real call
    std::function<void (const juce::String&)> progress; // may be empty
    const std::atomic<bool>* cancelled = nullptr;       // may be null: cannot be cancelled

    void report (const juce::String& text) const
    {
        if (progress)
            progress (text);
    }

    bool isCancelled() const noexcept { return cancelled != nullptr && cancelled->load(); }
};

// Sleeps ms in short slices; false as soon as *stop is set (a null stop never is).
bool pauseFor (int ms, const std::atomic<bool>* stop = nullptr);

// Polls ready() every pollMs until it holds (true), *stop is set or timeoutMs have
// passed (false). ready() is always asked at least once.
bool waitUntil (const std::function<bool()>& ready, int timeoutMs, int pollMs, const std::atomic<bool>* stop = nullptr);

// What the long jobs need of the tool desk.
struct JobEnvironment
{
    Session& session;
    LogicMixer& mixer;
    LogicSession& logic;
    juce::File sessionsDir;
    JobTiming timing;
};
} // namespace vesk::brain
