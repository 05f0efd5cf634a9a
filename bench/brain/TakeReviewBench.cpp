// The take review of four three-minute vocal tracks at 44.1 kHz: its cost per
// second of vocal on one thread, and on all threads against one in the same run.
#include "brain/analysis/AnalysisTakeReview.h"

#include "testing/CaptureFolderWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <numbers>
#include <random>

namespace
{
using namespace vesk::brain::analysis;

constexpr double rate = 44100.0;
constexpr double seconds = 180.0;
constexpr double phraseSeconds = 4.0; // then a second of bleed

// Phrases of eight half-second notes of a C major scale, a few harmonics each,
// with vibrato, over quiet noise.
std::vector<float> vocal (int track)
{
    std::vector<float> x ((size_t) (rate * seconds), 0.0f);
    // Each track gets its own seed, so the noise differs between tracks but repeats from run to
    // run.
    std::mt19937 rng ((unsigned) track + 1);
    std::normal_distribution<float> noise (0.0f, 0.001f);
    const double scale[] = { 60, 62, 64, 65, 67, 69, 71, 72 };
    // Phase is accumulated sample by sample because the pitch keeps changing. Computing it from t
    // and the current frequency would make the wave jump at each note and distort the vibrato.
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        const double inPhrase = std::fmod (t, phraseSeconds + 1.0);
        x[i] = noise (rng);
        // During the second between phrases only the noise remains, and phase stands still until
        // the next phrase picks it up.
        if (inPhrase >= phraseSeconds)
            continue;
        // Each half second picks the next note: 3.7 s into a phrase gives index 7, the top note
        // 72. Odd tracks sing an octave lower, and the vibrato moves the pitch by 0.15 semitone
        // either way, five times a second.
        const double midi = scale[(size_t) (inPhrase / 0.5) % 8] - 12.0 * (track % 2) + 0.15 * std::sin (2.0 * std::numbers::pi * 5.0 * t);
        phase += 2.0 * std::numbers::pi * 440.0 * std::exp2 ((midi - 69.0) / 12.0) / rate;
        double v = 0.0;
        // Harmonic h has amplitude 1/h, so the sum stays below 2.09 and the sung part below 0.42
        // after scaling.
        for (int h = 1; h <= 4; ++h)
            v += std::sin (h * phase) / h;
        x[i] += (float) (0.2 * v);
    }
    return x;
}

// CPU time of the whole process, added up over its threads, so it can grow faster than the wall
// clock when several threads work.
double cpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

void BM_ReviewFourVocalTracks (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("take-review-bench").getChildFile ("s-1");
    folder.deleteRecursively();
    vesk::testing::CaptureFolderWriter writer (folder);
    SongModel song;
    song.sampleRate = rate;
    song.key = { "C", "Major", 0.9, "Beat" };
    for (int k = 0; k < 4; ++k)
    {
        auto segment = vesk::testing::CaptureSegment::mono (0, vocal (k));
        segment.onGrid (120.0, rate);
        // The same id goes into the written capture and into the song model, which ties the two
        // descriptions of a track together.
        const auto id = "v" + juce::String (k);
        writer.write (vesk::testing::CaptureInstance (id, "Vox " + juce::String (k), 0, rate, { segment }));
        song.instances.push_back ({ id, "Vox " + juce::String (k), "lead_vocal", 0.9, 0.0, {} });
    }
    // Counts the sung part only: 4 tracks * 180 s * 4/5 is 576 s. The percentages below are
    // relative to this, not to the full 720 s of audio.
    const double sung = 4.0 * seconds * phraseSeconds / (phraseSeconds + 1.0);

    vesk::brain::FixedThreadCount one (1);
    double oneCpu = 0.0, oneWall = 0.0, allWall = 0.0;
    for (auto _ : state)
    {
        // Each pass runs the review on one thread and then without that limit, back to back on the
        // same folder, so both sums cover the same work. CPU time is taken for the first run only.
        auto began = std::chrono::steady_clock::now();
        const double cpuBefore = cpuSeconds();
        benchmark::DoNotOptimize (reviewTakes (folder, song, one).tracks.size());
        oneCpu += cpuSeconds() - cpuBefore;
        oneWall += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();

        began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (reviewTakes (folder, song).tracks.size());
        allWall += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    }
    const auto n = (double) state.iterations();
    state.counters["oneThreadCpuPercentOfVocal"] = 100.0 * oneCpu / n / sung;
    state.counters["oneThreadWallPercentOfVocal"] = 100.0 * oneWall / n / sung;
    state.counters["allThreadsWallPercentOfVocal"] = 100.0 * allWall / n / sung;
    // A value of 4 means that the run on all threads took a quarter of the wall time.
    state.counters["allAgainstOne"] = oneWall / allWall;
    // Removes the take-review-bench folder as well as the session inside it.
    folder.getParentDirectory().deleteRecursively();
}
BENCHMARK (BM_ReviewFourVocalTracks)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
