/*
 * Checks the way from captured segments to stereo audio and on to level measurements. loadStereo
 * lays the segments of one capture out on the host timeline, sum adds several such buffers, and
 * kWeightedBlocks and vocalToBeatDb measure them. A buffer carries its start position along, and
 * an empty right side means mono. Where nothing can be loaded, added or measured, the tests expect
 * an empty result or no value, not an exception.
 */
#include "brain/mix/StereoBuffer.h"

#include "brain/tests/mix/Ebur128Meter.h"
#include "brain/tests/mix/MixSignals.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{
using namespace vesk::brain::mix;
using vesk::testing::CaptureInstance;
using vesk::testing::CaptureSegment;
using vesk::brain::mixtest::pink;
using vesk::brain::mixtest::sine;
using vesk::brain::mixtest::ebur128Loudness;

std::vector<float> constant (std::size_t n, float v)
{
    return std::vector<float> (n, v);
}

// temp comes first because the other members take paths from it, and so it is also destroyed last.
// The data folder variable points into it, which keeps lookups through that variable away from the
// user's own data.
struct Capture : ::testing::Test
{
    vesk::testing::TempFolder temp;
    vesk::testing::ScopedEnvironment env;
    vesk::testing::CaptureFolderWriter writer { temp.file ("capture") };

    Capture() { env.set ("XDG_DATA_HOME", temp.file ("data").getFullPathName().toStdString()); }

    // Writes the instance and reads the whole folder back, so the folder may hold only this one.
    // EXPECT_EQ does not stop the function, hence the check for empty before front.
    vesk::brain::analysis::InstanceCapture load (const CaptureInstance& instance)
    {
        writer.write (instance);
        juce::StringArray notes;
        auto captures = vesk::brain::analysis::loadSession (writer.path(), {}, notes);
        EXPECT_EQ (captures.size(), 1u);
        return captures.empty() ? vesk::brain::analysis::InstanceCapture() : captures.front();
    }
};

TEST_F (Capture, LoadStereoPlacesSegmentsOnTheTimeline)
{
    CaptureInstance v ("v", "Vox", 0, 48000.0);
    v.segments = { CaptureSegment::stereo (1000, constant (100, 0.1f), constant (100, -0.1f)),
                   CaptureSegment::mono (1050, constant (100, 0.2f)), // overlaps the first: later wins; mono on both sides
                   CaptureSegment::stereo (1300, constant (10, 0.3f), constant (10, 0.4f)) };
    const auto b = loadStereo (load (v));
    EXPECT_EQ (b.sampleRate, 48000.0);
    EXPECT_EQ (b.start, 1000);
    // The first segment starts at 1000 and the last ends before 1310, which makes 310 samples, and
    // index i is timeline position 1000 + i. Index 49 is the last one before the overlap at 1050.
    ASSERT_EQ (b.left.size(), 310u);
    ASSERT_EQ (b.right.size(), 310u);
    EXPECT_EQ (b.left[49], 0.1f);
    EXPECT_EQ (b.right[49], -0.1f);
    EXPECT_EQ (b.left[50], 0.2f);
    EXPECT_EQ (b.right[50], 0.2f);
    EXPECT_EQ (b.left[200], 0.0f); // the gap
    EXPECT_EQ (b.right[309], 0.4f);
}

TEST_F (Capture, LoadStereoOfMonoUnreadableAndRefusedSegments)
{
    CaptureInstance mono ("v", "Vox", 0, 48000.0, { CaptureSegment::mono (0, sine (100.0, 48000.0, 500, 0.5)) });
    const auto m = loadStereo (load (mono));
    // loadStereo fills both sides for mono, where sum leaves the right side empty if all its
    // inputs are mono.
    EXPECT_EQ (m.right, m.left);

    // A file outside the folder is refused when the folder is read and never opened.
    vesk::testing::writeWav (temp.file ("outside.wav"), { constant (100, 0.5f) }, 48000.0);
    CaptureInstance bad ("v", "Vox", 0, 48000.0);
    auto outside = CaptureSegment::mono (0, {});
    outside.fileName = "../outside.wav";
    outside.writeFile = false;
    auto wrongRate = CaptureSegment::mono (0, constant (100, 0.5f));
    wrongRate.fileRate = 44100.0;
    auto missing = CaptureSegment::mono (0, constant (100, 0.5f));
    missing.writeFile = false;
    // Four segments that give no audio: a path out of the folder, a file at 44.1 kHz in a 48 kHz
    // capture, a file that is not there and one without samples.
    bad.segments = { outside, wrongRate, missing, CaptureSegment::mono (0, {}) };
    // Clears what the first load left behind. Both captures use the id "v", and a WAV from before
    // could be taken for the missing segment's file.
    temp.file ("capture/v.json").deleteFile();
    for (const auto& f : writer.path().findChildFiles (juce::File::findFiles, false, "*.wav"))
        f.deleteFile();
    const auto capture = load (bad);
    EXPECT_EQ (capture.segments.size(), 3u);
    const auto b = loadStereo (capture);
    EXPECT_EQ (b.sampleRate, 0.0);
    EXPECT_EQ (b.start, 0);
    EXPECT_TRUE (b.left.empty());
    EXPECT_TRUE (b.right.empty());
}

