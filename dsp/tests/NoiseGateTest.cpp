#include "dsp/NoiseGate.h"

#include "Signals.h"

#include <gtest/gtest.h>

using vesk::dsp::NoiseGate;
namespace sig = vesk::dsp::test;

namespace
{
constexpr double fs = 48000.0;

// +a, -a, ... at the Nyquist rate: the side-chain high-pass passes it at unity,
// so the detector power settles at exactly a^2.
void fillNyquist (juce::AudioBuffer<float>& b, double powerDb, int from = 0, int to = -1)
{
    const auto a = (float) std::sqrt (std::pow (10.0, powerDb / 10.0));
    to = to < 0 ? b.getNumSamples() : to;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            b.setSample (c, i, i % 2 == 0 ? a : -a);
}

NoiseGate::Params enabled (float threshold = -40.0f)
{
    NoiseGate::Params p;
    p.enabled = true;
    p.thresholdDb = threshold;
    return p;
}

// Feeds the buffer one sample at a time until isOpen() equals `wanted`; returns
// the index of that sample, or -1 when it never happens.
int firstSampleWhere (NoiseGate& gate, juce::AudioBuffer<float>& b, bool wanted)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        juce::AudioBuffer<float> one (b.getArrayOfWritePointers(), b.getNumChannels(), i, 1);
        gate.process (one);
        if (gate.isOpen() == wanted)
            return i;
    }
    return -1;
}
} // namespace

TEST (NoiseGate, SizesAt48k)
{
    NoiseGate gate;
    gate.prepare (fs);
    EXPECT_EQ (gate.getLatencySamples(), 96);
    EXPECT_EQ (gate.getRingSize(), 128);
    EXPECT_EQ (gate.getHoldSamples(), 2880);

    gate.prepare (44100.0); // 88.2 -> 88
    EXPECT_EQ (gate.getLatencySamples(), 88);
    gate.prepare (22050.0); // 44.1 -> 44
    EXPECT_EQ (gate.getLatencySamples(), 44);
    gate.prepare (22250.0); // 44.5 -> 44: ties go to even
    EXPECT_EQ (gate.getLatencySamples(), 44);
    gate.prepare (22750.0); // 45.5 -> 46
    EXPECT_EQ (gate.getLatencySamples(), 46);
}

TEST (NoiseGate, OpensWhenTheDetectorCrossesTheThreshold)
{
    // From silence the detector rises as p (1 - (1 - rise)^(n + 1)); the gate opens
    // on the first sample whose power reaches the threshold.
    NoiseGate gate;
    gate.prepare (fs);
    gate.setParams (enabled (-40.0f), true);

    juce::AudioBuffer<float> b (2, 2000);
    fillNyquist (b, -30.0);
    const double rise = 1.0 - std::exp (-1.0 / (0.004 * fs));
    const double ratio = std::pow (10.0, -1.0); // threshold power / signal power
    const int expected = (int) std::ceil (std::log (1.0 - ratio) / std::log (1.0 - rise)) - 1;
    EXPECT_NEAR (firstSampleWhere (gate, b, true), expected, 1);
}

