/*
 * Tests VeskEqProcessor from the outside, mostly by playing computed signals through it and
 * comparing the output, the meters or the saved state with values worked out here. Rig prepares a
 * processor in one mode and feeds it blocks while moving a hand-driven play head, so the position
 * the processor reads matches the samples it gets. The test thread is also the message thread: a
 * mode chosen on it has its buffers made at once, while one chosen elsewhere waits for that
 * thread's turn. Further tests cover brain messages, restored state, real-time behaviour and
 * hand-overs between threads.
 */
#include "plugin/params/ParamLayout.h"
#include "plugin/processor/VeskEqProcessor.h"
#include "plugin/tests/TestPlayHead.h"

#include "testing/RealtimeGuard.h"
#include "testing/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
namespace param = vesk::eq::param;
using Mode = vesk::eq::Mode;

constexpr double rate = 48000.0;

// Sets a parameter by its plain value, converting it to the 0 to 1 range the setter takes. The id
// has to exist in the tree, since getParameter gives null for an unknown one.
void setPlain (VeskEqProcessor& p, const char* id, float plain)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// The phase comes from the absolute sample index in double precision, so blocks computed one after
// another join without a jump, however they are cut.
float sine (juce::int64 n, double hz = 440.0, float amplitude = 0.25f)
{
    return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) n / rate);
}

struct Rig
{
    // The mode is chosen before prepareToPlay because preparing makes the buffers of the current
    // mode only. Chosen afterwards, the first blocks would still have a switch to go through and
    // would not show the wanted mode alone.
    explicit Rig (Mode mode, int block = 512)
    {
        setPlain (processor, param::mode, (float) mode);
        processor.setPlayHead (&head);
        processor.setPlayConfigDetails (2, 2, rate, block);
        processor.prepareToPlay (rate, block);
    }

    // The processor holds a plain pointer to head, so it is cleared before the members are
    // destroyed.
    ~Rig() { processor.setPlayHead (nullptr); }

    // Processes `blocks` blocks of `size` from `source` (sample index -> value)
    // and returns everything that came out of channel `channel`.
    template <typename Source>
    std::vector<float> run (int blocks, int size, Source source, int channel = 0)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (c, i, source (head.sample + i));
            processor.processBlock (buffer, midi);
            for (int i = 0; i < size; ++i)
                out.push_back (buffer.getSample (channel, i));
            // Moved only after processBlock, so the play head names the first sample of the block
            // while it is processed. A later run carries on from here instead of starting again at
            // 0.
            head.sample += size;
        }
        return out;
    }

    vesk::testing::TestPlayHead head;
    VeskEqProcessor processor;
};

