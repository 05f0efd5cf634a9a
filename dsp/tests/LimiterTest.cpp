#include "dsp/Limiter.h"

#include "Signals.h"

#include <gtest/gtest.h>

using vesk::dsp::Limiter;
namespace sig = vesk::dsp::test;

namespace
{
constexpr double fs = 48000.0;

// Highest interpolated peak of a run, measured after `skip` samples.
float truePeakOf (const juce::AudioBuffer<float>& b, int channel, int skip)
{
    vesk::dsp::TruePeakDetector d;
    float highest = 0.0f;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float y = d.push (0, b.getSample (channel, i));
        if (i >= skip)
            highest = std::max (highest, y);
    }
    return highest;
}
} // namespace

TEST (Limiter, LookAheadAndWindowPerRate)
{
    struct Case
    {
        double rate;
        int lookAhead, window;
    };
    for (const auto& c : { Case { 48000, 72, 67 }, Case { 44100, 66, 61 }, Case { 96000, 144, 139 }, Case { 4000, 6, 1 } })
    {
        Limiter lim;
        lim.prepare (c.rate, 2);
        EXPECT_EQ (lim.getLatencySamples(), c.lookAhead) << c.rate;
        EXPECT_EQ (lim.getWindowLength(), c.window) << c.rate;
    }
}

TEST (Limiter, OutputIsTheInputDelayedByTheLookAhead)
{
    Limiter lim;
    lim.prepare (fs, 2);
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    b.setSample (0, 0, 0.5f);
    b.setSample (1, 3, -0.25f);
    lim.process (b);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (b.getSample (0, i), i == 72 ? 0.5f : 0.0f) << i;
        EXPECT_EQ (b.getSample (1, i), i == 75 ? -0.25f : 0.0f) << i;
    }
    EXPECT_EQ (lim.getReductionDb(), 0.0f);
}

TEST (Limiter, FullScaleSineIsHeldUnderTheCeiling)
{
    Limiter lim;
    lim.prepare (fs, 2);
    auto in = sig::sine (2, 24000, fs, 1000.0, 1.0);
    auto out = in;
    lim.process (out);

    const float ceiling = 0.8912509f;
    EXPECT_LE (out.getMagnitude (0, 0, 24000), ceiling);
    EXPECT_LE (truePeakOf (out, 0, 0), ceiling * 1.001f);
    // Settled: about 1.1 dB of reduction (0.1 dB under the -1 dB ceiling), applied
    // as a plain gain to the input delayed by 72 samples.
    EXPECT_NEAR (lim.getReductionDb(), 1.1, 0.05);
    const float gain = out.getSample (1, 23000) / in.getSample (1, 23000 - 72);
    EXPECT_NEAR (gain, ceiling * 0.9885531f, 0.002f);
    for (int i = 20000; i < 24000; i += 37)
        ASSERT_NEAR (out.getSample (1, i), in.getSample (1, i - 72) * gain, 1e-4) << i;
}

TEST (Limiter, CatchesPeaksBetweenSamples)
{
    // A quarter-rate sine phased 45 degrees: samples at 0.707, crests at 1.0 between
    // them. A sample-peak limiter would pass it; the true peak must be brought down.
    Limiter lim;
    lim.prepare (fs, 1);
    juce::AudioBuffer<float> b (1, 9600);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, (float) std::sin (std::numbers::pi * 0.5 * i + std::numbers::pi / 4.0));
    ASSERT_LT (b.getMagnitude (0, 0, 9600), 0.8f);
    lim.process (b);
    EXPECT_LE (truePeakOf (b, 0, 200), 0.8912509f * 1.01f);
    EXPECT_NEAR (lim.getReductionDb(), 20.0 * std::log10 (1.0 / (0.8912509 * 0.9885531)), 0.2);
}

