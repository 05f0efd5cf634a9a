/*
 * Drives the plug-in's ARA document model through a fake host, from audio access to note analysis,
 * note edits, rendering and the notices sent back. The work runs in background jobs whose results
 * arrive through the message loop, so tests pump that loop with runUntil or settle before they
 * look at results. The usual order is to build source, modification and region, give access, wait
 * for the analysis, then count reads or notices from a quiet state. The last two tests leave the
 * host model aside and check the snapshot slot and the job runner with their own threads and
 * flags.
 */
#include "plugin/graph/AraDocument.h"
#include "plugin/graph/GraphJobs.h"
#include "plugin/ara/tests/FakeAraHost.h"
#include "testing/TuneSignals.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::graph;
using vesk::ara::testing::FakeAraHost;
namespace sig = vesk::tune::testing;

namespace
{
constexpr double fs = 48000.0;

// One steady pitch without gaps, so the analysis should find a single note at the given MIDI
// number. One second gives 48000 samples, which the read counts below build on.
std::vector<float> voice (double seconds, double midi = 60.0)
{
    return sig::render (sig::Wave::sawtooth, sig::steady (hzFromMidi (midi)), fs, seconds);
}

// The casts hold because the host builds its objects through the controller factory given here,
// which creates the Vesk types.
struct Rig
{
    FakeAraHost host { *VeskDocumentController::createFactory() };

    VeskDocumentController& controller() { return static_cast<VeskDocumentController&> (host.controller()); }
    VeskAudioSource* addSource (std::vector<std::vector<float>> channels)
    {
        return static_cast<VeskAudioSource*> (host.addAudioSource (std::move (channels), fs));
    }
    VeskAudioModification* addModification (VeskAudioSource* s, const VeskAudioModification* clone = nullptr)
    {
        return static_cast<VeskAudioModification*> (host.addAudioModification (s, clone));
    }
    // Idle jobs may still have completions waiting in the message queue, so after the first wait
    // the loop is pumped for another 50 ms. That second condition cannot become true, so its
    // runUntil returns false and the result depends on the first wait alone. If the jobs do not
    // finish in time, the extra 50 ms are skipped.
    bool settle (int timeoutMs = 20000)
    {
        return FakeAraHost::runUntil ([this] { return controller().getJobs().isIdle(); }, timeoutMs)
               && FakeAraHost::runUntil ([] { return false; }, 50) == false;
    }
};

// Counts callbacks, not changes: JUCE may merge several change messages into one callback, so
// tests compare the count with zero and expect no exact number above it.
struct ChangeCounter final : juce::ChangeListener
{
    int changes = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
};

// A render also sends a playback region notice, so counting the modification notices alone gives
// one per rendered modification.
int renderNotices (const FakeAraHost& host)
{
    int n = 0;
    for (const auto& t : host.notifications())
        n += t.kind == FakeAraHost::Notification::audioModification ? 1 : 0;
    return n;
}
} // namespace

TEST (AraDocument, FactoryOffersTheConfiguredValues)
{
    const auto* f = VeskDocumentController::createFactory();
    // Compares pointers: repeated calls must hand out the same factory object.
    EXPECT_EQ (f, VeskDocumentController::createFactory());
    EXPECT_EQ (f->lowestSupportedApiGeneration, 3);
    EXPECT_EQ (f->highestSupportedApiGeneration, 4);
    EXPECT_STREQ (f->factoryId, "com.dralin.veskeq.arafactory.0.4.3");
    EXPECT_STREQ (f->plugInName, "VeskEQ");
    EXPECT_STREQ (f->manufacturerName, "VeskEQ");
    EXPECT_STREQ (f->version, "0.4.3");
    EXPECT_STREQ (f->documentArchiveId, "com.dralin.veskeq.aradocumentarchive.1");
    EXPECT_STREQ (f->informationUrl, "https://dralin.com"); // the maker's web address
    EXPECT_EQ (f->compatibleDocumentArchiveIdCount, 0u);
    EXPECT_EQ (f->analyzeableContentTypeCount, 0u);
    EXPECT_EQ (f->supportedPlaybackTransformationFlags, 0u);
    EXPECT_FALSE (f->supportsStoringAudioFileChunks);
}

