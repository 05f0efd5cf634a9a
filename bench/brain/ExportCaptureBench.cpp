// The offline capture of twenty three-minute stereo exports, half silence,
// against copying the same files; the export itself is a rename, so the
// figure is the capture's own reading, cutting and writing.
#include "brain/Session.h"
#include "brain/jobs/JobCaptureExport.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/FakeLogicMixer.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vesk::brain;

// Used for the files and for the instances alike, so that "Track 0" to "Track 19" exist on both
// sides and can be paired by name.
constexpr int tracks = 20;

struct Masters
{
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-export-bench");
    juce::File masters = root.getChildFile ("masters");

    Masters()
    {
        // Clears what an interrupted earlier run may have left, so that only this run's files are
        // found in the folders.
        root.deleteRecursively();
        masters.createDirectory();
        // 8,640,000 samples a side. The silence below runs from sample 2,160,000 to 6,480,000,
        // which is 45 s to 135 s.
        const auto n = (std::size_t) (48000.0 * 180.0);
        // Different seeds give the two sides different noise; all tracks then share this one pair,
        // so the noise is generated only once.
        auto left = mixtest::pink (n, 1), right = mixtest::pink (n, 2);
        for (std::size_t i = n / 4; i < 3 * n / 4; ++i) // the middle half is silence
            left[i] = right[i] = 0.0f;
        for (int t = 0; t < tracks; ++t)
            vesk::testing::writeWav (masters.getChildFile ("Track " + juce::String (t) + ".wav"), { left, right }, 48000.0);
    }
    ~Masters() { root.deleteRecursively(); }

    // Fresh copies of the masters in the folder, the way Logic leaves its export.
    std::vector<juce::File> copyInto (const juce::File& folder) const
    {
        folder.createDirectory();
        std::vector<juce::File> copies;
        for (const auto& f : masters.findChildFiles (juce::File::findFiles, false, "*.wav"))
        {
            const auto target = folder.getChildFile (f.getFileName());
            f.copyFileTo (target);
            copies.push_back (target);
        }
        return copies;
    }
};

// Built on first use and shared by both benchmarks. Each calls it before its timed loop, so
// writing the masters is never timed; the folder is deleted at program exit.
const Masters& masters()
{
    static const Masters m;
    return m;
}

void BM_CopyTheExports (benchmark::State& state)
{
    const auto& m = masters();
    const auto into = m.root.getChildFile ("copies");
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (m.copyInto (into).size());
        // Deleting is left out of the time, and the next iteration again writes new files instead
        // of replacing old ones.
        state.PauseTiming();
        into.deleteRecursively();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_CopyTheExports)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_ExportCaptureRun (benchmark::State& state)
{
    const auto& m = masters();
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    JobEnvironment env { session, mixer, logic, m.root, {} };
    const auto staged = m.root.getChildFile ("staged");
    // Plays the part of the export: it hands over the staged files and returns their new paths. It
    // holds staged by reference, so staged must live as long as the exporter can be called.
    logic.exporter = [&staged] (const juce::File& folder)
    {
        std::vector<juce::File> moved;
        for (const auto& f : staged.findChildFiles (juce::File::findFiles, false, "*.wav"))
        {
            const auto target = folder.getChildFile (f.getFileName());
            // Both folders lie under the same root, so the move is a rename and no audio is copied
            // inside the timed part.
            f.moveFileTo (target);
            moved.push_back (target);
        }
        return moved;
    };
    std::vector<Instance> instances;
    for (int t = 0; t < tracks; ++t)
    {
        auto instance = mixtest::instanceWith ("t" + juce::String (t), "Track " + juce::String (t), 1);
        // At 120 bpm in 4/4 a bar lasts 2 s, so each three-minute file spans 90 bars.
        instance.metrics = juce::JSON::parse (R"({"timeline": {"bpm": 120, "timeSigNum": 4, "timeSigDen": 4}})");
        instances.push_back (instance);
    }
    const auto folder = m.root.getChildFile ("s-1");
    for (auto _ : state)
    {
        // A run moves the staged files away and fills the folder, so both are set up afresh before
        // each one, outside the timing.
        state.PauseTiming();
        folder.deleteRecursively();
        folder.createDirectory();
        m.copyInto (staged);
        state.ResumeTiming();
        juce::StringArray warnings;
        const auto attempt = ExportCapture (env).run (instances, folder, {}, warnings);
        // A failed capture ends the benchmark with its reason, so a quick failure is not reported
        // as a fast run.
        if (! attempt.ok)
            state.SkipWithError (attempt.reason.toRawUTF8());
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_ExportCaptureRun)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
