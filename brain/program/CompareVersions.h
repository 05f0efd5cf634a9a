#pragma once

#include "protocol/Messages.h"

namespace vesk::brain::account
{
// -1, 0 or 1, part by part on the text before the first "-" (the wire protocol's rule).
inline int compareVersions (const juce::String& a, const juce::String& b)
{
    return wire::compareVersions (a, b);
}
} // namespace vesk::brain::account
