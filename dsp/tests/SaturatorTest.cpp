#include "dsp/Saturator.h"

#include "Signals.h"

#include <gtest/gtest.h>

using vesk::dsp::Saturator;
namespace sig = vesk::dsp::test;

namespace
{
constexpr double fs = 48000.0;
}

TEST (Saturator, CompensationTable)
{
    const Saturator s;
    const auto& t = s.compensationTable();
    struct Row
    {
        int index;
        float value;
    };
    for (const auto& r : { Row { 0, 1.0098709f }, Row { 16, 0.6118706f }, Row { 32, 0.3805860f }, Row { 48, 0.2499140f },
                           Row { 64, 0.1788734f } })
        EXPECT_NEAR (t[(size_t) r.index], r.value, 2e-7f) << r.index;

    EXPECT_EQ (s.compensationFor (1.0f), t[64]); // index 63, fraction 1
    EXPECT_EQ (s.compensationFor (0.0f), t[0]);
    EXPECT_NEAR (s.compensationFor (0.025f), t[1] + 0.6f * (t[2] - t[1]), 1e-7f);
}

TEST (Saturator, DriveZeroIsAPureDelay)
{
    Saturator s;
    s.prepare (fs, 512, 2);
    const int latency = s.getLatencySamples();
    EXPECT_GT (latency, 0);

    juce::AudioBuffer<float> in (2, 2000);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2000; ++i)
            in.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    auto out = in;
    s.process (out); // longer than the block size: processed in chunks
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (out.getSample (c, i), i < latency ? 0.0f : in.getSample (c, i - latency)) << c << " " << i;
}

TEST (Saturator, WetPathIsAlignedWithTheReportedLatency)
{
    // A quiet low tone stays in tanh's linear range: the wet output is the input
    // delayed by the same latency, scaled by drive gain x compensation.
    Saturator s;
    s.prepare (fs, 480, 1);
    s.setDrive (100.0f, true);
    const double a = 0.001;
    auto in = sig::sine (1, 9600, fs, 200.0, a);
    auto out = in;
    s.process (out);
    const double scale = std::pow (10.0, 0.9) * s.compensationFor (1.0f);
    const int latency = s.getLatencySamples();
    double worst = 0.0;
    for (int i = 4800; i < 9600; ++i)
        worst = std::max (worst, std::abs (out.getSample (0, i) - scale * in.getSample (0, i - latency)));
    EXPECT_LT (worst, 0.01 * scale * a); // within 1 % of the signal
}

TEST (Saturator, AddsOddHarmonicsAndKeepsLoudness)
{
    Saturator s;
    s.prepare (fs, 512, 2);
    s.setDrive (100.0f, true);
    const double a = 0.1 * std::sqrt (2.0); // -20 dBFS RMS
    auto in = sig::sine (2, 48000, fs, 1000.0, a);
    auto out = in;
    s.process (out);

    const int tail = 24000;
    const float* y = out.getReadPointer (0) + 48000 - tail;
    const double fundamental = sig::toneAmplitude (y, tail, fs, 1000.0);
    const double second = sig::toneAmplitude (y, tail, fs, 2000.0);
    const double third = sig::toneAmplitude (y, tail, fs, 3000.0);
    const double fifth = sig::toneAmplitude (y, tail, fs, 5000.0);
    EXPECT_GT (sig::amplitudeToDb (third / fundamental), -30.0); // 18 dB of drive is plainly audible
    EXPECT_GT (sig::amplitudeToDb (fifth / fundamental), -50.0);
    EXPECT_LT (sig::amplitudeToDb (second / fundamental), -90.0); // tanh is odd
    // The table evens out the loudness within a couple of dB (it is fitted to noise, not sines).
    EXPECT_NEAR (sig::amplitudeToDb (fundamental / a), 0.0, 3.0);

    // Drive 0 adds nothing.
    Saturator clean;
    clean.prepare (fs, 512, 2);
    auto out2 = in;
    clean.process (out2);
    const float* z = out2.getReadPointer (0) + 48000 - tail;
    EXPECT_LT (sig::toneAmplitude (z, tail, fs, 3000.0) / a, 1e-6);
}

TEST (Saturator, LowDriveFadesTheWetSignalIn)
{
    // At 2.5 % the wet mix is 0.5: half dry, half (nearly linear) wet at 10^0.0225 x
    // compensation. A quiet tone shows the blend as a plain gain.
    Saturator s;
    s.prepare (fs, 512, 1);
    s.setDrive (2.5f, true);
    const double a = 0.001;
    auto in = sig::sine (1, 9600, fs, 500.0, a);
    auto out = in;
    s.process (out);
    const double wetGain = std::pow (10.0, 0.0225) * s.compensationFor (0.025f);
    const double expected = 0.5 + 0.5 * wetGain;
    EXPECT_NEAR (sig::toneAmplitude (out.getReadPointer (0) + 4800, 4800, fs, 500.0) / a, expected, 0.002);
}

TEST (Saturator, DriveGlidesAndReturnsToBypass)
{
    Saturator s;
    s.prepare (fs, 256, 2);
    s.setDrive (60.0f, false);
    EXPECT_EQ (s.drive().remainingSteps(), 960);
    EXPECT_EQ (s.drive().current(), 0.0f);

    auto b = sig::sine (2, 960, fs, 440.0, 0.5);
    s.process (b);
    EXPECT_NEAR (s.drive().current(), 0.6f, 1e-6f);

    // Back to 0: a 20 ms fade, then the plain delay again, bit for bit.
    s.setDrive (0.0f, false);
    auto fade = sig::sine (2, 960, fs, 440.0, 0.5);
    s.process (fade);
    EXPECT_EQ (s.drive().current(), 0.0f);
    auto in = sig::sine (2, 1024, fs, 440.0, 0.5);
    auto out = in;
    s.process (out);
    const int latency = s.getLatencySamples();
    for (int i = latency; i < 1024; ++i)
        ASSERT_EQ (out.getSample (1, i), in.getSample (1, i - latency)) << i;
}

TEST (Saturator, ChunkingDoesNotChangeTheResult)
{
    // One 3000-sample call equals the same audio sent in 512-sample calls.
    auto in = sig::sine (2, 3000, fs, 700.0, 0.7);
    Saturator whole, pieces;
    whole.prepare (fs, 512, 2);
    pieces.prepare (fs, 512, 2);
    whole.setDrive (75.0f, false);
    pieces.setDrive (75.0f, false);

    auto a = in;
    whole.process (a);
    auto b = in;
    for (int start = 0; start < 3000; start += 512)
    {
        juce::AudioBuffer<float> part (b.getArrayOfWritePointers(), 2, start, std::min (512, 3000 - start));
        pieces.process (part);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;
}

TEST (Saturator, ChannelsBeyondThePreparedOnesPassUntouched)
{
    Saturator s;
    s.prepare (fs, 512, 2);
    s.setDrive (100.0f, true);
    auto in = sig::sine (3, 512, fs, 300.0, 0.8);
    auto out = in;
    s.process (out);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (out.getSample (2, i), in.getSample (2, i)) << i;
    EXPECT_NE (out.getSample (0, 300), in.getSample (0, 300));
}
