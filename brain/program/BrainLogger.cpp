#include "brain/program/BrainLogger.h"

#include "common/AtomicFile.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::brain
{
namespace
{
// The log tells what the musician asked for: the owner's alone, from its first byte.
const juce::File& privately (const juce::File& logFile)
{
    files::makePrivateFolder (logFile.getParentDirectory());
    const int fd = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, files::privateFileMode);
    if (fd >= 0)
        ::close (fd);
    ::chmod (logFile.getFullPathName().toRawUTF8(), files::privateFileMode);
    return logFile;
}
} // namespace

BrainLogger::BrainLogger (const juce::File& logFile)
    : file (std::make_unique<juce::FileLogger> (privately (logFile), "---- VeskEQ Brain started ----", maxInitialBytes))
{
    // Trimming an old log at start writes it anew with the default mode.
    ::chmod (logFile.getFullPathName().toRawUTF8(), files::privateFileMode);
}

juce::String BrainLogger::formatLine (const juce::String& message)
{
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S  ") + message;
}

void BrainLogger::logMessage (const juce::String& message)
{
    const auto line = formatLine (message);
    std::lock_guard<std::mutex> g (lock);
    file->logMessage (line);
    std::fputs ((line + "\n").toRawUTF8(), stderr);
    std::fflush (stderr);
}
} // namespace vesk::brain
