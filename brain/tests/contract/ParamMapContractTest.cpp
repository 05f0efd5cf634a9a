// The brain's span format against the plug-in's own receiving code: what the
// brain sends in param_map goes through ParamMap::parse and set bound to the real
// parameter layout, and what the plug-in reports back must read as the same map
// exactly when the plug-in took every span unchanged.
#include "brain/moves/Accent.h"
#include "brain/moves/MapSpan.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/timeline/ParamMap.h"
#include "protocol/Messages.h"
#include "testing/ParameterHost.h"

#include <gtest/gtest.h>

using namespace vesk::brain;
using moves::MapSpan;
using vesk::plugin::ParamMap;

namespace
{
struct PlugIn
{
    PlugIn() { map.bind (ParamMap::specsOf (host.state)); }

    // Receives a message as the link does: as a line of JSON text.
    void receive (const juce::var& message)
    {
        const auto parsed = juce::JSON::parse (juce::JSON::toString (message, true));
        ASSERT_EQ (parsed["type"].toString(), "param_map");
        const auto action = parsed["action"].toString();
        if (action == "set")
            map.set (ParamMap::parse (parsed["spans"]));
        else if (action == "clear")
            map.set ({});
    }

    vesk::testing::ParameterHost host { vesk::eq::param::createLayout() };
    ParamMap map;
};

// Sends the list and tells whether the report reads back as what was sent.
bool roundTrip (const std::vector<MapSpan>& list, size_t* reportedCount = nullptr)
{
    PlugIn plugIn;
    plugIn.receive (moves::mapMessage (moves::mapVar (list)));
    const auto reported = moves::parseMap (plugIn.map.toMetrics());
    if (reportedCount != nullptr)
        *reportedCount = reported.size();
    return moves::sameMap (reported, moves::parseMap (moves::mapVar (list)));
}

MapSpan hold (double start, double end, const char* param, double value)
{
    return { start, end, param, value, std::nullopt };
}

MapSpan ramp (double start, double end, const char* param, double value, double endValue)
{
    return { start, end, param, value, endValue };
}
} // namespace

TEST (ParamMapContract, InRangeSpansComeBackTheSame)
{
    const std::vector<MapSpan> list {
        hold (1, 5, "outputGain", -2.123456),
        ramp (5, 9.5, "spaceDelayMix", 12.34567, 40),
        hold (9.5, 17, "key", 7),
        hold (17, 33, "gateOn", 1),
        ramp (17.25, 33, "compThreshold", -60, 0),
        hold (61, 74, "limiterCeiling", -1),
    };
    size_t count = 0;
    EXPECT_TRUE (roundTrip (list, &count));
    EXPECT_EQ (count, list.size());

    // A merged list with cut ramps round-trips too.
    const auto merged = moves::merge ({ ramp (1, 9, "peak1Gain", -6, 6) }, { hold (3, 5, "peak1Gain", 2) });
    EXPECT_TRUE (roundTrip (merged));

    // An empty list clears the plug-in, which then reports nothing.
    EXPECT_TRUE (roundTrip ({}, &count));
    EXPECT_EQ (count, 0u);
}

TEST (ParamMapContract, WhatThePlugInChangesIsNotTheSameMap)
{
    struct Row
    {
        const char* what;
        std::vector<MapSpan> list;
    };
    const Row rows[] = {
        { "a value clamped into the range", { hold (1, 5, "outputGain", 30) } },
        { "a ramp on a stepped parameter", { ramp (1, 5, "key", 0, 5) } },
        { "a fractional value of a choice", { hold (1, 5, "scale", 2.4) } },
        { "a span of mode", { hold (1, 5, "mode", 1) } },
        { "a span of targetLufs", { hold (1, 5, "targetLufs", -14) } },
        { "an unknown parameter", { hold (1, 5, "outputgain", 1) } },
        { "a span ending where it starts", { hold (5, 5, "outputGain", 1) } },
    };
    for (const auto& row : rows)
        EXPECT_FALSE (roundTrip (row.list)) << row.what;

    std::vector<MapSpan> many;
    for (int i = 0; i < 256; ++i)
        many.push_back (hold (1 + i, 2 + i, "outputGain", 0.5));
    EXPECT_TRUE (roundTrip (many));
    many.push_back (hold (257, 258, "outputGain", 0.5));
    size_t count = 0;
    EXPECT_FALSE (roundTrip (many, &count));
    EXPECT_EQ (count, 256u);
}

TEST (ParamMapContract, EveryAutomatableParameterTakesAMidRangeSpan)
{
    PlugIn plugIn;
    std::vector<MapSpan> list;
    double bar = 1.0;
    for (const char* id : vesk::eq::param::mappable)
    {
        auto& p = plugIn.host.parameter (id);
        const auto& range = p.getNormalisableRange();
        double value = 0.5 * (range.start + range.end);
        if (p.isDiscrete())
            value = std::floor (value);
        list.push_back (hold (bar, bar + 1.0, id, value));
        bar += 1.0;
    }
    EXPECT_TRUE (roundTrip (list));
}

TEST (ParamMapContract, AccentBoostsPastTheRangeAreSentAtItsEdge)
{
    PlugIn plugIn;
    const auto& range = plugIn.host.parameter ("outputGain").getNormalisableRange();
    ParamSpec outputGain;
    outputGain.id = "outputGain";
    outputGain.min = range.start;
    outputGain.max = range.end;

    accent::Hit loud, quiet;
    loud.startBar = 5.2;
    loud.endBar = 5.3;
    loud.bar = 5.22;
    loud.boostDb = 6.0;
    quiet = loud;
    quiet.startBar = 7.2;
    quiet.endBar = 7.3;
    quiet.bar = 7.22;
    // The vocal already sits at +21 dB: the loud boost asks for +27, the quiet
    // one for -27.
    quiet.boostDb = -48.0;
    const auto spans = accent::spansFor ({ loud, quiet }, outputGain, [] (double) { return 21.0; });
    ASSERT_EQ (spans.size(), 2u);
    EXPECT_EQ (spans[0].value, 24.0);
    EXPECT_EQ (spans[1].value, -24.0);
    EXPECT_TRUE (roundTrip (spans));
}