TEST (Limiter, LookAheadCatchesASuddenBurstWithoutClipping)
{
    // Silence, then a full-scale burst: the gain must be down before the burst leaves
    // the delay line, so the safety clip at the ceiling is never what holds it.
    Limiter lim;
    lim.prepare (fs, 2);
    lim.setCeilingDb (-3.0f);
    const float ceiling = (float) std::pow (10.0, -3.0 / 20.0);
    EXPECT_NEAR (lim.getCeiling(), ceiling, 1e-6f);

    juce::AudioBuffer<float> b (2, 4800);
    b.clear();
    for (int i = 1000; i < 4800; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, (float) std::sin (2.0 * std::numbers::pi * 3000.0 * i / fs + c));
    lim.process (b);
    EXPECT_LE (b.getMagnitude (0, 4800), ceiling * 0.9885531f * 1.005f);
    EXPECT_GT (lim.getReductionDb(), 3.0f);
}

TEST (Limiter, ChannelsBeyondThePreparedOnesAreUntouched)
{
    auto loud = sig::sine (3, 2048, fs, 500.0, 1.0);

    Limiter stereo;
    stereo.prepare (fs, 4); // treated as two
    auto b = loud;
    stereo.process (b);
    EXPECT_LE (b.getMagnitude (0, 0, 2048), 0.8912509f);
    EXPECT_LE (b.getMagnitude (1, 0, 2048), 0.8912509f);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (b.getSample (2, i), loud.getSample (2, i));

    // A mono buffer through a stereo limiter is limited and delayed on channel 0.
    Limiter lim;
    lim.prepare (fs, 2);
    juce::AudioBuffer<float> mono (1, 2048);
    mono.copyFrom (0, 0, loud, 0, 0, 2048);
    lim.process (mono);
    EXPECT_EQ (mono.getSample (0, 71), 0.0f);
    EXPECT_LE (mono.getMagnitude (0, 0, 2048), 0.8912509f);
}

TEST (Limiter, EmptyBufferLeavesStateAndReportsZero)
{
    auto in = sig::sine (2, 4096, fs, 1000.0, 1.0);
    Limiter a, b;
    a.prepare (fs, 2);
    b.prepare (fs, 2);
    auto first = in, second = in, firstB = in, secondB = in;
    a.process (first);
    b.process (firstB);

    juce::AudioBuffer<float> empty (2, 0);
    b.process (empty);
    EXPECT_EQ (b.getReductionDb(), 0.0f);

    a.process (second);
    b.process (secondB);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (second.getSample (0, i), secondB.getSample (0, i)) << i;

    // reset drops the signal history: the delay line comes out silent again.
    b.reset();
    b.process (firstB);
    EXPECT_EQ (firstB.getMagnitude (0, 0, 72), 0.0f);
}

