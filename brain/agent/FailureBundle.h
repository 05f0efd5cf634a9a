#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// One small self-contained report per failed tool call, written into the support
// folder's Reports; the newest fifty are kept.
class FailureBundle
{
public:
    struct Details
    {
        juce::String tool;
        juce::var args;
        juce::String error;
        juce::var driver; // {available, reason, project, alerts}
        juce::String logTail;
        juce::Time time;
    };

    static constexpr int keptReports = 50;
    static constexpr int maxText = 4000;
    static constexpr int maxDepth = 7;
    static constexpr int logBytes = 65536;

    // Writes one report; the empty File when nothing was written.
    static juce::File write (const juce::File& folder, const Details& details);

    static juce::var toJson (const Details& details);

    // The last non-blank lines of the file joined by line feeds; empty when it
    // cannot be opened. Reads at most the last 64 KiB.
    static juce::String tailOfLog (const juce::File& logFile, int maxLines);

    // The brain's log file in the log folder.
    static juce::File defaultLogFile();

    // A copy with long strings cut and nesting below maxDepth dropped.
    static juce::var bounded (const juce::var& value, int depth = 0);

    // "failure-<time>-<tool>" without the suffix.
    static juce::String baseName (const Details& details);

    // Deletes all but the newest reports of the folder.
    static void prune (const juce::File& folder);
};
} // namespace vesk::brain
