/*
 * Drives a TimelineCapture as a host would: arm it, push audio blocks with play head positions,
 * disarm, wait for the writer, then read the results back from disk. The fixture holds a temporary
 * folder, one capture prepared at 48 kHz in stereo, and a count of finished disarms. Audio comes
 * from a formula over the timeline position, so each sample in a WAV file can be checked against
 * where it should lie. Files are looked at after waitForWriter, because pushing and disarming only
 * hand work to the writer. Write stalls and a fake free space probe bring about slow and full
 * disks on demand.
 */
#include "plugin/timeline/TimelineCapture.h"

#include "testing/FileMode.h"
#include "testing/RealtimeGuard.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
using vesk::capture::TimelineCapture;
using Position = juce::Optional<juce::AudioPlayHead::PositionInfo>;

// The musical position follows from the sample at a fixed 48 kHz, whatever rate the capture was
// prepared with. At 120 bpm sample 48000 gives 48000 / 48000 * 120 / 60 = 2.0 quarter notes.
Position at (juce::int64 sample, double bpm = 120.0, bool playing = true, int num = 4, int den = 4)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (playing);
    info.setTimeInSamples (sample);
    info.setPpqPosition ((double) sample / 48000.0 * bpm / 60.0);
    info.setBpm (bpm);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { num, den });
    return info;
}

// Sample n of channel c of the whole timeline: unique, so misplaced frames show.
float signal (juce::int64 n, int c)
{
    // Values run from 0.0001 to 0.9973 and repeat after 9973 frames. None is zero, so silence or
    // unwritten frames cannot pass for signal, and the opposite sign on the second channel shows
    // swapped channels.
    return (float) ((n % 9973) + 1) * 1.0e-4f * (c == 0 ? 1.0f : -1.0f);
}

// Filled from the timeline position, not from the start of the block, so blocks pushed one after
// another join into one continuous signal.
juce::AudioBuffer<float> block (juce::int64 start, int size, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, size);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < size; ++i)
            b.setSample (c, i, signal (start + i, c));
    return b;
}

struct Wav
{
    std::uint32_t riffSize = 0, rate = 0, frames = 0, dataBytes = 0;
    int channels = 0, format = 0;
    std::vector<float> samples;
};

// Expects one fixed layout of 56 header bytes: RIFF and WAVE take 12, the fmt chunk 24, the fact
// chunk 12 and the data chunk's own header 8. A missing or shorter file returns a Wav of zeros,
// which then fails the caller's checks on frames or samples.
Wav readWav (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    Wav w;
    if (bytes.getSize() < 56)
        return w;
    const auto* p = static_cast<const char*> (bytes.getData());
    // Copied out with memcpy because the bytes carry no alignment promise. The values are taken in
    // the host's byte order, so this reader needs a little-endian machine, as WAV is.
    auto u32 = [p] (int at) { std::uint32_t v; std::memcpy (&v, p + at, 4); return v; };
    auto u16 = [p] (int at) { std::uint16_t v; std::memcpy (&v, p + at, 2); return (int) v; };
    EXPECT_EQ (std::string (p, 4), "RIFF");
    EXPECT_EQ (std::string (p + 8, 8), "WAVEfmt ");
    EXPECT_EQ (std::string (p + 36, 4), "fact");
    EXPECT_EQ (std::string (p + 48, 4), "data");
    w.riffSize = u32 (4);
    w.format = u16 (20);
    w.channels = u16 (22);
    w.rate = u32 (24);
    EXPECT_EQ (u32 (28), (std::uint32_t) w.channels * 4 * w.rate);
    EXPECT_EQ (u16 (32), w.channels * 4);
    EXPECT_EQ (u16 (34), 32);
    w.frames = u32 (44);
    w.dataBytes = u32 (52);
    // Sized from the real file length rather than the header's data size, so a header that
    // disagrees with the audio on disk shows up when a test compares the two.
    w.samples.resize ((bytes.getSize() - 56) / 4);
    std::memcpy (w.samples.data(), p + 56, w.samples.size() * 4);
    return w;
}

struct Capture : ::testing::Test
{
    Capture()
    {
        // The count is atomic, so a test may read it whichever thread runs the callback.
        capture.onDisarmFinished = [this] { ++finished; };
        capture.prepare (48000.0, 512, 2);
    }

