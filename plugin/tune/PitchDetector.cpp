#include "plugin/tune/PitchDetector.h"

#include "dsp/KernelClones.h"
#include "plugin/tune/FreeBuffers.h"
#include "plugin/tune/PrefixSums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::tune
{
namespace
{
constexpr std::array<float, PitchDetector::thresholdCount> thresholdWeights {
    0.14149275f,    0.18196464f,   0.17345485f,    0.14515714f,     0.11239905f,
    0.082400285f,   0.057872321f,  0.039199047f,   0.025705567f,    0.016356757f,
    0.01011101f,    0.0060744034f, 0.0035462f,     0.0020105313f,   0.0011058782f,
    0.00058931427f, 0.00030370927f, 0.00015104069f, 0.000072296541f, 0.000033202883f,
};

constexpr std::array<float, 9> observationKernel { 0.0075973235f, 0.035993975f, 0.10934004f,
                                                   0.21296532f,   0.2659615f,   0.21296532f,
                                                   0.10934004f,   0.035993975f, 0.0075973235f };

constexpr int maxDips = 32;

#if defined(__GNUC__)
// The lanes live in registers inside one function; no vector crosses an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float FloatLanes __attribute__ ((vector_size (32)));
typedef int IntLanes __attribute__ ((vector_size (32)));
#endif

// The voiced neighbours j - W .. j + W of every bin j, in ascending order: a
// later neighbour wins only when strictly better. padded holds the voiced
// probabilities with W zeros before and after (never better: best starts at
// zero or above), weights the transition of each distance k + W. The voiced
// states' best predecessors (times stay) and the unvoiced states' (times
// leave) are found in the same pass over the neighbours; eight bins at a time
// keep their bests and origins in registers over all neighbours.
VESK_KERNEL_CLONES
void relaxNeighbours (const float* __restrict padded, const float* __restrict weights, float stay, float leave, int W, int n,
                      float* __restrict stayBest, int* __restrict stayFrom, float* __restrict leaveBest, int* __restrict leaveFrom) noexcept
{
    int j = 0;
#if defined(__GNUC__)
    for (; j + 8 <= n; j += 8)
    {
        FloatLanes s, l;
        IntLanes sf, lf, index;
        std::memcpy (&s, stayBest + j, sizeof s);
        std::memcpy (&sf, stayFrom + j, sizeof sf);
        std::memcpy (&l, leaveBest + j, sizeof l);
        std::memcpy (&lf, leaveFrom + j, sizeof lf);
        for (int k = 0; k < 8; ++k)
            index[k] = j + k - W;
        for (int k = 0; k <= 2 * W; ++k)
        {
            FloatLanes v;
            std::memcpy (&v, padded + j + k, sizeof v);
            v = v * weights[k];
            const FloatLanes a = v * stay, b = v * leave;
            const IntLanes betterStay = a > s, betterLeave = b > l;
            s = betterStay ? a : s;
            sf = betterStay ? index : sf;
            l = betterLeave ? b : l;
            lf = betterLeave ? index : lf;
            index += 1;
        }
        std::memcpy (stayBest + j, &s, sizeof s);
        std::memcpy (stayFrom + j, &sf, sizeof sf);
        std::memcpy (leaveBest + j, &l, sizeof l);
        std::memcpy (leaveFrom + j, &lf, sizeof lf);
    }
#endif
    for (; j < n; ++j)
        for (int k = 0; k <= 2 * W; ++k)
        {
            const float v = padded[j + k] * weights[k];
            const float a = v * stay, b = v * leave;
            if (a > stayBest[j])
            {
                stayBest[j] = a;
                stayFrom[j] = j + k - W;
            }
            if (b > leaveBest[j])
            {
                leaveBest[j] = b;
                leaveFrom[j] = j + k - W;
            }
        }
}

// The largest of v[max (0, j - r)] .. v[min (n - 1, j + r)] for every j, by
// doubling widths (1, 2, 4, ...), each pass over every bin at once; values are
// never negative, so zeros past the ends change nothing. Only v and r zeros
// either side are ever read.
void windowMaximum (const float* v, int n, int r, float* out) noexcept
{
    constexpr int pad = 64;
    std::array<float, PitchDetector::maxBins + 2 * pad> a, b;
    const int width = 2 * r + 1;
    if (n <= 0 || r > pad / 2 || n > PitchDetector::maxBins)
    {
        for (int j = 0; j < n; ++j)
        {
            float m = 0.0f;
            for (int i = std::max (0, j - r); i <= std::min (n - 1, j + r); ++i)
                m = std::max (m, v[i]);
            out[j] = m;
        }
        return;
    }
    // a[pad + i] = v[i]; after the passes a[k] holds the largest over [k, k + span)
    // for k in [first, last - span].
    const int first = pad - r, last = pad + n + r;
    std::fill (a.begin() + first, a.begin() + pad, 0.0f);
    std::copy (v, v + n, a.begin() + pad);
    std::fill (a.begin() + pad + n, a.begin() + last, 0.0f);
    float* from = a.data();
    float* to = b.data();
    int span = 1;
    while (2 * span <= width)
    {
        for (int k = first; k + 2 * span <= last; ++k)
            to[k] = std::max (from[k], from[k + span]);
        std::swap (from, to);
        span *= 2;
    }
    // Two overlapping spans cover the window [j - r, j + r].
    const int shift = width - span;
    for (int j = 0; j < n; ++j)
    {
        const int k = pad + j - r;
        out[j] = std::max (from[k], from[k + shift]);
    }
}
// d(tau) for tau in 1 .. T from the window's prefix energies and its
// autocorrelation (at lag tau in running[tau - 1]).
VESK_KERNEL_CLONES
void differenceFrom (const double* __restrict energy, const double* __restrict running, int T, float* __restrict difference) noexcept
{
    for (int tau = 1; tau <= T; ++tau)
    {
        const double d = energy[tau + T] - energy[tau] + energy[T] - 2.0 * running[tau - 1];
        difference[tau] = (float) std::max (0.0, d);
    }
}

// d(tau) over the mean of d(1) .. d(tau), 1 where that is nothing, for tau
// in first .. T.
VESK_KERNEL_CLONES
void normalise (const float* __restrict difference, const double* __restrict cumulative, int first, int T,
                float* __restrict normalised) noexcept
{
    for (int tau = first; tau <= T; ++tau)
    {
        const double c = cumulative[tau];
        const double safe = c > 0.0 ? c : 1.0;
        const auto n = (float) ((double) tau * (double) difference[tau] / safe);
        normalised[tau] = c > 0.0 ? n : 1.0f;
    }
}

// The lags in [from, to) where n has a dip under the threshold (not above the
// lag before, under the one after), ascending, at most limit of them; reads
// n[from - 1] .. n[to]. Eight lags are compared at once and only the dips'
// bits are walked.
VESK_KERNEL_CLONES
int findDips (const float* __restrict n, int from, int to, float threshold, int limit, int* __restrict dips) noexcept
{
    int count = 0;
    int tau = from;
#if defined(__GNUC__)
    FloatLanes under;
    for (int l = 0; l < 8; ++l)
        under[l] = threshold;
    const IntLanes weights { 1, 2, 4, 8, 16, 32, 64, 128 };
    for (; tau + 8 <= to && count < limit; tau += 8)
    {
        FloatLanes here, before, after;
        std::memcpy (&here, n + tau, sizeof here);
        std::memcpy (&before, n + tau - 1, sizeof before);
        std::memcpy (&after, n + tau + 1, sizeof after);
        const IntLanes w = (here < under) & (here <= before) & (here < after) & weights;
        auto bits = (unsigned) ((w[0] | w[1]) | (w[2] | w[3]) | (w[4] | w[5]) | (w[6] | w[7]));
        while (bits != 0 && count < limit)
        {
            dips[count++] = tau + __builtin_ctz (bits);
            bits &= bits - 1;
        }
    }
#endif
    for (; tau < to && count < limit; ++tau)
        if ((n[tau] < threshold) & (n[tau] <= n[tau - 1]) & (n[tau] < n[tau + 1]))
            dips[count++] = tau;
    return count;
}

// The largest of v[0, n), 0 for none; v holds no negatives. Eight running
// maxima side by side (the order of a maximum does not matter).
VESK_KERNEL_CLONES
float largestOf (const float* v, int n) noexcept
{
    float m = 0.0f;
    int i = 0;
#if defined(__GNUC__)
    FloatLanes lanes {};
    for (; i + 8 <= n; i += 8)
    {
        FloatLanes x;
        std::memcpy (&x, v + i, sizeof x);
        lanes = x > lanes ? x : lanes;
    }
    for (int l = 0; l < 8; ++l)
        m = std::max (m, lanes[l]);
#endif
    for (; i < n; ++i)
        m = std::max (m, v[i]);
    return m;
}

// The carried autocorrelation moved on by one hop (arrays apart, so it
// vectorises). The block sums are floats; running takes in exactly what the
// completed block's slot keeps, so what leaves later is what came in.
VESK_KERNEL_CLONES
void moveRunning (double* __restrict running, float* __restrict completed, float* __restrict leaving, const float* __restrict added,
                  const float* __restrict started, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const float s = started != nullptr ? started[k] : 0.0f;
        const float before = completed[k];
        const float after = before + added[k];
        completed[k] = after;
        running[k] += (((double) after - (double) before) + (double) s) - (double) leaving[k];
        leaving[k] = s; // its slot is the new last block's
    }
}

constexpr float voicedStay = 0.995f;
constexpr float voicingSwitch = 0.005f;
} // namespace

