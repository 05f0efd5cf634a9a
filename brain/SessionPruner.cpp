/*
 * Deletes old capture files in two passes and reports what was removed. prune lists the session
 * folders in descending name order, which it treats as newest first, and notes their capture files
 * and sizes. The first pass empties folders that are neither among the newest few nor protected;
 * the second goes from the oldest towards the newest while the total is over budget. Both delete
 * through removeCaptures, which updates the folder's total and the report together.
 */
#include "brain/SessionPruner.h"

#include <algorithm>
#include <vector>

namespace vesk::brain
{
namespace
{
struct CaptureFile
{
    juce::File file;
    juce::int64 size = 0;
};

struct SessionEntry
{
    juce::File folder;
    std::vector<CaptureFile> files;
    juce::int64 total = 0;
    bool kept = false;
};

bool isCaptureFile (const juce::File& f)
{
    return f.hasFileExtension ("wav") || f.hasFileExtension ("json");
}

// Subtracts only the sizes of files that were really deleted, so the total still covers what is
// left on disk. The list is cleared even after a failure, which keeps the second pass from trying
// and counting the same file again.
void removeCaptures (SessionEntry& entry, SessionPruner::Report& report)
{
    juce::int64 freed = 0;
    for (const auto& c : entry.files)
    {
        if (c.file.deleteFile())
        {
            ++report.filesRemoved;
            freed += c.size;
        }
        else
        {
            ++report.failures;
            juce::Logger::writeToLog ("Session cleanup: could not delete " + c.file.getFullPathName());
        }
    }
    report.bytesFreed += freed;
    if (freed > 0)
        ++report.sessionsTouched;
    entry.total -= freed;
    entry.files.clear();
}
} // namespace

SessionPruner::Report SessionPruner::prune (const juce::File& sessionsFolder, const juce::Array<juce::File>& protectedFolders, Policy policy)
{
    Report report;
    if (! sessionsFolder.isDirectory())
        return report;

    auto folders = sessionsFolder.findChildFiles (juce::File::findDirectories, false, "s-*");
    std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compare (b.getFileName()) > 0;
    });

    auto isProtected = [&] (const juce::File& folder) {
        for (const auto& p : protectedFolders)
            if (p.getFullPathName() == folder.getFullPathName())
                return true;
        return false;
    };

    std::vector<SessionEntry> entries;
    for (const auto& folder : folders)
    {
        if (folder.isSymbolicLink())
            continue;
        SessionEntry entry;
        entry.folder = folder;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        {
            if (f.isSymbolicLink() || ! isCaptureFile (f))
                continue;
            const auto size = f.getSize();
            entry.files.push_back ({ f, size });
            entry.total += size;
        }
        entries.push_back (std::move (entry));
    }

    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Protected folders do not use up places among the newest: with keepNewest at 3, folders 0
        // to 2 stay, and a protected folder 7 stays as well.
        entries[i].kept = static_cast<int> (i) < policy.keepNewest || isProtected (entries[i].folder);
        if (! entries[i].kept)
            removeCaptures (entries[i], report);
    }

    juce::int64 total = 0;
    for (const auto& e : entries)
        total += e.total;
    if (entries.size() >= 2 && total > policy.budgetBytes)
    {
        // Folders kept by the first pass can be emptied here, but index 0 is left out, so the
        // newest one survives even when it alone exceeds the budget. With a budget of 10 and sizes
        // 6, 5 and 4, newest first, removing 4 leaves 11, removing 5 leaves 6, and the loop stops.
        for (size_t i = entries.size() - 1; i >= 1; --i)
        {
            auto& e = entries[i];
            if (! isProtected (e.folder) && ! e.files.empty())
            {
                const auto before = e.total;
                removeCaptures (e, report);
                // Counts only what was freed, so after failed deletions the loop goes on to the
                // next folder.
                total -= before - e.total;
                if (total <= policy.budgetBytes)
                    break;
            }
            if (i == 1)
                break;
        }
    }

    if (report.filesRemoved > 0 || report.failures > 0)
    {
        juce::String line = "Session cleanup: removed " + juce::String (report.filesRemoved) + " capture files from "
                            + juce::String (report.sessionsTouched) + " sessions, freed "
                            + juce::File::descriptionOfSizeInBytes (report.bytesFreed);
        if (report.failures > 0)
            line << ", " << report.failures << " could not be deleted";
        juce::Logger::writeToLog (line);
    }
    return report;
}
} // namespace vesk::brain
