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
    static constexpr int chunk = 64;
    // Room past the end of the rows, so every pass runs in whole vectors of
    // eight; what lies there is never read into a result.
    static constexpr int slack = 16;

    // The last `keep` values of a stream, then room for a chunk after them,
    // sliding along a buffer eight chunks longer: what is kept moves back to
    // the front once every eight chunks rather than every chunk.
    struct Line
    {
        std::vector<float> buffer;
        int start = 0, keep = 0;

        void prepare (int kept, float value)
        {
            keep = kept;
            buffer.assign ((size_t) (keep + 8 * chunk + slack), value);
            start = 0;
        }
        void reset (float value) noexcept
        {
            std::fill (buffer.begin(), buffer.end(), value);
            start = 0;
        }
        float* data() noexcept { return buffer.data() + start; }
        void advance (int count) noexcept
        {
            start += count;
            if (start > 7 * chunk)
            {
                std::copy (buffer.begin() + start, buffer.begin() + start + keep, buffer.begin());
                start = 0;
            }
        }
    };

    // Delays a chunk of one channel by the look-ahead, times gain(j) within
    // the ceiling. The line holds the look-ahead's samples, oldest first: the
    // chunk goes in behind them and the output is read from the front.
    template <typename Gain>
    void runDelay (int channel, float* __restrict x, int count, Gain gain) noexcept
    {
        float* __restrict line = delay[channel].data();
        std::copy (x, x + count, line + lookAhead);
        for (int j = 0; j < count; ++j)
            x[j] = std::clamp (line[j] * gain (j), -ceiling, ceiling);
        delay[channel].advance (count);
    }

    double sampleRate = 48000.0;
    int numChannels = 2;
    int lookAhead = 72, window = 67;
    float releaseCoeff = 0.0f;
    float ceiling = defaultCeiling;
    float ceilingDb = std::numeric_limits<float>::quiet_NaN(); // what ceiling was made from

    TruePeakDetector truePeak;
    Line delay[2];

    // The sliding minimum over the last `window` limits: the window - 1 before
    // a chunk, then the chunk's own, and two rows for the passes that take
    // minima over doubling spans.
    Line history;
    std::vector<float> spans;

    float previousRequired = 1.0f;
    float depth = 0.0f; // 1 minus the smoothed gain
    // Samples in a row that needed no reduction and left every stage at 1.
    std::int64_t restingRun = 0;

    // The moving average's levels: the window before a chunk, then the chunk's.
    Line average;
    double averageSum = 0.0;

    std::atomic<float> reportedReduction { 0.0f };
};
} // namespace vesk::dsp