    // Pushes blocks without a gap, each positioned where the last one ended. With the default
    // size, 100 blocks are 48000 frames, one second at 48 kHz.
    void play (juce::int64 start, int blocks, int size = 480, double bpm = 120.0)
    {
        for (int b = 0; b < blocks; ++b)
        {
            const auto s = start + (juce::int64) b * size;
            capture.push (block (s, size), at (s, bpm));
        }
    }

    // A block with the transport stopped. It carries signal, so it would show in the frame counts
    // if it were recorded.
    void stop() { capture.push (block (0, 480), at (0, 120.0, false)); }

    // Disarm comes first, then the wait: the index is parsed only once the writer has left. It
    // reads the index of inst-1 alone, so tests with another id parse their own.
    juce::var finish()
    {
        capture.disarm();
        EXPECT_TRUE (capture.waitForWriter (3000));
        return juce::JSON::parse (temp.file ("inst-1.json"));
    }

    // Declared before the capture and so destroyed after it: the folder outlives whatever still
    // writes into it.
    vesk::testing::TempFolder temp;
    TimelineCapture capture;
    std::atomic<int> finished { 0 };
};

TEST_F (Capture, PlayStopPlayWritesTwoSegmentsReadBackSampleExact)
{
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "Lead", 0));
    play (48000, 100);
    stop();
    play (480000, 50);
    const auto index = finish();

    // The index is written with CRLF line ends.
    EXPECT_EQ (temp.file ("inst-1.json").loadFileAsString().indexOf ("\r\n") > 0, true);
    EXPECT_EQ ((int) index["version"], 1);
    EXPECT_EQ (index["instanceId"].toString(), "inst-1");
    EXPECT_EQ (index["trackName"].toString(), "Lead");
    EXPECT_EQ ((int) index["mode"], 0);
    EXPECT_DOUBLE_EQ ((double) index["sampleRate"], 48000.0);
    EXPECT_EQ ((int) index["channels"], 2);
    auto* segments = index["segments"].getArray();
    ASSERT_NE (segments, nullptr);
    ASSERT_EQ (segments->size(), 2);

    // 100 blocks of 480 make 48000 frames and 50 make 24000. The stopped block between them adds
    // nothing to either.
    const juce::int64 starts[] = { 48000, 480000 };
    const int frames[] = { 48000, 24000 };
    for (int s = 0; s < 2; ++s)
    {
        const auto& seg = (*segments)[s];
        EXPECT_EQ (seg["file"].toString(), "inst-1-000" + juce::String (s + 1) + ".wav");
        EXPECT_EQ ((juce::int64) seg["hostStartSample"], starts[s]);
        EXPECT_EQ ((int) seg["numSamples"], frames[s]);
        EXPECT_DOUBLE_EQ ((double) seg["bpm"], 120.0);
        EXPECT_EQ ((int) seg["timeSigNum"], 4);
        // At 120 bpm and 48 kHz a quarter note lasts 24000 frames, so the segments start at 2.0
        // and 20.0.
        EXPECT_NEAR ((double) seg["ppqStart"], starts[s] / 24000.0, 1e-9);

        const auto wav = readWav (temp.file (seg["file"].toString()));
        EXPECT_EQ (wav.format, 3);
        EXPECT_EQ (wav.channels, 2);
        EXPECT_EQ (wav.rate, 48000u);
        EXPECT_EQ (wav.frames, (std::uint32_t) frames[s]);
        EXPECT_EQ (wav.dataBytes, (std::uint32_t) frames[s] * 8);
        // The RIFF size leaves out its own first 8 bytes: 56 - 8 = 48 header bytes plus the data.
        // For the first segment that is 384000 + 48.
        EXPECT_EQ (wav.riffSize, wav.dataBytes + 48);
        ASSERT_EQ (wav.samples.size(), (size_t) frames[s] * 2);
        // Exact equality holds because the samples are stored as 32-bit floats, with no conversion
        // that could round them.
        for (int i = 0; i < frames[s]; ++i)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (wav.samples[(size_t) (i * 2 + c)], signal (starts[s] + i, c)) << s << " " << i;
    }

    const auto status = capture.getStatus();
    EXPECT_FALSE (status.armed);
    // (48000 + 24000) / 48000: the seconds add up over both segments and leave out the stop
    // between them.
    EXPECT_DOUBLE_EQ (status.seconds, 1.5);
    EXPECT_EQ (status.droppedBlocks, 0);
    EXPECT_EQ (status.indexFile, temp.file ("inst-1.json"));
    EXPECT_EQ (finished.load(), 1);
}

