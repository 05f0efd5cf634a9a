// The mix frame analysis of three minutes of stereo against the bare N-point
// transforms of the same frames, with and without sibilance spectra.
#include "brain/analysis/AnalysisFeatures.h"
#include "brain/mix/SpectralFrames.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

namespace
{
using namespace vesk::brain;

struct Song
{
    std::vector<float> left, right;
};

// Builds the noise once per sample rate and keeps it, so repeated runs share one signal and do not
// pay for making it again. The fixed seed gives the same signal in each process that uses the same
// standard library.
const Song& song (double rate)
{
    // Adding an entry to a std::map does not move the others, so references returned for one rate
    // stay valid when another rate is added.
    static std::map<double, Song> songs;
    auto& s = songs[rate];
    if (s.left.empty())
    {
        const auto n = (std::size_t) (rate * 180.0);
        std::mt19937 rng (5);
        std::normal_distribution<float> d (0.0f, 0.1f);
        s.left.resize (n);
        s.right.resize (n);
        for (std::size_t i = 0; i < n; ++i)
        {
            s.left[i] = d (rng);
            // The right channel shares most of its signal with the left and adds a smaller
            // independent part, so the two are correlated but not identical.
            s.right[i] = 0.7f * s.left[i] + d (rng) * 0.3f;
        }
    }
    return s;
}

// Args: sample rate in Hz, 1 to keep sibilance spectra.
void BM_AnalyseFrames (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto& s = song (rate);
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        const auto frames = mix::analyseFrames (s.left.data(), s.right.data(), s.left.size(), rate, state.range (1) == 1);
        bytes = frames.bytesHeld();
        benchmark::DoNotOptimize (frames.power.data());
    }
    state.counters["bytes_held"] = (double) bytes;
}
BENCHMARK (BM_AnalyseFrames)->Args ({ 48000, 0 })->Args ({ 48000, 1 })->Args ({ 96000, 0 })->Args ({ 96000, 1 })->Unit (benchmark::kMillisecond);

// The floor: the same frames filled and transformed, nothing else.
void BM_BareTransformsOfTheFrames (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto& s = song (rate);
    // Doubling N at the higher rate keeps the frame's duration: 16384 / 48000 and 32768 / 96000
    // are both about 341 ms.
    const int N = rate > 50000.0 ? 32768 : 16384;
    const analysis::Fft fft (N);
    std::vector<std::complex<float>> z ((size_t) N);
    // Frames advance by a quarter of N for as long as at least half a frame of audio remains. At
    // 48 kHz the last start is 8,630,272, which makes 2108 frames. The t == 0 test gives a very
    // short signal one frame too.
    for (auto _ : state)
        for (std::size_t t = 0; t == 0 || t + (std::size_t) N / 2 <= s.left.size(); t += (std::size_t) N / 4)
        {
            const auto inside = std::min<std::size_t> ((std::size_t) N, s.left.size() - t);
            // Left goes in as the real part and right as the imaginary part, so one complex
            // transform covers both channels.
            for (std::size_t j = 0; j < inside; ++j)
                z[j] = { s.left[t + j], s.right[t + j] };
            // z is reused between frames, so the part past the end of the audio must be cleared of
            // old values. The last 48 kHz frame has 9728 samples of audio and 6656 zeros.
            std::fill (z.begin() + (std::ptrdiff_t) inside, z.end(), std::complex<float> {});
            fft.transform (z);
            benchmark::DoNotOptimize (z.data());
        }
}
BENCHMARK (BM_BareTransformsOfTheFrames)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
} // namespace
