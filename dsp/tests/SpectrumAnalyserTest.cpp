#include "dsp/SpectrumAnalyser.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using vesk::dsp::SpectrumAnalyser;
namespace sig = vesk::dsp::test;

namespace
{
// Pushes samples in host-sized blocks and runs one update at the end.
void push (SpectrumAnalyser& a, const juce::AudioBuffer<float>& b, int block = 512)
{
    for (int start = 0; start < b.getNumSamples(); start += block)
    {
        const juce::AudioBuffer<float> part (const_cast<float* const*> (b.getArrayOfReadPointers()), b.getNumChannels(), start,
                                             std::min (block, b.getNumSamples() - start));
        a.pushSamples (part);
    }
}

// Pink noise by Paul Kellet's filter bank on white noise (flat per octave within
// a fraction of a dB above 10 Hz).
juce::AudioBuffer<float> pinkNoise (int samples)
{
    juce::AudioBuffer<float> b (1, samples);
    juce::Random random (11);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (int i = 0; i < samples; ++i)
    {
        const double white = random.nextFloat() * 2.0 - 1.0;
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        b.setSample (0, i, (float) ((b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362) * 0.05));
        b6 = white * 0.115926;
    }
    return b;
}
} // namespace

TEST (SpectrumAnalyser, BandBins)
{
    SpectrumAnalyser a;
    a.prepare (48000.0);
    struct Case
    {
        int band, first, last;
    };
    for (const auto& c : { Case { 0, 6, 7 }, Case { 3, 12, 15 }, Case { 17, 305, 383 }, Case { 30, 6131, 7723 } })
    {
        EXPECT_EQ (a.bands()[(size_t) c.band].firstBin, c.first) << c.band;
        EXPECT_EQ (a.bands()[(size_t) c.band].lastBin, c.last) << c.band;
    }
    EXPECT_NEAR (SpectrumAnalyser::bandCentreHz (0), 19.69, 0.01);
    EXPECT_NEAR (SpectrumAnalyser::bandCentreHz (30), 20158.74, 0.01);

    // At 8 kHz the top bands lie above half the rate: limited at bin 8191.
    a.prepare (8000.0);
    EXPECT_EQ (a.bands()[30].firstBin, 8191);
    EXPECT_EQ (a.bands()[30].lastBin, 8191);
    EXPECT_EQ (a.bands()[29].lastBin, 8191);
}

TEST (SpectrumAnalyser, FifoSizeFollowsTheRate)
{
    SpectrumAnalyser a;
    for (auto [rate, size] : { std::pair { 44100.0, 65536 }, std::pair { 48000.0, 65536 }, std::pair { 96000.0, 131072 } })
    {
        a.prepare (rate);
        EXPECT_EQ (a.getFifoSize(), size) << rate;
    }
}

TEST (SpectrumAnalyser, FullScaleSineReadsMinus3dBInItsBand)
{
    SpectrumAnalyser a;
    a.prepare (48000.0);
    auto b = sig::sine (2, 16384, 48000.0, 1000.0, 1.0);
    push (a, b);
    EXPECT_EQ (a.update(), 16384);
    // The 50 ms rise covers all but 0.1 % of the way from -100 dB in one window.
    EXPECT_NEAR (a.bandsDb[17], -3.01f + (-100.0f + 3.01f) * std::exp (-16384.0f / 2400.0f), 0.01f);
    sig::fillSine (b, 48000.0, 1000.0, 1.0, 16384); // the tone goes on
    push (a, b);
    a.update();
    EXPECT_NEAR (a.bandsDb[17], -3.01f, 0.1f);
    EXPECT_LT (a.bandsDb[14], -60.0f); // two thirds of an octave away
    EXPECT_LT (a.bandsDb[20], -60.0f);

    // An empty FIFO changes nothing.
    const float before = a.bandsDb[17];
    EXPECT_EQ (a.update(), 0);
    EXPECT_EQ (a.bandsDb[17], before);
}

TEST (SpectrumAnalyser, PinkNoiseIsFlatAcrossBands)
{
    SpectrumAnalyser a;
    a.prepare (48000.0);
    push (a, pinkNoise (16384 * 4));
    a.update();

    // Bands wide enough for a steady estimate (from about 100 Hz up) lie within a
    // couple of dB of each other; the bottom and top halves agree on average.
    std::vector<float> levels;
    for (int band = 10; band < 31; ++band)
        levels.push_back (a.bandsDb[(size_t) band]);
    const auto [lowest, highest] = std::minmax_element (levels.begin(), levels.end());
    EXPECT_LT (*highest - *lowest, 4.0f);
    double low = 0.0, high = 0.0;
    for (int i = 0; i < 10; ++i)
    {
        low += levels[(size_t) i] / 10.0;
        high += levels[levels.size() - 1 - (size_t) i] / 10.0;
    }
    EXPECT_NEAR (low, high, 1.0);
}

TEST (SpectrumAnalyser, MonoSumAndDroppedOverflow)
{
    // Opposite channels cancel in the mono sum.
    SpectrumAnalyser a;
    a.prepare (48000.0);
    auto b = sig::sine (2, 16384, 48000.0, 1000.0, 0.5);
    b.applyGain (1, 0, 16384, -1.0f);
    push (a, b);
    a.update();
    EXPECT_EQ (a.bandsDb[17], -100.0f);

    // More than the FIFO holds: the rest of the block is dropped, nothing breaks.
    auto lots = sig::sine (1, 100000, 48000.0, 1000.0, 0.5);
    a.pushSamples (lots);
    EXPECT_EQ (a.update(), 65535);
    juce::AudioBuffer<float> none (0, 512);
    a.pushSamples (none);
    EXPECT_EQ (a.update(), 0);
}

TEST (SpectrumAnalyser, WriterAndReaderRunConcurrently)
{
    SpectrumAnalyser a;
    a.prepare (48000.0);
    std::atomic<bool> done { false };
    std::thread reader ([&] {
        while (! done.load())
            a.update();
        a.update();
    });
    auto block = sig::sine (2, 512, 48000.0, 1000.0, 1.0);
    for (int i = 0; i < 400; ++i)
    {
        sig::fillSine (block, 48000.0, 1000.0, 1.0, 512LL * i);
        a.pushSamples (block);
        if (i % 50 == 0)
            std::this_thread::yield();
    }
    done.store (true);
    reader.join();
    a.update();
    EXPECT_NEAR (a.bandsDb[17], -3.01f, 0.5f);
}
