#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace vesk::brain
{
// The brain's one logger: each line is the local time ("%Y-%m-%d %H:%M:%S  ")
// and a sentence, written to brain.log (cut to its last 512 KiB at start) and
// to standard error.
class BrainLogger final : public juce::Logger
{
public:
    explicit BrainLogger (const juce::File& logFile);

    static juce::String formatLine (const juce::String& message);
    static constexpr juce::int64 maxInitialBytes = 524288;

protected:
    void logMessage (const juce::String& message) override;

private:
    std::unique_ptr<juce::FileLogger> file;
    std::mutex lock;
};
} // namespace vesk::brain
