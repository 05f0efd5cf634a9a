/*
 * Checks how stereo audio becomes band powers. analyseFrames cuts both channels into overlapping
 * windowed frames and keeps the mid and side power of each third-octave band, soundingFrames marks
 * the frames loud enough to count, meanPower averages the marked ones, and coarseMeanDb folds the
 * result into six named groups. Some tests feed this chain with tones and noise, others fill
 * Frames by hand to meet a threshold exactly.
 */
#include "brain/mix/SpectralFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace
{
using namespace vesk::brain::mix;
namespace spectrum = vesk::brain::spectrum;

std::vector<float> sine (double hz, double fs, std::size_t n, double amplitude = 0.5, double phase = 0.0)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * hz * (double) i / fs + phase));
    return x;
}

TEST (SpectralFrames, BandsMatchADirectTransformOfTheSameFrame)
{
    const double fs = 44100.0;
    std::mt19937 rng (11);
    std::normal_distribution<float> d (0.0f, 0.2f);
    std::vector<float> l (30000), r (30000);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        l[i] = d (rng);
        r[i] = 0.5f * l[i] + d (rng);
    }
    const auto frames = analyseFrames (l.data(), r.data(), l.size(), fs, true);
    ASSERT_EQ (frames.frameSize, 16384);
    ASSERT_EQ (frames.mid.size(), 6u); // starts 0 .. 20480 (20480 + 8192 <= 30000); 24576 + 8192 > 30000

    // Frame 1 straight from the definition: each channel's own DFT, in double.
    const int N = 16384;
    const std::size_t t = 4096;
    double windowSquares = 0.0;
    std::vector<double> w (N);
    for (int j = 0; j < N; ++j)
    {
        w[(size_t) j] = (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / N));
        windowSquares += w[(size_t) j] * w[(size_t) j];
    }
    // Scales the windowed spectrum so that the one-sided bins add up to the mean square of the
    // signal; the 2 stands for the mirrored bins that are not summed. A sine of peak 0.5 would
    // give 0.125 in total.
    const double s = 2.0 / (N * windowSquares);
    for (int band : { 3, 12, 20, 27 })
    {
        SCOPED_TRACE (band);
        const auto [lo, hi] = bandBins (band, frames.binHz, N);
        double mid = 0.0, side = 0.0;
        for (int k = lo; k < hi; ++k)
        {
            std::complex<double> L = 0.0, R = 0.0;
            for (int j = 0; j < N; ++j)
            {
                const auto e = std::polar (1.0, -2.0 * std::numbers::pi * (double) k * j / N);
                L += (double) l[t + (size_t) j] * w[(size_t) j] * e;
                R += (double) (t + (size_t) j < r.size() ? r[t + (size_t) j] : 0.0f) * w[(size_t) j] * e;
            }
            // L and R are combined as complex numbers before squaring, since their phase decides
            // how much lands in mid and how much in side. Equal spectra leave side at zero.
            mid += s * std::norm ((L + R) / 2.0);
            side += s * std::norm ((L - R) / 2.0);
        }
        EXPECT_NEAR (frames.mid[1][(size_t) band], mid, mid * 1e-3);
        EXPECT_NEAR (frames.side[1][(size_t) band], side, side * 1e-3);
    }
}

TEST (SpectralFrames, ABandCentreSineStaysInItsBand)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (int band = 2; band < spectrum::bandCount; ++band)
        {
            const double hz = spectrum::centresHz()[(size_t) band];
            // At or above Nyquist the tone could not be represented and would fold into another
            // band.
            if (hz >= fs / 2.0)
                continue;
            SCOPED_TRACE (juce::String (fs) + " Hz, band " + juce::String (band));
            const auto x = sine (hz, fs, (std::size_t) fs);
            const auto frames = analyseFrames (x.data(), x.data(), x.size(), fs, false);
            // The frames that lie wholly inside the tone: the zero-padded last ones smear it.
            std::vector<bool> inside (frames.power.size());
            // At 44.1 kHz frames 0 to 6 fit into the 44100 samples: 6 * 4096 + 16384 = 40960,
            // while frame 7 would end at 45056.
            for (std::size_t i = 0; i < inside.size(); ++i)
                inside[i] = i * (std::size_t) frames.hop + (std::size_t) frames.frameSize <= x.size();
            const auto bands = meanPower (frames, inside, true, true);
            double total = 0.0;
            for (float p : bands)
                total += p;
            EXPECT_GE (bands[(size_t) band] / total, 0.99);
        }
}

