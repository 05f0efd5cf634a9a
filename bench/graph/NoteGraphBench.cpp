// Cost of the note graph's offline work: analysing a source into notes against
// the pitch detector alone, and rendering edits with how fast a cancel lands.
#include "plugin/graph/NoteAnalyser.h"
#include "plugin/graph/NoteRenderer.h"
#include "plugin/graph/AraDocument.h"
#include "plugin/graph/GraphJobs.h"
#include "plugin/graph/VeskPlaybackRenderer.h"
#include "plugin/ara/tests/FakeAraHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// Shared by the synthesis, the detector and the hosted sources, so the sample counts below turn
// into times at this rate: 32768 samples are about 0.68 s, 512 about 10.7 ms.
constexpr double fs = 48000.0;

// Three minutes of a sung line: notes of 0.4 s on a scale with vibrato, short rests between.
const std::vector<float>& song()
{
    // Built once, on the first call. Each benchmark calls song() ahead of its timed loop, so the
    // synthesis of 8.64 million samples stays out of the figures.
    static const std::vector<float> samples = [] {
        std::vector<float> x ((size_t) (180.0 * fs));
        double phase = 0.0;
        const int steps[] = { 0, 2, 4, 5, 7, 9, 11, 12 };
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double t = (double) i / fs;
            // Slots of 0.5 s: t = 0.75 gives note 1 and within 0.25, which sounds; t = 0.95 gives
            // within 0.45, which is a rest.
            const auto note = (size_t) (t / 0.5);
            const double within = t - (double) note * 0.5;
            // A rest keeps the zeros the vector was filled with. The phase stands still meanwhile,
            // so the next note carries on from where the last one stopped.
            if (within > 0.4)
                continue;
            // The scale repeats every eight notes: note 9 takes steps[1] = 2, so MIDI 57, swung
            // 0.3 semitones either way 5.5 times a second.
            const double midi = 55.0 + steps[note % 8] + 0.3 * std::sin (2.0 * M_PI * 5.5 * t);
            const double f0 = 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
            // Summing the phase sample by sample keeps the wave continuous while the vibrato moves
            // f0; computing it as f0 times t would make it jump.
            phase += 2.0 * M_PI * f0 / fs;
            double v = 0.0;
            // Harmonics falling as 1/k, close to a sawtooth. The highest f0 is about 399 Hz, so
            // the 20th harmonic stays near 8 kHz, well below half the sample rate.
            for (int k = 1; k <= 20; ++k)
                v += std::sin (k * phase) / k;
            x[i] = (float) (0.2 * v);
        }
        return x;
    }();
    return samples;
}

// The argument is the input type, 0 to 4, the same numbers detectorAlone takes, so the two results
// can be compared type by type.
void analyse (benchmark::State& state)
{
    const auto& x = song();
    const int inputType = (int) state.range (0);
    for (auto _ : state)
    {
        auto a = vesk::graph::NoteAnalyser::analyse (x.data(), (std::int64_t) x.size(), fs, { inputType }, nullptr);
        benchmark::DoNotOptimize (a);
    }
    state.SetLabel ("3 min at 48 kHz");
}

// Uses the hop the analyser gives for this rate. The detector is made and prepared anew inside the
// loop, so its set-up counts towards each iteration.
void detectorAlone (benchmark::State& state)
{
    const auto& x = song();
    const int hop = vesk::graph::NoteAnalyser::hopFor (fs);
    for (auto _ : state)
    {
        vesk::tune::PitchDetector d;
        d.prepare (fs, hop);
        d.setRange (vesk::tune::frequencyRangeForInputType ((int) state.range (0)));
        d.reset();
        float sum = 0.0f;
        // push gets no length and is handed one hop at a time, so the loop ends at the last whole
        // hop and a shorter tail is left out.
        for (size_t at = 0; at + (size_t) hop <= x.size(); at += (size_t) hop)
        {
            d.push (x.data() + at);
            // Adding up the frequencies gives DoNotOptimize a value that depends on every detector
            // result.
            sum += d.analyse().frequency;
        }
        benchmark::DoNotOptimize (sum);
    }
}

