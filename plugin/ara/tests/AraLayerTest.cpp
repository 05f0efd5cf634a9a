/*
 * Tests the model objects, renderers and selection against a fake host that drives a real document
 * controller. Each test opens its own host with a plain factory, builds the model through it, then
 * changes or destroys parts of it and checks what readers, region lists and the view still see. No
 * plug-in processor is involved.
 */
#include "plugin/ara/tests/FakeAraHost.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::ara;
using vesk::ara::testing::FakeAraHost;

namespace
{
DocumentController* createPlain (Host& host, const char*)
{
    return new DocumentController (host);
}

void destroyPlain (DocumentController* c)
{
    delete c;
}

// The two empty lambdas stand for global setup and teardown, which these tests do not need.
const Factory plainFactory { 3, 4, "test.factory", "Test", "Test", "", "1", "test.archive", nullptr, 0, nullptr, 0, 0u, false,
                             [] (int) {}, [] {}, createPlain, destroyPlain };

// Each sample's value is its own index, so a value read back shows which position it came from.
// Floats hold whole numbers of this size exactly, which allows comparing for equality.
std::vector<float> ramp (int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) i;
    return x;
}
} // namespace

TEST (AraLayer, SourceReadersReadOnlyWhileTheHostAllowsIt)
{
    FakeAraHost host (plainFactory);
    auto* source = host.addAudioSource ({ ramp (1000), ramp (1000) }, 48000.0);
    AudioSourceReader reader (*source);
    EXPECT_EQ (reader.lengthInSamples, 1000);
    EXPECT_EQ (reader.numChannels, 2u);

    juce::AudioBuffer<float> buffer (2, 100);
    // A new source starts with access disabled, so reads fail until the host enables it.
    EXPECT_FALSE (reader.isValid());
    EXPECT_FALSE (reader.read (&buffer, 0, 100, 0, true, true));

    host.enableAccess (source, true);
    // Of the 100 samples asked for from 950, only 50 exist: index 49 holds sample 999 and index 50
    // is the first silent one.
    EXPECT_TRUE (reader.read (&buffer, 0, 100, 950, true, true));
    EXPECT_EQ (buffer.getSample (1, 0), 950.0f);
    EXPECT_EQ (buffer.getSample (0, 49), 999.0f);
    EXPECT_EQ (buffer.getSample (0, 50), 0.0f); // past the end reads silence

    host.enableAccess (source, false);
    EXPECT_FALSE (reader.read (&buffer, 0, 100, 0, true, true));
    // Access is back on, so the failures below come from destroying the source and not from the
    // withdrawal above. The source pointer must not be used after this.
    host.enableAccess (source, true);
    host.destroy (source);
    EXPECT_FALSE (reader.isValid());
    EXPECT_FALSE (reader.read (&buffer, 0, 100, 0, true, true));
}

TEST (AraLayer, ABufferingReaderWorksOverASourceReader)
{
    FakeAraHost host (plainFactory);
    auto* source = host.addAudioSource ({ ramp (48000) }, 48000.0);
    host.enableAccess (source, true);
    juce::TimeSliceThread thread ("reading");
    thread.startThread();
    // The buffering reader owns the source reader and fills its blocks on the thread, which is
    // declared first so that it outlives the reader.
    juce::BufferingAudioReader buffered (new AudioSourceReader (*source), thread, 8192);
    // Lets a read wait for the background thread; without it the first read could give up before
    // the block is filled.
    buffered.setReadTimeout (2000);
    juce::AudioBuffer<float> buffer (1, 512);
    ASSERT_TRUE (buffered.read (&buffer, 0, 512, 1000, true, true));
    EXPECT_EQ (buffer.getSample (0, 0), 1000.0f);
    EXPECT_EQ (buffer.getSample (0, 511), 1511.0f);
    thread.stopThread (2000);
}

TEST (AraLayer, DestroyingARegionTakesItOutOfRenderersAndTheSelection)
{
    FakeAraHost host (plainFactory);
    auto& controller = host.controller();
    auto* source = host.addAudioSource ({ ramp (100) }, 48000.0);
    auto* first = host.addAudioModification (source);
    auto* second = host.addAudioModification (source);
    ASSERT_EQ (source->getAudioModifications(), (std::vector<AudioModification*> { first, second }));

    auto* a = host.addPlaybackRegion (first, 10.0, 2.0, 1.0);
    auto* b = host.addPlaybackRegion (second, 12.0, 0.0, 1.0);
    EXPECT_EQ (&a->getAudioModification(), first);
    // Playback time minus modification time is the shift between the two: 10.0 - 2.0 = 8.0.
    EXPECT_EQ (a->getStartInPlaybackTime() - a->getStartInAudioModificationTime(), 8.0);

    auto* renderer = controller.createPlaybackRenderer();
    renderer->addPlaybackRegion (a);
    renderer->addPlaybackRegion (b);
    // Added twice on purpose: the repeat is ignored, so destroying the region must leave b alone
    // in the list.
    renderer->addPlaybackRegion (a);
    auto* view = controller.createEditorView();
    struct Seen final : EditorView::Listener
    {
        int calls = 0;
        void onNewSelection (const EditorView::Selection&) override { ++calls; }
    } seen;
    view->addListener (&seen);
    view->notifySelection ({ { a, b } });
    EXPECT_EQ (seen.calls, 1);

    host.destroy (a);
    EXPECT_EQ (renderer->getPlaybackRegions(), (std::vector<PlaybackRegion*> { b }));
    EXPECT_EQ (view->getViewSelection().playbackRegions, (std::vector<PlaybackRegion*> { b }));
    host.destroy (source); // takes its modifications and their regions with it
    EXPECT_TRUE (renderer->getPlaybackRegions().empty());
    EXPECT_TRUE (controller.getAudioSources().empty());
    // The listener lives on this stack frame, so it leaves before the view can outlast it.
    view->removeListener (&seen);
}

TEST (AraLayer, MusicalContextsReadTheHostsTempoAndSignatures)
{
    FakeAraHost host (plainFactory);
    auto* context = host.addMusicalContext ({ { 0.0, 0.0 }, { 2.0, 4.0 } }, { { 0.0, 3, 4 } });
    auto* empty = host.addMusicalContext ({}, {});
    EXPECT_TRUE (context->isContentAvailable (tempoEntriesContent));
    EXPECT_TRUE (context->isContentAvailable (barSignaturesContent));
    EXPECT_FALSE (empty->isContentAvailable (tempoEntriesContent));
    EXPECT_EQ (context->readTempoEntries().size(), 2u);
    EXPECT_EQ (context->readBarSignatures()[0].numerator, 3);
    // Counts reads of the entries only; the availability queries above do not add to it.
    EXPECT_EQ (host.tempoReads (context), 1);
    auto* sequence = host.addRegionSequence (context);
    EXPECT_EQ (sequence->getMusicalContext(), context);
}
