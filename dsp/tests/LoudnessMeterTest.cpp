#include "dsp/LoudnessMeter.h"

#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

using vesk::dsp::LoudnessMeter;

namespace
{
constexpr double fs = 48000.0;

// One piece of a test programme: a sine burst on the chosen channels.
struct Segment
{
    double seconds;
    double peakDbfs; // amplitude of the sine in dBFS; below -200 means silence
    double frequency = 1000.0;
    bool left = true, right = true;
};

// Feeds a programme in blocks of `block` samples; the sine phase runs on across
// segments. Calls `afterBlock` after each block when given.
template <typename AfterBlock>
void feed (LoudnessMeter& meter, const std::vector<Segment>& programme, int channels, int block, AfterBlock afterBlock)
{
    juce::AudioBuffer<float> b (channels, block);
    long long t = 0;
    for (const auto& s : programme)
    {
        const auto total = (long long) std::llround (s.seconds * fs);
        const double amplitude = s.peakDbfs < -200.0 ? 0.0 : std::pow (10.0, s.peakDbfs / 20.0);
        for (long long done = 0; done < total;)
        {
            const int n = (int) std::min<long long> (block, total - done);
            b.setSize (channels, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const auto x = (float) (amplitude * std::sin (2.0 * std::numbers::pi * s.frequency * double (t + i) / fs));
                b.setSample (0, i, s.left ? x : 0.0f);
                if (channels > 1)
                    b.setSample (1, i, s.right ? x : 0.0f);
            }
            meter.process (b);
            afterBlock();
            done += n;
            t += n;
        }
    }
}

void feed (LoudnessMeter& meter, const std::vector<Segment>& programme, int channels = 2)
{
    feed (meter, programme, channels, 4800, [] {});
}

// Gain of the K-weighting in dB at a frequency (both stages).
double kWeightingDb (double frequency)
{
    const auto k = LoudnessMeter::kWeighting (fs);
    const std::complex<double> z1 = std::polar (1.0, -2.0 * std::numbers::pi * frequency / fs);
    auto h = [&] (const vesk::dsp::BiquadCoefficients& c) {
        return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    };
    return 20.0 * std::log10 (std::abs (h (k.shelf) * h (k.highPass)));
}
} // namespace

// Programmes and readings of EBU Tech 3341 (stereo 1 kHz sines); tolerance 0.1 LU.
TEST (LoudnessMeter, Tech3341IntegratedCases)
{
    struct Case
    {
        const char* name;
        std::vector<Segment> programme;
        double integrated;
    };
    const Case cases[] = {
        { "case 1: -23 dBFS", { { 20.0, -23.0 } }, -23.0 },
        { "case 2: -33 dBFS", { { 20.0, -33.0 } }, -33.0 },
        { "case 3: relative gate drops the -36 dBFS ends", { { 10, -36 }, { 60, -23 }, { 10, -36 } }, -23.0 },
        { "case 4: absolute gate drops the -72 dBFS ends",
          { { 10, -72 }, { 10, -36 }, { 60, -23 }, { 10, -36 }, { 10, -72 } },
          -23.0 },
        { "case 5: gated mean of three levels", { { 20, -26 }, { 20.1, -20 }, { 20, -26 } }, -23.0 },
    };
    for (const auto& c : cases)
    {
        LoudnessMeter meter;
        meter.prepare (fs, 2);
        feed (meter, c.programme);
        EXPECT_NEAR (meter.getIntegratedLufs(), c.integrated, 0.1) << c.name;
    }
}

TEST (LoudnessMeter, SteadySineReadsTheSameInEveryWindow)
{
    LoudnessMeter meter;
    meter.prepare (fs, 2);
    feed (meter, { { 20.0, -23.0 } });
    EXPECT_NEAR (meter.momentaryLufs, -23.0, 0.1);
    EXPECT_NEAR (meter.shortTermLufs, -23.0, 0.1);
    EXPECT_NEAR (meter.getIntegratedLufs(), -23.0, 0.1);
    // Every 100 ms from the fourth step on passes the absolute gate: 197 blocks.
    EXPECT_EQ (meter.gatedBlockCount(), 197);
    EXPECT_DOUBLE_EQ (meter.getGatedSeconds(), 19.7);
}

