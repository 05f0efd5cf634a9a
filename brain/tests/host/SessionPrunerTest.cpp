/*
 * Tests the clean-up of old capture sessions on temporary folders with files of chosen sizes.
 * Pruning works in two passes: the first keeps the newest sessions up to a count, the second
 * removes from the oldest on until the total fits a byte budget. Age comes from the folder names,
 * which sort by their date and time. The tests check which captures remain, and also the returned
 * report and the log line.
 */
#include "brain/SessionPruner.h"
#include "testing/LogCapture.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vesk::brain
{
namespace
{
// A file of the given size without writing its bytes (sparse where the file system allows).
void makeFile (const juce::File& f, juce::int64 size)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.create());
    // Extending an empty file sets its length without writing data, which makes the sessions of
    // several GiB below practical.
    ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), static_cast<off_t> (size)), 0);
}

struct Capture
{
    const char* name;
    juce::int64 size;
};

juce::File makeSessions (const juce::File& root, std::initializer_list<Capture> captures)
{
    const auto sessions = root.getChildFile ("Sessions");
    for (const auto& c : captures)
    {
        makeFile (sessions.getChildFile (c.name).getChildFile ("vocal-1.wav"), c.size / 2);
        // The second file takes the remainder, so the two add up to the exact size even when it is
        // odd.
        makeFile (sessions.getChildFile (c.name).getChildFile ("index.json"), c.size - c.size / 2);
    }
    return sessions;
}

bool hasCaptures (const juce::File& sessions, const char* name)
{
    // Looks for the audio file and not the folder, because pruning empties a session but leaves
    // its folder.
    return sessions.getChildFile (name).getChildFile ("vocal-1.wav").exists();
}
} // namespace

TEST (SessionPruner, KeepsTheNewestThreeAndTrimsOldestFirstToTheBudget)
{
    struct Case
    {
        const char* what;
        std::initializer_list<Capture> captures;
        std::vector<bool> keeps; // newest first
    };
    // Keep at most three sessions and 4000 bytes. Three of 2000 make 6000; dropping the oldest
    // leaves exactly 4000, which counts as within the budget. With 1000 and 5000 the older goes,
    // and the newest stays though it is over the budget by itself.
    const SessionPruner::Policy policy { 3, 4000 };
    const Case cases[] = {
        { "four of 1000: the oldest goes, the rest fit", { { "s-20240101-100000", 1000 }, { "s-20240102-100000", 1000 }, { "s-20240103-100000", 1000 }, { "s-20240104-100000", 1000 } },
          { true, true, true, false } },
        { "three of 2000: the budget pass takes the oldest only", { { "s-20240101-100000", 2000 }, { "s-20240102-100000", 2000 }, { "s-20240103-100000", 2000 } },
          { true, true, false } },
        { "two, the newest over budget: it stays", { { "s-20240101-100000", 1000 }, { "s-20240102-100000", 5000 } }, { true, false } },
        { "a name suffix sorts after its base", { { "s-20240101-100000", 3000 }, { "s-20240101-100000-2", 3000 } }, { true, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        vesk::testing::TempFolder temp;
        const auto sessions = makeSessions (temp.path(), c.captures);
        SessionPruner::prune (sessions, {}, policy);

        std::vector<juce::String> names;
        for (const auto& capture : c.captures)
            names.push_back (capture.name);
        // Descending names put the newest first, matching the order of the expected values. The
        // "-2" name is longer than its base, so it compares greater and counts as newer.
        std::sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b) { return a > b; });
        for (size_t i = 0; i < names.size(); ++i)
        {
            EXPECT_EQ (hasCaptures (sessions, names[i].toRawUTF8()), c.keeps[i]) << names[i];
            EXPECT_TRUE (sessions.getChildFile (names[i]).isDirectory()) << "folders themselves are never removed";
        }
    }
}

