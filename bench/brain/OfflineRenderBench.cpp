// The offline renderer: the master chain against its five kernels run bare in
// 512-sample blocks, strips on one thread against all threads, and a whole mix
// built from a capture folder of sixteen tracks (time and peak memory; run it
// alone with --benchmark_filter=BuildMix for a meaningful peak).
#include "brain/base/ParallelFor.h"
#include "brain/mix/OfflineMix.h"
#include "brain/mix/OfflineStrip.h"
#include "brain/tests/mix/MixSignals.h"
#include "dsp/ChannelEq.h"
#include "dsp/Compressor.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/StereoWidth.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/FakeLogicMixer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <random>

namespace
{
using namespace vesk::brain;

constexpr double fs = 48000.0;

using mixtest::whiteNoise;

const offline::Stereo& song()
{
    static const offline::Stereo s { whiteNoise ((std::size_t) (fs * 180.0), 1, 0.1f), whiteNoise ((std::size_t) (fs * 180.0), 2, 0.1f) };
    return s;
}

// Moves the shelf, mid band, glue, width and limiter gain off their defaults. Both master
// benchmarks take their settings from here, so a change reaches the two sides of the comparison
// together, except for the limiter gain, which the bare kernels apply as a written factor.
offline::MasterParams busyMaster()
{
    offline::MasterParams p;
    p.masterLowShelfGain = 2.0f;
    p.midGain = -1.5f;
    p.glueThreshold = -18.0f;
    p.width = 120.0f;
    p.limiterGain = 6.0f;
    return p;
}

void BM_MeasureMaster (benchmark::State& state)
{
    const auto params = busyMaster();
    for (auto _ : state)
        benchmark::DoNotOptimize (offline::measureMaster (song(), fs, params, {}));
}
BENCHMARK (BM_MeasureMaster)->Unit (benchmark::kMillisecond);

// The same five kernels with the same settings, nothing else.
void BM_FiveKernelsBackToBack (benchmark::State& state)
{
    const auto p = busyMaster();
    const auto& s = song();
    for (auto _ : state)
    {
        // The kernels are made and prepared anew for each pass, so no filter, envelope or loudness
        // state leaks from one pass into the next. Their setup is therefore part of the time.
        vesk::dsp::ChannelEq eq;
        eq.prepare (fs, 2, vesk::dsp::ChannelEq::master);
        vesk::dsp::ChannelEq::Params e;
        e.lowShelfHz = p.masterLowShelfFreq;
        e.lowShelfDb = p.masterLowShelfGain;
        e.peakHz = p.midFreq;
        e.peakDb = p.midGain;
        e.peakQ = p.midQ;
        e.highShelfHz = p.masterHighShelfFreq;
        e.highShelfDb = p.masterHighShelfGain;
        eq.setParams (e, true);
        vesk::dsp::Compressor glue;
        glue.prepare (fs);
        glue.setParams ({ p.glueThreshold, p.glueRatio, p.glueAttack, p.glueRelease, p.glueMakeup, 8.0f }, true);
        vesk::dsp::StereoWidth width;
        width.prepare (fs);
        width.setWidth (p.width, true);
        vesk::dsp::Limiter limiter;
        limiter.prepare (fs, 2);
        vesk::dsp::LoudnessMeter meter;
        meter.prepare (fs, 2);
        juce::AudioBuffer<float> work (2, 512);
        for (std::size_t at = 0; at < s.left.size(); at += 512)
        {
            // The 8,640,000 frames make exactly 16,875 blocks of 512, so the last block is full.
            // The minimum matters only if the song length changes.
            const auto n = (int) std::min<std::size_t> (512, s.left.size() - at);
            std::copy_n (s.left.data() + at, n, work.getWritePointer (0));
            std::copy_n (s.right.data() + at, n, work.getWritePointer (1));
            // This buffer refers to the memory of work and copies nothing. The kernels change that
            // memory in place, so the shared song stays untouched for the next pass.
            juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), 2, n);
            // The order counts: the gain comes before the limiter so that the limiter has peaks to
            // work on, and the meter comes last so that it reads the finished signal.
            eq.process (block);
            glue.process (block);
            width.process (block);
            // A factor of 2 is about 6 dB (10^(6/20) = 1.995) and matches the limiterGain of 6 in
            // busyMaster. If that setting changes, this factor has to follow by hand.
            block.applyGain (2.0f);
            limiter.process (block);
            meter.process (block);
        }
        benchmark::DoNotOptimize (meter.getIntegratedLufs());
    }
}
BENCHMARK (BM_FiveKernelsBackToBack)->Unit (benchmark::kMillisecond);