FrequencyRange frequencyRangeForInputType (int inputType) noexcept
{
    switch (inputType)
    {
        case 0: return { 150.0f, 1100.0f };
        case 1: return { 90.0f, 700.0f };
        case 2: return { 60.0f, 400.0f };
        case 3: return { 60.0f, 1500.0f };
        default: return { 30.0f, 400.0f };
    }
}

void PitchDetector::prepare (double sampleRate, int hop)
{
    factor = sampleRate > 150000.0 ? 4 : (sampleRate > 70000.0 ? 2 : 1);
    rate = sampleRate / factor;
    inputHop = hop;
    analysisHop = hop / factor;

    const int longest = (int) std::ceil (rate / 30.0);
    lagCapacity = longest + 2;
    bufferLength = 2 * longest + 4 + analysisHop;
    buffer.assign ((size_t) (bufferLength + slackHops * analysisHop), 0.0f);
    energy.assign ((size_t) bufferLength + 1, 0.0);
    difference.assign ((size_t) lagCapacity + 2, 0.0f);
    normalised.assign ((size_t) lagCapacity + 2, 0.0f);
    cumulative.assign ((size_t) lagCapacity + 2, 0.0);
    correlation.assign ((size_t) lagCapacity + 2, 0.0f);
    removed.assign ((size_t) lagCapacity + 2, 0.0f);
    added.assign ((size_t) lagCapacity + 2, 0.0f);
    running.assign ((size_t) lagCapacity + 2, 0.0);
    blockSlots = lagCapacity / std::max (1, analysisHop) + 2;
    blockSums.assign ((size_t) blockSlots * (size_t) (lagCapacity + 2), 0.0f);

    halfWidth = std::clamp ((int) std::lround (22000.0 / 20.0 * analysisHop / rate), 3, 15);
    for (int s = 0; s < thresholdCount; ++s)
        thresholds[(size_t) s] = 0.025f * (float) (s + 1);
    transition.assign ((size_t) halfWidth + 1, 0.0f);
    const float norm = (float) ((halfWidth + 1) * (halfWidth + 1));
    for (int k = 0; k <= halfWidth; ++k)
        transition[(size_t) k] = (float) (halfWidth + 1 - k) / norm;

    backPointers.assign (2 * 2 * maxBins, 0);
    setRange ({ 90.0f, 700.0f });
    reset();
}

