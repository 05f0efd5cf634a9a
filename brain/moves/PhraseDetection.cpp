/*
 * Finds the stretches of a vocal that stand out from its own background level and refines where
 * each begins. detectPhrases measures level in 5 ms steps, derives its thresholds from the spread
 * of those levels, cuts the signal into runs and merges runs with short gaps. With findOnsets set,
 * each phrase goes through fluxOnset, which finds a spectral change and hands it to envelopeOnset
 * for placement to the millisecond, then through voicedStart, which can push the onset later. Each
 * refinement keeps the earlier estimate when its evidence is weak.
 */
#include "brain/moves/PhraseDetection.h"

#include "brain/analysis/AnalysisFeatures.h"
#include "brain/base/Rounding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace vesk::brain::analysis
{
namespace
{
constexpr int fluxSize = 1024;
constexpr int fluxHop = 128;

// Built once on first use; C++ makes the initialisation of a local static thread-safe, which
// detectPhrases relies on to be callable from any thread.
const std::array<float, fluxSize>& hannWindow()
{
    static const std::array<float, fluxSize> window = [] {
        std::array<float, fluxSize> w {};
        for (int i = 0; i < fluxSize; ++i)
            w[(size_t) i] = 0.5f - 0.5f * std::cos (2.0f * 3.14159265358979f * (float) i / (float) fluxSize);
        return w;
    }();
    return window;
}

const Fft& fluxFft()
{
    static const Fft fft (fluxSize);
    return fft;
}

// Log magnitudes of one Hann-windowed frame over bins kLow..kHigh.
void fluxFrame (const float* x, int kLow, int kHigh, std::vector<std::complex<float>>& buffer, std::vector<float>& out)
{
    const auto& w = hannWindow();
    for (int i = 0; i < fluxSize; ++i)
        buffer[(size_t) i] = { x[i] * w[(size_t) i], 0.0f };
    fluxFft().transform (buffer);
    // A full-scale sine under a Hann window peaks at fluxSize / 4 in an unscaled transform, so the
    // factor 4 brings it to 1.0 and the log to about 4. Silence gives exactly 0.
    for (int k = kLow; k <= kHigh; ++k)
        out[(size_t) (k - kLow)] = std::log10 (1.0f + 10000.0f * (4.0f * std::abs (buffer[(size_t) k]) / (float) fluxSize));
}

// Places the onset within the window around flux frame fo, to 1 ms, by peak level. Returns
// fallback when the window is under 4 ms or the rise is too small.
std::int64_t envelopeOnset (const float* x, std::int64_t fo, std::int64_t lo, std::int64_t hi, double rate, std::int64_t fallback)
{
    const std::int64_t a2 = std::max (fo - 512, lo);
    const std::int64_t b2 = std::min (fo + 1536, hi);
    const std::int64_t L = std::max<std::int64_t> (1, roundHalfAway (0.001 * rate));
    if (b2 - a2 < 4 * L)
        return fallback;
    // Up to 40 ms ahead of the search window is read as background; near the start of the audio
    // there may be less or none.
    const std::int64_t z = std::max<std::int64_t> (0, a2 - roundHalfAway (0.04 * rate));
    const std::int64_t nb = (b2 - z) / L;
    std::vector<float> env ((size_t) nb), smooth ((size_t) nb);
    for (std::int64_t l = 0; l < nb; ++l)
    {
        float m = 0.0f;
        for (std::int64_t i = z + l * L; i < z + (l + 1) * L; ++i)
            m = std::max (m, std::abs (x[i]));
        env[(size_t) l] = m;
    }
    // A trailing maximum over five blocks bridges the dips between waveform peaks. It looks only
    // backwards, so it cannot make a sound appear to start early.
    for (std::int64_t l = 0; l < nb; ++l)
    {
        float m = 0.0f;
        for (std::int64_t j = std::max<std::int64_t> (0, l - 4); j <= l; ++j)
            m = std::max (m, env[(size_t) j]);
        smooth[(size_t) l] = m;
    }
    // Blocks before nBase are background and give the median as baseline; with none, the quietest
    // block stands in.
    const std::int64_t nBase = (a2 - z) / L;
    float baseline = 0.0f;
    if (nBase > 0)
    {
        std::vector<float> base (smooth.begin(), smooth.begin() + nBase);
        std::nth_element (base.begin(), base.begin() + nBase / 2, base.end());
        baseline = base[(size_t) (nBase / 2)];
    }
    else if (nb > 0)
    {
        baseline = *std::min_element (smooth.begin(), smooth.end());
    }
    float peak = 0.0f;
    for (std::int64_t l = nBase; l < std::min (nBase + 100, nb); ++l)
        peak = std::max (peak, smooth[(size_t) l]);
    if (peak > 0.0f && baseline * 1.5f <= peak)
    {
        // The onset is the first block a tenth of the way from baseline to peak: baseline 0.01 and
        // peak 0.21 give 0.03.
        const float threshold = baseline + 0.1f * (peak - baseline);
        for (std::int64_t l = nBase; l < nb; ++l)
            if (smooth[(size_t) l] >= threshold)
                return z + l * L;
    }
    return fallback;
}

// Compares successive spectra from 100 ms before to 150 ms after the level-based start, so the
// result may lie before startSample.
std::int64_t fluxOnset (const float* x, std::int64_t count, double rate, std::int64_t startSample)
{
    const std::int64_t lo = std::max<std::int64_t> (0, startSample - roundHalfAway (0.1 * rate));
    const std::int64_t hi = std::min<std::int64_t> (startSample + roundHalfAway (0.15 * rate), count);
    // Frame n must still end by hi. At 48 kHz the full 12000-sample range gives (12000 - 1024) /
    // 128 = 85 steps.
    const std::int64_t n = (hi - lo - fluxSize) / fluxHop;
    if (n < 2)
        return startSample;
    // The bins span 150 Hz to 8 kHz: at 48 kHz, 3 to 170. The cap of 511 stays below the Nyquist
    // bin at low rates.
    const int kLow = (int) std::max<long long> (1, truncateToInt (153600.0 / rate));
    const int kHigh = (int) std::min<long long> (truncateToInt (8192000.0 / rate), 511);
    if (kLow > kHigh)
        return startSample;
    const int bins = kHigh - kLow + 1;
    std::vector<std::complex<float>> buffer ((size_t) fluxSize);
    std::vector<float> previous ((size_t) bins), current ((size_t) bins);
    std::vector<float> flux ((size_t) n + 1, 0.0f);
    fluxFrame (x + lo, kLow, kHigh, buffer, previous);
    for (std::int64_t i = 1; i <= n; ++i)
    {
        fluxFrame (x + lo + fluxHop * i, kLow, kHigh, buffer, current);
        float sum = 0.0f;
        for (int k = 0; k < bins; ++k)
            sum += std::max (0.0f, current[(size_t) k] - previous[(size_t) k]);
        flux[(size_t) i] = sum / (float) bins;
        std::swap (previous, current);
    }
    const float fmax = *std::max_element (flux.begin(), flux.end());
    if (fmax < 0.05f)
        return startSample;
    // Taking the first frame at 30% of the maximum, not the maximum itself, lets a soft consonant
    // win over the louder vowel after it.
    for (std::int64_t i = 1; i <= n; ++i)
        if (flux[(size_t) i] >= 0.3f * fmax)
            return envelopeOnset (x, lo + fluxHop * i, lo, hi, rate, startSample);
    return startSample;
}

// Where steady pitched singing starts after the onset, or -1.
std::int64_t voicedStart (const float* x, std::int64_t count, double rate, std::int64_t onset, std::int64_t endSample, std::int64_t hop)
{
    // Averages N samples into one to work near 12 kHz: 48 kHz gives N = 4. Lags then cover pitches
    // from 70 to 800 Hz, here 15 to 172, and W leaves room for 400 samples at the longest lag.
    const int N = (int) std::max<long long> (1, roundHalfEven (rate / 12000.0));
    const double dr = rate / N;
    const int maxLag = (int) std::ceil (dr / 70.0);
    const int minLag = (int) std::max<long long> (2, truncateToInt (dr / 800.0));
    const int W = maxLag + 400;
    const std::int64_t limit = std::min ({ onset + (std::int64_t) roundHalfAway (0.4 * rate), endSample, count });
    std::vector<float> f ((size_t) W);
    int run = 0;
    std::int64_t runStart = 0;
    for (std::int64_t p = std::max<std::int64_t> (0, onset - roundHalfAway (0.02 * rate)); p + (std::int64_t) W * N <= limit; p += hop)
    {
        double power = 0.0;
        for (int k = 0; k < W; ++k)
        {
            float sum = 0.0f;
            for (int j = 0; j < N; ++j)
                sum += x[p + (std::int64_t) k * N + j];
            f[(size_t) k] = sum / (float) N;
            power += (double) f[(size_t) k] * f[(size_t) k];
        }
        bool voiced = false;
        if (10.0 * std::log10 (power / W + 1e-12) >= -70.0 && minLag <= maxLag)
        {
            double E = 0.0, early = 0.0;
            for (int k = 0; k < 400; ++k)
                E += (double) f[(size_t) k] * f[(size_t) k];
            for (int k = 0; k < 100; ++k)
                early += (double) f[(size_t) k] * f[(size_t) k];
            double best = 0.0;
            for (int lag = minLag; lag <= maxLag; ++lag)
            {
                double Ek = 0.0, C = 0.0;
                for (int k = 0; k < 400; ++k)
                {
                    Ek += (double) f[(size_t) (k + lag)] * f[(size_t) (k + lag)];
                    C += (double) f[(size_t) (k + lag)] * f[(size_t) k];
                }
                if (E > 0.0 && Ek > 0.0)
                    best = std::max (best, C / std::sqrt (E * Ek));
            }
            // Voiced needs a strong normalised autocorrelation and at least an eighth of the
            // energy in the first quarter, which rejects frames where the sound only begins near
            // the end.
            voiced = best >= 0.85 && 4.0 * early >= 0.5 * E;
        }
        if (! voiced)
        {
            run = 0;
            continue;
        }
        if (run++ == 0)
            runStart = p;
        // Three voiced frames in a row are required; one unvoiced frame resets the count.
        if (run == 3)
            return runStart + 28 * N;
    }
    return -1;
}
} // namespace

std::vector<DetectedPhrase> detectPhrases (const float* x, std::int64_t count, double rate, const PhraseOnsetOptions& options)
{
    std::vector<DetectedPhrase> phrases;
    if (x == nullptr || count <= 0 || ! (rate > 0.0) || ! std::isfinite (rate))
        return phrases;
    const std::int64_t hop = std::max<std::int64_t> (1, roundHalfAway (0.005 * rate));
    const std::int64_t blocks = count / hop;
    if (blocks <= 4)
        return phrases;

    std::vector<double> ms ((size_t) blocks);
    for (std::int64_t j = 0; j < blocks; ++j)
    {
        double s = 0.0;
        for (std::int64_t i = j * hop; i < (j + 1) * hop; ++i)
            s += (double) x[i] * x[i];
        ms[(size_t) j] = s / (double) hop;
    }
    // Level frame k covers blocks k to k + 3, about 20 ms, hence three fewer frames than blocks.
    // The running sum can round slightly below zero, so it is clamped before the log.
    const std::int64_t F = blocks - 3;
    std::vector<double> level ((size_t) F);
    double window = ms[0] + ms[1] + ms[2] + ms[3];
    for (std::int64_t k = 0; k < F; ++k)
    {
        if (k > 0)
            window += ms[(size_t) (k + 3)] - ms[(size_t) (k - 1)];
        level[(size_t) k] = 10.0 * std::log10 (std::max (0.0, window) / 4.0 + 1e-12);
    }

    std::vector<double> loud;
    std::int64_t quiet = 0;
    for (const double l : level)
    {
        if (l > -90.0)
            loud.push_back (l);
        else
            ++quiet;
    }
    if (loud.size() < 100)
        return phrases;
    std::sort (loud.begin(), loud.end());
    const auto c = (double) loud.size();
    const double p95 = loud[(size_t) truncateToInt ((c - 1.0) * 0.95)];
    const double p20 = loud[(size_t) truncateToInt ((c - 1.0) * 0.2)];
    // Without some near-silence or a 15 dB spread there is no contrast to split phrases by.
    if (! ((double) quiet >= 0.02 * (double) F || p95 - p20 >= 15.0))
        return phrases;

    const double mid = (p95 + p20) / 2.0;
    // The threshold is the midpoint, held between 30 and 12 dB below p95. Levels of -20 and -50
    // give on = -35; -20 and -30 give -32 instead of -25. The 6 dB hysteresis stops flicker from
    // splitting a run.
    const double on = mid < p95 - 30.0 ? p95 - 30.0 : std::min (mid, p95 - 12.0);
    const double off = on - 6.0;

    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    std::int64_t first = -1;
    for (std::int64_t k = 0; k < F; ++k)
    {
        if (first < 0 && level[(size_t) k] >= on)
            first = k;
        else if (first >= 0 && level[(size_t) k] < off)
        {
            runs.push_back ({ first, k - 1 });
            first = -1;
        }
    }
    if (first >= 0)
        runs.push_back ({ first, F - 1 });

    const double gapFrames = options.mergeGapSeconds / 0.005;
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& r : runs)
    {
        if (! merged.empty() && (double) (r.first - merged.back().second) < gapFrames)
            merged.back().second = r.second;
        else
            merged.push_back (r);
    }

    std::int64_t prevEnd = 0;
    for (const auto& [a, b] : merged)
    {
        DetectedPhrase p;
        p.startSample = a * hop;
        // The last frame b reaches to the end of block b + 3, hence b + 4.
        p.endSample = std::min ((b + 4) * hop, count);
        if (options.minPhraseSeconds * rate > (double) (p.endSample - p.startSample))
            continue;
        double power = 0.0;
        // Averages power rather than decibels, so quiet frames do not pull the level down unduly.
        for (std::int64_t k = a; k <= b; ++k)
            power += std::pow (10.0, level[(size_t) k] / 10.0);
        p.levelDb = 10.0 * std::log10 (power / (double) (b - a + 1) + 1e-12);

        p.onsetSample = p.startSample;
        if (! options.findOnsets)
        {
            phrases.push_back (p);
            prevEnd = p.endSample;
            continue;
        }
        std::int64_t onset = fluxOnset (x, count, rate, p.startSample);
        // The flux search can reach back into the previous phrase; the clamp keeps phrases from
        // overlapping and the onset inside its own.
        onset = std::min (std::max (onset, prevEnd), p.endSample - 1);
        p.onsetSample = onset;
        p.voicedSample = voicedStart (x, count, rate, onset, p.endSample, hop);
        // When steady pitch comes more than 80 ms after the onset, what precedes it, such as a
        // breath, is not taken as the start.
        if (p.voicedSample >= 0 && (double) (p.voicedSample - onset) > 0.08 * rate)
            p.onsetSample = p.voicedSample;
        phrases.push_back (p);
        prevEnd = p.endSample;
    }
    return phrases;
}
} // namespace vesk::brain::analysis
