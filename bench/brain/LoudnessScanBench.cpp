// The offline loudness scan of a 10-minute stereo 48 kHz mix (integrated
// loudness, loudness range and true peak, as the mix measures read them: the
// loudness meter with its true-peak detector, short-term values every 0.5 s)
// beside libebur128 on the same buffer in the same run: each one's speed in
// multiples of real time and how far the readings lie apart.
#include "brain/mix/MixDescriptor.h"
#include "dsp/LoudnessMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr double seconds = 600.0;

struct Mix
{
    juce::AudioBuffer<float> planar;
    std::vector<float> interleaved; // libebur128's input form
};

// Sections of eight seconds at levels from -32 to -8 dBFS: noise under a
// one-pole low-pass with a beat of clicks and a sustained tone, the two sides
// a little apart, so the range and the peaks have something to read.
const Mix& mix()
{
    static const Mix m = [] {
        Mix out;
        const auto n = (int) (seconds * fs);
        out.planar.setSize (2, n);
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        float lowL = 0.0f, lowR = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const int section = i / (int) (8 * fs);
            const float level = std::pow (10.0f, (-32.0f + 24.0f * (float) ((section * 7) % 11) / 10.0f) / 20.0f);
            lowL += (noise (random) - lowL) * 0.2f;
            lowR += (noise (random) - lowR) * 0.2f;
            const float click = (i % 24000) < 48 ? 2.5f * (float) std::sin (0.9 * i) : 0.0f;
            const float tone = 0.4f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / fs);
            out.planar.setSample (0, i, level * (lowL + click + tone));
            out.planar.setSample (1, i, level * (0.9f * lowR + click + tone));
        }
        out.interleaved.resize ((size_t) n * 2);
        for (int i = 0; i < n; ++i)
        {
            out.interleaved[2 * (size_t) i] = out.planar.getSample (0, i);
            out.interleaved[2 * (size_t) i + 1] = out.planar.getSample (1, i);
        }
        return out;
    }();
    return m;
}

struct Reading
{
    double integrated = 0.0, range = 0.0, truePeakDb = 0.0;
};

// Ours: one meter over the whole file, a step (100 ms) at a time; every fifth
// step from the thirtieth on gives a short-term value for the range.
Reading scanOurs (const juce::AudioBuffer<float>& audio)
{
    vesk::dsp::LoudnessMeter meter;
    meter.prepare (fs, 2);
    const int step = meter.getStepLength();
    std::vector<double> shortTerm;
    shortTerm.reserve ((size_t) (audio.getNumSamples() / step / 5 + 1));
    int steps = 0;
    for (int start = 0; start + step <= audio.getNumSamples(); start += step)
    {
        const juce::AudioBuffer<float> piece (const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start, step);
        meter.process (piece);
        if (++steps >= 30 && steps % 5 == 0)
            shortTerm.push_back (meter.recentMeanEnergy (30));
    }
    return { meter.getIntegratedLufs(), vesk::brain::mix::loudnessRangeOfShortTerm (std::move (shortTerm)), meter.getTruePeakDb() };
}

Reading scanLibebur128 (const std::vector<float>& interleaved)
{
    auto* state = ebur128_init (2, (unsigned long) fs, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float (state, interleaved.data(), interleaved.size() / 2);
    Reading r;
    ebur128_loudness_global (state, &r.integrated);
    ebur128_loudness_range (state, &r.range);
    double left = 0.0, right = 0.0;
    ebur128_true_peak (state, 0, &left);
    ebur128_true_peak (state, 1, &right);
    r.truePeakDb = 20.0 * std::log10 (std::max (left, right));
    ebur128_destroy (&state);
    return r;
}

double secondsOf (const std::chrono::steady_clock::time_point& t0)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

// Alternating, so both see the same machine load; thread CPU time would miss
// nothing here (one thread each), wall time is what a scan waits.
void LoudnessScan (benchmark::State& state)
{
    const auto& m = mix();
    double ours = 0.0, theirs = 0.0;
    Reading a, b;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        a = scanOurs (m.planar);
        ours += secondsOf (t0);
        t0 = std::chrono::steady_clock::now();
        b = scanLibebur128 (m.interleaved);
        theirs += secondsOf (t0);
    }
    const double audio = seconds * (double) state.iterations();
    state.counters["oursTimesRealTime"] = audio / ours;
    state.counters["libebur128TimesRealTime"] = audio / theirs;
    state.counters["integratedLufs"] = a.integrated;
    state.counters["integratedApartLu"] = std::abs (a.integrated - b.integrated);
    state.counters["rangeLu"] = a.range;
    state.counters["rangeApartLu"] = std::abs (a.range - b.range);
    state.counters["truePeakDb"] = a.truePeakDb;
    state.counters["truePeakApartDb"] = std::abs (a.truePeakDb - b.truePeakDb);
}
} // namespace

BENCHMARK (LoudnessScan)->Iterations (5)->Unit (benchmark::kMillisecond);
