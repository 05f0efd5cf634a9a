// Sign-in and settings addresses leave the brain as one argument of xdg-open.
#include "brain/online/BrowserLauncher.h"

#include "testing/StandInOpener.h"

#include <gtest/gtest.h>

namespace vesk::brain
{
// Both accepted addresses carry a shell substitution that would create the canary file if a shell
// expanded it.
TEST (BrowserLauncher, OpensOnlyWebAddressesAndNeverThroughAShell)
{
    vesk::testing::StandInOpener opener;
    const auto canary = opener.canary().getFullPathName();
    const juce::String opened[] = {
        "https://account.example.invalid/signin?state=$(touch${IFS}" + canary + ")",
        "http://127.0.0.1:47999/signin?next=`touch${IFS}" + canary + "`",
    };
    for (const auto& address : opened)
    {
        opener.clear();
        ASSERT_TRUE (openInBrowser (address)) << address;
        const auto argv = opener.waitForCall();
        ASSERT_TRUE (argv.has_value()) << address;
        // A bar between arguments makes a split address differ from the expected text, so this
        // also proves there was one argument.
        EXPECT_EQ (argv->joinIntoString ("|"), address);
        EXPECT_FALSE (opener.canary().exists()) << "a command ran: " << address;
    }

    opener.clear();
    for (const auto* refused : { "http://account.example.invalid/signin", "file:///bin/sh", "-n", "https://x.invalid/a\nb", "" })
        EXPECT_FALSE (openInBrowser (refused)) << refused;
    // One wait covers all five refusals, so a launch by any of them fails here.
    EXPECT_FALSE (opener.waitForCall (300).has_value());
}
} // namespace vesk::brain
