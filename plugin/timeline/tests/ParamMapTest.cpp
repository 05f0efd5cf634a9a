#include "plugin/timeline/ParamMap.h"
#include "plugin/timeline/TimelineState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using vesk::plugin::BlockPosition;
using vesk::plugin::ParamMap;

// A slot table in the style of the plug-in's: a stepped choice, two floats.
std::vector<ParamMap::Spec> specs()
{
    return { { "key", 0.0f, 11.0f, true }, { "compThreshold", -60.0f, 0.0f, false }, { "mix", 0.0f, 100.0f, false },
             { "gateOn", 0.0f, 1.0f, true } };
}

juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

ParamMap::Span span (double s, double e, const char* param, float v, std::optional<float> end = {})
{
    return { s, e, param, v, end };
}

struct Fixture : ::testing::Test
{
    Fixture()
    {
        map.bind (specs());
        map.prepare (48000.0);
    }

    const ParamMap::Snapshot& adopt()
    {
        map.adoptMailbox();
        return *map.current();
    }

    std::vector<ParamMap::Segment> lane (int slot)
    {
        std::vector<ParamMap::Segment> out;
        const auto* snap = map.current();
        for (int l = 0; l < snap->laneCount; ++l)
            if (snap->lanes[(size_t) l].slot == slot)
                for (int i = 0; i < snap->lanes[(size_t) l].count; ++i)
                    out.push_back (snap->segments[(size_t) (snap->lanes[(size_t) l].first + i)]);
        return out;
    }

    ParamMap map;
};

TEST (ParamMapParse, KeepsOnlyObjectsWithAllFourKeys)
{
    EXPECT_TRUE (ParamMap::parse (json (R"({"startBar": 1})")).empty());
    EXPECT_TRUE (ParamMap::parse (juce::var()).empty());

    const auto spans = ParamMap::parse (json (R"([
        {"startBar": 1, "endBar": 2, "param": "mix", "value": 50},
        {"startBar": 1, "endBar": 2, "param": "mix"},
        {"endBar": 2, "param": "mix", "value": 1},
        7, "text", null,
        {"startBar": 3.5, "endBar": 9, "param": "compThreshold", "value": -12, "endValue": -24}
    ])"));
    ASSERT_EQ (spans.size(), 2u);
    EXPECT_EQ (spans[0].param, "mix");
    EXPECT_FALSE (spans[0].endValue.has_value());
    EXPECT_DOUBLE_EQ (spans[1].startBar, 3.5);
    ASSERT_TRUE (spans[1].endValue.has_value());
    EXPECT_FLOAT_EQ (*spans[1].endValue, -24.0f);
}

TEST_F (Fixture, LaterSpansWinWhereTheyOverlap)
{
    map.set ({ span (1, 9, "compThreshold", -10), span (5, 7, "compThreshold", -20) });
    adopt();
    const auto segs = lane (1);
    ASSERT_EQ (segs.size(), 3u);
    const double expected[3][3] = { { 1, 5, -10 }, { 5, 7, -20 }, { 7, 9, -10 } };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_DOUBLE_EQ (segs[i].startBar, expected[i][0]);
        EXPECT_DOUBLE_EQ (segs[i].endBar, expected[i][1]);
        EXPECT_FLOAT_EQ (segs[i].startValue, (float) expected[i][2]);
        EXPECT_FLOAT_EQ (segs[i].endValue, (float) expected[i][2]);
    }
}

TEST_F (Fixture, ACutRampKeepsItsSlope)
{
    map.set ({ span (1, 5, "mix", 0, 8.0f), span (2, 3, "mix", 50) });
    adopt();
    const auto segs = lane (2);
    ASSERT_EQ (segs.size(), 3u);
    EXPECT_DOUBLE_EQ (segs[0].endBar, 2.0);
    EXPECT_FLOAT_EQ (segs[0].startValue, 0.0f);
    EXPECT_FLOAT_EQ (segs[0].endValue, 2.0f);
    EXPECT_FLOAT_EQ (segs[1].startValue, 50.0f);
    EXPECT_DOUBLE_EQ (segs[2].startBar, 3.0);
    EXPECT_FLOAT_EQ (segs[2].startValue, 4.0f);
    EXPECT_FLOAT_EQ (segs[2].endValue, 8.0f);
}