int peakIndex (const std::vector<float>& v)
{
    int best = 0;
    for (int i = 1; i < (int) v.size(); ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}

// Sends a single impulse at sample 100 and looks for the largest output sample. With the Master
// latency of 72 it must sit at 172. The run of 8 * 512 = 4096 samples has to be longer than 100
// plus the longest latency, or the peak would never come out.
TEST (VeskEqProcessor, ReportedLatencyIsTheMeasuredDelayOfAnImpulseInEveryMode)
{
    for (Mode mode : { Mode::Vocal, Mode::Track, Mode::Master })
    {
        SCOPED_TRACE ((int) mode);
        Rig rig (mode);
        const int latency = rig.processor.getLatencySamples();
        EXPECT_EQ (latency, rig.processor.getLatencyForMode (mode));
        const auto out = rig.run (8, 512, [] (juce::int64 n) { return n == 100 ? 0.5f : 0.0f; });
        EXPECT_EQ (peakIndex (out), 100 + latency);
    }
    Rig master (Mode::Master);
    EXPECT_EQ (master.processor.getLatencySamples(), 72);
    Rig vocal (Mode::Vocal);
    EXPECT_EQ (vocal.processor.getLatencyForMode (Mode::Vocal), vocal.processor.getLatencyForMode (Mode::Track) + 960);
    EXPECT_GE (vocal.processor.getLatencyForMode (Mode::Track), 96);
}

// The chain equals its kernels applied in order on the same input.
TEST (VeskEqProcessor, TrackAndMasterChainsAreTheirKernelsInOrder)
{
    // The channels differ, 220 Hz on the left and 330 Hz on the right, so a chain that swapped
    // them or copied one over the other would not match.
    juce::AudioBuffer<float> input (2, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            input.setSample (c, i, sine (i, 220.0 + 110.0 * c, 0.6f));

    {
        Rig rig (Mode::Track);
        setPlain (rig.processor, param::compThreshold, -30.0f);
        setPlain (rig.processor, param::peak1Gain, 6.0f);
        setPlain (rig.processor, param::saturation, 40.0f);
        setPlain (rig.processor, param::outputGain, -3.0f);
        setPlain (rig.processor, param::gateOn, 1.0f);
        auto chain = input;
        rig.processor.runChain (Mode::Track, chain, 120.0, {});

        vesk::dsp::NoiseGate gate;
        vesk::dsp::ChannelEq eq;
        vesk::dsp::Compressor comp;
        vesk::dsp::Saturator sat;
        gate.prepare (rate);
        eq.prepare (rate, 2, vesk::dsp::ChannelEq::strip);
        comp.prepare (rate);
        sat.prepare (rate, 512, 2);
        // Only the values set on the rig are set on the kernels. The rest rely on the Params
        // defaults agreeing with the defaults of the parameter layout, so changing one without the
        // other breaks this comparison.
        vesk::dsp::NoiseGate::Params g;
        g.enabled = true;
        gate.setParams (g, true);
        vesk::dsp::ChannelEq::Params e;
        e.peakDb = 6.0f;
        eq.setParams (e, true);
        vesk::dsp::Compressor::Params cp;
        cp.thresholdDb = -30.0f;
        comp.setParams (cp, true);
        sat.setDrive (40.0f, true);
        auto expected = input;
        gate.process (expected);
        eq.process (expected);
        comp.process (expected);
        sat.process (expected);
        // The -3 dB output gain as a factor: 10^(-3/20) = 10^-0.15, about 0.708. It comes last,
        // after the saturator.
        expected.applyGain (std::pow (10.0f, -0.15f));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_NEAR (chain.getSample (c, i), expected.getSample (c, i), 1e-6f) << c << " " << i;
    }
    {
        Rig rig (Mode::Master);
        setPlain (rig.processor, param::glueThreshold, -20.0f);
        setPlain (rig.processor, param::width, 150.0f);
        setPlain (rig.processor, param::limiterGain, 6.0f);
        setPlain (rig.processor, param::midGain, -4.0f);
        auto chain = input;
        rig.processor.runChain (Mode::Master, chain, 120.0, {});

        vesk::dsp::ChannelEq eq;
        vesk::dsp::Compressor glue;
        vesk::dsp::StereoWidth width;
        vesk::dsp::Limiter limiter;
        eq.prepare (rate, 2, vesk::dsp::ChannelEq::master);
        glue.prepare (rate);
        width.prepare (rate);
        limiter.prepare (rate, 2);
        // The Master EQ and glue settings are written out in full, since the rig sets only midGain
        // and glueThreshold and the chain supplies the others. They have to be kept in step with
        // what the Master chain uses.
        vesk::dsp::ChannelEq::Params e;
        e.lowShelfHz = 100.0f;
        e.peakHz = 1000.0f;
        e.peakDb = -4.0f;
        e.peakQ = 0.7f;
        eq.setParams (e, true);
        vesk::dsp::Compressor::Params cp;
        cp.thresholdDb = -20.0f;
        cp.kneeDb = 8.0f;
        cp.ratio = 2.0f;
        cp.attackMs = 10.0f;
        cp.releaseMs = 200.0f;
        glue.setParams (cp, true);
        width.setWidth (150.0f, true);
        limiter.setCeilingDb (-1.0f);
        auto expected = input;
        eq.process (expected);
        glue.process (expected);
        width.process (expected);
        // The 6 dB limiter gain as a factor: 10^(6/20) = 10^0.3, about 2. It must come before the
        // limiter, because applied after it the signal could rise above the -1 dB ceiling.
        expected.applyGain (std::pow (10.0f, 0.3f));
        limiter.process (expected);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_NEAR (chain.getSample (c, i), expected.getSample (c, i), 1e-6f) << c << " " << i;
    }
}

TEST (VeskEqProcessor, VocalChainStartsWithTheTuneStageAndEndsWithTheSpace)
{
    Rig rig (Mode::Vocal);
    setPlain (rig.processor, param::spaceReverbMix, 30.0f);
    setPlain (rig.processor, param::deessAmount, 50.0f);
    juce::AudioBuffer<float> input (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        input.setSample (0, i, sine (i, 300.0));
        input.setSample (1, i, sine (i, 500.0));
    }
    auto chain = input;
    rig.processor.runChain (Mode::Vocal, chain, 120.0, {});

    // The same stages by hand, in order, from a second instance's tune stage.
    VeskEqProcessor twin;
    setPlain (twin, param::spaceReverbMix, 30.0f);
    // Only the twin's tune stage is prepared and used; the twin as a whole is never prepared. The
    // remaining stages are separate kernels, so each one starts without any history, as in the
    // rig.
    auto& tune = twin.getTuneStage();
    tune.prepare (rate, 512);
    vesk::dsp::NoiseGate gate;
    vesk::dsp::ChannelEq eq;
    vesk::dsp::DeEsser deEsser;
    vesk::dsp::Compressor comp;
    vesk::dsp::Saturator sat;
    vesk::dsp::Space space;
    gate.prepare (rate);
    eq.prepare (rate, 2, vesk::dsp::ChannelEq::strip);
    deEsser.prepare (rate);
    comp.prepare (rate);
    sat.prepare (rate, 512, 2);
    space.prepare (rate, 512, 2);
    gate.setParams ({}, true);
    eq.setParams ({}, true);
    deEsser.setParams (6500.0f, 50.0f, true);
    comp.setParams ({}, true);
    sat.setDrive (0.0f, true);
    vesk::dsp::Space::Params sp;
    sp.reverbMix = 30.0f;
    sp.delayDivision = vesk::dsp::TempoDelay::Division::eighth;
    space.setParams (sp, true);
    auto expected = input;
    tune.process (expected, {});
    gate.process (expected);
    eq.process (expected);
    deEsser.process (expected);
    comp.process (expected);
    sat.process (expected);
    space.process (expected);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (chain.getSample (c, i), expected.getSample (c, i), 1e-6f) << c << " " << i;
}

TEST (VeskEqProcessor, ModeSwitchFadesOutMutesForTheLatencyAndFadesIn)
{
    Rig rig (Mode::Vocal);
    auto source = [] (juce::int64 n) { return sine (n, 440.0, 0.5f); };
    rig.run (20, 512, source); // settle
    // Set on the test thread, which is the message thread, so the Master buffers exist before the
    // next block and the switch begins with the first block of the run below.
    setPlain (rig.processor, param::mode, 2.0f);
    const auto out = rig.run (6, 512, source);

    // The switching block: the Vocal chain faded from 1 towards 0.
    float lastBlockPeak = 0.0f;
    // Looks at the last 64 samples of the fade. With a straight fade over 512 samples the gain at
    // 448 is 64 / 512 = 0.125, so a sine of 0.5 peaks near 0.0625 there, just under the limit.
    for (int i = 448; i < 512; ++i)
        lastBlockPeak = std::max (lastBlockPeak, std::abs (out[(size_t) i]));
    EXPECT_LT (lastBlockPeak, 0.07f);
    // Then silence for the Master latency, then a 479-sample fade-in.
    for (int i = 512; i < 512 + 72; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;
    // The fade-in starts at 512 + 72 = 584. Its first 48 of 479 samples reach about a tenth of the
    // full gain, which is where the factor of 0.1 comes from; the added 1e-3 leaves room for
    // rounding and filter tails.
    float early = 0.0f, late = 0.0f;
    for (int i = 512 + 72; i < 512 + 72 + 48; ++i)
        early = std::max (early, std::abs (out[(size_t) i]));
    // Starts where the fade-in has ended. A 440 Hz cycle is about 109 samples long, so 200 samples
    // hold more than one and are sure to contain its peak.
    for (int i = 512 + 72 + 479; i < 512 + 72 + 479 + 200; ++i)
        late = std::max (late, std::abs (out[(size_t) i]));
    EXPECT_LT (early, 0.1f * late + 1e-3f);
    EXPECT_GT (late, 0.3f);
    // No click anywhere: sample-to-sample steps stay within what the sine itself does.
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LT (std::abs (out[i] - out[i - 1]), 0.08f) << i;
    EXPECT_EQ (rig.processor.getCurrentMode(), Mode::Master);
    // The mode has changed on the audio side already, but the new latency reaches the host through
    // the message thread, so it is read after a pump.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (rig.processor.getLatencySamples(), 72);
}

TEST (VeskEqProcessor, DryCompareIsTheLatencyAlignedTrimmedInput)
{
    Rig rig (Mode::Track);
    setPlain (rig.processor, param::compThreshold, -40.0f);
    setPlain (rig.processor, param::outputGain, 9.0f);
    // The map, the low threshold and the 9 dB output gain would each change the level, so any of
    // them reaching the dry signal makes the comparison fail.
    rig.processor.setLevelMap ({ { 1.0, 1000.0, -12.0f } });
    auto source = [] (juce::int64 n) { return sine (n, 330.0, 0.3f); };
    const int latency = rig.processor.getLatencySamples();

    // Host blocks shorter than the latency take the dry signal from earlier
    // blocks only.
    ASSERT_GT (latency, 64);
    struct Case
    {
        float trimDb;
        int block;
    };
    for (const auto& c : { Case { 0.0f, 512 }, Case { -6.0f, 512 }, Case { -6.0f, 64 }, Case { 0.0f, 1 } })
    {
        rig.processor.setDry (true, c.trimDb);
        // Plays 5120 samples whatever the block size, such as 80 blocks of 64, so that the change
        // to dry and the new trim have settled. The 1024 samples after them are the ones compared.
        rig.run (5120 / c.block, c.block, source);
        const auto start = rig.head.sample;
        const auto out = rig.run (1024 / c.block, c.block, source);
        const float trim = std::pow (10.0f, 0.05f * c.trimDb);
        // Each output sample must be the input from latency samples earlier times the trim; -6 dB
        // gives 10^-0.3, about 0.501. The index counts from start because the rig's position
        // carries over from case to case.
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR (out[(size_t) i], trim * source (start + i - latency), 1e-5f) << c.trimDb << " " << c.block << " " << i;
    }
    rig.processor.setDry (false, 0.0f);
    rig.run (4, 512, source);
    EXPECT_FALSE (rig.processor.isDryOn());
}

TEST (VeskEqProcessor, OddAndOversizedHostBlocksMatchRegularBlocks)
{
    auto source = [] (juce::int64 n) { return sine (n, 180.0, 0.4f) + sine (n, 2500.0, 0.1f); };
    for (Mode mode : { Mode::Track, Mode::Master, Mode::Vocal })
    {
        SCOPED_TRACE ((int) mode);
        Rig regular (mode, 512);
        const auto expected = regular.run (16, 512, source);

        Rig odd (mode, 512);
        std::vector<float> got;
        // The first eight sizes add up to 4976, so the last one, 4096, is cut to 3216 to end at
        // 8192, the same length as the 16 regular blocks. 2048, 1500 and 3216 exceed the prepared
        // 512, so the processor has to cope with blocks longer than it was told to expect.
        const int sizes[] = { 1, 7, 333, 2048, 64, 1500, 511, 512, 4096 };
        juce::int64 done = 0;
        for (int size : sizes)
        {
            if (done + size > 8192)
                size = (int) (8192 - done);
            if (size <= 0)
                break;
            auto part = odd.run (1, size, source);
            got.insert (got.end(), part.begin(), part.end());
            done += size;
        }
        ASSERT_EQ (got.size(), expected.size());
        double worst = 0.0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max (worst, (double) std::abs (got[i] - expected[i]));
        EXPECT_LT (worst, 2e-3);
    }
}

TEST (VeskEqProcessor, SteadyStateProcessingNeitherAllocatesNorLocks)
{
    for (Mode mode : { Mode::Vocal, Mode::Track, Mode::Master })
    {
        SCOPED_TRACE ((int) mode);
        Rig rig (mode);
        // The maps name parameters of different modes, so each mode also meets spans it has no use
        // for. A bar lasts 2 s at 120 bpm, and the play head ends near 2.2 s, so the guarded
        // blocks cross into bar 2, where the level map goes from -6 to 3 dB.
        rig.processor.setParamMap ({ { 1.0, 3.0, "compThreshold", -10.0f, -30.0f }, { 2.0, 4.0, "glueThreshold", -5.0f, {} },
                                     { 1.5, 2.5, "gateOn", 1.0f, {} }, { 1.0, 9.0, "width", 150.0f, 50.0f } });
        rig.processor.setLevelMap ({ { 1.0, 2.0, -6.0f }, { 2.0, 3.0, 3.0f } });
        rig.processor.setDry (true, -3.0f);

        // An arrangement playing and the input being captured, too.
        vesk::testing::TempFolder temp;
        const auto session = temp.file ("Sessions/s-1");
        session.createDirectory();
        rig.processor.setPathGuard ([&temp] (const juce::File& f) { return f.isAChildOf (temp.path()); });
        {
            // The inner scope closes the file: the writer owns the stream, and its end completes
            // the WAV before loadArrangement opens it. The clip is 4 s long, so it does not run
            // out during the blocks below.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (session.getChildFile ("render.wav")), rate, 2, 32, {}, 0));
            juce::AudioBuffer<float> clip (2, 48000 * 4);
            for (int i = 0; i < clip.getNumSamples(); ++i)
                clip.setSample (0, i, sine (i, 220.0)), clip.setSample (1, i, sine (i, 330.0));
            writer->writeFromAudioSampleBuffer (clip, 0, clip.getNumSamples());
        }
        rig.processor.loadArrangement (session.getChildFile ("render.wav").getFullPathName(), "j", "l");
        ASSERT_TRUE (rig.processor.getPlayer().waitForLoader (5000));
        ASSERT_TRUE (rig.processor.getPlayer().getInfo().loaded);
        auto* arm = new juce::DynamicObject();
        arm->setProperty ("type", "capture_control");
        arm->setProperty ("action", "arm");
        arm->setProperty ("sessionDir", session.getFullPathName());
        rig.processor.handleBrainMessage (juce::var (arm));
        ASSERT_TRUE (rig.processor.getCapture().getStatus().armed);

        auto source = [] (juce::int64 n) { return sine (n, 440.0, 0.3f); };
        rig.run (8, 512, source); // warm up: the first blocks adopt the snapshots
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Counts from here to the end of its scope. The buffers are made above it, and the loop
        // repeats what Rig::run does without calling it, because run fills a vector and would add
        // allocations of its own.
        vesk::testing::RealtimeGuard guard;
        // 200 * 512 = 102400 samples, or 2.13 s, which is what lets the capture be checked for
        // more than 2 seconds below.
        for (int b = 0; b < 200; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, source (rig.head.sample + i));
            rig.processor.processBlock (buffer, midi);
            rig.head.sample += 512;
        }
        const auto counts = guard.counts();
        EXPECT_TRUE (counts.clean()) << counts.allocations << " allocations, " << counts.deallocations
                                     << " frees, " << counts.locks << " locks";
        EXPECT_GT (std::abs (buffer.getSample (0, 100)), 0.0f);
        rig.processor.getCapture().disarm();
        EXPECT_TRUE (rig.processor.getCapture().waitForWriter (3000));
        EXPECT_EQ (rig.processor.getCapture().getStatus().droppedBlocks, 0);
        EXPECT_GT (rig.processor.getCapture().getStatus().seconds, 2.0);
    }
}

// Automation moves the mode on the audio thread, which must not make the new
// mode's buffers: the chain stays in its mode until the message thread has made
// them, then switches without allocating.
TEST (VeskEqProcessor, AModeRunsOnlyOnceItsBuffersAreMadeOffTheAudioThread)
{
    Rig rig (Mode::Master);
    EXPECT_FALSE (rig.processor.modeBuffersReady (Mode::Vocal));
    EXPECT_FALSE (rig.processor.modeBuffersReady (Mode::Track));
    auto source = [] (juce::int64 n) { return sine (n, 440.0, 0.3f); };
    rig.run (4, 512, source);

    // The change must come from another thread to act like host automation. Made on the test
    // thread, it would have the buffers made at once and there would be no waiting to observe.
    std::thread automation ([&] { setPlain (rig.processor, param::mode, (float) Mode::Vocal); });
    automation.join();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto guarded = [&] {
        vesk::testing::RealtimeGuard guard;
        for (int b = 0; b < 8; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, source (rig.head.sample + i));
            rig.processor.processBlock (buffer, midi);
            rig.head.sample += 512;
        }
        return guard.counts();
    };
    auto counts = guarded();
    EXPECT_TRUE (counts.clean()) << counts.allocations << " allocations, " << counts.locks << " locks";
    EXPECT_EQ (rig.processor.getCurrentMode(), Mode::Master) << "no buffers yet: the mode waits";

    // Called directly instead of pumping, so this one step stands between the mode that waits and
    // the mode that runs.
    rig.processor.handleAsyncUpdate(); // the message thread's turn
    EXPECT_TRUE (rig.processor.modeBuffersReady (Mode::Vocal));
    counts = guarded();
    EXPECT_TRUE (counts.clean()) << counts.allocations << " allocations, " << counts.locks << " locks";
    EXPECT_EQ (rig.processor.getCurrentMode(), Mode::Vocal);

    // Chosen on the message thread, the mode's buffers are made at once.
    setPlain (rig.processor, param::mode, (float) Mode::Track);
    EXPECT_TRUE (rig.processor.modeBuffersReady (Mode::Track));
    counts = guarded();
    EXPECT_TRUE (counts.clean()) << counts.allocations << " allocations, " << counts.locks << " locks";
    EXPECT_EQ (rig.processor.getCurrentMode(), Mode::Track);

    // A new prepare keeps only the buffers of the mode it is in.
    rig.processor.prepareToPlay (rate, 512);
    EXPECT_TRUE (rig.processor.modeBuffersReady (Mode::Track));
    EXPECT_FALSE (rig.processor.modeBuffersReady (Mode::Vocal));
}

// The message thread makes a chosen mode's buffers while the audio thread runs
// the chain; under ThreadSanitizer this is the race check of that hand-over.
TEST (VeskEqProcessor, ModesChosenWhileProcessingStartOnceTheirBuffersAreMade)
{
    Rig rig (Mode::Master, 256);
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Counts its own position and leaves rig.head.sample alone, as that is a plain field. The
        // play head therefore stays at sample 0 for the whole test; only the signal moves on.
        for (juce::int64 n = 0; ! done.load(); n += 256)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, sine (n + i, 330.0, 0.3f));
            rig.processor.processBlock (buffer, midi);
        }
    });
    for (const Mode mode : { Mode::Vocal, Mode::Track, Mode::Master, Mode::Track, Mode::Vocal })
    {
        setPlain (rig.processor, param::mode, (float) mode);
        // A deadline makes a switch that never happens a failed check instead of a hang.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        while (rig.processor.getCurrentMode() != mode && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::yield();
        // An EXPECT on purpose: an ASSERT would leave the function before done is set and the
        // thread joined, and destroying a joinable std::thread ends the program.
        EXPECT_EQ (rig.processor.getCurrentMode(), mode);
    }
    done = true;
    audio.join();
}