TEST (AraDocument, ASourceIsAnalysedOnceItsSamplesCanBeRead)
{
    Rig rig;
    const auto x = voice (1.0);
    auto* source = rig.addSource ({ x, x });
    // Without access there is nothing to run, so this settles with no analysis and no read.
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (source->getAnalysis(), nullptr);
    EXPECT_EQ (rig.host.audioReads.load(), 0);

    rig.host.enableAccess (source, true);
    // The flag must be up by the time enableAccess returns, so that the user interface has no
    // moment with neither progress nor a result.
    EXPECT_TRUE (source->analysing.load());
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->getAnalysis() != nullptr; }));
    EXPECT_FALSE (source->analysing.load());
    // No input type was set in this test, so 1 is the default that the later tests compare with.
    EXPECT_EQ (source->analysedInputType.load(), 1);
    ASSERT_EQ (source->getAnalysis()->notes.size(), 1u);
    EXPECT_NEAR (source->getAnalysis()->notes[0].midi, 60.0, 0.05);
    // 48000 samples in chunks of 32768: two reads.
    EXPECT_EQ (rig.host.audioReads.load(), 2);

    // Access again with a current analysis starts no analysis and, with no
    // edits anywhere, no render either.
    const auto first = source->getAnalysis();
    rig.host.enableAccess (source, false);
    rig.host.enableAccess (source, true);
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (source->getAnalysis(), first);
    EXPECT_EQ (rig.host.audioReads.load(), 2);
}

TEST (AraDocument, ASourceOfMoreChannelsThanTheGraphReadsSaysSo)
{
    // 64 channels are read; 65 never are, and the status says why instead of
    // waiting for access that has been given.
    for (const int channels : { 64, 65 })
    {
        Rig rig;
        // The channels are equal and short; what matters is their number, at the limit of 64 and
        // one above it.
        auto* source = rig.addSource (std::vector<std::vector<float>> ((size_t) channels, voice (0.3)));
        auto* region = rig.host.addPlaybackRegion (rig.addModification (source), 0.0, 0.0, 0.3);
        // The document asks this callable for its region instead of storing one, so a test chooses
        // the binding by what the lambda returns.
        AraGraphDocument document ([region] { return region; });
        rig.host.enableAccess (source, true);
        ASSERT_TRUE (rig.settle());
        const auto state = document.getState();
        if (channels == 64)
        {
            ASSERT_NE (source->getAnalysis(), nullptr);
            EXPECT_EQ (state.status, "");
        }
        else
        {
            EXPECT_EQ (source->getAnalysis(), nullptr);
            // The refusal comes before the first read, so an unsupported layout costs no audio
            // access.
            EXPECT_EQ (rig.host.audioReads.load(), 0);
            EXPECT_EQ (state.status, "The note graph reads audio of up to 64 channels; this audio has 65.");
        }
    }
}