void PitchDetector::release()
{
    freeBuffers (buffer, energy, difference, normalised, cumulative, correlation, removed, added, running, blockSums,
                 transition, backPointers);
}

void PitchDetector::setRange (FrequencyRange range) noexcept
{
    minLag = std::max (2, (int) std::floor (rate / range.high));
    maxLag = std::min ((int) std::ceil (rate / range.low), lagCapacity);
    windowLength = 2 * maxLag;
    fmin = range.low;
    const int h = (int) std::ceil (60.0 * std::log2 ((double) range.high / range.low));
    bins = h < 7 ? 8 : std::min (h, maxBins - 1) + 1;
    if (! buffer.empty())
        reset();
}

int PitchDetector::maximumDelay() const noexcept
{
    // A voiced result's delay shrinks as its lag grows, so the shortest lag gives
    // the longest; unvoiced results report the window's default delay.
    return factor * (analysisHop + std::max (maxLag, windowLength - (minLag + maxLag) / 2));
}

void PitchDetector::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    start = 0;
    voiced.fill (1.0f);
    unvoiced.fill (1.0f);
    for (auto& f : frames)
    {
        f.candidates.fill (Candidate {});
        f.count = 0;
    }
    current = 0;
    frameCount = 0;
    runningValid = false;
    pushesSinceAnalysis = 0;
}

