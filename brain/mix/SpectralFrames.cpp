/*
 * Turns a stretch of stereo audio into mid and side band powers per frame, then boils those down
 * to six group levels. analyseFrames does the heavy work and fills a Frames. soundingFrames reads
 * only its power list to make a mask, meanPower averages the band powers over that mask, and
 * coarseMeanDb folds the average into groups. The mask and the bands are matched by frame index,
 * so a mask fits another analysis only when both cover the same time span with the same frame
 * size.
 */
#include "brain/mix/SpectralFrames.h"

#include "brain/analysis/AnalysisFeatures.h"
#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::brain::mix
{
std::size_t Frames::bytesHeld() const
{
    // Capacity rather than size is summed, so storage reserved but not in use is counted too.
    std::size_t bytes = mid.capacity() * sizeof (BandPowers) + side.capacity() * sizeof (BandPowers) + power.capacity() * sizeof (double)
                        + sibilance.capacity() * sizeof (std::vector<float>);
    for (const auto& s : sibilance)
        bytes += s.capacity() * sizeof (float);
    return bytes;
}

int namedBandOfThirdOctave (int band)
{
    // An out-of-range band is clamped, not refused: -1 reads as band 0 and 40 as band 30.
    const auto name = spectrum::bandNameFor (spectrum::centresHz()[(size_t) std::clamp (band, 0, spectrum::bandCount - 1)]);
    const auto& names = spectrum::bandNames();
    for (int g = 0; g < 6; ++g)
        if (name == names[(size_t) g])
            return g;
    return 0;
}

std::pair<int, int> bandBins (int band, double binHz, int frameSize)
{
    // The sixth root of two: a band reaches a sixth of an octave either side of its centre. The
    // band index is not clamped here, so it must lie in 0 to 30.
    constexpr double sixthOctave = 1.122462048309373;
    const double f = spectrum::centresHz()[(size_t) band];
    const int half = frameSize / 2;
    // Both edges round up, which gives a half-open range. At 48 kHz with 16384 points a bin is
    // 2.93 Hz wide, so the 1 kHz band runs from 304.1 to 383.1 and yields [305, 384). Bin 0, the
    // constant offset, is kept out.
    const int lo = std::max (1, (int) std::ceil (f / sixthOctave / binHz));
    const int hi = std::min ((int) std::ceil (f * sixthOctave / binHz), half);
    if (hi > lo)
        return { lo, hi };
    // No bin falls inside the band, or it lies above half the sample rate, so the nearest usable
    // bin stands in. At 16 kHz the 20 kHz band lands on bin 8191, so each band still has one bin
    // to sum.
    auto u = (int) roundHalfAway (f / binHz);
    u = std::min (u, half - 1);
    if (u <= 0)
        u = 1;
    return { u, u + 1 };
}

Frames analyseFrames (const float* left, const float* right, std::size_t count, double sampleRate, bool keepSibilance)
{
    Frames frames;
    // Doubling the frame at high rates holds the resolution: 48 kHz over 16384 and 96 kHz over
    // 32768 both give 2.93 Hz bins.
    const int N = sampleRate > 50000.0 ? 32768 : 16384;
    frames.frameSize = N;
    frames.hop = N / 4;
    frames.binHz = sampleRate / N;
    frames.firstSibilanceBin = (int) std::ceil (4400.0 / frames.binHz);

    std::array<std::pair<int, int>, spectrum::bandCount> bins;
    for (int b = 0; b < spectrum::bandCount; ++b)
        bins[(size_t) b] = bandBins (b, frames.binHz, N);

    std::vector<float> window ((size_t) N);
    double sumSquares = 0.0;
    for (int j = 0; j < N; ++j)
    {
        // Dividing by N, not N - 1, makes the Hann window periodic, which suits overlapping
        // frames.
        window[(size_t) j] = (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / N));
        sumSquares += (double) window[(size_t) j] * window[(size_t) j];
    }
    // Divides out the transform length and the window's energy; the 2 makes up for summing only
    // the lower half of the spectrum. A full-scale sine in both channels therefore comes to about
    // 0.5, its mean square.
    const auto scale = (float) (2.0 / ((double) N * sumSquares));

    // The sibilance spectrum stops at bin N/2: above it the transform holds only
    // the mirror image, and past N - 1 nothing at all.
    const int sibilanceEnd = std::min ((int) std::ceil (9200.0 / frames.binHz), N / 2 + 1);
    // At 48 kHz this is 3141 - 1502 = 1639 bins. At 8 kHz the start lies past the end, and the
    // clamp makes the lists empty.
    const int m = std::max (0, sibilanceEnd - frames.firstSibilanceBin);

    std::size_t frameCount = 1;
    // One frame exists even for no input, and a further one is added only if at least half of it
    // holds audio. With 48000 samples, N = 16384 and a hop of 4096 the loop stops at 10 frames,
    // the last starting at 36864.
    while ((frameCount * (std::size_t) frames.hop) + (std::size_t) N / 2 <= count)
        ++frameCount;
    frames.mid.resize (frameCount);
    frames.side.resize (frameCount);
    frames.power.resize (frameCount);
    if (keepSibilance)
        frames.sibilance.resize (frameCount);

    const analysis::Fft fft (N);
    std::vector<std::complex<float>> z ((size_t) N);
    std::vector<float> midPower ((size_t) N / 2 + 1), sidePower ((size_t) N / 2 + 1);
    for (std::size_t f = 0; f < frameCount; ++f)
    {
        const std::size_t t = f * (std::size_t) frames.hop;
        // The test on t comes first because count - t is unsigned and would wrap round to a huge
        // length.
        const std::size_t inside = t < count ? std::min<std::size_t> ((std::size_t) N, count - t) : 0;
        // Left goes in as the real part and right as the imaginary part, so one transform serves
        // both channels.
        for (std::size_t j = 0; j < inside; ++j)
            z[j] = { left[t + j] * window[j], right[t + j] * window[j] };
        // z still holds the previous frame's spectrum, so the tail past the input must be cleared.
        std::fill (z.begin() + (std::ptrdiff_t) inside, z.end(), std::complex<float> {});
        fft.transform (z);

        for (int k = 1; k <= N / 2; ++k)
        {
            // Splits the two channels again through the symmetry of real signals: the sum with the
            // mirrored conjugate gives left, the difference times -i/2 gives right. Starting at k
            // = 1 also keeps N - k inside the array.
            const auto a = z[(size_t) k], b = std::conj (z[(size_t) (N - k)]);
            const auto l = (a + b) * 0.5f;
            const auto r = (a - b) * std::complex<float> (0.0f, -0.5f);
            const auto mid = (l + r) * 0.5f, side = (l - r) * 0.5f;
            midPower[(size_t) k] = scale * std::norm (mid);
            sidePower[(size_t) k] = scale * std::norm (side);
        }

        double total = 0.0;
        for (int band = 0; band < spectrum::bandCount; ++band)
        {
            float ms = 0.0f, ss = 0.0f;
            for (int k = bins[(size_t) band].first; k < bins[(size_t) band].second; ++k)
            {
                ms += midPower[(size_t) k];
                ss += sidePower[(size_t) k];
            }
            frames.mid[f][(size_t) band] = ms;
            frames.side[f][(size_t) band] = ss;
            total += (double) ms + (double) ss;
        }
        frames.power[f] = total;

        if (keepSibilance)
        {
            auto& s = frames.sibilance[f];
            s.resize ((size_t) m);
            for (int j = 0; j < m; ++j)
            {
                const auto k = (size_t) (frames.firstSibilanceBin + j);
                s[(size_t) j] = midPower[k] + sidePower[k];
            }
        }
    }
    return frames;
}