TEST (AraDocument, ContentAndInputTypeChangesAnalyseAgainOnlyWhenNeeded)
{
    Rig rig;
    auto* source = rig.addSource ({ voice (0.5) });
    rig.host.enableAccess (source, true);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->getAnalysis() != nullptr; }));
    ASSERT_TRUE (rig.settle());
    // Taken after settling, so no late read of the first analysis can slip into the comparison
    // below.
    const int reads = rig.host.audioReads;

    // Neither call gives a reason to analyse: the host says that nothing changed, and 1 is already
    // the input type of the current result.
    rig.host.replaceSamples (source, { voice (0.5) }, vesk::ara::ContentUpdateScopes::everythingIsUnchanged());
    rig.controller().setInputType (*source, 1);
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (rig.host.audioReads.load(), reads);

    const auto old = source->getAnalysis();
    // Slows the reads so that the next two checks run while the new analysis is still under way;
    // without it the new notes might already be in place.
    rig.host.readDelayMs = 30;
    rig.host.replaceSamples (source, { voice (0.5, 64.0) }, vesk::ara::ContentUpdateScopes::everythingChanged());
    // With new samples the notes on show belong to no input type any more, and -1 says so, which
    // makes the result count as out of date while it is still displayed.
    EXPECT_EQ (source->analysedInputType.load(), -1);
    EXPECT_EQ (source->getAnalysis(), old); // the old notes stay until the new ones land
    rig.host.readDelayMs = 0;
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->getAnalysis() != old; }));
    EXPECT_NEAR (source->getAnalysis()->notes[0].midi, 64.0, 0.05);

    // Type 2 differs from the analysed type 1, so this starts an analysis although the samples are
    // the same.
    rig.controller().setInputType (*source, 2);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->analysedInputType.load() == 2; }));
}

TEST (AraDocument, TwoQuickStartsLeaveOneAnalysisWithTheLatestInputType)
{
    Rig rig;
    // 400000 samples need 13 reads of up to 32768, so with a delay on the reads the first analysis
    // is still busy when the input type changes. The voice fills the first 96000 samples and the
    // rest is silence.
    std::vector<float> x (400000, 0.0f);
    const auto v = voice (2.0);
    std::copy (v.begin(), v.end(), x.begin());
    auto* source = rig.addSource ({ x });
    rig.host.readDelayMs = 20;
    rig.host.enableAccess (source, true);
    // Replaces the analysis that enableAccess has just started. If the first one still published
    // its result, the type checked at the end could be 1.
    rig.controller().setInputType (*source, 2);
    rig.host.readDelayMs = 0;
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->getAnalysis() != nullptr; }));
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (source->analysedInputType.load(), 2);
    EXPECT_FALSE (source->analysing.load());
}

TEST (AraDocument, FailedReadsKeepThePreviousAnalysis)
{
    Rig rig;
    auto* source = rig.addSource ({ voice (0.5) });
    rig.host.enableAccess (source, true);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->getAnalysis() != nullptr; }));
    const auto old = source->getAnalysis();

    rig.host.failReads = true;
    rig.controller().setInputType (*source, 0);
    // Waits for the flag and not for a new analysis, because a failed run publishes none.
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return ! source->analysing.load(); }));
    EXPECT_EQ (source->getAnalysis(), old);
    // The type must go on describing the notes that were kept, so it stays 1 although 0 was asked
    // for.
    EXPECT_EQ (source->analysedInputType.load(), 1);
}

TEST (AraDocument, DestroyingObjectsOrTheDocumentMidJobDropsTheResult)
{
    {
        Rig rig;
        std::vector<float> x (300000, 0.1f);
        auto* source = rig.addSource ({ x });
        // The 300000 samples take 10 reads, so after the 10 ms sleep below the job is still
        // reading when its source is destroyed.
        rig.host.readDelayMs = 40;
        rig.host.enableAccess (source, true);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        rig.host.destroy (source);
        // Checked without pumping the loop: destroy itself has to end the job before the source
        // goes away.
        EXPECT_TRUE (rig.controller().getJobs().isIdle());
        rig.host.readDelayMs = 0;
        // Gives a completion that was posted late the chance to run, which would show up as a use
        // of the destroyed source.
        FakeAraHost::runUntil ([] { return false; }, 100);
    }
    {
        // The completion is already queued when the document closes.
        Rig rig;
        auto* source = rig.addSource ({ voice (0.2) });
        rig.host.enableAccess (source, true);
        // Waits for idle jobs and not for the analysis, since waiting for the analysis would
        // already have delivered the completion this case needs in the queue.
        ASSERT_TRUE (FakeAraHost::runUntil ([&] { return rig.controller().getJobs().isIdle(); }));
        rig.host.closeDocument();
        FakeAraHost::runUntil ([] { return false; }, 100);
    }
}

