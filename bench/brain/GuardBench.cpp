// The loud level of a vocal that the compressor caps use: a four-minute stereo
// capture measured against reading it alone with loadStereo, and a memo hit.
#include "brain/Session.h"
#include "brain/agent/EngineerTools.h"
#include "brain/agent/ParamTools.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/mix/StereoBuffer.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/FakeLogicMixer.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using namespace vesk::brain;

// One four-minute capture on disk and the tools opened on it, shared by the three benchmarks so
// that the slow writing happens once. The tools come after the session, mixer and logic they are
// built from.
struct Desk
{
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-guard-bench");
    juce::File folder = root.getChildFile ("capture");
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    EngineerTools tools { session, mixer, logic, root.getChildFile ("support"), JobTiming {} };
    // The id and track name repeat those of the capture written below, which ties this instance to
    // its audio.
    Instance vocal = mixtest::instanceWith ("v", "Lead Vox", 0, { { "compThreshold", -20.0 } });

    Desk()
    {
        // Old files go before the writer is created, so the folder holds this one capture only.
        root.deleteRecursively();
        vesk::testing::CaptureFolderWriter writer (folder);
        // 11,520,000 samples a side.
        const auto n = (std::size_t) (48000.0 * 240.0);
        writer.write (vesk::testing::CaptureInstance ("v", "Lead Vox", 0, 48000.0,
                                                      { vesk::testing::CaptureSegment::stereo (0, mixtest::pink (n, 1), mixtest::pink (n, 2)) }));
        // Comes last, so the workspace is opened on a folder that is already complete.
        tools.workspace().begin (folder);
    }
    ~Desk() { root.deleteRecursively(); }
};

Desk& desk()
{
    static Desk d;
    return d;
}

void BM_LoadStereoOfTheCapture (benchmark::State& state)
{
    auto& d = desk();
    for (auto _ : state)
    {
        juce::StringArray notes;
        // Finding the captures is timed together with reading the audio. The folder holds one
        // instance, so front() is the vocal.
        const auto captures = analysis::loadSession (d.folder, {}, notes);
        benchmark::DoNotOptimize (mix::loadStereo (captures.front()).left.data());
    }
}
BENCHMARK (BM_LoadStereoOfTheCapture)->Unit (benchmark::kMillisecond);

void BM_LoudLevelMeasured (benchmark::State& state)
{
    auto& params = desk().tools.unit<ParamTools>();
    const auto& vocal = desk().vocal;
    for (auto _ : state)
    {
        // Without emptying the memo, every iteration after the first would time a lookup instead
        // of a measurement.
        params.guardState().loudLevels.clear();
        benchmark::DoNotOptimize (params.loudLevelDb (vocal));
    }
}
BENCHMARK (BM_LoudLevelMeasured)->Unit (benchmark::kMillisecond);

void BM_LoudLevelRemembered (benchmark::State& state)
{
    auto& params = desk().tools.unit<ParamTools>();
    const auto& vocal = desk().vocal;
    // Fills the memo before the timing starts, so that the loop sees hits only.
    params.loudLevelDb (vocal);
    for (auto _ : state)
        benchmark::DoNotOptimize (params.loudLevelDb (vocal));
}
// Reported in microseconds, unlike the two above, because a hit reads no audio.
BENCHMARK (BM_LoudLevelRemembered)->Unit (benchmark::kMicrosecond);
} // namespace
