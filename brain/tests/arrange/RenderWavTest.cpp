// The brain's float WAV reader and writer: exact header bytes, the formats the
// reader takes and refuses with its sentences, and frame ranges at the edges.
#include "brain/analysis/WavPcm.h"
#include "brain/arrange/RenderWav.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
using namespace vesk::brain::arrange;
using vesk::testing::DataSizeField;
using vesk::testing::WavEncoding;
using vesk::testing::WavLayout;

// Sample f of channel 0 is (f + 1) * 0.001, so frame 0 holds 0.001 rather than silence and frame
// 497 holds 0.498. Later channels carry the same values negated, which makes a swapped channel or
// a read one frame off show up in a comparison.
std::vector<std::vector<float>> ramp (int channels, int frames)
{
    std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) frames));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            data[(size_t) c][(size_t) f] = (float) (f + 1) * 0.001f * (c == 0 ? 1.0f : -1.0f);
    return data;
}

// Does not check the block's size: offset + 4 must lie inside it, so a test should settle the file
// size before it relies on these reads.
std::uint32_t le32At (const juce::MemoryBlock& bytes, size_t offset)
{
    return vesk::brain::wav::readLe32 (static_cast<const char*> (bytes.getData()) + offset);
}

std::uint16_t le16At (const juce::MemoryBlock& bytes, size_t offset)
{
    return vesk::brain::wav::readLe16 (static_cast<const char*> (bytes.getData()) + offset);
}

juce::String tagAt (const juce::MemoryBlock& bytes, size_t offset)
{
    // The length of 4 is needed because a chunk id has no terminating zero; the bytes of the size
    // field follow it directly.
    return juce::String (static_cast<const char*> (bytes.getData()) + offset, 4);
}

TEST (WavFloatWriter, HeaderBytesAndJuceReadsThemBack)
{
    // The inner block ends the writer's life before the file is loaded, so the bytes compared
    // below are what a closed file holds.
    vesk::testing::TempFolder temp;
    const auto file = temp.file ("out.wav");
    {
        WavFloatWriter writer;
        ASSERT_TRUE (writer.open (file, 2, 44100.9));
        std::vector<float> frames (2 * 300);
        // Interleaved sample i is i / 1000 - 0.3, running from -0.3 to 0.299. No two samples are
        // alike, so a lost or repeated stretch cannot pass unnoticed.
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = (float) i / 1000.0f - 0.3f;
        ASSERT_TRUE (writer.writeFrames (frames.data(), 100));
        // The pointer moves in samples but the count is in frames: the first 100 stereo frames
        // used 200 floats, so the second write starts at float 200 and takes the other 400.
        ASSERT_TRUE (writer.writeFrames (frames.data() + 200, 200));
        EXPECT_EQ (writer.framesWritten, 300);
        ASSERT_TRUE (writer.finish());
        EXPECT_FALSE (writer.finish()); // a second finish has nothing to close
    }

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The header is 12 bytes of RIFF/WAVE, 24 of fmt, 12 of fact and 8 of data id and size: 56.
    // With 2400 bytes of samples the file has 2456.
    ASSERT_EQ (bytes.getSize(), 56u + 300 * 2 * 4);
    const std::uint32_t dataBytes = 300 * 2 * 4;
    EXPECT_EQ (tagAt (bytes, 0), "RIFF");
    // The RIFF size leaves out its own id and size field, 8 bytes, so it is the data plus 56 - 8 =
    // 48: here 2448.
    EXPECT_EQ (le32At (bytes, 4), dataBytes + 48);
    EXPECT_EQ (tagAt (bytes, 8), "WAVE");
    EXPECT_EQ (tagAt (bytes, 12), "fmt ");
    EXPECT_EQ (le32At (bytes, 16), 16u);
    // Format tag 3 is IEEE float; tag 1 would make readers take the same 32 bits as integers.
    EXPECT_EQ (le16At (bytes, 20), 3u);
    EXPECT_EQ (le16At (bytes, 22), 2u);
    EXPECT_EQ (le32At (bytes, 24), 44100u); // the rate truncated
    // Bytes per second follow from the truncated rate and the frame size of 2 channels * 4 bytes:
    // 44100 * 8 = 352800.
    EXPECT_EQ (le32At (bytes, 28), 44100u * 8u);
    EXPECT_EQ (le16At (bytes, 32), 8u);
    EXPECT_EQ (le16At (bytes, 34), 32u);
    EXPECT_EQ (tagAt (bytes, 36), "fact");
    EXPECT_EQ (le32At (bytes, 40), 4u);
    // The fact chunk counts frames per channel, so it says 300 and not the 600 samples written.
    EXPECT_EQ (le32At (bytes, 44), 300u);
    EXPECT_EQ (tagAt (bytes, 48), "data");
    EXPECT_EQ (le32At (bytes, 52), dataBytes);

    juce::WavAudioFormat format;
    // The reader takes over the stream; the true argument has JUCE delete the stream as well if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 300);
    EXPECT_TRUE (reader->usesFloatingPointData);
    juce::AudioBuffer<float> back (2, 300);
    ASSERT_TRUE (reader->read (&back, 0, 300, 0, true, true));
    // Exact float equality is right here because the expected values repeat the expression that
    // filled the buffer. Interleaved index is frame * 2 + channel: channel 1 of frame 99 is sample
    // 199, the last of the first write, and channel 0 of frame 100 is sample 200, the first of the
    // second.
    EXPECT_EQ (back.getSample (0, 0), -0.3f);
    EXPECT_EQ (back.getSample (1, 99), 199.0f / 1000.0f - 0.3f);
    EXPECT_EQ (back.getSample (0, 100), 200.0f / 1000.0f - 0.3f);
    EXPECT_EQ (back.getSample (1, 299), 599.0f / 1000.0f - 0.3f);
}

