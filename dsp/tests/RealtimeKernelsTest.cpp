/*
 * Runs the dynamics, colour, width and metering kernels on sine blocks to check their real-time
 * behaviour rather than their sound. One test counts allocations, deallocations and locks while
 * settings change before every block, then during the resets. The other keeps reading the meters
 * from a second thread while the first processes. In both, every prepare call comes before the
 * guarded or concurrent part, and since the kernels work in place the sine is written afresh after
 * each block.
 */
#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/LevelMeter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/Limiter.h"
#include "dsp/NoiseGate.h"
#include "dsp/Saturator.h"
#include "dsp/SpectrumAnalyser.h"
#include "dsp/StereoWidth.h"

#include "Signals.h"
#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// After prepare, settings and processing of the dynamics, colour, width and meter
// kernels neither allocate nor lock, with glides running and settings jumping.
TEST (RealtimeKernels, NoAllocationOrLockAfterPrepare)
{
    constexpr double fs = 48000.0;
    constexpr int block = 512;
    vesk::dsp::Compressor compressor;
    vesk::dsp::Limiter limiter;
    vesk::dsp::NoiseGate gate;
    vesk::dsp::DeEsser deEsser;
    vesk::dsp::Saturator saturator;
    vesk::dsp::LevelMeter levelMeter;
    vesk::dsp::SpectrumAnalyser spectrum;
    vesk::dsp::StereoWidth width;
    compressor.prepare (fs);
    limiter.prepare (fs, 2);
    gate.prepare (fs);
    deEsser.prepare (fs);
    saturator.prepare (fs, block, 2);
    levelMeter.prepare (fs);
    spectrum.prepare (fs);
    width.prepare (fs);

    auto buffer = vesk::dsp::test::sine (2, block, fs, 5000.0, 0.9);
    // Host blocks may be shorter than the maximum, and longer ones are split by the saturator.
    juce::AudioBuffer<float> shortBlock (buffer.getArrayOfWritePointers(), 2, 0, 100);

    // The spectrum's update is the message thread's work (it drains the queue
    // and runs the FFT), so only the audio thread's calls are guarded.
    vesk::testing::RealtimeCounts total;
    // Each guard covers one stretch of calls, so its counts are summed here and judged once at the
    // end.
    auto add = [&total] (const vesk::testing::RealtimeCounts& c) {
        total.allocations += c.allocations;
        total.deallocations += c.deallocations;
        total.locks += c.locks;
    };
    for (int i = 0; i < 40; ++i)
    {
        {
            // The inner braces end this guard before the spectrum update below, so the update's
            // work is not counted.
            vesk::testing::RealtimeGuard guard;
            // Jumps fall at i = 0, 9, 18, 27 and 36; the gate is off at 9, 18 and 27 (i % 10 of 7
            // or more), so it meets a jump both on and off.
            const bool jump = i % 9 == 0;
            vesk::dsp::Compressor::Params cp;
            cp.thresholdDb = -10.0f - (float) (i % 4) * 5.0f;
            cp.ratio = 3.0f;
            compressor.setParams (cp, jump);
            vesk::dsp::NoiseGate::Params gp;
            gp.enabled = i % 10 < 7;
            gp.thresholdDb = -40.0f;
            gate.setParams (gp, jump);
            deEsser.setParams (5000.0f + 100.0f * (float) (i % 3), (float) (i % 5) * 25.0f, jump);
            saturator.setDrive ((float) (i % 4) * 30.0f, jump);
            width.setWidth ((float) (i % 3) * 80.0f, jump);
            limiter.setCeilingDb (-1.0f - (float) (i % 2));

            // shortBlock points at the first 100 samples of buffer and owns none, so the refill
            // below renews both.
            auto& b = i % 7 == 3 ? shortBlock : buffer;
            gate.process (b);
            deEsser.process (b);
            compressor.process (b);
            saturator.process (b);
            width.process (b);
            limiter.process (b);
            levelMeter.process (b);
            spectrum.pushSamples (b);
            // The refill is inside the guard too, so it must not allocate either. The cast makes
            // the sample offset 64-bit before the multiplication.
            vesk::dsp::test::fillSine (buffer, fs, 5000.0, 0.9, (long long) block * i);
            add (guard.counts());
        }
        if (i % 10 == 9)
            spectrum.update();
    }
    vesk::testing::RealtimeGuard guard;
    compressor.reset();
    limiter.reset();
    gate.reset();
    deEsser.reset();
    saturator.reset();
    levelMeter.reset();
    // Counts are taken before the expectation, whose message may allocate.
    add (guard.counts());
    EXPECT_TRUE (total.clean()) << total.allocations << " allocations, " << total.locks << " locks";
}

// The readings another thread shows (the editor, the metrics) are atomics: reading
// them while the audio thread processes is not a data race (checked under
// ThreadSanitizer).
TEST (RealtimeKernels, ReadingsMayBeTakenFromAnotherThread)
{
    constexpr double fs = 48000.0;
    vesk::dsp::Compressor compressor;
    vesk::dsp::Limiter limiter;
    vesk::dsp::NoiseGate gate;
    vesk::dsp::DeEsser deEsser;
    vesk::dsp::LevelMeter levelMeter;
    vesk::dsp::LoudnessMeter loudness;
    compressor.prepare (fs);
    limiter.prepare (fs, 2);
    gate.prepare (fs);
    deEsser.prepare (fs);
    deEsser.setParams (6500.0f, 80.0f, true);
    levelMeter.prepare (fs);
    loudness.prepare (fs, 2);

    std::atomic<bool> done { false };
    // Only the reader touches sink while it runs. The comparison in the loop gives the sum a use.
    float sink = 0.0f;
    std::thread reader ([&] {
        while (! done.load())
        {
            sink += compressor.getReductionDb() + limiter.getReductionDb() + gate.getReductionDb() + deEsser.getReductionDb();
            sink += levelMeter.rmsDb + levelMeter.peakDb + levelMeter.correlation;
            sink += loudness.momentaryLufs + loudness.shortTermLufs + loudness.getIntegratedLufs() + loudness.getTruePeakDb();
            sink += (float) loudness.getGatedSeconds();
            if (sink > 1e30f)
                loudness.requestReset();
        }
    });

    // 480 samples are 10 ms at 48 kHz, so 300 blocks make 3 s of tone, enough for the loudness
    // meter to gate some.
    auto b = vesk::dsp::test::sine (2, 480, fs, 6000.0, 0.9);
    for (int i = 0; i < 300; ++i)
    {
        gate.process (b);
        deEsser.process (b);
        compressor.process (b);
        limiter.process (b);
        levelMeter.process (b);
        loudness.process (b);
        vesk::dsp::test::fillSine (b, fs, 6000.0, 0.9, 480LL * (i + 1));
    }
    // The flag must be set before the join, or the reader would loop for ever. Nothing between the
    // thread's start and the join may return early, as a fatal ASSERT would: destroying a joinable
    // std::thread ends the program.
    done.store (true);
    reader.join();
    EXPECT_GT (loudness.getGatedSeconds(), 0.0);
    EXPECT_GT (deEsser.getReductionDb(), 0.0f);
}