TEST (NoiseGate, HysteresisAndHold)
{
    struct Case
    {
        const char* name;
        double afterDb; // power after the loud part; below -200 is silence
        bool closes;
    };
    const Case cases[] = {
        { "3 dB under the threshold stays open", -43.0, false },
        { "5 dB under the threshold closes", -45.0, true },
        { "silence closes", -300.0, true },
    };
    for (const auto& c : cases)
    {
        NoiseGate gate;
        gate.prepare (fs);
        gate.setParams (enabled (-40.0f), true);

        juce::AudioBuffer<float> loud (2, 4800);
        fillNyquist (loud, -20.0);
        gate.process (loud);
        ASSERT_TRUE (gate.isOpen()) << c.name;

        juce::AudioBuffer<float> after (2, 24000);
        after.clear();
        if (c.afterDb > -200.0)
            fillNyquist (after, c.afterDb);
        const int closedAt = firstSampleWhere (gate, after, false);
        if (! c.closes)
        {
            EXPECT_EQ (closedAt, -1) << c.name;
            continue;
        }
        // The detector falls from -20 dB with the 20 ms coefficient; once it is under
        // -44 dB the hold (2880 samples) runs out, and the next sample closes the gate.
        const double fall = 1.0 - std::exp (-1.0 / (0.02 * fs));
        const double from = std::pow (10.0, -2.0), to = std::pow (10.0, c.afterDb / 10.0), limit = std::pow (10.0, -4.4);
        int below = 0;
        for (double p = from; p >= limit; ++below)
            p += (to - p) * fall;
        EXPECT_NEAR (closedAt, below - 1 + 2880, 1) << c.name;
    }

    // A closed gate does not open on a level inside the hysteresis band.
    NoiseGate gate;
    gate.prepare (fs);
    gate.setParams (enabled (-40.0f), true);
    juce::AudioBuffer<float> band (2, 24000);
    fillNyquist (band, -41.0);
    EXPECT_EQ (firstSampleWhere (gate, band, true), -1);
}

TEST (NoiseGate, ClosedGateAttenuatesByTheRange)
{
    for (float range : { 20.0f, 6.0f })
    {
        NoiseGate gate;
        gate.prepare (fs);
        auto p = enabled (-30.0f);
        p.rangeDb = range;
        gate.setParams (p, true);
        auto in = sig::sine (2, 48000, fs, 1000.0, 0.003); // about -53 dB of power
        auto out = in;
        gate.process (out);
        EXPECT_FALSE (gate.isOpen());
        EXPECT_NEAR (gate.getReductionDb(), range, 0.01) << range;
        const double gain = sig::toneAmplitude (out.getReadPointer (0) + 38400, 9600, fs, 1000.0) / 0.003;
        EXPECT_NEAR (sig::amplitudeToDb (gain), -range, 0.05) << range;
    }
}

TEST (NoiseGate, OffOnlyDelays)
{
    struct Case
    {
        const char* name;
        NoiseGate::Params params;
        int channels;
    };
    NoiseGate::Params noRange = enabled (-10.0f);
    noRange.rangeDb = 0.0f;
    const Case cases[] = {
        { "disabled, stereo", NoiseGate::Params {}, 2 },
        { "enabled with no range", noRange, 2 },
        { "disabled, mono", NoiseGate::Params {}, 1 },
        { "disabled, four channels", NoiseGate::Params {}, 4 },
    };
    for (const auto& c : cases)
    {
        NoiseGate gate;
        gate.prepare (fs);
        gate.setParams (c.params, true);
        juce::AudioBuffer<float> in (c.channels, 1000);
        juce::Random random (3);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 1000; ++i)
                in.setSample (ch, i, random.nextFloat() - 0.5f);
        auto out = in;
        gate.process (out);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 1000; ++i)
            {
                const float expected = ch >= 2 ? in.getSample (ch, i) : (i < 96 ? 0.0f : in.getSample (ch, i - 96));
                ASSERT_EQ (out.getSample (ch, i), expected) << c.name << " channel " << ch << " sample " << i;
            }
        EXPECT_EQ (gate.getReductionDb(), 0.0f) << c.name;
    }
}