// Quiet stretches long enough to rest between loud bursts, in blocks of every
// kind of length: the output follows the limiter's steps taken sample by
// sample (written out plainly below), before, through and after every rest.
// At rates whose windows are shorter and longer than the limiter's chunks,
// and with one channel now and then too quiet to matter, whose points the
// limiter may leave out.
TEST (Limiter, RestingBetweenBurstsReadsAsTheSampleBySampleSteps)
{
    struct Case
    {
        double rate;
        float quietRight; // the right channel's level in every other burst
    };
    for (const auto& c : { Case { 48000, 1.6f }, Case { 48000, 0.2f }, Case { 44100, 0.2f }, Case { 96000, 0.2f }, Case { 8000, 1.6f } })
    {
        const int total = (int) c.rate;
        juce::AudioBuffer<float> input (2, total);
        for (int i = 0; i < total; ++i)
        {
            const bool loud = (i / 6000) % 2 == 1;
            const float level = loud ? 1.6f : 0.05f;
            const float right = loud && (i / 12000) % 2 == 1 ? c.quietRight : level;
            input.setSample (0, i, level * (float) std::sin (0.031 * i));
            input.setSample (1, i, right * (float) std::sin (0.047 * i + 1.0));
        }

        // The reference: every step for every sample.
        Limiter probe;
        probe.prepare (c.rate, 2);
        const int lookAhead = probe.getLatencySamples(), window = probe.getWindowLength();
        const float ceiling = probe.getCeiling(), threshold = ceiling * Limiter::headroom;
        const float release = (float) std::exp (-1.0 / (0.1 * c.rate));
        vesk::dsp::TruePeakDetector detector;
        std::vector<float> delay[2] = { std::vector<float> ((size_t) lookAhead), std::vector<float> ((size_t) lookAhead) };
        std::vector<float> required, average ((size_t) window, 1.0f);
        double averageSum = window;
        float previous = 1.0f, depth = 0.0f;
        juce::AudioBuffer<float> expected (2, total);
        for (int i = 0; i < total; ++i)
        {
            float peak = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                peak = std::max (peak, detector.push (ch, input.getSample (ch, i)));
            const float r = peak > threshold ? threshold / peak : 1.0f;
            required.push_back (std::min (r, previous));
            previous = r;
            float minimum = 1.0f;
            for (int k = std::max (0, i - window + 1); k <= i; ++k)
                minimum = std::min (minimum, required[(size_t) k]);
            depth = std::max (depth * release, 1.0f - minimum);
            const float smoothed = 1.0f - depth;
            averageSum += smoothed - average[(size_t) (i % window)];
            average[(size_t) (i % window)] = smoothed;
            const auto gain = (float) (averageSum / window);
            for (int ch = 0; ch < 2; ++ch)
            {
                auto& slot = delay[ch][(size_t) (i % lookAhead)];
                expected.setSample (ch, i, std::clamp (slot * gain, -ceiling, ceiling));
                slot = input.getSample (ch, i);
            }
        }

        for (const int blockSize : { 1, 37, 64, 512, 1500 })
        {
            Limiter lim;
            lim.prepare (c.rate, 2);
            juce::AudioBuffer<float> b (input);
            for (int start = 0; start < total; start += blockSize)
            {
                juce::AudioBuffer<float> piece (b.getArrayOfWritePointers(), 2, start, std::min (blockSize, total - start));
                lim.process (piece);
            }
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < total; ++i)
                    worst = std::max (worst, std::abs (b.getSample (ch, i) - expected.getSample (ch, i)));
            EXPECT_LT (worst, 1e-6f) << c.rate << " Hz, right " << c.quietRight << ", blocks of " << blockSize;
        }
    }
}

// After a stretch of hard limiting and a release, quiet input comes out as
// the input delayed by the look-ahead, bit for bit: the release reaches unity
// rather than stopping a rounding step short of it, so the limiter rests.
TEST (Limiter, ReleaseReturnsToExactlyUnityGain)
{
    Limiter lim;
    lim.prepare (fs, 2);
    const int lookAhead = lim.getLatencySamples();
    const int loudLength = 24000, total = 4 * 48000;
    juce::AudioBuffer<float> b (2, total);
    for (int i = 0; i < total; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, (i < loudLength ? 1.5f : 0.1f) * (float) std::sin (0.05 * i + c));
    const juce::AudioBuffer<float> input (b);
    for (int start = 0; start < total; start += 512)
    {
        juce::AudioBuffer<float> piece (b.getArrayOfWritePointers(), 2, start, std::min (512, total - start));
        lim.process (piece);
    }
    ASSERT_GT (b.getMagnitude (0, loudLength / 2, 1000), 0.0f);
    // 100 ms release: within two seconds the depth is far under a rounding step.
    const int settled = loudLength + 2 * 48000;
    for (int c = 0; c < 2; ++c)
        for (int i = settled; i < total; ++i)
            ASSERT_EQ (b.getSample (c, i), input.getSample (c, i - lookAhead)) << c << " " << i;
    EXPECT_EQ (lim.getReductionDb(), 0.0f);
}
