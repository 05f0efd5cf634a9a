#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk::bench
{
constexpr double sampleRate = 48000.0;

// A stereo block of noise at about -12 dBFS.
inline juce::AudioBuffer<float> noiseBlock (int samples, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random random (42);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

// Reports the time per sample frame (all channels), shown in seconds with an SI prefix.
inline void reportPerSample (benchmark::State& state, int blockSize)
{
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["per_sample"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * blockSize,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The block sizes every kernel is measured at.
inline void blockSizes (benchmark::internal::Benchmark* b)
{
    for (int n : { 64, 512, 1024 })
        b->Arg (n);
}
} // namespace vesk::bench