TEST (AraDocument, EditsRenderAndTellTheHostAndEveryGraphDocument)
{
    Rig rig;
    auto* source = rig.addSource ({ voice (1.0) });
    auto* withEdits = rig.addModification (source);
    auto* plain = rig.addModification (source);
    // The region plays from 10 s and starts 2 s into the modification, which gives the time offset
    // of 8 s expected below.
    auto* region = rig.host.addPlaybackRegion (withEdits, 10.0, 2.0, 1.0);
    AraGraphDocument document ([region] { return region; });
    ChangeCounter counter;
    document.addChangeListener (&counter);

    EXPECT_EQ (document.getState().status, "Waiting for the host to give access to the audio.");
    rig.host.enableAccess (source, true);
    // The change callback comes through the message loop, so the wait covers both the analysis and
    // the notice about it.
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->getAnalysis() != nullptr && counter.changes > 0; }));
    auto state = document.getState();
    EXPECT_TRUE (state.hasRegion);
    EXPECT_EQ (state.status, "");
    EXPECT_DOUBLE_EQ (state.timeOffset, 8.0);
    EXPECT_EQ (state.defaultRetuneMs, 20.0f);
    ASSERT_EQ (state.analysis->notes.size(), 1u);

    rig.host.clearNotifications();
    NoteEdits edits;
    // Note 0 is moved to MIDI 62 with a retune time of 0 ms.
    edits.edits = { { 0, 62.0f, 0.0f } };
    document.setEdits (edits);
    EXPECT_EQ (withEdits->getEdits(), edits);
    // setEdits stores the edits at once, while the render runs as a job, hence a wait here and
    // none for the check above.
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return renderNotices (rig.host) > 0; }));
    {
        // The inner scope ends the reader before the next render; a reader that stays alive holds
        // on to the snapshot it reads.
        const RenderedNotesReader reader (withEdits->renderedNotes);
        ASSERT_NE (reader.get(), nullptr);
        EXPECT_EQ (reader.get()->segments.size(), 1u);
    }
    const auto told = rig.host.notifications();
    // One render sends two notices in a fixed order, first the modification and then the region
    // that plays it. The modification without edits sends none.
    ASSERT_EQ (told.size(), 2u);
    EXPECT_EQ (told[0].kind, FakeAraHost::Notification::audioModification);
    EXPECT_EQ (told[0].ref, withEdits->getHostRef());
    EXPECT_EQ (told[1].kind, FakeAraHost::Notification::playbackRegion);
    EXPECT_EQ (told[1].ref, region->getHostRef());
    EXPECT_EQ (told[0].unchangedFlags, 30);

    // Access again: only the modification with edits renders once more.
    rig.host.clearNotifications();
    rig.host.enableAccess (source, true);
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (renderNotices (rig.host), 1);
    EXPECT_EQ (rig.host.notifications()[0].ref, withEdits->getHostRef());

    // A clone starts with the edits and settings and no rendered notes.
    auto* clone = rig.addModification (source, withEdits);
    EXPECT_EQ (clone->getEdits(), edits);
    EXPECT_EQ (RenderedNotesReader (clone->renderedNotes).get(), nullptr);
    // Edits belong to the modification and not to the source, so the sibling on the same source is
    // untouched.
    EXPECT_EQ (plain->getEdits().edits.size(), 0u);
    // The counter is declared after the document and is destroyed before it, so it has to be
    // removed while it still exists.
    document.removeChangeListener (&counter);
}