TEST (LoudnessMeter, Tech3341ShortTermCase9)
{
    // 1.34 s at -20 dBFS alternating with 1.66 s at -30 dBFS: every 3 s window holds
    // one period and reads -23.0 LUFS short-term.
    std::vector<Segment> programme;
    for (int i = 0; i < 10; ++i)
    {
        programme.push_back ({ 1.34, -20.0 });
        programme.push_back ({ 1.66, -30.0 });
    }
    LoudnessMeter meter;
    meter.prepare (fs, 2);
    int blocks = 0;
    float lowest = 0.0f, highest = -200.0f;
    feed (meter, programme, 2, 4800, [&] {
        if (++blocks >= 31)
        {
            lowest = std::min (lowest, meter.shortTermLufs.load());
            highest = std::max (highest, meter.shortTermLufs.load());
        }
    });
    EXPECT_NEAR (lowest, -23.0, 0.1);
    EXPECT_NEAR (highest, -23.0, 0.1);
}

TEST (LoudnessMeter, ChannelWeightsAfter400ms)
{
    struct Case
    {
        const char* name;
        int meterChannels, bufferChannels;
        bool left, right;
        double expected;
    };
    // A 997 Hz sine at -20 dBFS: the K-weighting's gain there offsets the -0.691.
    const Case cases[] = {
        { "both channels of a stereo meter", 2, 2, true, true, -20.0 },
        { "a mono meter counts its channel twice", 1, 1, true, false, -20.0 },
        { "one channel of a stereo meter", 2, 2, true, false, -23.0 },
        { "a mono buffer on a stereo meter", 2, 1, true, false, -23.0 },
        { "a stereo buffer on a mono meter reads channel 0", 1, 2, true, false, -20.0 },
        { "channel 1 is ignored by a mono meter", 1, 2, false, true, -100.0 },
    };
    for (const auto& c : cases)
    {
        LoudnessMeter meter;
        meter.prepare (fs, c.meterChannels);
        feed (meter, { { 0.4, -20.0, 997.0, c.left, c.right } }, c.bufferChannels, 512, [] {});
        EXPECT_NEAR (meter.momentaryLufs, c.expected, 0.05) << c.name;
    }
}

TEST (LoudnessMeter, FewerThanFourStepsAverageWhatThereIs)
{
    LoudnessMeter meter;
    meter.prepare (fs, 2);
    feed (meter, { { 0.1, -20.0 } });
    const double first = meter.recentMeanEnergy (4);
    EXPECT_NEAR (meter.momentaryLufs, -20.0, 0.1);
    EXPECT_FLOAT_EQ (meter.momentaryLufs, (float) LoudnessMeter::energyToLufs (first));

    feed (meter, { { 0.1, -300.0 } }); // a silent second step halves the mean
    EXPECT_NEAR (meter.recentMeanEnergy (4), first / 2.0, first * 1e-3);
    EXPECT_NEAR (meter.momentaryLufs, -20.0 - 10.0 * std::log10 (2.0), 0.1);
    EXPECT_FLOAT_EQ (meter.momentaryLufs, meter.shortTermLufs);

    // No gating block yet.
    EXPECT_EQ (meter.gatedBlockCount(), 0);
    EXPECT_EQ (meter.getIntegratedLufs(), -100.0f);
    EXPECT_EQ (meter.getGatedSeconds(), 0.0);
}

TEST (LoudnessMeter, QuietAndSilentProgrammesStayOutOfTheGate)
{
    for (double level : { -75.0, -300.0 }) // -75 LUFS, and silence
    {
        LoudnessMeter meter;
        meter.prepare (fs, 2);
        feed (meter, { { 5.0, level } });
        EXPECT_EQ (meter.gatedBlockCount(), 0) << level;
        EXPECT_EQ (meter.getGatedSeconds(), 0.0) << level;
        EXPECT_EQ (meter.getIntegratedLufs(), -100.0f) << level;
        if (level < -200.0)
        {
            EXPECT_EQ (meter.momentaryLufs, -100.0f);
            EXPECT_EQ (meter.shortTermLufs, -100.0f);
            EXPECT_EQ (meter.getTruePeakDb(), -100.0f);
        }
        else
        {
            EXPECT_NEAR (meter.shortTermLufs, -75.0, 0.1);
        }
    }
}

