#include "dsp/Limiter.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp
{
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
        delay[c].assign (c < numChannels ? (size_t) lookAhead : 0, 0.0f);
    queueValues.assign ((size_t) window, 1.0f);
    queueStamps.assign ((size_t) window, 0);
    average.assign ((size_t) window, 1.0f);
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
        std::fill (d.begin(), d.end(), 0.0f);
    delayPos[0] = delayPos[1] = 0;
    truePeak.reset();
    queueHead = queueSize = 0;
    counter = 0;
    previousRequired = smoothed = 1.0f;
    restingRun = 0;
    std::fill (average.begin(), average.end(), 1.0f);
    averageSum = window;
    averagePos = 0;
    reportedReduction.store (0.0f, std::memory_order_relaxed);
}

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
    constexpr int chunk = 64;
    float peaks[2][chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        // When no interpolated point of the chunk can reach the threshold,
        // every required gain is 1 and the points need not be computed.
        float bound = 0.0f;
        for (int c = 0; c < channels; ++c)
            bound = std::max ({ bound, truePeak.historyPeak (c), TruePeakDetector::largestMagnitude (data[c] + start, count) });
        const bool underThreshold = bound * truePeak.gainBound() <= threshold;
        if (restingRun >= window && channels > 0)
        {
            // At rest for a whole window (the queue, the release and the
            // average all hold 1): with nothing to reduce in this chunk every
            // stage stays at 1 and only the delay runs.
            if (underThreshold)
            {
                const auto gain = static_cast<float> (averageSum / window);
                for (int c = 0; c < channels; ++c)
                {
                    for (int j = std::max (0, count - TruePeakDetector::ringSize); j < count; ++j)
                        truePeak.feed (c, data[c][start + j]);
                    float* line = delay[c].data();
                    int pos = delayPos[c];
                    for (int j = 0; j < count; ++j)
                    {
                        const float delayed = line[pos];
                        line[pos] = data[c][start + j];
                        data[c][start + j] = std::clamp (delayed * gain, -ceiling, ceiling);
                        if (++pos == lookAhead)
                            pos = 0;
                    }
                    delayPos[c] = pos;
                }
                // What count steps of required = 1 leave behind.
                counter += count;
                queueSize = 1;
                queueValues[(size_t) queueHead] = 1.0f;
                queueStamps[(size_t) queueHead] = counter - 1;
                averagePos = (int) ((averagePos + count) % window);
                restingRun += count;
                blockMinimum = std::min (blockMinimum, gain);
                continue;
            }
        }
        for (int c = 0; c < channels; ++c)
        {
            if (! underThreshold)
            {
                truePeak.process (c, data[c] + start, count, peaks[c]);
                continue;
            }
            for (int j = std::max (0, count - TruePeakDetector::ringSize); j < count; ++j)
                truePeak.feed (c, data[c][start + j]);
            std::fill (peaks[c], peaks[c] + count, 0.0f);
        }

        // The required gains of the chunk in passes that run as vectors, then
        // the recursions sample by sample, then the delay a run at a time.
        float required[chunk], limits[chunk], gains[chunk];
        for (int j = 0; j < count; ++j)
        {
            float peak = 0.0f;
            for (int c = 0; c < channels; ++c)
                peak = peak < peaks[c][j] ? peaks[c][j] : peak;
            required[j] = peak > threshold ? threshold / peak : 1.0f;
        }
        limits[0] = std::min (required[0], previousRequired);
        for (int j = 1; j < count; ++j)
            limits[j] = std::min (required[j], required[j - 1]);
        previousRequired = required[count - 1];

        const auto wrapped = [this] (int k) { return k >= window ? k - window : k; };
        for (int j = 0; j < count; ++j)
        {
            const float l = limits[j];
            // Sliding minimum: expire old entries at the head, drop larger ones
            // at the tail. The rings wrap by comparison: a division per step
            // would cost more than the rest of the loop.
            while (queueSize > 0 && queueStamps[(size_t) queueHead] <= counter - window)
            {
                if (++queueHead == window)
                    queueHead = 0;
                --queueSize;
            }
            while (queueSize > 0 && queueValues[(size_t) wrapped (queueHead + queueSize - 1)] >= l)
                --queueSize;
            const int tail = wrapped (queueHead + queueSize);
            queueValues[(size_t) tail] = l;
            queueStamps[(size_t) tail] = counter;
            ++queueSize;
            ++counter;
            const float minimum = queueValues[(size_t) queueHead];

            // Instant attack to the window minimum, 100 ms recovery towards 1.
            smoothed = std::min (1.0f - (1.0f - smoothed) * releaseCoeff, minimum);

            averageSum += smoothed - average[(size_t) averagePos];
            average[(size_t) averagePos] = smoothed;
            if (++averagePos == window)
                averagePos = 0;
            gains[j] = static_cast<float> (averageSum / window);
            blockMinimum = std::min (blockMinimum, gains[j]);
            restingRun = required[j] == 1.0f && l == 1.0f && smoothed == 1.0f ? restingRun + 1 : 0;
        }

        for (int c = 0; c < channels; ++c)
        {
            float* line = delay[c].data();
            float* x = data[c] + start;
            int pos = delayPos[c];
            for (int j = 0; j < count;)
            {
                // Each slot is read (the sample lookAhead back) before it takes the new one.
                const int run = std::min (count - j, lookAhead - pos);
                for (int k = 0; k < run; ++k)
                {
                    const float delayed = line[pos + k];
                    line[pos + k] = x[j + k];
                    x[j + k] = std::clamp (delayed * gains[j + k], -ceiling, ceiling);
                }
                j += run;
                pos += run;
                if (pos == lookAhead)
                    pos = 0;
            }
            delayPos[c] = pos;
        }
    }

    const float reduction = blockMinimum > 1e-5f ? std::max (0.0f, -20.0f * std::log10 (blockMinimum)) : 100.0f;
    reportedReduction.store (reduction, std::memory_order_relaxed);
}
} // namespace vesk::dsp
