// Addresses the plug-in opens go to xdg-open as one argument, never through a
// shell, and only after the check of their kind.
#include "plugin/ui/Platform.h"

#include "common/Desktop.h"
#include "common/PlatformTexts.h"
#include "testing/StandInOpener.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace
{
// The opener is a member, so it is in place before SetUp runs and lasts until after TearDown.
// Resetting the actions on both sides keeps a replacement made by another test out of this one,
// and the calls reach the desktop's own opener.
struct PlatformTest : ::testing::Test
{
    vesk::testing::StandInOpener opener;

    void SetUp() override { ui::platform::resetActions(); } // the desktop's own opener
    void TearDown() override { ui::platform::resetActions(); }

    // Puts the path of the canary file into a pattern. If a shell ever read the address, its touch
    // command would create that file, and its existence is what the tests look for.
    juce::String smuggled (const char* pattern) const
    {
        return juce::String (pattern).replace ("CANARY", opener.canary().getFullPathName());
    }
};
} // namespace

TEST_F (PlatformTest, ADownloadAddressReachesTheOpenerAsOneUntouchedArgument)
{
    // The first four would each run touch in a different shell context: command substitution,
    // backticks, a closed double quote and a closed single quote. ${IFS} supplies the blank, since
    // an address with a real space is refused. The last one has a port, a query and a fragment
    // that must arrive unchanged.
    const char* addresses[] = {
        "https://example.invalid/$(touch${IFS}CANARY)",
        "https://example.invalid/`touch${IFS}CANARY`",
        "https://example.invalid/a\";touch${IFS}CANARY;\"",
        "https://example.invalid/a';touch${IFS}CANARY;'&x=|y",
        "https://example.invalid:8443/VeskEQ-0.5.0.pkg?x=1#notes",
    };
    for (const auto* pattern : addresses)
    {
        const auto address = smuggled (pattern);
        // Forgets the call of the previous round, so that waitForCall cannot return it for this
        // address.
        opener.clear();
        ASSERT_TRUE (ui::platform::openWebAddress (address)) << address;
        const auto argv = opener.waitForCall();
        ASSERT_TRUE (argv.has_value()) << address;
        // With exactly one argument the join adds no separator, so the next comparison covers the
        // complete text.
        EXPECT_EQ (argv->size(), 1);
        EXPECT_EQ (argv->joinIntoString ("|"), address);
        EXPECT_FALSE (opener.canary().exists()) << "a command ran: " << address;
    }
}

TEST_F (PlatformTest, AddressesThatFailTheCheckAreNeverOpened)
{
    const struct
    {
        const char* what;
        juce::String address;
    } rows[] = {
        { "plain http", "http://example.invalid/update" },
        { "no host", "https:///etc/passwd" },
        { "a file", "file:///bin/sh" },
        { "script", "javascript:alert(1)" },
        { "a flag for xdg-open", "--help" },
        { "a line break", "https://example.invalid/a\nhttps://evil.invalid" },
        { "a tab", "https://example.invalid/\tx" },
        { "a space", "https://example.invalid/a b" },
        { "credentials in the host", "https://user@evil.invalid/" },
        { "a host of shell text", "https://$(touch${IFS}x)/" },
        { "empty", "" },
    };
    for (const auto& row : rows)
        EXPECT_FALSE (ui::platform::openWebAddress (row.address)) << row.what;

    // Open Settings takes only this system's own settings pages: none of these.
    const juce::String settings[] = {
        smuggled ("x-apple.systempreferences:com.apple.preference.security?$(touch${IFS}CANARY)"),
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility;touch x",
        "https://example.invalid/settings",
        "file:///bin/sh",
    };
    for (const auto& address : settings)
        EXPECT_FALSE (ui::platform::openSettings (address)) << address;
    // An empty address is refused here as well. The opener is new for this test, so the wait of
    // 300 ms covers every refused address above, not just the last one.
    if (! platform::hasSettingsPages())
    {
        EXPECT_FALSE (ui::platform::openSettings ({})) << "no settings page to open on this system";
        EXPECT_FALSE (opener.waitForCall (300).has_value()) << "nothing reached the opener";
    }
    for (const auto* page : platform::texts().settingsAddresses)
    {
        // The table may hold null or empty entries, which are passed over; every filled one has to
        // be accepted.
        if (page != nullptr && *page != 0)
        {
            EXPECT_TRUE (ui::platform::openSettings (page));
        }
    }
    EXPECT_FALSE (opener.canary().exists());
}