TEST (LoudnessMeter, HistogramEnds)
{
    // Steady 1 kHz sines whose block loudness is set through the K-weighting's gain.
    const double offset = kWeightingDb (1000.0) - 0.691;
    struct Case
    {
        double blockLufs;
        int bin; // -1: not counted
    };
    const Case cases[] = { { 15.0, 799 }, { -69.95, 0 }, { -70.05, -1 }, { -23.04, 469 } };
    for (const auto& c : cases)
    {
        LoudnessMeter meter;
        meter.prepare (fs, 2);
        feed (meter, { { 2.0, c.blockLufs - offset } });
        if (c.bin < 0)
        {
            EXPECT_EQ (meter.gatedBlockCount(), 0) << c.blockLufs;
            EXPECT_EQ (meter.getIntegratedLufs(), -100.0f) << c.blockLufs;
        }
        else
        {
            EXPECT_EQ (meter.gatedBlockCount(), 17) << c.blockLufs;
            EXPECT_EQ (meter.blocksInBin (c.bin), 17u) << c.blockLufs;
            EXPECT_NEAR (meter.getIntegratedLufs(), c.blockLufs, 0.01) << c.blockLufs;
        }
    }
}

TEST (LoudnessMeter, RelativeGateWorksAtBinResolution)
{
    // Two levels 9.9 LU apart stay in; 10.5 LU apart the quiet one drops out.
    struct Case
    {
        double loud, quiet;
        bool quietCounts;
    };
    for (const auto& c : { Case { -20.0, -29.0, true }, Case { -20.0, -40.0, false } })
    {
        LoudnessMeter meter;
        meter.prepare (fs, 2);
        feed (meter, { { 10.0, c.loud }, { 10.0, c.quiet } });
        const double loudE = std::pow (10.0, c.loud / 10.0), quietE = std::pow (10.0, c.quiet / 10.0);
        const double expected = c.quietCounts ? 10.0 * std::log10 ((loudE + quietE) / 2.0) : c.loud;
        EXPECT_NEAR (meter.getIntegratedLufs(), expected, 0.15) << c.quiet;
    }
}

TEST (LoudnessMeter, StepLengthAndWeightFollowThePrepare)
{
    struct Case
    {
        double rate;
        int channels, step, preparedChannels;
        double weight;
    };
    const Case cases[] = {
        { 48000, 2, 4800, 2, 1.0 }, { 44100, 2, 4410, 2, 1.0 }, { 96000, 1, 9600, 1, 2.0 },
        { 48000, 6, 4800, 2, 1.0 }, { 48000, 0, 4800, 1, 2.0 }, { 4.0, 2, 1, 2, 1.0 },
    };
    for (const auto& c : cases)
    {
        LoudnessMeter meter;
        meter.prepare (c.rate, c.channels);
        EXPECT_EQ (meter.getStepLength(), c.step) << c.rate;
        EXPECT_EQ (meter.getNumChannels(), c.preparedChannels) << c.channels;
        EXPECT_EQ (meter.getChannelWeight(), c.weight) << c.channels;
    }
}

TEST (LoudnessMeter, EnergyToLufs)
{
    EXPECT_EQ (LoudnessMeter::energyToLufs (0.0), -100.0);
    EXPECT_EQ (LoudnessMeter::energyToLufs (-1.0), -100.0);
    EXPECT_EQ (LoudnessMeter::energyToLufs (1e-20), -100.0);
    EXPECT_DOUBLE_EQ (LoudnessMeter::energyToLufs (1.0), -0.691);
    EXPECT_DOUBLE_EQ (LoudnessMeter::energyToLufs (0.01), -20.691);
}

TEST (LoudnessMeter, TruePeakBetweenSamplesIsAboveFullScale)
{
    // 1, 1, -1, -1, ...: a sine at a quarter of the rate whose crests fall halfway
    // between samples, at sqrt(2) (+3.01 dB).
    LoudnessMeter meter;
    meter.prepare (fs, 2);
    juce::AudioBuffer<float> b (2, 4800);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float x = (i / 2) % 2 == 0 ? 1.0f : -1.0f;
        b.setSample (0, i, x);
        b.setSample (1, i, x);
    }
    meter.process (b);
    EXPECT_GT (meter.getTruePeakDb(), 0.0f);
    EXPECT_NEAR (meter.getTruePeakDb(), 3.01, 0.3);

    // The highest peak is held until cleared.
    b.applyGain (0.1f);
    meter.process (b);
    EXPECT_NEAR (meter.getTruePeakDb(), 3.01, 0.3);
    meter.clear();
    EXPECT_EQ (meter.getTruePeakDb(), -100.0f);
}

