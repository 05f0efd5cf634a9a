#pragma once

#include "brain/ConversationLog.h"
#include "brain/UndoStack.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <set>

namespace vesk::brain
{
// Keeps every project's conversation and undo stack across restarts: one JSON file
// per project in the folder "Projects". Unreadable files are moved aside and
// reported, never deleted; one that cannot be moved stays and is not written over.
class ProjectHistory
{
public:
    static constexpr juce::int64 maxFileBytes = 6 * 1024 * 1024;
    static constexpr int maxFilesRead = 200;

    ProjectHistory (const juce::File& folder, ConversationLog& log, UndoStack& undo);

    // <FNV-1a hash of the key, hex>.json in the folder.
    juce::File fileFor (const juce::String& project) const;

    // Writes the project's file from the log and the undo stack; false for an empty
    // key and when writing failed.
    bool save (const juce::String& project);

    // Replaces the file's project in the log and the stack; false when unreadable.
    bool restoreFile (const juce::File& file);

    // Reads the newest 200 files and moves unreadable ones aside; the number restored.
    int load();

    // The document text for a project's entries and sets, as save writes it (before
    // the size cap); exposed for tests and benchmarks.
    static juce::String documentText (const juce::String& project, const std::vector<ConversationEntry>& entries,
                                      const std::vector<ChangeSet>& sets);

private:
    enum class Read
    {
        restored,
        unreadable,
        supersededByNewer
    };
    Read readFile (const juce::File& file, std::set<juce::String>* restoredKeys);

    const juce::File folder;
    ConversationLog& log;
    UndoStack& undo;
    std::mutex mutex;
    std::set<juce::String> keptInPlace; // unreadable files that could not be set aside
};
} // namespace vesk::brain
