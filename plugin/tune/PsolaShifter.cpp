#include "plugin/tune/PsolaShifter.h"

#include "dsp/KernelClones.h"
#include "plugin/tune/FreeBuffers.h"
#include "plugin/tune/PrefixSums.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vesk::tune
{
namespace
{
constexpr int maxPasses = 64;
constexpr int maxGrains = 64;

// The rising half of a raised cosine, 0.5 (1 - cos (pi u)) for u in [0, 1],
// read with linear interpolation: within 6e-7 of the cosine (below -120 dB),
// at a fraction of its cost per grain sample.
constexpr int riseSteps = 1024;
const std::array<float, riseSteps + 2> riseTable = [] {
    std::array<float, riseSteps + 2> t {};
    for (int i = 0; i <= riseSteps; ++i)
        t[(size_t) i] = (float) (0.5 * (1.0 - std::cos (std::numbers::pi * i / riseSteps)));
    t[(size_t) riseSteps + 1] = 1.0f;
    return t;
}();

inline float rise (double u) noexcept
{
    const double x = std::clamp (u, 0.0, 1.0) * riseSteps;
    const auto i = (int) x;
    const auto f = (float) (x - i);
    return riseTable[(size_t) i] + (riseTable[(size_t) i + 1] - riseTable[(size_t) i]) * f;
}

// Each offset's normalised correlation less a penalty for its distance from
// the expected mark; the offsets apart from each other, so the square roots
// and divisions overlap (a + i is exact in a double either way).
VESK_KERNEL_CLONES_UNFUSED
void scoreOffsets (const float* __restrict correlations, const double* __restrict energy, int width, int offsets, double a,
                   double expected, double tolerance, double referenceEnergy, double* __restrict scores) noexcept
{
    for (int i = 0; i < offsets; ++i)
    {
        const double c = correlations[i];
        const double e = energy[i + width] - energy[i];
        const double away = ((a + (double) i) - expected) / tolerance;
        scores[i] = c / std::sqrt ((e + 1e-12) * referenceEnergy) - 0.15 * away * away;
    }
}

// A grain's window at the offsets (first + k) - t from its mark, k in [0, n),
// n at most windowRun, first a whole number: rising over (rise0, rise1), whole
// up to fall0, falling to nothing at fall1. The positions in the table and
// the choices vectorise; only the table is read cell by cell.
constexpr int windowRun = 256;
VESK_KERNEL_CLONES_UNFUSED
void grainWindow (double first, double t, int n, double rise0, double rise1, double fall0, double fall1, double riseScale,
                  double fallScale, float* __restrict out) noexcept
{
    std::array<int, windowRun> index;
    std::array<float, windowRun> fraction, fixed, read;
    std::array<int, windowRun> ramp;
    for (int k = 0; k < n; ++k)
    {
        const double d = (first + (double) k) - t;
        const bool rising = d < rise1;
        const double u = rising ? (d - rise0) * riseScale : (fall1 - d) * fallScale;
        const double x = std::clamp (u, 0.0, 1.0) * riseSteps;
        const auto i = (int) x;
        index[(size_t) k] = i;
        fraction[(size_t) k] = (float) (x - i);
        // 0 before the rise and after the fall, 1 on the top; ramp marks the slopes.
        const bool before = d <= rise0, over = d > fall0, after = d >= fall1;
        fixed[(size_t) k] = rising ? 0.0f : (over ? 0.0f : 1.0f);
        ramp[(size_t) k] = rising ? ! before : (over & ! after);
    }
    for (int k = 0; k < n; ++k)
    {
        const auto i = (size_t) index[(size_t) k];
        read[(size_t) k] = riseTable[i] + (riseTable[i + 1] - riseTable[i]) * fraction[(size_t) k];
    }
    for (int k = 0; k < n; ++k)
        out[k] = ramp[(size_t) k] != 0 ? read[(size_t) k] : fixed[(size_t) k];
}

#if defined(__GNUC__)
// The lanes live in registers inside one function; no vector crosses an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float FloatLanes __attribute__ ((vector_size (32)));

inline FloatLanes loadLanes (const float* p) noexcept
{
    FloatLanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, FloatLanes v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}
#endif

// The output of a run of ring cells: where only pass-through grains (or
// none) fell, the input itself; elsewhere the grains' sum over their weight,
// topped up with input where the weight is under a half. Each cell is emptied
// for the ring's next turn. Eight cells at a time.
VESK_KERNEL_CLONES_UNFUSED
void readRun (const float* __restrict input, float* __restrict accumulator, float* __restrict weights, float* __restrict shiftedWeights,
              float* __restrict output, float* __restrict dry, int n) noexcept
{
    int k = 0;
#if defined(__GNUC__)
    const FloatLanes zero {}, half = zero + 0.5f;
    for (; k + 8 <= n; k += 8)
    {
        const FloatLanes x = loadLanes (input + k), a = loadLanes (accumulator + k), w = loadLanes (weights + k);
        const FloatLanes rest = half - w;
        const FloatLanes topUp = zero < rest ? rest : zero; // std::max (0, rest)
        const FloatLanes over = half < w ? w : half;        // std::max (0.5, w)
        const FloatLanes mixed = (topUp * x + a) / over;
        storeLanes (output + k, loadLanes (shiftedWeights + k) == zero ? x : mixed);
        storeLanes (dry + k, x);
        storeLanes (accumulator + k, zero);
        storeLanes (weights + k, zero);
        storeLanes (shiftedWeights + k, zero);
    }
#endif
    for (; k < n; ++k)
    {
        const float x = input[k];
        const float w = weights[k];
        output[k] = shiftedWeights[k] == 0.0f ? x : (std::max (0.0f, 0.5f - w) * x + accumulator[k]) / std::max (0.5f, w);
        dry[k] = x;
        accumulator[k] = weights[k] = shiftedWeights[k] = 0.0f;
    }
}

// A run of a grain read at its own speed: the cubic through taps[j] ..
// taps[j + 3] by the window added to each cell, and the window to its
// weights (shifted may be null: a pass-through grain). Eight cells at a time.
VESK_KERNEL_CLONES_UNFUSED
void addGrainRun (const float* __restrict taps, float c0, float c1, float c2, float c3, const float* __restrict window,
                  float* __restrict accumulator, float* __restrict weights, float* __restrict shifted, int n) noexcept
{
    int j = 0;
#if defined(__GNUC__)
    for (; j + 8 <= n; j += 8)
    {
        const FloatLanes sample = c0 * loadLanes (taps + j) + c1 * loadLanes (taps + j + 1) + c2 * loadLanes (taps + j + 2)
                                  + c3 * loadLanes (taps + j + 3);
        const FloatLanes w = loadLanes (window + j);
        storeLanes (accumulator + j, loadLanes (accumulator + j) + w * sample);
        storeLanes (weights + j, loadLanes (weights + j) + w);
        if (shifted != nullptr)
            storeLanes (shifted + j, loadLanes (shifted + j) + w);
    }
#endif
    for (; j < n; ++j)
    {
        const float sample = c0 * taps[j] + c1 * taps[j + 1] + c2 * taps[j + 2] + c3 * taps[j + 3];
        accumulator[j] += window[j] * sample;
        weights[j] += window[j];
        if (shifted != nullptr)
            shifted[j] += window[j];
    }
}

int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

void PsolaShifter::release()
{
    freeBuffers (inputRing, accumulator, weights, shiftedWeights, scores, correlations, reference, segment, segmentEnergy);
}

void PsolaShifter::prepare (double sampleRate, int hop)
{
    rate = sampleRate;
    hopSize = hop;
    latencySamples = (int) std::lround (0.02 * sampleRate);
    const int size = std::max (4096, nextPowerOfTwo (4 * latencySamples));
    mask = size - 1;
    inputRing.assign ((size_t) size, 0.0f);
    accumulator.assign ((size_t) size, 0.0f);
    weights.assign ((size_t) size, 0.0f);
    shiftedWeights.assign ((size_t) size, 0.0f);

    maxHalfWidth = (int) std::lround (0.005 * sampleRate);
    searchSpan = (int) std::ceil (sampleRate * 0.5 / 30.0) + 8;
    scores.assign ((size_t) searchSpan, 0.0);
    correlations.assign ((size_t) searchSpan, 0.0f);
    reference.assign ((size_t) (2 * maxHalfWidth + 2), 0.0f);
    segment.assign ((size_t) (2 * maxHalfWidth + searchSpan + 4), 0.0f);
    segmentEnergy.assign ((size_t) (2 * maxHalfWidth + searchSpan + 5), 0.0);
    reset();
}

void PsolaShifter::reset() noexcept
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (accumulator.begin(), accumulator.end(), 0.0f);
    std::fill (weights.begin(), weights.end(), 0.0f);
    std::fill (shiftedWeights.begin(), shiftedWeights.end(), 0.0f);
    writePosition = 0;
    readPosition = -latencySamples;
    frameCount = 0;
    newestFrame = -1;
    marks = 0;
    tracking = false;
    scanPosition = 0;
    restart = active = locked = false;
    lastLockedMark = firstMark = nextSynthesisMark = 0.0;
    formantInUse = formantRatio;
    grainCount = 0;
    fallKnown = false;
    fallStart = fallEnd = 0.0;
}

void PsolaShifter::setFormantShift (float semitones) noexcept
{
    formantRatio = std::exp2 ((double) semitones / 12.0);
}

void PsolaShifter::pushInput (const float* samples, int n) noexcept
{
    // In runs up to the ring's end: what the samples one by one would leave.
    for (int i = 0; i < n;)
    {
        const auto cell = (writePosition + i) & mask;
        const int run = (int) std::min ((std::int64_t) (n - i), mask + 1 - cell);
        std::copy_n (samples + i, run, inputRing.data() + cell);
        i += run;
    }
    writePosition += n;
}

void PsolaShifter::pullOutput (float* output, float* dry, int n) noexcept
{
    int k = 0;
    // Before the first input sample the dry signal is silence.
    for (; k < n && readPosition < 0; ++k)
    {
        const auto cell = (size_t) (readPosition & mask);
        const float a = accumulator[cell];
        const float w = weights[cell];
        output[k] = shiftedWeights[cell] == 0.0f ? 0.0f : (std::max (0.0f, 0.5f - w) * 0.0f + a) / std::max (0.5f, w);
        dry[k] = 0.0f;
        accumulator[cell] = weights[cell] = shiftedWeights[cell] = 0.0f;
        ++readPosition;
    }
    // Then in runs up to the ring's end.
    while (k < n)
    {
        const auto cell = (size_t) (readPosition & mask);
        const int run = (int) std::min ((std::int64_t) (n - k), mask + 1 - (std::int64_t) cell);
        readRun (inputRing.data() + cell, accumulator.data() + cell, weights.data() + cell, shiftedWeights.data() + cell, output + k,
                 dry + k, run);
        k += run;
        readPosition += run;
    }
}

void PsolaShifter::copyInput (std::int64_t from, int count, float* out) const noexcept
{
    const auto first = (std::size_t) (from & mask);
    const auto before = (std::size_t) std::min ((std::int64_t) count, mask + 1 - (std::int64_t) first);
    std::memcpy (out, inputRing.data() + first, sizeof (float) * before);
    std::memcpy (out + before, inputRing.data(), sizeof (float) * ((std::size_t) count - before));
}

void PsolaShifter::addFrame (const Frame& frame) noexcept
{
    newestFrame = (newestFrame + 1) % frameCapacity;
    frames[(size_t) newestFrame] = frame;
    frameCount = std::min (frameCount + 1, frameCapacity);
}

PsolaShifter::Lookup PsolaShifter::frameAt (std::int64_t position) const noexcept
{
    if (frameCount == 0)
        return { Frame { 0, 0.0f, 1.0f, false, false }, false };
    int index = newestFrame;
    for (int k = 0; k < frameCount; ++k)
    {
        index = (newestFrame - k + frameCapacity) % frameCapacity;
        if (frames[(size_t) index].position <= position)
            return { frames[(size_t) index], true };
    }
    return { frames[(size_t) index], true }; // all later: the oldest
}

bool PsolaShifter::wantsLock (const Frame& f) const noexcept
{
    return f.lock && std::abs (formantInUse - 1.0) < 0.002;
}

void PsolaShifter::addMark (double m) noexcept
{
    if (marks == markCapacity)
    {
        std::move (markPositions.begin() + 1, markPositions.end(), markPositions.begin());
        --marks;
    }
    markPositions[(size_t) marks++] = m;
}

double PsolaShifter::peakPosition (std::int64_t m, float sign) const noexcept
{
    const float a = sign * input (m - 1), b = sign * input (m), c = sign * input (m + 1);
    const float curvature = a - 2.0f * b + c;
    if (curvature < 0.0f)
        return std::clamp ((a - c) * 0.5f / curvature, -0.5f, 0.5f);
    return 0.0;
}

bool PsolaShifter::nextMark (double previous, double period, std::int64_t limit) noexcept
{
    const double expected = previous + period;
    const double tolerance = 0.25 * period;
    const auto a = (std::int64_t) std::floor (expected - tolerance);
    const auto b = std::min (a + searchSpan - 1, (std::int64_t) std::ceil (expected + tolerance));
    const int h = std::min (maxHalfWidth, (int) std::ceil (0.5 * period) + 1);
    if (b + h + 2 > limit)
        return false;

    const int width = 2 * h + 1;
    const std::int64_t centre = std::llround (previous);
    copyInput (centre - h, width, reference.data());
    const double referenceEnergy = 1e-12 + sumOfSquares (reference.data(), width);

    const int offsets = (int) (b - a) + 1;
    const int length = offsets - 1 + width;
    copyInput (a - h, length, segment.data());
    prefixSums (segment.data(), length, segmentEnergy.data(), [] (float v) { return (double) v * v; });

    // Eight offsets share each load of the reference; the swapped-in product,
    // when there is one, runs offset by offset.
    if (dot == dotProduct)
        crossDotProducts (reference.data(), segment.data(), width, offsets, correlations.data());
    else
        for (int i = 0; i < offsets; ++i)
            correlations[(size_t) i] = dot (reference.data(), segment.data() + i, width);
    scoreOffsets (correlations.data(), segmentEnergy.data(), width, offsets, (double) a, expected, tolerance, referenceEnergy,
                  scores.data());
    int best = 0;
    for (int i = 1; i < offsets; ++i)
        best = scores[(size_t) i] > scores[(size_t) best] ? i : best;

    double refinement = 0.0;
    if (best >= 1 && best < offsets - 1)
    {
        const double l = scores[(size_t) best - 1], m = scores[(size_t) best], r = scores[(size_t) best + 1];
        const double curvature = l - 2.0 * m + r;
        if (curvature < 0.0)
            refinement = std::clamp ((l - r) * 0.5 / curvature, -0.5, 0.5);
    }
    addMark ((double) (a + best) + (previous - (double) centre) + refinement);
    return true;
}

void PsolaShifter::findMarks (std::int64_t limit) noexcept
{
    for (int pass = 0; pass < maxPasses; ++pass)
    {
        if (! tracking)
        {
            const std::int64_t p = std::max (readPosition, scanPosition);
            scanPosition = p;
            if (p >= limit)
                return;
            const auto found = frameAt (p);
            if (! usable (found.frame))
            {
                scanPosition = p + hopSize;
                continue;
            }
            const auto span = (std::int64_t) std::ceil (found.frame.period);
            std::int64_t from = p;
            if (p + span >= limit)
            {
                // A period longer than the latency never fits ahead of the read
                // position: look for the first mark in the newest period instead.
                if (span < limit - readPosition - hopSize)
                    return;
                from = std::max (limit - span, marks > 0 ? (std::int64_t) markPositions[(size_t) marks - 1] + 2 : limit - span);
                if (from + span > limit || ! usable (frameAt (from).frame))
                    return;
            }

            std::int64_t loudest = from;
            float largest = -1.0f;
            for (std::int64_t i = from; i < from + span; ++i)
                if (std::abs (input (i)) > largest)
                {
                    largest = std::abs (input (i));
                    loudest = i;
                }
            const float sign = input (loudest) >= 0.0f ? 1.0f : -1.0f;
            const std::int64_t m = std::max (from + 1, loudest);
            const double mark = (double) m + peakPosition (m, sign);
            addMark (mark);
            tracking = true;
            restart = true;
            active = false;
            firstMark = mark;
            continue;
        }

        const double last = markPositions[(size_t) marks - 1];
        const auto found = frameAt ((std::int64_t) last);
        if (usable (found.frame))
        {
            if (! nextMark (last, found.frame.period, limit))
                return;
        }
        else
        {
            tracking = false;
            scanPosition = (std::int64_t) last + 1;
        }
    }
}

int PsolaShifter::firstMarkAfter (double after, double limit) const noexcept
{
    // Marks only ever grow (each is found past the one before), so the first
    // past after is found by halving, and any mark past limit before it would
    // put that one past limit too.
    const auto* first = markPositions.data();
    const auto* found = std::upper_bound (first, first + marks, after + 0.5);
    if (found == first + marks || *found > limit)
        return -1;
    return (int) (found - first);
}

float PsolaShifter::readInterpolated (double t) const noexcept
{
    const double base = std::floor (t);
    const auto k = (std::int64_t) base;
    const auto f = (float) (t - base);
    const float y0 = input (k - 1), y1 = input (k), y2 = input (k + 1), y3 = input (k + 2);
    return (((0.5f * (y3 - y0) + 1.5f * (y1 - y2)) * f + (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3)) * f + 0.5f * (y2 - y0)) * f
           + y1;
}

double PsolaShifter::chooseSource (double t, double period, double from, double to, double formant, double limit) const noexcept
{
    // The analysis mark nearest to t whose input will have arrived by the time
    // each output sample of the grain is read. Beyond the newest mark found so
    // far, marks are predicted a period apart: with periods longer than the
    // latency the mark under a grain is found only after the grain has begun.
    const double maxLead = (double) (latencySamples - hopSize - 3);
    const double lead = std::max (from * (formant - 1.0), to * (formant - 1.0));
    const auto fits = [&] (double s) { return s - t + lead <= maxLead && s + from * formant - 2.0 >= limit - (double) mask; };
    double best = 0.0, distance = -1.0;
    const auto consider = [&] (double s) {
        const double d = std::abs (s - t);
        if (fits (s) && (distance < 0.0 || d < distance))
        {
            best = s;
            distance = d;
        }
    };
    for (int i = 0; i < marks; ++i)
        consider (markPositions[(size_t) i]);
    if (marks > 0 && period >= 8.0)
        for (double s = markPositions[(size_t) marks - 1] + period; s <= t + period; s += period)
            consider (s);
    return distance < 0.0 ? -1.0 : best;
}

bool PsolaShifter::layGrain (const Grain& g) noexcept
{
    if (grainCount == grainCapacity)
        return false;
    Grain& slot = grains[(size_t) grainCount++];
    slot = g;
    slot.next = std::max (readPosition, (std::int64_t) std::ceil (g.t + g.rise0));
    slot.last = (std::int64_t) std::floor (g.t + g.fall1);
    slot.riseScale = g.rise1 > g.rise0 ? 1.0 / (g.rise1 - g.rise0) : 0.0;
    slot.fallScale = g.fall1 > g.fall0 ? 1.0 / (g.fall1 - g.fall0) : 0.0;
    return true;
}

void PsolaShifter::writeGrain (Grain& g, std::int64_t limit) noexcept
{
    std::int64_t i = std::max (g.next, readPosition);
    // Cells a whole ring ahead still hold output not yet read: those wait.
    const std::int64_t end = std::min (g.last, readPosition + mask);
    const auto windowAt = [&g] (double d) {
        if (d < g.rise1)
            return d <= g.rise0 ? 0.0f : rise ((d - g.rise0) * g.riseScale);
        if (d > g.fall0)
            return d >= g.fall1 ? 0.0f : rise ((g.fall1 - d) * g.fallScale);
        return 1.0f;
    };
    if (g.formant == 1.0)
    {
        // Read at the grain's own speed, every sample falls at the same
        // fraction between input samples: the cubic's four weights hold for
        // the whole grain.
        const double offset = g.source - g.t;
        const double whole = std::floor (offset);
        const auto base = (std::int64_t) whole;
        const auto f = (float) (offset - whole);
        const float c0 = ((-0.5f * f + 1.0f) * f - 0.5f) * f, c1 = (1.5f * f - 2.5f) * f * f + 1.0f;
        const float c2 = ((-1.5f * f + 2.0f) * f + 0.5f) * f, c3 = (0.5f * f - 0.5f) * f * f;
        const auto one = [&] (std::int64_t at) {
            const std::int64_t k = at + base;
            const float w = windowAt ((double) at - g.t);
            const float sample = c0 * input (k - 1) + c1 * input (k) + c2 * input (k + 1) + c3 * input (k + 2);
            const auto cell = (size_t) (at & mask);
            accumulator[cell] += w * sample;
            weights[cell] += w;
            if (! g.passThrough)
                shiftedWeights[cell] += w;
        };
        // A tap past the newest input written ends the grain for now. The
        // window is worked out sample by sample; the taps and cells are
        // summed in runs in which neither wraps round the ring.
        const std::int64_t stop = std::min (end, limit - 2 - base);
        std::array<float, windowRun> window;
        while (i <= stop)
        {
            const std::int64_t cell = i & mask, tap = (i + base - 1) & mask;
            const std::int64_t run = std::min ({ stop - i + 1, mask + 1 - cell, mask + 1 - tap - 3, (std::int64_t) window.size() });
            if (run <= 0)
            {
                one (i++);
                continue;
            }
            grainWindow ((double) i, g.t, (int) run, g.rise0, g.rise1, g.fall0, g.fall1, g.riseScale, g.fallScale, window.data());
            addGrainRun (inputRing.data() + tap, c0, c1, c2, c3, window.data(), accumulator.data() + cell, weights.data() + cell,
                         g.passThrough ? nullptr : shiftedWeights.data() + cell, (int) run);
            i += run;
        }
        g.next = i;
        return;
    }
    for (; i <= end; ++i)
    {
        const double d = (double) i - g.t;
        const double at = g.source + d * g.formant;
        if ((std::int64_t) std::floor (at) + 2 > limit)
            break;
        const float w = windowAt (d);
        const auto cell = (size_t) (i & mask);
        accumulator[cell] += w * readInterpolated (at);
        weights[cell] += w;
        if (! g.passThrough)
            shiftedWeights[cell] += w;
    }
    g.next = i;
}

void PsolaShifter::writeGrains (std::int64_t limit) noexcept
{
    int kept = 0;
    for (int k = 0; k < grainCount; ++k)
    {
        writeGrain (grains[(size_t) k], limit);
        if (grains[(size_t) k].next <= grains[(size_t) k].last)
            grains[(size_t) kept++] = grains[(size_t) k];
    }
    grainCount = kept;
}

void PsolaShifter::synthesise() noexcept
{
    const std::int64_t limit = writePosition - 1;
    findMarks (limit);
    writeGrains (limit);

    for (int grain = 0; grain < maxGrains; ++grain)
    {
        if (! active)
        {
            if (! restart)
                return;
            nextSynthesisMark = firstMark;
            restart = false;
            active = true;
            fallKnown = false;
            const auto start = frameAt ((std::int64_t) firstMark);
            locked = start.found && wantsLock (start.frame);
            lastLockedMark = firstMark;
        }

        if (locked)
        {
            const auto held = frameAt ((std::int64_t) lastLockedMark);
            if (! held.found || ! usable (held.frame))
            {
                active = locked = false;
                return;
            }
            if (! wantsLock (held.frame))
            {
                locked = false;
                nextSynthesisMark = lastLockedMark + held.frame.period / std::clamp (held.frame.ratio, 0.25f, 4.0f);
            }
            else
            {
                const int next = firstMarkAfter (lastLockedMark, (double) limit - (held.frame.period + 4.0));
                if (next < 0)
                    return;
                nextSynthesisMark = markPositions[(size_t) next];
            }
        }

        double t = nextSynthesisMark;
        const auto here = frameAt ((std::int64_t) t);
        if (! here.found || ! usable (here.frame))
        {
            active = locked = false;
            return;
        }
        const Frame& f = here.frame;
        const double q = formantInUse + (formantRatio - formantInUse) * 0.3;
        const double period = f.period;
        const float ratio = std::clamp (f.ratio, 0.25f, 4.0f);
        const double outputPeriod = period / ratio;
        const bool downward = ! locked && ratio < 1.0f && ! wantsLock (f);
        // Input that reaches the output later than a grain's own sample would be
        // too late: reads may run ahead of the output by this much at most.
        const double room = (double) (latencySamples - hopSize - 3);

        Grain main;
        main.formant = q;
        // Down-shift grains lie further apart than one input period. Each one
        // carries a single period: from shortly before its mark, where a voice's
        // period begins, to well before the next mark; reading past either
        // (into the neighbouring periods) would bring back the input pitch. It
        // meets the next grain in a short cross-fade, and where the two reaches
        // cannot span the spacing, pieces of the quiet later part of the period
        // fill the rest, so the sound never stops.
        const double fade = std::min (0.15 * period, 0.001 * rate);
        const double scale = 1.0 / std::max (1.0, q);
        const double tailReach = 0.8 * period * scale, headReach = 0.3 * period * scale;
        std::array<Grain, 6> fillers {};
        int fillerCount = 0;
        if (downward)
        {
            main.rise0 = fallKnown ? fallStart - t : -headReach;
            main.rise1 = fallKnown ? fallEnd - t : -headReach + fade;
            const double tail = tailReach - 0.5 * fade, head = headReach - 0.5 * fade; // cross-fade centres
            if (outputPeriod <= tail + head)
            {
                const double split = outputPeriod * tail / (tail + head);
                main.fall0 = split - 0.5 * fade;
                main.fall1 = split + 0.5 * fade;
            }
            else
            {
                main.fall0 = tail - 0.5 * fade;
                main.fall1 = tail + 0.5 * fade;
                const double gap = outputPeriod - tail - head;
                const double piece = std::max (fade, tailReach - headReach - fade);
                fillerCount = std::min ((int) fillers.size(), (int) std::ceil (gap / piece));
                const double length = gap / fillerCount;
                for (int k = 0; k < fillerCount; ++k)
                {
                    auto& g = fillers[(size_t) k];
                    g.formant = q;
                    g.t = t + tail + (k + 0.5) * length;
                    g.rise0 = -0.5 * length - 0.5 * fade;
                    g.rise1 = -0.5 * length + 0.5 * fade;
                    g.fall0 = 0.5 * length - 0.5 * fade;
                    g.fall1 = 0.5 * length + 0.5 * fade;
                }
            }
        }
        else
        {
            // Raised-cosine grains of two periods; a formant shift reads them
            // faster or slower, within what the latency lets arrive in time.
            double halfLength = std::max (outputPeriod, period);
            if (q > 1.0)
                halfLength = std::min (halfLength, (room - 0.5 * period) / (q - 1.0));
            else if (q < 1.0)
                halfLength = std::min (halfLength, (room - 0.5 * period) / (1.0 - q));
            const double flatTop = std::max (0.0, std::min (0.75 * halfLength, outputPeriod - halfLength));
            main.rise0 = -halfLength;
            main.rise1 = -flatTop;
            main.fall0 = flatTop;
            main.fall1 = halfLength;
        }

        // Lay the grain once all its input is there, or when its first sample
        // is about to be read, whichever comes first.
        const bool readable = t + std::max (main.fall1 * q, main.fall1) + 4.0 <= (double) limit;
        const bool due = t + main.rise0 < (double) (readPosition + hopSize);
        if (! readable && ! due)
            return;
        if (grainCount + 1 + fillerCount > grainCapacity)
            return;

        double source = t;
        if (! locked)
        {
            source = chooseSource (t, period, main.rise0, main.fall1, q, (double) limit);
            if (source < 0.0)
            {
                if (! due)
                    return;
                active = locked = false;
                return;
            }
            if (wantsLock (f) && std::abs (t - source) <= 0.05 * period)
            {
                locked = true;
                t = source;
            }
        }
        formantInUse = q;
        main.t = t;
        main.source = source;
        main.passThrough = locked && q == 1.0;
        layGrain (main);
        for (int k = 0; k < fillerCount; ++k)
        {
            auto& g = fillers[(size_t) k];
            g.source = source + 0.5 * (tailReach + headReach);
            layGrain (g);
        }
        writeGrains (limit);

        if (downward)
        {
            // The next grain rises where this one (or its last filler) falls.
            const double endFall0 = fillerCount > 0 ? fillers[(size_t) fillerCount - 1].t + fillers[(size_t) fillerCount - 1].fall0
                                                    : t + main.fall0;
            const double endFall1 = fillerCount > 0 ? fillers[(size_t) fillerCount - 1].t + fillers[(size_t) fillerCount - 1].fall1
                                                    : t + main.fall1;
            fallStart = endFall0;
            fallEnd = endFall1;
            fallKnown = true;
        }
        else
        {
            fallStart = t + main.fall0;
            fallEnd = t + main.fall1;
            fallKnown = true;
        }

        if (locked)
            lastLockedMark = t;
        else
            nextSynthesisMark = t + std::max (4.0, outputPeriod);
    }
}
} // namespace vesk::tune