TEST_F (Fixture, AcceptanceClampsRoundsAndDropsWhatIsInvalid)
{
    const float nan = std::nanf ("");
    map.set ({
        span (1, 2, "key", 2.6f, 0.0f),          // stepped: rounded, no ramp
        span (1, 2, "compThreshold", 12.0f),     // above the maximum
        span (3, 3, "mix", 10),                  // empty range
        span (4, 3, "mix", 10),                  // reversed
        span (1, 2, "mix", nan),                 // not finite
        span (1, 2, "mix", 1, nan),              // end not finite
        span (1, 2, "nope", 1),                  // unknown id
        span (1, 2, "mix", 150.0f, -5.0f),       // both ends clamped
        span (5, 6, "gateOn", 0.5f),             // halves to even
    });
    EXPECT_EQ (juce::JSON::toString (map.toMetrics(), true),
               R"([{"startBar": 1.0, "endBar": 2.0, "param": "key", "value": 3.0}, )"
               R"({"startBar": 1.0, "endBar": 2.0, "param": "compThreshold", "value": 0.0}, )"
               R"({"startBar": 1.0, "endBar": 2.0, "param": "mix", "value": 100.0, "endValue": 0.0}, )"
               R"({"startBar": 5.0, "endBar": 6.0, "param": "gateOn", "value": 0.0}])");
    EXPECT_TRUE (map.toJson().startsWith (R"([{"startBar": 1.0)"));
    EXPECT_FALSE (map.toJson().containsChar ('\n'));
}

TEST_F (Fixture, TheSpanAfterTheLimitIsIgnoredAndEmptySetsClear)
{
    std::vector<ParamMap::Span> many;
    for (int i = 0; i < 257; ++i)
        many.push_back (span (1 + i, 2 + i, i % 2 ? "mix" : "compThreshold", -1));
    map.set (many);
    EXPECT_EQ (map.acceptedSpans().size(), 256u);
    const auto& snap = adopt();
    int segments = 0;
    for (int l = 0; l < snap.laneCount; ++l)
        segments += snap.lanes[(size_t) l].count;
    EXPECT_EQ (segments, 256);

    map.set ({});
    EXPECT_TRUE (map.toMetrics().isVoid());
    EXPECT_EQ (map.toJson(), "");
    EXPECT_EQ (adopt().laneCount, 0);
}

TEST_F (Fixture, EveryOneOfManySegmentsIsFoundWhereItLies)
{
    // Sixty half-bar spans a lane, with gaps between: a frame inside a span
    // reads it, one in a gap reads nothing, one on a float span's edge half
    // of it, whichever segment of the lane it is.
    std::vector<ParamMap::Span> spans;
    for (int b = 1; b <= 60; ++b)
    {
        spans.push_back (span (b, b + 0.5, "key", (float) (b % 12)));
        spans.push_back (span (b, b + 0.5, "compThreshold", -0.5f * (float) b));
    }
    map.set (spans);
    const auto& snap = adopt();
    ParamMap::Frame frame;
    for (int b = 1; b <= 60; ++b)
    {
        snap.fill (frame, b + 0.25, b + 0.25, 0.01);
        EXPECT_EQ (frame.weight[0], 1.0f) << b;
        EXPECT_EQ (frame.value[0], (float) (b % 12)) << b;
        EXPECT_FLOAT_EQ (frame.weight[1], 1.0f) << b;
        EXPECT_FLOAT_EQ (frame.value[1], -0.5f * (float) b) << b;

        snap.fill (frame, b + 0.75, b + 0.75, 0.01);
        EXPECT_EQ (frame.weight[0], 0.0f) << b;
        EXPECT_EQ (frame.weight[1], 0.0f) << b;

        snap.fill (frame, b + 0.5, b + 0.5, 0.01);
        EXPECT_EQ (frame.weight[0], 0.0f) << b; // the end is exclusive
        EXPECT_NEAR (frame.weight[1], 0.5f, 1e-6f) << b;

        snap.fill (frame, b, b, 0.0);
        EXPECT_EQ (frame.weight[0], 1.0f) << b;
        EXPECT_EQ (frame.value[1], -0.5f * (float) b) << b;
    }
}

