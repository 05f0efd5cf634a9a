// Phrase detection of a 3-minute vocal, the front end every vocal planner runs,
// and the timing planners' mono rendering against bare capture reads.
#include "brain/moves/PhraseDetection.h"
#include "brain/moves/Timing.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/TempFolder.h"

#include "testing/SungPhrases.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void detectThreeMinutes (benchmark::State& state)
{
    constexpr double fs = 48000.0;
    std::vector<vesk::testing::SungPhrase> phrases;
    // 71 phrases of 1.8 s, starting at 0.5, 3.0 and so on up to 175.5 s, with 0.7 s of rest
    // between them. The pitch varies with the start time: 190 at 0.5 s, 180 at 3.0 s, 230 at 5.5
    // s.
    for (double t = 0.5; t < 178.0; t += 2.5)
        phrases.push_back ({ t, 1.8, 180.0 + 20.0 * std::fmod (t, 3.0), 0.1 });
    // Static because the library may call this function several times while it settles on an
    // iteration count, and the three minutes of singing need to be synthesised just once.
    static const auto vocal = vesk::testing::sungPhrases (phrases, fs, 180.0);
    size_t found = 0;
    for (auto _ : state)
    {
        const auto result = vesk::brain::analysis::detectPhrases (vocal.data(), (std::int64_t) vocal.size(), fs, { 0.25, 0.2 });
        found = result.size();
        benchmark::DoNotOptimize (result);
    }
    // Comparable with the 71 phrases put in, so a change in what is detected shows up beside the
    // time.
    state.counters["phrases"] = (double) found;
    state.counters["audio_seconds"] = 180.0;
}
// One mono capture of three minutes, written to disk and opened as a store. The folder is declared
// before the store, so the store is destroyed first, while its files still exist.
struct Capture
{
    Capture()
    {
        std::vector<float> vocal ((size_t) (180 * 48000));
        for (size_t i = 0; i < vocal.size(); ++i)
            vocal[i] = 0.1f * (float) std::sin ((double) i * 0.03);
        // The capture has to be written before the store is opened on the folder below.
        vesk::testing::CaptureFolderWriter (folder.path()).write ({ "v", "Vox", 0, 48000.0, { vesk::testing::CaptureSegment::mono (0, vocal) } });
        juce::StringArray errors;
        store = vesk::brain::arrange::CaptureStore::open (folder.path(), errors);
    }
    vesk::testing::TempFolder folder;
    std::unique_ptr<vesk::brain::arrange::CaptureStore> store;
};

// Both read benchmarks use this one store, so they are compared on the same file.
Capture& capture()
{
    static Capture c;
    return c;
}

void renderMonoThreeMinutes (benchmark::State& state)
{
    auto& c = capture();
    // The clips are looked up outside the loop, which leaves rendering alone in the measurement.
    const auto clips = vesk::brain::timing::wholeCapture (*c.store, "v");
    for (auto _ : state)
    {
        auto mono = vesk::brain::timing::renderMono (clips, *c.store, 48000.0);
        benchmark::DoNotOptimize (mono);
    }
}

void readMonoAloneThreeMinutes (benchmark::State& state)
{
    auto& c = capture();
    std::vector<float> buffer (65536), out ((size_t) (180 * 48000));
    for (auto _ : state)
    {
        // 132 reads: 131 full blocks of 65,536 frames and a last one of 54,784, which is why the
        // count is limited to what remains.
        for (juce::int64 at = 0; at < (juce::int64) out.size(); at += 65536)
        {
            const int n = (int) std::min<juce::int64> (65536, (juce::int64) out.size() - at);
            c.store->readMono ("v", at, n, buffer.data());
            std::copy (buffer.begin(), buffer.begin() + n, out.begin() + at);
        }
        benchmark::DoNotOptimize (out);
    }
}
} // namespace

BENCHMARK (renderMonoThreeMinutes)->Unit (benchmark::kMillisecond);
BENCHMARK (readMonoAloneThreeMinutes)->Unit (benchmark::kMillisecond);
BENCHMARK (detectThreeMinutes)->Unit (benchmark::kMillisecond);