TEST (StereoBuffers, Sum)
{
    StereoBuffer stereo { 48000.0, 10, { 1, 2, 3 }, { 4, 5, 6 } };
    StereoBuffer mono { 44100.0, 12, { 10, 20 }, {} };
    StereoBuffer empty { 48000.0, 0, {}, {} };
    // Position 12 is shared: 3 + 10 on the left and 6 + 10 on the right, as mono goes to both
    // sides. The empty buffer starts at 0 but does not pull the start below 10.
    const auto both = sum ({ &stereo, nullptr, &empty, &mono });
    EXPECT_EQ (both.sampleRate, 44100.0); // the last one's
    EXPECT_EQ (both.start, 10);
    EXPECT_EQ (both.left, (std::vector<float> { 1, 2, 13, 20 }));
    EXPECT_EQ (both.right, (std::vector<float> { 4, 5, 16, 20 }));

    const auto monoOnly = sum ({ &mono, &mono });
    EXPECT_EQ (monoOnly.left, (std::vector<float> { 20, 40 }));
    EXPECT_TRUE (monoOnly.right.empty());

    for (const auto& nothing : { sum ({}), sum ({ nullptr, &empty }) })
    {
        EXPECT_EQ (nothing.sampleRate, 0.0);
        EXPECT_TRUE (nothing.left.empty());
    }
}

TEST (KWeighting, TheStandardsCoefficientsAt48k)
{
    const auto k = kWeighting (48000.0);
    EXPECT_NEAR (k[0].b0, 1.53512485958697, 1e-10);
    EXPECT_NEAR (k[0].b1, -2.69169618940638, 1e-10);
    EXPECT_NEAR (k[0].b2, 1.19839281085285, 1e-10);
    EXPECT_NEAR (k[0].a1, -1.69065929318241, 1e-10);
    EXPECT_NEAR (k[0].a2, 0.73248077421585, 1e-10);
    // The numerator 1, -2, 1 has a double zero at 0 Hz, so the second stage blocks a constant
    // offset.
    EXPECT_EQ (k[1].b0, 1.0);
    EXPECT_EQ (k[1].b1, -2.0);
    EXPECT_EQ (k[1].b2, 1.0);
    EXPECT_NEAR (k[1].a1, -1.99004745483398, 1e-10);
    EXPECT_NEAR (k[1].a2, 0.99007225036621, 1e-10);
}