// A mode 0 instance with gate, compression, saturation, reverb and delay set, so a strip has real
// work to do. BM_BuildMix takes it as a base and replaces the id, track name and mode.
Instance vocal (int i)
{
    return mixtest::instanceWith ("v" + juce::String (i), "Vocal " + juce::String (i), 0,
                                  { { "gateOn", 1 }, { "compThreshold", -18 }, { "deessAmount", 40 }, { "saturation", 20 },
                                    { "spaceReverbMix", 15 }, { "spaceDelayMix", 10 } });
}

// Sixteen 30-second stereo strips. Arg: threads (1, or 0 for every core).
void BM_RenderStrips (benchmark::State& state)
{
    constexpr int strips = 16;
    const auto source = whiteNoise ((std::size_t) (fs * 30.0), 3, 0.1f);
    std::vector<Instance> instances;
    for (int i = 0; i < strips; ++i)
        instances.push_back (vocal (i));
    FixedThreadCount one (1);
    // Argument 1 selects the platform fixed to one thread, and any other value selects the
    // standard one.
    auto& platform = state.range (0) == 1 ? (ParallelPlatform&) one : ParallelPlatform::standard();
    for (auto _ : state)
    {
        // Each iteration starts from unrendered audio, because the strips are rendered in place.
        // Copying 32 channels of 1,440,000 floats, about 184 MB, happens on one thread and is
        // timed in both variants, which makes the gain from threads look a little smaller than it
        // is.
        std::vector<offline::Channels> audio ((std::size_t) strips, offline::Channels { source, source });
        // Index i touches only audio[i] and reads instances[i], so the strips need no lock between
        // them.
        parallelFor ((std::uint64_t) strips, [&] (std::uint64_t i) { offline::renderStrip (audio[i], fs, instances[i], 120.0); }, platform);
        benchmark::DoNotOptimize (audio.back().back().back());
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    state.counters["threads"] = (double) (state.range (0) == 1 ? 1u : std::max (1u, std::thread::hardware_concurrency()));
}
BENCHMARK (BM_RenderStrips)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime();

// Sixteen mono tracks of 3.5 minutes in a written capture folder, a mixer that answers at once.
void BM_BuildMix (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-offline-bench");
    // The folder name is fixed, so files left by an interrupted run are cleared before the
    // captures are written.
    folder.deleteRecursively();
    vesk::testing::CaptureFolderWriter writer (folder);
    vesk::testing::FakeLogicMixer mixer;
    std::vector<Instance> instances;
    for (int i = 0; i < 16; ++i)
    {
        const auto id = "t" + juce::String (i);
        // 210 s are 10,080,000 frames, about 40 MB of floats per track. The noise is a temporary
        // of this statement, so one track at a time is held in memory while writing.
        writer.write (vesk::testing::CaptureInstance (id, "Track " + juce::String (i), 1, fs,
                                                      { vesk::testing::CaptureSegment::mono (0, whiteNoise ((std::size_t) (fs * 210.0), (unsigned) i, 0.05f)) }));
        mixer.strips.push_back (vesk::testing::strip ("Track " + juce::String (i), i % 8, -3.0f, 0.1f * (float) (i % 3)));
        Instance instance = vocal (i);
        // The id, track name and mode must agree with the capture and the mixer strip written
        // above, since vocal() fills in others.
        instance.id = id;
        instance.trackName = "Track " + juce::String (i);
        instance.params["mode"] = 1;
        instances.push_back (instance);
    }

    // ru_maxrss is the highest memory use of the process so far and never falls. What was used
    // before this point, such as writing the captures, is already in it.
    rusage before {};
    getrusage (RUSAGE_SELF, &before);
    const bool stems = state.range (0) == 1;
    for (auto _ : state)
    {
        auto built = offline::buildMix (folder, instances, mixer, offline::MixSource::Tracks, {}, stems, nullptr);
        benchmark::DoNotOptimize (built.mix.left.data());
    }
    rusage after {};
    getrusage (RUSAGE_SELF, &after);
    state.counters["peak_rss_mb"] = (double) after.ru_maxrss / 1024.0;
    // Linux reports kilobytes, so dividing by 1024 gives megabytes. The growth reads 0 when the
    // mix stays below an earlier peak: after a peak of 500 MB, a mix that brings the process to
    // 400 MB does not show.
    state.counters["peak_growth_mb"] = (double) (after.ru_maxrss - before.ru_maxrss) / 1024.0;
    folder.deleteRecursively();
}
BENCHMARK (BM_BuildMix)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
