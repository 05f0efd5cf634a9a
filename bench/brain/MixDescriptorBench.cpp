// Describing three minutes of a mix against one frame analysis of the same
// buffer, and the health measure against describing plus the vocal-over-beat
// measure one after the other.
#include "brain/mix/MixDescriptor.h"
#include "brain/mix/MixHealth.h"
#include "brain/mix/SpectralFrames.h"
#include "brain/tests/mix/MixSignals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

namespace
{
using namespace vesk::brain;

// Pink noise with clicks and decaying noise bursts, so every measuring path runs.
const mix::StereoBuffer& song (double rate)
{
    // One buffer is kept per sample rate for the whole run. A std::map leaves its elements in
    // place when others are added, so the references handed out earlier stay valid.
    static std::map<double, mix::StereoBuffer> songs;
    auto& s = songs[rate];
    // Looking up a new rate inserts an empty buffer, so an empty left channel means this rate has
    // yet to be built.
    if (s.left.empty())
    {
        const auto n = (std::size_t) (rate * 180.0);
        s.sampleRate = rate;
        s.left = mixtest::pink (n, 5);
        s.right = mixtest::pink (n, 6);
        std::mt19937 rng (9);
        std::normal_distribution<float> white (0.0f, 0.3f);
        for (std::size_t at = (std::size_t) (0.3 * rate); at + (std::size_t) rate < n; at += (std::size_t) (2.0 * rate))
        {
            for (std::size_t i = 0; i < (std::size_t) (0.5 * rate); ++i)
            {
                // The burst falls by a factor of 1000 (60 dB) in 0.4 s: at i / rate = 0.4 the
                // exponent is -3. By the end of the half second it is 75 dB down, so cutting it
                // off there leaves no audible step.
                const auto v = white (rng) * (float) std::pow (10.0, -3.0 * (double) i / rate / 0.4);
                // Both channels get the same value, so the bursts sit in the centre.
                s.left[at + i] += v;
                s.right[at + i] += v;
            }
            for (std::size_t k = 0; k < 8; ++k)
                s.left[at + (std::size_t) rate + k * (std::size_t) (0.25 * rate) / 2] += 0.8f;
        }
    }
    return s;
}

// A steady 440 Hz tone, the same in both channels, cached per rate in the same way as song().
const mix::StereoBuffer& vocal (double rate)
{
    static std::map<double, mix::StereoBuffer> vocals;
    auto& v = vocals[rate];
    if (v.left.empty())
    {
        v.sampleRate = rate;
        v.left = mixtest::sine (440.0, rate, (std::size_t) (rate * 180.0), 0.2);
        v.right = v.left;
    }
    return v;
}

// The argument is the sample rate. The song is fetched before the loop, so building it is not
// timed.
void Describe (benchmark::State& state)
{
    const auto& s = song ((double) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (mix::describe (s));
}

void FramesWithSibilance (benchmark::State& state)
{
    const auto& s = song ((double) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (mix::analyseFrames (s.left.data(), s.right.data(), s.left.size(), s.sampleRate, true));
}

// The song serves both as the mix and as the beat, so the vocal-over-beat part has the same inputs
// as in DescribeThenVocalOverBeat. Both must stay alike for the two times to be comparable.
void HealthMeasure (benchmark::State& state)
{
    const auto& s = song ((double) state.range (0));
    const auto& v = vocal ((double) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (health::measure (s, &v, &s));
}

void DescribeThenVocalOverBeat (benchmark::State& state)
{
    const auto& s = song ((double) state.range (0));
    const auto& v = vocal ((double) state.range (0));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (mix::describe (s));
        benchmark::DoNotOptimize (mix::vocalToBeatDb (v, s));
    }
}
} // namespace

// Wall time is reported because the library's CPU time covers the main thread only and would miss
// work done on other threads. At 96000 the buffer holds 17,280,000 frames per channel, against
// 7,938,000 at 44100.
BENCHMARK (Describe)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (FramesWithSibilance)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (HealthMeasure)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (DescribeThenVocalOverBeat)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