TEST (SpectralFrames, FrameSizeFrameCountAndSibilance)
{
    std::vector<float> x (200000, 0.1f);
    // The frame doubles just above 50 kHz, and the hop stays a quarter of it. 1000 samples are
    // shorter than either frame, which is allowed.
    EXPECT_EQ (analyseFrames (x.data(), x.data(), 1000, 50000.0, false).frameSize, 16384);
    EXPECT_EQ (analyseFrames (x.data(), x.data(), 1000, 50001.0, false).frameSize, 32768);
    EXPECT_EQ (analyseFrames (x.data(), x.data(), 1000, 50001.0, false).hop, 8192);

    // One frame below N/2 + hop, two at it.
    EXPECT_EQ (analyseFrames (x.data(), x.data(), 8192 + 4096 - 1, 44100.0, false).power.size(), 1u);
    EXPECT_EQ (analyseFrames (x.data(), x.data(), 8192 + 4096, 44100.0, false).power.size(), 2u);
    EXPECT_EQ (analyseFrames (x.data(), x.data(), 0, 44100.0, false).power.size(), 1u);

    // 8 kHz: the sibilance range lies wholly above Nyquist, so no vector reads past bin N/2.
    const auto low = analyseFrames (x.data(), x.data(), 20000, 8000.0, true);
    // There is still one vector per frame, though each is empty. When sibilance is not asked for,
    // the outer list itself is empty, as checked further down.
    ASSERT_FALSE (low.sibilance.empty());
    for (const auto& s : low.sibilance)
        EXPECT_TRUE (s.empty());
    for (const double fs : { 8000.0, 9000.0, 16000.0, 18000.0, 44100.0 })
    {
        const auto f = analyseFrames (x.data(), x.data(), 20000, fs, true);
        if (! f.sibilance[0].empty())
        {
            // The last bin used is first + size - 1, and a real transform of N samples ends at bin
            // N/2.
            EXPECT_LE (f.firstSibilanceBin + (int) f.sibilance[0].size() - 1, f.frameSize / 2) << fs;
        }
    }
    EXPECT_EQ (analyseFrames (x.data(), x.data(), 20000, 44100.0, false).sibilance.size(), 0u);

    // At 8 kHz every band from 5 kHz up falls back to bin N/2 - 1.
    for (int band = 0; band < spectrum::bandCount; ++band)
        if (spectrum::centresHz()[(size_t) band] >= 5000.0)
        {
            // The range is half open, so this is bin 8191 alone. The 5 kHz band starts near 4.45
            // kHz, above the 4 kHz Nyquist, and would otherwise hold no bin.
            EXPECT_EQ (bandBins (band, 8000.0 / 16384, 16384), std::make_pair (8191, 8192)) << band;
        }
}

TEST (SpectralFrames, EqualAndOppositeChannels)
{
    const auto x = sine (1000.0, 48000.0, 48000);
    std::vector<float> minus (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        minus[i] = -x[i];
    const auto same = analyseFrames (x.data(), x.data(), x.size(), 48000.0, false);
    const auto opposite = analyseFrames (x.data(), minus.data(), x.size(), 48000.0, false);
    const auto mask = soundingFrames (same);
    const auto sameMid = meanPower (same, mask, true, false), sameSide = meanPower (same, mask, false, true);
    const auto oppMid = meanPower (opposite, mask, true, false), oppSide = meanPower (opposite, mask, false, true);
    double total = 0.0;
    for (float p : sameMid)
        total += p;
    for (int b = 0; b < spectrum::bandCount; ++b)
    {
        EXPECT_LE (sameSide[(size_t) b], total * 1e-9);
        EXPECT_LE (oppMid[(size_t) b], total * 1e-9);
        EXPECT_NEAR (sameMid[(size_t) b], oppSide[(size_t) b], total * 1e-6);
    }
}

TEST (SpectralFrames, SoundingFramesAndGroupLevels)
{
    Frames f;
    f.power = { 99.0, 0.5, 0.49, 0.51 };
    f.mid.resize (4);
    f.side.resize (4);
    // mean 25.125: threshold 0.25125
    EXPECT_EQ (soundingFrames (f), (std::vector<bool> { true, true, true, true }));
    // The threshold is 1 % of the mean, and a frame exactly on it counts: 1.0 passes, 0.999 does
    // not.
    f.power = { 396.0, 1.0, 0.999, 2.001 }; // mean 100: threshold 1.0 exactly
    EXPECT_EQ (soundingFrames (f), (std::vector<bool> { true, true, false, true }));
    // 1 % of a zero mean is zero, which a zero frame would reach, so without the floor silence
    // would count as sound.
    f.power = { 0.0, 0.0 };
    f.mid.resize (2);
    EXPECT_EQ (soundingFrames (f), (std::vector<bool> { false, false })); // the 1e-9 floor
    EXPECT_TRUE (soundingFrames (Frames()).empty());

    // With no frame marked the mean is 0 rather than a division by zero, and its level stops at
    // -200 dB instead of minus infinity.
    const auto none = meanPower (f, { false, false }, true, true);
    for (float p : none)
        EXPECT_EQ (p, 0.0f);
    for (double db : coarseMeanDb (none))
        EXPECT_DOUBLE_EQ (db, -200.0);

    BandPowers bands {};
    // Each band holds its group's number plus one, so a mean gives g + 1 however many bands the
    // group has. A sum would put the five bands of group 0 at 7 dB instead of 0.
    for (int b = 0; b < spectrum::bandCount; ++b)
        bands[(size_t) b] = (float) (namedBandOfThirdOctave (b) + 1);
    const auto groups = coarseMeanDb (bands);
    for (int g = 0; g < 6; ++g)
        EXPECT_NEAR (groups[(size_t) g], 10.0 * std::log10 (g + 1.0), 1e-9);

    const int expectedGroups[spectrum::bandCount] = { 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5 };
    for (int b = 0; b < spectrum::bandCount; ++b)
        EXPECT_EQ (namedBandOfThirdOctave (b), expectedGroups[b]) << b;
}
} // namespace
