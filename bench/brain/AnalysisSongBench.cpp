// The song analyser on a three-minute, eight-track capture without the stem
// model, and sections with hooks from vocals as the bar count grows fourfold.
#include "brain/analysis/AnalysisSections.h"
#include "brain/analysis/AnalysisSongAnalyser.h"
#include "brain/separate/SeparateSession.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/ScopedEnvironment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

namespace
{
using namespace vesk::brain::analysis;

// Bars of verse/hook material repeating every 16 bars, with a little noise.
BarFeatures barsOf (int count, int seed)
{
    // A fixed seed gives the same noise on each run. Seeds 1 and 2 share the bar layout but differ
    // in jitter.
    std::mt19937 rng ((unsigned) seed);
    std::uniform_real_distribution<float> jitter (-0.02f, 0.02f);
    BarFeatures f;
    f.numBars = count;
    for (int b = 0; b < count; ++b)
    {
        // Bars 0 to 7 are verse, 8 to 15 hook, 16 to 23 verse again.
        const bool hook = (b / 8) % 2 == 1;
        std::array<float, 12> chroma {};
        // Verse and hook fill different chroma slots, 0 and 4 against 7 and 11. The jitter of at
        // most 0.02 is far too small to blur the two.
        chroma[hook ? 7u : 0u] = 0.6f + jitter (rng);
        chroma[hook ? 11u : 4u] = 0.4f + jitter (rng);
        std::array<float, 6> bands {};
        for (size_t k = 0; k < 6; ++k)
            bands[k] = -30.0f + (hook && k == 3 ? 15.0f : 0.0f) + jitter (rng) * 10.0f;
        // Each list gets one entry per bar, so all of them stay numBars long and share the bar
        // index.
        f.chroma.push_back (chroma);
        f.bands.push_back (bands);
        f.levelDb.push_back ((hook ? -12.0f : -20.0f) + jitter (rng));
        f.onsetRate.push_back (2.0f + jitter (rng));
        f.flux.push_back (0.2f + jitter (rng));
    }
    return f;
}

void BM_SectionsAndHooks (benchmark::State& state)
{
    const auto structure = barsOf ((int) state.range (0), 1);
    const auto vocal = barsOf ((int) state.range (0), 2);
    for (auto _ : state)
    {
        // Detected anew on each pass, so relabelling starts from fresh sections and both steps are
        // timed together.
        auto sections = detectSections (structure);
        benchmark::DoNotOptimize (relabelHooksFromVocals (sections, vocal, &structure).applied);
    }
}
// Four times the bars: linear work would take about 4 times as long, quadratic work about 16
// times.
BENCHMARK (BM_SectionsAndHooks)->Arg (150)->Arg (600)->Unit (benchmark::kMillisecond);

constexpr double rate = 48000.0;
constexpr double seconds = 180.0;

std::vector<float> track (int kind)
{
    // Filled with zeros because the vocal branch writes nothing between phrases; those samples
    // stay silent.
    std::vector<float> x ((size_t) (rate * seconds), 0.0f);
    std::mt19937 rng ((unsigned) kind);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        // Seconds since the last beat. Beats fall every 0.5 s, which matches the 120 bpm grid
        // given to the segments.
        const double beat = std::fmod (t, 0.5);
        // Kinds 0 to 3 decay from each beat at 55, 110, 165 and 220 Hz, with a noise click fading
        // five times faster. Kinds 4 to 7 hold a tone for 4 of every 5 seconds, shifted by kind:
        // kind 4 is silent until 1 s, then sounds until 5 s.
        if (kind < 4) // drums, bass and keys
            x[i] = (float) (0.4 * std::exp (-beat / 0.05) * std::sin (2.0 * std::numbers::pi * (55.0 * (kind + 1)) * t))
                   + 0.02f * noise (rng) * (float) std::exp (-beat / 0.01);
        else if (std::fmod (t + kind, 5.0) < 4.0) // vocal phrases
            x[i] = (float) (0.2 * std::sin (2.0 * std::numbers::pi * (180.0 + 20.0 * kind) * t));
    }
    return x;
}

void BM_AnalyseWithoutTheModel (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("analyse-bench").getChildFile ("Sessions").getChildFile ("s-1");
    // The path is the same on each run, so anything left by an earlier one is cleared before
    // writing.
    folder.deleteRecursively();
    vesk::testing::CaptureFolderWriter writer (folder);
    for (int k = 0; k < 8; ++k)
    {
        auto segment = vesk::testing::CaptureSegment::mono (0, track (k));
        segment.onGrid (120.0, rate);
        writer.write (vesk::testing::CaptureInstance ("i" + juce::String (k), k < 4 ? "Track " + juce::String (k) : "Vox " + juce::String (k),
                                                      k < 4 ? 1 : 0, rate, { segment }));
    }
    vesk::testing::ScopedEnvironment env;
    // The folder was just emptied and no none.pt is written, so the variable names a model file
    // that does not exist. It is set before the first analysis.
    env.set ("VESKEQ_STEMS_MODEL", folder.getChildFile ("none.pt").getFullPathName().toStdString());

    double total = 0.0;
    for (auto _ : state)
    {
        // Timed by hand as well, because the counter below needs the seconds themselves.
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (SongAnalyser::analyse (folder, {}, {}, 0, vesk::brain::separate::stemSeparation()).sections.size());
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    }
    // Mean analysis time as a fraction of the song's length: 9 seconds per pass would give 0.05.
    state.counters["shareOfSong"] = total / (double) state.iterations() / seconds;
    // Two levels up from s-1 is analyse-bench, so the whole tree goes, not just the session.
    folder.getParentDirectory().getParentDirectory().deleteRecursively();
}
BENCHMARK (BM_AnalyseWithoutTheModel)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace
