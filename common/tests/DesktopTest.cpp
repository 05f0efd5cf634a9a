// Opening addresses through a stand-in xdg-open on PATH: what the child is
// given, and how a failure to open reaches the caller.
#include "common/Desktop.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Puts a stand-in xdg-open first on PATH for the life of the object. It writes
// whether descriptor 77 reached it, and its argument, to the marker file, and
// exits with VESK_TEST_EXIT.
struct StandInOpener
{
    vesk::testing::TempFolder temp;
    juce::File marker = temp.file ("marker");
    std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";

    explicit StandInOpener (bool installed = true)
    {
        const auto bin = temp.file ("bin");
        bin.createDirectory();
        if (installed)
        {
            const auto opener = bin.getChildFile ("xdg-open");
            opener.replaceWithText ("#!/bin/sh\n"
                                    "if [ -e /proc/$$/fd/77 ]; then r=open; else r=closed; fi\n"
                                    "echo \"$r $1\" > \"$VESK_TEST_MARKER.tmp\" && mv \"$VESK_TEST_MARKER.tmp\" \"$VESK_TEST_MARKER\"\n"
                                    "exit ${VESK_TEST_EXIT:-0}\n",
                                    false, false, "\n");
            ::chmod (opener.getFullPathName().toRawUTF8(), 0755);
        }
        ::setenv ("PATH", (bin.getFullPathName().toStdString() + (installed ? ":" + oldPath : std::string())).c_str(), 1);
        ::setenv ("VESK_TEST_MARKER", marker.getFullPathName().toRawUTF8(), 1);
    }

    ~StandInOpener()
    {
        ::setenv ("PATH", oldPath.c_str(), 1);
        ::unsetenv ("VESK_TEST_MARKER");
        ::unsetenv ("VESK_TEST_EXIT");
    }

    juce::String seen() const
    {
        return vesk::testing::eventually ([&] { return marker.existsAsFile(); }, 20000) ? marker.loadFileAsString().trim() : juce::String();
    }
};

// A descriptor of ours without close-on-exec, as a listener or a library's
// socket pair may be, never reaches the opened program.
TEST (Desktop, TheOpenerGetsOnlyTheStandardDescriptors)
{
    StandInOpener opener;
    int ends[2] = { -1, -1 };
    ASSERT_EQ (::pipe (ends), 0);
    ASSERT_EQ (::dup2 (ends[0], 77), 77);
    ASSERT_TRUE (vesk::desktop::openAddress ("https://example.com/page?x=1"));
    EXPECT_EQ (opener.seen(), "closed https://example.com/page?x=1");
    ::close (77);
    ::close (ends[0]);
    ::close (ends[1]);
}

TEST (Desktop, AnOpenerThatFailsOrIsMissingIsReported)
{
    {
        StandInOpener opener;
        ::setenv ("VESK_TEST_EXIT", "3", 1); // as xdg-open with no browser to hand the address to
        EXPECT_FALSE (vesk::desktop::openAddress ("https://example.com/a", 20000));
        EXPECT_TRUE (opener.seen().endsWith ("https://example.com/a"));
    }
    {
        StandInOpener opener;
        EXPECT_TRUE (vesk::desktop::openAddress ("https://example.com/b", 20000));
        EXPECT_TRUE (opener.seen().endsWith ("https://example.com/b"));
    }
    {
        StandInOpener missing (false);
        EXPECT_FALSE (vesk::desktop::openAddress ("https://example.com/c", 20000));
        EXPECT_FALSE (vesk::desktop::openAddress ("https://example.com/c"));
    }
    // Refused before anything starts.
    StandInOpener opener;
    EXPECT_FALSE (vesk::desktop::openAddress ("-x"));
    EXPECT_FALSE (vesk::desktop::openAddress ("https://example.com/a b"));
    EXPECT_FALSE (opener.marker.exists());
}
} // namespace
