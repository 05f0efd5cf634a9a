#pragma once

#include "plugin/link/LinkRecords.h"

namespace vesk::ui::account
{
// What stands in place of the prompt box when the musician must act first.
struct Gate
{
    juce::String message;    // empty: no gate
    juce::String buttonText; // empty: no button
    juce::String action;     // the account action the button sends

    bool operator== (const Gate&) const = default;
};

// The gate action that copies the sign-in address instead of asking the brain.
inline constexpr const char* copySignInAddress = "copySignInAddress";

Gate gateFor (const AccountInfo& account, const juce::String& needsAccount);
} // namespace vesk::ui::account