void render (benchmark::State& state)
{
    const auto& x = song();
    // Static, so entering the function again does not repeat the analysis, and it is done before
    // the timing starts.
    static const auto analysis = vesk::graph::NoteAnalyser::analyse (x.data(), (std::int64_t) x.size(), fs, {}, nullptr);
    vesk::graph::NoteEdits edits;
    // Takes the first 200 notes, or all when there are fewer; the edits counter shows how many.
    // Each goes to the semitone above its rounded pitch: 57.2 becomes 58.
    for (const auto& n : analysis->notes)
        if (edits.edits.size() < 200)
            edits.edits.push_back ({ n.id, std::round (n.midi) + 1.0f, 0.0f });
    // Copies the mono song into every channel asked for. It checks no bounds, so the range
    // requested has to lie within the song.
    const vesk::graph::NoteRenderer::Reader reader = [&x] (juce::AudioBuffer<float>& b, std::int64_t from) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.copyFrom (c, 0, x.data() + from, b.getNumSamples());
        return true;
    };
    for (auto _ : state)
    {
        auto out = vesk::graph::NoteRenderer::render (*analysis, edits, reader, 2, {}, nullptr);
        benchmark::DoNotOptimize (out);
    }
    state.counters["edits"] = (double) edits.edits.size();
}

// Time from raising the cancel flag to render returning, worst of the runs.
void renderCancel (benchmark::State& state)
{
    const auto& x = song();
    static const auto analysis = vesk::graph::NoteAnalyser::analyse (x.data(), (std::int64_t) x.size(), fs, {}, nullptr);
    vesk::graph::NoteEdits edits;
    // Edits every note, without render's limit of 200, which gives the worker more to do when the
    // flag is raised.
    for (const auto& n : analysis->notes)
        edits.edits.push_back ({ n.id, std::round (n.midi) + 1.0f, 0.0f });
    const vesk::graph::NoteRenderer::Reader reader = [&x] (juce::AudioBuffer<float>& b, std::int64_t from) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.copyFrom (c, 0, x.data() + from, b.getNumSamples());
        return true;
    };
    double worstMs = 0.0;
    for (auto _ : state)
    {
        std::atomic<bool> cancel { false };
        // Written by the worker and read here only after join, which orders the two accesses, so
        // it needs no atomic.
        std::chrono::steady_clock::time_point returned;
        std::thread worker ([&] {
            auto out = vesk::graph::NoteRenderer::render (*analysis, edits, reader, 2, {}, &cancel);
            returned = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (out);
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        const auto raised = std::chrono::steady_clock::now();
        cancel = true;
        worker.join();
        // A render that ended before the flag was raised gives a negative difference, which max
        // drops, leaving the worst value as it was.
        worstMs = std::max (worstMs, std::chrono::duration<double, std::milli> (returned - raised).count());
    }
    state.counters["cancel_ms_worst"] = worstMs;
}
// Message-thread time of replacing a running analysis, against the time of one
// analysis chunk (read and analyse 32768 samples) that the old job may be in.
void replaceRunningAnalysis (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vesk::ara::testing::FakeAraHost host (*vesk::graph::VeskDocumentController::createFactory());
    auto& controller = static_cast<vesk::graph::VeskDocumentController&> (host.controller());
    auto* source = static_cast<vesk::graph::VeskAudioSource*> (host.addAudioSource ({ song(), song() }, fs));
    host.enableAccess (source, true);
    int type = 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Waits, untimed, until the current job reports progress, so that setInputType meets an
        // analysis already under way.
        while (source->progress.load() <= 0.0f)
            std::this_thread::yield();
        state.ResumeTiming();
        // Alternates between 2 and 1, so every call asks for a type other than the current one.
        type = type == 1 ? 2 : 1;
        controller.setInputType (*source, type);
        state.PauseTiming();
        // Without this the next wait would pass at once on the progress left by the replaced job.
        source->progress = 0.0f;
        state.ResumeTiming();
    }
    host.closeDocument();
}

