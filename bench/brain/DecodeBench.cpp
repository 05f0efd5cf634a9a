// Decoding 20 minutes of stereo 48 kHz WAV and FLAC into a stereo buffer, against
// the framework's own AudioFormatReader::read of the same file into a float
// buffer in the same run.
#include "brain/mix/AudioFileDecoding.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace
{
using namespace vesk::brain::mix;

constexpr double rate = 48000.0;
// 57,600,000 frames. At 24 bits in stereo that is 6 bytes a frame, about 346 MB for the WAV.
constexpr juce::int64 frames = (juce::int64) (rate * 1200.0);

// The files (about 700 MB) go when the program ends.
struct BenchFolder
{
    // createTempFile only picks a free path; the directory itself is made in the constructor.
    juce::File dir = juce::File::createTempFile ("vesk-decode-bench");
    BenchFolder() { dir.createDirectory(); }
    ~BenchFolder() { dir.deleteRecursively(); }
};

const juce::File& folder()
{
    // Static, so its destructor deletes the folder at program exit, after the benchmarks have used
    // the files.
    static const BenchFolder f;
    return f.dir;
}

// Writes the test file on the first call for a name and returns the existing one afterwards. The
// folder is new for each run, so a file found here was made by this run.
juce::File makeFile (juce::AudioFormat& format, const char* name, int bits)
{
    const auto file = folder().getChildFile (name);
    if (file.existsAsFile())
        return file;
    // The writer takes over the released stream and closes it when it is destroyed.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (file.createOutputStream().release(), rate, 2, bits, {}, 0));
    juce::AudioBuffer<float> block (2, 48000);
    // The frame count is exactly 1,200 blocks of 48,000, so no partial block has to be handled at
    // the end.
    for (juce::int64 at = 0; at < frames; at += block.getNumSamples())
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            // Taken from the position in the whole file, not in the block, so the sines run on
            // across block edges without a jump.
            const double t = (double) (at + i) / rate;
            block.setSample (0, i, (float) (0.5 * std::sin (2.0 * std::numbers::pi * 440.0 * t)));
            block.setSample (1, i, (float) (0.4 * std::sin (2.0 * std::numbers::pi * 660.0 * t)));
        }
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    }
    // The writer is destroyed on leaving, which completes the file, so callers get one that is
    // ready to read.
    return file;
}

const juce::File& wavFile()
{
    static juce::WavAudioFormat wav;
    // Made once; both WAV benchmarks then read the same file.
    static const auto f = makeFile (wav, "long.wav", 24);
    return f;
}

const juce::File& flacFile()
{
    static juce::FlacAudioFormat flac;
    static const auto f = makeFile (flac, "long.flac", 24);
    return f;
}

void frameworkRead (benchmark::State& state, const juce::File& file)
{
    for (auto _ : state)
    {
        // The manager, reader and buffer are made anew on each pass, so opening and allocation
        // count here as well as reading.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        // The cast holds for these files, as 57,600,000 is well below the int limit.
        juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

void decode (benchmark::State& state, const juce::File& file)
{
    for (auto _ : state)
    {
        // 1200.0 equals the files' length in seconds, 57,600,000 frames at 48 kHz.
        auto d = decodeAudioFile (file, 1200.0);
        if (! d.audio.has_value())
            state.SkipWithError ("the file did not decode");
        benchmark::DoNotOptimize (d.audio->left.data());
    }
}

// The file is an argument here, so it is written before the timed loop in the callee begins. The
// same goes for the three below.
void BM_FrameworkReadWav (benchmark::State& s) { frameworkRead (s, wavFile()); }
void BM_DecodeWav (benchmark::State& s) { decode (s, wavFile()); }
void BM_FrameworkReadFlac (benchmark::State& s) { frameworkRead (s, flacFile()); }
void BM_DecodeFlac (benchmark::State& s) { decode (s, flacFile()); }

// Three passes are fixed for all four benchmarks, which keeps the run short with files this long
// and gives each the same number of passes.
BENCHMARK (BM_FrameworkReadWav)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DecodeWav)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_FrameworkReadFlac)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_DecodeFlac)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