// Compares the names joined in order, so a key that is added, dropped or moved shows up. The three
// modes share the first 14; Vocal adds two and Master three. The processors have played nothing,
// so the map keys are present but void, the level reads -100, and Master has no lufsI yet.
TEST (VeskEqProcessor, MetricsBodyKeysByMode)
{
    struct Case { Mode mode; const char* keys; };
    const Case cases[] = {
        { Mode::Vocal, "arrangement,levelMap,paramMap,graph,rmsDb,peakDb,lufsM,lufsS,dryLufsS,dry,dryUnavailable,crestDb,"
                       "gainReductionDb,spectrum,deessReductionDb,voiced" },
        { Mode::Track, "arrangement,levelMap,paramMap,graph,rmsDb,peakDb,lufsM,lufsS,dryLufsS,dry,dryUnavailable,crestDb,"
                       "gainReductionDb,spectrum" },
        { Mode::Master, "arrangement,levelMap,paramMap,graph,rmsDb,peakDb,lufsM,lufsS,dryLufsS,dry,dryUnavailable,crestDb,"
                        "gainReductionDb,spectrum,truePeakDb,correlation,limiterReductionDb" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.mode);
        VeskEqProcessor p;
        setPlain (p, param::mode, (float) c.mode);
        const auto body = p.buildMetrics();
        juce::StringArray keys;
        for (const auto& property : body.getDynamicObject()->getProperties())
            keys.add (property.name.toString());
        EXPECT_EQ (keys.joinIntoString (","), c.keys);
        EXPECT_TRUE (body["arrangement"].isVoid());
        EXPECT_TRUE (body["levelMap"].isVoid());
        EXPECT_TRUE (body["paramMap"].isVoid());
        EXPECT_TRUE (body["graph"].isVoid());
        EXPECT_EQ (body["spectrum"].size(), 31);
        EXPECT_DOUBLE_EQ ((double) body["rmsDb"], -100.0);
        EXPECT_FALSE ((bool) body["dry"]);
    }
}

