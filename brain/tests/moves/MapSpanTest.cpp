/*
 * Pins how lists of spans, where a parameter is held or ramped over a range of bars with an
 * exclusive end, are read, written, compared, cut and described. JSON goes through parseMap into
 * spans, mapVar turns spans back into a rounded var, and mapMessage wraps that var as a set or
 * clear message. carveOut and merge work on the span lists themselves. The tables for parsing and
 * cutting compare a whole list as one string, so order counts as much as the values.
 */
#include "brain/moves/MapSpan.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vesk::brain;
using moves::MapSpan;

namespace
{
MapSpan hold (double start, double end, const char* param, double value)
{
    return { start, end, param, value, std::nullopt };
}

MapSpan ramp (double start, double end, const char* param, double value, double endValue)
{
    return { start, end, param, value, endValue };
}

// Default stream formatting drops trailing zeros and keeps six significant digits, so 2.0 prints
// as "2" and the expected strings stay short.
juce::String g (double x)
{
    std::ostringstream out;
    out << x;
    return out.str();
}

// Prints " to " and a second number just for a span with an end value, so a hold and a ramp with
// equal start values give different strings.
juce::String text (const std::vector<MapSpan>& list)
{
    juce::StringArray out;
    for (const auto& s : list)
        out.add (s.param + " [" + g (s.startBar) + ", " + g (s.endBar) + ") " + g (s.value) + (s.endValue ? " to " + g (*s.endValue) : juce::String()));
    return out.joinIntoString ("; ");
}
} // namespace

TEST (MapSpans, ParseSerialiseAndCompare)
{
    // Two of the five entries are dropped: the one whose param is a number and the bare string.
    // The entry with the text "high" as end value survives as a hold, which makes it spans[2].
    const auto spans = moves::parseMap (juce::JSON::parse (R"([
        {"startBar": 5, "endBar": 9, "param": "outputGain", "value": -2.123456},
        {"startBar": 9, "endBar": 13, "param": "spaceReverbMix", "value": 10, "endValue": 30},
        {"startBar": 1, "endBar": 2, "param": 7, "value": 1},
        {"startBar": 1, "endBar": 2, "param": "x", "value": 1, "endValue": "high"},
        "junk"])"));
    ASSERT_EQ (spans.size(), 3u);
    EXPECT_FALSE (spans[2].endValue.has_value());
    EXPECT_TRUE (spans[1].endValue.has_value());

    const auto out = moves::mapVar (spans);
    EXPECT_DOUBLE_EQ (static_cast<double> (out[0]["value"]), -2.1235);
    // Rounding moved the first value by about 0.00004, which is inside the tolerance of sameMap,
    // so a map still equals itself after a round trip.
    EXPECT_TRUE (moves::sameMap (moves::parseMap (out), spans));
    EXPECT_FALSE (moves::sameMap (moves::parseMap (out), { spans[0] }));
    // No spans gives a void var, not an empty array; mapMessage tells the two apart.
    EXPECT_TRUE (moves::mapVar ({}).isVoid());

    EXPECT_EQ (moves::mapMessage (out)["action"].toString(), "set");
    EXPECT_EQ (moves::mapMessage (juce::var())["action"].toString(), "clear");
    EXPECT_EQ (moves::mapMessage (juce::var())["type"].toString(), "param_map");
}

