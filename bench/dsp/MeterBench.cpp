#include "BenchSupport.h"

#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakDetector.h"

namespace
{
void loudnessMeter (benchmark::State& state)
{
    const int n = (int) state.range (0);
    vesk::dsp::LoudnessMeter meter;
    meter.prepare (vesk::bench::sampleRate, 2);
    const auto block = vesk::bench::noiseBlock (n);
    for (auto _ : state)
    {
        meter.process (block);
        benchmark::DoNotOptimize (meter.momentaryLufs.load (std::memory_order_relaxed));
    }
    vesk::bench::reportPerSample (state, n);
}

void truePeakDetector (benchmark::State& state)
{
    const int n = (int) state.range (0);
    vesk::dsp::TruePeakDetector detector;
    const auto block = vesk::bench::noiseBlock (n);
    for (auto _ : state)
    {
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                peak = std::max (peak, detector.push (c, block.getSample (c, i)));
        benchmark::DoNotOptimize (peak);
    }
    vesk::bench::reportPerSample (state, n);
}
} // namespace

// Meters have no settings to glide; they are measured steady only.
BENCHMARK (loudnessMeter)->Apply (vesk::bench::blockSizes);
BENCHMARK (truePeakDetector)->Apply (vesk::bench::blockSizes);
