// Adlib placement as the snippet count doubles, and the float WAV reader and
// writer against bare file streams moving the same bytes.
#include "brain/arrange/ArrangeOps.h"
#include "brain/arrange/RenderWav.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace vesk::brain::arrange;

// Two seconds at 48 kHz. A four-bar section is 384,000 samples, of which the lead covers the first
// 192,000.
constexpr double barSamples = 96000.0;

// 64 sections of four bars, the lead singing the first two of each.
Song sixtyFourSections()
{
    Song song;
    // Set before the loop, since barToSample depends on the tempo.
    song.tempo.barSamples = barSamples;
    for (int i = 0; i < 64; ++i)
    {
        Section s;
        s.index = i;
        // Bars count from 1 and the end bar is exclusive: section 0 runs from 1 to 5, section 1
        // from 5 to 9.
        s.startBar = 1 + 4 * i;
        s.endBar = s.startBar + 4;
        s.startSample = song.barToSample (s.startBar);
        s.endSample = song.barToSample (s.endBar);
        song.sections.push_back (s);
        song.leadActivity.push_back ({ s.startSample, s.startSample + (juce::int64) (2 * barSamples) });
    }
    return song;
}

void placeFillGaps (benchmark::State& state)
{
    const auto song = sixtyFourSections();
    std::vector<Adlib> adlibs;
    for (int i = 0; i < (int) state.range (0); ++i)
    {
        Adlib a;
        a.instanceId = "ad";
        a.startSample = (juce::int64) i * 30000;
        // Lengths cycle from 4,000 to 10,000 samples. Starts lie 30,000 apart, so snippets never
        // overlap, however many there are.
        a.endSample = a.startSample + 4000 + (i % 7) * 1000;
        adlibs.push_back (a);
    }
    // Every section is a target, so the number of targets stays at 64 while the snippets double.
    std::vector<int> targets;
    for (int i = 0; i < 64; ++i)
        targets.push_back (i);
    PlacementOptions options;
    options.density = 1.0;
    for (auto _ : state)
        benchmark::DoNotOptimize (placeAdlibPattern (song, adlibs, AdlibPattern::FillGaps, targets, options, nullptr));
}
BENCHMARK (placeFillGaps)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

// Three minutes of 48 kHz stereo.
constexpr int frames = 48000 * 180;
// In frames, so 131,072 bytes of stereo float. Three minutes make 527 full blocks and a last one
// of 5,632 frames, which is why the writers clip the final block.
constexpr int block = 16384;

struct Files
{
    // Declared ahead of wav and raw, whose initialisers use it.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vesk-bench-arrange", "");
    juce::File wav = folder.getChildFile ("three-minutes.wav");
    juce::File raw = folder.getChildFile ("three-minutes.raw");
    std::vector<float> interleaved = std::vector<float> ((size_t) block * 2);

    // The folder must exist before either file is opened. Both files are written here, so the read
    // benchmarks find them even when the write benchmarks are filtered out.
    Files()
    {
        folder.createDirectory();
        for (size_t i = 0; i < interleaved.size(); ++i)
            interleaved[i] = 0.25f * std::sin (0.01f * (float) i);
        writeWav();
        writeRaw();
    }
    ~Files() { folder.deleteRecursively(); }

    // Both the set-up and the timed body of wavFloatWrite. The same block is written over and
    // over, so no signal is computed while timing.
    void writeWav()
    {
        WavFloatWriter writer;
        writer.open (wav, 2, 48000.0);
        for (int done = 0; done < frames; done += block)
            writer.writeFrames (interleaved.data(), std::min (block, frames - done));
        writer.finish();
    }

    void writeRaw()
    {
        // FileOutputStream continues at the end of an existing file, so without this the raw file
        // would grow with each pass.
        raw.deleteFile();
        juce::FileOutputStream out (raw, 16384);
        // 56 bytes stand ahead of the samples; bareStreamRead skips exactly as many.
        out.write ("0123456789abcdef0123456789abcdef0123456789abcdef01234567", 56);
        for (int done = 0; done < frames; done += block)
            out.write (interleaved.data(), (size_t) std::min (block, frames - done) * 8);
        // Pushes out what the stream still buffers, so that it counts towards the measured write.
        out.flush();
    }
};

Files& files()
{
    static Files f;
    return f;
}

void wavFloatWrite (benchmark::State& state)
{
    for (auto _ : state)
        files().writeWav();
    // Each pass moves 8,640,000 frames of 8 bytes, two 4-byte floats. The product is formed in 64
    // bits, as 32 passes of 69,120,000 bytes already exceed a 32-bit int.
    state.SetBytesProcessed ((int64_t) state.iterations() * frames * 8);
}
BENCHMARK (wavFloatWrite)->Unit (benchmark::kMillisecond);

void bareStreamWrite (benchmark::State& state)
{
    for (auto _ : state)
        files().writeRaw();
    state.SetBytesProcessed ((int64_t) state.iterations() * frames * 8);
}
BENCHMARK (bareStreamWrite)->Unit (benchmark::kMillisecond);

void wavFloatRead (benchmark::State& state)
{
    auto& f = files();
    std::vector<float> into ((size_t) block * 2);
    for (auto _ : state)
    {
        // A new reader per pass, so opening the file is part of the time, as it is in
        // bareStreamRead.
        WavFloatReader reader;
        juce::String error;
        reader.open (f.wav, error);
        // The request is a full block even at the end, where 5,632 frames remain, so the buffer
        // has to hold a whole block.
        for (juce::int64 done = 0; done < reader.numFrames; done += block)
            reader.readFrames (done, block, into.data());
        benchmark::DoNotOptimize (into.data());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * frames * 8);
}
BENCHMARK (wavFloatRead)->Unit (benchmark::kMillisecond);

void bareStreamRead (benchmark::State& state)
{
    auto& f = files();
    std::vector<float> into ((size_t) block * 2);
    for (auto _ : state)
    {
        juce::FileInputStream in (f.raw);
        // Moves past the 56 leading bytes that writeRaw puts down, to the first sample.
        in.setPosition (56);
        for (juce::int64 done = 0; done < frames; done += block)
            in.read (into.data(), (int) std::min<juce::int64> (block, frames - done) * 8);
        benchmark::DoNotOptimize (into.data());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * frames * 8);
}
BENCHMARK (bareStreamRead)->Unit (benchmark::kMillisecond);
} // namespace
