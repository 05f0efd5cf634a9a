/*
 * Measures the meters and the spectrum analyser on 48 kHz stereo noise. Most of the benchmarks
 * feed one block per pass and read a result back so that the work cannot be optimised away. The
 * true peak detector is timed both sample by sample and by whole blocks, which shows what the
 * block path gains. The spectrum is split into its two halves, pushing samples and updating, and
 * each half keeps the other outside its timing.
 */
#include "BenchSupport.h"

#include "dsp/LevelMeter.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/SpectrumAnalyser.h"
#include "dsp/TruePeakDetector.h"

#include <vector>

namespace
{
void loudnessMeter (benchmark::State& state)
{
    const int n = (int) state.range (0);
    vesk::dsp::LoudnessMeter meter;
    meter.prepare (vesk::bench::sampleRate, 2);
    // The block is const and the meter only reads it, so each pass measures the same input.
    const auto block = vesk::bench::noiseBlock (n);
    for (auto _ : state)
    {
        meter.process (block);
        benchmark::DoNotOptimize (meter.momentaryLufs.load (std::memory_order_relaxed));
    }
    vesk::bench::reportPerSample (state, n);
}

// The master's pair: the limited output (its true peak measured) and the dry
// input (loudness only), K-weighted in one pass.
void loudnessMeterPair (benchmark::State& state)
{
    const int n = (int) state.range (0);
    vesk::dsp::LoudnessMeter output, dry;
    output.prepare (vesk::bench::sampleRate, 2);
    dry.prepare (vesk::bench::sampleRate, 2, false);
    const auto input = vesk::bench::noiseBlock (n);
    auto limited = input;
    vesk::dsp::Limiter limiter;
    limiter.prepare (vesk::bench::sampleRate, 2);
    // Each round starts from the same loud input while the limiter keeps its state, so the block
    // kept from the fourth round comes from a limiter that is already running and not from its
    // first moments. All of this happens before timing starts.
    for (int i = 0; i < 4; ++i)
    {
        limited.makeCopyOf (input);
        limited.applyGain (4.0f); // over the ceiling
        limiter.process (limited);
    }
    for (auto _ : state)
    {
        vesk::dsp::LoudnessMeter::processPair (output, limited, dry, input);
        benchmark::DoNotOptimize (output.momentaryLufs.load (std::memory_order_relaxed));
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
        // Collecting the maximum makes use of each returned value, so no push can be dropped by
        // the compiler.
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                peak = std::max (peak, detector.push (c, block.getSample (c, i)));
        benchmark::DoNotOptimize (peak);
    }
    vesk::bench::reportPerSample (state, n);
}

// The block path the limiter and the loudness meter take.
void truePeakDetectorBlocks (benchmark::State& state)
{
    const int n = (int) state.range (0);
    vesk::dsp::TruePeakDetector detector;
    const auto block = vesk::bench::noiseBlock (n);
    std::vector<float> peaks ((size_t) n);
    for (auto _ : state)
    {
        // Both channels use the same peaks array, so it needs room for n values, not 2 * n.
        for (int c = 0; c < 2; ++c)
            detector.process (c, block.getReadPointer (c), n, peaks.data());
        benchmark::DoNotOptimize (peaks.data());
    }
    vesk::bench::reportPerSample (state, n);
}

void levelMeter (benchmark::State& state)
{
    const int n = (int) state.range (0);
    vesk::dsp::LevelMeter meter;
    meter.prepare (vesk::bench::sampleRate);
    const auto block = vesk::bench::noiseBlock (n);
    for (auto _ : state)
    {
        meter.process (block);
        benchmark::DoNotOptimize (meter.rmsDb.load (std::memory_order_relaxed));
    }
    vesk::bench::reportPerSample (state, n);
}

// The audio thread's share of the spectrum: the mono sum into the FIFO (drained
// outside the timing so it never fills).
void spectrumPush (benchmark::State& state)
{
    const int n = (int) state.range (0);
    vesk::dsp::SpectrumAnalyser analyser;
    analyser.prepare (vesk::bench::sampleRate);
    const auto block = vesk::bench::noiseBlock (n);
    int pushed = 0;
    for (auto _ : state)
    {
        analyser.pushSamples (block);
        // Counts samples since the last drain, so the count never exceeds 30000 by more than one
        // block. With blocks of 1024 the drain comes after 30 pushes, at 30720, and with blocks of
        // 64 after 469. Draining this rarely also keeps the cost of pausing the timer small.
        if ((pushed += n) > 30000)
        {
            state.PauseTiming();
            analyser.update();
            pushed = 0;
            state.ResumeTiming();
        }
    }
    vesk::bench::reportPerSample (state, n);
}

// The reader thread's work per update: one 16384-point FFT and the bands.
void spectrumUpdate (benchmark::State& state)
{
    vesk::dsp::SpectrumAnalyser analyser;
    analyser.prepare (vesk::bench::sampleRate);
    const auto block = vesk::bench::noiseBlock (1024);
    for (auto _ : state)
    {
        // Each update is given 1024 new samples first, and the push that delivers them is left out
        // of the timing.
        state.PauseTiming();
        analyser.pushSamples (block);
        state.ResumeTiming();
        benchmark::DoNotOptimize (analyser.update());
    }
}
} // namespace

// Meters have no settings to glide; they are measured steady only.
BENCHMARK (loudnessMeter)->Apply (vesk::bench::blockSizes);
BENCHMARK (loudnessMeterPair)->Apply (vesk::bench::blockSizes);
BENCHMARK (truePeakDetector)->Apply (vesk::bench::blockSizes);
BENCHMARK (truePeakDetectorBlocks)->Apply (vesk::bench::blockSizes);
BENCHMARK (levelMeter)->Apply (vesk::bench::blockSizes);
BENCHMARK (spectrumPush)->Apply (vesk::bench::blockSizes);
// The work of an update does not depend on a host block size, so this one takes no argument and
// reports time per update, not per sample.
BENCHMARK (spectrumUpdate);
