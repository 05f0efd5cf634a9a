#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace vesk::testing
{
// Runs the message loop in short slices until the condition holds or the time
// is up; true when it held. For tests whose work arrives on the message thread.
inline bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace vesk::testing
