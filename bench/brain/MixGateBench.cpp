// The mix-health gate over the offline renderer: sixteen strips of three
// minutes at 48 kHz with all nine groups moved, against its own parts (one strip
// render times the strip renders it made, one master pass and health measure
// times the variants it rendered), and at 1 and 8 threads.
#include "brain/agent/GateRenderer.h"
#include "brain/agent/MixGate.h"
#include "brain/base/ParallelFor.h"
#include "brain/mix/MixHealth.h"
#include "brain/mix/OfflineStrip.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/FakeLogicMixer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <random>

namespace
{
using namespace vesk::brain;
using guard::Group;

constexpr double fs = 48000.0;
// 8,640,000 frames, the length of each noise signal here.
constexpr std::size_t frames = (std::size_t) (fs * 180.0);

using mixtest::whiteNoise;

// All that a gate run reads: the capture folder on disk, the mixer strips, the plug-in instances
// and the moves. The i-th track, strip and instance share one track name, and captures, instances
// and moves share one id, so these have to be changed together. The temporary folder is declared
// first and is therefore destroyed last, after the writer that works inside it.
struct Song
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    std::unique_ptr<vesk::testing::CaptureFolderWriter> writer;
    vesk::testing::FakeLogicMixer mixer;
    std::vector<Instance> instances;
    std::vector<guard::Move> moves;

    Song()
    {
        // The data root is pointed into the temporary folder, and the session folder on the next
        // line lies below that same root.
        env.set ("XDG_DATA_HOME", temp.file ("data").getFullPathName().toStdString());
        writer = std::make_unique<vesk::testing::CaptureFolderWriter> (temp.file ("data/VeskEQ/Sessions/s-1"));
        // This array and the two after it run in parallel: entry i % 5 gives the group, its
        // parameter and the starting value of one vocal move. An entry added to one needs its
        // partner in the others, and the 5 in the loop must follow.
        const Group vocalGroups[] = { Group::vocalLowCut, Group::vocalPresence, Group::vocalCompression, Group::vocalSaturation,
                                      Group::deEssing };
        const char* vocalParams[] = { "hpfFreq", "peak2Gain", "compRatio", "saturation", "deEssAmount" };
        const double earlier[] = { 20.0, 0.0, 1.5, 0.0, 0.0 }; // where each moved parameter started
        for (int i = 0; i < 16; ++i)
        {
            const auto id = "i" + juce::String (i);
            const auto track = "Track " + juce::String (i);
            // The first eight instances are mode 0 and take the five vocal groups in turn, with 5
            // to 7 repeating the first three. The other eight are mode 1 and all move beatEqCuts.
            const int mode = i < 8 ? 0 : 1;
            // The seed i + 1 differs per track, so no two strips carry the same noise.
            writer->write (vesk::testing::CaptureInstance (id, track, mode, fs,
                                                           { vesk::testing::CaptureSegment::mono (0, whiteNoise (frames, (unsigned) i + 1, 0.05f)) }));
            // The last value steps through -0.4, -0.2, 0, 0.2 and 0.4, so the strips are not all
            // alike.
            mixer.strips.push_back (vesk::testing::strip (track, i % 8, -3.0f, (float) (i % 5) * 0.2f - 0.4f));
            instances.push_back (mixtest::instanceWith (id, track, mode,
                                                        { { "hpfFreq", 80.0 }, { "peak2Gain", 2.0 }, { "compRatio", 3.0 },
                                                          { "compThreshold", -18.0 }, { "saturation", 20.0 }, { "deEssAmount", 30.0 },
                                                          { "lowShelfGain", -2.0 } }));
            if (mode == 0)
                moves.push_back ({ vocalGroups[i % 5], id, vocalParams[i % 5], earlier[i % 5], 1.0 });
            else
                moves.push_back ({ Group::beatEqCuts, id, "lowShelfGain", 0.0, -2.0 });
        }
        // The master instance has neither a capture nor a mixer strip, so there are 17 instances
        // for 16 strips.
        instances.push_back (mixtest::instanceWith ("m", "Stereo Out", 2,
                                                    { { "width", 120.0 }, { "masterLowShelfGain", 1.5 }, { "glueThreshold", -12.0 } }));
        // The three master groups complete the nine, after five vocal groups and beatEqCuts. The
        // last number of each move repeats the value the master instance was given above, for
        // example width from 100 to 120.
        moves.push_back ({ Group::masterWidth, "m", "width", 100.0, 120.0 });
        moves.push_back ({ Group::masterEq, "m", "masterLowShelfGain", 0.0, 1.5 });
        moves.push_back ({ Group::masterGlue, "m", "glueThreshold", 0.0, -12.0 });
    }
};

