/*
 * Checks the log file and the key holder without any outside service. The log test writes an
 * oversized old log, opens a logger on it, writes one line through JUCE's global logger and reads
 * the file back. The key test refreshes twice and expects the same refusal, with no change
 * callback.
 */
#include "brain/program/BrainLogger.h"
#include "brain/program/KeyProvider.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace vesk::brain
{
TEST (BrainLogger, TrimsTheOldLogAndWritesTimedLines)
{
    vesk::testing::TempFolder temp;
    const auto file = temp.file ("brain.log");
    juce::String old;
    // 11 + 40000 * 17 + 14 = 680025 bytes, well over the 524288 that are kept, so the first line
    // must fall away and the last must survive.
    old << "FIRST LINE\n" << juce::String::repeatedString ("0123456789abcdef\n", 40000) << "LAST OLD LINE\n"; // ~680 KiB
    ASSERT_TRUE (file.replaceWithText (old, false, false, "\n"));

    {
        BrainLogger logger (file);
        juce::Logger::setCurrentLogger (&logger);
        juce::Logger::writeToLog ("Shutting down");
        // JUCE keeps a plain pointer to the current logger, so it has to be cleared before the
        // logger leaves this scope.
        juce::Logger::setCurrentLogger (nullptr);
    }

    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.contains ("FIRST LINE")) << "cut to its last 512 KiB";
    EXPECT_TRUE (text.contains ("LAST OLD LINE"));
    EXPECT_LT (file.getSize(), BrainLogger::maxInitialBytes + 1024);
    EXPECT_TRUE (text.contains ("---- VeskEQ Brain started ----"));

    juce::StringArray lines;
    lines.addLines (text);
    // The text may end in a line break that yields an empty last entry; the line before it is then
    // the one to check.
    const auto last = lines[lines.size() - 1].isEmpty() ? lines[lines.size() - 2] : lines[lines.size() - 1];
    EXPECT_TRUE (last.endsWith ("  Shutting down")) << last;
    const auto stamp = last.substring (0, 19);
    EXPECT_EQ (juce::Time::getCurrentTime().formatted ("%Y-%m-%d").substring (0, 4), stamp.substring (0, 4));
    EXPECT_EQ (stamp.length(), 19);
    EXPECT_EQ (stamp[4], '-');
    EXPECT_EQ (stamp[10], ' ');
    EXPECT_EQ (stamp[16], ':');
}

TEST (KeyProvider, HoldsNoKeyAndSaysWhy)
{
    KeyProvider keys;
    int changes = 0;
    keys.onChange = [&] { ++changes; };
    EXPECT_FALSE (keys.refresh());
    EXPECT_EQ (keys.lastError(), "not signed in to VeskEQ");
    EXPECT_FALSE (keys.refresh());
    EXPECT_EQ (changes, 0) << "whether a key is held never changed";
}
} // namespace vesk::brain
