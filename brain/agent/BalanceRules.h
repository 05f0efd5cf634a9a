#pragma once

// The numbers the vocal balance tool writes and the low-mid cut it asks for.
#include "brain/agent/ToolHelpers.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vesk::brain::balancerules
{
// One decimal, without a minus sign on a zero.
inline juce::String oneDecimal (double x)
{
    const double r = tooltext::roundTo (x, 1);
    return juce::String (r == 0.0 ? 0.0 : r, 1);
}

// One decimal with "+" in front of 0 and more.
inline juce::String signedText (double x)
{
    const auto t = oneDecimal (x);
    return t.startsWithChar ('-') ? t : "+" + t;
}

// "4.0", or "3.5 to 4.5" when the values differ by 0.05 or more; no signs.
inline juce::String rangeText (const std::vector<double>& values)
{
    const auto [low, high] = std::minmax_element (values.begin(), values.end());
    const auto size = [] (double x) { return oneDecimal (std::abs (x)); };
    return *high - *low < 0.05 ? size (*low) : size (*low) + " to " + size (*high);
}

// The cut each double and adlib gives up around 320 Hz when the balanced vocals
// together stand this far over the beat at 250-800 Hz; nothing up to 6 dB.
inline std::optional<double> lowMidCutDb (double lowMidOverBeatDb)
{
    if (! (lowMidOverBeatDb > 6.0))
        return std::nullopt;
    return std::clamp ((lowMidOverBeatDb - 6.0) * 0.5 + 1.0, 1.0, 2.0);
}
} // namespace vesk::brain::balancerules