void PitchDetector::push (const float* hop) noexcept
{
    ++pushesSinceAnalysis;
    // The window slides along the spare room and moves back to the front
    // only when that is used up.
    if ((size_t) (start + analysisHop + bufferLength) <= buffer.size())
        start += analysisHop;
    else
    {
        std::memmove (buffer.data(), buffer.data() + start + analysisHop, sizeof (float) * (size_t) (bufferLength - analysisHop));
        start = 0;
    }
    float* tail = buffer.data() + start + (bufferLength - analysisHop);
    if (factor == 1)
    {
        std::memcpy (tail, hop, sizeof (float) * (size_t) analysisHop);
        return;
    }
    const float scale = 1.0f / (float) factor;
    for (int i = 0; i < analysisHop; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < factor; ++k)
            sum += hop[i * factor + k];
        tail[i] = sum * scale;
    }
}

int PitchDetector::binOf (double hz) const noexcept
{
    return std::clamp ((int) std::lround (60.0 * std::log2 (hz / fmin)), 0, bins - 1);
}

double PitchDetector::hzOf (int bin) const noexcept
{
    return fmin * std::exp2 (bin / 60.0);
}

float PitchDetector::interpolatedLag (int lag) const noexcept
{
    if (lag >= 2 && lag < maxLag)
    {
        const float a = difference[(size_t) lag - 1], b = difference[(size_t) lag], c = difference[(size_t) lag + 1];
        const float curvature = a - 2.0f * b + c;
        if (curvature > 0.0f)
            return (float) lag + std::clamp ((a - c) * 0.5f / curvature, -1.0f, 1.0f);
    }
    return (float) lag;
}

VESK_KERNEL_CLONES_UNFUSED
void PitchDetector::computeDifference() noexcept
{
    const float* x = window();
    const int T = maxLag;
    prefixSums (x, windowLength, energy.data(), [] (float v) { return (double) v * v; });

    const int H = analysisHop;
    // Rows [mH, mH + H) of the window's first half, block m counted from the
    // oldest, whose sums sit in slot (oldestBlock + m) mod (q + 1).
    const int q = H > 0 ? T / H : 0, r = T - q * H;
    const auto slot = [&] (int m) { return blockSums.data() + (size_t) ((oldestBlock + m) % (q + 1)) * (size_t) (lagCapacity + 2); };
    if (dot != dotProduct)
    {
        for (int tau = 1; tau <= T; ++tau)
            running[(size_t) tau - 1] = dot (x, x + tau, T);
        runningValid = false;
    }
    else if (runningValid && pushesSinceAnalysis == 1 && H > 0 && H < T && q + 1 <= blockSlots && hopsSinceRefresh < refreshHops)
    {
        // The window moved on by one hop: block 0 left it, the partial last
        // block gets its remaining H - r rows, and a new last block its first r.
        float* leaving = slot (0);
        float* completed = slot (q);
        lagDotProducts (x + T - H, H - r, 1, T, added.data());
        if (r > 0)
            lagDotProducts (x + T - r, r, 1, T, removed.data());
        moveRunning (running.data(), completed, leaving, added.data(), r > 0 ? removed.data() : nullptr, T);
        oldestBlock = (oldestBlock + 1) % (q + 1);
        ++hopsSinceRefresh;
    }
    else
    {
        std::fill (running.begin(), running.begin() + T, 0.0);
        const bool blocks = H > 0 && H < T && q + 1 <= blockSlots;
        if (blocks)
        {
            oldestBlock = 0;
            for (int m = 0; m <= q; ++m)
            {
                float* sums = slot (m);
                const int rows = m < q ? H : r;
                if (rows > 0)
                    lagDotProducts (x + m * H, rows, 1, T, sums);
                else
                    std::fill (sums, sums + T, 0.0f);
                for (int k = 0; k < T; ++k)
                    running[(size_t) k] += (double) sums[k];
            }
        }
        else
        {
            lagDotProducts (x, T, 1, T, correlation.data());
            for (int k = 0; k < T; ++k)
                running[(size_t) k] = correlation[(size_t) k];
        }
        runningValid = blocks;
        hopsSinceRefresh = 0;
    }
    pushesSinceAnalysis = 0;

    difference[0] = 0.0f;
    differenceFrom (energy.data(), running.data(), T, difference.data());

    // The running sums first (a chain of additions), then the divisions, which
    // do not wait on each other and vectorise.
    normalised[0] = 1.0f;
    prefixSums (difference.data() + 1, T, cumulative.data(), [] (float v) { return (double) v; });
    // The search reads from the lag before the shortest on; below that the
    // quotients would be divided out for nothing.
    normalise (difference.data(), cumulative.data(), std::max (1, minLag - 1), T, normalised.data());
}

