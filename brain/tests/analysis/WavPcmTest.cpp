/*
 * Checks the WAV reader and writer: header parsing, sample decoding, the search for sounding
 * stretches and the writing of float segments. The tests build files in a temporary folder, read
 * them back through the wav functions and compare the result with the known samples, and for
 * ordinary headers with JUCE's reader as well. The info from readInfo is handed on to
 * soundingRanges and writeFloatSegment, so a file is inspected before its audio is used.
 */
#include "brain/analysis/WavPcm.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
namespace wav = vesk::brain::wav;
using vesk::testing::DataSizeField;
using vesk::testing::WavEncoding;
using vesk::testing::WavLayout;

// The phase moves 0.01 radians per frame from zero, so frames differ and a shifted read shows up.
// A negative level flips the wave, which helps tell two channels apart.
std::vector<float> tone (int n, float level = 0.5f)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = level * std::sin (0.01f * (float) i);
    return v;
}

TEST (Wav, HeaderFormsAreReadAsJuceReadsThem)
{
    vesk::testing::TempFolder temp;
    const auto a = tone (40000), b = tone (40000, -0.25f);
    struct Case
    {
        const char* what;
        WavLayout layout;
        int channels;
        int bits;
        bool isFloat;
    };
    const std::vector<Case> cases = {
        { "float with fact", { WavEncoding::float32 }, 2, 32, true },
        { "16-bit", { WavEncoding::pcm16 }, 1, 16, false },
        { "24-bit with LIST and an odd chunk", { WavEncoding::pcm24, false, DataSizeField::exact, true, true }, 2, 24, false },
        { "32-bit integer", { WavEncoding::pcm32 }, 2, 32, false },
        { "extensible float", { WavEncoding::extensibleFloat32 }, 2, 32, true },
        { "extensible 24-bit", { WavEncoding::extensiblePcm24 }, 1, 24, false },
        { "data size 0", { WavEncoding::float32, true, DataSizeField::zero }, 2, 32, true },
        { "data size beyond the file", { WavEncoding::pcm16, false, DataSizeField::overstated }, 2, 16, false },
    };
    juce::WavAudioFormat format;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.file ("x.wav");
        std::vector<std::vector<float>> channels = { a };
        if (c.channels == 2)
            channels.push_back (b);
        ASSERT_TRUE (vesk::testing::writeWav (file, channels, 44100.0, c.layout));

        const auto info = wav::readInfo (file);
        ASSERT_TRUE (info.ok);
        EXPECT_EQ (info.channels, c.channels);
        EXPECT_EQ (info.bits, c.bits);
        EXPECT_EQ (info.isFloat, c.isFloat);
        // The frame count holds for the cases with a wrong data size too, so there it has to come
        // from the bytes actually in the file.
        EXPECT_EQ (info.frames, 40000);
        EXPECT_DOUBLE_EQ (info.sampleRate, 44100.0);
        // The samples are the last thing in the file, so the offset is its size less the payload:
        // 80000 bytes for 16-bit mono. A reader that missed the pad byte after an odd chunk would
        // be off by one here.
        EXPECT_EQ (info.dataOffset, file.getSize() - 40000 * c.channels * c.bits / 8);

        wav::Info readInfo;
        std::vector<std::vector<float>> read;
        ASSERT_TRUE (wav::readAll (file, readInfo, read));
        ASSERT_EQ (read.size(), (size_t) c.channels);

        // The reader owns the stream, and the true flag deletes it if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
        if (c.layout.dataSize != DataSizeField::exact)
            continue; // JUCE does not read these forms; the rule above is ours
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> juceRead (c.channels, 40000);
        reader->read (&juceRead, 0, 40000, 0, true, true);
        // Steps of 331 check about 120 frames per channel, spread over the whole file.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 40000; i += 331)
                ASSERT_NEAR (read[(size_t) ch][(size_t) i], juceRead.getSample (ch, i), 1e-6) << ch << " " << i;
    }
}

TEST (Wav, RefusedFiles)
{
    vesk::testing::TempFolder temp;
    auto bytes = vesk::testing::wavBytes ({ tone (10) }, 48000.0, { WavEncoding::pcm16 });
    // Each call patches a fresh copy of the good file, so a refusal has one cause. The offsets are
    // those of a plain 44-byte header: 20 holds the format tag, 22 the channels, 24 the rate and
    // 34 the bits.
    auto patched = [&] (size_t at, std::initializer_list<unsigned char> values) {
        auto copy = bytes;
        size_t i = at;
        for (auto v : values)
            copy[i++] = (char) v;
        const auto file = temp.file ("p.wav");
        file.replaceWithData (copy.getData(), copy.getSize());
        return wav::readInfo (file).ok;
    };
    // Writes back the byte already there, which shows that the file is accepted before any damage.
    EXPECT_TRUE (patched (0, { 'R' }));
    EXPECT_FALSE (patched (0, { 'X' }));                  // not RIFF
    EXPECT_FALSE (patched (8, { 'A' }));                  // not WAVE
    EXPECT_FALSE (patched (34, { 8, 0 }));                // 8-bit
    EXPECT_FALSE (patched (20, { 6, 0 }));                // A-law
    EXPECT_FALSE (patched (20, { 3, 0 }));                // float with 16 bits
    EXPECT_FALSE (patched (22, { 3, 0 }));                // three channels
    EXPECT_FALSE (patched (24, { 0, 0, 0, 0 }));          // rate 0
    EXPECT_FALSE (patched (16, { 12, 0, 0, 0 }));         // fmt too short
    EXPECT_FALSE (patched (36, { 'd', 'a', 't', 'x' }));  // no data chunk

    const auto shortFile = temp.file ("s.wav");
    // 20 bytes end right after the fmt chunk's size, before any of its fields.
    shortFile.replaceWithData (bytes.getData(), 20);
    EXPECT_FALSE (wav::readInfo (shortFile).ok);
    EXPECT_FALSE (wav::readInfo (temp.file ("none.wav")).ok);
}

