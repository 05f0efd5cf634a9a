#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vesk::brain
{
// Progress text from deep inside a Logic operation reaches whoever started the
// current tool call on this thread, without threading a callback through every layer.
class LogicProgressScope
{
public:
    explicit LogicProgressScope (std::function<void (const juce::String&)> callback);
    ~LogicProgressScope();

    LogicProgressScope (const LogicProgressScope&) = delete;
    LogicProgressScope& operator= (const LogicProgressScope&) = delete;

    // To the innermost scope of the calling thread only; dropped when there is none.
    static void report (const juce::String& text);

private:
    std::function<void (const juce::String&)> callback;
    LogicProgressScope* previous = nullptr;
};
} // namespace vesk::brain