TEST (LoudnessMeter, BlocksAcrossStepsAndAMeterWithoutPeaksReadTheSame)
{
    // Blocks of any length run the same sums as blocks of one step, and a meter
    // that leaves the true peak out measures the same loudness.
    const std::vector<Segment> programme { { 3.3, -20.0, 1000.0 }, { 2.05, -36.0, 60.0 }, { 0.7, -300.0 }, { 4.1, -10.0, 5000.0, true, false } };
    LoudnessMeter steps;
    steps.prepare (fs, 2);
    feed (steps, programme);
    for (const int block : { 1234, 7, 4801 })
    {
        LoudnessMeter meter;
        meter.prepare (fs, 2, false);
        feed (meter, programme, 2, block, [] {});
        EXPECT_EQ (meter.momentaryLufs.load(), steps.momentaryLufs.load()) << block;
        EXPECT_EQ (meter.shortTermLufs.load(), steps.shortTermLufs.load()) << block;
        EXPECT_EQ (meter.getIntegratedLufs(), steps.getIntegratedLufs()) << block;
        EXPECT_EQ (meter.gatedBlockCount(), steps.gatedBlockCount()) << block;
        EXPECT_EQ (meter.getTruePeakDb(), -100.0f) << block;
    }
    EXPECT_NEAR (steps.getTruePeakDb(), -10.0f, 0.1f);
}

TEST (LoudnessMeter, APairReadsWhatEachMeterReadsAlone)
{
    // Two stereo programmes measured together (the output with its true peak,
    // the dry input without), their steps out of phase by a reset, read
    // exactly what each meter reads alone; a mono block falls back to alone.
    const int n = 96000, block = 700;
    juce::AudioBuffer<float> out (2, n), dry (2, n);
    juce::Random random (5);
    for (int i = 0; i < n; ++i)
    {
        const float swell = 0.2f + 0.7f * (float) (i % 30000) / 30000.0f;
        out.setSample (0, i, swell * (float) std::sin (0.071 * i));
        out.setSample (1, i, swell * (float) std::sin (0.013 * i + 0.4));
        dry.setSample (0, i, 0.5f * (random.nextFloat() - 0.5f));
        dry.setSample (1, i, 0.3f * (float) std::sin (0.2 * i));
    }
    LoudnessMeter pairOut, pairDry, aloneOut, aloneDry;
    pairOut.prepare (fs, 2);
    aloneOut.prepare (fs, 2);
    pairDry.prepare (fs, 2, false);
    aloneDry.prepare (fs, 2, false);
    for (int start = 0; start + block <= n; start += block)
    {
        if (start == 10 * block)
        {
            pairDry.requestReset();
            aloneDry.requestReset();
        }
        const juce::AudioBuffer<float> o (out.getArrayOfWritePointers(), 2, start, block), d (dry.getArrayOfWritePointers(), 2, start, block);
        LoudnessMeter::processPair (pairOut, o, pairDry, d);
        aloneOut.process (o);
        aloneDry.process (d);
    }
    const juce::AudioBuffer<float> mono (dry.getArrayOfWritePointers(), 1, 0, block);
    LoudnessMeter::processPair (pairOut, mono, pairDry, mono);
    aloneOut.process (mono);
    aloneDry.process (mono);
    for (const auto& [together, alone] : { std::pair { &pairOut, &aloneOut }, std::pair { &pairDry, &aloneDry } })
    {
        EXPECT_EQ (together->momentaryLufs.load(), alone->momentaryLufs.load());
        EXPECT_EQ (together->shortTermLufs.load(), alone->shortTermLufs.load());
        EXPECT_EQ (together->getIntegratedLufs(), alone->getIntegratedLufs());
        EXPECT_EQ (together->gatedBlockCount(), alone->gatedBlockCount());
        EXPECT_EQ (together->getTruePeakDb(), alone->getTruePeakDb());
    }
    EXPECT_GT (pairOut.getTruePeakDb(), -2.0f);
    EXPECT_EQ (pairDry.getTruePeakDb(), -100.0f);
}