// The destructor has to fill in the header sizes when finish was not called, both after some
// frames and after none.
TEST (WavFloatWriter, UnfinishedAndEmptyFiles)
{
    vesk::testing::TempFolder temp;
    const std::vector<float> frames (64, 0.25f);
    {
        WavFloatWriter writer;
        ASSERT_TRUE (writer.open (temp.file ("dropped.wav"), 1, 48000.0));
        ASSERT_TRUE (writer.writeFrames (frames.data(), 64));
    } // destroyed without finish
    {
        WavFloatWriter writer;
        ASSERT_TRUE (writer.open (temp.file ("empty.wav"), 2, 48000.0));
    }

    juce::MemoryBlock dropped, empty;
    ASSERT_TRUE (temp.file ("dropped.wav").loadFileAsData (dropped));
    ASSERT_TRUE (temp.file ("empty.wav").loadFileAsData (empty));
    // 64 mono frames are 256 bytes, so the RIFF size is 304; the fact chunk says 64 and the data
    // chunk 256.
    EXPECT_EQ (le32At (dropped, 4), 64u * 4u + 48u);
    EXPECT_EQ (le32At (dropped, 44), 64u);
    EXPECT_EQ (le32At (dropped, 52), 64u * 4u);
    ASSERT_EQ (empty.getSize(), 56u);
    EXPECT_EQ (le32At (empty, 4), 48u);
    EXPECT_EQ (le32At (empty, 52), 0u);

    // Opening over an existing longer file replaces it from its first byte.
    {
        // The earlier dropped.wav had 56 + 256 = 312 bytes. With no frames written this time, a
        // size of 56 proves that the old tail is gone and not just overwritten at the front.
        WavFloatWriter writer;
        ASSERT_TRUE (writer.open (temp.file ("dropped.wav"), 1, 48000.0));
        ASSERT_TRUE (writer.finish());
    }
    EXPECT_EQ (temp.file ("dropped.wav").getSize(), 56);
}

TEST (WavFloatWriter, RefusesDataPastTheHeaderSizesForGood)
{
    vesk::testing::TempFolder temp;
    const auto file = temp.file ("long.wav");
    WavFloatWriter writer;
    ASSERT_TRUE (writer.open (file, 2, 48000.0));
    const std::vector<float> frames (2 * 16, 0.5f);
    // These 16 frames go in first so that the refusal below has good data to leave intact.
    ASSERT_TRUE (writer.writeFrames (frames.data(), 16));

    // 2^29 more stereo frames would take the data to 4 GiB: refused before a
    // byte is written (the pointer is never read).
    EXPECT_FALSE (writer.writeFrames (frames.data(), 1 << 29));
    // One frame would fit by itself, but after a refusal the stream has a gap, so later writes
    // must fail too and the frame count must stay at 16.
    EXPECT_FALSE (writer.writeFrames (frames.data(), 1)); // sticky
    EXPECT_EQ (writer.framesWritten, 16);
    // finish returns false to report the refused write, yet the file must still be complete for
    // its 16 frames: the reader below opens it while the writer is in scope.
    EXPECT_FALSE (writer.finish());

    WavFloatReader reader;
    juce::String error;
    ASSERT_TRUE (reader.open (file, error)) << error;
    EXPECT_EQ (reader.numFrames, 16); // the header tells the truth about what is there
}

