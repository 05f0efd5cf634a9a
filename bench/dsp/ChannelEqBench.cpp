#include "BenchSupport.h"

#include "dsp/ChannelEq.h"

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
        if (gliding)
            eq.setParams ((flip = ! flip) ? b : a, false); // a fresh 30 ms glide every block
        eq.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
    vesk::bench::reportPerSample (state, n);
}
} // namespace

BENCHMARK_CAPTURE (channelEq, steady, false)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (channelEq, gliding, true)->Apply (vesk::bench::blockSizes);
