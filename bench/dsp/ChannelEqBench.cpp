/*
 * Measures the cost of ChannelEq per sample on 48 kHz stereo noise, in its default layout and in
 * its master layout. Each benchmark prepares the equaliser, applies its first settings at once,
 * and then processes one block per pass. The steady variants leave the settings alone, while the
 * others change them before every block, so the difference between the two is the cost of moving
 * parameters.
 */
#include "BenchSupport.h"

#include "dsp/ChannelEq.h"

#include <cmath>

namespace
{
vesk::dsp::ChannelEq::Params busy()
{
    vesk::dsp::ChannelEq::Params p;
    p.highPassHz = 80; p.lowShelfDb = 3; p.peakDb = -4; p.peak2Db = 2; p.highShelfDb = 1.5f;
    return p;
}

void channelEq (benchmark::State& state, bool gliding)
{
    const int n = (int) state.range (0);
    vesk::dsp::ChannelEq eq;
    eq.prepare (vesk::bench::sampleRate, 2);
    auto a = busy(), b = busy();
    b.peakHz = 2000; b.peakDb = 5; b.lowShelfDb = -2; b.highShelfHz = 6000; b.peak2Q = 3;
    eq.setParams (a, true);
    auto block = vesk::bench::noiseBlock (n);
    bool flip = false;
    for (auto _ : state)
    {
        // At 48 kHz 30 ms is 1440 samples, more than the largest block of 1024, so a new glide
        // starts before the last one can finish.
        if (gliding)
            eq.setParams ((flip = ! flip) ? b : a, false); // a fresh 30 ms glide every block
        eq.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
    vesk::bench::reportPerSample (state, n);
}

// The master layout as automation drives it: the low shelf's and the peak's
// gains moving a little every block, the high shelf shaping at rest.
void masterEq (benchmark::State& state, bool gliding)
{
    const int n = (int) state.range (0);
    vesk::dsp::ChannelEq eq;
    eq.prepare (vesk::bench::sampleRate, 2, vesk::dsp::ChannelEq::master);
    vesk::dsp::ChannelEq::Params p;
    p.lowShelfDb = 2; p.peakDb = -3; p.highShelfDb = 1;
    eq.setParams (p, true);
    auto block = vesk::bench::noiseBlock (n);
    float step = 0.02f;
    for (auto _ : state)
    {
        if (gliding)
        {
            // Turns the direction around once the low shelf passes 6 dB either way. The peak takes
            // the opposite step, so the two gains keep adding up to about -1 dB, from 2 and -3 at
            // the start.
            if (std::abs (p.lowShelfDb) > 6.0f)
                step = -step;
            p.lowShelfDb += step;
            p.peakDb -= step;
            eq.setParams (p, false);
        }
        eq.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
    vesk::bench::reportPerSample (state, n);
}
} // namespace

BENCHMARK_CAPTURE (masterEq, steady, false)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (masterEq, automated, true)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (channelEq, steady, false)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (channelEq, gliding, true)->Apply (vesk::bench::blockSizes);
