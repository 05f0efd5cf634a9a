#include "dsp/Compressor.h"

#include "Signals.h"

#include <gtest/gtest.h>

using vesk::dsp::Compressor;
namespace sig = vesk::dsp::test;

namespace
{
constexpr double fs = 48000.0;

// A signal whose magnitude is the same on every sample (+a, -a, ...), so the
// peak detector sees one steady level.
juce::AudioBuffer<float> steady (int channels, int samples, double levelDb)
{
    juce::AudioBuffer<float> b (channels, samples);
    const auto a = (float) sig::dbToAmplitude (levelDb);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, i % 2 == 0 ? a : -a);
    return b;
}

double gainDbAt (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int channel, int i)
{
    return sig::amplitudeToDb (std::abs (out.getSample (channel, i) / in.getSample (channel, i)));
}
// Threshold -20 dB, ratio 4, the other settings at their defaults.
void prepareAtMinus20Ratio4 (Compressor& comp)
{
    comp.prepare (fs);
    Compressor::Params p;
    p.thresholdDb = -20;
    p.ratio = 4;
    comp.setParams (p, true);
}
} // namespace

TEST (Compressor, GainComputerCurve)
{
    struct Case
    {
        float level, threshold, ratio, knee, expected;
    };
    const Case cases[] = {
        { -10, -20, 4, 6, -7.5f },     // above the knee: (1/4 - 1) x 10
        { -20, -20, 4, 6, -0.5625f },  // middle of the knee
        { -30, -20, 4, 6, 0.0f },      // below the knee
        { -23, -20, 4, 6, 0.0f },      // lower knee edge
        { -17, -20, 4, 6, -2.25f },    // upper knee edge meets the straight line
        { 0, -20, 1, 6, 0.0f },        // ratio 1: no compression
        { 0, -20, 2, 0.01f, -10.0f },  // nearly hard knee
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Compressor::gainComputerDb (c.level, c.threshold, c.ratio, c.knee), c.expected, 1e-5)
            << c.level << " " << c.threshold << " " << c.ratio << " " << c.knee;
}

TEST (Compressor, StaticCurveOnSteadySines)
{
    // Fast attack and a long release hold the envelope at the sine's crest, so the
    // settled gain is the curve at the peak level (plus makeup).
    struct Case
    {
        double levelDb;
        Compressor::Params params;
    };
    auto params = [] (float threshold, float ratio, float knee, float makeup) {
        Compressor::Params p;
        p.thresholdDb = threshold;
        p.ratio = ratio;
        p.kneeDb = knee;
        p.makeupDb = makeup;
        p.attackMs = 0.05f;
        p.releaseMs = 5000.0f;
        return p;
    };
    const Case cases[] = {
        { -40, params (-20, 4, 6, 0) }, { -20, params (-20, 4, 6, 0) }, { -17, params (-20, 4, 6, 0) },
        { -10, params (-20, 4, 6, 0) }, { 0, params (-20, 4, 6, 0) },   { -6, params (-12, 2, 0.01f, 0) },
        { -6, params (-12, 10, 12, 3) }, { -30, params (-12, 10, 12, 3) },
    };
    for (const auto& c : cases)
    {
        Compressor comp;
        comp.prepare (fs);
        comp.setParams (c.params, true);
        auto in = sig::sine (2, 48000, fs, 1000.0, sig::dbToAmplitude (c.levelDb));
        auto out = in;
        comp.process (out);
        const int tail = 4800;
        const double gain = sig::toneAmplitude (out.getReadPointer (1) + 48000 - tail, tail, fs, 1000.0)
                            / sig::dbToAmplitude (c.levelDb);
        const float expected = Compressor::gainComputerDb ((float) c.levelDb, c.params.thresholdDb, c.params.ratio, c.params.kneeDb)
                               + c.params.makeupDb;
        EXPECT_NEAR (sig::amplitudeToDb (gain), expected, 0.1) << c.levelDb << " dB, ratio " << c.params.ratio;
        EXPECT_NEAR (comp.getReductionDb(), c.params.makeupDb - expected, 0.1);
    }
}

TEST (Compressor, AttackAndReleaseTimeConstants)
{
    // A steady level 20 dB over the threshold wants -15 dB at ratio 4; the envelope
    // gets 63.2 % of the way in the attack time, and back in the release time.
    struct Case
    {
        float attackMs, releaseMs;
    };
    for (const auto& c : { Case { 10, 120 }, Case { 1, 50 }, Case { 30, 400 } })
    {
        Compressor comp;
        comp.prepare (fs);
        Compressor::Params p;
        p.thresholdDb = -20;
        p.ratio = 4;
        p.kneeDb = 0.01f;
        p.attackMs = c.attackMs;
        p.releaseMs = c.releaseMs;
        comp.setParams (p, true);

        const int attackSamples = (int) std::lround (c.attackMs * 0.001 * fs);
        auto loud = steady (1, 10 * attackSamples, 0.0);
        auto out = loud;
        comp.process (out);
        EXPECT_NEAR (gainDbAt (out, loud, 0, attackSamples - 1), -15.0 * (1.0 - std::exp (-1.0)), 0.05) << c.attackMs;
        EXPECT_NEAR (gainDbAt (out, loud, 0, 10 * attackSamples - 1), -15.0, 0.01) << c.attackMs;

        const int releaseSamples = (int) std::lround (c.releaseMs * 0.001 * fs);
        auto quiet = steady (1, releaseSamples, -40.0);
        auto out2 = quiet;
        comp.process (out2);
        const double start = gainDbAt (out, loud, 0, 10 * attackSamples - 1);
        EXPECT_NEAR (gainDbAt (out2, quiet, 0, releaseSamples - 1), start * std::exp (-1.0), 0.05) << c.releaseMs;
    }
}

