/*
 * Feeds buffers of known samples through a LevelMap, so the output shows directly which gain each
 * sample got. Rides passed to set() show in the metrics at once but reach the gain only when a
 * process() call takes them up, so tests of the lookup run a dummy block first. The last test
 * rebuilds the expected gain sample by sample from a second map's lookup and a glide of its own.
 */
#include "plugin/timeline/LevelMap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using vesk::plugin::LevelMap;

// Plays a buffer of ones from host sample `start` at 120 bpm, 4/4, 48 kHz in
// blocks and returns the gain per sample of channel 0.
std::vector<float> gains (LevelMap& map, juce::int64 start, int samples, bool playing = true, int channels = 2)
{
    // Runs whole blocks only, so the result can be longer than asked: 102000 samples give 213
    // blocks, or 102240 values.
    std::vector<float> out;
    const int block = 480;
    for (int done = 0; done < samples; done += block)
    {
        juce::AudioBuffer<float> buffer (channels, block);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, block);
        // 120 bpm is two quarter notes a second, so host sample 384000 is quarter note 16, the
        // start of bar 5.
        map.process (buffer, playing, (double) (start + done) * 2.0 / 48000.0, 4.0, 120.0);
        for (int i = 0; i < block; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}

TEST (LevelMap, RideRampsOverThirtyMillisecondsCentredOnItsEdge)
{
    LevelMap map;
    map.prepare (48000.0);
    map.set ({ { 5.0, 9.0, -6.0f } }); // bar 5 = host sample 384000
    const auto g = gains (map, 384000 - 4800, 9600);
    const float target = std::pow (10.0f, -0.3f);
    const int edge = 4800;
    // The ramp takes 1440 samples, 720 on either side of the edge; the probes sit just outside and
    // just inside it to allow for rounding.
    EXPECT_FLOAT_EQ (g[(size_t) (edge - 722)], 1.0f);
    EXPECT_LT (g[(size_t) (edge - 718)], 1.0f);
    // Halfway between 1 and about 0.501, the gain of -6 dB, so about 0.751.
    EXPECT_NEAR (g[(size_t) edge], (1.0f + target) * 0.5f, 1e-3f);
    EXPECT_GT (g[(size_t) (edge + 718)], target);
    EXPECT_FLOAT_EQ (g[(size_t) (edge + 724)], target);
    for (size_t i = 1; i < g.size(); ++i)
        ASSERT_LE (g[i], g[i - 1] + 1e-7f);
}

TEST (LevelMap, AcceptanceOverlapsAndLimits)
{
    LevelMap map;
    map.prepare (48000.0);
    // 20 and -120 dB are limited to 12 and -100; the empty, the reversed and the NaN ride are
    // dropped.
    std::vector<LevelMap::Span> rides = { { 1, 9, -3 }, { 3, 5, -9 }, { 10, 11, 20 }, { 12, 13, -120 },
                                          { 2, 2, -1 }, { 4, 3, -1 }, { 1, 2, std::nanf ("") } };
    map.set (rides);
    EXPECT_EQ (juce::JSON::toString (map.toMetrics(), true),
               R"([{"startBar": 1.0, "endBar": 9.0, "db": -3.0}, {"startBar": 3.0, "endBar": 5.0, "db": -9.0}, )"
               R"({"startBar": 10.0, "endBar": 11.0, "db": 12.0}, {"startBar": 12.0, "endBar": 13.0, "db": -100.0}])");

    juce::AudioBuffer<float> dummy (1, 1);
    // targetAt reads the rides process() has adopted, so without this block it would not know them
    // yet.
    map.process (dummy, false, std::nullopt, 4, 120); // adopt
    struct Probe { double bar; float db; };
    // The later ride wins from bar 3 up to but not including bar 5, where the first one returns;
    // bar 9 is past its end, so unity.
    for (const auto& p : { Probe { 2, -3 }, Probe { 3, -9 }, Probe { 4.99, -9 }, Probe { 5, -3 }, Probe { 9, 0 }, Probe { 10.5, 12 } })
        EXPECT_NEAR (map.targetAt (p.bar), std::pow (10.0f, p.db / 20.0f), 1e-5f) << p.bar;
    // The lowest level is exactly zero, not the 0.00001 that -100 dB works out to.
    EXPECT_EQ (map.targetAt (12.5), 0.0f); // -100 dB silences

    std::vector<LevelMap::Span> many;
    // One ride more than the 32 the map keeps.
    for (int i = 0; i < 33; ++i)
        many.push_back ({ (double) i + 1, (double) i + 2, -1 });
    map.set (many);
    EXPECT_EQ (map.acceptedSpans().size(), 32u);

    map.set ({});
    EXPECT_TRUE (map.toMetrics().isVoid());
    EXPECT_EQ (map.toJson(), "");
}

TEST (LevelMap, StoppingTheTransportReturnsToUnityWithinThirtyMilliseconds)
{
    LevelMap map;
    map.prepare (48000.0);
    map.set ({ { 1.0, 100.0, -6.0f } });
    gains (map, 96000, 4800);
    EXPECT_NEAR (map.currentGain(), std::pow (10.0f, -0.3f), 1e-6f);
    // Carries on from where the playing stretch ended. The first sample must still be below unity,
    // as the gain glides back over 1440 samples instead of jumping.
    const auto g = gains (map, 100800, 1920, false);
    EXPECT_LT (g[0], 1.0f);
    EXPECT_FLOAT_EQ (g[1440], 1.0f);
    EXPECT_FLOAT_EQ (g.back(), 1.0f);
}

TEST (LevelMap, OnlyTheFirstTwoChannelsAreScaled)
{
    LevelMap map;
    map.prepare (48000.0);
    // Full silence makes a scaled channel exactly 0, so it cannot be mistaken for one left at 1.
    map.set ({ { 1.0, 100.0, -100.0f } });
    for (int channels : { 1, 4 })
    {
        juce::AudioBuffer<float> buffer (channels, 4800);
        for (int round = 0; round < 2; ++round)
        {
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 4800);
            // Quarter note 8 is bar 3, well inside the ride, and 4800 samples outlast the
            // 1440-sample fade.
            map.process (buffer, true, 8.0, 4.0, 120.0);
        }
        EXPECT_EQ (buffer.getSample (0, 4799), 0.0f);
        if (channels == 4)
        {
            EXPECT_EQ (buffer.getSample (1, 4799), 0.0f);
            EXPECT_EQ (buffer.getSample (2, 4799), 1.0f);
            EXPECT_EQ (buffer.getSample (3, 4799), 1.0f);
        }
    }
}