struct ReaderCase
{
    const char* what;
    // Overwrites the encoding inside spec before writing, so a row can leave spec as {} and still
    // choose its format here.
    WavEncoding encoding;
    WavLayout spec;
    int channels;
    juce::int64 expectedFrames; // -1: refused
};

TEST (WavFloatReader, FormatsTakenAndRefused)
{
    const auto unsupported = "case.wav: unsupported WAV format (need 32-bit float PCM)";
    // The layouts are filled by position: the encoding, the fact chunk, then the data size field.
    // Reordering the members of WavLayout would change what these rows test. The accepted rows
    // expect 500 frames even where the stored data size is zero or too large.
    const ReaderCase cases[] = {
        { "plain float stereo", WavEncoding::float32, {}, 2, 500 },
        { "float without fact chunk", WavEncoding::float32, { WavEncoding::float32, false }, 1, 500 },
        { "extensible float", WavEncoding::extensibleFloat32, {}, 2, 500 },
        { "odd LIST chunk before data", WavEncoding::float32, { WavEncoding::float32, true, DataSizeField::exact, true, true }, 2, 500 },
        { "data size 0 runs to the end", WavEncoding::float32, { WavEncoding::float32, true, DataSizeField::zero }, 2, 500 },
        { "data size past the end is capped", WavEncoding::float32, { WavEncoding::float32, true, DataSizeField::overstated }, 2, 500 },
        { "16-bit PCM", WavEncoding::pcm16, {}, 2, -1 },
        { "32-bit integer PCM", WavEncoding::pcm32, {}, 2, -1 },
        { "extensible 24-bit PCM", WavEncoding::extensiblePcm24, {}, 1, -1 },
    };
    vesk::testing::TempFolder temp;
    for (const auto& c : cases)
    {
        // The table is const, so the row's layout is copied before its encoding is set.
        auto spec = c.spec;
        spec.encoding = c.encoding;
        const auto file = temp.file ("case.wav");
        const auto data = ramp (c.channels, 500);
        ASSERT_TRUE (vesk::testing::writeWav (file, data, 48000.0, spec)) << c.what;

        WavFloatReader reader;
        juce::String error;
        const bool opened = reader.open (file, error);
        if (c.expectedFrames < 0)
        {
            EXPECT_FALSE (opened) << c.what;
            EXPECT_EQ (error, unsupported) << c.what;
            // A refused open must leave no stream behind, so the reader does not go on holding the
            // file.
            EXPECT_EQ (reader.stream, nullptr) << c.what;
            continue;
        }
        ASSERT_TRUE (opened) << c.what << ": " << error;
        EXPECT_EQ (reader.numChannels, c.channels) << c.what;
        EXPECT_EQ (reader.sampleRate, 48000.0) << c.what;
        EXPECT_EQ (reader.numFrames, c.expectedFrames) << c.what;
        std::vector<float> frames ((size_t) (c.channels * 3));
        // Reading the last three frames, 497 to 499, checks the data start and the length
        // together. The output is interleaved, so frame 499 begins at index channels * 2: 4 for
        // stereo, 2 for mono.
        ASSERT_TRUE (reader.readFrames (497, 3, frames.data())) << c.what;
        EXPECT_EQ (frames[0], data[0][497]) << c.what;
        EXPECT_EQ (frames[(size_t) (c.channels * 2)], data[0][499]) << c.what;
    }
}

