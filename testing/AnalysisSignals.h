#pragma once

// Timelines and grids for the song analysis tests: rendered tones, chords,
// clicks and voices placed on the host timeline.

#include "brain/analysis/AnalysisTimeline.h"

#include "testing/SungPhrases.h"
#include "testing/TuneSignals.h"

#include <cmath>
#include <numbers>
#include <random>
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

// Phrases of a sung voice on one pitch: phrase k sounds from starts[k] for
// `seconds`, syllables of half a second on changing vowels, each led by a
// consonant (each phrase from another vowel), at `hz` with a gentle vibrato, as
// loud as a sawtooth of `level` through two formants.
inline std::vector<float> voice (double fs, double totalSeconds, const std::vector<double>& starts, double seconds, double hz, float level)
{
    std::vector<float> out ((size_t) (totalSeconds * fs), 0.0f);
    auto tone = vesk::tune::testing::render (vesk::tune::testing::Wave::sawtooth, vesk::tune::testing::vibrato (hz, 5.0, 25.0), fs, seconds, level);
    vesk::tune::testing::applyFormants (tone, fs, 700.0, 1200.0);

    const double midi = 69.0 + 12.0 * std::log2 (hz / 440.0);
    const char* vowels = "aoieu";
    const char* leading = "tskh";
    double toneSquares = 0.0;
    for (float v : tone)
        toneSquares += (double) v * v;
    for (size_t p = 0; p < starts.size(); ++p)
    {
        std::vector<vesk::testing::SungVowel> syllables;
        for (int k = 0; k * 0.5 < seconds - 1e-9; ++k)
        {
            const auto v = (size_t) k + 2 * p;
            syllables.push_back ({ midi, std::min (0.5, seconds - k * 0.5), vowels[v % 5], leading[v % 4] });
        }
        std::vector<float> phrase ((size_t) (seconds * fs) + 1, 0.0f);
        vesk::testing::singTake (phrase, fs, 0.0, syllables, { false, 25.0, 5.0, 0.0, 0.0, false, 1.0f }, 7u + (unsigned) p);
        double phraseSquares = 0.0;
        for (float v : phrase)
            phraseSquares += (double) v * v;
        const auto gain = (float) std::sqrt (toneSquares / std::max (phraseSquares, 1e-12));
        const auto at = (size_t) (starts[p] * fs);
        for (size_t i = 0; i < phrase.size() && at + i < out.size(); ++i)
            out[at + i] += phrase[i] * gain;
    }
    return out;
}

// A drum loop at 120 bpm: kick and snare on alternate beats, hats on the eighths.
inline std::vector<float> drums (double fs, double seconds)
{
    std::vector<float> x ((size_t) (seconds * fs), 0.0f);
    std::mt19937 rng (3);
    std::normal_distribution<float> n (0.0f, 1.0f);
    const auto beat = (size_t) (fs * 0.5);
    for (size_t b = 0; b * beat < x.size(); ++b)
    {
        const auto at = b * beat;
        if (b % 2 == 0)
            for (size_t i = 0; i < (size_t) (0.2 * fs) && at + i < x.size(); ++i) // kick
                x[at + i] += 0.6f * (float) (std::sin (2.0 * std::numbers::pi * 55.0 * (double) i / fs) * std::exp (-(double) i / (0.05 * fs)));
        else
            for (size_t i = 0; i < (size_t) (0.12 * fs) && at + i < x.size(); ++i) // snare
                x[at + i] += 0.3f * n (rng) * (float) std::exp (-(double) i / (0.03 * fs));
        for (size_t h : { at, at + beat / 2 }) // hats
            for (size_t i = 0; i < (size_t) (0.02 * fs) && h + i < x.size(); ++i)
                x[h + i] += 0.1f * n (rng) * (float) std::exp (-(double) i / (0.005 * fs));
    }
    return x;
}
} // namespace vesk::brain::analysis::testing
