// The processor before and after its brain appears: what a project opened
// ahead of the brain can already do, what it does once the brain is there,
// and what it tells the brain when it refuses a capture folder.
#include "common/Folders.h"
#include "common/RuntimeFile.h"
#include "plugin/link/tests/FakeBrain.h"
#include "plugin/processor/VeskEqProcessor.h"

#include "testing/MessagePump.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
const juce::String token (juce::String::repeatedString ("ab", 32));

bool waitFor (const std::function<bool()>& condition)
{
    return vesk::testing::pumpMessagesUntil (condition, 8000);
}

void writeRender (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 32, {}, 0));
    juce::AudioBuffer<float> clip (1, 4800);
    clip.clear();
    writer->writeFromAudioSampleBuffer (clip, 0, clip.getNumSamples());
}

juce::MemoryBlock projectNaming (const juce::File& render)
{
    VeskEqProcessor saved;
    auto& state = saved.getParameterTree().state;
    state.setProperty ("arrangementFile", render.getFullPathName(), nullptr);
    state.setProperty ("arrangementJobId", "job-1", nullptr);
    state.setProperty ("arrangementLabel", "Double", nullptr);
    juce::MemoryBlock chunk;
    saved.getStateInformation (chunk);
    return chunk;
}

// A processor opening the project: prepared, restored, its load finished.
void openProject (VeskEqProcessor& p, const juce::MemoryBlock& chunk)
{
    p.prepareToPlay (48000.0, 512);
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    ASSERT_TRUE (waitFor ([&] { return p.getPlayer().getInfo().active; }));
    ASSERT_TRUE (p.getPlayer().waitForLoader (5000));
}

// The user's folders and the brain's runtime file in a private place.
struct Machine
{
    Machine()
    {
        env.set ("XDG_DATA_HOME", temp.file ("data").getFullPathName().toStdString());
        env.set ("XDG_RUNTIME_DIR", temp.file ("run").getFullPathName().toStdString());
        env.unset ("VESK_BRAIN_PORT");
    }

    // The brain starts: its runtime file names its port and Sessions folder.
    void startBrain (const juce::File& sessions)
    {
        sessions.createDirectory();
        ASSERT_TRUE (vesk::runtime::write (vesk::folders::runtimeFile(), { brain.port(), token, sessions }));
    }

    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    vesk::testing::FakeBrain brain { token };
};

TEST (BrainArrival, ASavedArrangementPlaysBeforeTheBrainRuns)
{
    Machine machine;
    const auto render = vesk::folders::sessionsFolder().getChildFile ("s-1/render.wav");
    ASSERT_TRUE (render.getFullPathName().startsWith (machine.temp.path().getFullPathName()));
    writeRender (render);
    const auto chunk = projectNaming (render);

    VeskEqProcessor p;
    openProject (p, chunk);
    EXPECT_TRUE (p.getPlayer().getInfo().loaded) << p.getPlayer().getInfo().error;
    EXPECT_FALSE (p.getLink().getBrainInfo().connected);
}

TEST (BrainArrival, AnArrangementRefusedBeforeTheBrainLoadsWhenItAppears)
{
    Machine machine;
    // The brain keeps its Sessions elsewhere (--support-dir): without it the
    // plug-in cannot know that folder and refuses the file.
    const auto sessions = machine.temp.file ("brain-support/Sessions");
    const auto render = sessions.getChildFile ("s-1/render.wav");
    writeRender (render);
    const auto chunk = projectNaming (render);

    VeskEqProcessor p;
    openProject (p, chunk);
    ASSERT_FALSE (p.getPlayer().getInfo().loaded);
    EXPECT_TRUE (p.getPlayer().getInfo().error.contains ("outside"));

    machine.startBrain (sessions);
    ASSERT_TRUE (waitFor ([&] { return p.getLink().getBrainInfo().connected; }));
    ASSERT_TRUE (waitFor ([&] { return p.getPlayer().getInfo().loaded; })) << p.getPlayer().getInfo().error;
    EXPECT_EQ (p.getPlayer().getInfo().error, "");
    EXPECT_EQ (p.getPlayer().getInfo().jobId, "job-1");
}

TEST (BrainArrival, CaptureFoldersAreReportedWhenRefusedAndMayStillBeMade)
{
    Machine machine;
    const auto sessions = machine.temp.file ("brain-support/Sessions");
    machine.startBrain (sessions);
    machine.temp.file ("elsewhere").createDirectory();

    VeskEqProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitFor ([&] { return p.getLink().getBrainInfo().connected; }));

    auto statuses = [&] {
        std::vector<juce::var> found;
        for (const auto& m : machine.brain.received (0))
            if (m["type"].toString() == "capture_status")
                found.push_back (m);
        return found;
    };
    auto arm = [&] (const juce::File& dir) {
        p.handleBrainMessage (juce::JSON::parse (R"({"type": "capture_control", "action": "arm", "sessionDir": )"
                                                 + juce::JSON::toString (dir.getFullPathName()) + "}"));
    };

    struct Case { juce::File dir; bool accepted; const char* why; };
    const Case cases[] = {
        { machine.temp.file ("elsewhere"), false, "outside an existing folder" },
        { machine.temp.file ("elsewhere/s-new"), false, "a new folder below one outside" },
        { sessions.getChildFile ("../elsewhere"), false, "a way out through .." },
        { sessions.getChildFile ("s-2"), true, "a capture folder the writer makes" },
        { sessions.getChildFile ("s-3/deeper"), true, "two levels not made yet" },
    };
    // The answer to this case's arm: a refusal, or armed with its index in that
    // folder. A status the last case's disarm sent late, or a periodic one, is neither.
    auto answerTo = [&] (size_t from, const juce::File& dir) -> juce::var {
        const auto found = statuses();
        for (auto i = from; i < found.size(); ++i)
            if (found[i].hasProperty ("error") || ((bool) found[i]["armed"] && juce::File (found[i]["indexFile"].toString()).isAChildOf (dir)))
                return found[i];
        return {};
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const auto before = statuses().size();
        arm (c.dir);
        ASSERT_TRUE (waitFor ([&] { return ! answerTo (before, c.dir).isVoid(); }));
        const auto status = answerTo (before, c.dir);
        EXPECT_EQ ((bool) status["armed"], c.accepted);
        EXPECT_EQ (p.getCapture().getStatus().armed, c.accepted);
        if (c.accepted)
        {
            EXPECT_FALSE (status.hasProperty ("error"));
            p.handleBrainMessage (juce::JSON::parse (R"({"type": "capture_control", "action": "disarm"})"));
        }
        else
        {
            EXPECT_TRUE (status["error"].toString().contains ("outside the brain's Sessions folder")) << status["error"].toString();
        }
    }
}
} // namespace
