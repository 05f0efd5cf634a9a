/*
 * These tests write small sound files, or files that only pretend to be sound, into a temporary
 * folder and hand them to decodeAudioFile, then check the audio or the exact refusal sentence.
 * Conversion is steered through DecodeOptions: the converter list is emptied, left at its default
 * to use the real ffmpeg, or replaced by shell scripts that act out one outcome. The Decoding
 * fixture holds what the tests share, a scratch folder for temporary output and a marker path that
 * a script creates once it runs. Most checks therefore come after the decode: what came back,
 * whether a converter ran, and whether scratch is empty again.
 */
#include "brain/mix/AudioFileDecoding.h"

#include "brain/base/ChildProcessRun.h"
#include "testing/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sys/stat.h>

namespace
{
using namespace vesk::brain::mix;

// Both sentences are compared word for word with the message of a decode, so a change of wording
// there must be repeated here.
const juce::String couldNotRead = "VeskEQ could not read that file as audio.";
const juce::String tooLong = "That file is longer than VeskEQ will listen to.";
const juce::File ffmpeg ("/usr/bin/ffmpeg");

// Channel c holds a sine of 0.1 * (c + 1) amplitude at 1 kHz, so every channel is told apart by its level.
float sampleOf (int channel, juce::int64 frame, double rate)
{
    // The phase comes from the absolute frame number, so blocks written one after another join
    // without a jump. Channel 0 peaks at 0.1, channel 1 at 0.2, and a sixth channel at 0.6, still
    // below full scale.
    return (float) (0.1 * (channel + 1) * std::sin (2.0 * std::numbers::pi * 1000.0 * (double) frame / rate));
}

// Returns false as soon as a step fails, which can leave a partial file behind. With frames at 0
// the loop is skipped and the result is a valid file without sound, which one test below needs.
bool writeAudio (juce::AudioFormat& format, const juce::File& file, double rate, int channels, juce::int64 frames,
                 int bits, int quality = 0)
{
    // A JUCE file output stream starts at the end of an existing file, so without this a name used
    // twice would get its new audio appended to the old.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    // The writer takes a raw pointer and owns the stream only if it was created. Until then the
    // unique_ptr keeps it, so the failure path below frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer (channels, block);
    for (juce::int64 at = 0; at < frames; at += block)
    {
        // The last block is usually short: 44100 frames make ten blocks of 4096 and a rest of
        // 3140.
        const int n = (int) std::min<juce::int64> (block, frames - at);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, sampleOf (c, at + i, rate));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return false;
    }
    // The file is complete only after the return, when the writer is destroyed and brings the
    // header up to date. Reading it from inside this function would be too early.
    return true;
}

bool writeWav (const juce::File& file, double rate, int channels, juce::int64 frames, int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeAudio (wav, file, rate, channels, frames, bits);
}

// Largest absolute sample, 0 for an empty channel. Together with the levels of sampleOf it tells
// which source channel ended up where.
double peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (const auto v : x)
        p = std::max (p, (double) std::abs (v));
    return p;
}

juce::File script (const juce::File& folder, const juce::String& name, const juce::String& body)
{
    const auto f = folder.getChildFile (name);
    // Plain "\n" endings and no byte order mark matter here: a carriage return after /bin/sh, or
    // bytes in front of "#!", would keep the system from starting the script.
    f.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    ::chmod (f.getFullPathName().toRawUTF8(), 0755);
    return f;
}

// Swaps the converter list for one program of the ffmpeg kind, so the script is called with the
// words ffmpeg would get. Temporary output goes below scratch, where leftovers() can count it.
DecodeOptions standIn (const juce::File& program, const juce::File& scratch, int timeoutMs = 10000)
{
    DecodeOptions o;
    o.converters = { { AudioConverter::Kind::ffmpeg, program } };
    o.converterTimeoutMs = timeoutMs;
    o.temporaryParent = scratch;
    return o;
}

DecodeOptions noConverters()
{
    DecodeOptions o;
    // The default list is not empty, as the tests with the real ffmpeg rely on it. Clearing it
    // leaves just the framework's own readers.
    o.converters.clear();
    return o;
}