TEST (KWeighting, BlocksGiveLibebur128sLoudness)
{
    struct Case
    {
        const char* what;
        std::vector<float> left, right;
        double fs;
    };
    const std::size_t n48 = 48000 * 10;
    const std::vector<Case> cases = {
        { "1 kHz sine at 48 kHz", sine (1000.0, 48000.0, n48, 0.25), sine (1000.0, 48000.0, n48, 0.25), 48000.0 },
        { "100 Hz sine at 44.1 kHz, one side", sine (100.0, 44100.0, 441000, 0.5), std::vector<float> (441000, 0.0f), 44100.0 },
        { "8 kHz sine at 96 kHz", sine (8000.0, 96000.0, 960000, 0.1), sine (8000.0, 96000.0, 960000, 0.05), 96000.0 },
        { "pink noise at 48 kHz", pink (n48, 1), pink (n48, 2), 48000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const StereoBuffer buffer { c.fs, 0, c.left, c.right };
        // 0.1 times the rate may fall just below a whole number in floating point, and a plain
        // cast would then lose a sample.
        const auto blockSize = (std::size_t) std::llround (0.1 * c.fs);
        const auto blocks = kWeightedBlocks (buffer, blockSize);
        ASSERT_EQ (blocks.size(), (c.left.size() - 1) / blockSize + 1);
        ASSERT_EQ (c.left.size() % blockSize, 0u); // whole blocks, so their mean is the mean over all frames
        double energy = 0.0;
        for (double e : blocks)
            energy += e;
        energy /= (double) blocks.size();
        // A block holds the sum of both sides' mean squares. For the first case that is 2 * 0.25 *
        // 0.25 / 2 = 0.0625, or -12.04 dB; the filters add about 0.69 dB at 1 kHz, which the
        // offset takes away again.
        EXPECT_NEAR (-0.691 + 10.0 * std::log10 (energy), ebur128Loudness (c.left, c.right, c.fs), 0.05);
    }
}

TEST (KWeighting, BlocksFollowTheHostTimeline)
{
    const auto x = sine (1000.0, 48000.0, 250, 0.5);
    const StereoBuffer late { 48000.0, 150, x, x };
    // Blocks are counted from timeline position 0, not from the start of the buffer. Block 0 lies
    // wholly before the audio and is 0, and block 1 spans 100 .. 199 but has audio only from 150
    // on.
    const auto blocks = kWeightedBlocks (late, 100);
    ASSERT_EQ (blocks.size(), 4u); // samples 150 .. 399
    EXPECT_EQ (blocks[0], 0.0);
    // Block 1 averages only its 50 covered frames: the same sum over 50.
    const StereoBuffer first50 { 48000.0, 0, std::vector<float> (x.begin(), x.begin() + 50), std::vector<float> (x.begin(), x.begin() + 50) };
    EXPECT_NEAR (blocks[1], kWeightedBlocks (first50, 100)[0], 1e-15);

    const StereoBuffer early { 48000.0, -1000, x, x };
    const StereoBuffer atZero { 48000.0, 0, x, x };
    // A negative start is treated like 0, and no samples are cut off for it.
    EXPECT_EQ (kWeightedBlocks (early, 100), kWeightedBlocks (atZero, 100));

    // Mono counts its channel twice: twice a stereo buffer with a silent right side.
    const StereoBuffer mono { 48000.0, 0, x, {} };
    const StereoBuffer oneSided { 48000.0, 0, x, std::vector<float> (x.size(), 0.0f) };
    const auto m = kWeightedBlocks (mono, 100), s = kWeightedBlocks (oneSided, 100);
    for (std::size_t k = 0; k < m.size(); ++k)
        EXPECT_NEAR (m[k], 2.0 * s[k], 1e-15);

    EXPECT_TRUE (kWeightedBlocks (atZero, 0).empty());
    EXPECT_TRUE (kWeightedBlocks (StereoBuffer(), 100).empty());
    EXPECT_TRUE (kWeightedBlocks (StereoBuffer { 0.0, 0, x, x }, 100).empty());
}

TEST (VocalToBeat, LevelsAndRefusals)
{
    const double fs = 44100.0;
    const auto n = (std::size_t) (3 * fs);
    const auto voice = sine (1000.0, fs, n, 0.5);
    std::vector<float> beat (n);
    for (std::size_t i = 0; i < n; ++i)
        beat[i] = (float) (0.25 * std::sin (2.0 * std::numbers::pi * 1000.0 * (double) i / fs) + 0.5 * std::sin (2.0 * std::numbers::pi * 80.0 * (double) i / fs));
    const StereoBuffer v { fs, 0, voice, {} }, b { fs, 0, beat, beat };
    const auto levels = vocalToBeatDb (v, b);
    ASSERT_TRUE (levels.has_value());
    // The mono vocal and the two-sided beat have to be levelled alike, or this would be off by 3
    // dB or more.
    EXPECT_NEAR ((*levels)[3], 20.0 * std::log10 (2.0), 0.1); // mid: twice the beat's amplitude at 1 kHz
    EXPECT_LT ((*levels)[1], -20.0);                           // low: the beat's 80 Hz against nothing

    const StereoBuffer other { 48000.0, 0, voice, {} };
    const StereoBuffer low { 7999.0, 0, voice, {} }, lowBeat { 7999.0, 0, beat, {} };
    // The beat starts 2.01 s into a vocal of 3 s, which leaves 0.99 s in common.
    const StereoBuffer shifted { fs, (juce::int64) (n - 0.99 * fs), beat, {} };
    const StereoBuffer silent { fs, 0, std::vector<float> (n, 0.0f), {} };
    struct Case
    {
        const char* what;
        const StereoBuffer& vocal;
        const StereoBuffer& beat;
    };
    for (const auto& c : { Case { "44.1 against 48 kHz", v, other }, Case { "below 8 kHz", low, lowBeat }, Case { "0.99 s of overlap", v, shifted },
                           Case { "a silent vocal", silent, b }, Case { "an empty beat", v, StereoBuffer() } })
        EXPECT_FALSE (vocalToBeatDb (c.vocal, c.beat).has_value()) << c.what;
}
} // namespace
