// A capture folder written by the plug-in's own capture writer, read back by the
// song analysis.
#include "brain/analysis/AnalysisTimeline.h"
#include "plugin/timeline/TimelineCapture.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain::analysis;

// For n from 0 up this spans -0.792 to 0.7916 and repeats every 7919 samples, which is no multiple
// of the 480-sample block, so a block put in the wrong place shows.
float left (juce::int64 n)
{
    return (float) ((n % 7919) - 3960) * 2.0e-4f;
}

float right (juce::int64 n)
{
    // Always negative for such n, with a period of 4001, so swapped channels don't match either.
    return (float) ((n % 4001) + 1) * -1.0e-4f;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> playingAt (juce::int64 sample, bool playing = true)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (playing);
    info.setTimeInSamples (sample);
    info.setPpqPosition ((double) (sample - 6000) / 24000.0); // bar 1 at host sample 6000
    info.setBpm (120.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    return info;
}

TEST (PluginCapture, ReadsBackSampleExact)
{
    // Declared before the capture, so the folder is destroyed after the object that writes into
    // it.
    vesk::testing::TempFolder temp;
    vesk::capture::TimelineCapture capture;
    capture.prepare (48000.0, 512, 2);
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "Lead", 0));

    // Pushes back-to-back blocks of 480 samples: 100 from 48000 end at 96000, 50 from 240000 end
    // at 264000.
    auto play = [&] (juce::int64 start, int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            const auto s = start + (juce::int64) b * 480;
            juce::AudioBuffer<float> block (2, 480);
            for (int i = 0; i < 480; ++i)
            {
                block.setSample (0, i, left (s + i));
                block.setSample (1, i, right (s + i));
            }
            capture.push (block, playingAt (s));
        }
    };
    play (48000, 100);
    // A stopped block between the takes, at position 0, must add no covered span and must not pull
    // the start back to 0.
    capture.push (juce::AudioBuffer<float> (2, 480), playingAt (0, false));
    play (240000, 50);
    capture.disarm();
    // The files are read back below, so the writer has to finish first.
    ASSERT_TRUE (capture.waitForWriter (5000));

    juce::StringArray notes;
    const auto captures = loadSession (temp.path(), {}, notes);
    ASSERT_EQ (captures.size(), 1u);
    EXPECT_EQ (captures[0].trackName, "Lead");
    ASSERT_EQ (captures[0].segments.size(), 2u);

    const auto timeline = reassemble (captures[0], notes);
    EXPECT_TRUE (notes.isEmpty()) << notes.joinIntoString ("|");
    EXPECT_EQ (timeline.start, 48000);
    // The length runs from the first span's start to the last one's end, 216000 samples with the
    // gap included.
    ASSERT_EQ (timeline.samples.size(), (size_t) (240000 + 24000 - 48000));
    EXPECT_EQ (timeline.covered, (std::vector<SampleSpan> { { 48000, 96000 }, { 240000, 264000 } }));
    for (juce::int64 n = 48000; n < 264000; ++n)
    {
        const bool inside = n < 96000 || n >= 240000;
        // The timeline is the mean of both channels, and silence in the gap.
        const float expected = inside ? (left (n) + right (n)) / 2.0f : 0.0f;
        ASSERT_EQ (timeline.at (n), expected) << n;
    }

    std::vector<float> l, r;
    // The mean would hide swapped channels, so the second segment is also read in stereo; its
    // index 0 is sample 240000.
    ASSERT_TRUE (readStereoSegment (captures[0].segments[1].file, 48000.0, l, r));
    ASSERT_EQ (l.size(), 24000u);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ (l[i], left (240000 + (juce::int64) i));
        ASSERT_EQ (r[i], right (240000 + (juce::int64) i));
    }

    const auto grid = makeGrid (captures, 48000.0, notes);
    EXPECT_DOUBLE_EQ (grid.bpm, 120.0);
    EXPECT_EQ (grid.timeSigNum, 3);
    // Sample 48000 was stamped (48000 - 6000) / 24000 = 1.75 quarters, which puts quarter 0 at
    // sample 6000.
    EXPECT_NEAR (grid.origin, 6000.0, 1e-6);
}
} // namespace
