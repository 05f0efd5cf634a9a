/*
 * Keeps a per-thread stack of progress callbacks, linked through the live scope objects
 * themselves.
 */
#include "brain/logic/LogicProgressScope.h"

namespace vesk::brain
{
namespace
{
thread_local LogicProgressScope* innermost = nullptr;
}

LogicProgressScope::LogicProgressScope (std::function<void (const juce::String&)> cb)
    : callback (std::move (cb)), previous (innermost)
{
    innermost = this;
}

LogicProgressScope::~LogicProgressScope()
{
    // Scopes must end in reverse order on the thread that made them, or innermost would point at a
    // destroyed one.
    innermost = previous;
}

void LogicProgressScope::report (const juce::String& text)
{
    if (innermost != nullptr && innermost->callback)
        innermost->callback (text);
}
} // namespace vesk::brain
