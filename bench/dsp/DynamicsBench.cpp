/*
 * Measures the per-sample cost of the dynamics, saturation and stereo width processors on 48 kHz
 * stereo noise. Each benchmark prepares one processor, sets it up where it has settings, and runs
 * it in place on the same block in every pass. Where there is a gliding variant, it switches
 * between two settings before each block, which keeps the smoothing at work, while the steady
 * variant shows the cost at rest. The limiter is given no settings and has a single variant.
 */
#include "BenchSupport.h"

#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/Limiter.h"
#include "dsp/NoiseGate.h"
#include "dsp/Saturator.h"
#include "dsp/StereoWidth.h"

namespace
{
using vesk::bench::noiseBlock;
using vesk::bench::reportPerSample;
using vesk::bench::sampleRate;

void compressor (benchmark::State& state, bool gliding)
{
    const int n = (int) state.range (0);
    vesk::dsp::Compressor k;
    k.prepare (sampleRate);
    vesk::dsp::Compressor::Params a, b;
    a.thresholdDb = -20; a.ratio = 4;
    b.thresholdDb = -14; b.ratio = 3; b.makeupDb = 2;
    k.setParams (a, true);
    auto block = noiseBlock (n);
    // flip is inverted before it is used, so the first gliding pass already selects b. Starting
    // with a, which is in force from the setup, would change nothing in that pass.
    bool flip = false;
    for (auto _ : state)
    {
        if (gliding)
            k.setParams ((flip = ! flip) ? b : a, false);
        k.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
    reportPerSample (state, n);
}

void limiter (benchmark::State& state)
{
    const int n = (int) state.range (0);
    vesk::dsp::Limiter k;
    k.prepare (sampleRate, 2);
    auto block = noiseBlock (n);
    // The noise peaks at about 0.25, so this brings it up to about full scale.
    block.applyGain (4.0f); // over the ceiling
    for (auto _ : state)
    {
        k.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
        // The limiter works in place, so the next pass receives its output. Raising it by a tenth,
        // about 0.8 dB, pushes the level up again and keeps the limiter from running on a signal
        // it has already brought down.
        block.applyGain (1.1f);
    }
    reportPerSample (state, n);
}

void noiseGate (benchmark::State& state, bool gliding)
{
    const int n = (int) state.range (0);
    vesk::dsp::NoiseGate k;
    k.prepare (sampleRate);
    vesk::dsp::NoiseGate::Params a, b;
    a.enabled = true; a.thresholdDb = -30;
    // b starts as a copy of a and must be taken after a is filled in. The two then share the
    // enabled flag and the threshold, and the range is the only value set apart.
    b = a; b.rangeDb = 40;
    k.setParams (a, true);
    auto block = noiseBlock (n);
    bool flip = false;
    for (auto _ : state)
    {
        if (gliding)
            k.setParams ((flip = ! flip) ? b : a, false);
        k.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
    reportPerSample (state, n);
}

void deEsser (benchmark::State& state, bool gliding)
{
    const int n = (int) state.range (0);
    vesk::dsp::DeEsser k;
    k.prepare (sampleRate);
    k.setParams (6500.0f, 60.0f, true);
    auto block = noiseBlock (n);
    bool flip = false;
    for (auto _ : state)
    {
        if (gliding)
        {
            flip = ! flip;
            // Both arguments move together, so each gliding block has two changing values to
            // follow.
            k.setParams (flip ? 5000.0f : 7000.0f, flip ? 40.0f : 70.0f, false);
        }
        k.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
    reportPerSample (state, n);
}

void saturator (benchmark::State& state, bool gliding)
{
    const int n = (int) state.range (0);
    vesk::dsp::Saturator k;
    // Unlike the other processors here, this one is also told the block size, so it has to be
    // prepared with the same n that is processed below.
    k.prepare (sampleRate, n, 2);
    k.setDrive (50.0f, true);
    auto block = noiseBlock (n);
    bool flip = false;
    for (auto _ : state)
    {
        if (gliding)
            k.setDrive ((flip = ! flip) ? 30.0f : 70.0f, false);
        k.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
    reportPerSample (state, n);
}

void stereoWidth (benchmark::State& state, bool gliding)
{
    const int n = (int) state.range (0);
    vesk::dsp::StereoWidth k;
    k.prepare (sampleRate);
    // The start value is neither of the two gliding targets, so the first gliding block has a real
    // change to make: from 140 to 60.
    k.setWidth (140.0f, true);
    auto block = noiseBlock (n);
    bool flip = false;
    for (auto _ : state)
    {
        if (gliding)
            k.setWidth ((flip = ! flip) ? 60.0f : 160.0f, false);
        k.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
    reportPerSample (state, n);
}
} // namespace

// The captured name becomes part of the benchmark's name, as in compressor/steady/64, so the two
// variants can be filtered and compared by block size.
BENCHMARK_CAPTURE (compressor, steady, false)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (compressor, gliding, true)->Apply (vesk::bench::blockSizes);
BENCHMARK (limiter)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (noiseGate, steady, false)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (noiseGate, gliding, true)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (deEsser, steady, false)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (deEsser, gliding, true)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (saturator, steady, false)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (saturator, gliding, true)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (stereoWidth, steady, false)->Apply (vesk::bench::blockSizes);
BENCHMARK_CAPTURE (stereoWidth, gliding, true)->Apply (vesk::bench::blockSizes);