TEST (Wav, ExtremeValuesDecodeExactly)
{
    // Bytes are little-endian, so 0x00, 0x80 is -32768, and dividing by 32768 gives exactly -1.
    const unsigned char min16[] = { 0x00, 0x80 }, max16[] = { 0xff, 0x7f };
    const unsigned char min24[] = { 0x00, 0x00, 0x80 }, max24[] = { 0xff, 0xff, 0x7f }, minus1_24[] = { 0xff, 0xff, 0xff };
    const unsigned char min32[] = { 0, 0, 0, 0x80 }, max32[] = { 0xff, 0xff, 0xff, 0x7f };
    auto d = [] (const unsigned char* p, int bits) { return wav::decodeSample (reinterpret_cast<const char*> (p), bits, false); };
    EXPECT_EQ (d (min16, 16), -1.0f);
    EXPECT_EQ (d (min24, 24), -1.0f);
    EXPECT_EQ (d (min32, 32), -1.0f);
    EXPECT_LT (d (max16, 16), 1.0f);
    EXPECT_GT (d (max16, 16), 0.9999f);
    EXPECT_LT (d (max24, 24), 1.0f);
    EXPECT_GT (d (max24, 24), 0.99999f);
    EXPECT_LE (d (max32, 32), 1.0f); // 1 - 2^-31 is 1.0 in single precision
    // Checks the sign extension of three bytes: read as unsigned, the same bits would come out
    // near 2.
    EXPECT_EQ (d (minus1_24, 24), -1.0f / 8388608.0f);
}

TEST (Wav, SoundingRanges)
{
    vesk::testing::TempFolder temp;
    struct Case
    {
        std::vector<int> sounding;
        std::vector<wav::FrameRange> expected;
    };
    const std::vector<Case> cases = {
        { { 100, 150 }, { { 90, 221 } } },
        { { 100, 200 }, { { 90, 171 }, { 190, 271 } } },
        { { 100, 180 }, { { 90, 251 } } }, // a gap of exactly leadIn + tail joins
        { { 3 }, { { 0, 74 } } },
        { {}, {} },
    };
    for (const auto& c : cases)
    {
        std::vector<float> left (300, 0.0f), right (300, 0.0f);
        // Sounding frames alternate between the channels and are negative, so both channels and
        // the magnitude have to be considered.
        for (size_t i = 0; i < c.sounding.size(); ++i)
            (i % 2 == 0 ? left : right)[(size_t) c.sounding[i]] = -0.01f;
        left[10] = 0.001f; // at the threshold: silent
        const auto file = temp.file ("r.wav");
        vesk::testing::writeWav (file, { left, right }, 48000.0);
        EXPECT_EQ (wav::soundingRanges (file, wav::readInfo (file), 0.001f, 10, 70), c.expected);
    }
}

TEST (Wav, WriteFloatSegment)
{
    vesk::testing::TempFolder temp;
    const auto a = tone (1000), b = tone (1000, 0.1f);
    const auto source = temp.file ("src.wav");
    vesk::testing::writeWav (source, { a, b }, 44100.9, { WavEncoding::pcm24 });
    const auto info = wav::readInfo (source);
    const auto out = temp.file ("out.wav");

    // The source has 1000 frames, so 10 come from it and the other 90 are filled with silence.
    ASSERT_TRUE (wav::writeFloatSegment (source, info, { 990, 1090 }, out));
    EXPECT_EQ (out.getSize(), 44 + 100 * 2 * 4);
    const auto outInfo = wav::readInfo (out);
    EXPECT_TRUE (outInfo.isFloat);
    EXPECT_EQ (outInfo.frames, 100);
    EXPECT_EQ (outInfo.dataOffset, 44);
    // The header stores the rate as a whole number, so the fraction of 44100.9 is lost.
    EXPECT_DOUBLE_EQ (outInfo.sampleRate, 44100.0);
    wav::Info unused;
    std::vector<std::vector<float>> read;
    ASSERT_TRUE (wav::readAll (out, unused, read));
    EXPECT_NEAR (read[0][0], a[990], 1e-6);
    EXPECT_NEAR (read[1][9], b[999], 1e-6);
    EXPECT_EQ (read[0][10], 0.0f);
    EXPECT_EQ (read[1][99], 0.0f);

    // Refusals leave the destination as it was.
    out.replaceWithText ("keep");
    // An empty range, one that starts at the end of the source, and one too large for the format:
    // 2^29 frames of two 4-byte channels are 2^32 bytes, one more than a 32-bit size field can
    // hold.
    for (const wav::FrameRange range : { wav::FrameRange { 5, 5 }, wav::FrameRange { 1000, 1010 }, wav::FrameRange { 0, (juce::int64) 1 << 29 } })
    {
        EXPECT_FALSE (wav::writeFloatSegment (source, info, range, out));
        EXPECT_EQ (out.loadFileAsString(), "keep");
    }
    // A source that cannot be opened.
    EXPECT_FALSE (wav::writeFloatSegment (temp.file ("gone.wav"), info, { 0, 10 }, out));
    // The info is valid here and the source file is not there, so the destination must stay
    // untouched when opening fails as well.
    EXPECT_EQ (out.loadFileAsString(), "keep");
}
} // namespace
