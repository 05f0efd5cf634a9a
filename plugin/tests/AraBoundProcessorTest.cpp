#include "plugin/ara/tests/FakeAraHost.h"
#include "plugin/graph/AraDocument.h"
#include "plugin/graph/VeskPlaybackRenderer.h"
#include "plugin/params/ParamLayout.h"
#include "plugin/processor/VeskEqProcessor.h"
#include "plugin/tests/TestPlayHead.h"
#include "testing/TuneSignals.h"

#include <gtest/gtest.h>

namespace
{
using vesk::ara::testing::FakeAraHost;
using Mode = vesk::eq::Mode;
constexpr double rate = 48000.0;

// A processor bound by a fake ARA host as the playback renderer of one region
// of a sung note, with the host's editor view beside it.
struct BoundRig
{
    BoundRig()
    {
        const auto voice = vesk::tune::testing::render (vesk::tune::testing::Wave::sawtooth,
                                                        vesk::tune::testing::steady (vesk::graph::hzFromMidi (60.0)), rate, 1.0);
        source = static_cast<vesk::graph::VeskAudioSource*> (host.addAudioSource ({ voice, voice }, rate));
        modification = static_cast<vesk::graph::VeskAudioModification*> (host.addAudioModification (source));
        region = host.addPlaybackRegion (modification, 0.0, 0.0, 1.0);
        renderer = static_cast<vesk::graph::VeskPlaybackRenderer*> (host.controller().createPlaybackRenderer());
        renderer->addPlaybackRegion (region);
        view = host.controller().createEditorView();
        processor.getARAClientExtensions().bindToAra (&host.controller(), renderer, nullptr, view);
        auto* mode = processor.getParameterTree().getParameter (vesk::eq::param::mode);
        mode->setValueNotifyingHost (mode->convertTo0to1 ((float) Mode::Vocal));
        processor.setPlayHead (&head);
        // Sample access before the renderer prepares: JUCE's buffering reader
        // keeps a block whose read failed, so reads made while access was off
        // would never be retried.
        host.enableAccess (source, true);
        processor.setPlayConfigDetails (2, 2, rate, 512);
        processor.prepareToPlay (rate, 512);
    }
    ~BoundRig() { processor.setPlayHead (nullptr); }

    FakeAraHost host { *vesk::graph::VeskDocumentController::createFactory() };
    vesk::graph::VeskAudioSource* source = nullptr;
    vesk::graph::VeskAudioModification* modification = nullptr;
    vesk::ara::PlaybackRegion* region = nullptr;
    vesk::graph::VeskPlaybackRenderer* renderer = nullptr;
    vesk::ara::EditorView* view = nullptr;
    vesk::testing::TestPlayHead head;
    VeskEqProcessor processor;
};
} // namespace

TEST (AraBoundProcessor, TheVocalChainPlaysTheRegionWithoutTheTuneStagesLatency)
{
    BoundRig rig;
    EXPECT_EQ (rig.processor.getLatencyForMode (Mode::Vocal), rig.processor.getLatencyForMode (Mode::Track));
    EXPECT_EQ (rig.processor.currentAraRegion(), rig.region);

    rig.host.enableAccess (rig.source, true);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The host's input is silence: what comes out is the region, once the
    // reading thread has its samples (the play head waits for it).
    rig.head.sample = 4800;
    ASSERT_TRUE (FakeAraHost::runUntil ([&] {
        buffer.clear();
        rig.processor.processBlock (buffer, midi);
        return rig.renderer->lastRenderResult() && ! rig.renderer->getUneditedLastBlock().hasBeenCleared();
    }));
    float peak = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        rig.head.sample += 512;
        buffer.clear();
        rig.processor.processBlock (buffer, midi);
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    EXPECT_GT (peak, 0.01f);
    const auto metrics = rig.processor.buildMetrics();
    EXPECT_TRUE ((bool) metrics["dryUnavailable"]);
}

TEST (AraBoundProcessor, GraphMetricsAndNoteEditsReachTheBoundRegion)
{
    BoundRig rig;
    rig.host.enableAccess (rig.source, true);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return rig.source->getAnalysis() != nullptr; }));
    const auto graph = rig.processor.buildMetrics()["graph"];
    ASSERT_TRUE (graph.isObject());
    EXPECT_EQ ((int) graph["noteCount"], 1);
    EXPECT_EQ (graph["notes"][0]["pitch"].toString(), "C4");

    auto* edit = new juce::DynamicObject();
    edit->setProperty ("type", "note_edit");
    edit->setProperty ("action", "set");
    edit->setProperty ("edits", juce::JSON::parse (R"([{"id": 0, "midi": 62}])"));
    rig.processor.handleBrainMessage (juce::var (edit));
    ASSERT_EQ (rig.modification->getEdits().edits.size(), 1u);
    EXPECT_EQ (rig.modification->getEdits().edits[0].targetMidi, 62.0f);
    EXPECT_EQ ((int) rig.processor.buildMetrics()["graph"]["editedCount"], 1);

    // The host editor's selection wins over the renderer's region.
    auto* other = rig.host.addPlaybackRegion (rig.modification, 2.0, 0.0, 1.0);
    rig.view->notifySelection ({ { other } });
    EXPECT_EQ (rig.processor.currentAraRegion(), other);
}
