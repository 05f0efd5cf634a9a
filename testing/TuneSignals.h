#pragma once

// Test signals of known pitch and an independent pitch measurement for the
// tune engine's tests.

#include "dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace vesk::tune::testing
{
// Instantaneous frequency in Hz at a time in seconds.
using PitchCurve = std::function<double (double)>;

inline PitchCurve steady (double hz)
{
    return [hz] (double) { return hz; };
}

// Vibrato of +-depth cents at rate Hz around hz.
inline PitchCurve vibrato (double hz, double rate, double depthCents)
{
    return [=] (double t) { return hz * std::exp2 (depthCents / 1200.0 * std::sin (2.0 * std::numbers::pi * rate * t)); };
}

// A glide from one frequency to another over the given seconds, then held.
inline PitchCurve glide (double from, double to, double seconds)
{
    return [=] (double t) { return from * std::pow (to / from, std::min (1.0, t / seconds)); };
}

enum class Wave
{
    sawtooth,   // harmonics at 1/k
    pulseTrain, // all harmonics equal
};

// Band-limited additive synthesis up to min(0.45 fs, 8 kHz), following the curve.
inline std::vector<float> render (Wave wave, const PitchCurve& curve, double fs, double seconds, float level = 0.3f)
{
    const auto n = (size_t) (seconds * fs);
    std::vector<float> out (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double f0 = curve ((double) i / fs);
        const int harmonics = std::max (1, (int) (std::min (0.45 * fs, 8000.0) / f0));
        double v = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            v += (wave == Wave::sawtooth ? 1.0 / k : 0.25) * std::sin (k * phase);
        out[i] = (float) (level * v * (wave == Wave::sawtooth ? 0.6 : 1.0 / std::sqrt ((double) harmonics)));
        phase += 2.0 * std::numbers::pi * f0 / fs;
        if (phase > 2.0 * std::numbers::pi)
            phase -= 2.0 * std::numbers::pi;
    }
    return out;
}

// A vowel-like colour: two resonances (peaks of +15 dB) on top of the source.
inline void applyFormants (std::vector<float>& x, double fs, double f1, double f2)
{
    for (double f : { f1, f2 })
    {
        const auto c = vesk::dsp::BiquadCoefficients::peak (fs, f, 4.0, 15.0);
        double s1 = 0, s2 = 0;
        for (auto& v : x)
        {
            const double in = v;
            const double y = c.b0 * in + s1;
            s1 = c.b1 * in - c.a1 * y + s2;
            s2 = c.b2 * in - c.a2 * y;
            v = (float) (y * 0.25);
        }
    }
}

inline std::vector<float> noise (double fs, double seconds, float level, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, level);
    std::vector<float> out ((size_t) (seconds * fs));
    for (auto& v : out)
        v = d (rng);
    return out;
}

// Longest run, in samples, over which |x| stays below the threshold: a hole in
// the sound where the signal should go on.
inline int longestQuietRun (const float* x, int n, float threshold)
{
    int longest = 0, run = 0;
    for (int i = 0; i < n; ++i)
    {
        run = std::abs (x[i]) < threshold ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

inline double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / std::max (1, n));
}

inline double centsBetween (double hz, double reference)
{
    return 1200.0 * std::log2 (hz / reference);
}

// Pitch by normalised autocorrelation over one stretch: the shortest lag whose
// correlation is a local peak within 4% of the best, refined by a parabola.
// Independent of the detector under test. Returns 0 when nothing is periodic.
inline double measurePitch (const float* x, int n, double fs, double fmin = 40.0, double fmax = 2000.0)
{
    const int lo = std::max (2, (int) (fs / fmax)), hi = std::min (n / 2, (int) (fs / fmin) + 1);
    const int length = n - hi - 1;
    if (length <= 0)
        return 0.0;
    std::vector<double> r ((size_t) hi + 2, 0.0);
    double e0 = 0.0;
    for (int i = 0; i < length; ++i)
        e0 += (double) x[i] * x[i];
    for (int tau = lo - 1; tau <= hi + 1; ++tau)
    {
        double c = 0.0, e1 = 0.0;
        for (int i = 0; i < length; ++i)
        {
            c += (double) x[i] * x[i + tau];
            e1 += (double) x[i + tau] * x[i + tau];
        }
        r[(size_t) tau] = c / std::sqrt (e0 * e1 + 1e-30);
    }
    double best = 0.0;
    for (int tau = lo; tau <= hi; ++tau)
        best = std::max (best, r[(size_t) tau]);
    if (best < 0.5)
        return 0.0;
    for (int tau = lo; tau <= hi; ++tau)
        if (r[(size_t) tau] >= 0.96 * best && r[(size_t) tau] >= r[(size_t) tau - 1] && r[(size_t) tau] >= r[(size_t) tau + 1])
        {
            const double a = r[(size_t) tau - 1], b = r[(size_t) tau], c = r[(size_t) tau + 1];
            const double den = a - 2 * b + c;
            const double offset = den < 0 ? 0.5 * (a - c) / den : 0.0;
            return fs / (tau + offset);
        }
    return 0.0;
}
} // namespace vesk::tune::testing
