// Vocal balance planning of a 3.5-minute song with six vocals (two leads, their
// doubles and two adlibs) on 100 ms blocks; the rounds the solve used are reported.
#include "brain/moves/Balance.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
void planSixVocals (benchmark::State& state)
{
    constexpr double fs = 48000.0;
    constexpr double seconds = 210.0;
    const auto blocks = (std::size_t) (seconds * 10.0);
    std::mt19937 random (7);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    std::vector<double> beat (blocks);
    for (auto& e : beat)
        e = std::pow (10.0, -1.5 - 0.3 * unit (random));

    // Leads alternate by 8-bar stretches with some overlap; doubles follow their
    // lead; adlibs drop in here and there.
    const double barSeconds = 2.0;
    auto sung = [&] (double level, auto&& when) {
        std::vector<double> series (blocks, 0.0);
        for (std::size_t k = 0; k < blocks; ++k)
        {
            const double t = (double) k * 0.1;
            if (when (t) && std::fmod (t, 2.7) > 0.4)
                series[k] = std::pow (10.0, level - 0.4 * unit (random));
        }
        return series;
    };
    const auto leadA = [&] (double t) { return std::fmod (t, 32.0) < 18.0; };
    const auto leadB = [&] (double t) { return std::fmod (t, 32.0) >= 14.0; };
    const auto adlib = [&] (double t) { return std::fmod (t, 11.0) < 2.0; };

    using vesk::brain::balance::Kind;
    std::vector<vesk::brain::balance::Vocal> vocals {
        { "a", "Lead A", Kind::Lead, sung (-2.0, leadA) },   { "b", "Lead B", Kind::Lead, sung (-2.3, leadB) },
        { "c", "Double A", Kind::Double, sung (-2.5, leadA) }, { "d", "Double B", Kind::Double, sung (-2.2, leadB) },
        { "e", "Adlib 1", Kind::Adlib, sung (-2.4, adlib) },  { "f", "Adlib 2", Kind::Adlib, sung (-1.9, adlib) },
    };
    vesk::brain::balance::Config config;
    config.sampleRate = fs;
    config.barSamples = barSeconds * fs;

    int rounds = 0;
    for (auto _ : state)
    {
        const auto plan = vesk::brain::balance::plan (vocals, beat, config);
        rounds = plan.rounds;
        benchmark::DoNotOptimize (plan);
    }
    state.counters["rounds"] = rounds;
    state.counters["songSeconds"] = seconds;
}
BENCHMARK (planSixVocals)->Unit (benchmark::kMillisecond);
} // namespace