// The integrated loudness appears in the body only after enough signal has been measured: 400 *
// 512 samples at 48000 Hz are 4.27 s. matchTarget needs that value, which is why both checks are
// ASSERTs.
TEST (VeskEqProcessor, MasterMetricsCarryIntegratedLoudnessOnceGated)
{
    Rig rig (Mode::Master);
    auto source = [] (juce::int64 n) { return sine (n, 1000.0, 0.2f); };
    rig.run (400, 512, source); // 4.3 s
    const auto body = rig.processor.buildMetrics();
    ASSERT_TRUE (body.hasProperty ("lufsI"));
    EXPECT_LT ((double) body["lufsI"], -10.0);
    EXPECT_GT ((double) body["lufsI"], -30.0);
    EXPECT_GE ((double) body["crestDb"], 0.0);

    // The loudness match moves the limiter drive by target minus measured.
    ASSERT_TRUE (rig.processor.canMatchTarget());
    const float measured = rig.processor.getLoudness().getIntegratedLufs();
    rig.processor.matchTarget();
    const float drive = rig.processor.getParameterTree().getRawParameterValue (param::limiterGain)->load();
    // A measured -17 gives -14 + 17 = 3 dB of drive. The clamp holds the result between -12 and
    // 24, so a measured -50 would give 24 and not 36.
    EXPECT_NEAR (drive, juce::jlimit (-12.0f, 24.0f, -14.0f - measured), 1e-3f);
}