struct Decoding : ::testing::Test
{
    // temp has to stay the first member, because the initialisers of scratch and started call it.
    // GoogleTest builds a new fixture for each test, so no marker or leftover passes from one test
    // to the next.
    vesk::testing::TempFolder temp;
    juce::File scratch = temp.file ("scratch");
    juce::File started = temp.file ("started");

    void SetUp() override { ASSERT_TRUE (scratch.createDirectory()); }

    // What conversions left behind: nothing, on every path.
    int leftovers() const { return scratch.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    // The words match no audio header, so the framework's readers turn the file down and decoding
    // has to go on to the converters.
    juce::File notAudio (const juce::String& name = "record.bin")
    {
        const auto f = temp.file (name);
        f.replaceWithText ("this is not audio at all, just words");
        return f;
    }

    // A converter that notes it was started, then runs `body`; "$out" is its output file.
    juce::File converter (const juce::String& body)
    {
        // The empty for loop walks over the arguments and leaves the last one in out, and
        // ${out#file:} then strips the prefix, so "file:/tmp/x.wav" becomes "/tmp/x.wav". The
        // marker is written first, so it exists even if body fails or hangs.
        return script (temp.path(), "convert.sh",
                       "echo started >> '" + started.getFullPathName() + "'\nfor out; do :; done\nout=${out#file:}\n" + body);
    }
};

TEST_F (Decoding, ReadsEveryFormatTheFrameworkReads)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Case
    {
        juce::AudioFormat* format;
        const char* name;
        int bits;
        int quality;
        // A negative value marks the lossy format, where samples can't be compared one by one and
        // length and peak are checked instead.
        double tolerance; // of each sample, against what was written
    };
    const double rate = 44100.0;
    const juce::int64 frames = 44100;
    // One 16-bit step is 1/32768, so 1/16384 allows two of them. A 24-bit step is about 1.2e-7,
    // which makes 1.0e-6 roughly eight steps.
    for (const auto& c : { Case { &wav, "a.wav", 16, 0, 1.0 / 16384 }, Case { &wav, "b.wav", 24, 0, 1.0e-6 },
                           Case { &wav, "c.wav", 32, 0, 1.0e-7 }, Case { &aiff, "d.aiff", 16, 0, 1.0 / 16384 },
                           Case { &flac, "e.flac", 24, 0, 1.0e-6 }, Case { &ogg, "f.ogg", 16, 5, -1.0 } })
    {
        const auto file = temp.file (c.name);
        ASSERT_TRUE (writeAudio (*c.format, file, rate, 2, frames, c.bits, c.quality)) << c.name;
        const auto d = decodeAudioFile (file, 1200.0, noConverters());
        ASSERT_TRUE (d.audio.has_value()) << c.name << ": " << d.message;
        EXPECT_TRUE (d.message.isEmpty());
        EXPECT_EQ (d.audio->sampleRate, rate) << c.name;
        EXPECT_EQ (d.audio->start, 0);
        // These are fatal checks because the loop below indexes left and right up to frames. A
        // mono or shorter result would be read past its end.
        ASSERT_FALSE (d.audio->isMono()) << c.name;
        if (c.tolerance >= 0.0)
        {
            ASSERT_EQ ((juce::int64) d.audio->left.size(), frames) << c.name;
            double worst = 0.0;
            for (juce::int64 i = 0; i < frames; ++i)
                worst = std::max ({ worst, std::abs ((double) d.audio->left[(size_t) i] - sampleOf (0, i, rate)),
                                    std::abs ((double) d.audio->right[(size_t) i] - sampleOf (1, i, rate)) });
            EXPECT_LE (worst, c.tolerance) << c.name;
        }
        else
        {
            EXPECT_NEAR ((double) d.audio->left.size(), (double) frames, 2048.0) << c.name;
            EXPECT_NEAR (peak (d.audio->left), 0.1, 0.02) << c.name;
            EXPECT_NEAR (peak (d.audio->right), 0.2, 0.02) << c.name;
        }
    }
}

