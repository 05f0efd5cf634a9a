/*
 * Checks the stereo width processor against a mid/side calculation done here by hand, then checks
 * which buffers it must leave alone and how its width glides. The tests share one sample rate and
 * a noise helper, and each builds its own processor and prepares it before use.
 */
#include "dsp/StereoWidth.h"

#include "Signals.h"

#include <gtest/gtest.h>

using vesk::dsp::StereoWidth;

namespace
{
constexpr double fs = 48000.0;

// The seed is fixed, so equal channel counts give equal noise in [-0.5, 0.5) on each call.
juce::AudioBuffer<float> pair (int channels = 2)
{
    juce::AudioBuffer<float> b (channels, 256);
    juce::Random random (9);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 256; ++i)
            b.setSample (c, i, random.nextFloat() - 0.5f);
    return b;
}
} // namespace

TEST (StereoWidth, ScalesTheSide)
{
    struct Case
    {
        float percent, width;
    };
    // 250 and -5 lie outside the range and must clamp to widths 2 and 0.
    for (const auto& c : { Case { 0, 0 }, Case { 50, 0.5f }, Case { 200, 2 }, Case { 250, 2 }, Case { -5, 0 } })
    {
        StereoWidth w;
        w.prepare (fs);
        // Passing true jumps to the target; a glide would outlast the 256 samples compared below.
        w.setWidth (c.percent, true);
        EXPECT_EQ (w.width().current(), c.width) << c.percent;
        const auto in = pair();
        auto out = in;
        w.process (out);
        for (int i = 0; i < 256; ++i)
        {
            const float l = in.getSample (0, i), r = in.getSample (1, i);
            // With l = 0.4, r = 0.2 and width 2, mid is 0.3 and side 0.2, giving 0.5 and 0.1.
            const float mid = (l + r) * 0.5f, side = (l - r) * 0.5f * c.width;
            ASSERT_FLOAT_EQ (out.getSample (0, i), mid + side) << c.percent;
            ASSERT_FLOAT_EQ (out.getSample (1, i), mid - side) << c.percent;
        }
        if (c.width == 0.0f)
        {
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << "mono";
        }
    }
}

TEST (StereoWidth, UnityWidthAndMonoBuffersAreUntouched)
{
    StereoWidth w;
    w.prepare (fs);
    const auto in = pair (3);
    auto out = in;
    w.process (out);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i));

    // Width 0 would alter a stereo pair, so an unchanged result proves one channel is skipped.
    w.setWidth (0.0f, true);
    const auto mono = pair (1);
    auto monoOut = mono;
    w.process (monoOut);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (monoOut.getSample (0, i), mono.getSample (0, i));

    // Channel 2 of a wider buffer is never touched.
    out = in;
    w.process (out);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out.getSample (2, i), in.getSample (2, i));
}

TEST (StereoWidth, GlidesOver30ms)
{
    StereoWidth w;
    w.prepare (fs);
    w.setWidth (0.0f, false);
    EXPECT_EQ (w.width().remainingSteps(), 1440);
    juce::AudioBuffer<float> b (2, 1440);
    vesk::dsp::test::fillSine (b, fs, 300.0, 0.5);
    // With r = -l the mid is 0 and the side equals l.
    b.applyGain (1, 0, 1440, -1.0f); // all side
    w.process (b);
    // Pure side: the left output is the left input times the width of that sample.
    const float in720 = 0.5f * (float) std::sin (2.0 * std::numbers::pi * 300.0 * 720 / fs);
    EXPECT_NEAR (b.getSample (0, 720) / in720, 1.0f - 721.0f / 1440.0f, 1e-4f);
    EXPECT_EQ (b.getSample (0, 1439), b.getSample (1, 1439)); // landed on 0: mono
}
