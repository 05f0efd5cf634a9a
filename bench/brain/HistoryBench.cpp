// The project history at its limits: saving and loading a project whose file is
// near the 6 MiB cap, and saving one that must drop change sets to fit.
#include "brain/ProjectHistory.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vesk::brain;

class QuietLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// 50 entries and 20 sets of parameter maps; `spanCount` sizes the maps.
void fill (ConversationLog& log, UndoStack& undo, const juce::String& key, int spanCount)
{
    for (int i = 0; i < 50; ++i)
    {
        ConversationEntry e;
        // Times and request ids differ from entry to entry and rise in the order of appending.
        e.time = 1715934030123 + i;
        e.requestId = "r-" + juce::String (i);
        e.track = "Lead";
        e.prompt = "make the vocal sit a little further forward in the chorus";
        // 44 characters repeated 20 times, so 880 characters for each summary.
        e.summary = juce::String::repeatedString ("Raised the lead by 1.5 dB in bars 17 to 33. ", 20);
        e.state = "done";
        e.changes = juce::JSON::parse (R"([{"target": "Lead", "param": "outputGain", "name": "Output", "unit": "dB", "from": 0.0, "to": 1.5}])");
        log.append (key, e);
    }
    // The maps make up nearly all of the file: 1900 spans in each of 20 sets are 38,000 spans, and
    // 3000 are 60,000.
    for (int s = 0; s < 20; ++s)
    {
        juce::Array<juce::var> spans;
        for (int k = 0; k < spanCount; ++k)
        {
            // The var made from this pointer below takes shared ownership, so nothing deletes it
            // by hand.
            auto* span = new juce::DynamicObject();
            span->setProperty ("startBar", 1 + k);
            span->setProperty ("endBar", 2 + k);
            span->setProperty ("param", "spaceDelayMix");
            // Cycles through 12.5 to 18.5 in steps of 1, so that neighbouring spans differ.
            span->setProperty ("value", 12.5 + k % 7);
            spans.add (juce::var (span));
        }
        ChangeSet set;
        Change c;
        c.kind = ChangeKind::paramMap;
        c.instanceId = "inst-" + juce::String (s);
        c.paramId = "paramMap";
        c.from = 0;
        c.to = 1;
        // The old map is empty and the new one full, so each set carries its spans once.
        c.previousLevelMap = juce::var (juce::Array<juce::var>());
        c.newLevelMap = juce::var (spans);
        set.record (c);
        // Pushed under the same key as the log entries, so that one save covers both.
        undo.push (set, key);
    }
}

struct Rig
{
    // Members are built in declaration order, not in the order written here; folder, log and undo
    // must stay declared above history, which is given all three.
    explicit Rig (int spanCount) : history (folder.getChildFile ("Projects"), log, undo)
    {
        // Installed before anything is filled or saved, so that no log output is timed.
        juce::Logger::setCurrentLogger (&logger);
        fill (log, undo, key, spanCount);
    }
    ~Rig()
    {
        folder.deleteRecursively();
        // The logger is a member and dies right after this body, so JUCE must drop its pointer
        // here.
        juce::Logger::setCurrentLogger (nullptr);
    }

    QuietLogger logger;
    juce::File folder = juce::File::createTempFile ("history-bench");
    ConversationLog log;
    UndoStack undo;
    ProjectHistory history;
    const juce::String key { "/Users/me/Music/Song.logicx" };
};

// About 5.8 MiB of text: just under the cap.
constexpr int spansNearCap = 1900;
// About 9 MiB: nearly half the sets must go.
constexpr int spansOverCap = 3000;

void saveNearTheCap (benchmark::State& state)
{
    Rig rig (spansNearCap);
    for (auto _ : state)
        benchmark::DoNotOptimize (rig.history.save (rig.key));
    // Read once after the loop, so looking up the size is not timed. It shows how near the cap the
    // file really is.
    state.counters["fileBytes"] = static_cast<double> (rig.history.fileFor (rig.key).getSize());
}

void saveOverTheCap (benchmark::State& state)
{
    Rig rig (spansOverCap);
    for (auto _ : state)
        benchmark::DoNotOptimize (rig.history.save (rig.key));
    // The size after change sets were dropped, to be set against the roughly 9 MiB that went in.
    state.counters["fileBytes"] = static_cast<double> (rig.history.fileFor (rig.key).getSize());
}

void loadNearTheCap (benchmark::State& state)
{
    Rig rig (spansNearCap);
    // Writes the file that the loop restores; this one save is not timed.
    rig.history.save (rig.key);
    const auto file = rig.history.fileFor (rig.key);
    for (auto _ : state)
        benchmark::DoNotOptimize (rig.history.restoreFile (file));
    state.counters["fileBytes"] = static_cast<double> (file.getSize());
}
} // namespace

BENCHMARK (saveNearTheCap)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (saveOverTheCap)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (loadNearTheCap)->Unit (benchmark::kMillisecond)->UseRealTime();