TEST (LevelMap, InactiveAtUnityLeavesTheAudioAlone)
{
    LevelMap map;
    map.prepare (48000.0);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 0, 0.123456f);
    map.process (buffer, true, 1.0, 4.0, 120.0);
    // Compared exactly: with no ride and the gain at unity, the sample must come through
    // unchanged.
    EXPECT_EQ (buffer.getSample (0, 0), 0.123456f);
}
} // namespace

// Rides that overlap, abut and nest, with edges a few samples apart: each
// sample's gain is the smoother following targetAt of its own bar, however
// the block falls across the edges.
TEST (LevelMap, EverySampleFollowsTheRideUnderItsOwnBar)
{
    const double barsPerSample = 120.0 / 60.0 / 48000.0 / 4.0;
    // One bar is 96000 samples here, so these edges fall on bar 3 and 5 and 7 samples after it,
    // with a two-sample gap at unity between the rides.
    const std::vector<LevelMap::Span> rides { { 2.0, 2.5, -6.0f }, { 2.25, 3.0, 3.0f }, { 3.0, 3.0 + 5 * barsPerSample, -12.0f },
                                              { 3.0 + 7 * barsPerSample, 4.0, -1.0f }, { 3.5, 3.6, 6.0f } };
    LevelMap map;
    map.prepare (48000.0);
    map.set (rides);
    const juce::int64 start = 96000 - 3000; // just before bar 2
    // Ends at host sample 195000, 3000 past bar 3, so the close edges there are played, and all
    // three are looked up within one block.
    const int samples = 96000 + 6000;
    const auto g = gains (map, start, samples);

    // A second map supplies the targets, so the lookup shares no state with the map that was
    // played.
    LevelMap lookup;
    lookup.prepare (48000.0);
    lookup.set (rides);
    juce::AudioBuffer<float> none (2, 1);
    lookup.process (none, false, std::nullopt, 4.0, 120.0); // takes the rides up
    // Starts at unity and takes 1440 samples, as the map's own gain does, so the two can be
    // compared from the first sample on.
    vesk::dsp::LinearGlide<float> smoother (1.0f);
    smoother.setRampLength (1440);
    for (int i = 0; i < samples; ++i)
    {
        // The bar as the map reckons it: from the 480-sample block's position.
        const int n = i % 480;
        // Looks 720 samples ahead, half the ramp, which centres it on the edge: host sample 95280
        // already aims at the gain of bar 2, which starts at 96000.
        const double bar = (n + 720.0) * barsPerSample + (double) (start + i - n) * 2.0 / 48000.0 / 4.0 + 1.0;
        smoother.setTarget (lookup.targetAt (bar));
        ASSERT_FLOAT_EQ (g[(size_t) i], smoother.next()) << i;
    }
}
