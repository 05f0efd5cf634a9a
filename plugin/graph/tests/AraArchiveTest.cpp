#include "plugin/graph/AraDocument.h"
#include "plugin/graph/GraphJobs.h"
#include "plugin/ara/tests/FakeAraHost.h"
#include "testing/TuneSignals.h"

#include <gtest/gtest.h>

#include <random>

using namespace vesk::graph;
using vesk::ara::testing::FakeAraHost;

namespace
{
struct Doc
{
    FakeAraHost host { *VeskDocumentController::createFactory() };
    VeskDocumentController& controller() { return static_cast<VeskDocumentController&> (host.controller()); }

    juce::MemoryBlock store()
    {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (controller().storeObjectsToStream (out, nullptr));
        return out.getMemoryBlock();
    }
    bool restore (const juce::MemoryBlock& block)
    {
        juce::MemoryInputStream in (block, false);
        return controller().restoreObjectsFromStream (in, nullptr);
    }
};

std::vector<float> voice()
{
    return vesk::tune::testing::render (vesk::tune::testing::Wave::sawtooth, vesk::tune::testing::steady (261.63), 48000.0, 0.6);
}
} // namespace

TEST (AraArchive, AFreshDocumentStoresItsDocumentedBytes)
{
    Doc empty;
    EXPECT_EQ (empty.store().getSize(), 20u);

    Doc doc;
    auto* source = doc.host.addAudioSource ({ std::vector<float> (100, 0.0f) }, 48000.0, "S");
    doc.host.addAudioModification (source, nullptr, "M");
    const auto block = doc.store();
    juce::MemoryOutputStream expected;
    expected.writeInt (1);
    expected.writeInt64 (1);
    expected.write ("S", 2);
    expected.writeInt (-1);
    expected.writeBool (false);
    expected.writeInt64 (1);
    expected.write ("M", 2);
    expected.writeFloat (20.0f);
    expected.writeFloat (0.0f);
    expected.writeInt64 (8);
    const unsigned char noEdits[] = { 0x31, 0x45, 0x47, 0x4E, 0, 0, 0, 0 };
    expected.write (noEdits, sizeof (noEdits));
    EXPECT_TRUE (block == expected.getMemoryBlock());
}

TEST (AraArchive, StoreAndRestoreGiveTheSameNotesEditsAndSettings)
{
    juce::MemoryBlock archive;
    std::shared_ptr<const NoteAnalysis> analysed;
    NoteEdits edits;
    edits.edits = { { 0, 62.0f, 10.0f } };
    {
        Doc doc;
        auto* source = static_cast<VeskAudioSource*> (doc.host.addAudioSource ({ voice() }, 48000.0, "S"));
        auto* modification = static_cast<VeskAudioModification*> (doc.host.addAudioModification (source, nullptr, "M"));
        doc.host.enableAccess (source, true);
        ASSERT_TRUE (FakeAraHost::runUntil ([&] { return source->getAnalysis() != nullptr; }));
        doc.controller().setEdits (*modification, edits, { 33.0f, -2.0f });
        analysed = source->getAnalysis();
        archive = doc.store();
        FakeAraHost::runUntil ([&] { return doc.controller().getJobs().isIdle(); });
    }

    Doc doc;
    auto* source = static_cast<VeskAudioSource*> (doc.host.addAudioSource ({ voice() }, 48000.0, "S"));
    auto* modification = static_cast<VeskAudioModification*> (doc.host.addAudioModification (source, nullptr, "M"));
    auto* region = doc.host.addPlaybackRegion (modification, 0.0, 0.0, 0.6);
    ASSERT_TRUE (doc.restore (archive));
    ASSERT_NE (source->getAnalysis(), nullptr);
    EXPECT_EQ (*source->getAnalysis(), *analysed);
    EXPECT_EQ (source->analysedInputType.load(), 1);
    EXPECT_EQ (modification->getEdits(), edits);
    EXPECT_EQ (modification->getSettings().retuneMs, 33.0f);
    EXPECT_EQ (modification->getSettings().formantSemitones, -2.0f);
    // The restored modification renders again (rendered notes are never archived).
    ASSERT_TRUE (FakeAraHost::runUntil ([&] {
        const RenderedNotesReader r (modification->renderedNotes);
        return r.get() != nullptr;
    }));
    // Access afterwards starts no analysis, only the render.
    const int reads = doc.host.audioReads;
    const auto restored = source->getAnalysis();
    doc.host.enableAccess (source, true);
    FakeAraHost::runUntil ([&] { return doc.controller().getJobs().isIdle(); });
    EXPECT_EQ (source->getAnalysis(), restored);
    EXPECT_LE (doc.host.audioReads.load() - reads, 2);
    (void) region;
}

