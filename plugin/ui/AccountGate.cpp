/*
 * Turns the account state and the needsAccount hint into at most one gate; conditions are tried in
 * order and the first match wins.
 */
#include "plugin/ui/AccountGate.h"

namespace vesk::ui::account
{
Gate gateFor (const AccountInfo& account, const juce::String& needsAccount)
{
    // Must come before the plain signingIn case, which would match too and leave the address
    // unreachable.
    if (account.state == "signingIn" && account.signInUrl.isNotEmpty())
        return { "VeskEQ couldn't open a browser. Copy the sign-in address and open it in a browser on this computer.",
                 "Copy address", copySignInAddress };
    if (account.state == "signingIn")
        return { "Finish signing in in your browser.", "Cancel", "signOut" };
    // A needsAccount of "signIn" also outranks the error state below.
    if (account.state == "signedOut" || needsAccount == "signIn")
        return { "Sign in to your VeskEQ account to use the Sound Engineer.", "Sign in", "signIn" };
    if (account.state == "error")
        return { account.message.isNotEmpty() ? account.message : juce::String ("VeskEQ couldn't check your account."),
                 "Try again", "refresh" };
    return {};
}
} // namespace vesk::ui::account
