// The vocal balance measurement and plan (the post-run check on a stack that needs
// nothing) on sixteen 4-minute strips, beside rendering the same folder's mix alone.
#include "brain/Session.h"
#include "brain/agent/EngineerTools.h"
#include "brain/logic/FakeLogicSession.h"
#include "brain/mix/OfflineMix.h"
#include "brain/tests/agent/AgentFixture.h"
#include "brain/tests/mix/MixSignals.h"
#include "testing/CaptureFolderWriter.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vesk::brain;

constexpr double fs = 48000.0;
constexpr double seconds = 240.0;

// One strip of the mix. The id also serves as its name everywhere, cls goes into the song model,
// and level scales its noise. Both pointers refer to string literals, so nothing is owned.
struct Track
{
    const char* id;
    const char* cls;
    float level;
};

// Four vocals that already sit well and twelve beat tracks.
const std::vector<Track>& tracks()
{
    static const std::vector<Track> list = [] {
        // Against the lead's 0.06 the double lies about 4.7 dB lower, the harmony 6 dB, and the
        // adlib and each beat track 9.5 dB. Changing these may make the plan correct something,
        // and nothingToFix would then report 0.
        std::vector<Track> t { { "lead", "lead_vocal", 0.06f },
                               { "double", "double_or_harmony", 0.035f },
                               { "adlib", "adlib_vocal", 0.02f },
                               { "harmony", "double_or_harmony", 0.03f } };
        static const char* beatIds[] = { "kick", "snare", "hats", "bass", "keys", "pad", "gtr", "perc", "fx", "strings", "synth", "sub" };
        for (const auto* id : beatIds)
            t.push_back ({ id, "instrumental", 0.02f });
        return t;
    }();
    return list;
}

struct Rig
{
    juce::File support = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-balance-bench");
    juce::File folder = support.getChildFile ("Sessions").getChildFile ("take-1");
    Session session;
    vesk::testing::FakeLogicMixer mixer;
    FakeLogicSession logic;
    // Built from session, mixer and logic, so it is declared after them.
    EngineerTools tools { session, mixer, logic, support, JobTiming {} };
    std::vector<std::shared_ptr<agenttest::FakePlugin>> plugins;
    analysis::SongModel model;

    Rig()
    {
        // The folder name is fixed, so remains of an earlier run are cleared before the captures
        // are written.
        support.deleteRecursively();
        vesk::testing::CaptureFolderWriter writer (folder);
        model.sampleRate = fs;
        model.bpm = 120.0;
        model.barSamples = 96000.0;
        // A bar is 96,000 samples, two seconds, so 240 seconds make 120 bars. The single section
        // runs from bar 1 to the exclusive end 121.
        model.lengthBars = (int) (seconds / 2.0);
        model.sections.push_back ({ 1, "verse", "A", 1, model.lengthBars + 1, 0.9 });
        // Raised for each strip, so no two carry the same noise. Identical noise would add up in
        // amplitude rather than in power and shift the balance.
        unsigned seed = 1;
        for (const auto& t : tracks())
        {
            // Decides the 1 or 0 given both to the capture and to the plug-in; the two have to
            // agree for the same strip.
            const bool beat = juce::String (t.cls) == "instrumental";
            writer.write ({ t.id, t.id, beat ? 1 : 0, fs,
                            { vesk::testing::CaptureSegment::mono (0, mixtest::whiteNoise ((std::size_t) (fs * seconds), seed++, t.level)) } });
            // Capture, model, plug-in and mixer strip all use t.id, which is what ties the four
            // together.
            model.instances.push_back ({ t.id, t.id, t.cls, 0.9, 0.0, {} });
            plugins.push_back (agenttest::connect (session, t.id, t.id, beat ? 1 : 0));
            // Relies on the plug-in having just been added: size minus one numbers the strips from
            // 0 to 15.
            mixer.strips.push_back (vesk::testing::strip (t.id, (int) plugins.size() - 1));
        }
        // Filled in directly, so the benchmark needs no analysis run first.
        tools.workspace().folder = folder;
        tools.workspace().song = model;
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void BM_BalanceCheckMeasureAndPlan (benchmark::State& state)
{
    auto& r = rig();
    // Stays true only if every pass returned an empty note and recorded no change. One correction
    // in any pass turns the counter to 0.
    bool quiet = true;
    for (auto _ : state)
    {
        // New for each pass, so a change recorded earlier cannot be counted again.
        ChangeSet changes;
        const auto note = r.tools.enforceBalance (changes, {}, nullptr);
        quiet = quiet && note.isEmpty() && changes.changes().empty();
    }
    state.counters["nothingToFix"] = quiet ? 1 : 0; // 1: the stack needed no correction, as meant
}
BENCHMARK (BM_BalanceCheckMeasureAndPlan)->Unit (benchmark::kMillisecond);

void BM_RenderMixAlone (benchmark::State& state)
{
    // The same rig as above, so both benchmarks work on the same folder, strips and plug-ins and
    // their times can be compared.
    auto& r = rig();
    for (auto _ : state)
        benchmark::DoNotOptimize (offline::renderMix (r.folder, r.session.liveInstances(), r.mixer, offline::MixSource::Tracks,
                                                      nullptr, [] { return false; }, nullptr)
                                      .mix.sampleRate);
}
BENCHMARK (BM_RenderMixAlone)->Unit (benchmark::kMillisecond);
} // namespace
