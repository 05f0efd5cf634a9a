#pragma once

#include "dsp/TruePeakDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace vesk::dsp
{
// True-peak look-ahead limiter of the master: the gain needed to keep the
// interpolated peak 0.1 dB under the ceiling, held at the minimum over a window,
// released over 100 ms and smoothed by a moving average, applied to audio
// delayed by the look-ahead.
class Limiter
{
public:
    static constexpr float defaultCeiling = 0.8912509f; // -1 dB
    static constexpr float headroom = 0.9885531f;       // 0.1 dB under the ceiling

    void prepare (double sampleRate, int numChannels);
    void setCeilingDb (float db) noexcept;
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // Look-ahead L: the audio comes out exactly this many samples late.
    int getLatencySamples() const noexcept { return lookAhead; }
    int getWindowLength() const noexcept { return window; }
    float getCeiling() const noexcept { return ceiling; }

    // Largest gain reduction of the last block, dB, never negative.
    float getReductionDb() const noexcept { return reportedReduction.load (std::memory_order_relaxed); }

private:
    // Delays a run of one channel by the look-ahead, each sample read from
    // its slot before the new one takes it, times gain(j) within the ceiling.
    template <typename Gain>
    void runDelay (int channel, float* x, int count, Gain gain) noexcept
    {
        float* line = delay[channel].data();
        int pos = delayPos[channel];
        for (int j = 0; j < count;)
        {
            const int run = std::min (count - j, lookAhead - pos);
            for (int k = 0; k < run; ++k)
            {
                const float delayed = line[pos + k];
                line[pos + k] = x[j + k];
                x[j + k] = std::clamp (delayed * gain (j + k), -ceiling, ceiling);
            }
            j += run;
            pos += run;
            if (pos == lookAhead)
                pos = 0;
        }
        delayPos[channel] = pos;
    }

    double sampleRate = 48000.0;
    int numChannels = 2;
    int lookAhead = 72, window = 67;
    float releaseCoeff = 0.0f;
    float ceiling = defaultCeiling;
    float ceilingDb = std::numeric_limits<float>::quiet_NaN(); // what ceiling was made from

    TruePeakDetector truePeak;
    std::vector<float> delay[2];
    int delayPos[2] = {};

    static constexpr int chunk = 64;
    // The sliding minimum over the last `window` limits: the window - 1 before
    // a chunk, then the chunk's own, and a second row for the passes that
    // take minima over doubling spans.
    std::vector<float> history, spans;

    float previousRequired = 1.0f;
    float depth = 0.0f; // 1 minus the smoothed gain
    // Samples in a row that needed no reduction and left every stage at 1.
    std::int64_t restingRun = 0;

    std::vector<float> average;
    int averagePos = 0;
    double averageSum = 0.0;

    std::atomic<float> reportedReduction { 0.0f };
};
} // namespace vesk::dsp
