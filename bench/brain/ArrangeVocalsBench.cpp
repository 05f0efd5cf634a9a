// arrange_vocals end to end on a three-minute song (planning, rendering, and
// loading into plug-ins that confirm at once) against rendering the same plan
// alone, in the same run.
#include "brain/arrange/RenderJobStore.h"
#include "brain/jobs/JobArrange.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/tests/agent/AgentFixture.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/FakeLogicMixer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace vesk::brain;

constexpr double rate = 48000.0;
constexpr double barSamples = 96000.0; // 120 bpm in 4/4
// 8,640,000 samples, or 90 bars. The song below uses 88, so its takes all end inside the recorded
// audio.
constexpr juce::int64 threeMinutes = 48000 * 180;

// Eleven sections of eight bars, verse and hook in turn; the lead sings every
// verse and the first hook, with two adlibs in each verse.
analysis::SongModel threeMinuteSong()
{
    analysis::SongModel song;
    song.sampleRate = rate;
    song.bpm = 120.0;
    song.barSamples = barSamples;
    song.lengthBars = 88;
    // Bar 1 is sample 0 and bar 3.5 is sample 240,000. Rounding keeps a position just below a
    // whole sample from being cut down by one.
    const auto at = [] (double bar) { return (juce::int64) std::llround ((bar - 1.0) * barSamples); };
    for (int i = 0; i < 11; ++i)
    {
        const int start = 1 + 8 * i;
        // Odd sections are hooks, which makes six verses and five hooks.
        const bool hook = i % 2 == 1;
        song.sections.push_back ({ i, hook ? "hook" : "verse", hook ? "B" : "A", start, start + 8, 0.9 });
        // Seven takes in all. The hooks at 3, 5, 7 and 9 get none, so the model has hooks without
        // a lead.
        if (! hook || i == 1)
        {
            analysis::SongModel::VocalTake take;
            take.instanceId = "v1";
            take.track = "Lead";
            take.role = hook ? "hook" : "verse";
            take.startBar = start;
            // Half a bar short of the section's end: the first take runs from bar 1 to 8.5, and
            // the next section starts at 9.
            take.endBar = start + 7.5;
            take.startSample = at (take.startBar);
            take.endSample = at (take.endBar);
            take.sectionIndex = i;
            song.vocalTakes.push_back (take);
        }
        // In the first verse the adlibs start at bars 3.5 and 7.5 and last half a bar, 48,000
        // samples each. Six verses give twelve.
        if (! hook)
            for (const double offset : { 2.5, 6.5 })
            {
                analysis::SongModel::Adlib adlib;
                adlib.instanceId = "a1";
                adlib.track = "Adlibs";
                adlib.startBar = start + offset;
                adlib.endBar = adlib.startBar + 0.5;
                adlib.startSample = at (adlib.startBar);
                adlib.endSample = at (adlib.endBar);
                adlib.sectionIndex = i;
                adlib.slot = "free";
                adlib.rmsDb = -18.0;
                song.adlibs.push_back (adlib);
            }
    }
    return song;
}

// Member order matters: folder is derived from support, and env is built from session, mixer and
// logic, so those must be constructed first.
struct Studio
{
    juce::File support = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vesk-bench-arrange", "");
    juce::File folder = support.getChildFile ("Sessions").getChildFile ("s-20261219-120000");
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    JobEnvironment env { session, mixer, logic, support.getChildFile ("Sessions"), timing() };
    SongWorkspace workspace;
    // Held here so that the fake plug-ins outlive the constructor that connects them.
    std::vector<std::shared_ptr<agenttest::FakePlugin>> plugins;
    const juce::var args = juce::JSON::parse (R"({"delivery": "in_plugin", "adlib_pattern": "same-slots"})");

    static JobTiming timing()
    {
        JobTiming t;
        // Shortest whole-millisecond wait between polls, so that waiting adds little to the
        // measured time.
        t.pollMs = 1;
        return t;
    }