TEST (SessionPruner, ProtectedFoldersAndOtherFilesStay)
{
    vesk::testing::TempFolder temp;
    vesk::testing::LogCapture log;
    const auto sessions = makeSessions (temp.path(), { { "s-20240101-100000", 3000 }, { "s-20240102-100000", 3000 }, { "s-20240103-100000", 3000 },
                                                       { "s-20240104-100000", 3000 }, { "s-20240105-100000", 3000 } });
    const auto oldest = sessions.getChildFile ("s-20240101-100000");
    const auto second = sessions.getChildFile ("s-20240102-100000");
    // The second session falls to the count pass, so what is added here shows which of a session's
    // files are removed: the capital extension goes, while other types and subfolders stay.
    makeFile (second.getChildFile ("Take.WAV"), 10);
    makeFile (second.getChildFile ("notes.txt"), 10);
    makeFile (second.getChildFile ("stems/vocals.wav"), 10);
    // The link points at a file that is removed. It must not be counted as a capture itself, or
    // the totals below would be higher.
    ASSERT_TRUE (second.getChildFile ("index.json").createSymbolicLink (second.getChildFile ("linked.json"), true));
    makeFile (sessions.getChildFile ("other/x.wav"), 10);

    const auto report = SessionPruner::prune (sessions, { oldest }, { 3, 4000 });
    EXPECT_TRUE (hasCaptures (sessions, "s-20240101-100000")) << "protected in both passes";
    EXPECT_FALSE (second.getChildFile ("Take.WAV").exists()) << "the extension in capitals is a capture file";
    EXPECT_FALSE (hasCaptures (sessions, "s-20240102-100000"));
    EXPECT_TRUE (second.getChildFile ("notes.txt").exists());
    EXPECT_TRUE (second.getChildFile ("stems/vocals.wav").exists());
    EXPECT_TRUE (sessions.getChildFile ("other/x.wav").exists()) << "only s-* folders are captures";
    // Budget pass: the protected 3000 alone leaves 12000 above 4000, so it walks up to
    // the second newest; only the newest keeps its files.
    EXPECT_FALSE (hasCaptures (sessions, "s-20240103-100000"));
    // After the count pass 12000 bytes remain. Removing the third session leaves 9000 and the
    // fourth 6000, still over 4000, but the protected oldest and the newest may not be touched.
    EXPECT_FALSE (hasCaptures (sessions, "s-20240104-100000"));
    EXPECT_TRUE (hasCaptures (sessions, "s-20240105-100000"));

    // Three files from the second session, Take.WAV included, and two each from the third and
    // fourth.
    EXPECT_EQ (report.filesRemoved, 7);
    EXPECT_EQ (report.sessionsTouched, 3);
    EXPECT_EQ (report.failures, 0);
    // 3010 + 3000 + 3000: the ten extra bytes are Take.WAV; notes.txt and the stem add nothing
    // because they stay.
    EXPECT_EQ (report.bytesFreed, 9010);
    EXPECT_TRUE (log.contains ("Session cleanup: removed 7 capture files from 3 sessions, freed " + juce::File::descriptionOfSizeInBytes (9010))) << log.all();
}

TEST (SessionPruner, NoSessionsFolderIsAnEmptyReportAndNoLog)
{
    vesk::testing::TempFolder temp;
    vesk::testing::LogCapture log;
    // A missing folder is an ordinary case, not a failure: nothing has been recorded yet.
    const auto report = SessionPruner::prune (temp.file ("Sessions"), {}, {});
    EXPECT_EQ (report.filesRemoved, 0);
    EXPECT_EQ (report.bytesFreed, 0);
    EXPECT_TRUE (log.lines().isEmpty());

    // Nothing to remove: no log line either.
    makeSessions (temp.path(), { { "s-20240101-100000", 10 } });
    SessionPruner::prune (temp.file ("Sessions"), {}, {});
    EXPECT_TRUE (log.lines().isEmpty());
}

TEST (SessionPruner, WorksInGibibytesWithTheStartUpPolicy)
{
    // Held in 64 bits because 2 * gib is 2147483648, one more than a 32-bit signed integer can
    // hold.
    const juce::int64 gib = 1073741824LL;
    vesk::testing::TempFolder temp;
    const auto sessions = makeSessions (temp.path(), { { "s-20240101-100000", gib }, { "s-20240102-100000", gib }, { "s-20240103-100000", gib }, { "s-20240104-100000", gib } });
    const auto report = SessionPruner::prune (sessions, {}, SessionPruner::Policy {});
    // Four sessions of 1 GiB total 4 GiB, which the budget allows, so it is the limit of three
    // that removes the oldest.
    EXPECT_FALSE (hasCaptures (sessions, "s-20240101-100000"));
    EXPECT_TRUE (hasCaptures (sessions, "s-20240102-100000"));
    EXPECT_EQ (report.bytesFreed, gib);

    vesk::testing::TempFolder big;
    const auto three = makeSessions (big.path(), { { "s-20240101-100000", 2 * gib }, { "s-20240102-100000", 2 * gib }, { "s-20240103-100000", 2 * gib } });
    // Here the count is within the limit and the budget decides: 6 GiB is too much, and removing
    // the oldest brings it down to 4 GiB.
    SessionPruner::prune (three, {}, SessionPruner::Policy {});
    EXPECT_FALSE (hasCaptures (three, "s-20240101-100000"));
    EXPECT_TRUE (hasCaptures (three, "s-20240102-100000")) << "4 GiB left is within the budget";
}
} // namespace vesk::brain