juce::MemoryBlock handWritten (std::initializer_list<std::pair<const char*, juce::MemoryBlock>> chunks, const char* riff = "RIFF", const char* wave = "WAVE")
{
    juce::MemoryOutputStream out;
    out.write (riff, 4);
    // The RIFF size stays 0. The edge test below still opens such a file, so the reader must not
    // depend on this field.
    out.writeInt (0);
    out.write (wave, 4);
    for (const auto& [id, body] : chunks)
    {
        out.write (id, 4);
        // The size field holds the body without its pad byte. A 27-byte body is stored as size 27
        // followed by one zero, which keeps the next chunk on an even offset.
        out.writeInt ((int) body.getSize());
        out.write (body.getData(), body.getSize());
        if (body.getSize() & 1)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}

// Builds the 16-byte fmt body with its derived fields: stereo 32-bit at 48000 gives a frame of 2 *
// 32 / 8 = 8 bytes and 384000 bytes per second.
juce::MemoryBlock formatBody (int tag, int channels, int rate, int bits)
{
    juce::MemoryOutputStream out;
    out.writeShort ((short) tag);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    return out.getMemoryBlock();
}

// Copies the floats in host byte order, which matches WAV on little-endian machines. extraBytes
// may be 0 to 3, the number of bytes spelled out in the literal, and makes a partial frame at the
// end.
juce::MemoryBlock floats (std::initializer_list<float> values, int extraBytes = 0)
{
    juce::MemoryBlock block (values.begin(), values.size() * sizeof (float));
    block.append ("\x01\x02\x03", (size_t) extraBytes);
    return block;
}

TEST (WavFloatReader, BrokenFilesGetTheirSentences)
{
    vesk::testing::TempFolder temp;
    const auto f = temp.file ("x.wav");
    // The last row's fmt chunk has 6 bytes, too few for the 16-byte body, so it counts as absent
    // and the data chunk gets the same sentence as one that really comes first.
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* error;
    } cases[] = {
        { "not RIFF", handWritten ({}, "RIFX"), "x.wav: not a RIFF/WAVE file" },
        { "not WAVE", handWritten ({}, "RIFF", "AVI "), "x.wav: not a RIFF/WAVE file" },
        { "shorter than a header", juce::MemoryBlock ("RIFF", 4), "x.wav: not a RIFF/WAVE file" },
        { "no chunk at all", handWritten ({}), "x.wav: no data chunk" },
        { "format but no data", handWritten ({ { "fmt ", formatBody (3, 1, 48000, 32) } }), "x.wav: no data chunk" },
        { "data before format", handWritten ({ { "data", floats ({ 1.0f }) }, { "fmt ", formatBody (3, 1, 48000, 32) } }), "x.wav: data chunk before fmt chunk" },
        { "64-bit float", handWritten ({ { "fmt ", formatBody (3, 1, 48000, 64) }, { "data", floats ({ 1.0f, 2.0f }) } }), "x.wav: unsupported WAV format (need 32-bit float PCM)" },
        { "no channels", handWritten ({ { "fmt ", formatBody (3, 0, 48000, 32) }, { "data", floats ({ 1.0f }) } }), "x.wav: unsupported WAV format (need 32-bit float PCM)" },
        { "a short fmt chunk is skipped", handWritten ({ { "fmt ", juce::MemoryBlock ("abcdef", 6) }, { "data", floats ({ 1.0f }) } }), "x.wav: data chunk before fmt chunk" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (f.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        WavFloatReader reader;
        juce::String error;
        EXPECT_FALSE (reader.open (f, error)) << c.what;
        EXPECT_EQ (error, c.error) << c.what;
    }

    WavFloatReader reader;
    juce::String error;
    EXPECT_FALSE (reader.open (temp.file ("gone.wav"), error));
    // A file that cannot be opened is named by its full path, while the format errors above give
    // just the file name.
    EXPECT_EQ (error, "cannot open " + temp.file ("gone.wav").getFullPathName());
    // The 7 is a marker: without an open file readFrames must return false and leave the buffer
    // alone, unlike a range outside an open file, which succeeds with zeros.
    std::vector<float> untouched { 7.0f };
    EXPECT_FALSE (reader.readFrames (0, 1, untouched.data()));
    EXPECT_EQ (untouched[0], 7.0f);
}

TEST (WavFloatReader, FramesAtTheEdges)
{
    vesk::testing::TempFolder temp;
    const auto f = temp.file ("edges.wav");
    // Stereo, three whole frames and a trailing partial frame of three bytes.
    const auto bytes = handWritten ({ { "fmt ", formatBody (3, 2, 48000, 32) }, { "data", floats ({ 1, -1, 2, -2, 3, -3 }, 3) } });
    ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));

    WavFloatReader reader;
    juce::String error;
    ASSERT_TRUE (reader.open (f, error)) << error;
    // The data chunk has 27 bytes and a frame takes 8, so there are three frames and the 3 spare
    // bytes are dropped.
    EXPECT_EQ (reader.numFrames, 3);

    std::vector<float> out (8, 9.0f);
    // Frames -2 to 1 are asked for. The two before the start become zeros, and frames 0 and 1
    // follow at float 4, so the file's frames keep their place in the range.
    ASSERT_TRUE (reader.readFrames (-2, 4, out.data()));
    EXPECT_EQ (out, (std::vector<float> { 0, 0, 0, 0, 1, -1, 2, -2 }));
    // Only frame 2 exists in the range 2 to 5. The buffer still holds samples from the previous
    // read, so the zeros after it must really be written.
    ASSERT_TRUE (reader.readFrames (2, 4, out.data()));
    EXPECT_EQ (out, (std::vector<float> { 3, -3, 0, 0, 0, 0, 0, 0 }));
    // The last read left six zeros, so the marker value goes back in; otherwise a read that wrote
    // nothing could nearly pass.
    std::fill (out.begin(), out.end(), 9.0f);
    ASSERT_TRUE (reader.readFrames (10, 4, out.data()));
    EXPECT_EQ (out, std::vector<float> (8, 0.0f));
}

