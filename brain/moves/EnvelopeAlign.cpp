/*
 * Audio becomes one level value per hop of samples, and the lag search runs on those frames
 * instead of on the waveform. makeEnvelope builds the curves, measureLag slides one against the
 * other, and Aligner::align measures a range or its halves and writes segments in samples. Frames
 * turn back into samples through the doubled envelope's hop, so both envelopes must be made at the
 * same sample rate. The Aligner holds references to them, so they must outlive it.
 */
#include "brain/moves/EnvelopeAlign.h"

#include "brain/base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vesk::brain::timing::detail
{
Envelope makeEnvelope (const float* x, std::int64_t count, double rate)
{
    Envelope e;
    // 88 samples at 44100 Hz, 96 at 48000; the floor of 1 keeps the division below valid at very
    // low rates.
    e.hop = std::max<std::int64_t> (1, roundHalfAway (0.002 * rate));
    const std::int64_t blocks = count / e.hop;
    if (blocks < 2)
        return e;
    std::vector<double> ms ((size_t) blocks);
    for (std::int64_t b = 0; b < blocks; ++b)
    {
        double s = 0.0;
        for (std::int64_t i = b * e.hop; i < (b + 1) * e.hop; ++i)
            s += (double) x[i] * x[i];
        ms[(size_t) b] = s / (double) e.hop;
    }
    // A level frame averages two neighbouring blocks, so there is one frame fewer than blocks. The
    // fourth root of mean power is the square root of the RMS, which narrows the range: power
    // 0.0001 gives 0.1, power 1 gives 1.
    const auto L = (std::int64_t) blocks - 1;
    e.level.resize ((size_t) L);
    for (std::int64_t k = 0; k < L; ++k)
        e.level[(size_t) k] = (float) std::pow ((ms[(size_t) k] + ms[(size_t) (k + 1)]) / 2.0, 0.25);
    std::vector<double> prefix ((size_t) L + 1, 0.0);
    for (std::int64_t k = 0; k < L; ++k)
        prefix[(size_t) k + 1] = prefix[(size_t) k] + e.level[(size_t) k];
    // Subtracting the mean of up to 25 frames either side makes detail swing around zero, so a
    // steady loudness does not pass for a match. The prefix sums give each mean from one
    // subtraction.
    e.detail.resize ((size_t) L);
    for (std::int64_t k = 0; k < L; ++k)
    {
        const auto lo = std::max<std::int64_t> (0, k - 25), hi = std::min<std::int64_t> (k + 25, L - 1);
        const double mean = (prefix[(size_t) hi + 1] - prefix[(size_t) lo]) / (double) (hi - lo + 1);
        e.detail[(size_t) k] = (float) (e.level[(size_t) k] - mean);
    }
    return e;
}

// Compares A[k] with B[k + j] for each shift j. A range of 10 frames or fewer, a negative maxLag
// or an all-zero A gives the default result with score 0.
LagMeasure measureLag (const std::vector<float>& A, const std::vector<float>& B, std::int64_t from, std::int64_t to, int maxLag)
{
    LagMeasure m;
    from = std::max<std::int64_t> (0, from);
    const std::int64_t end = std::min<std::int64_t> ((std::int64_t) A.size(), to);
    if (end <= from + 10 || maxLag < 0)
        return m;
    double E = 0.0;
    for (std::int64_t k = from; k < end; ++k)
        E += (double) A[(size_t) k] * A[(size_t) k];
    if (E <= 0.0)
        return m;
    std::vector<double> corr ((size_t) (2 * maxLag + 1), 0.0);
    const auto nB = (std::int64_t) B.size();
    for (int j = -maxLag; j <= maxLag; ++j)
    {
        // Ej covers just the B frames that overlap, while E covers the whole range of A, so a
        // shift that runs past the ends of B scores lower for the part it loses.
        double C = 0.0, Ej = 0.0;
        for (std::int64_t k = from; k < end; ++k)
        {
            const std::int64_t kb = k + j;
            if (kb < 0 || kb >= nB)
                continue;
            C += (double) A[(size_t) k] * B[(size_t) kb];
            Ej += (double) B[(size_t) kb] * B[(size_t) kb];
        }
        corr[(size_t) (j + maxLag)] = Ej > 0.0 ? C / std::sqrt (Ej * E) : 0.0;
    }
    int best = 0;
    // Equal scores keep the most negative shift, so a B that is zero throughout returns -maxLag
    // with score 0 and atEdge set.
    for (int i = 1; i < (int) corr.size(); ++i)
        if (corr[(size_t) i] > corr[(size_t) best])
            best = i;
    m.score = corr[(size_t) best];
    const int lag = best - maxLag;
    m.atEdge = lag == -maxLag || lag == maxLag;
    m.lag = lag;
    if (! m.atEdge)
    {
        // The top of a parabola through three scores: with 0.6, 0.8 and 0.7, d is -0.3 and the lag
        // moves by +0.17 frame. A nearly flat top is left alone, since d would be too close to
        // zero to divide by.
        const double l = corr[(size_t) best - 1], r = corr[(size_t) best + 1];
        const double d = l - 2.0 * corr[(size_t) best] + r;
        if (d < -1e-9)
            m.lag = lag + 0.5 * (l - r) / d;
    }
    return m;
}

void Aligner::align (std::int64_t from, std::int64_t to, int depth, std::vector<Segment>& segments) const
{
    const std::int64_t hop = doubled.hop;
    if (depth < 2 && (double) (to - from) >= 1.4 * rate)
    {
        const std::int64_t mid = (from + to) / 2;
        const auto m1 = measureLag (doubled.detail, lead.detail, from / hop, mid / hop, maxLagFrames);
        const auto m2 = measureLag (doubled.detail, lead.detail, mid / hop, to / hop, maxLagFrames);
        // At 48000 Hz, lags of 10 and 3 frames lie 7 * 96 = 672 samples or 14 ms apart, which
        // passes the default 12 ms.
        const double apart = std::abs ((double) roundHalfAway (m1.lag * (double) hop - m2.lag * (double) hop)) * 1000.0 / rate;
        if (m1.score >= options.minCorrelation && m2.score >= options.minCorrelation && apart >= options.splitMs)
        {
            const auto& level = doubled.level;
            const std::int64_t frames = (std::int64_t) level.size();
            const std::int64_t t = from / hop, u = std::min (to / hop, frames);
            std::int64_t splitFrame = t;
            if (u > t)
            {
                std::vector<float> sorted (level.begin() + t, level.begin() + u);
                std::nth_element (sorted.begin(), sorted.begin() + (u - t) / 2, sorted.end());
                const double median = sorted[(size_t) ((u - t) / 2)];
                // Leaves out 30 % at each end, so neither part gets too short: of 700 frames, 210
                // to 489 are searched.
                const auto c = (std::int64_t) std::trunc ((double) (u - t) * 0.3);
                auto localMean = [&] (std::int64_t f) {
                    const auto lo = std::max<std::int64_t> (0, f - 7), hi = std::min<std::int64_t> (f + 8, frames);
                    double s = 0.0;
                    for (std::int64_t i = lo; i < hi; ++i)
                        s += level[(size_t) i];
                    return hi > lo ? s / (double) (hi - lo) : 0.0;
                };
                std::int64_t bestStart = -1, bestLength = 0, runStart = -1, quietest = t + c;
                double smallest = 0.0;
                bool first = true, previousQuiet = false;
                for (std::int64_t f = t + c; f <= u - c - 1; ++f)
                {
                    const double mean = localMean (f);
                    if (first || mean < smallest)
                    {
                        smallest = mean;
                        quietest = f;
                    }
                    const bool quiet = mean < 0.5 * median;
                    if (quiet && (first || ! previousQuiet))
                        runStart = f;
                    if (quiet && f - runStart + 1 > bestLength)
                    {
                        bestLength = f - runStart + 1;
                        bestStart = runStart;
                    }
                    previousQuiet = quiet;
                    first = false;
                }
                // The middle of the longest run under half the median level, so the cut falls in a
                // pause; without such a run, the quietest frame.
                splitFrame = bestStart >= 0 ? bestStart + bestLength / 2 : quietest;
            }
            const std::int64_t split = splitFrame * hop;
            align (from, split, depth + 1, segments);
            align (split, to, depth + 1, segments);
            return;
        }
    }
    const auto m = measureLag (doubled.detail, lead.detail, from / hop, to / hop, maxLagFrames);
    segments.push_back ({ from, to, m.lag * (double) hop, m.score, m.atEdge });
}
} // namespace vesk::brain::timing::detail
