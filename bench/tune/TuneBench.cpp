#include "plugin/params/ParamLayout.h"
#include "plugin/tune/DotProduct.h"
#include "plugin/tune/PitchDetector.h"
#include "plugin/tune/PsolaShifter.h"
#include "plugin/tune/TuneEngine.h"
#include "plugin/tune/TuneStage.h"
#include "testing/ParameterHost.h"

#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
std::vector<float> saw (double hz, double fs, double seconds)
{
    std::vector<float> out ((size_t) (fs * seconds));
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double f = hz * std::exp2 (0.04 * std::sin (2.0 * std::numbers::pi * 5.0 * (double) i / fs));
        double v = 0.0;
        for (int k = 1; k * f < 6000.0; ++k)
            v += std::sin (k * phase) / k;
        out[i] = (float) (0.2 * v);
        phase = std::fmod (phase + 2.0 * std::numbers::pi * f / fs, 2.0 * std::numbers::pi);
    }
    return out;
}

// A pitch in the middle of each input type's range.
double pitchFor (int inputType)
{
    const double pitches[] = { 440.0, 220.0, 110.0, 300.0, 55.0 };
    return pitches[inputType];
}
} // namespace

// One detector hop (push + analyse) at 48 kHz; arg 0 = input type, arg 1 = 1
// for the vectorised dot product, 0 for the plain loop.
static void DetectorPerHop (benchmark::State& state)
{
    const int type = (int) state.range (0);
    vesk::tune::PitchDetector d;
    d.prepare (48000.0, 128);
    d.setRange (vesk::tune::frequencyRangeForInputType (type));
    d.setDotProduct (state.range (1) != 0 ? vesk::tune::dotProduct : vesk::tune::dotProductScalar);
    const auto x = saw (pitchFor (type), 48000.0, 2.0);
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + 128 > x.size())
            pos = 0;
        d.push (x.data() + pos);
        benchmark::DoNotOptimize (d.analyse());
        pos += 128;
    }
    state.SetLabel (state.range (1) != 0 ? "vectorised" : "scalar");
}
BENCHMARK (DetectorPerHop)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 1, 0 } });

// aubio's detectors on the same input and hop, for comparison; arg 0 = method
// (0 yinfast, 1 yinfft, 2 yin), arg 1 = buffer size. A buffer of 1024 samples
// reaches down to about 94 Hz at 48 kHz, near the Alto/Tenor range's 90 Hz.
static void AubioPerHop (benchmark::State& state)
{
    const char* methods[] = { "yinfast", "yinfft", "yin" };
    const auto size = (uint_t) state.range (1);
    aubio_pitch_t* pitch = new_aubio_pitch (methods[state.range (0)], size, 128, 48000);
    fvec_t* hop = new_fvec (128);
    fvec_t* out = new_fvec (1);
    const auto x = saw (pitchFor (1), 48000.0, 2.0);
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + 128 > x.size())
            pos = 0;
        for (uint_t i = 0; i < 128; ++i)
            fvec_set_sample (hop, x[pos + i], i);
        aubio_pitch_do (pitch, hop, out);
        benchmark::DoNotOptimize (fvec_get_sample (out, 0));
        pos += 128;
    }
    state.SetLabel (methods[state.range (0)]);
    del_fvec (out);
    del_fvec (hop);
    del_aubio_pitch (pitch);
}
BENCHMARK (AubioPerHop)->ArgsProduct ({ { 0, 1, 2 }, { 1024, 2048 } });

static void DotProductLength (benchmark::State& state)
{
    const int n = (int) state.range (0);
    const auto f = state.range (1) != 0 ? vesk::tune::dotProduct : vesk::tune::dotProductScalar;
    std::vector<float> a ((size_t) n * 2, 0.25f);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = std::sin (0.01f * (float) i);
    for (auto _ : state)
        benchmark::DoNotOptimize (f (a.data(), a.data() + n / 3, n));
    state.SetItemsProcessed ((int64_t) state.iterations() * n);
    state.SetLabel (state.range (1) != 0 ? "vectorised" : "scalar");
}
BENCHMARK (DotProductLength)->ArgsProduct ({ { 534, 1600 }, { 1, 0 } });

// The detector's lag products over one hop at 90 Hz (rows 106 and 22 of a
// split hop, 534 lags) and the shifter's mark search (203 rows, 101 offsets).
static void LagProducts (benchmark::State& state)
{
    const int n = (int) state.range (0), count = (int) state.range (1);
    std::vector<float> x ((size_t) (n + count + 8)), out ((size_t) count);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (0.01f * (float) i);
    for (auto _ : state)
    {
        vesk::tune::lagDotProducts (x.data(), n, 1, count, out.data());
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * n * count);
}
BENCHMARK (LagProducts)->Args ({ 106, 534 })->Args ({ 22, 534 })->Args ({ 203, 101 });

// The whole tune stage per 512-sample stereo block at 48 kHz, correcting a
// vibrato voice; arg 0 = input type. instances_per_core = block time / cost.
static void TuneStagePerBlock (benchmark::State& state)
{
    const int type = (int) state.range (0);
    vesk::testing::ParameterHost host (vesk::eq::param::createLayout());
    host.setPlain (vesk::eq::param::mix, 100.0f);
    host.setPlain (vesk::eq::param::inputType, (float) type);
    host.setPlain (vesk::eq::param::retuneSpeed, 10.0f);
    host.setPlain (vesk::eq::param::transpose, 1.0f);
    vesk::eq::TuneStage stage (host.state);
    stage.prepare (48000.0, 512);
    const auto x = saw (pitchFor (type), 48000.0, 2.0);
    juce::AudioBuffer<float> buffer (2, 512);
    const vesk::plugin::ParamMap::Frame frame {};
    juce::ScopedNoDenormals noDenormals;
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + 512 > x.size())
            pos = 0;
        for (int c = 0; c < 2; ++c)
            std::copy_n (x.data() + pos, 512, buffer.getWritePointer (c));
        stage.process (buffer, frame);
        pos += 512;
    }
    state.counters["instances_per_core"] = benchmark::Counter (512.0 / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (TuneStagePerBlock)->DenseRange (0, 4);

// The shifter alone per 512 samples at 48 kHz: ratio 1.06 with a formant shift.
static void PsolaRatio106WithFormant (benchmark::State& state)
{
    vesk::tune::PsolaShifter s;
    s.prepare (48000.0, 128);
    s.setFormantShift (3.0f);
    const auto x = saw (220.0, 48000.0, 2.0);
    std::vector<float> out (512), dry (512);
    std::int64_t pos = 0;
    for (auto _ : state)
    {
        for (int h = 0; h < 4; ++h)
        {
            if (pos + 128 > (std::int64_t) x.size())
                pos = 0;
            s.pushInput (x.data() + pos, 128);
            s.pullOutput (out.data() + h * 128, dry.data() + h * 128, 128);
            s.addFrame ({ s.pushedCount() - 600, (float) (48000.0 / 220.0), 1.06f, true, false });
            s.synthesise();
            pos += 128;
        }
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * 512);
}
BENCHMARK (PsolaRatio106WithFormant);