void oneAnalysisChunk (benchmark::State& state)
{
    // What the analysis job does per chunk: read both channels from the host,
    // mix to mono, analyse.
    juce::ScopedJuceInitialiser_GUI juce;
    vesk::ara::testing::FakeAraHost host (*vesk::graph::VeskDocumentController::createFactory());
    auto* source = host.addAudioSource ({ song(), song() }, fs);
    host.enableAccess (source, false);
    auto& access = *source->getAccess();
    access.enabled = true; // no analysis job of its own runs meanwhile
    vesk::ara::AudioSourceReader reader (*source);
    vesk::graph::NoteAnalyser analyser;
    analyser.prepare (fs, {});
    juce::AudioBuffer<float> block (2, 32768);
    std::vector<float> mono (32768);
    std::int64_t at = 0;
    for (auto _ : state)
    {
        // Starts over when a whole chunk no longer fits: the song holds 263 full chunks. The
        // analyser is not prepared again, so it takes the restart as more of the same input.
        if (at + 32768 > reader.lengthInSamples)
            at = 0;
        reader.read (block.getArrayOfWritePointers(), 2, at, 32768);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = 0.5f * (block.getSample (0, (int) i) + block.getSample (1, (int) i));
        analyser.process (mono.data(), (int) mono.size());
        at += 32768;
    }
    host.closeDocument();
}
// One playback block of four overlapping regions, each with rendered notes
// laid over it, against the 10.7 ms a 512-sample block lasts at 48 kHz.
void playbackBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vesk::ara::testing::FakeAraHost host (*vesk::graph::VeskDocumentController::createFactory());
    auto& controller = host.controller();
    auto* renderer = static_cast<vesk::graph::VeskPlaybackRenderer*> (controller.createPlaybackRenderer());
    for (int r = 0; r < 4; ++r)
    {
        auto* source = host.addAudioSource ({ song(), song() }, fs);
        host.enableAccess (source, false);
        source->getAccess()->enabled = true; // no analysis job runs meanwhile
        auto* m = static_cast<vesk::graph::VeskAudioModification*> (host.addAudioModification (source));
        auto rendered = std::make_shared<vesk::graph::RenderedNotes>();
        // Segments of 20000 samples every 40000, so notes cover half the time. The last ends at
        // 7980000, about 166 s, within the 170 s given to the region.
        for (int k = 0; k < 200; ++k)
        {
            vesk::graph::NoteRenderer::Segment segment;
            segment.start = (std::int64_t) k * 40000;
            segment.audio.setSize (2, 20000);
            // setSize leaves the samples undefined, so they are cleared before the single non-zero
            // one is set.
            segment.audio.clear();
            segment.audio.setSample (0, 0, 0.1f);
            rendered->segments.push_back (std::move (segment));
        }
        m->renderedNotes.publish (rendered, 10);
        renderer->addPlaybackRegion (host.addPlaybackRegion (m, 0.1 * r, 0.0, 170.0));
    }
    renderer->prepareToPlay (fs, 512, 2, false);
    juce::AudioBuffer<float> out (2, 512);
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    // One second in, past the largest region offset of 0.3 s, so all four regions take part from
    // the first block.
    std::int64_t at = 48000;
    // Let the reading thread get ahead.
    for (int i = 0; i < 5000; ++i)
    {
        // Asks for the same block until it succeeds, at most 5000 times with 1 ms between. If it
        // never does, the run goes on and failed_blocks shows the misses.
        position.setTimeInSamples (at);
        if (renderer->processBlock (out, true, position))
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    int failed = 0;
    for (auto _ : state)
    {
        position.setTimeInSamples (at);
        // Failed blocks are timed like the others, so the mean has to be read together with
        // failed_blocks.
        failed += renderer->processBlock (out, true, position) ? 0 : 1;
        at += 512;
        state.PauseTiming();
        std::this_thread::sleep_for (std::chrono::milliseconds (3)); // the reading thread keeps up, as in real time
        state.ResumeTiming();
    }
    state.counters["failed_blocks"] = failed;
    host.closeDocument();
}
} // namespace

BENCHMARK (playbackBlock)->Unit (benchmark::kMicrosecond)->Iterations (1000);
BENCHMARK (replaceRunningAnalysis)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (oneAnalysisChunk)->Unit (benchmark::kMillisecond);
BENCHMARK (analyse)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (detectorAlone)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (render)->Unit (benchmark::kMillisecond)->Iterations (2);
// The counter is the worst of these five cancels, while the time reported per iteration also holds
// the 50 ms sleep's wall time only where real time is shown.
BENCHMARK (renderCancel)->Unit (benchmark::kMillisecond)->Iterations (5);
