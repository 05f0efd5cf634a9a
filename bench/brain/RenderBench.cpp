// Plan rendering against reading its clips and writing as many frames by hand,
// its peak heap use for a 3- and a 12-minute plan, and the capture store's
// reads from one thread and from eight.
#include "brain/arrange/RenderJobStore.h"

#include "testing/CaptureFolderWriter.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>

namespace
{
using namespace vesk::brain::arrange;

constexpr double rate = 48000.0;
constexpr juce::int64 threeMinutes = 48000 * 180;

// Eight mono instances of three minutes, written once.
struct Capture
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vesk-bench-render", "");
    std::unique_ptr<CaptureStore> store;

    Capture()
    {
        vesk::testing::CaptureFolderWriter writer (folder);
        std::vector<float> samples ((size_t) threeMinutes);
        for (int k = 0; k < 8; ++k)
        {
            // The frequency grows with k, so the eight instances hold different audio.
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.3f * std::sin (0.001f * (float) (k + 1) * (float) i);
            writer.write (vesk::testing::CaptureInstance ("inst-" + juce::String (k), "Track " + juce::String (k), 1, rate,
                                                          { vesk::testing::CaptureSegment::mono (0, samples) }));
        }
        juce::StringArray errors;
        store = CaptureStore::open (folder, errors);
    }
    ~Capture() { folder.deleteRecursively(); }
};

// Initialising a local static is thread-safe: when eight benchmark threads arrive together, one
// builds the captures and the others wait for it.
Capture& capture()
{
    static Capture c;
    return c;
}

// Three tracks of 40 clips spread over the given length; sources stay inside
// the three captured minutes.
ArrangementPlan planOf (juce::int64 length)
{
    ArrangementPlan plan;
    plan.sampleRate = rate;
    // 216,000 frames (4.5 s) for a plan of three minutes and 864,000 (18 s) for one of twelve.
    const auto clipLength = length / 40;
    // The fixed seed yields the same clips on every call, so renderPlanOf and readAndWriteByHand
    // work on identical plans for the same length.
    juce::Random random (7);
    for (int t = 0; t < 3; ++t)
    {
        auto& track = plan.track ("Track " + juce::String (t));
        for (int j = 0; j < 40; ++j)
        {
            // The cap at half the captured length keeps the range passed to nextInt positive,
            // however long the plan. Neither length used here reaches it.
            const auto length3 = std::min (clipLength, threeMinutes / 2);
            const auto src = (juce::int64) random.nextInt ((int) (threeMinutes - length3));
            // Clips follow each other without a gap at j * clipLength. As 40 is a multiple of 8,
            // the three tracks use the same instance at the same position, each with its own
            // random source start.
            track.clips.push_back ({ "inst-" + juce::String ((t * 40 + j) % 8), src, src + length3, j * clipLength, -3.0, 10.0, 10.0 });
        }
    }
    return plan;
}

// Large blocks are served by mmap and counted in hblkhd, apart from the ordinary heap in uordblks.
// Without the sum, big audio buffers would be missed.
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void renderPlanOf (benchmark::State& state)
{
    auto& c = capture();
    // The argument is the plan length in minutes: 3 gives 8,640,000 frames and 12 gives
    // 34,560,000.
    const auto plan = planOf (threeMinutes * state.range (0) / 3);
    std::size_t peak = 0;
    int run = 0;
    for (auto _ : state)
    {
        const auto id = "bench-" + juce::String (run++);
        const auto before = heapInUse();
        // The heap is sampled from the progress callback, so a peak between two progress reports
        // goes unseen. The inner minimum keeps the unsigned subtraction from wrapping round when
        // the heap has shrunk below its starting size.
        const auto result = renderPlan (c.folder, id, plan, *c.store, [&] (double, const juce::String&) { peak = std::max (peak, heapInUse() - std::min (heapInUse(), before)); },
                                        nullptr);
        if (! result.errors.isEmpty())
            state.SkipWithError (result.errors[0].toRawUTF8());
        // Deleting the finished job is kept out of the time. It also stops renders piling up on
        // disk and lets the next call start again from bench-0.
        state.PauseTiming();
        JobStore (c.folder).remove (id);
        state.ResumeTiming();
    }
    state.counters["peakHeapMB"] = (double) peak / (1024.0 * 1024.0);
}
BENCHMARK (renderPlanOf)->Arg (3)->Arg (12)->Unit (benchmark::kMillisecond)->Iterations (3);

// The same plan's clip frames read with readStereo, and as many frames written.
void readAndWriteByHand (benchmark::State& state)
{
    auto& c = capture();
    const auto plan = planOf (threeMinutes);
    const auto file = c.folder.getChildFile ("by-hand.wav");
    constexpr int block = 32768;
    // The interleaved buffer is never filled and stays zero: what counts is the number of frames
    // written, not their content.
    std::vector<float> left (block), right (block), interleaved (2 * block);
    for (auto _ : state)
    {
        juce::int64 frames = 0;
        for (const auto& track : plan.tracks)
            for (const auto& clip : track.clips)
                for (auto s = clip.srcStartSample; s < clip.srcEndSample; s += block)
                {
                    // A clip of 216,000 frames takes seven reads, six full ones and a last one of
                    // 19,392.
                    const auto n = (int) std::min<juce::int64> (block, clip.srcEndSample - s);
                    c.store->readStereo (clip.sourceInstanceId, s, n, left.data(), right.data());
                    frames += n;
                }
        for (const auto& track : plan.tracks)
        {
            WavFloatWriter writer;
            writer.open (file, 2, rate);
            juce::int64 length = 0;
            // A track is as long as the end of its furthest clip, here 40 * 216,000 = 8,640,000
            // frames, written in 264 blocks.
            for (const auto& clip : track.clips)
                length = std::max (length, clip.dstStartSample + clip.length());
            for (juce::int64 b = 0; b < length; b += block)
                writer.writeFrames (interleaved.data(), (int) std::min<juce::int64> (block, length - b));
            writer.finish();
        }
        benchmark::DoNotOptimize (frames);
    }
    file.deleteFile();
}
BENCHMARK (readAndWriteByHand)->Unit (benchmark::kMillisecond)->Iterations (3);

void readMonoWindows (benchmark::State& state)
{
    auto& c = capture();
    // Seeding with the thread index gives each thread its own sequence of positions, repeatable
    // from run to run.
    juce::Random random ((juce::int64) state.thread_index());
    std::vector<float> out (96); // 2 ms
    juce::StringArray ids;
    for (int k = 0; k < 8; ++k)
        ids.add ("inst-" + juce::String (k));
    for (auto _ : state)
    {
        const auto start = (juce::int64) random.nextInt ((int) (threeMinutes - 96));
        // The store is the one object the threads share. The random generator, id list and output
        // buffer belong to each thread.
        c.store->readMono (ids[random.nextInt (8)], start, 96, out.data());
        benchmark::DoNotOptimize (out.data());
    }
    // Each thread reports its own reads and the library adds them up, so with wall time the rate
    // is that of all threads together.
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (readMonoWindows)->Threads (1)->Threads (8)->UseRealTime();
} // namespace
