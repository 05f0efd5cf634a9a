#include "dsp/Limiter.h"

#include "dsp/KernelClones.h"

#include <algorithm>
#include <cmath>

// The vector type of the window's minima stays inside this file's loops.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace vesk::dsp
{
namespace
{
int roundUpToEight (int n) noexcept { return (n + 7) & ~7; }

// to[k] = min (from[k], from[k + span]) for k < n, n a multiple of eight.
inline void minimaOverSpan (const float* __restrict from, int span, int n, float* __restrict to) noexcept
{
#pragma GCC unroll 4
    for (int k = 0; k < n; k += 8)
        for (int l = 0; l < 8; ++l)
            to[k + l] = std::min (from[k + l], from[k + l + span]);
}

// to[j] = the minimum of from[j .. j + window - span] for j < n, n a multiple
// of eight, from holding minima over spans: the spans at 0, span, 2 span, ...
// and the last one at window - span together cover each window.
inline void minimaOverWindow (const float* __restrict from, int span, int window, int n, float* __restrict to) noexcept
{
#if defined(__GNUC__)
    // As one vector: the compiler leaves a loop of taps around eight lanes unvectorised.
    typedef float Eight __attribute__ ((vector_size (32)));
    const auto load = [from] (int k) {
        Eight v;
        __builtin_memcpy (&v, from + k, sizeof v);
        return v;
    };
    constexpr int lanes = 8, group = 8; // a whole chunk's minima stay in registers across the taps
    int j = 0;
    for (; j + lanes * group <= n; j += lanes * group)
    {
        Eight m[group];
#pragma GCC unroll 8
        for (int g = 0; g < group; ++g)
            m[g] = load (j + lanes * g + window - span);
        for (int t = 0; t + span < window; t += span)
#pragma GCC unroll 8
            for (int g = 0; g < group; ++g)
            {
                const Eight v = load (j + lanes * g + t);
                m[g] = v < m[g] ? v : m[g];
            }
        __builtin_memcpy (to + j, m, sizeof m);
    }
    for (; j < n; j += lanes)
    {
        Eight m = load (j + window - span);
        for (int t = 0; t + span < window; t += span)
        {
            const Eight v = load (j + t);
            m = v < m ? v : m;
        }
        __builtin_memcpy (to + j, &m, sizeof m);
    }
#else
    for (int j = 0; j < n; j += 8)
    {
        float m[8];
        for (int l = 0; l < 8; ++l)
            m[l] = from[j + window - span + l];
        for (int t = 0; t + span < window; t += span)
            for (int l = 0; l < 8; ++l)
                m[l] = std::min (m[l], from[j + t + l]);
        for (int l = 0; l < 8; ++l)
            to[j + l] = m[l];
    }
#endif
}

// The smallest of n gains, at most 1: eight running minima, so the loop runs
// as vectors rather than as one chain.
inline float lowestOf (const float* gains, int n) noexcept
{
    float lowest = 1.0f;
    int j = 0;
#if defined(__GNUC__)
    typedef float Eight __attribute__ ((vector_size (32)));
    Eight m = Eight {} + 1.0f;
    for (; j + 8 <= n; j += 8)
    {
        Eight g;
        __builtin_memcpy (&g, gains + j, sizeof g);
        m = g < m ? g : m;
    }
    for (int l = 0; l < 8; ++l)
        lowest = m[l] < lowest ? m[l] : lowest;
#endif
    for (; j < n; ++j)
        lowest = gains[j] < lowest ? gains[j] : lowest;
    return lowest;
}
} // namespace

void Limiter::prepare (double newSampleRate, int channels)
{
    sampleRate = newSampleRate;
    numChannels = std::clamp (channels, 0, 2);
    lookAhead = static_cast<int> (std::lround (0.0015 * sampleRate));
    if (lookAhead < 7)
        lookAhead = 6;
    window = lookAhead - 5;
    releaseCoeff = static_cast<float> (std::exp (-1.0 / (0.1 * sampleRate)));

    for (int c = 0; c < 2; ++c)
        delay[c].prepare (c < numChannels ? lookAhead : 0, 0.0f);
    history.prepare (window - 1, 1.0f);
    spans.assign (2 * (size_t) (window - 1 + chunk + slack), 1.0f);
    average.prepare (window, 1.0f);
    ceiling = defaultCeiling;
    ceilingDb = std::numeric_limits<float>::quiet_NaN();
    reset();
}

void Limiter::setCeilingDb (float db) noexcept
{
    if (db == ceilingDb)
        return;
    ceilingDb = db;
    ceiling = static_cast<float> (std::pow (10.0, static_cast<double> (db) * 0.05));
}

void Limiter::reset() noexcept
{
    for (auto& d : delay)
        d.reset (0.0f);
    truePeak.reset();
    // Every limit is at most 1, so ones stand in for the limits before the start.
    history.reset (1.0f);
    previousRequired = 1.0f;
    depth = 0.0f;
    restingRun = 0;
    average.reset (1.0f);
    averageSum = window;
    reportedReduction.store (0.0f, std::memory_order_relaxed);
}

VESK_KERNEL_CLONES
void Limiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (n < 1)
    {
        reportedReduction.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const int channels = std::min (numChannels, buffer.getNumChannels());
    float* data[2] = {};
    for (int c = 0; c < channels; ++c)
        data[c] = buffer.getWritePointer (c);

    const float threshold = ceiling * headroom;
    float blockMinimum = 1.0f;
    float peaks[2][chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        // A channel none of whose interpolated points can reach the threshold
        // needs no points: only the other's decide the required gains. When
        // neither can, every required gain is 1.
        bool interpolated[2] = { false, false };
        bool underThreshold = true;
        for (int c = 0; c < channels; ++c)
        {
            const float bound = std::max (truePeak.historyPeak (c), TruePeakDetector::largestMagnitude (data[c] + start, count));
            interpolated[c] = bound * truePeak.gainBound() > threshold;
            if (interpolated[c])
                truePeak.process (c, data[c] + start, count, peaks[c]);
            else
                truePeak.feedTail (c, data[c] + start, count);
            underThreshold = underThreshold && ! interpolated[c];
        }

        // The required gains of the chunk in passes that run as vectors, then
        // the recursions sample by sample, then the delay.
        float required[chunk], limits[chunk], gains[chunk];
        if (! underThreshold)
        {
            // Some channel was interpolated; one that was not stands in by the other.
            const float* first = interpolated[0] ? peaks[0] : peaks[1];
            const float* second = channels > 1 && interpolated[1] ? peaks[1] : first;
            int reached = 0;
            for (int j = 0; j < count; ++j)
            {
                const float peak = first[j] < second[j] ? second[j] : first[j];
                reached |= peak > threshold;
                required[j] = peak > threshold ? threshold / peak : 1.0f;
            }
            underThreshold = reached == 0;
        }
        // At rest for a whole window (the queue, the release and the average
        // all hold 1): with nothing to reduce in this chunk every stage stays
        // at 1 and only the delay runs. The history holds ones already and
        // takes only ones.
        if (underThreshold && restingRun >= window && channels > 0)
        {
            const auto gain = static_cast<float> (averageSum / window);
            for (int c = 0; c < channels; ++c)
                runDelay (c, data[c] + start, count, [gain] (int) { return gain; });
            restingRun += count;
            // Under a rounding step of 1 already: the rest leaves it at 0.
            depth = 0.0f;
            blockMinimum = std::min (blockMinimum, gain);
            continue;
        }
        if (underThreshold)
            std::fill (required, required + count, 1.0f);
        limits[0] = std::min (required[0], previousRequired);
        for (int j = 1; j < count; ++j)
            limits[j] = std::min (required[j], required[j - 1]);
        previousRequired = required[count - 1];

        // The minimum of each window by minima over spans of 2 and 4 samples,
        // each pass over the whole chunk at once, then spans that tile the
        // window, the last one overlapping. Exact, as minima are. (Spans of
        // 4 cost least: a further pass would cost more than the taps it saves.)
        const int older = window - 1, length = older + count;
        std::copy (limits, limits + count, history.data() + older);
        const float* from = history.data();
        float* rows[2] = { spans.data(), spans.data() + spans.size() / 2 };
        int span = 1, next = 0;
        float minima[chunk];
        // A few samples (tiny host blocks) scan their windows instead: the
        // passes cost about as much whatever the chunk's length.
        const bool scan = count < 8;
        for (int j = 0; scan && j < count; ++j)
        {
            float m[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
            int k = 0;
            for (; k + 4 <= window; k += 4)
                for (int l = 0; l < 4; ++l)
                    m[l] = std::min (m[l], from[j + k + l]);
            for (; k < window; ++k)
                m[0] = std::min (m[0], from[j + k]);
            minima[j] = std::min (std::min (m[0], m[1]), std::min (m[2], m[3]));
        }
        if (! scan)
        {
            while (2 * span <= window && span < 4)
            {
                // Entries k .. k + 2 span - 1 lie inside the length; the
                // passes run on to whole vectors, into the slack.
                minimaOverSpan (from, span, roundUpToEight (length - 2 * span + 1), rows[next]);
                from = rows[next];
                next = 1 - next;
                span *= 2;
            }
            minimaOverWindow (from, span, window, roundUpToEight (count), minima);
        }
        history.advance (count);

        // Instant attack to the window minimum, 100 ms recovery towards 1,
        // then the moving average, in one loop so their chains overlap. The
        // release runs on the depth 1 - s alone, so its chain is a multiply
        // and a maximum, and the depth decays towards 0 rather than sticking
        // a rounding step under 1, where the limiter could never rest. The
        // state stays in locals: stores to the members, which the compiler
        // must assume the levels may alias, would sit in the chains.
        double sums[chunk];
        float floors[chunk];
        for (int j = 0; j < count; ++j)
            floors[j] = 1.0f - minima[j];
        float t = depth;
        double sum = averageSum;
        const float release = releaseCoeff;
        float* levels = average.data();
#pragma GCC unroll 4
        for (int j = 0; j < count; ++j)
        {
            t = std::max (t * release, floors[j]);
            const float s = 1.0f - t;
            levels[window + j] = s;
            sum += s - levels[j];
            sums[j] = sum;
        }
        depth = t;
        averageSum = sum;
        // The run at rest goes on from the last sample that needed or held a reduction.
        int last = count - 1;
        while (last >= 0 && required[last] == 1.0f && limits[last] == 1.0f && levels[window + last] == 1.0f)
            --last;
        restingRun = last < 0 ? restingRun + count : count - 1 - last;
        average.advance (count);
        // The divisions apart from the recursion, where they run as vectors.
        for (int j = 0; j < count; ++j)
            gains[j] = static_cast<float> (sums[j] / window);
        blockMinimum = std::min (blockMinimum, lowestOf (gains, count));

        for (int c = 0; c < channels; ++c)
            runDelay (c, data[c] + start, count, [&gains] (int j) { return gains[j]; });
    }

    const float reduction = blockMinimum > 1e-5f ? std::max (0.0f, -20.0f * std::log10 (blockMinimum)) : 100.0f;
    reportedReduction.store (reduction, std::memory_order_relaxed);
}
} // namespace vesk::dsp