TEST (LoudnessMeter, HeldTruePeakIsTheHighestOfEveryInterpolatedPoint)
{
    // Blocks that cannot raise the held peak skip the interpolation; the held
    // peak must still be the highest of all points, as a detector fed every
    // sample finds it. First a low sine sets the peak (its points lie on its
    // samples), then quieter music, then a sine at a quarter of the rate whose
    // samples stay below the held peak while its crests between them rise
    // above it, then a louder swell, in blocks of every size.
    LoudnessMeter meter;
    meter.prepare (fs, 2);
    vesk::dsp::TruePeakDetector reference;
    float highest = 0.0f;
    int sample = 0;
    const int sizes[] = { 512, 7, 64, 1, 3, 480, 11, 256 };
    const auto at = [] (int i) {
        const double t = i / fs;
        if (i < 20000)
            return 0.8 * std::sin (2.0 * std::numbers::pi * 100.0 * t);
        if (i < 40000)
            return 0.3 * std::sin (2.0 * std::numbers::pi * 997.0 * t);
        if (i < 60000)
            return (i / 2) % 2 == 0 ? 0.7 : -0.7;
        return (0.8 + 0.2 * (i - 60000) / 20000.0) * std::sin (2.0 * std::numbers::pi * 3000.0 * t);
    };
    for (int b = 0; sample < 80000; ++b)
    {
        const int n = sizes[b % 8];
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i, ++sample)
        {
            const auto l = (float) at (sample), r = (float) (0.5 * at (sample));
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, r);
            highest = std::max ({ highest, reference.push (0, l), reference.push (1, r) });
        }
        meter.process (buffer);
        ASSERT_FLOAT_EQ (meter.getTruePeakDb(), 20.0f * std::log10 (highest)) << "block " << b << " at " << sample;
    }
    EXPECT_GT (highest, 0.95f); // the crests between samples were found
}

TEST (LoudnessMeter, AChannellessBufferOnlyMovesTime)
{
    LoudnessMeter meter;
    meter.prepare (fs, 2);
    feed (meter, { { 1.0, -20.0 } });
    const float peak = meter.getTruePeakDb();
    const float shortTerm = meter.shortTermLufs;

    juce::AudioBuffer<float> none (0, 4800);
    for (int i = 0; i < 4; ++i)
        meter.process (none);
    EXPECT_EQ (meter.momentaryLufs, -100.0f); // four empty steps fill the momentary window
    EXPECT_LT (meter.shortTermLufs, shortTerm);
    EXPECT_EQ (meter.getTruePeakDb(), peak);
}

TEST (LoudnessMeter, ResetRequestFromAnotherThreadTakesEffectAtTheNextBlock)
{
    LoudnessMeter meter;
    meter.prepare (fs, 2);
    feed (meter, { { 2.0, -20.0 } });
    ASSERT_GT (meter.getGatedSeconds(), 0.0);

    std::thread other ([&] { meter.requestReset(); });
    other.join();
    EXPECT_GT (meter.getGatedSeconds(), 0.0); // nothing happens until the next block

    juce::AudioBuffer<float> empty (2, 0);
    meter.process (empty);
    EXPECT_EQ (meter.momentaryLufs, -100.0f);
    EXPECT_EQ (meter.shortTermLufs, -100.0f);
    EXPECT_EQ (meter.getIntegratedLufs(), -100.0f);
    EXPECT_EQ (meter.getGatedSeconds(), 0.0);
    EXPECT_EQ (meter.getTruePeakDb(), -100.0f);

    // It measures from scratch afterwards.
    feed (meter, { { 1.0, -30.0 } });
    EXPECT_NEAR (meter.getIntegratedLufs(), -30.0, 0.1);
    EXPECT_NEAR (meter.shortTermLufs, -30.0, 0.1);
}

TEST (LoudnessMeter, ProcessNeverAllocatesOrLocks)
{
    LoudnessMeter meter;
    meter.prepare (fs, 2);
    juce::AudioBuffer<float> b (2, 512);
    for (int i = 0; i < 512; ++i)
        b.setSample (0, i, b.getSample (1, i) * 0.0f + 0.3f * (float) std::sin (0.05 * i));

    vesk::testing::RealtimeGuard guard;
    for (int i = 0; i < 200; ++i)
    {
        if (i == 100)
            meter.requestReset();
        meter.process (b);
    }
    (void) meter.getIntegratedLufs();
    EXPECT_TRUE (guard.counts().clean());
}
