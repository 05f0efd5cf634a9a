// Capture loading against plain reading of the same bytes, and the parallel
// loop's spread of equal bodies against one thread.
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/base/ParallelFor.h"

#include "testing/CaptureFolderWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace vesk::brain;
using namespace vesk::brain::analysis;

// Eight stereo instances of three minutes at 48 kHz, two segments each, written once.
struct BigCapture
{
    // The name is picked as one not yet taken, so runs side by side do not share a folder and the
    // destructor removes just this run's files.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vesk-bench-capture", "");
    std::vector<InstanceCapture> captures;
    // Size on disk of every segment file. The three capture benchmarks all report it as their
    // bytes per pass, which keeps their throughput figures comparable.
    juce::int64 bytes = 0;

    BigCapture()
    {
        vesk::testing::CaptureFolderWriter writer (folder);
        // 4,320,000 samples, 90 seconds. The second segment starts at this sample, so the two meet
        // without gap or overlap and end at 8,640,000.
        const int half = 48000 * 90;
        std::vector<float> left ((size_t) half), right ((size_t) half);
        for (int i = 0; i < half; ++i)
        {
            left[(size_t) i] = 0.3f * std::sin (0.001f * (float) i);
            right[(size_t) i] = 0.2f * std::sin (0.0013f * (float) i);
        }
        for (int k = 0; k < 8; ++k)
        {
            vesk::testing::CaptureInstance instance ("inst-" + juce::String (k), "Track " + juce::String (k), 1, 48000.0);
            instance.segments.push_back (vesk::testing::CaptureSegment::stereo (0, left, right));
            instance.segments.push_back (vesk::testing::CaptureSegment::stereo (half, left, right));
            writer.write (instance);
        }
        juce::StringArray notes;
        // Has to follow the writes, since it reads the folder back. It runs once here, outside
        // every timed loop.
        captures = loadSession (folder, {}, notes);
        for (const auto& c : captures)
            for (const auto& s : c.segments)
                bytes += s.file.getSize();
    }

    ~BigCapture() { folder.deleteRecursively(); }

    static BigCapture& get()
    {
        // Built on the first call and destroyed at program exit, which is when the folder goes.
        // Benchmarks call get() ahead of their loops so that writing the capture is not timed.
        static BigCapture capture;
        return capture;
    }
};

void BM_ReassembleCapture (benchmark::State& state)
{
    auto& big = BigCapture::get();
    for (auto _ : state)
        for (const auto& capture : big.captures)
        {
            juce::StringArray notes;
            // The timeline dies at the end of each pass, so the time includes allocating and
            // freeing its memory.
            auto timeline = reassemble (capture, notes);
            benchmark::DoNotOptimize (timeline.samples.data());
        }
    state.SetBytesProcessed (state.iterations() * big.bytes);
}
BENCHMARK (BM_ReassembleCapture)->Unit (benchmark::kMillisecond);

// The floor: the same files read into one reused buffer, nothing decoded.
void BM_ReadCaptureBytes (benchmark::State& state)
{
    auto& big = BigCapture::get();
    // 128 KiB, allocated ahead of the loop so that no allocation is counted.
    std::vector<char> buffer (16384 * 8);
    for (auto _ : state)
        for (const auto& capture : big.captures)
            for (const auto& segment : capture.segments)
            {
                juce::FileInputStream in (segment.file);
                // Reads until nothing more comes. The last piece of a file may be shorter than the
                // buffer.
                while (in.read (buffer.data(), (int) buffer.size()) > 0)
                    benchmark::DoNotOptimize (buffer.data());
            }
    state.SetBytesProcessed (state.iterations() * big.bytes);
}
BENCHMARK (BM_ReadCaptureBytes)->Unit (benchmark::kMillisecond);

// What reassembling costs beyond reading: the timelines' memory touched once.
void BM_AllocateTimelines (benchmark::State& state)
{
    auto& big = BigCapture::get();
    for (auto _ : state)
        for (size_t k = 0; k < big.captures.size(); ++k)
        {
            // The constructor writes a zero to each of the 8,640,000 floats, which is what touches
            // the memory; reserving alone would not.
            std::vector<float> samples ((size_t) (48000 * 180));
            benchmark::DoNotOptimize (samples.data());
        }
    // Counts the capture's file bytes, not the memory written, so the figure can be set beside the
    // other two.
    state.SetBytesProcessed (state.iterations() * big.bytes);
}
BENCHMARK (BM_AllocateTimelines)->Unit (benchmark::kMillisecond);

// 64 equal bodies of a few milliseconds each on the given number of threads;
// 0 takes the machine's threads (reported as "threads").
void BM_ParallelForEqualBodies (benchmark::State& state)
{
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one
    // thread.
    FixedThreadCount pinned (state.range (0) > 0 ? (unsigned) state.range (0) : std::max (1u, std::thread::hardware_concurrency()));
    // One slot per body: no two bodies write the same element, so no lock is needed.
    std::vector<double> out (64);
    for (auto _ : state)
    {
        parallelFor (64, [&] (std::uint64_t i) {
            double acc = 0.0;
            for (int k = 0; k < 200000; ++k)
                acc += std::sin ((double) k * 1e-4 + (double) i);
            out[(size_t) i] = acc;
        }, pinned);
        benchmark::DoNotOptimize (out.data());
    }
    state.counters["threads"] = pinned.threads;
}
// Wall time, because by default the library counts the CPU time of the main thread alone and would
// miss work done on others.
BENCHMARK (BM_ParallelForEqualBodies)->Arg (1)->Arg (4)->Arg (8)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
