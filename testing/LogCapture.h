#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace vesk::testing
{
// Installs itself as JUCE's logger for one test and keeps every line, so tests
// can check what was (and was not) logged.
class LogCapture final : public juce::Logger
{
public:
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray lines() const
    {
        std::lock_guard<std::mutex> g (lock);
        return captured;
    }

    bool contains (const juce::String& fragment) const
    {
        for (const auto& l : lines())
            if (l.contains (fragment))
                return true;
        return false;
    }

    juce::String all() const { return lines().joinIntoString ("\n"); }

protected:
    void logMessage (const juce::String& message) override
    {
        std::lock_guard<std::mutex> g (lock);
        captured.add (message);
    }

private:
    juce::Logger* previous;
    mutable std::mutex lock;
    juce::StringArray captured;
};
} // namespace vesk::testing