TEST (NoiseGate, OpeningAndClosingTimes)
{
    // After the gate opens, the gain moves towards 0 dB by the opening coefficient
    // each sample: exp(-1 / (rate x max(attack, 0.1 ms) / 3)).
    struct Case
    {
        float attackMs;
        double expectedMs;
    };
    for (const auto& c : { Case { 0.0f, 0.1 }, Case { 3.0f, 3.0 } })
    {
        NoiseGate gate;
        gate.prepare (fs);
        auto p = enabled (-40.0f);
        p.attackMs = c.attackMs;
        gate.setParams (p, true);
        juce::AudioBuffer<float> quiet (2, 48000);
        fillNyquist (quiet, -80.0);
        gate.process (quiet);
        ASSERT_NEAR (gate.getGainDb(), -20.0, 1e-6);

        juce::AudioBuffer<float> loud (2, 400);
        fillNyquist (loud, 0.0);
        ASSERT_GE (firstSampleWhere (gate, loud, true), 0);
        juce::AudioBuffer<float> one (2, 1);
        fillNyquist (one, 0.0);
        const double before = gate.getGainDb();
        gate.process (one);
        EXPECT_NEAR (gate.getGainDb() / before, std::exp (-1.0 / (fs * c.expectedMs * 0.001 / 3.0)), 1e-9) << c.attackMs;
    }

    // A release of 0 is 1 ms: from open, silence closes the gate and the gain
    // falls towards -range by exp(-1 / (rate x 1 ms / 3)) per sample.
    NoiseGate gate;
    gate.prepare (fs);
    auto p = enabled (-40.0f);
    p.releaseMs = 0.0f;
    p.holdMs = 0.0f;
    gate.setParams (p, true);
    juce::AudioBuffer<float> loud (2, 4800);
    fillNyquist (loud, -10.0);
    gate.process (loud);
    juce::AudioBuffer<float> silence (2, 24000);
    silence.clear();
    ASSERT_GE (firstSampleWhere (gate, silence, false), 0);
    juce::AudioBuffer<float> one (2, 1);
    one.clear();
    const double before = gate.getGainDb() + 20.0;
    gate.process (one);
    EXPECT_NEAR ((gate.getGainDb() + 20.0) / before, std::exp (-1.0 / (fs * 0.001 / 3.0)), 1e-9);
}

TEST (NoiseGate, SwitchingOffRampsTheDepthAndThenRests)
{
    NoiseGate gate;
    gate.prepare (fs);
    gate.setParams (enabled (-30.0f), true);
    juce::AudioBuffer<float> quiet (2, 24000);
    fillNyquist (quiet, -70.0);
    gate.process (quiet);
    ASSERT_NEAR (gate.getReductionDb(), 20.0, 0.01);

    gate.setParams (NoiseGate::Params {}, false);
    EXPECT_EQ (gate.depth().remainingSteps(), 960);
    juce::AudioBuffer<float> more (2, 480);
    fillNyquist (more, -70.0);
    gate.process (more);
    EXPECT_NEAR (gate.depth().current(), 10.0f, 1e-3f); // halfway down the 20 ms ramp

    // Once the gain is back at 0 dB the gate only delays, exactly.
    juce::AudioBuffer<float> settle (2, 48000);
    fillNyquist (settle, -70.0);
    gate.process (settle);
    EXPECT_EQ (gate.getGainDb(), 0.0);
    juce::AudioBuffer<float> in (2, 500);
    fillNyquist (in, -70.0);
    auto out = in;
    gate.process (out);
    for (int i = 96; i < 500; ++i)
        ASSERT_EQ (out.getSample (0, i), in.getSample (0, i - 96)) << i;
    EXPECT_EQ (gate.getReductionDb(), 0.0f);
}

TEST (NoiseGate, SettingsActAsOnAFreshKernelWhateverCameBefore)
{
    NoiseGate::Params p; // the default times, which prepare itself sets: a stale one would be kept
    p.enabled = true;
    p.thresholdDb = -40.0f;
    p.rangeDb = 30.0f;
    NoiseGate::Params other = p;
    other.attackMs = 5.0f;
    other.holdMs = 10.0f;
    other.releaseMs = 300.0f;

    sig::expectSettingsActAsOnAFreshKernel<NoiseGate> (p, other, fs, sig::bursts (4 * 4800, fs, 0.5f, 0.0005f));
}
