#include "plugin/tune/PsolaShifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::tune
{
namespace
{
constexpr int maxPasses = 64;
constexpr int maxGrains = 64;

int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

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
}

void PsolaShifter::setFormantShift (float semitones) noexcept
{
    formantRatio = std::exp2 ((double) semitones / 12.0);
}

void PsolaShifter::pushInput (const float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        inputRing[(size_t) ((writePosition + i) & mask)] = samples[i];
    writePosition += n;
}

void PsolaShifter::pullOutput (float* output, float* dry, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const auto cell = (size_t) (readPosition & mask);
        const float x = readPosition >= 0 ? inputRing[cell] : 0.0f;
        const float a = accumulator[cell];
        const float w = weights[cell];
        output[k] = shiftedWeights[cell] == 0.0f ? x : (std::max (0.0f, 0.5f - w) * x + a) / std::max (0.5f, w);
        dry[k] = x;
        accumulator[cell] = weights[cell] = shiftedWeights[cell] = 0.0f;
        ++readPosition;
    }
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
    double referenceEnergy = 1e-12;
    for (int k = 0; k < width; ++k)
    {
        reference[(size_t) k] = input (centre - h + k);
        referenceEnergy += (double) reference[(size_t) k] * reference[(size_t) k];
    }

    const int offsets = (int) (b - a) + 1;
    const int length = offsets - 1 + width;
    segmentEnergy[0] = 0.0;
    for (int k = 0; k < length; ++k)
    {
        segment[(size_t) k] = input (a - h + k);
        segmentEnergy[(size_t) k + 1] = segmentEnergy[(size_t) k] + (double) segment[(size_t) k] * segment[(size_t) k];
    }

    int best = 0;
    for (int i = 0; i < offsets; ++i)
    {
        const double c = dot (reference.data(), segment.data() + i, width);
        const double e = segmentEnergy[(size_t) (i + width)] - segmentEnergy[(size_t) i];
        const double away = ((double) (a + i) - expected) / tolerance;
        scores[(size_t) i] = c / std::sqrt ((e + 1e-12) * referenceEnergy) - 0.15 * away * away;
        if (scores[(size_t) i] > scores[(size_t) best])
            best = i;
    }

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
            if (p + span >= limit)
                return;

            std::int64_t loudest = p;
            float largest = -1.0f;
            for (std::int64_t i = p; i < p + span; ++i)
                if (std::abs (input (i)) > largest)
                {
                    largest = std::abs (input (i));
                    loudest = i;
                }
            const float sign = input (loudest) >= 0.0f ? 1.0f : -1.0f;
            const std::int64_t m = std::max (p + 1, loudest);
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

int PsolaShifter::nearestReadyMark (double target, double limit) const noexcept
{
    int best = -1;
    double distance = 0.0;
    for (int i = 0; i < marks && markPositions[(size_t) i] <= limit; ++i)
    {
        const double d = std::abs (markPositions[(size_t) i] - target);
        if (best < 0 || d < distance)
        {
            best = i;
            distance = d;
        }
    }
    return best;
}

int PsolaShifter::firstMarkAfter (double after, double limit) const noexcept
{
    for (int i = 0; i < marks; ++i)
    {
        const double m = markPositions[(size_t) i];
        if (m > limit)
            return -1;
        if (m > after + 0.5)
            return i;
    }
    return -1;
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

void PsolaShifter::placeGrain (double t, double source, double halfLength, double flatTop, double formant, bool passThrough) noexcept
{
    const auto first = std::max (readPosition, (std::int64_t) std::ceil (t - halfLength));
    const auto last = (std::int64_t) std::floor (t + halfLength);
    for (std::int64_t i = first; i <= last; ++i)
    {
        const double d = std::abs ((double) i - t);
        const float w = d <= flatTop ? 1.0f
                                     : (float) (0.5 * (1.0 + std::cos (std::numbers::pi * (d - flatTop) / (halfLength - flatTop))));
        const float sample = readInterpolated (source + ((double) i - t) * formant);
        const auto cell = (size_t) (i & mask);
        accumulator[cell] += w * sample;
        weights[cell] += w;
        if (! passThrough)
            shiftedWeights[cell] += w;
    }
}

void PsolaShifter::placeSpacedGrain (double t, double source, double halfLength, double flatTop, double formant, double spacing) noexcept
{
    // Raised-cosine window with a flat top; 0 from the half-length on.
    const auto window = [halfLength, flatTop] (double d) {
        if (d <= flatTop)
            return 1.0f;
        if (d >= halfLength)
            return 0.0f;
        return (float) (0.5 * (1.0 + std::cos (std::numbers::pi * (d - flatTop) / (halfLength - flatTop))));
    };
    // Down-shift grains lie further apart than they are wide. Where the flat top
    // cannot close the gap, the windows dip between grains; filling the dip with
    // the delayed input would bring back the original pitch, and normalising by
    // it would hand back the input itself. So after the grain's centre the weight
    // stays whole until the next grain's window (assumed like this one) takes
    // over, and the dip stays in the output as the grains' own envelope.
    const double reach = std::max (halfLength, spacing - flatTop);
    const auto first = std::max (readPosition, (std::int64_t) std::ceil (t - halfLength));
    const auto last = std::min (readPosition + mask, (std::int64_t) std::floor (t + reach));
    for (std::int64_t i = first; i <= last; ++i)
    {
        const double d = (double) i - t;
        const float w = window (std::abs (d));
        const auto cell = (size_t) (i & mask);
        if (w > 0.0f)
            accumulator[cell] += w * readInterpolated (source + d * formant);
        const float cover = d <= 0.0 ? w : std::max (w, 1.0f - window (spacing - d));
        weights[cell] += cover;
        shiftedWeights[cell] += cover;
    }
}

void PsolaShifter::synthesise() noexcept
{
    const std::int64_t limit = writePosition - 1;
    findMarks (limit);

    for (int grain = 0; grain < maxGrains; ++grain)
    {
        if (! active)
        {
            if (! restart)
                return;
            nextSynthesisMark = firstMark;
            restart = false;
            active = true;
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
        formantInUse += (formantRatio - formantInUse) * 0.3;
        const double period = f.period;
        const float ratio = std::clamp (f.ratio, 0.25f, 4.0f);
        const double outputPeriod = period / ratio;
        const double g = std::max (1.0, formantInUse);
        // A grain longer than two input periods carries several of them and, laid
        // near its own source, gives the input pitch back: down-shifts keep grains
        // of two input periods at the wider output spacing.
        const bool downward = ! locked && ratio < 1.0f && ! wantsLock (f);
        const double halfLength =
            std::min (downward ? period : std::max (outputPeriod, period), (latencySamples - hopSize - 8) / (2.0 * g));
        if (t + std::max (g * halfLength + 4.0, halfLength) > (double) limit)
            return;

        double source = t;
        if (! locked)
        {
            const int nearest = nearestReadyMark (t, (double) limit - (g * halfLength + 4.0));
            if (nearest < 0)
                return;
            source = markPositions[(size_t) nearest];
            if (wantsLock (f) && std::abs (t - source) <= 0.05 * period)
            {
                locked = true;
                t = source;
            }
        }

        const double flatTop = std::max (0.0, std::min (0.75 * halfLength, outputPeriod - halfLength));
        if (downward)
        {
            // Near an octave down the synthesis marks fall on every other analysis
            // mark; flat tops overlapping across the mark between them would hand
            // back the input. So the flat top shrinks to nothing at the octave and
            // is back to its full three quarters a quarter period to either side,
            // or wherever the grain stops short of that mark.
            const double shared = std::max (std::abs (outputPeriod - 2.0 * period), period - halfLength);
            placeSpacedGrain (t, source, halfLength, std::min (flatTop, 3.0 * shared), formantInUse, outputPeriod);
        }
        else
            placeGrain (t, source, halfLength, flatTop, formantInUse, locked && formantInUse == 1.0);

        if (locked)
            lastLockedMark = t;
        else
            nextSynthesisMark = t + std::max (4.0, outputPeriod);
    }
}
} // namespace vesk::tune