    Studio()
    {
        vesk::testing::CaptureFolderWriter writer (folder);
        std::vector<float> samples ((size_t) threeMinutes);
        // The ids are the ones threeMinuteSong puts in its takes and adlibs. A change to one has
        // to be made in both places, or the plan would refer to audio that was never captured.
        for (const auto& [id, track, hz] : { std::tuple { "v1", "Lead", 220.0 }, std::tuple { "a1", "Adlibs", 330.0 } })
        {
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
            writer.write (vesk::testing::CaptureInstance (id, track, 0, rate, { vesk::testing::CaptureSegment::mono (0, samples) }));
            plugins.push_back (agenttest::connect (session, id, track, 0));
        }
        workspace.begin (folder);
        // The model is put in by hand, so arranging works from known takes and no analysis of the
        // audio is needed here.
        workspace.song = threeMinuteSong();
    }
    ~Studio() { support.deleteRecursively(); }

    // One full run with a change set of its own, so nothing recorded in one pass carries over to
    // the next. The result holds "error" on failure; the benchmarks take the name of the render
    // from "renderJob".
    juce::var arrange()
    {
        // The context keeps a pointer to it, so it must live until run returns.
        ChangeSet changes;
        const JobContext context { &changes, {}, nullptr };
        return VocalArranger (env).run (args, context, workspace);
    }
};

Studio& studio()
{
    static Studio s;
    return s;
}

void arrangeVocalsEndToEnd (benchmark::State& state)
{
    // Fetched ahead of the loop, so synthesising and writing the captures is not timed.
    auto& s = studio();
    for (auto _ : state)
    {
        const auto result = s.arrange();
        // Checking the result and deleting the render are kept out of the time.
        state.PauseTiming();
        if (result.hasProperty ("error"))
            state.SkipWithError (result["error"].toString().toRawUTF8());
        // Each pass leaves a render behind; removing it keeps the store the same size for the next
        // pass.
        arrange::JobStore (s.folder).remove (result["renderJob"].toString());
        state.ResumeTiming();
    }
}
// Wall time, since waiting between polls uses hardly any CPU time.
BENCHMARK (arrangeVocalsEndToEnd)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// The plan the delivery rendered, as its manifest keeps it, rendered again.
void renderPlanAlone (benchmark::State& state)
{
    auto& s = studio();
    // An untimed run whose only purpose is to obtain the plan.
    const auto first = s.arrange();
    arrange::JobStore store (s.folder);
    // Read before the job is removed, because the manifest is looked up by that job's id. The copy
    // held here supplies the plan for all passes.
    const auto manifest = store.get (first["renderJob"].toString());
    store.remove (first["renderJob"].toString());
    if (! manifest)
    {
        state.SkipWithError ("arrange_vocals rendered nothing");
        return;
    }
    juce::StringArray problems;
    // Opened once, ahead of the loop, so opening the capture is not part of the rendering time.
    auto capture = arrange::CaptureStore::open (s.folder, problems);
    int run = 0;
    for (auto _ : state)
    {
        // bench-0, bench-1 and so on: each pass renders under an id of its own, which is removed
        // once the clock is paused.
        const auto id = "bench-" + juce::String (run++);
        const auto result = arrange::renderPlan (s.folder, id, manifest->plan, *capture, {}, nullptr);
        state.PauseTiming();
        if (! result.errors.isEmpty())
            state.SkipWithError (result.errors[0].toRawUTF8());
        store.remove (id);
        state.ResumeTiming();
    }
    // Called on the spot to add up the clips of all tracks: tracks with 3 and 5 clips would report
    // 8. It shows how much work one render stands for.
    state.counters["clips"] = [&] {
        double n = 0;
        for (const auto& t : manifest->plan.tracks)
            n += (double) t.clips.size();
        return n;
    }();
}
BENCHMARK (renderPlanAlone)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
} // namespace
