// Separating three captured minutes with a model that costs nothing: what is
// left is reading, converting, joining and writing, as a share of the audio's
// duration, set against the rate converter alone on the same audio.
#include "brain/separate/SeparateSession.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/ScopedEnvironment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::separate;

// Reports success without touching its output buffer, so the time spent inside the model is close
// to nothing.
class FreeModel final : public ChunkModel
{
public:
    int chunkSamples() const override { return 343980; }
    bool run (const float*, float*, juce::String&) override { return true; }
};

constexpr double rate = 48000.0;
// 3 * 60 * 48000 is 8,640,000 samples per channel. The 48000 repeats rate, so the two must change
// together for the audio to stay three minutes long.
constexpr size_t length = 3 * 60 * 48000;

std::vector<float> tone (double hz, float amplitude)
{
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
    return x;
}

struct Scene
{
    Scene()
    {
        // The temporary name only serves to find the temp directory, so the path is the same in
        // every run. That is why leftovers are deleted before the folder is made again.
        folder = juce::File::createTempFile ("stems-bench").getSiblingFile ("Sessions").getChildFile ("s-bench");
        folder.deleteRecursively();
        folder.createDirectory();
        model = folder.getChildFile ("free.pt");
        // The content does not matter, because the loader installed by the benchmark ignores the
        // files it is given.
        model.replaceWithText ("x");
        left = tone (220.0, 0.3f);
        right = tone (330.0, 0.3f);
        vesk::testing::CaptureFolderWriter (folder).write (
            vesk::testing::CaptureInstance ("a1", "Beat", 1, rate, { vesk::testing::CaptureSegment::stereo (0, left, right) }));
        juce::StringArray notes;
        // front() needs at least one loaded capture, which the single instance written just above
        // provides.
        capture = analysis::loadSession (folder, {}, notes).front();
    }
    ~Scene() { folder.deleteRecursively(); }

    juce::File folder, model;
    std::vector<float> left, right;
    analysis::InstanceCapture capture;
};

void separateCaptureOutsideTheModel (benchmark::State& state)
{
    Scene scene;
    vesk::testing::ScopedEnvironment env;
    env.set ("VESKEQ_STEMS_MODEL", scene.model.getFullPathName().toStdString());
    useModelLoader ([] (const juce::File&, const juce::File&, juce::String&) { return std::make_unique<FreeModel>(); });

    double outside = 0.0, resampling = 0.0;
    for (auto _ : state)
    {
        // Removes the stems of the previous pass, so that each pass has to write them anew. This
        // happens before separateCapture starts, so it counts in the benchmark's own time but not
        // in the outside sum.
        for (int k = 0; k < stemCount; ++k)
            analysis::stemFile (scene.capture.segments[0].file, k).deleteFile();
        analysis::SeparationReport report;
        juce::String error;
        if (! separateCapture (scene.capture, scene.folder, {}, {}, report, error))
            state.SkipWithError (error.toRawUTF8());
        // A report of 2.0 s with 0.5 s spent in the model adds 1.5 s here.
        outside += report.seconds - report.modelSeconds;

        // The converter alone: both channels down, then the eight stem channels back up.
        const auto began = std::chrono::steady_clock::now();
        const auto downLeft = resample (scene.left, rate, 44100.0);
        const auto downRight = resample (scene.right, rate, 44100.0);
        // The same two converted channels are used for every stem, as only the amount of
        // conversion work counts here, not what the stems contain.
        for (int k = 0; k < stemCount; ++k)
        {
            benchmark::DoNotOptimize (resample (downLeft, 44100.0, rate));
            benchmark::DoNotOptimize (resample (downRight, 44100.0, rate));
        }
        resampling += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    }
    const auto runs = (double) state.iterations();
    state.counters["outsideModelMs"] = 1000.0 * outside / runs;
    state.counters["resampleOnlyMs"] = 1000.0 * resampling / runs;
    // Both sums cover the same passes, so the number of runs cancels out. A ratio of 1.5 means
    // half as much time again as conversion alone.
    state.counters["ratio"] = outside / resampling;
    // length / rate is 180 s, so 1.8 s per run outside the model shows as 1 percent.
    state.counters["outsidePercentOfAudio"] = 100.0 * outside / runs / ((double) length / rate);
    // Takes the FreeModel loader out again, so that it does not stay in place for benchmarks that
    // run later in this process.
    useModelLoader ({});
}
BENCHMARK (separateCaptureOutsideTheModel)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