// The extra channels of the six-channel file are louder, 0.3 to 0.6, so a downmix or a wrong pick
// would lift the peaks above 0.1 and 0.2.
TEST_F (Decoding, KeepsTheFirstTwoChannelsAndTheFilesOwnRate)
{
    struct Case
    {
        int channels;
        double rate;
    };
    for (const auto& c : { Case { 1, 48000.0 }, Case { 6, 48000.0 }, Case { 2, 96000.0 } })
    {
        const auto file = temp.file ("layout.wav");
        ASSERT_TRUE (writeWav (file, c.rate, c.channels, 9600, 24));
        const auto d = decodeAudioFile (file, 1200.0, noConverters());
        ASSERT_TRUE (d.audio.has_value()) << c.channels;
        EXPECT_EQ (d.audio->sampleRate, c.rate);
        // The frame count must stay at 9600 for both rates. A 96 kHz file resampled to 48 kHz
        // would come back with about 4800.
        EXPECT_EQ (d.audio->left.size(), 9600u);
        // At 48 kHz a 1 kHz period is 48 samples and sample 12 sits right on the crest, at 96 kHz
        // it is sample 24. The peak is thus exact and the tolerance can be tight.
        EXPECT_NEAR (peak (d.audio->left), 0.1, 1.0e-3) << c.channels;
        EXPECT_EQ (d.audio->isMono(), c.channels == 1);
        if (c.channels > 1)
        {
            EXPECT_NEAR (peak (d.audio->right), 0.2, 1.0e-3) << c.channels;
        }
    }
}

// Records made by ffmpeg itself: MP3 through the framework's reader, Opus and
// M4A only through the converter.
TEST_F (Decoding, ConvertsWhatTheFrameworkCannotReadWithFfmpeg)
{
    // A missing ffmpeg fails this test rather than skipping it.
    ASSERT_TRUE (ffmpeg.existsAsFile()) << "ffmpeg is installed by scripts/install-deps";
    const auto source = temp.file ("source.wav");
    ASSERT_TRUE (writeWav (source, 48000.0, 2, 48000));
    struct Case
    {
        const char* name;
        const char* codec;
        bool frameworkReads;
    };
    for (const auto& c : { Case { "r.mp3", "libmp3lame", true }, Case { "r.opus", "libopus", false },
                           Case { "r.m4a", "aac", false } })
    {
        const auto out = temp.file (c.name);
        const vesk::ArgumentVector make (ffmpeg, { "-nostdin", "-v", "error", "-y", "-i", source.getFullPathName(), "-c:a",
                                                   c.codec, "-b:a", "192k", out.getFullPathName() });
        const auto made = vesk::brain::runChildProcess (make, 60000);
        ASSERT_TRUE (made.exited && made.exitCode == 0) << c.name;

        // Decoding without converters first shows which files the framework can read alone. For
        // Opus and M4A this proves that the later success came from the converter.
        const auto alone = decodeAudioFile (out, 1200.0, noConverters());
        EXPECT_EQ (alone.audio.has_value(), c.frameworkReads) << c.name;
        if (! c.frameworkReads)
        {
            EXPECT_EQ (alone.message, couldNotRead) << c.name;
        }

        // The converter list keeps its default here, and just the temporary folder is moved so
        // that leftovers() can see it.
        DecodeOptions withFfmpeg;
        withFfmpeg.temporaryParent = scratch;
        const auto d = decodeAudioFile (out, 1200.0, withFfmpeg);
        ASSERT_TRUE (d.audio.has_value()) << c.name << ": " << d.message;
        EXPECT_EQ (d.audio->sampleRate, 48000.0) << c.name;
        // Lossy encoders may pad the start and end, so the length of one second may be off by up
        // to 4096 frames, about 85 ms.
        EXPECT_NEAR ((double) d.audio->left.size(), 48000.0, 4096.0) << c.name;
        // Lossy codecs overshoot a little.
        EXPECT_NEAR (peak (d.audio->left), 0.1, 0.015) << c.name;
        EXPECT_NEAR (peak (d.audio->right), 0.2, 0.03) << c.name;
        EXPECT_EQ (leftovers(), 0) << c.name;
    }
}