TEST (AraArchive, RestoringRefusesWhatDoesNotFit)
{
    Doc maker;
    auto* s = static_cast<VeskAudioSource*> (maker.host.addAudioSource ({ voice() }, 44100.0, "S"));
    maker.host.addAudioModification (s, nullptr, "M");
    maker.host.enableAccess (s, true);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return s->getAnalysis() != nullptr; }));
    const auto archive = maker.store();

    {
        // The same source now at 48 kHz: the 44.1 kHz analysis is dropped.
        Doc doc;
        auto* source = static_cast<VeskAudioSource*> (doc.host.addAudioSource ({ voice() }, 48000.0, "S"));
        EXPECT_TRUE (doc.restore (archive));
        EXPECT_EQ (source->getAnalysis(), nullptr);
        EXPECT_EQ (source->analysedInputType.load(), -1);
    }
    {
        // Version 2 changes nothing and reports nothing.
        Doc doc;
        auto* source = static_cast<VeskAudioSource*> (doc.host.addAudioSource ({ voice() }, 44100.0, "S"));
        juce::MemoryBlock v2 (archive);
        static_cast<char*> (v2.getData())[0] = 2;
        EXPECT_FALSE (doc.restore (v2));
        EXPECT_EQ (source->getAnalysis(), nullptr);
    }
    {
        // An analysis length beyond the bytes left.
        Doc doc;
        doc.host.addAudioSource ({ voice() }, 44100.0, "S");
        juce::MemoryBlock longer (archive);
        const std::int64_t huge = (std::int64_t) archive.getSize();
        longer.copyFrom (&huge, 4 + 8 + 2 + 4 + 1, 8);
        EXPECT_FALSE (doc.restore (longer));
    }
    {
        // Unknown ids are read and ignored; a stream cut short restores what came before.
        Doc doc;
        auto* other = static_cast<VeskAudioSource*> (doc.host.addAudioSource ({ voice() }, 44100.0, "T"));
        EXPECT_TRUE (doc.restore (archive));
        EXPECT_EQ (other->getAnalysis(), nullptr);
        EXPECT_FALSE (doc.restore (juce::MemoryBlock (archive.getData(), archive.getSize() - 3)));
    }
}

TEST (AraArchive, MutatedArchivesNeverCrash)
{
    Doc maker;
    auto* s = static_cast<VeskAudioSource*> (maker.host.addAudioSource ({ voice() }, 48000.0, "S"));
    auto* m = static_cast<VeskAudioModification*> (maker.host.addAudioModification (s, nullptr, "M"));
    maker.host.enableAccess (s, true);
    ASSERT_TRUE (FakeAraHost::runUntil ([&] { return s->getAnalysis() != nullptr; }));
    NoteEdits edits;
    edits.edits = { { 0, 61.0f, -1.0f } };
    m->setEditsAndSettings (edits, {});
    const auto archive = maker.store();

    Doc doc;
    doc.host.addAudioSource ({ voice() }, 48000.0, "S");
    std::mt19937 rng (3);
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock b (archive);
        for (int f = 0; f < 1 + (int) (rng() % 4); ++f)
            static_cast<unsigned char*> (b.getData())[rng() % b.getSize()] = (unsigned char) rng();
        const size_t size = rng() % 2 == 0 ? rng() % (b.getSize() + 1) : b.getSize();
        juce::MemoryInputStream in (b.getData(), size, false);
        doc.controller().restoreObjectsFromStream (in, nullptr);
    }
    FakeAraHost::runUntil ([&] { return doc.controller().getJobs().isIdle(); });
}