std::vector<bool> soundingFrames (const Frames& frames)
{
    std::vector<bool> mask (frames.power.size(), false);
    if (frames.power.empty())
        return mask;
    double mean = 0.0;
    for (double p : frames.power)
        mean += p;
    mean /= (double) frames.power.size();
    // The fixed floor matters for digital silence: the mean is then 0, and without the floor each
    // frame would pass the test 0 >= 0.
    const double threshold = std::max (1e-9, 0.01 * mean);
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = frames.power[i] >= threshold;
    return mask;
}

BandPowers meanPower (const Frames& frames, const std::vector<bool>& mask, bool useMid, bool useSide)
{
    BandPowers result {};
    std::array<double, spectrum::bandCount> sums {};
    std::size_t used = 0;
    for (std::size_t f = 0; f < frames.power.size() && f < mask.size(); ++f)
    {
        if (! mask[f])
            continue;
        ++used;
        for (int b = 0; b < spectrum::bandCount; ++b)
            sums[(size_t) b] += (useMid ? (double) frames.mid[f][(size_t) b] : 0.0) + (useSide ? (double) frames.side[f][(size_t) b] : 0.0);
    }
    // With no frame used the division below would be 0 / 0, so the result stays all zeros.
    if (used == 0 || ! (useMid || useSide))
        return result;
    for (int b = 0; b < spectrum::bandCount; ++b)
        result[(size_t) b] = (float) (sums[(size_t) b] / (double) used);
    return result;
}

std::array<double, 6> coarseMeanDb (const BandPowers& bands)
{
    std::array<double, 6> sums {}, levels {};
    std::array<int, 6> counts {};
    for (int b = 0; b < spectrum::bandCount; ++b)
    {
        const auto g = (size_t) namedBandOfThirdOctave (b);
        sums[g] += bands[(size_t) b];
        ++counts[g];
    }
    for (size_t g = 0; g < 6; ++g)
        levels[g] = counts[g] == 0 ? -100.0 : 10.0 * std::log10 (std::max (1e-20, sums[g] / counts[g]));
    return levels;
}
} // namespace vesk::brain::mix