// After gain reduction, quiet input brings the envelope back to exactly 0
// within a bounded time (the at-rest path: the output is the input times the
// makeup alone, bit for bit), and the last step to rest is under 1e-4 dB.
TEST (Compressor, ReleaseComesToRestAfterReduction)
{
    Compressor comp;
    prepareAtMinus20Ratio4 (comp);

    auto loud = steady (2, 24000, 0.0);
    comp.process (loud);
    ASSERT_LT (comp.getEnvelopeDb(), -10.0);

    // 120 ms release from -15 dB: 1e-4 dB is reached after about 1.4 s.
    double lastNonZero = 0.0;
    for (int block = 0; block < 2 * 48000 / 512 && comp.getEnvelopeDb() != 0.0; ++block)
    {
        lastNonZero = comp.getEnvelopeDb();
        auto quiet = steady (2, 512, -40.0);
        comp.process (quiet);
    }
    EXPECT_EQ (comp.getEnvelopeDb(), 0.0);
    // The snap came only once a block's release would reach 1e-4 dB.
    EXPECT_GT (lastNonZero, -Compressor::restSnapDb / std::exp (-512.0 / (0.12 * fs)));

    const auto quiet = steady (2, 512, -40.0);
    auto out = quiet;
    comp.process (out);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (c, i), quiet.getSample (c, i)) << c << " " << i;
    EXPECT_EQ (comp.getReductionDb(), 0.0f);
}

TEST (Compressor, DetectorIsLinkedAcrossChannels)
{
    Compressor comp;
    prepareAtMinus20Ratio4 (comp);

    // Loud left, quiet right, and a third channel: all get the same gain.
    juce::AudioBuffer<float> in (3, 9600);
    for (int i = 0; i < in.getNumSamples(); ++i)
    {
        in.setSample (0, i, i % 2 == 0 ? 0.9f : -0.9f);
        in.setSample (1, i, i % 2 == 0 ? 0.01f : -0.01f);
        in.setSample (2, i, 0.001f);
    }
    auto out = in;
    comp.process (out);
    for (int i : { 10, 500, 9599 })
    {
        const double g0 = out.getSample (0, i) / in.getSample (0, i);
        EXPECT_NEAR (out.getSample (1, i) / in.getSample (1, i), g0, 1e-5) << i;
        EXPECT_NEAR (out.getSample (2, i) / in.getSample (2, i), g0, 1e-5) << i;
    }
    EXPECT_GT (comp.getReductionDb(), 10.0f);
}

TEST (Compressor, SilenceGetsOnlyMakeup)
{
    Compressor comp;
    comp.prepare (fs);
    Compressor::Params p;
    p.thresholdDb = -130; // even a -120 dB detector floor is compressed
    p.makeupDb = 6;
    comp.setParams (p, true);
    juce::AudioBuffer<float> silent (2, 256);
    silent.clear();
    comp.process (silent);
    EXPECT_EQ (silent.getMagnitude (0, 256), 0.0f);
    EXPECT_GT (comp.getReductionDb(), 0.0f);

    p.thresholdDb = -20;
    comp.setParams (p, true);
    comp.reset();
    auto tiny = steady (2, 256, -140.0); // under the detector's 1e-6 floor
    auto out = tiny;
    comp.process (out);
    EXPECT_EQ (comp.getReductionDb(), 0.0f);
    EXPECT_NEAR (gainDbAt (out, tiny, 1, 255), 6.0, 1e-4);
}

TEST (Compressor, ThresholdRatioAndMakeupGlideOver20ms)
{
    Compressor comp;
    comp.prepare (fs);
    Compressor::Params p;
    p.makeupDb = 6;
    comp.setParams (p, false);
    EXPECT_EQ (comp.makeup().remainingSteps(), 960);

    auto quiet = steady (1, 1000, -60.0);
    auto out = quiet;
    comp.process (out);
    EXPECT_NEAR (gainDbAt (out, quiet, 0, 479), 3.0, 1e-3); // halfway
    EXPECT_NEAR (gainDbAt (out, quiet, 0, 959), 6.0, 1e-5); // landed
    EXPECT_EQ (comp.makeup().current(), 6.0f);

    p.thresholdDb = -30;
    p.ratio = 8;
    comp.setParams (p, false);
    EXPECT_EQ (comp.threshold().remainingSteps(), 960);
    EXPECT_EQ (comp.ratio().remainingSteps(), 960);
    p.attackMs = 0.0f; // applied at once, clamped to 0.01 ms
    comp.setParams (p, false);
    EXPECT_EQ (comp.threshold().remainingSteps(), 960); // same targets keep their glides

    juce::AudioBuffer<float> empty (2, 0);
    comp.process (empty);
    EXPECT_EQ (comp.getReductionDb(), 0.0f);
}

TEST (Compressor, SettingsActAsOnAFreshKernelWhateverCameBefore)
{
    Compressor::Params p; // the default times, which prepare itself sets: a stale one would be kept
    p.thresholdDb = -30.0f;
    p.ratio = 4.0f;
    Compressor::Params other = p;
    other.attackMs = 50.0f;
    other.releaseMs = 500.0f;

    sig::expectSettingsActAsOnAFreshKernel<Compressor> (p, other, fs, sig::bursts (4 * 4800, fs, 0.5f, 0.005f));
}