TEST (AraDocument, RenderSettingsChangeOnlyWhatDiffers)
{
    Rig rig;
    auto* source = rig.addSource ({ voice (0.5) });
    auto* modification = rig.addModification (source);
    auto* region = rig.host.addPlaybackRegion (modification, 0.0, 0.0, 0.5);
    AraGraphDocument document ([region] { return region; });
    rig.host.enableAccess (source, true);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->getAnalysis() != nullptr; }));
    // Lets the change messages of the first analysis pass before a counter is attached, or they
    // would be counted below.
    ASSERT_TRUE (rig.settle());

    ChangeCounter counter;
    document.addChangeListener (&counter);
    // These are the values in force already, 20 ms, 0 semitones and input type 1, so no listener
    // is told.
    document.setRenderSettings ({ 20.0f, 0.0f }, 1);
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (counter.changes, 0);

    document.setRenderSettings ({ 35.0f, 1.0f }, 1);
    EXPECT_EQ (modification->getSettings().retuneMs, 35.0f);
    EXPECT_EQ (modification->getSettings().formantSemitones, 1.0f);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return counter.changes > 0; }));
    document.removeChangeListener (&counter);

    // With no region there is no modification or source to write to, so the call has no effect and
    // the input type 3 arrives nowhere.
    AraGraphDocument unbound ([] { return nullptr; });
    unbound.setRenderSettings ({ 50.0f, 0.0f }, 3);
    EXPECT_EQ (source->inputType.load(), 1);
}

TEST (GraphDocument, StatesAndBarsOfTheBoundRegion)
{
    Rig rig;
    AraGraphDocument unbound ([] { return nullptr; });
    auto state = unbound.getState();
    EXPECT_FALSE (state.hasRegion);
    EXPECT_EQ (state.status, "No audio region is bound to this instance.");
    EXPECT_EQ (state.bars.bpm, 120.0);
    EXPECT_EQ (state.bars.signatures[0].numerator, 4);
    EXPECT_EQ (state.defaultRetuneMs, 20.0f);

    auto* source = rig.addSource ({ std::vector<float> (1000, 0.0f) });
    auto* modification = rig.addModification (source);
    // Tempo points pair seconds with quarters: 4 quarters in 2 s make 120 BPM, so 1 s lies at
    // quarter 2. The 3/4 signature differs from the default 4/4, which shows that the bars come
    // from the host.
    auto* context = rig.host.addMusicalContext ({ { 0.0, 0.0 }, { 2.0, 4.0 } }, { { 0.0, 3, 4 } });
    auto* sequence = rig.host.addRegionSequence (context);
    auto* region = rig.host.addPlaybackRegion (modification, 0.0, 0.0, 1.0, sequence);
    AraGraphDocument document ([region] { return region; });

    // Access is not given in this test, so no job competes with the values set by hand. Progress
    // takes precedence over the waiting message, and 0.426 is shown rounded as 43%.
    source->analysing = true;
    source->progress = 0.426f;
    state = document.getState();
    EXPECT_EQ (state.status, "Finding notes, 43%");
    EXPECT_TRUE (state.barsFromHost);
    EXPECT_EQ (state.bars.signatures[0].numerator, 3);
    EXPECT_EQ (state.bars.quartersAt (1.0), 2.0);
    document.getState();
    EXPECT_EQ (rig.host.tempoReads (context), 1); // at most one read in 3 s

    source->analysing = false;
    source->progress = 0.0f;
    // An analysis without notes is a finished result and has its own message, unlike a missing
    // analysis.
    source->setAnalysis (std::make_shared<NoteAnalysis>());
    EXPECT_EQ (document.getState().status, "No notes were found in this audio.");

    // A single tempo point gives no slope and there is no signature, so the document does not
    // report these bars as the host's.
    auto* lone = rig.host.addMusicalContext ({ { 0.0, 0.0 } }, {});
    auto* loneRegion = rig.host.addPlaybackRegion (modification, 0.0, 0.0, 1.0, rig.host.addRegionSequence (lone));
    AraGraphDocument other ([loneRegion] { return loneRegion; });
    EXPECT_FALSE (other.getState().barsFromHost);
}

