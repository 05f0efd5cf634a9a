// Beat tracking of a 3-minute beat, and the accent plan of a 3-minute vocal over
// it (which tracks that beat once more), in the same run so the two compare.
#include "brain/moves/Accent.h"
#include "brain/moves/Beat.h"

#include "testing/BeatLoops.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double fs = 48000.0;
constexpr double seconds = 180.0;

const std::vector<float>& beat()
{
    // Built on the first call and shared by both benchmarks, which fetch it before their timed
    // loops so that synthesis is not measured.
    static const auto loop = vesk::testing::drumLoop ({ 96.0, 0.2, seconds, 4, { 1.0f, 0, 0, 0, 1.0f, 0, 0, 0 },
                                                        { 0, 0, 0.03f, 0, 0, 0, 0.03f, 0 }, {}, 0.01f },
                                                      fs);
    return loop;
}

const std::vector<float>& vocal()
{
    static const auto sung = []
    {
        std::vector<vesk::testing::SungSyllable> syllables;
        // Lines start at 1, 6, 11 and so on up to 171 s; 176 fails because 176 + 4 is not below
        // 180. Each holds 12 syllables, at offsets 0 to 3.3 s, which makes 420 in all.
        for (double line = 1.0; line + 4.0 < seconds; line += 5.0)
            for (double at = 0.0; at < 3.5; at += 0.3)
                syllables.push_back ({ line + at, 0.2, 200.0 + 10.0 * at, 0.3f, 0.02 });
        return vesk::testing::sungSyllables (syllables, fs, seconds);
    }();
    return sung;
}

void trackThreeMinutes (benchmark::State& state)
{
    const auto& b = beat();
    double bpm = 0.0;
    for (auto _ : state)
    {
        const auto t = vesk::brain::beat::track (b, fs, 4, 96.0);
        // Kept outside the loop so the counter can report the last iteration's result.
        bpm = t.bpm;
        benchmark::DoNotOptimize (t);
    }
    state.counters["bpm"] = bpm;
    state.counters["audio_seconds"] = seconds;
}

void planThreeMinutes (benchmark::State& state)
{
    const auto& b = beat();
    const auto& v = vocal();
    // The bar length in samples: 4 * 60 / 96 * 48000 = 120000, or 2.5 s. The 96 must match the
    // tempo given to the drum loop, or the grid drifts off the beat.
    const vesk::brain::moves::Grid grid { fs, 4 * 60.0 / 96.0 * fs, 0.0 };
    size_t hits = 0;
    for (auto _ : state)
    {
        const auto p = vesk::brain::accent::plan (v, b, grid, 8, vesk::brain::accent::Where::BeatAccents, 2.5);
        hits = p.hits.size();
        benchmark::DoNotOptimize (p);
    }
    state.counters["hits"] = (double) hits;
}
} // namespace

BENCHMARK (trackThreeMinutes)->Unit (benchmark::kMillisecond);
BENCHMARK (planThreeMinutes)->Unit (benchmark::kMillisecond);
