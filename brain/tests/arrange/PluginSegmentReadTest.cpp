// Segments written by the plug-in's own capture writer, read by the float WAV
// reader and the capture store: one still being written (its header sizes
// still 0) and the finished one.
#include "brain/analysis/WavPcm.h"
#include "brain/arrange/RenderCapture.h"
#include "brain/arrange/RenderWav.h"
#include "plugin/timeline/TimelineCapture.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace vesk::brain::arrange;

// The value follows from the host position, so any sample read back can be checked without keeping
// the input. It runs from -0.498 to 0.498 and repeats every 997 samples, which does not divide
// into blocks of 480, so a block in the wrong place shows. Sample 0 is -0.498 on the left and
// 0.498 on the right.
float sampleAt (juce::int64 n, int channel)
{
    return (float) ((n % 997) - 498) * (channel == 0 ? 1.0e-3f : -1.0e-3f);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> playingAt (juce::int64 sample)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSamples (sample);
    // At 120 BPM a quarter note lasts half a second, 24000 samples at 48 kHz, so position and
    // tempo agree: sample 96000 is quarter note 4.
    info.setPpqPosition ((double) sample / 24000.0);
    info.setBpm (120.0);
    return info;
}

TEST (PluginSegmentRead, OpenAndFinishedSegments)
{
    vesk::testing::TempFolder temp;
    vesk::capture::TimelineCapture capture;
    // The capture is prepared before it is armed. The blocks pushed later have 480 samples, below
    // the 512 given here.
    capture.prepare (48000.0, 512, 2);
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "Lead", 0));

    constexpr int blocks = 200, blockSize = 480;
    // The 200 blocks follow each other without a jump, 96000 frames in all, so they end up in a
    // single segment file.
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
    // The file grows while the test waits, so its size is polled for up to about five seconds. The
    // target is the 56 header bytes plus 65536 bytes of audio, which is 8192 stereo float frames
    // of the 96000 pushed.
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
    // The last four header bytes hold the size of the audio that follows, and they are still 0
    // although thousands of frames are already in the file.
    EXPECT_EQ (vesk::brain::wav::readLe32 (static_cast<const char*> (head.getData()) + 52), 0u);

    WavFloatReader open;
    juce::String error;
    ASSERT_TRUE (open.open (segment, error)) << error;
    EXPECT_EQ (open.numChannels, 2);
    // With the size field at 0, a count above zero cannot come from that field. The exact number
    // depends on how far the writer has got, so only its sign is checked.
    EXPECT_GT (open.numFrames, 0);
    // Frames are interleaved: two floats each, left first.
    std::vector<float> frames ((size_t) open.numFrames * 2);
    ASSERT_TRUE (open.readFrames (0, (int) open.numFrames, frames.data()));
    for (juce::int64 n = 0; n < open.numFrames; ++n)
        ASSERT_EQ (frames[(size_t) (n * 2)], sampleAt (n, 0)) << n;

    // Disarming ends the capture, but the file is complete only once the writer is done, so the
    // wait has to come before the segment is opened again.
    capture.disarm();
    ASSERT_TRUE (capture.waitForWriter (5000));

    // A new reader, because the first one opened the file while its sizes were still 0.
    WavFloatReader finished;
    ASSERT_TRUE (finished.open (segment, error)) << error;
    ASSERT_EQ (finished.numFrames, blocks * blockSize);
    // Clearing the buffer keeps samples from the first read from passing for those of the second.
    frames.assign ((size_t) finished.numFrames * 2, 0.0f);
    ASSERT_TRUE (finished.readFrames (0, (int) finished.numFrames, frames.data()));
    for (juce::int64 n = 0; n < finished.numFrames; ++n)
    {
        ASSERT_EQ (frames[(size_t) (n * 2)], sampleAt (n, 0)) << n;
        ASSERT_EQ (frames[(size_t) (n * 2 + 1)], sampleAt (n, 1)) << n;
    }
}
TEST (PluginSegmentRead, CaptureStoreOnTheHostTimeline)
{
    vesk::testing::TempFolder temp;
    vesk::capture::TimelineCapture capture;
    capture.prepare (48000.0, 512, 2);
    ASSERT_TRUE (capture.arm (temp.path(), "inst-2", "Vox", 0));

    constexpr int blockSize = 480;
    // Pushes a number of blocks that follow each other from a given host position; a call that
    // starts elsewhere makes a jump on the timeline.
    const auto play = [&] (juce::int64 from, int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            const auto start = from + (juce::int64) b * blockSize;
            juce::AudioBuffer<float> block (2, blockSize);
            for (int i = 0; i < blockSize; ++i)
                for (int c = 0; c < 2; ++c)
                    block.setSample (c, i, sampleAt (start + i, c));
            capture.push (block, playingAt (start));
        }
    };
    play (96000, 100);

    // Still armed: the index names the open segment once the writer has
    // updated it; what it claims reads back exactly.
    std::unique_ptr<CaptureStore> open;
    // The index appears and fills in its own time, so the folder is opened anew up to 400 times,
    // 10 ms apart. Errors from these early tries are dropped, as the index may not be there yet.
    for (int i = 0; i < 400; ++i)
    {
        juce::StringArray errors;
        open = CaptureStore::open (temp.path(), errors);
        if (open->find ("inst-2") != nullptr && ! open->find ("inst-2")->segments.empty())
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_NE (open->find ("inst-2"), nullptr);
    ASSERT_EQ (open->find ("inst-2")->segments.size(), 1u);
    // The claimed length depends on timing, so the test takes it as it is and demands that every
    // claimed sample can be read.
    const auto claimed = open->find ("inst-2")->segments[0].numSamples;
    EXPECT_EQ (open->find ("inst-2")->segments[0].hostStartSample, 96000);
    std::vector<float> left ((size_t) claimed), right ((size_t) claimed);
    ASSERT_TRUE (open->readStereo ("inst-2", 96000, (int) claimed, left.data(), right.data()));
    for (juce::int64 n = 0; n < claimed; ++n)
        ASSERT_EQ (left[(size_t) n], sampleAt (96000 + n, 0)) << n;

    // A second stretch after a jump, then the finished capture on the host timeline.
    play (480000, 50);
    capture.disarm();
    ASSERT_TRUE (capture.waitForWriter (5000));
    juce::StringArray errors;
    auto store = CaptureStore::open (temp.path(), errors);
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    ASSERT_EQ (store->find ("inst-2")->segments.size(), 2u);
    // 150 blocks of 480 are 72000 samples; the gap between the stretches adds nothing.
    EXPECT_EQ (store->coveredSamples ("inst-2", 0, 1000000), 150 * blockSize);
    // The window starts 6000 samples before the first stretch and ends exactly with the second:
    // 504000 - 90000 = 414000 samples.
    const int span = 480000 + 50 * blockSize - 90000;
    // The test signal stays within 0.498 of zero, so a 1.0 left in a buffer means the read skipped
    // that sample.
    left.assign ((size_t) span, 1.0f);
    right.assign ((size_t) span, 1.0f);
    ASSERT_TRUE (store->readStereo ("inst-2", 90000, span, left.data(), right.data()));
    for (int i = 0; i < span; ++i)
    {
        const auto t = 90000 + (juce::int64) i;
        // The second stretch needs no upper limit because the window ends where it does.
        const bool inside = (t >= 96000 && t < 96000 + 100 * blockSize) || t >= 480000;
        ASSERT_EQ (left[(size_t) i], inside ? sampleAt (t, 0) : 0.0f) << t;
        ASSERT_EQ (right[(size_t) i], inside ? sampleAt (t, 1) : 0.0f) << t;
    }
}
} // namespace
