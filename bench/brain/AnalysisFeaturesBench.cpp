// Bar features and content classification of three minutes at 48 kHz, and the
// classification of eight such tracks on all threads against one.
#include "brain/analysis/AnalysisContent.h"
#include "brain/analysis/AnalysisFeatures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::analysis;

constexpr double rate = 48000.0;
constexpr double seconds = 180.0;

BarGrid songGrid()
{
    BarGrid g;
    g.sampleRate = rate;
    g.bpm = 120.0;
    g.samplesPerBeat = rate * 60.0 / g.bpm;
    g.barSamples = 4.0 * g.samplesPerBeat;
    return g;
}

// Sung-like phrases (a harmonic tone with vibrato, 4 s on, 1 s off) over three minutes.
const TimelineAudio& song()
{
    static const TimelineAudio audio = [] {
        TimelineAudio t;
        t.samples.assign ((size_t) (rate * seconds), 0.0f);
        double phase = 0.0;
        for (size_t i = 0; i < t.samples.size(); ++i)
        {
            const double time = (double) i / rate;
            const double hz = 220.0 * std::exp2 (0.02 * std::sin (2.0 * std::numbers::pi * 5.0 * time));
            phase += 2.0 * std::numbers::pi * hz / rate;
            if (std::fmod (time, 5.0) < 4.0)
                t.samples[i] = (float) (0.2 * (std::sin (phase) + 0.5 * std::sin (2 * phase) + 0.3 * std::sin (3 * phase)));
        }
        t.covered = { { 0, t.end() } };
        return t;
    }();
    return audio;
}

void BM_ExtractBarFeatures (benchmark::State& state)
{
    const auto& audio = song();
    const auto grid = songGrid();
    for (auto _ : state)
        benchmark::DoNotOptimize (extractBarFeatures (audio, grid).numBars);
    state.counters["audio_s"] = seconds;
}
BENCHMARK (BM_ExtractBarFeatures)->Unit (benchmark::kMillisecond);

// Arg 0: tracks; arg 1: 1 for one thread, 0 for the machine's threads.
void BM_ClassifyContent (benchmark::State& state)
{
    const auto& audio = song();
    const auto grid = songGrid();
    const InstanceInfo info { "v", 0, "Lead Vox", false, 0 };
    std::vector<ContentSource> sources;
    for (int i = 0; i < state.range (0); ++i)
        sources.push_back ({ info, audio });
    FixedThreadCount threads (state.range (1) == 1 ? 1u : std::max (1u, std::thread::hardware_concurrency()));
    for (auto _ : state)
        benchmark::DoNotOptimize (classifyContent (sources, grid, threads).size());
    state.counters["threads"] = threads.threads;
    state.counters["audio_s"] = seconds * (double) sources.size();
}
BENCHMARK (BM_ClassifyContent)->Args ({ 1, 1 })->Args ({ 8, 1 })->Args ({ 8, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
