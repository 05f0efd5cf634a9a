#pragma once

// Timelines and grids for the song analysis tests: rendered tones, chords,
// clicks and voices placed on the host timeline.

#include "brain/analysis/AnalysisTimeline.h"

#include "testing/TuneSignals.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace vesk::brain::analysis::testing
{
// Audio from `start`, covered throughout.
inline TimelineAudio covered (std::vector<float> samples, juce::int64 start = 0)
{
    TimelineAudio t;
    t.start = start;
    t.samples = std::move (samples);
    if (! t.samples.empty())
        t.covered = { { start, t.end() } };
    return t;
}

inline BarGrid grid (double sampleRate, double bpm, int num = 4, int den = 4, double origin = 0.0)
{
    BarGrid g;
    g.sampleRate = sampleRate;
    g.bpm = bpm;
    g.timeSigNum = num;
    g.timeSigDen = den;
    g.samplesPerBeat = sampleRate * 60.0 / bpm;
    g.barSamples = num * 4.0 / den * g.samplesPerBeat;
    g.origin = origin;
    return g;
}

// Adds a tone of a few harmonics (levels 1, 1/2, 1/3) into x over [from, to).
inline void addTone (std::vector<float>& x, double hz, double fs, size_t from, size_t to, float level, int harmonics = 3)
{
    for (size_t i = from; i < std::min (to, x.size()); ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (2.0 * std::numbers::pi * hz * h * (double) i / fs) / h;
        x[i] += (float) (level * v);
    }
}

inline double hzOfMidi (double midi)
{
    return 440.0 * std::exp2 ((midi - 69.0) / 12.0);
}

// Phrases of a sung-like sawtooth voice with formants: phrase k sounds from
// starts[k] for `seconds`, at `hz` with a gentle vibrato.
inline std::vector<float> voice (double fs, double totalSeconds, const std::vector<double>& starts, double seconds, double hz, float level)
{
    std::vector<float> out ((size_t) (totalSeconds * fs), 0.0f);
    auto phrase = vesk::tune::testing::render (vesk::tune::testing::Wave::sawtooth, vesk::tune::testing::vibrato (hz, 5.0, 25.0), fs, seconds, level);
    vesk::tune::testing::applyFormants (phrase, fs, 700.0, 1200.0);
    const auto fade = (size_t) (0.02 * fs);
    for (double s : starts)
    {
        const auto at = (size_t) (s * fs);
        for (size_t i = 0; i < phrase.size() && at + i < out.size(); ++i)
        {
            const float edge = (float) std::min ({ 1.0, (double) i / fade, (double) (phrase.size() - i) / fade });
            out[at + i] += phrase[i] * edge;
        }
    }
    return out;
}
} // namespace vesk::brain::analysis::testing
