// ride_vocal on a 4-minute vocal against a 4-track beat at 48 kHz, through the tool
// desk, beside the same renders of the capture alone: the ride's own work (song
// basis, phrase finding, levels, the commit) is what the first costs over the second.
#include "brain/agent/EngineerTools.h"
#include "brain/agent/MovesTools.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/moves/Timing.h"
#include "brain/tests/agent/AgentFixture.h"
#include "testing/CaptureFolderWriter.h"
#include "testing/SungPhrases.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
using namespace vesk::brain;

constexpr double fs = 48000.0;
constexpr double seconds = 240.0;
const char* const beatIds[] = { "drums", "bass", "keys", "pad" };

// The capture folder and song model, written once for every benchmark of the run.
struct Song
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-ride-bench");
    analysis::SongModel model;

    Song()
    {
        folder.deleteRecursively();
        vesk::testing::CaptureFolderWriter writer (folder);

        // Two-second lines with a second's breath, each a little louder or softer.
        std::vector<vesk::testing::SungPhrase> lines;
        std::mt19937 random (3);
        std::uniform_real_distribution<float> level (0.15f, 0.4f);
        for (double t = 1.0; t + 2.0 < seconds; t += 3.0)
            lines.push_back ({ t, 2.0, 220.0, 0.0, level (random) });
        writer.write ({ "lead", "Lead", 0, fs, { vesk::testing::CaptureSegment::mono (0, vesk::testing::sungPhrases (lines, fs, seconds)) } });

        model.sampleRate = fs;
        model.bpm = 120.0;
        model.barSamples = 96000.0;
        model.lengthBars = (int) (seconds / 2.0);
        model.sections.push_back ({ 1, "verse", "A", 1, model.lengthBars + 1, 0.9 });
        model.instances.push_back ({ "lead", "Lead", "lead_vocal", 0.9, 220.0, {} });

        std::normal_distribution<float> noise (0.0f, 0.05f);
        for (int i = 0; i < 4; ++i)
        {
            std::vector<float> beat ((std::size_t) (seconds * fs));
            for (std::size_t n = 0; n < beat.size(); ++n)
                beat[n] = noise (random) * (float) (0.5 + 0.5 * std::sin (2.0 * M_PI * (double) n / (fs * (1.0 + i))));
            writer.write ({ beatIds[i], beatIds[i], 1, fs, { vesk::testing::CaptureSegment::mono (0, std::move (beat)) } });
            model.instances.push_back ({ beatIds[i], beatIds[i], "instrumental", 0.9, 0.0, {} });
        }
    }
};

const Song& song()
{
    static const Song s;
    return s;
}

void BM_RideVocal (benchmark::State& state)
{
    const auto& s = song();
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    EngineerTools tools { session, mixer, logic, s.folder.getParentDirectory(), JobTiming {} };
    tools.workspace().folder = s.folder;
    tools.workspace().song = s.model;
    auto plugin = agenttest::connect (session, "lead", "Lead", 0); // reports each list at once

    const auto args = juce::JSON::parse (R"({"instance": "Lead", "reason": "Even the lines out"})");
    auto& moves = tools.unit<MovesTools>();
    int moved = 0;
    for (auto _ : state)
    {
        ChangeSet changes;
        const auto result = moves.rideVocal (args, changes, JobContext { &changes, {}, nullptr });
        moved = (int) result["phrasesMoved"];
        plugin->clear();
    }
    state.counters["phrasesMoved"] = moved;
}
BENCHMARK (BM_RideVocal)->Unit (benchmark::kMillisecond);

// The renders the ride makes, alone: the vocal, and the four beat tracks mixed in one.
void BM_RideRendersAlone (benchmark::State& state)
{
    const auto& s = song();
    for (auto _ : state)
    {
        juce::StringArray errors;
        auto store = arrange::CaptureStore::open (s.folder, errors);
        const auto vocal = timing::renderMono (timing::wholeCapture (*store, "lead"), *store, fs);
        std::vector<arrange::Clip> beat;
        for (const auto* id : beatIds)
            for (const auto& clip : timing::wholeCapture (*store, id))
                beat.push_back (clip);
        benchmark::DoNotOptimize (timing::renderMono (beat, *store, fs).data());
        benchmark::DoNotOptimize (vocal.data());
    }
}
BENCHMARK (BM_RideRendersAlone)->Unit (benchmark::kMillisecond);
} // namespace