TEST_F (Capture, SegmentsSplitOnJumpsTempoAndMetre)
{
    // The first ten blocks end at 48000 + 4800 = 52800, and each case goes on from there. A shift
    // of 300 frames stays in the segment, while 481 splits it: more than the pushed 480, yet less
    // than the prepared 512, so the prepared size is not the tolerance. For tempo, 120.5 against
    // 120 is 0.42 % and is let through, 121 is 0.83 % and splits.
    struct Case { const char* name; std::function<void (Capture&)> second; int segments; };
    const Case cases[] = {
        { "jitter within a block", [] (Capture& c) { c.play (48000 + 4800 + 300, 5); }, 1 },
        { "jump beyond a block", [] (Capture& c) { c.play (48000 + 4800 + 481, 5); }, 2 },
        { "tempo 0.42 % off", [] (Capture& c) { c.play (48000 + 4800, 5, 480, 120.5); }, 1 },
        { "tempo 0.83 % off", [] (Capture& c) { c.play (48000 + 4800, 5, 480, 121.0); }, 2 },
        { "metre change", [] (Capture& c) { c.capture.push (block (52800, 480), at (52800, 120.0, true, 3, 4)); }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Arming the same id again appends to an index that is still there, so without this
        // clearing each case would also count the segments of the cases before it.
        temp.file ("inst-1.json").deleteFile();
        for (const auto& f : temp.path().findChildFiles (juce::File::findFiles, false, "*.wav"))
            f.deleteFile();
        ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 1));
        play (48000, 10);
        c.second (*this);
        const auto index = finish();
        EXPECT_EQ (index["segments"].size(), c.segments);
    }
}

TEST_F (Capture, ArmingAgainAppendsOrRestartsByFormat)
{
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
    play (0, 10);
    finish();
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
    play (96000, 10);
    auto index = finish();
    ASSERT_EQ (index["segments"].size(), 2);
    // Numbering goes on from the first arming, so its file is not overwritten.
    EXPECT_EQ (index["segments"][1]["file"].toString(), "inst-1-0002.wav");

    // Another rate: the old index is not this capture's; new names skip old files.
    capture.prepare (44100.0, 512, 2);
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
    play (0, 10);
    index = finish();
    ASSERT_EQ (index["segments"].size(), 1);
    EXPECT_EQ (index["segments"][0]["file"].toString(), "inst-1-0003.wav");
    EXPECT_DOUBLE_EQ ((double) index["sampleRate"], 44100.0);
    EXPECT_TRUE (temp.file ("inst-1-0001.wav").existsAsFile());
}

TEST_F (Capture, DisarmReturnsAtOnceAndTheWriterFinishesOnItsOwn)
{
    // The writer is held on the disk; disarm must not wait for it.
    // The stall stays installed (the writer may be inside it); a flag lets it go.
    juce::WaitableEvent writerHeld, release;
    std::atomic<bool> stalling { true };
    // The stall runs in the writer's path, so the lambda refers to locals that must live until the
    // writer has left. The waitForWriter below sees to that.
    capture.setWriteStall ([&] {
        if (! stalling.load())
            return;
        writerHeld.signal();
        release.wait (60000);
    });
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
    play (0, 200);
    ASSERT_TRUE (writerHeld.wait (20000));
    capture.disarm();
    EXPECT_EQ (finished.load(), 0) << "disarm returned while the writer was still busy";
    // The flag must fall before the signal. The event resets itself after freeing one wait, so a
    // writer that came back here with the flag still up would be held again, for up to 60 seconds.
    stalling = false;
    release.signal();
    ASSERT_TRUE (capture.waitForWriter (20000));
    EXPECT_EQ (finished.load(), 1);
    const auto wav = readWav (temp.file ("inst-1-0001.wav"));
    EXPECT_EQ (wav.frames, 96000u); // sizes final once the writer has left
}