// Runs `samples` samples from host sample `start` at 120 bpm in 4/4 and
// returns what a stage reading `slot` with raw value `raw` sees per sample.
std::vector<float> play (ParamMap& map, int slot, float raw, juce::int64 start, int samples, int block = 512,
                         bool playing = true)
{
    std::vector<float> seen;
    ParamMap::Frame frame;
    for (int done = 0; done < samples; done += block)
    {
        BlockPosition pos;
        pos.playing = playing;
        pos.bpm = 120.0;
        pos.quarterNotesPerBar = 4.0;
        pos.ppq = (double) (start + done) * 2.0 / 48000.0; // 2 quarter notes per second
        map.adoptMailbox();
        map.evaluate (block, pos, frame, [&] (int, int length, const ParamMap::Frame& f) {
            for (int i = 0; i < length; ++i)
                seen.push_back (f.apply (slot, raw));
        });
    }
    return seen;
}

TEST_F (Fixture, SteppedChangeLandsOnItsSample)
{
    map.set ({ span (2, 3, "key", 5) });
    // Bar 2 is host sample 96000 at 120 bpm, 4/4, 48 kHz.
    const auto seen = play (map, 0, 0.0f, 96000 - 700, 1400, 100);
    for (int i = 0; i < 1400; ++i)
        ASSERT_EQ (seen[(size_t) i], i < 700 ? 0.0f : 5.0f) << i;
}

TEST_F (Fixture, FloatSpanFadesInOverThirtyMillisecondsCentredOnItsEdge)
{
    map.set ({ span (2, 3, "compThreshold", -20) });
    map.adoptMailbox();
    const auto* snap = map.current();
    const double barsPerSample = 120.0 / 60.0 / 48000.0 / 4.0;
    const double halfWindow = map.smoothingLength() * 0.5 * barsPerSample;
    ParamMap::Frame frame;

    snap->fill (frame, 2.0, 2.0, halfWindow);
    EXPECT_NEAR (frame.weight[1], 0.5f, 1e-4f);
    EXPECT_NEAR (frame.apply (1, 0.0f), -10.0f, 1e-3f);

    snap->fill (frame, 2.0, 2.0 + 720 * barsPerSample, halfWindow); // 15 ms later
    EXPECT_NEAR (frame.weight[1], 1.0f, 1e-6f);
    EXPECT_NEAR (frame.apply (1, 0.0f), -20.0f, 1e-3f);

    // Played through blocks: monotone from raw to the span's value, no jump:
    // near its edge no step larger than one fine piece's share of the 30 ms
    // fade (the kernels glide across the steps).
    const auto seen = play (map, 1, 0.0f, 96000 - 2000, 4000);
    const float largestStep = 20.0f * ParamMap::finePieceLength / (float) map.smoothingLength() + 0.05f;
    for (size_t i = 1; i < seen.size(); ++i)
    {
        ASSERT_LE (seen[i], seen[i - 1] + 1e-5f) << i;
        ASSERT_LT (std::abs (seen[i] - seen[i - 1]), largestStep) << i;
    }
    EXPECT_FLOAT_EQ (seen.front(), 0.0f);
    EXPECT_FLOAT_EQ (seen.back(), -20.0f);
}

TEST_F (Fixture, RampsRunInLongPiecesAlongStraightStretchesAndFineOnesNearBends)
{
    // A ramp over bars 1 to 3 ends at host sample 192000. A bend within the
    // 30 ms average's half window and two smoothing lengths (720 + 2880
    // samples) of a piece's samples makes its pieces fine (128 samples, 2.7 ms);
    // elsewhere a 512-sample block runs as one piece (10.7 ms), which the
    // kernels' glides of 20 to 50 ms follow as they follow its fine pieces.
    map.set ({ span (1, 3, "mix", 0, 100.0f) });
    map.adoptMailbox();
    const auto* snap = map.current();
    const double barsPerSample = 120.0 / 60.0 / 48000.0 / 4.0;
    const double halfWindow = map.smoothingLength() * 0.5 * barsPerSample;
    struct Case
    {
        juce::int64 start;
        std::vector<int> lengths;
    };
    const Case cases[] = { { 48000, { 512 } },                      // bar 1.5: straight
                           { 192000 - 3600 - 512 - 200, { 512 } },  // ends just short of reach
                           { 192000 - 3600 - 300, { 256, 128, 128 } },
                           { 192000 - 256, { 128, 128, 128, 128 } }, // across the bend
                           { 192000 + 400, { 128, 128, 128, 128 } },  // the average still moving
                           { 192000 + 3000, { 512 } } };              // nothing moves: one run
    for (const auto& c : cases)
    {
        BlockPosition pos;
        pos.playing = true;
        pos.ppq = (double) c.start * 2.0 / 48000.0;
        std::vector<int> lengths;
        ParamMap::Frame frame;
        map.evaluate (512, pos, frame, [&] (int start, int length, const ParamMap::Frame& f) {
            lengths.push_back (length);
            // Every piece's value is the average around its first fine piece's centre.
            ParamMap::Frame expected;
            const double centre = 1.0 + *pos.ppq / 4.0 + (start + std::min (length, ParamMap::finePieceLength) * 0.5) * barsPerSample;
            snap->fill (expected, centre, centre, halfWindow);
            EXPECT_EQ (f.value[2], expected.value[2]) << c.start << " at " << start;
            EXPECT_EQ (f.weight[2], expected.weight[2]) << c.start << " at " << start;
        });
        EXPECT_EQ (lengths, c.lengths) << c.start;
    }
}