TEST_F (Decoding, TheLengthLimitIsInclusiveAndStartsNoConverter)
{
    // The low rate keeps files of twenty minutes small: 1,200,000 frames of 16-bit mono are 2.4
    // MB. At 1000 Hz the 1 kHz sine is sampled at its zero crossings, so this test looks at
    // lengths and not at levels.
    const double rate = 1000.0;
    const auto exact = temp.file ("exact.wav");
    const auto over = temp.file ("over.wav");
    ASSERT_TRUE (writeWav (exact, rate, 1, 1200 * 1000));
    // One frame more is 1200.001 s, the smallest step past the limit.
    ASSERT_TRUE (writeWav (over, rate, 1, 1200 * 1000 + 1));
    const auto options = standIn (converter ("exit 1"), scratch);

    const auto accepted = decodeAudioFile (exact, 1200.0, options);
    ASSERT_TRUE (accepted.audio.has_value());
    EXPECT_EQ (accepted.audio->left.size(), 1200000u);

    const auto refused = decodeAudioFile (over, 1200.0, options);
    EXPECT_FALSE (refused.audio.has_value());
    EXPECT_EQ (refused.message, tooLong);

    // Zero and negative limits both mean that any length is accepted.
    for (const double noLimit : { 0.0, -1.0 })
        EXPECT_TRUE (decodeAudioFile (over, noLimit, options).audio.has_value()) << noLimit;
    // The file was readable, so its length is a final answer. Passing it to a converter would only
    // produce the same long audio again.
    EXPECT_FALSE (started.exists());
}

// Stand-in converters for an unreadable file: whatever they do, the answer is
// audio or the sentence, and no temporary folder stays behind.
TEST_F (Decoding, ConverterOutcomes)
{
    const auto good = temp.file ("good.wav");
    // 22050 Hz is used by no other input of this test, so finding that rate in the result shows
    // that the converter's output was read.
    ASSERT_TRUE (writeWav (good, 22050.0, 2, 2205, 32));
    const auto longOne = temp.file ("long.wav");
    ASSERT_TRUE (writeWav (longOne, 1000.0, 1, 1201 * 1000));
    struct Case
    {
        const char* name;
        juce::String body;
        bool audio;
        juce::String message;
    };
    // A converter's exit code and its output both count. One case copies a valid WAV and then
    // exits with 2, and is still refused, while another exits with 0 but leaves garbage. The
    // converted audio also has to pass the length limit, here 1201 s against 1200 s.
    const Case cases[] = {
        { "exit 1", "exit 1", false, couldNotRead },
        { "exit 0, no file", "exit 0", false, couldNotRead },
        { "garbage", "yes 'not a sound file' | head -c 5000 > \"$out\"", false, couldNotRead },
        { "hang", "sleep 30", false, couldNotRead },
        { "writes audio, then fails", "cp '" + good.getFullPathName() + "' \"$out\"; exit 2", false, couldNotRead },
        { "success", "cp '" + good.getFullPathName() + "' \"$out\"", true, {} },
        { "too long", "cp '" + longOne.getFullPathName() + "' \"$out\"", false, tooLong },
    };
    const auto input = notAudio();
    for (const auto& c : cases)
    {
        // The marker outlives a run, so it is removed before each case. Otherwise the check for it
        // further down would pass on an earlier case's file.
        started.deleteFile();
        // The "hang" case sleeps for 30 s, so the timeout of 300 ms has to end it. The other
        // scripts must finish within the same time.
        const auto d = decodeAudioFile (input, 1200.0, standIn (converter (c.body), scratch, 300));
        EXPECT_EQ (d.audio.has_value(), c.audio) << c.name;
        EXPECT_EQ (d.message, c.message) << c.name;
        if (c.audio)
        {
            EXPECT_EQ (d.audio->sampleRate, 22050.0);
        }
        EXPECT_TRUE (started.exists()) << c.name;
        EXPECT_EQ (leftovers(), 0) << c.name;
    }
}