void PitchDetector::findCandidates (FrameCandidates& frame) noexcept
{
    frame.count = 0;
    std::array<int, maxDips> dips {};
    const int dipCount = findDips (normalised.data(), minLag, maxLag, thresholds.back(), maxDips, dips.data());

    for (int s = 0; s < thresholdCount; ++s)
    {
        int tau = -1;
        for (int d = 0; d < dipCount; ++d)
            if (normalised[(size_t) dips[(size_t) d]] < thresholds[(size_t) s])
            {
                tau = dips[(size_t) d];
                break;
            }
        if (tau < 0)
            continue;

        const float weight = thresholdWeights[(size_t) s];
        int match = -1;
        for (int c = 0; c < frame.count; ++c)
            if (std::abs ((int) std::lround (frame.candidates[(size_t) c].lag) - tau) <= 1)
                match = c;
        if (match >= 0)
        {
            frame.candidates[(size_t) match].probability += weight;
            continue;
        }
        if (frame.count >= maxCandidates)
            continue;

        auto& c = frame.candidates[(size_t) frame.count++];
        float lag = (float) tau;
        if (tau >= 2 && tau < maxLag)
        {
            const float a = difference[(size_t) tau - 1], b = difference[(size_t) tau], e = difference[(size_t) tau + 1];
            const float curvature = a - 2.0f * b + e;
            if (curvature > 0.0f)
                lag += std::clamp ((a - e) * 0.5f / curvature, -1.0f, 1.0f);
        }
        c.lag = lag;
        c.frequency = (float) (rate / lag);
        c.aperiodicity = normalised[(size_t) tau];
        c.bin = binOf (c.frequency);
        c.probability = weight;
    }
}

VESK_KERNEL_CLONES_UNFUSED
void PitchDetector::step (const FrameCandidates& frame, float voicedMass, bool silent) noexcept
{
    const int N = bins;
    const int W = halfWidth;
    const int W2 = 2 * W;

    for (int b = 0; b < N; ++b)
        observation[(size_t) b] = 0.0001f;
    for (int c = 0; c < frame.count; ++c)
    {
        const auto& cand = frame.candidates[(size_t) c];
        for (int k = -4; k <= 4; ++k)
        {
            const int b = cand.bin + k;
            if (b >= 0 && b < N)
                observation[(size_t) b] += cand.probability * observationKernel[(size_t) (k + 4)];
        }
    }
    const float u = silent ? 1.0f : std::max (0.000001f, 1.0f - voicedMass);
    const float unvoicedObservation = u / (float) N;
    const float spread = 1.0f / (float) (4 * W + 1);

    // The unvoiced predecessors of bin j are the window j - 2W .. j + 2W, the
    // same for the voiced and the unvoiced state. Only their best value counts:
    // a decision that comes from an unvoiced state is unvoiced whichever bin it
    // was, so the pointer just says "unvoiced" (N + j).
    const float toVoiced = voicingSwitch * spread, toUnvoiced = voicedStay * spread;
    // The products are monotonic, so the best of the scaled window is the
    // scaled best.
    windowMaximum (unvoiced.data(), N, W2, unvoicedBest.data());

    // The voiced predecessors, neighbour by neighbour in ascending order over
    // every bin at once (the loops over bins vectorise); a later candidate wins
    // only when strictly better, as in a scan per bin.
    constexpr int widest = 15; // the transition's half width is clamped to it
    std::array<float, maxBins + 2 * widest> padded {};
    std::array<float, 2 * widest + 1> weights {};
    std::copy (voiced.begin(), voiced.begin() + N, padded.begin() + W);
    for (int k = -W; k <= W; ++k)
        weights[(size_t) (k + W)] = transition[(size_t) std::abs (k)];

    std::uint16_t* pointers = backPointers.data() + (size_t) current * 2 * maxBins;
    for (int j = 0; j < N; ++j)
    {
        pathBest[(size_t) j] = 0.0f;
        pathFrom[(size_t) j] = j;
        const float value = unvoicedBest[(size_t) j] * toUnvoiced;
        leaveBest[(size_t) j] = value > 0.0f ? value : 0.0f;
        leaveFrom[(size_t) j] = N + j;
    }
    relaxNeighbours (padded.data(), weights.data(), voicedStay, voicingSwitch, W, N, pathBest.data(), pathFrom.data(), leaveBest.data(),
                     leaveFrom.data());
    // Selects rather than branches, so the loops over bins vectorise.
    for (int j = 0; j < N; ++j)
    {
        const float value = unvoicedBest[(size_t) j] * toVoiced;
        const float kept = pathBest[(size_t) j];
        const bool better = value > kept;
        const float best = better ? value : kept;
        const int from = better ? N + j : pathFrom[(size_t) j];
        newVoiced[(size_t) j] = best * observation[(size_t) j];
        pointers[j] = (std::uint16_t) from;
    }
    for (int j = 0; j < N; ++j)
    {
        newUnvoiced[(size_t) j] = leaveBest[(size_t) j] * unvoicedObservation;
        pointers[maxBins + j] = (std::uint16_t) leaveFrom[(size_t) j];
    }
    const float largest = std::max (largestOf (newVoiced.data(), N), largestOf (newUnvoiced.data(), N));

    const float scale = 1.0f / std::max (largest, 1e-30f);
    for (int j = 0; j < N; ++j)
    {
        voiced[(size_t) j] = newVoiced[(size_t) j] * scale;
        unvoiced[(size_t) j] = newUnvoiced[(size_t) j] * scale;
    }
}

