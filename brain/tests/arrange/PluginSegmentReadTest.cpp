// Segments written by the plug-in's own capture writer, read by the float WAV
// reader: one still being written (its header sizes still 0) and the finished one.
#include "brain/analysis/WavPcm.h"
#include "brain/arrange/RenderWav.h"
#include "plugin/timeline/TimelineCapture.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace vesk::brain::arrange;

float sampleAt (juce::int64 n, int channel)
{
    return (float) ((n % 997) - 498) * (channel == 0 ? 1.0e-3f : -1.0e-3f);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> playingAt (juce::int64 sample)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSamples (sample);
    info.setPpqPosition ((double) sample / 24000.0);
    info.setBpm (120.0);
    return info;
}

TEST (PluginSegmentRead, OpenAndFinishedSegments)
{
    vesk::testing::TempFolder temp;
    vesk::capture::TimelineCapture capture;
    capture.prepare (48000.0, 512, 2);
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "Lead", 0));

    constexpr int blocks = 200, blockSize = 480;
    for (int b = 0; b < blocks; ++b)
    {
        const auto start = (juce::int64) b * blockSize;
        juce::AudioBuffer<float> block (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                block.setSample (c, i, sampleAt (start + i, c));
        capture.push (block, playingAt (start));
    }

    // While armed, the writer has flushed part of the segment and left its sizes at 0.
    const auto segment = temp.file ("inst-1-0001.wav");
    for (int i = 0; i < 500 && segment.getSize() < 56 + 65536; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_GE (segment.getSize(), 56 + 65536);
    juce::MemoryBlock head;
    {
        juce::FileInputStream in (segment);
        ASSERT_TRUE (in.openedOk());
        head.setSize (56);
        ASSERT_EQ (in.read (head.getData(), 56), 56);
    }
    EXPECT_EQ (vesk::brain::wav::readLe32 (static_cast<const char*> (head.getData()) + 52), 0u);

    WavFloatReader open;
    juce::String error;
    ASSERT_TRUE (open.open (segment, error)) << error;
    EXPECT_EQ (open.numChannels, 2);
    EXPECT_GT (open.numFrames, 0);
    std::vector<float> frames ((size_t) open.numFrames * 2);
    ASSERT_TRUE (open.readFrames (0, (int) open.numFrames, frames.data()));
    for (juce::int64 n = 0; n < open.numFrames; ++n)
        ASSERT_EQ (frames[(size_t) (n * 2)], sampleAt (n, 0)) << n;

    capture.disarm();
    ASSERT_TRUE (capture.waitForWriter (5000));

    WavFloatReader finished;
    ASSERT_TRUE (finished.open (segment, error)) << error;
    ASSERT_EQ (finished.numFrames, blocks * blockSize);
    frames.assign ((size_t) finished.numFrames * 2, 0.0f);
    ASSERT_TRUE (finished.readFrames (0, (int) finished.numFrames, frames.data()));
    for (juce::int64 n = 0; n < finished.numFrames; ++n)
    {
        ASSERT_EQ (frames[(size_t) (n * 2)], sampleAt (n, 0)) << n;
        ASSERT_EQ (frames[(size_t) (n * 2 + 1)], sampleAt (n, 1)) << n;
    }
}
} // namespace