TEST_F (Decoding, TheNextConverterFollowsAFailedOneAndAnEmptyFileIsConverted)
{
    const auto good = temp.file ("good.wav");
    ASSERT_TRUE (writeWav (good, 22050.0, 1, 2205));
    // This script writes 100 zero bytes and exits with 0. Its failure shows only when the output
    // is read, and that too has to lead on to the next converter.
    auto options = standIn (script (temp.path(), "broken.sh", "for out; do :; done\nhead -c 100 /dev/zero > \"${out#file:}\""), scratch);
    // A second converter that finds its output by the last word.
    options.converters.push_back ({ AudioConverter::Kind::ffmpeg, converter ("cp '" + good.getFullPathName() + "' \"$out\"") });

    const auto empty = temp.file ("empty.wav");
    ASSERT_TRUE (writeWav (empty, 44100.0, 2, 0));
    // A WAV without frames gives no audio even though its header is fine, so it takes the same way
    // to the converters as an unreadable file.
    ASSERT_FALSE (decodeAudioFile (empty, 1200.0, noConverters()).audio.has_value());
    for (const auto& input : { notAudio(), empty })
    {
        const auto d = decodeAudioFile (input, 1200.0, options);
        ASSERT_TRUE (d.audio.has_value()) << input.getFileName();
        // empty.wav is stereo at 44100 Hz, so mono at 22050 Hz can only come from the second
        // converter's copy of good.wav.
        EXPECT_TRUE (d.audio->isMono());
        EXPECT_EQ (d.audio->sampleRate, 22050.0);
    }
    EXPECT_EQ (leftovers(), 0);
}