TEST (VeskEqProcessor, MeterResetStartsLevelAndLoudnessOverAtTheNextBlock)
{
    struct Case
    {
        Mode mode;
        bool byMatchTarget;
    };
    for (const auto& c : { Case { Mode::Track, false }, Case { Mode::Master, false }, Case { Mode::Master, true } })
    {
        SCOPED_TRACE (testing::Message() << (int) c.mode << (c.byMatchTarget ? " match target" : " reset meter"));
        Rig rig (c.mode);
        auto silence = [] (juce::int64) { return 0.0f; };
        rig.run (310, 512, [] (juce::int64 n) { return sine (n, 1000.0, 0.25f); }); // 3.3 s
        rig.run (10, 512, silence); // the chain's latency drains; held peak, level and loudness remain

        // These checks show that the meters still hold something after the silent blocks. Without
        // them, low readings after the reset would prove nothing.
        const auto before = rig.processor.readMetrics();
        ASSERT_GT (before.peakDb, -20.0f);
        ASSERT_GT (before.rmsDb, -40.0f);
        ASSERT_GT (before.truePeakDb, -20.0f);
        ASSERT_GT (before.integratedLufs, -40.0f);
        ASSERT_GT (before.gatedSeconds, 3.0);
        if (c.byMatchTarget)
            rig.processor.matchTarget();
        else
            rig.processor.requestMeterReset();
        EXPECT_EQ (rig.processor.readMetrics().peakDb, before.peakDb) << "the audio thread resets, between blocks";

        // Only the filters' faint tail (under -70 dB) is measured after the reset.
        rig.run (1, 512, silence);
        const auto after = rig.processor.readMetrics();
        EXPECT_LT (after.rmsDb, -70.0f);
        EXPECT_LT (after.peakDb, -70.0f);
        EXPECT_LT (after.truePeakDb, -70.0f);
        EXPECT_LT (after.momentaryLufs, -70.0f);
        EXPECT_LT (after.shortTermLufs, -70.0f);
        EXPECT_EQ (after.integratedLufs, -100.0f);
        EXPECT_EQ (after.gatedSeconds, 0.0);
    }
}

