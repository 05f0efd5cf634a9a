#include "dsp/DeEsser.h"

#include "Signals.h"

#include <gtest/gtest.h>

using vesk::dsp::BiquadCoefficients;
using vesk::dsp::DeEsser;
namespace sig = vesk::dsp::test;

namespace
{
constexpr double fs = 48000.0;

bool sameCoefficients (const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}
} // namespace

TEST (DeEsser, AmountSetsThresholdAndDepth)
{
    // A 6.5 kHz sine at -6 dBFS sits far over either threshold (-45 dB at 100 %,
    // -30 dB at 50 %), so the reduction settles at the depth limit, 10 x amount dB.
    struct Case
    {
        float percent;
        double settled;
    };
    for (const auto& c : { Case { 100, 10.0 }, Case { 50, 5.0 }, Case { 250, 10.0 } })
    {
        DeEsser d;
        d.prepare (fs);
        d.setParams (6500.0f, c.percent, true);
        auto b = sig::sine (2, 24000, fs, 6500.0, 0.5);
        d.process (b);
        EXPECT_NEAR (d.getReductionDb(), c.settled, 0.01) << c.percent;
        EXPECT_NEAR (d.getReductionEnvelopeDb(), c.settled, 0.01) << c.percent;
    }

    // Just over the threshold the 4:1 slope applies: -40 dB at 100 % is 5 dB over,
    // 3.75 dB of reduction. The detector envelope rides the sine's crest.
    DeEsser d;
    d.prepare (fs);
    d.setParams (6500.0f, 100.0f, true);
    auto b = sig::sine (2, 48000, fs, 6500.0, sig::dbToAmplitude (-40.0));
    d.process (b);
    EXPECT_NEAR (d.getReductionDb(), 3.75, 0.3);
}

TEST (DeEsser, CutsOnlyTheSibilantBand)
{
    // Low voice plus a loud 6.5 kHz hiss and some 12 kHz air: the shelf from
    // 4550 Hz takes the top down by up to 10 dB and leaves 200 Hz alone.
    DeEsser d;
    d.prepare (fs);
    d.setParams (6500.0f, 100.0f, true);
    const int n = 48000;
    juce::AudioBuffer<float> in (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const auto x = (float) (0.25 * std::sin (2 * std::numbers::pi * 200 * t) + 0.5 * std::sin (2 * std::numbers::pi * 6500 * t)
                                + 0.05 * std::sin (2 * std::numbers::pi * 12000 * t));
        in.setSample (0, i, x);
        in.setSample (1, i, x);
    }
    auto out = in;
    d.process (out);

    auto changeDb = [&] (double f) {
        const int tail = 9600;
        return sig::amplitudeToDb (sig::toneAmplitude (out.getReadPointer (1) + n - tail, tail, fs, f)
                                   / sig::toneAmplitude (in.getReadPointer (1) + n - tail, tail, fs, f));
    };
    EXPECT_NEAR (changeDb (200.0), 0.0, 0.1);
    EXPECT_LT (changeDb (6500.0), -5.0);
    EXPECT_NEAR (changeDb (12000.0), -10.0, 0.7);
    EXPECT_NEAR (d.getReductionDb(), 10.0, 0.01);

    // A loud low voice alone does not reach the 50 % threshold.
    DeEsser low;
    low.prepare (fs);
    low.setParams (6500.0f, 50.0f, true);
    auto voice = sig::sine (2, 24000, fs, 200.0, 0.5);
    low.process (voice);
    EXPECT_EQ (low.getReductionDb(), 0.0f);
}

TEST (DeEsser, AmountZeroIsBitIdenticalOnceSettled)
{
    DeEsser d;
    d.prepare (fs);
    auto in = sig::sine (3, 4096, fs, 6500.0, 0.9);
    auto out = in;
    d.process (out);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i));
    EXPECT_EQ (d.getReductionDb(), 0.0f);
    EXPECT_TRUE (d.isIdle());

    // Turned down after working, it keeps processing until the reduction has
    // released, then goes idle.
    d.setParams (6500.0f, 100.0f, true);
    d.process (out);
    EXPECT_FALSE (d.isIdle());
    d.setParams (6500.0f, 0.0f, false);
    EXPECT_FALSE (d.isIdle());
    juce::AudioBuffer<float> tail (2, 48000);
    tail.clear();
    d.process (tail);
    EXPECT_TRUE (d.isIdle());
    auto again = in;
    d.process (again);
    EXPECT_EQ (d.getReductionDb(), 0.0f);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (again.getSample (0, i), in.getSample (0, i));
}

TEST (DeEsser, FrequencyClampAndShelfPlacement)
{
    DeEsser d;
    d.prepare (fs);
    EXPECT_TRUE (sameCoefficients (d.detector(), BiquadCoefficients::bandPass (fs, 6500.0, 1.5)));

    d.setParams (30000.0f, 50.0f, true);
    EXPECT_TRUE (sameCoefficients (d.detector(), BiquadCoefficients::bandPass (fs, 23520.0, 1.5)));
    juce::AudioBuffer<float> silence (2, 32);
    silence.clear();
    d.process (silence);
    EXPECT_TRUE (sameCoefficients (d.lastShelf(), BiquadCoefficients::highShelf (fs, 0.7 * 23520.0, vesk::dsp::shelfQ, 0.0)));

    // The same frequency at a new rate is designed for that rate.
    DeEsser rerated;
    rerated.prepare (96000.0);
    rerated.prepare (fs);
    rerated.setParams (DeEsser::defaultFrequency, 50.0f, true);
    EXPECT_TRUE (sameCoefficients (rerated.detector(), BiquadCoefficients::bandPass (fs, 6500.0, 1.5)));
}

TEST (DeEsser, GlidesAdvanceInChunksOf16)
{
    DeEsser d;
    d.prepare (fs);
    d.setParams (8000.0f, 80.0f, false);
    EXPECT_EQ (d.frequency().remainingSteps(), 1440);
    EXPECT_EQ (d.amount().remainingSteps(), 1440);

    auto b = sig::sine (2, 20, fs, 3000.0, 0.1); // one chunk of 16 and one of 4
    d.process (b);
    EXPECT_EQ (d.frequency().remainingSteps(), 1420);
    EXPECT_NEAR (d.amount().current(), 0.8f * 20.0f / 1440.0f, 1e-6f);
    EXPECT_TRUE (sameCoefficients (d.detector(), BiquadCoefficients::bandPass (fs, d.frequency().current(), 1.5)));

    juce::AudioBuffer<float> rest (2, 1420);
    rest.clear();
    d.process (rest);
    EXPECT_EQ (d.frequency().current(), 8000.0f);
    EXPECT_EQ (d.amount().current(), d.amount().target());
    EXPECT_NEAR (d.amount().current(), 0.8f, 1e-6f);
}

TEST (DeEsser, ChannelsItTouches)
{
    // Mono: channel 0 is processed. Three channels: channel 2 never changes.
    for (int channels : { 1, 3 })
    {
        DeEsser d;
        d.prepare (fs);
        d.setParams (6500.0f, 100.0f, true);
        auto in = sig::sine (channels, 9600, fs, 6500.0, 0.5);
        auto out = in;
        d.process (out);
        EXPECT_LT (out.getMagnitude (0, 4800, 4800), 0.4f) << channels;
        if (channels == 3)
        {
            EXPECT_LT (out.getMagnitude (1, 4800, 4800), 0.4f);
            for (int i = 0; i < 9600; ++i)
                ASSERT_EQ (out.getSample (2, i), in.getSample (2, i));
        }
    }
}
