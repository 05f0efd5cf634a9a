#include "dsp/Space.h"

#include <benchmark/benchmark.h>

#include <cmath>

// Space per sample at 48 kHz, 512-sample stereo blocks: arg 0 = reverb send,
// arg 1 = delay send (percent); a send of 0 costs nothing.
static void SpacePerSample (benchmark::State& state)
{
    constexpr int block = 512;
    vesk::dsp::Space space;
    space.prepare (48000.0, block, 2);
    vesk::dsp::Space::Params p;
    p.reverbMix = (float) state.range (0);
    p.delayMix = (float) state.range (1);
    p.pingPong = true;
    space.setParams (p, true);

    // As in a host's audio callback, denormals are flushed to zero.
    juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> source (2, block), buffer (2, block);
    for (int i = 0; i < block; ++i)
    {
        source.setSample (0, i, 0.1f * std::sin (0.05f * (float) i));
        source.setSample (1, i, 0.1f * std::cos (0.031f * (float) i));
    }
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        space.process (buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * block);
    state.counters["time_per_sample"] = benchmark::Counter ((double) block, benchmark::Counter::kIsIterationInvariantRate
                                                                                | benchmark::Counter::kInvert);
}
BENCHMARK (SpacePerSample)->Args ({ 0, 0 })->Args ({ 30, 0 })->Args ({ 0, 30 })->Args ({ 30, 30 });