// Playing with a musical position is not enough, since a segment is placed by its host sample.
// Neither that nor an empty position may create a WAV file.
TEST_F (Capture, NothingWithoutAPositionInSamples)
{
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
    juce::AudioPlayHead::PositionInfo noSamples;
    noSamples.setIsPlaying (true);
    noSamples.setPpqPosition (4.0);
    for (int i = 0; i < 10; ++i)
        capture.push (block (0, 480), noSamples);
    capture.push (block (0, 480), Position {});
    finish();
    EXPECT_EQ (temp.path().findChildFiles (juce::File::findFiles, false, "*.wav").size(), 0);
}

TEST_F (Capture, MonoInputLeavesTheSecondChannelSilent)
{
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
    // The capture was prepared for two channels, so the file stays stereo although the blocks have
    // one. 4 * 480 = 1920 frames, doubled for the interleaved samples.
    for (int b = 0; b < 4; ++b)
        capture.push (block (b * 480, 480, 1), at (b * 480));
    finish();
    const auto wav = readWav (temp.file ("inst-1-0001.wav"));
    ASSERT_EQ (wav.samples.size(), 1920u * 2);
    for (int i = 0; i < 1920; ++i)
    {
        ASSERT_EQ (wav.samples[(size_t) (i * 2)], signal (i, 0));
        ASSERT_EQ (wav.samples[(size_t) (i * 2 + 1)], 0.0f);
    }
}

TEST_F (Capture, LimitsStopTheCaptureAndCountDrops)
{
    {
        SCOPED_TRACE ("byte limit before the first frame: no file, no entry");
        // One stereo block of 480 frames takes 480 * 8 = 3840 bytes, so not even the first fits
        // into 100.
        capture.setMaxBytes (100);
        ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
        play (0, 5);
        const auto index = finish();
        EXPECT_EQ (index["segments"].size(), 0);
        EXPECT_FALSE (temp.file ("inst-1-0001.wav").exists());
        EXPECT_GE (capture.getStatus().droppedBlocks, 1);
    }
    {
        SCOPED_TRACE ("byte limit mid-way keeps what fits");
        // Room for exactly three blocks of sample data, with the 56 header bytes not counted. Of
        // six blocks three are kept, 1440 frames, and three dropped. The exact 3 also shows that
        // arming starts the drop count anew, as the part above left at least one.
        capture.setMaxBytes (480 * 8 * 3);
        ASSERT_TRUE (capture.arm (temp.path(), "inst-2", "", 0));
        play (0, 6);
        capture.disarm();
        ASSERT_TRUE (capture.waitForWriter (3000));
        const auto index = juce::JSON::parse (temp.file ("inst-2.json"));
        ASSERT_EQ (index["segments"].size(), 1);
        EXPECT_EQ ((int) index["segments"][0]["numSamples"], 1440);
        EXPECT_EQ (capture.getStatus().droppedBlocks, 3);
    }
    {
        SCOPED_TRACE ("less than 256 MiB free");
        // The byte limit goes up to 2 GiB so that only the free space, faked as 1000 bytes, can
        // stop this capture.
        capture.setMaxBytes (2147483648LL);
        capture.setFreeSpaceProbe ([] (const juce::File&) { return (juce::int64) 1000; });
        ASSERT_TRUE (capture.arm (temp.path(), "inst-3", "", 0));
        play (0, 4);
        finish();
        EXPECT_EQ (temp.path().findChildFiles (juce::File::findFiles, false, "inst-3-*").size(), 0);
        EXPECT_EQ (capture.getStatus().droppedBlocks, 4);
    }
}