TEST (SnapshotSlot, AReplacedSnapshotLivesWhileAReaderHoldsIt)
{
    SnapshotSlot<RenderedNotes> slot;
    EXPECT_EQ (RenderedNotesReader (slot).get(), nullptr);
    auto first = std::make_shared<RenderedNotes>();
    // Watches the snapshot without owning it. The move below gives the test's own reference away,
    // so expiry depends on the slot and its readers.
    std::weak_ptr<const RenderedNotes> watch = first;
    slot.publish (std::move (first), 0);

    std::atomic<bool> holding { false }, release { false };
    std::thread audio ([&] {
        // The reader pins the snapshot for as long as it lives, and holding is raised after that,
        // so the publish below is sure to meet a reader.
        const RenderedNotesReader reader (slot);
        holding = true;
        while (! release)
            std::this_thread::yield();
        EXPECT_NE (reader.get(), nullptr);
    });
    while (! holding)
        std::this_thread::yield();
    // The slot cannot free the old snapshot while it is being read, so it sets it aside as
    // retired.
    slot.publish (std::make_shared<RenderedNotes>(), 3);
    EXPECT_FALSE (watch.expired());
    EXPECT_EQ (slot.retiredCount(), 1);
    release = true;
    audio.join();
    // Freeing happens on a later publish: with the reader gone, this one releases the first
    // snapshot and also the second, which had no reader, so none stay retired.
    slot.publish (std::make_shared<RenderedNotes>(), 3);
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (slot.retiredCount(), 0);
}

TEST (GraphJobs, ATaskNotBackInTimeIsKeptUntilItsBodyReturns)
{
    VeskDocumentController::Jobs jobs;
    // Shortens the wait for a replaced task to 20 ms, so the second start gives up on the stubborn
    // one quickly.
    jobs.setRemoveTimeoutForTests (20);
    std::atomic<bool> letGo { false }, started { false };
    auto destroyedWhileRunning = std::make_shared<std::atomic<bool>> (false);
    auto running = std::make_shared<std::atomic<bool>> (false);
    // Reports a task destroyed too early. The task's lambda owns a Guard, so the destructor runs
    // when the lambda is destroyed, and it sets bad if the body is still running at that moment.
    struct Guard
    {
        std::shared_ptr<std::atomic<bool>> running, bad;
        ~Guard()
        {
            if (running && running->load())
                bad->store (true);
        }
    };
    // The temporary copied from here is destroyed as well, but running is still false then, so it
    // records nothing.
    auto guard = std::make_shared<Guard> (Guard { running, destroyedWhileRunning });
    const int key = 0;
    jobs.start (&key, std::make_unique<VeskDocumentController::Jobs::Task> ([guard, &letGo, &started, running] (auto&) {
        // Set before started, so once the test sees started the guard is already armed.
        running->store (true);
        started = true;
        while (! letGo) // ignores its cancel flag
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        running->store (false);
    }));
    // Leaves the task as the last owner of the guard; otherwise its destructor would run at the
    // end of the test and prove nothing.
    guard.reset();
    while (! started)
        std::this_thread::yield();

    std::atomic<int> second { 0 };
    // The same key replaces the first task. That one does not return within 20 ms, so it is
    // parked, not destroyed.
    jobs.start (&key, std::make_unique<VeskDocumentController::Jobs::Task> ([&second] (auto&) { ++second; }));
    EXPECT_EQ (jobs.parkedCount(), 1);
    letGo = true;
    FakeAraHost::runUntil ([&] { return second.load() == 1; });
    jobs.stop (&key);
    EXPECT_EQ (jobs.parkedCount(), 0);
    EXPECT_FALSE (destroyedWhileRunning->load());
    EXPECT_EQ (second.load(), 1);
}
