// Phrase detection of a 3-minute vocal: the front end every vocal planner runs.
#include "brain/moves/PhraseDetection.h"

#include "testing/SungPhrases.h"

#include <benchmark/benchmark.h>

namespace
{
void detectThreeMinutes (benchmark::State& state)
{
    constexpr double fs = 48000.0;
    std::vector<vesk::testing::SungPhrase> phrases;
    for (double t = 0.5; t < 178.0; t += 2.5)
        phrases.push_back ({ t, 1.8, 180.0 + 20.0 * std::fmod (t, 3.0), 0.1 });
    static const auto vocal = vesk::testing::sungPhrases (phrases, fs, 180.0);
    size_t found = 0;
    for (auto _ : state)
    {
        const auto result = vesk::brain::analysis::detectPhrases (vocal.data(), (std::int64_t) vocal.size(), fs, { 0.25, 0.2 });
        found = result.size();
        benchmark::DoNotOptimize (result);
    }
    state.counters["phrases"] = (double) found;
    state.counters["audio_seconds"] = 180.0;
}
} // namespace

BENCHMARK (detectThreeMinutes)->Unit (benchmark::kMillisecond);