// Built on the first call and then shared. The benchmarks call it before their timed loops, so
// writing sixteen captures is not measured.
Song& song()
{
    static Song s;
    return s;
}

std::set<Group> allMoved()
{
    return { guard::allGroups.begin(), guard::allGroups.end() };
}

// One whole gate run; the counters say how many strip renders and variants it took.
void BM_RunGate (benchmark::State& state)
{
    auto& s = song();
    FixedThreadCount threads ((unsigned) state.range (0));
    // Atomic because strips may be rendered on several threads at once when the argument is 8.
    std::atomic<int> stripRenders { 0 };
    int variants = 0;
    for (auto _ : state)
    {
        // Both counts start again in each iteration, so the reported counters describe the last
        // gate run and not a sum.
        stripRenders = 0;
        variants = 0;
        guard::RendererSeams seams;
        seams.platform = &threads;
        // Counts the call and passes it on to the real strip renderer, so the work measured stays
        // the same.
        seams.renderStrip = [&] (offline::Channels& c, double rate, const Instance& instance, double bpm) {
            ++stripRenders;
            offline::renderStrip (c, rate, instance, bpm);
        };
        // The renderer is made anew inside the loop, so its setup is timed and nothing it holds
        // carries over from one gate run to the next.
        const auto render = guard::offlineRenderer (s.writer->path(), s.instances, s.mixer, s.moves, {}, {}, seams);
        // Each call from the gate asks for one variant, given as a set of groups, so counting
        // calls counts variants.
        const guard::RenderFn counted = [&] (const std::set<Group>& groups) {
            ++variants;
            return render (groups);
        };
        benchmark::DoNotOptimize (guard::runGate (allMoved(), {}, counted, {}, {}, guard::GateSettings {}));
    }
    state.counters["stripRenders"] = stripRenders.load();
    state.counters["variants"] = variants;
}
BENCHMARK (BM_RunGate)->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

// One strip through its chain, as the gate renders it.
void BM_OneStripRender (benchmark::State& state)
{
    auto& s = song();
    const auto audio = whiteNoise (frames, 1, 0.05f);
    for (auto _ : state)
    {
        // A fresh copy for each iteration, since renderStrip takes the channels by non-const
        // reference and a second pass should not start from rendered audio. The copy of 34.56 MB
        // is part of the measured time.
        offline::Channels channels { audio };
        offline::renderStrip (channels, fs, s.instances.front(), 120.0);
        benchmark::DoNotOptimize (channels);
    }
}
BENCHMARK (BM_OneStripRender)->Unit (benchmark::kMillisecond)->Iterations (2);

// One variant's master pass and health measure, with its stems as the gate has them.
void BM_OneVariantMeasure (benchmark::State& state)
{
    // The mix and both stems are independent noise from different seeds, so the mix is not the sum
    // of its stems. That is enough for timing, but the measured values mean nothing.
    const offline::Stereo mix { whiteNoise (frames, 3, 0.1f), whiteNoise (frames, 4, 0.1f) };
    const mix::StereoBuffer vocals { fs, 0, whiteNoise (frames, 5, 0.05f), whiteNoise (frames, 6, 0.05f) };
    const mix::StereoBuffer beat { fs, 0, whiteNoise (frames, 7, 0.05f), whiteNoise (frames, 8, 0.05f) };
    offline::MasterParams params;
    params.limiterCeiling = 0.0f;
    for (auto _ : state)
    {
        // Declared inside the loop because its channels are moved into the buffer below, which
        // leaves it unusable for another pass.
        offline::Stereo mastered;
        offline::measureMaster (mix, fs, params, {}, &mastered);
        const mix::StereoBuffer buffer { fs, 0, std::move (mastered.left), std::move (mastered.right) };
        benchmark::DoNotOptimize (health::measure (buffer, &vocals, &beat));
    }
}
BENCHMARK (BM_OneVariantMeasure)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