TEST (WavFloatReader, ReadsTheAnalysisSegmentsAndJuceFiles)
{
    vesk::testing::TempFolder temp;
    const auto data = ramp (2, 2000);
    ASSERT_TRUE (vesk::testing::writeWav (temp.file ("src.wav"), data, 44100.0));

    // The analysis writes plain 44-byte headers with no "fact" chunk.
    const auto info = vesk::brain::wav::readInfo (temp.file ("src.wav"));
    // The range is half open: frames 100 to 299, 200 in all, at 8 bytes a frame.
    ASSERT_TRUE (vesk::brain::wav::writeFloatSegment (temp.file ("src.wav"), info, { 100, 300 }, temp.file ("seg.wav")));
    ASSERT_EQ (temp.file ("seg.wav").getSize(), 44 + 200 * 8);
    WavFloatReader reader;
    juce::String error;
    ASSERT_TRUE (reader.open (temp.file ("seg.wav"), error)) << error;
    EXPECT_EQ (reader.dataOffset, 44);
    EXPECT_EQ (reader.numFrames, 200);
    EXPECT_EQ (reader.sampleRate, 44100.0);
    float frame[2];
    ASSERT_TRUE (reader.readFrames (0, 1, frame));
    // Frame 0 of the segment is frame 100 of the source, 0.101 on the left and -0.101 on the
    // right.
    EXPECT_EQ (frame[0], data[0][100]);
    EXPECT_EQ (frame[1], data[1][100]);

    // Files JUCE writes: 32-bit float accepted, 16-bit refused with the sentence.
    juce::WavAudioFormat format;
    juce::AudioBuffer<float> buffer (2, 1000);
    for (int i = 0; i < 1000; ++i)
    {
        buffer.setSample (0, i, data[0][(size_t) i]);
        buffer.setSample (1, i, data[1][(size_t) i]);
    }
    for (const int bits : { 32, 16 })
    {
        const auto file = temp.file ("juce" + juce::String (bits) + ".wav");
        {
            // The writer owns the output stream, and destroying it at the end of this block
            // completes the header and closes the file before the reader opens it.
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, bits, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 1000));
        }
        WavFloatReader juceReader;
        const bool opened = juceReader.open (file, error);
        if (bits == 16)
        {
            EXPECT_FALSE (opened);
            EXPECT_EQ (error, "juce16.wav: unsupported WAV format (need 32-bit float PCM)");
            continue;
        }
        ASSERT_TRUE (opened) << error;
        EXPECT_EQ (juceReader.numFrames, 1000);
        std::vector<float> frames (2000);
        ASSERT_TRUE (juceReader.readFrames (0, 1000, frames.data()));
        // Frame 999 is the last one, and its two channels sit at 999 * 2 = 1998 and 1999.
        EXPECT_EQ (frames[1998], data[0][999]);
        EXPECT_EQ (frames[1999], data[1][999]);
    }
}
} // namespace