TEST_F (Capture, ASlowDiskDropsBlocksCountsThemAndStartsANewSegment)
{
    capture.prepare (8000.0, 512, 2); // ring of 8 s = 64000 frames
    // Stays signalled once set, so after the release every later write passes the stall at once.
    juce::WaitableEvent release (true);
    capture.setWriteStall ([&] { release.wait (5000); });
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));

    // 12.8 s of audio while the disk hangs: the ring fills and blocks drop.
    for (int b = 0; b < 200; ++b)
        capture.push (block (b * 512, 512), at (b * 512));
    const auto dropped = capture.getStatus().droppedBlocks;
    EXPECT_GT (dropped, 0);
    release.signal();
    // Waits while still armed, so the ring has room again before the next push. Otherwise that
    // block could be dropped too and no second segment would start.
    ASSERT_TRUE (capture.waitForWriter (5000)); // the disk caught up
    capture.push (block (200 * 512, 512), at (200 * 512)); // after the drop: a new segment
    capture.disarm();
    ASSERT_TRUE (capture.waitForWriter (5000));
    const auto index = juce::JSON::parse (temp.file ("inst-1.json"));
    EXPECT_EQ (index["segments"].size(), 2);
    const auto status = capture.getStatus();
    EXPECT_EQ (status.droppedBlocks, dropped);
    // 201 blocks were pushed in all. With 75 dropped, for example, 126 * 512 / 8000 = 8.064
    // seconds remain.
    EXPECT_NEAR (status.seconds, (201 - dropped) * 512 / 8000.0, 1e-9);
}

TEST_F (Capture, TakesAreTheOwnersAloneFromTheirFirstByte)
{
    const auto folder = temp.file ("Sessions/s-1");
    // Looked at while the first block is being written: no moment where others could read.
    std::atomic<int> segmentMode { -2 }, folderMode { -2 };
    capture.setWriteStall ([&] {
        if (segmentMode.load() == -2)
        {
            segmentMode = vesk::testing::modeOf (folder.getChildFile ("inst-1-0001.wav"));
            folderMode = vesk::testing::modeOf (folder);
        }
    });
    ASSERT_TRUE (capture.arm (folder, "inst-1", "Lead", 0));
    play (0, 10);
    capture.disarm();
    ASSERT_TRUE (capture.waitForWriter (3000));

    EXPECT_EQ (segmentMode.load(), 0600);
    EXPECT_EQ (folderMode.load(), 0700);
    // The parent folder did not exist either, so each level that the capture makes must be
    // private, not just the last.
    for (const auto& f : { temp.file ("Sessions"), folder })
        EXPECT_EQ (vesk::testing::modeOf (f), 0700) << f.getFullPathName();
    for (const auto& name : { "inst-1-0001.wav", "inst-1.json" })
        EXPECT_EQ (vesk::testing::modeOf (folder.getChildFile (name)), 0600) << name;
}

// A folder that cannot be made the owner's alone (here a file stands where a
// parent folder should be) is never written into: the capture says why, and
// counts every block it could not keep. The next arming starts afresh.
TEST_F (Capture, AFolderThatCannotBeMadePrivateIsAnErrorTheCaptureReports)
{
    const auto inTheWay = temp.file ("Sessions");
    ASSERT_TRUE (inTheWay.replaceWithText ("a file where a folder should be"));
    const auto folder = inTheWay.getChildFile ("s-1");
    ASSERT_TRUE (capture.arm (folder, "inst-1", "Lead", 0));
    // Arming succeeds here and reports nothing; the error is there once blocks have been pushed
    // and the writer has run.
    EXPECT_EQ (capture.getStatus().error, "");
    play (0, 4);
    ASSERT_TRUE (capture.waitForWriter (3000));
    const auto status = capture.getStatus();
    EXPECT_TRUE (status.armed);
    EXPECT_EQ (status.error, "The capture folder " + folder.getFullPathName()
                                 + " could not be made private to this user, so nothing is recorded there.");
    EXPECT_EQ (status.droppedBlocks, 4);
    EXPECT_EQ (status.seconds, 0.0);
    capture.disarm();
    ASSERT_TRUE (capture.waitForWriter (3000));
    // The search is recursive and finds the blocking file alone: no folder, WAV file or index was
    // left behind.
    EXPECT_EQ (temp.path().findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(), 1);

    ASSERT_TRUE (capture.arm (temp.file ("elsewhere"), "inst-1", "Lead", 0));
    play (0, 2);
    ASSERT_TRUE (capture.waitForWriter (3000));
    EXPECT_EQ (capture.getStatus().error, "");
    EXPECT_EQ (capture.getStatus().droppedBlocks, 0);
}

