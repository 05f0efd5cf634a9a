/*
 * Measures PolyKeyEstimator one host block at a time on four seconds of a three-note chord with
 * noise, played in a loop. Besides the benchmark's average it times each block itself, because the
 * rare expensive blocks would vanish in a mean. The median shows the ordinary block and the worst
 * value the one to hold against the block's real-time budget.
 */
#include "dsp/PolyKeyEstimator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

// One call per host block: most blocks only fill the ring, one in every
// (hop / block) runs the frame analysis, which is the block that matters.
static void PolyKeyEstimatorPerBlock (benchmark::State& state)
{
    const double fs = (double) state.range (0);
    const int block = (int) state.range (1);

    vesk::dsp::PolyKeyEstimator estimator;
    estimator.prepare (fs);

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    std::vector<float> audio ((size_t) (fs * 4.0));
    for (size_t i = 0; i < audio.size(); ++i)
    {
        const double t = (double) i / fs;
        audio[i] = (float) (0.2 * std::sin (2 * std::numbers::pi * 220.0 * t) + 0.1 * std::sin (2 * std::numbers::pi * 277.18 * t)
                            + 0.1 * std::sin (2 * std::numbers::pi * 329.63 * t))
                   + noise (rng);
    }

    std::vector<double> blockNs;
    // Room for 1,048,576 timings is reserved up front and recording stops when it is full, so the
    // vector never reallocates during the run.
    blockNs.reserve (1 << 20);
    size_t pos = 0;
    for (auto _ : state)
    {
        // Returns to the start when a whole block no longer fits. At 44.1 kHz 344 blocks of 512
        // fit into 176,400 samples, and the last 272 are not used.
        if (pos + (size_t) block > audio.size())
            pos = 0;
        const auto t0 = std::chrono::steady_clock::now();
        estimator.process (audio.data() + pos, block);
        const auto t1 = std::chrono::steady_clock::now();
        pos += (size_t) block;
        if (blockNs.size() < blockNs.capacity())
            blockNs.push_back (std::chrono::duration<double, std::nano> (t1 - t0).count());
    }
    benchmark::DoNotOptimize (estimator.estimate());

    if (! blockNs.empty())
    {
        std::sort (blockNs.begin(), blockNs.end());
        state.counters["median_ns"] = blockNs[blockNs.size() / 2];
        state.counters["worst_ns"] = blockNs.back();
        // The time the block lasts as audio: 512 samples at 48 kHz give about 10.7 million ns.
        state.counters["block_budget_ns"] = 1e9 * block / fs;
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * block);
}
BENCHMARK (PolyKeyEstimatorPerBlock)
    ->Args ({ 44100, 512 })
    ->Args ({ 48000, 512 })
    ->Args ({ 96000, 512 })
    ->Args ({ 48000, 64 })
    ->MinTime (2.0);