TEST_F (Fixture, APlayheadThatJumpsBackHearsWhatAFreshStartWould)
{
    // The lanes' searches carry on from block to block; a loop or a locate
    // back must not leave them past the segments it needs.
    std::vector<ParamMap::Span> spans;
    for (int bar = 1; bar < 9; ++bar)
        spans.push_back (span (bar, bar + 1, "mix", (float) bar * 10.0f, (float) bar * 10.0f + 5.0f));
    map.set (spans);
    play (map, 2, 0.0f, 7 * 96000 + 48000, 4096); // bar 7.5
    const auto again = play (map, 2, 0.0f, 96000 + 48000, 4096); // back to bar 2.5

    ParamMap fresh;
    fresh.bind (specs());
    fresh.prepare (48000.0);
    fresh.set (spans);
    EXPECT_EQ (again, play (fresh, 2, 0.0f, 96000 + 48000, 4096));
    EXPECT_NEAR (again.front(), 20.0f + 2.5f, 0.01f);
}

TEST_F (Fixture, NoAutomationWhenStoppedOrWithoutPosition)
{
    map.set ({ span (1, 100, "compThreshold", -30) });
    map.adoptMailbox();
    ParamMap::Frame frame;
    frame.weight.fill (1.0f);

    struct Case { bool playing; std::optional<double> ppq; double qpb; };
    const Case cases[] = { { false, 4.0, 4.0 }, { true, std::nullopt, 4.0 }, { true, 4.0, 0.0 } };
    for (const auto& c : cases)
    {
        BlockPosition pos;
        pos.playing = c.playing;
        pos.ppq = c.ppq;
        pos.quarterNotesPerBar = c.qpb;
        int calls = 0;
        map.evaluate (256, pos, frame, [&] (int start, int length, const ParamMap::Frame& f) {
            ++calls;
            EXPECT_EQ (start, 0);
            EXPECT_EQ (length, 256);
            EXPECT_EQ (f.weight[1], 0.0f);
        });
        EXPECT_EQ (calls, 1);
    }
}

TEST (BlockPosition, LatencyAndTimeSignature)
{
    vesk::plugin::TimelineState t;
    EXPECT_FALSE (BlockPosition::from (t, 0, 48000).ppq.has_value());

    t.flags = vesk::plugin::TimelineState::hasPosition | vesk::plugin::TimelineState::hasPpq
              | vesk::plugin::TimelineState::hasTimeSignature;
    t.playing = true;
    t.ppq = 10.0;
    t.timeSigNumerator = 6;
    t.timeSigDenominator = 8;
    auto p = BlockPosition::from (t, 960, 48000.0); // 20 ms at the default 120 bpm = 0.04 quarter notes
    EXPECT_DOUBLE_EQ (p.quarterNotesPerBar, 3.0);
    EXPECT_DOUBLE_EQ (p.bpm, 120.0);
    EXPECT_NEAR (*p.ppq, 9.96, 1e-12);

    t.timeSigDenominator = 1; // below 2 counts as 1
    EXPECT_DOUBLE_EQ (BlockPosition::from (t, 0, 48000).quarterNotesPerBar, 24.0);
}
} // namespace
