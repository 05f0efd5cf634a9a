/*
 * Feeds synthetic buffers through the meter block by block and reads its correlation, RMS and peak
 * values afterwards. Each meter is prepared with the sample rate first and keeps its state between
 * process calls, so a later feed continues from the earlier one until reset. Expected values come
 * from the signals' known power, sign and length.
 */
#include "dsp/LevelMeter.h"

#include "Signals.h"

#include <gtest/gtest.h>

using vesk::dsp::LevelMeter;
namespace sig = vesk::dsp::test;

namespace
{
constexpr double fs = 48000.0;

void feed (LevelMeter& m, juce::AudioBuffer<float>& b, int block = 480)
{
    for (int start = 0; start < b.getNumSamples(); start += block)
    {
        // The part refers to the caller's samples without copying them, so b must outlive it; the
        // last part may be shorter than block.
        const juce::AudioBuffer<float> part (b.getArrayOfWritePointers(), b.getNumChannels(), start,
                                             std::min (block, b.getNumSamples() - start));
        m.process (part);
    }
}
} // namespace

TEST (LevelMeter, CorrelationOfKnownPairs)
{
    struct Case
    {
        const char* name;
        float rightFactor; // right = left x factor; 0 with noise means independent noise
        bool independentNoise;
        float expected, tolerance;
    };
    const Case cases[] = {
        { "identical", 1.0f, false, 1.0f, 1e-6f },
        { "inverted", -1.0f, false, -1.0f, 1e-6f },
        { "one side quieter", 0.25f, false, 1.0f, 1e-6f },
        { "independent noise", 0.0f, true, 0.0f, 0.05f },
        { "silence", 0.0f, false, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        LevelMeter m;
        m.prepare (fs);
        juce::AudioBuffer<float> b (2, 96000);
        juce::Random left (1), right (2);
        // A zero factor without independent noise means both sides silent, where the meter must
        // read exactly 1.
        const bool silent = c.rightFactor == 0.0f && ! c.independentNoise;
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // Subtracting 0.5 centres the noise on zero, so independent sides share no constant
            // offset that could count as correlation.
            const float l = silent ? 0.0f : left.nextFloat() - 0.5f;
            b.setSample (0, i, l);
            b.setSample (1, i, c.independentNoise ? right.nextFloat() - 0.5f : l * c.rightFactor);
        }
        feed (m, b);
        EXPECT_NEAR (m.correlation, c.expected, c.tolerance) << c.name;
    }
}

TEST (LevelMeter, MonoKeepsTheLastCorrelation)
{
    LevelMeter m;
    m.prepare (fs);
    auto mono = sig::sine (1, 4800, fs, 100.0, 0.5);
    feed (m, mono);
    EXPECT_EQ (m.correlation, 1.0f);
    EXPECT_GT (m.rmsDb, -100.0f);

    juce::AudioBuffer<float> inverted (2, 4800);
    sig::fillSine (inverted, fs, 100.0, 0.5);
    inverted.applyGain (1, 0, 4800, -1.0f);
    feed (m, inverted);
    ASSERT_NEAR (m.correlation, -1.0f, 1e-6f);
    // One channel gives no pair to compare, so the -1 from the inverted pair must survive this
    // feed.
    feed (m, mono);
    EXPECT_NEAR (m.correlation, -1.0f, 1e-6f);

    m.reset();
    EXPECT_EQ (m.correlation, 1.0f);
    EXPECT_EQ (m.rmsDb, -100.0f);
    EXPECT_EQ (m.peakDb, -100.0f);
}

TEST (LevelMeter, PeakHoldsAndFalls12dBPerSecond)
{
    LevelMeter m;
    m.prepare (fs);
    juce::AudioBuffer<float> click (2, 480);
    click.clear();
    // A negative click shows that the peak is taken by magnitude: -1 reads 0 dB.
    click.setSample (0, 100, -1.0f);
    m.process (click);
    EXPECT_EQ (m.peakDb, 0.0f);

    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    feed (m, silence);
    EXPECT_NEAR (m.peakDb, -12.0f, 1e-3f);
    juce::AudioBuffer<float> long_ (2, 48000 * 8);
    long_.clear();
    // Ten times the earlier block size: the fall must follow elapsed samples, 1.2 dB per block
    // here against 0.12 dB before.
    feed (m, long_, 4800);
    EXPECT_EQ (m.peakDb, -100.0f); // -108 dB is under the floor
}

TEST (LevelMeter, RmsFollowsWith300msTimeConstant)
{
    LevelMeter m;
    m.prepare (fs);
    auto sine = sig::sine (2, 14400, fs, 1000.0, 1.0); // 300 ms, whole cycles per block
    feed (m, sine);
    // A full-scale sine has power 0.5; after one time constant 0.632 of it is reached, 0.316 or
    // about -5.0 dB.
    EXPECT_NEAR (m.rmsDb, 10.0 * std::log10 (0.5 * (1.0 - std::exp (-1.0))), 0.01);
    auto more = sig::sine (2, 96000, fs, 1000.0, 1.0);
    feed (m, more);
    EXPECT_NEAR (m.rmsDb, -3.0103, 0.01);
}