// JUCE returns a void var for text it cannot parse, so a slip in one of the literals behaves like
// a message to be ignored and not like an error.
juce::var msg (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

TEST (VeskEqProcessor, BrainMessagesChangeWhatTheySayAndNothingElse)
{
    VeskEqProcessor p;
    auto& state = p.getParameterTree().state;

    p.handleBrainMessage (msg (R"({"type": "level_map", "action": "set", "spans": [{"startBar": 1, "endBar": 5, "db": -3}]})"));
    // The map is stored as text written anew from the accepted spans, not as the message sent it:
    // 1 becomes 1.0. The unknown action reset below leaves that text in place, while clear removes
    // it.
    EXPECT_EQ (state.getProperty ("levelMap").toString(), R"([{"startBar": 1.0, "endBar": 5.0, "db": -3.0}])");
    p.handleBrainMessage (msg (R"({"type": "level_map", "action": "reset"})"));
    EXPECT_TRUE (state.hasProperty ("levelMap"));
    p.handleBrainMessage (msg (R"({"type": "level_map", "action": "clear"})"));
    EXPECT_FALSE (state.hasProperty ("levelMap"));
    EXPECT_TRUE (p.buildMetrics()["levelMap"].isVoid());

    p.handleBrainMessage (msg (R"({"type": "param_map", "action": "set", "spans": [{"startBar": 1, "endBar": 2, "param": "mix", "value": 50}]})"));
    EXPECT_TRUE (state.hasProperty ("paramMap"));
    p.handleBrainMessage (msg (R"({"type": "param_map", "action": "set", "spans": "not a list"})"));
    EXPECT_FALSE (state.hasProperty ("paramMap")); // a set replaces; nothing valid means empty

    // The gains follow 10^(dB/20): -6 dB gives 10^-0.3, about 0.501, and the 12 dB limit gives
    // 10^0.6, about 3.98. A value of the wrong type counts as missing, so active becomes false and
    // the trim 0 dB, a gain of 1.
    struct DryCase { const char* json; bool on; float gain; };
    const DryCase dry[] = {
        { R"({"type": "dry", "active": true})", true, 1.0f },
        { R"({"type": "dry", "active": true, "trimDb": -6})", true, std::pow (10.0f, -0.3f) },
        { R"({"type": "dry", "active": "yes", "trimDb": "loud"})", false, 1.0f },
        { R"({"type": "dry"})", false, 1.0f },
        { R"({"type": "dry", "active": true, "trimDb": 1000})", true, std::pow (10.0f, 0.6f) },   // clamped to +12 dB
        { R"({"type": "dry", "active": true, "trimDb": -1e300})", true, std::pow (10.0f, -0.6f) }, // and to -12 dB
    };
    for (const auto& d : dry)
    {
        // All cases go to the same processor, so the order of rows matters: the row with "yes"
        // comes while dry is on and has to switch it off and bring the trim back to 1.
        p.handleBrainMessage (msg (d.json));
        EXPECT_EQ (p.isDryOn(), d.on) << d.json;
        EXPECT_FLOAT_EQ (p.getDryTrimGain(), d.gain) << d.json;
    }

    p.handleBrainMessage (msg (R"({"type": "unknown", "action": "set"})"));
    p.handleBrainMessage (msg (R"({"type": "note_edit", "action": "set", "edits": []})")); // no notes: nothing
    p.handleBrainMessage (juce::var (5));
    EXPECT_FALSE (state.hasProperty ("arrangementFile"));
}

// The path guard accepts only children of Sessions, and both the capture folder and the
// arrangement file have to pass it. A relative path is refused as well. The accepted folder gets
// an index file named after the instance id.
TEST (VeskEqProcessor, CaptureAndArrangementPathsMustLieInsideSessions)
{
    vesk::testing::TempFolder temp;
    const auto sessions = temp.file ("Sessions");
    sessions.getChildFile ("s-1").createDirectory();
    temp.file ("elsewhere").createDirectory();

    VeskEqProcessor p;
    p.setPathGuard ([sessions] (const juce::File& f) { return f.isAChildOf (sessions); });
    p.prepareToPlay (rate, 512);

    p.handleBrainMessage (msg ("{\"type\": \"capture_control\", \"action\": \"arm\", \"sessionDir\": \"relative/dir\"}"));
    EXPECT_FALSE (p.getCapture().getStatus().armed);
    auto arm = [&] (const juce::File& dir) {
        auto* o = new juce::DynamicObject();
        o->setProperty ("type", "capture_control");
        o->setProperty ("action", "arm");
        o->setProperty ("sessionDir", dir.getFullPathName());
        p.handleBrainMessage (juce::var (o));
    };
    arm (temp.file ("elsewhere"));
    EXPECT_FALSE (p.getCapture().getStatus().armed);
    arm (sessions.getChildFile ("s-1"));
    EXPECT_TRUE (p.getCapture().getStatus().armed);
    EXPECT_EQ (p.getCapture().getStatus().indexFile, sessions.getChildFile ("s-1/" + p.getLink().getInstanceId() + ".json"));
    p.handleBrainMessage (msg (R"({"type": "capture_control", "action": "disarm"})"));
    EXPECT_FALSE (p.getCapture().getStatus().armed);

    // An arrangement outside Sessions is refused by the loader, with its reason.
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", "arrangement");
    o->setProperty ("action", "load");
    // The file exists, so the refusal cannot come from a missing one. Its content is no WAV data
    // either, yet the error reported is about the location. The job id is stored in the tree even
    // though the load fails.
    temp.file ("elsewhere/take.wav").replaceWithText ("x");
    o->setProperty ("file", temp.file ("elsewhere/take.wav").getFullPathName());
    o->setProperty ("jobId", "j1");
    o->setProperty ("label", "Take");
    p.handleBrainMessage (juce::var (o));
    ASSERT_TRUE (p.getPlayer().waitForLoader (5000));
    EXPECT_FALSE (p.getPlayer().getInfo().loaded);
    EXPECT_TRUE (p.getPlayer().getInfo().error.contains ("outside"));
    EXPECT_EQ (p.getParameterTree().state.getProperty ("arrangementJobId").toString(), "j1");

    p.setArrangementBypassed (true);
    EXPECT_TRUE ((bool) p.getParameterTree().state.getProperty ("arrangementBypass"));
    p.clearArrangement();
    EXPECT_FALSE (p.getParameterTree().state.hasProperty ("arrangementFile"));
    p.setArrangementBypassed (true); // no arrangement: nothing stored
    EXPECT_FALSE (p.getParameterTree().state.hasProperty ("arrangementBypass"));
}

// The maps and the arrangement travel as properties of the tree and are rebuilt once the posted
// restore has run. The render file does not exist, yet the player must still be active with its
// job id and bypass, so these cannot depend on a successful load.
TEST (VeskEqProcessor, RestoredStateRebuildsTheTimeline)
{
    VeskEqProcessor a;
    a.setLevelMap ({ { 2.0, 4.0, -6.0f } });
    a.setParamMap ({ { 1.0, 2.0, "compThreshold", -20.0f, {} } });
    a.getParameterTree().state.setProperty ("arrangementFile", "/nowhere/render.wav", nullptr);
    a.getParameterTree().state.setProperty ("arrangementJobId", "job-9", nullptr);
    a.getParameterTree().state.setProperty ("arrangementBypass", true, nullptr);
    juce::MemoryBlock chunk;
    a.getStateInformation (chunk);

    VeskEqProcessor b;
    b.setStateInformation (chunk.getData(), (int) chunk.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (b.getLevelMap().acceptedSpans().size(), 1u);
    EXPECT_EQ (b.getParamMap().acceptedSpans().size(), 1u);
    EXPECT_TRUE (b.getPlayer().getInfo().active);
    EXPECT_EQ (b.getPlayer().getInfo().jobId, "job-9");
    EXPECT_TRUE (b.getPlayer().isBypassed());
}

// A parameter map overrides what the chain uses while the transport plays and leaves the parameter
// itself at 0 dB, so the host sees no change. When the transport stops, the parameter's own value
// counts again.
TEST (VeskEqProcessor, AutomationReachesTheChainButNotTheHostParameter)
{
    Rig rig (Mode::Track);
    rig.processor.setParamMap ({ { 1.0, 100.0, "outputGain", -24.0f, {} } });
    auto source = [] (juce::int64 n) { return sine (n, 440.0, 0.5f); };
    const auto quiet = rig.run (20, 512, source);
    float peak = 0.0f;
    for (size_t i = quiet.size() - 512; i < quiet.size(); ++i)
        peak = std::max (peak, std::abs (quiet[i]));
    // The limit lies 22 dB under the input peak: 0.5 * 10^-1.1 is about 0.040. The -24 dB span
    // should bring the peak to about 0.032, which leaves 2 dB of margin. Only the last block is
    // measured, after any smoothing has settled.
    EXPECT_LT (peak, 0.5f * std::pow (10.0f, -1.1f));
    EXPECT_FLOAT_EQ (rig.processor.getParameterTree().getRawParameterValue ("outputGain")->load(), 0.0f);

    rig.head.playing = false; // stopped: no automation
    const auto loud = rig.run (20, 512, source);
    peak = 0.0f;
    for (size_t i = loud.size() - 512; i < loud.size(); ++i)
        peak = std::max (peak, std::abs (loud[i]));
    EXPECT_GT (peak, 0.4f);
}
} // namespace

namespace
{
// C major's I-IV-V-I, half a second a chord over its root: a clear key for
// the Track estimator (one chord held lies in several keys and names none).
float chord (juce::int64 n)
{
    // Semitones above C, changing each 24000 samples: C, F, G and C again, so one pass takes 2 s.
    constexpr int roots[] { 0, 5, 7, 0 };
    const int root = roots[(n / 24000) % 4];
    // Frequency of a note that many semitones above the root, counted from middle C at 261.63 Hz.
    // Root 5 with step 0 gives about 349.2 Hz, an F.
    const auto at = [root] (int step) { return 261.63 * std::pow (2.0, (root + step) / 12.0); };
    float s = sine (n, at (0) / 2.0, 0.1f);
    for (int step : { 0, 4, 7 })
        s += sine (n, at (step), 0.1f);
    return s;
}
} // namespace

// The Track key analysis runs its frames off the audio thread and still gives
// exactly what the estimator gives when fed the same samples directly, also
// across the reset of a mode switch.
TEST (VeskEqProcessor, TrackKeyEstimateIsTheEstimatorsOwnAtSmallBuffers)
{
    Rig rig (Mode::Track, 64);
    vesk::dsp::PolyKeyEstimator direct;
    direct.prepare (rate);
    std::vector<float> mono (64);
    // A second at a time, the worker caught up after each: blocks run far
    // faster than real time here, and a worker left more than the ring's four
    // seconds behind (a loaded machine) would drop what the test counts on.
    auto feed = [&] (int blocks) {
        // Remembered because run moves the position: the second loop goes back over the same
        // samples to feed them to the direct estimator.
        const auto first = rig.head.sample;
        // 750 blocks of 64 are 48000 samples, one second; min shortens the last round when the
        // total is not a multiple of 750.
        for (int done = 0; done < blocks; done += 750)
        {
            rig.run (std::min (750, blocks - done), 64, chord);
            EXPECT_TRUE (rig.processor.getTrackKey().waitUntilAnalysed (5000));
        }
        for (juce::int64 n = first; n < rig.head.sample; n += 64)
        {
            for (int i = 0; i < 64; ++i)
                mono[(size_t) i] = chord (n + i);
            direct.process (mono.data(), 64);
        }
    };

    // 6000 blocks, or 8 s, which is four passes of the progression.
    feed (48000 * 8 / 64);
    ASSERT_TRUE (rig.processor.getTrackKey().waitUntilAnalysed (5000));
    auto got = rig.processor.getKeyEstimate();
    auto expected = direct.estimate();
    EXPECT_EQ (got.tonic, 0);
    EXPECT_EQ (got.mode, vesk::dsp::keys::Mode::major);
    EXPECT_GT (got.confidence, 0.5f);
    EXPECT_EQ (got.tonic, expected.tonic);
    EXPECT_EQ (got.mode, expected.mode);
    EXPECT_EQ (got.confidence, expected.confidence);

    // Vocal for a moment, then Track again: the estimate starts over with the
    // first block the Track chain runs after the switch.
    setPlain (rig.processor, param::mode, (float) Mode::Vocal);
    rig.run (20, 64, chord);
    setPlain (rig.processor, param::mode, (float) Mode::Track);
    rig.run (1, 64, chord); // the Vocal chain fades out in this block, then the switch
    // The block just run went through the fading Vocal chain, so neither estimator counts it: feed
    // takes its first sample after it, and this reset matches the one the processor makes with the
    // switch.
    direct.reset();
    feed (48000 * 2 / 64);
    ASSERT_TRUE (rig.processor.getTrackKey().waitUntilAnalysed (5000));
    got = rig.processor.getKeyEstimate();
    expected = direct.estimate();
    EXPECT_GT (got.confidence, 0.0f);
    EXPECT_EQ (got.tonic, expected.tonic);
    EXPECT_EQ (got.mode, expected.mode);
    EXPECT_EQ (got.confidence, expected.confidence);
    // A dropped sample would leave the two estimators with different input, so this confirms that
    // the equal results above rest on the same samples.
    EXPECT_EQ (rig.processor.getTrackKey().droppedSamples(), 0);
}

// The message thread reads the Track key while the audio thread processes;
// under ThreadSanitizer this is the race check of that hand-over.
TEST (VeskEqProcessor, TrackKeyIsReadWhileProcessing)
{
    Rig rig (Mode::Track, 256);
    std::atomic<bool> done { false };
    // Written by the reader alone and read here only after the join, so it needs no atomic.
    float seen = 0.0f;
    std::thread reader ([&] {
        while (! done.load())
        {
            const auto key = rig.processor.getKeyEstimate();
            seen = std::max (seen, key.confidence);
            EXPECT_TRUE (key.tonic >= 0 && key.tonic < 12);
        }
    });
    rig.run (48000 * 4 / 256, 256, chord);
    ASSERT_TRUE (rig.processor.getTrackKey().waitUntilAnalysed (5000));
    done = true;
    reader.join();
    EXPECT_GT (rig.processor.getKeyEstimate().confidence, 0.0f);
    EXPECT_LE (seen, 1.0f);
}

// Whatever numbers the brain's messages carry, the host only ever gets finite
// samples: each worst body is applied and a loud second played in every mode.
TEST (VeskEqProcessor, NothingNonFiniteReachesTheHostWhateverTheBrainSends)
{
    // Builds two spans for each mappable parameter, one far above and one far below its range,
    // over the same bars. The comma goes before each span but the first, since JSON allows none at
    // the end.
    juce::String allParams;
    for (const char* id : param::mappable)
        for (const char* value : { "1e30", "-1e30" })
            allParams << (allParams.isEmpty() ? "" : ", ") << R"({"startBar": 1, "endBar": 1e300, "param": ")" << id
                      << R"(", "value": )" << value << "}";

    const juce::String bodies[] = {
        R"({"type": "dry", "active": true, "trimDb": 1000})",
        R"({"type": "dry", "active": true, "trimDb": 1e308})",
        R"({"type": "dry", "active": true, "trimDb": -1e308})",
        R"({"type": "level_map", "action": "set", "spans": [{"startBar": -1e308, "endBar": 1e308, "db": 1e30}]})",
        R"({"type": "level_map", "action": "set", "spans": [{"startBar": 1, "endBar": 2, "db": -1e30}, {"startBar": 2, "endBar": 3, "db": 1e30}]})",
        R"({"type": "param_map", "action": "set", "spans": [)" + allParams + "]}",
    };
    for (Mode mode : { Mode::Vocal, Mode::Track, Mode::Master })
        for (const auto& body : bodies)
        {
            SCOPED_TRACE (juce::String ((int) mode) + " " + body.substring (0, 80));
            Rig rig (mode);
            rig.processor.handleBrainMessage (juce::JSON::parse (body));
            const auto out = rig.run (100, 512, [] (juce::int64 n) { return sine (n, 220.0, 0.95f) + sine (n, 3000.0, 0.05f); });
            bool finite = true;
            for (float x : out)
                finite = finite && std::isfinite (x);
            EXPECT_TRUE (finite);
        }
}

// The 4 Hz timer reaches the processor's members (maps, player, capture), so it
// must stop before the first of them goes: a probe destroyed with the capture,
// the last member, looks at the timer then.
TEST (VeskEqProcessor, TheTimerStopsBeforeTheMembersGo)
{
    // Starts as true, so the test also fails if the probe never runs.
    bool runningWhenMembersWent = true;
    {
        auto p = std::make_unique<VeskEqProcessor>();
        EXPECT_TRUE (p->isHousekeepingRunning());
        // A shared_ptr runs its deleter when the last owner goes, even though the pointer is null,
        // so this serves as a hook on destruction. The raw pointer is needed because p is by then
        // taking the processor apart.
        std::shared_ptr<void> probe (nullptr, [&runningWhenMembersWent, raw = p.get()] (void*) {
            runningWhenMembersWent = raw->isHousekeepingRunning();
        });
        // The callback keeps a copy of the probe inside the capture, and the reset below drops the
        // one held here. The capture is then the last owner, so the deleter runs exactly when that
        // member is destroyed.
        p->getCapture().onDisarmFinished = [probe] {};
        probe.reset();
    }
    EXPECT_FALSE (runningWhenMembersWent);
}
