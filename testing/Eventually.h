#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vesk::testing
{
// Polls until the condition holds or the time is up. The default is generous:
// it is only ever waited out when something is wrong, and a loaded machine
// running a sanitizer build may take seconds for what takes milliseconds here.
inline bool eventually (const std::function<bool()>& condition, int timeoutMs = 15000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return condition();
}
} // namespace vesk::testing
