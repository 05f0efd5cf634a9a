#pragma once

// Readings of the moves over time a fake plug-in was sent, for the moves tools' tests.
#include "brain/agent/MovesArgs.h"

#include "AgentFixture.h"

namespace vesk::brain::agenttest
{
// The spans of a list as "param start-end=value" texts, ramps as "=value>end".
inline juce::String spansOf (const juce::var& list)
{
    if (! list.isArray())
        return "none";
    juce::StringArray out;
    for (const auto& s : *list.getArray())
    {
        const auto n = [&s] (const char* key) { return movesargs::general ((double) s[key]); };
        auto item = s["param"].toString() + " " + n ("startBar") + "-" + n ("endBar") + "=" + n ("value");
        if (s.hasProperty ("endValue"))
            item << ">" << n ("endValue");
        out.add (item);
    }
    return out.joinIntoString (" ");
}

// The spans of the last param_map the plug-in was sent.
inline juce::var lastSpans (const FakePlugin& plugin)
{
    const auto sent = plugin.messages ("param_map");
    return sent.empty() ? juce::var ("nothing sent") : sent.back()["spans"];
}
} // namespace vesk::brain::agenttest
