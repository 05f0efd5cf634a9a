// Every reader of a capture folder against indexes that lie about a small
// segment file: each sizes what it holds from the frames in the file and a
// song's length, and leaves a bogus placement out with a note.
#include "brain/analysis/AnalysisTimeline.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/mix/OfflineMix.h"
#include "brain/mix/StereoBuffer.h"
#include "brain/moves/Timing.h"
#include "brain/tests/jobs/LyingIndex.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain;
using vesk::brain::jobtest::lies;
using vesk::brain::jobtest::lyingSegment;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;

constexpr double rate = 48000.0;

// One instance: a real second of audio at host zero and the lying segment.
struct LyingFolder
{
    // A member, so that the folder lasts as long as the object whose path a test hands to the
    // loaders.
    vesk::testing::TempFolder temp;

    explicit LyingFolder (const vesk::brain::jobtest::Lie& lie)
    {
        vesk::testing::CaptureFolderWriter (temp.path())
            .write (CaptureInstance ("v", "Vox", 0, rate, { CaptureSegment::mono (0, std::vector<float> (48000, 0.25f)), lyingSegment (lie) }));
    }

    // A lie with a declared length is about the number of samples; one without is about where the
    // segment is placed. The tests expect the first kind to be kept at its real length and the
    // second to be left out.
    bool placedOutOfBounds (const vesk::brain::jobtest::Lie& lie) const { return ! lie.declaredSamples.has_value(); }
};

// Every lie goes through the same steps: open the store, find where the last segment ends, then
// check that the timing tools and the coverage count agree with that end.
TEST (LyingCaptureIndex, TheCaptureStoreCountsOnlyTheFramesTheFileHolds)
{
    for (const auto& lie : lies())
    {
        LyingFolder folder (lie);
        juce::StringArray errors;
        auto store = arrange::CaptureStore::open (folder.temp.path(), errors);
        const auto* v = store->find ("v");
        ASSERT_NE (v, nullptr) << lie.what;

        // The furthest end of any kept segment, in host samples; the checks on the render and the
        // coverage below are measured against it.
        juce::int64 end = 0;
        for (const auto& s : v->segments)
            end = std::max (end, s.hostStartSample + s.numSamples);
        if (folder.placedOutOfBounds (lie))
        {
            // Only the real second is left, so the end is 48000, and the dropped segment is named
            // in the error lines.
            EXPECT_EQ (v->segments.size(), 1u) << lie.what;
            EXPECT_EQ (end, 48000) << lie.what;
            EXPECT_TRUE (errors.joinIntoString ("\n").contains ("Left out segment lie-0002.wav")) << errors.joinIntoString ("\n");
        }
        else
        {
            // The lying file holds 4800 frames right after the real second, so the end is 52800
            // whatever length the index declares. The length is corrected without an error line.
            EXPECT_EQ (end, 48000 + 4800) << lie.what;
            EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
        }

        // What the timing tools render spans the real audio only.
        const auto clips = timing::wholeCapture (*store, "v");
        ASSERT_EQ (clips.size(), 1u) << lie.what;
        const auto mono = timing::renderMono (clips, *store, rate);
        // The render runs at the capture's own rate, so its length in samples equals the end on
        // the host timeline.
        EXPECT_EQ ((juce::int64) mono.size(), end) << lie.what;
        EXPECT_EQ (mono.front(), 0.25f);
        // The range reaches to 2^50, far past the audio, and the count still equals the end. That
        // also shows that the kept segments leave no gap from host zero on.
        EXPECT_EQ (store->coveredSamples ("v", 0, juce::int64 (1) << 50), end) << lie.what;
    }
}

TEST (LyingCaptureIndex, TheMixAndStereoLoadersLeaveABogusPlacementOutWithANote)
{
    for (const auto& lie : lies())
    {
        LyingFolder folder (lie);
        juce::StringArray notes;
        const auto captures = analysis::loadSession (folder.temp.path(), {}, notes);
        ASSERT_EQ (captures.size(), 1u);
        // One expected end, 48000 or 52800, serves all three loaders below, which have to agree on
        // how much audio there is.
        const auto expectedEnd = folder.placedOutOfBounds (lie) ? 48000 : 48000 + 4800;

        juce::StringArray placedNotes;
        const auto placed = offline::loadPlaced (captures.front(), placedNotes);
        ASSERT_TRUE (placed.has_value()) << lie.what;
        EXPECT_EQ (placed->startSample, 0);
        EXPECT_EQ (placed->length(), expectedEnd) << lie.what;
        // Comparing two booleans checks both directions: the note has to be there for a bogus
        // placement and must be absent for a false length.
        EXPECT_EQ (placedNotes.joinIntoString ("|").contains ("Left out segment lie-0002.wav"), folder.placedOutOfBounds (lie))
            << placedNotes.joinIntoString ("|");

        // This loader takes no list for notes, so only the start and the size of its result can be
        // checked.
        const auto stereo = mix::loadStereo (captures.front());
        EXPECT_EQ (stereo.start, 0);
        EXPECT_EQ ((juce::int64) stereo.left.size(), expectedEnd) << lie.what;

        juce::StringArray timelineNotes;
        const auto timeline = analysis::reassemble (captures.front(), timelineNotes);
        EXPECT_EQ (timeline.end(), expectedEnd) << lie.what;
    }
}

// Audio before host zero is never heard, so the mix never holds it, however far
// back the index puts a segment.
TEST (LyingCaptureIndex, TheMixHoldsNothingBeforeHostZero)
{
    vesk::testing::TempFolder temp;
    // The placement limit, turned from seconds into samples; the first segment below is put that
    // far before host zero.
    const auto bound = (juce::int64) (analysis::maxSegmentSecondsFromZero * rate);
    vesk::testing::CaptureFolderWriter (temp.path())
        .write (CaptureInstance ("v", "Vox", 0, rate,
                                 { CaptureSegment::mono (-bound, std::vector<float> (480, 0.5f)), CaptureSegment::mono (-240, std::vector<float> (480, 0.25f)) }));
    juce::StringArray notes;
    const auto captures = analysis::loadSession (temp.path(), {}, notes);
    ASSERT_EQ (captures.size(), 1u);
    const auto placed = offline::loadPlaced (captures.front(), notes);
    ASSERT_TRUE (placed.has_value());
    // The second segment covers -240 to 239. Its first 240 samples are cut off and the other 240
    // remain, so the mix starts at 0 with the value 0.25, and nothing of the 0.5 segment is in it.
    EXPECT_EQ (placed->startSample, 0);
    ASSERT_EQ (placed->length(), 240);
    EXPECT_EQ (placed->channels.front().front(), 0.25f);
}
} // namespace
