#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// Keeps the Sessions folder from growing without end: deletes the capture
// files (WAV and JSON directly inside "s-*" folders) of old captures, keeping
// the newest folders and the protected ones, then trims oldest first while the
// folders together exceed the byte budget. Never deletes a folder or any other
// kind of file; symbolic links are skipped.
class SessionPruner
{
public:
    struct Policy
    {
        int keepNewest = 3;
        juce::int64 budgetBytes = 4294967296LL;
    };

    struct Report
    {
        int sessionsTouched = 0;
        int filesRemoved = 0;
        int failures = 0;
        juce::int64 bytesFreed = 0;
    };

    static Report prune (const juce::File& sessionsFolder, const juce::Array<juce::File>& protectedFolders, Policy policy);
};
} // namespace vesk::brain
