#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace vesk::brain
{
// One recorded request or undo of a project.
struct ConversationEntry
{
    std::int64_t time = 0; // ms since 1970
    juce::String requestId;
    juce::String track;
    juce::String prompt;  // empty for an undo
    juce::String summary;
    juce::String state;   // "done" or "error"
    bool isUndo = false;
    juce::var changes;    // array of change summaries, or void
    juce::var measures;   // array of measures, or void
};

// The last 50 requests and undos of every project, in memory.
class ConversationLog
{
public:
    static constexpr size_t maxEntries = 50;

    void append (const juce::String& project, const ConversationEntry& entry);
    void restore (const juce::String& project, std::vector<ConversationEntry> entries);
    std::vector<ConversationEntry> recent (const juce::String& project) const;

    // The conversation wire message of these entries.
    static juce::var message (const std::vector<ConversationEntry>& entries, bool replace);

    // The plain-text record of the project's last five entries for the model; empty
    // when the project has none.
    juce::String digest (const juce::String& project) const;

    // Line breaks and tabs to spaces, single spaces, at most limit characters
    // (longer texts end in "...").
    static juce::String compact (const juce::String& text, int limit);

private:
    mutable std::mutex mutex;
    std::map<juce::String, std::vector<ConversationEntry>> projects;
};
} // namespace vesk::brain