TEST (MapSpans, ParseReadsWhatItCanAndSkipsTheRest)
{
    struct Row
    {
        const char* json;
        const char* expected;
    };
    // A row with an empty expectation yields no spans. A boolean value is read as a number, true
    // as 1, but the string "1" is refused as a start bar. Parsing checks neither the order of the
    // bars nor the parameter name, so the range from 9 to 2 on an unknown id comes through
    // unchanged.
    const Row rows[] = {
        { "null", "" },
        { R"({"startBar": 1, "endBar": 2, "param": "mix", "value": 3})", "" },
        { "[]", "" },
        { R"([{"startBar": 1, "endBar": 2, "param": "gateOn", "value": true}])", "gateOn [1, 2) 1" },
        { R"([{"startBar": 1, "endBar": 2, "param": "mix", "value": 3, "endValue": "up"}])", "mix [1, 2) 3" },
        { R"([{"startBar": "1", "endBar": 2, "param": "mix", "value": 3}])", "" },
        { R"([{"startBar": 1, "endBar": 2, "value": 3}])", "" },
        { R"([{"startBar": 1, "endBar": 2, "param": "mix"}])", "" },
        { R"([{"startBar": 9, "endBar": 2, "param": "unknownId", "value": 3}])", "unknownId [9, 2) 3" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (text (moves::parseMap (juce::JSON::parse (row.json))), row.expected) << row.json;
}

TEST (MapSpans, MessageAndRounding)
{
    // Numbers are rounded to four decimals with a half going away from zero, so -0.00005 becomes
    // -0.0001. Comparing the JSON text also fixes the order of the keys and the absence of
    // endValue on a hold.
    const auto out = moves::mapVar ({ hold (1.23456, 2.00004, "mix", -0.00005), ramp (1, 2, "mix", 1, 2) });
    EXPECT_EQ (juce::JSON::toString (out, true),
               R"([{"startBar": 1.2346, "endBar": 2.0, "param": "mix", "value": -0.0001}, {"startBar": 1.0, "endBar": 2.0, "param": "mix", "value": 1.0, "endValue": 2.0}])");

    EXPECT_EQ (juce::JSON::toString (moves::mapMessage (moves::mapVar ({})), true), R"({"type": "param_map", "action": "clear"})");
    // An empty array is still an array and gives "set" with no spans, while a void var or an
    // object gives "clear".
    EXPECT_EQ (juce::JSON::toString (moves::mapMessage (juce::var (juce::Array<juce::var>())), true),
               R"({"type": "param_map", "action": "set", "spans": []})");
    EXPECT_EQ (moves::mapMessage (juce::JSON::parse ("{}"))["action"].toString(), "clear");
}

TEST (MapSpans, SameMapIsPositionalWithinTolerances)
{
    const std::vector<MapSpan> base { hold (1, 5, "mix", 10), ramp (5, 9, "mix", 10, 20) };
    struct Row
    {
        const char* what;
        std::vector<MapSpan> other;
        bool same;
    };
    // Spans are compared index by index. Values may differ by 0.0005 but not by 0.002, and bars
    // are held tighter, since 0.00001 already counts as a change.
    const Row rows[] = {
        { "identical", base, true },
        { "a value 0.0005 off", { hold (1, 5, "mix", 10.0005), ramp (5, 9, "mix", 10, 20) }, true },
        { "an end 1e-5 bars off", { hold (1, 5.00001, "mix", 10), ramp (5, 9, "mix", 10, 20) }, false },
        { "a hold against a ramp", { hold (1, 5, "mix", 10), hold (5, 9, "mix", 10) }, false },
        { "another order", { base[1], base[0] }, false },
        { "one span fewer", { base[0] }, false },
        { "param case differs", { hold (1, 5, "Mix", 10), ramp (5, 9, "mix", 10, 20) }, false },
        { "end value 0.002 off", { hold (1, 5, "mix", 10), ramp (5, 9, "mix", 10, 20.002) }, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (moves::sameMap (base, row.other), row.same) << row.what;
}

TEST (MapSpans, CarveAndMerge)
{
    struct Row
    {
        const char* what;
        std::vector<MapSpan> result;
        const char* expected;
    };
    // The cuts run while this table is built. The ramp climbs from 0 to 8 over bars 1 to 9, one
    // per bar, so cutting out 3 to 5 leaves pieces that end at 2 and resume at 4. In the merges
    // the incoming span takes its range and the old one keeps what is left on either side.
    const Row rows[] = {
        { "a hold keeps its value on both sides", moves::carveOut ({ hold (1, 9, "mix", 5) }, "mix", 3, 5),
          "mix [1, 3) 5; mix [5, 9) 5" },
        { "a ramp is cut at its values", moves::carveOut ({ ramp (1, 9, "mix", 0, 8) }, "mix", 3, 5),
          "mix [1, 3) 0 to 2; mix [5, 9) 4 to 8" },
        { "a left remainder of 0.0005 bar goes", moves::carveOut ({ hold (1, 9, "mix", 5) }, "mix", 1.0005, 3),
          "mix [3, 9) 5" },
        { "a range of another parameter cuts nothing", moves::carveOut ({ hold (1, 9, "mix", 5) }, "outputGain", 3, 5),
          "mix [1, 9) 5" },
        { "spans touching the range stay", moves::carveOut ({ hold (1, 3, "mix", 1), hold (5, 9, "mix", 2) }, "mix", 3, 5),
          "mix [1, 3) 1; mix [5, 9) 2" },
        { "an empty range cuts nothing", moves::carveOut ({ hold (1, 9, "mix", 5) }, "mix", 5, 5), "mix [1, 9) 5" },
        { "the newest span wins, the others untouched",
          moves::merge ({ hold (1, 9, "outputGain", 0), hold (3, 5, "mix", 7) }, { hold (3, 5, "outputGain", 2) }),
          "outputGain [1, 3) 0; mix [3, 5) 7; outputGain [3, 5) 2; outputGain [5, 9) 0" },
        { "a later incoming span cuts an earlier one",
          moves::merge ({}, { hold (1, 9, "mix", 1), hold (2, 4, "mix", 2) }),
          "mix [1, 2) 1; mix [2, 4) 2; mix [4, 9) 1" },
        { "a span covering the old one replaces it", moves::merge ({ hold (3, 5, "mix", 1) }, { hold (1, 9, "mix", 2) }),
          "mix [1, 9) 2" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (text (row.result), row.expected) << row.what;
}

TEST (MapSpans, TextsForMusicians)
{
    struct Range
    {
        double start, end;
        const char* text;
    };
    // The shown end is the last bar covered, one less than the exclusive end: 61 to 74 reads
    // "61-73". Where that is not past the start, as with 12 to 12.5, the start stands alone.
    // Fractions keep two decimals.
    const Range ranges[] = {
        { 5, 6, "5" }, { 61, 74, "61-73" }, { 5.5, 7, "5.5-6" }, { 12, 13, "12" }, { 12, 12.5, "12" }, { 15.81, 16.38, "15.81" },
        { 7.25, 11, "7.25-10" }, { 10, 20, "10-19" }, { 3.333, 4.5, "3.33-3.5" },
    };
    for (const auto& r : ranges)
        EXPECT_EQ (moves::barRange (r.start, r.end), r.text) << r.start << " " << r.end;

    EXPECT_EQ (moves::describe ({}), "no moves");
    // Spans are grouped by parameter, and the range runs from the earliest start to the latest
    // end: 5 to 13 reads "5-12".
    EXPECT_EQ (moves::describe ({ hold (5, 7, "outputGain", 1), hold (9, 10, "spaceDelayMix", 20), hold (7, 11, "outputGain", 2),
                                  hold (11, 13, "outputGain", 0) }),
               "outputGain 3 spans (bars 5-12); spaceDelayMix 1 span (bars 9)");
    EXPECT_EQ (moves::describe ({ hold (15.81, 16.38, "spaceDelayMix", 20) }), "spaceDelayMix 1 span (bars 15.81)");
    // Plain code-point order: upper case before lower case.
    EXPECT_EQ (moves::describe ({ hold (1, 2, "mix", 1), hold (1, 2, "Zed", 1) }), "Zed 1 span (bars 1); mix 1 span (bars 1)");
}

TEST (MapSpans, GridTurnsSamplesIntoBars)
{
    // The second number is the length of a bar in samples and the third the sample where bar 1
    // begins. Sample 72000 is 48000 past that point, half a bar, hence 1.5; earlier samples fall
    // below 1.
    const moves::Grid grid { 48000.0, 96000.0, 24000.0 };
    EXPECT_TRUE (grid.hasBars());
    EXPECT_DOUBLE_EQ (grid.barAt (24000.0), 1.0);
    EXPECT_DOUBLE_EQ (grid.barAt (72000.0), 1.5);
    EXPECT_DOUBLE_EQ (grid.barAt (0.0), 0.75);
    EXPECT_FALSE ((moves::Grid { 48000.0, 0.0, 0.0 }).hasBars());
    EXPECT_FALSE ((moves::Grid { 0.0, 96000.0, 0.0 }).hasBars());
}
