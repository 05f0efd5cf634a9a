/*
 * Writes each message, with the local time in front, to both a log file and stderr.
 */
#include "brain/BrainLogger.h"

#include <cstdio>

namespace vesk::brain
{
BrainLogger::BrainLogger (const juce::File& logFile)
    : file (std::make_unique<juce::FileLogger> (logFile, "---- VeskEQ Brain started ----", maxInitialBytes))
{
}

juce::String BrainLogger::formatLine (const juce::String& message)
{
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S  ") + message;
}

void BrainLogger::logMessage (const juce::String& message)
{
    const auto line = formatLine (message);
    // Held over both writes, so that lines from several threads stay whole and come in the same
    // order in the file and on stderr.
    std::lock_guard<std::mutex> g (lock);
    file->logMessage (line);
    std::fputs ((line + "\n").toRawUTF8(), stderr);
    std::fflush (stderr);
}
} // namespace vesk::brain