// The name reaches the converter as one word, as a local file, whatever it holds.
TEST_F (Decoding, HostileNamesReachTheConverterAsOneWord)
{
    const auto words = temp.file ("words");
    // The script writes each argument followed by a NUL byte, which no argument can contain, so
    // spaces, quotes and line breaks inside a word survive. It then exits with 1, which makes each
    // decode end in the refusal sentence.
    const auto recorder = script (temp.path(), "record.sh",
                                  "printf '%s\\0' \"$@\" > '" + words.getFullPathName() + "'\nexit 1");
    for (const juce::String name : { "with space.bin", "quote'\"s.bin", "$(touch pwned).bin", "`touch pwned`.bin",
                                     "-i.bin", "http:record.bin", "; rm -rf x.bin" })
    {
        const auto input = notAudio (name);
        const auto d = decodeAudioFile (input, 1200.0, standIn (recorder, scratch));
        EXPECT_EQ (d.message, couldNotRead);
        juce::MemoryBlock block;
        ASSERT_TRUE (words.loadFileAsData (block)) << name;
        juce::StringArray argv;
        const std::string bytes ((const char*) block.getData(), block.getSize());
        // Cuts the bytes at each NUL: "-i\0file:a\0" gives "-i" from 0 to 2, then "file:a"
        // starting at 3. Since the last word ends in a NUL as well, none is lost.
        for (size_t from = 0, to; (to = bytes.find ('\0', from)) != std::string::npos; from = to + 1)
            argv.add (juce::String::fromUTF8 (bytes.data() + from, (int) (to - from)));
        // The number of words is fixed, so a name that was split at a space would show up here as
        // a higher count.
        ASSERT_EQ (argv.size(), 13) << name;
        const auto i = argv.indexOf ("-i");
        ASSERT_GE (i, 0);
        EXPECT_EQ (argv[i + 1], "file:" + input.getFullPathName()) << name;
        EXPECT_TRUE (argv.contains ("-nostdin"));
        // The whitelist limits ffmpeg to its file protocol, so input that refers to other places
        // can't make it open a network address.
        EXPECT_EQ (argv[argv.indexOf ("-protocol_whitelist") + 1], "file");
    }
    // A shell that ran the "touch pwned" inside a name would leave the file in its working folder,
    // so both likely places are checked.
    EXPECT_FALSE (temp.file ("pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_EQ (leftovers(), 0);
}

TEST_F (Decoding, RealFfmpegTakesHostileNamesAsLocalFiles)
{
    const auto source = temp.file ("source.wav");
    ASSERT_TRUE (writeWav (source, 48000.0, 1, 4800));
    for (const juce::String name : { "-y.opus", "http:x.opus", "a $(b) 'c'.opus" })
    {
        const auto out = temp.file (name);
        // ffmpeg itself is told the same way that the name is a local file.
        const vesk::ArgumentVector make (ffmpeg, { "-nostdin", "-v", "error", "-y", "-i", source.getFullPathName(), "-c:a",
                                                   "libopus", "file:" + out.getFullPathName() });
        ASSERT_TRUE (vesk::brain::runChildProcess (make, 60000).exitCode == 0) << name;
        DecodeOptions options;
        options.temporaryParent = scratch;
        const auto d = decodeAudioFile (out, 1200.0, options);
        EXPECT_TRUE (d.audio.has_value()) << name << ": " << d.message;
    }
    EXPECT_EQ (leftovers(), 0);
}

TEST_F (Decoding, OnlyARegularFileIsRead)
{
    // The name ends in .wav, so the extension gives no hint that this is a pipe.
    const auto fifo = temp.file ("record.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // The converter would report success and set the marker, so the check below proves that such
    // paths are turned away before a converter sees them.
    const auto options = standIn (converter ("exit 0"), scratch);
    // Returns at once: were the FIFO opened for reading, this would wait for a writer.
    for (const auto& f : { fifo, temp.path(), juce::File ("/dev/zero"), temp.file ("missing.wav") })
    {
        const auto d = decodeAudioFile (f, 1200.0, options);
        EXPECT_FALSE (d.audio.has_value()) << f.getFullPathName();
        EXPECT_EQ (d.message, couldNotRead);
    }
    EXPECT_FALSE (started.exists());
    EXPECT_EQ (leftovers(), 0);
}

TEST_F (Decoding, AHeaderNoBufferHoldsIsRefusedNotRead)
{
    // 8-bit mono whose data chunk claims 4 GB: more frames than a buffer holds.
    const auto huge = temp.file ("huge.wav");
    ASSERT_TRUE (writeWav (huge, 8000.0, 1, 800, 8));
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (huge.loadFileAsData (bytes));
        auto* data = static_cast<unsigned char*> (bytes.getData());
        bool patched = false;
        // The search starts at 12, behind "RIFF", the size and "WAVE", and needs eight bytes for
        // the chunk's name and its size.
        for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
            if (std::memcmp (data + i, "data", 4) == 0)
            {
                // Four equal bytes read the same in either byte order: 0xf0f0f0f0 is
                // 4,042,322,160. With one byte per frame that is more than the 2,147,483,647 an
                // int can count.
                for (int b = 0; b < 4; ++b)
                    data[i + 4 + (size_t) b] = 0xf0;
                patched = true;
                break;
            }
        ASSERT_TRUE (patched);
        ASSERT_TRUE (huge.replaceWithData (bytes.getData(), bytes.getSize()));
    }
    const auto options = standIn (converter ("exit 1"), scratch);
    // The length limit is off here, so the refusal has to come from the size check and carries the
    // general sentence instead of the one about length.
    const auto d = decodeAudioFile (huge, 0.0, options);
    EXPECT_FALSE (d.audio.has_value());
    EXPECT_EQ (d.message, couldNotRead);

    // Within the frame count but over the memory cap.
    const auto plain = temp.file ("plain.wav");
    ASSERT_TRUE (writeWav (plain, 8000.0, 2, 8000));
    auto capped = options;
    // 8000 frames of two channels at four bytes a sample are 64,000 bytes. A cap of 63,999 refuses
    // the file and 64,000 accepts it, so the cap is inclusive.
    capped.maxSampleBytes = 8000 * 2 * 4 - 1;
    EXPECT_EQ (decodeAudioFile (plain, 0.0, capped).message, couldNotRead);
    capped.maxSampleBytes = 8000 * 2 * 4;
    EXPECT_TRUE (decodeAudioFile (plain, 0.0, capped).audio.has_value());
    EXPECT_FALSE (started.exists());
}
} // namespace
