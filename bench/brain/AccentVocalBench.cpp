// accent_vocal on a 3-minute lead against a beat at 48 kHz, through the tool desk,
// beside the renders of the capture and the accent plan alone: what the tool costs
// over them is its own work (song basis, span budget, loudness, the commit).
#include "brain/agent/BalanceTools.h"
#include "brain/agent/EngineerTools.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/moves/Accent.h"
#include "brain/moves/Timing.h"
#include "brain/tests/agent/AgentFixture.h"
#include "testing/BeatLoops.h"
#include "testing/CaptureFolderWriter.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vesk::brain;

constexpr double fs = 48000.0;
constexpr double seconds = 180.0;

// The capture folder and song model, written once for every benchmark of the run.
struct Song
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-accent-bench");
    analysis::SongModel model;

    Song()
    {
        folder.deleteRecursively();
        vesk::testing::CaptureFolderWriter writer (folder);

        // Lines of syllables every 0.25 s, a bar of breath between them.
        std::vector<vesk::testing::SungSyllable> sung;
        for (double line = 0.1; line + 4.0 < seconds; line += 6.0)
            for (double at = 0.0; at < 4.0; at += 0.25)
                sung.push_back ({ line + at, 0.15, 220.0 + 20.0 * at, 0.3f, 0.02 });
        writer.write ({ "lead", "Lead", 0, fs, { vesk::testing::CaptureSegment::mono (0, vesk::testing::sungSyllables (sung, fs, seconds)) } });
        const auto beat = vesk::testing::drumLoop (
            { 120.0, 0.1, seconds, 4, { 1.0f, 0, 0, 0, 1.0f, 0, 0, 0 }, { 0, 0, 0.03f, 0, 0, 0, 0.03f, 0 }, {}, 0.01f }, fs);
        writer.write ({ "beat", "Beat", 1, fs, { vesk::testing::CaptureSegment::mono (0, beat) } });

        model.sampleRate = fs;
        model.bpm = 120.0;
        model.barSamples = 96000.0;
        model.lengthBars = (int) (seconds / 2.0);
        model.sections.push_back ({ 1, "verse", "A", 1, model.lengthBars + 1, 0.9 });
        model.instances.push_back ({ "lead", "Lead", "lead_vocal", 0.9, 220.0, {} });
        model.instances.push_back ({ "beat", "Beat", "instrumental", 0.9, 0.0, {} });
    }
};

const Song& song()
{
    static const Song s;
    return s;
}

void BM_AccentVocal (benchmark::State& state)
{
    const auto& s = song();
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    EngineerTools tools { session, mixer, logic, s.folder.getParentDirectory(), JobTiming {} };
    tools.workspace().folder = s.folder;
    tools.workspace().song = s.model;
    auto plugin = agenttest::connect (session, "lead", "Lead", 0); // reports what it is sent at once

    const auto args = juce::JSON::parse (R"({"instance": "Lead"})");
    auto& balance = tools.unit<BalanceTools>();
    int accents = 0;
    for (auto _ : state)
    {
        ChangeSet changes;
        const auto result = balance.accentVocal (args, changes, JobContext { &changes, {}, nullptr });
        accents = (int) result["totalAccents"];
        plugin->clear();
    }
    state.counters["accents"] = accents;
}
BENCHMARK (BM_AccentVocal)->Unit (benchmark::kMillisecond);

// What the tool calls that does the audio work, alone: the two renders and the plan.
void BM_AccentRendersAndPlanAlone (benchmark::State& state)
{
    const auto& s = song();
    const moves::Grid grid { fs, 96000.0, 0.0 };
    size_t hits = 0;
    for (auto _ : state)
    {
        juce::StringArray errors;
        auto store = arrange::CaptureStore::open (s.folder, errors);
        const auto vocal = timing::renderMono (timing::wholeCapture (*store, "lead"), *store, fs);
        const auto beat = timing::renderMono (timing::wholeCapture (*store, "beat"), *store, fs);
        const auto plan = accent::plan (vocal, beat, grid, 8, accent::Where::BeatAccents, 2.5);
        hits = plan.hits.size();
        benchmark::DoNotOptimize (plan);
    }
    state.counters["accents"] = (double) hits;
}
BENCHMARK (BM_AccentRendersAndPlanAlone)->Unit (benchmark::kMillisecond);
} // namespace