TEST_F (Capture, PushIsRealtimeSafeAndBadIdsArmNothing)
{
    // The id becomes part of the file names, so one that climbs out of the folder is refused, and
    // so is an empty one.
    EXPECT_FALSE (capture.arm (temp.path(), "../escape", "", 0));
    EXPECT_FALSE (capture.arm (temp.path(), "", "", 0));
    EXPECT_FALSE (capture.getStatus().armed);

    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
    // Built once, outside the guard, because making an AudioBuffer allocates. The same audio is
    // pushed at every position, as only the cost of push matters here.
    auto b = block (0, 480);
    capture.push (b, at (0)); // the first block may meet cold caches; steady state after
    {
        vesk::testing::RealtimeGuard guard;
        for (int i = 1; i < 100; ++i)
            capture.push (b, at (i * 480));
        // The stop is pushed under the guard too, so ending a segment has to be as realtime safe
        // as going on with one.
        capture.push (b, at (0, 120.0, false));
        EXPECT_TRUE (guard.counts().clean());
    }
    finish();
}

TEST_F (Capture, TheRingIsHeldOnlyFromAnArmingUntilTheWriterLetsGo)
{
    // Preparing alone takes no ring, so an instance that never records does not pay for its
    // memory.
    EXPECT_FALSE (capture.holdsBuffers()) << "prepared, nothing armed";
    ASSERT_TRUE (capture.arm (temp.path(), "inst-1", "", 0));
    EXPECT_TRUE (capture.holdsBuffers());
    play (0, 100);
    finish();
    EXPECT_FALSE (capture.holdsBuffers()) << "disarmed and written";
    EXPECT_EQ (readWav (temp.file ("inst-1-0001.wav")).frames, 48000u);

    // Armed again, the ring is made anew and captures as before.
    ASSERT_TRUE (capture.arm (temp.path(), "inst-2", "", 0));
    EXPECT_TRUE (capture.holdsBuffers());
    play (96000, 50);
    capture.disarm();
    ASSERT_TRUE (capture.waitForWriter (3000));
    const auto wav = readWav (temp.file ("inst-2-0001.wav"));
    ASSERT_EQ (wav.frames, 24000u);
    EXPECT_EQ (wav.samples[0], signal (96000, 0));
    // The last frame's second channel: frame 23999 of the interleaved pairs. With the first sample
    // it pins both ends of the recording.
    EXPECT_EQ (wav.samples[2 * 23999 + 1], signal (96000 + 23999, 1));
    EXPECT_FALSE (capture.holdsBuffers());
}

TEST (CaptureBeforePrepare, AnEarlyArmStartsWithTheFirstPrepare)
{
    vesk::testing::TempFolder temp;
    TimelineCapture capture;
    ASSERT_TRUE (capture.arm (temp.path(), "early", "", 2));
    EXPECT_TRUE (capture.getStatus().armed);
    // The arming waits for a sample rate and block format. From here on blocks are kept, 4 * 256 =
    // 1024 frames, without a second call to arm.
    capture.prepare (48000.0, 256, 2);
    for (int i = 0; i < 4; ++i)
        capture.push (block (i * 256, 256), at (i * 256));
    capture.disarm();
    ASSERT_TRUE (capture.waitForWriter (3000));
    const auto index = juce::JSON::parse (temp.file ("early.json"));
    EXPECT_EQ ((int) index["mode"], 2);
    EXPECT_EQ ((int) index["segments"][0]["numSamples"], 1024);
}

// The host prepares on its own thread while the message thread reports the
// capture; the status reads the rate without a race (checked under
// ThreadSanitizer) and never divides by a half-written one.
TEST (CaptureStatus, IsReadWhileTheHostPrepares)
{
    vesk::testing::TempFolder temp;
    TimelineCapture capture;
    ASSERT_TRUE (capture.arm (temp.path(), "racing", "", 1));
    std::atomic<bool> done { false };
    std::thread host ([&] {
        // The rate goes up and down again while the loop below reads the status, so reads can fall
        // between different values.
        for (double rate : { 44100.0, 48000.0, 96000.0, 48000.0 })
            capture.prepare (rate, 256, 2);
        done = true;
    });
    while (! done.load())
        EXPECT_TRUE (std::isfinite (capture.getStatus().seconds));
    // Joined before release, so no prepare can still be running when the capture lets go.
    host.join();
    capture.release();
}
} // namespace