PitchDetector::Result PitchDetector::analyse() noexcept
{
    const float* x = window();
    const int T = maxLag;
    const bool silent = sumOfSquares (x, T) / T < 0.000001;

    const int previous = current;
    current = (current + 1) % 2;
    auto& frame = frames[(size_t) current];
    frame.count = 0;
    frame.defaultDelay = T * factor;

    float voicedMass = 0.0f;
    if (! silent)
    {
        computeDifference();
        findCandidates (frame);
        float mass = 0.0f;
        for (int c = 0; c < frame.count; ++c)
            mass += frame.candidates[(size_t) c].probability;
        voicedMass = std::min (0.999f, mass);
    }
    step (frame, voicedMass, silent);
    ++frameCount;

    Result result;
    result.delay = factor * analysisHop + frame.defaultDelay;

    const int N = bins;
    const float maxVoiced = largestOf (voiced.data(), N), maxUnvoiced = largestOf (unvoiced.data(), N);
    // The best state is the first to reach the largest value, bins in order
    // and in each the voiced state before the unvoiced.
    const float bestValue = std::max (maxVoiced, maxUnvoiced);
    int bestState = 0;
    for (int j = 0; j < N; ++j)
    {
        if (voiced[(size_t) j] == bestValue)
        {
            bestState = j;
            break;
        }
        if (unvoiced[(size_t) j] == bestValue)
        {
            bestState = N + j;
            break;
        }
    }
    result.voicingProbability = maxVoiced / std::max (1e-20f, maxVoiced + maxUnvoiced);

    if (frameCount == 1)
        return result;

    // The decision is one hop late: the best state's predecessor.
    const std::uint16_t* pointers = backPointers.data() + (size_t) current * 2 * maxBins;
    const int predecessor = bestState < N ? pointers[bestState] : pointers[maxBins + bestState - N];
    const auto& before = frames[(size_t) previous];
    result.delay = factor * analysisHop + before.defaultDelay;
    if (predecessor >= N)
        return result;

    result.voiced = true;
    int chosen = -1, closest = 5;
    for (int c = 0; c < before.count; ++c)
    {
        const int distance = std::abs (before.candidates[(size_t) c].bin - predecessor);
        if (distance <= 4 && distance < closest)
        {
            closest = distance;
            chosen = c;
        }
    }
    if (chosen >= 0)
    {
        const auto& c = before.candidates[(size_t) chosen];
        result.frequency = c.frequency;
        result.confidence = std::clamp (1.0f - c.aperiodicity, 0.0f, 1.0f);
        result.delay = factor * (analysisHop + windowLength - ((int) std::lround (c.lag) + T) / 2);
    }
    else
    {
        result.frequency = (float) hzOf (predecessor);
        result.confidence = 0.3f;
    }
    return result;
}
} // namespace vesk::tune
