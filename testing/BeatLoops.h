#pragma once

// Synthetic drum loops and sung syllables for the brain's rhythm tests and
// benchmarks: kick, snare and hat patterns on eighth notes at a known tempo and
// start, and tone bursts at known onsets on silence.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace vesk::testing
{
// Levels per eighth-note position of the bar (0 = no hit); the loop repeats the
// bar from startSeconds to the end.
struct DrumLoop
{
    double bpm = 120.0;
    double startSeconds = 0.0;
    double seconds = 16.0;
    int beatsPerBar = 4;
    std::vector<float> kick;  // one level per eighth of the bar
    std::vector<float> snare;
    std::vector<float> hat;
    float bedLevel = 0.0f; // steady noise under the hits, so quiet hits rise only a little
};

// Eighth-note times (seconds) of the loop's grid: position p of bar b.
inline double eighthTime (const DrumLoop& loop, long bar, int position)
{
    return loop.startSeconds + ((double) bar * loop.beatsPerBar + position / 2.0) * 60.0 / loop.bpm;
}

namespace detail
{
    constexpr double twoPi = 6.283185307179586;

    inline void addKick (std::vector<float>& out, std::size_t at, double rate, float level)
    {
        double phase = 0.0;
        const auto n = (std::size_t) (0.25 * rate);
        for (std::size_t i = 0; i < n && at + i < out.size(); ++i)
        {
            const double t = (double) i / rate;
            phase += twoPi * (50.0 + 70.0 * std::exp (-t / 0.03)) / rate;
            out[at + i] += level * (float) (std::exp (-t / 0.07) * std::sin (phase));
        }
    }

    inline void addSnare (std::vector<float>& out, std::size_t at, double rate, float level, std::mt19937& rng)
    {
        std::normal_distribution<float> noise (0.0f, 0.5f);
        const auto n = (std::size_t) (0.2 * rate);
        for (std::size_t i = 0; i < n && at + i < out.size(); ++i)
        {
            const double t = (double) i / rate;
            const double body = 0.5 * std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.04);
            out[at + i] += level * (float) (body + noise (rng) * std::exp (-t / 0.05));
        }
    }

    inline void addHat (std::vector<float>& out, std::size_t at, double rate, float level, std::mt19937& rng)
    {
        std::normal_distribution<float> noise (0.0f, 0.5f);
        float previous = 0.0f;
        const auto n = (std::size_t) (0.05 * rate);
        for (std::size_t i = 0; i < n && at + i < out.size(); ++i)
        {
            const float w = noise (rng);
            out[at + i] += level * (w - previous) * (float) std::exp (-(double) i / rate / 0.012);
            previous = w;
        }
    }
} // namespace detail

inline std::vector<float> drumLoop (const DrumLoop& loop, double rate, unsigned seed = 7)
{
    std::vector<float> out ((std::size_t) (loop.seconds * rate), 0.0f);
    std::mt19937 rng (seed);
    if (loop.bedLevel > 0.0f)
    {
        std::normal_distribution<float> noise (0.0f, loop.bedLevel);
        for (auto& x : out)
            x = noise (rng);
    }
    const int eighths = 2 * loop.beatsPerBar;
    auto level = [] (const std::vector<float>& pattern, int p) { return pattern.empty() ? 0.0f : pattern[(std::size_t) p % pattern.size()]; };
    for (long bar = 0;; ++bar)
    {
        if (eighthTime (loop, bar, 0) >= loop.seconds)
            break;
        for (int p = 0; p < eighths; ++p)
        {
            const double t = eighthTime (loop, bar, p);
            if (t >= loop.seconds)
                break;
            const auto at = (std::size_t) std::llround (t * rate);
            if (const float k = level (loop.kick, p); k > 0.0f)
                detail::addKick (out, at, rate, k);
            if (const float s = level (loop.snare, p); s > 0.0f)
                detail::addSnare (out, at, rate, s, rng);
            if (const float h = level (loop.hat, p); h > 0.0f)
                detail::addHat (out, at, rate, h, rng);
        }
    }
    return out;
}

// A short 1 kHz click on every beat from the start.
inline std::vector<float> clickTrack (double bpm, double rate, double seconds, double startSeconds = 0.0)
{
    std::vector<float> out ((std::size_t) (seconds * rate), 0.0f);
    for (double t = startSeconds; t < seconds; t += 60.0 / bpm)
    {
        const auto at = (std::size_t) std::llround (t * rate);
        for (std::size_t i = 0; i < (std::size_t) (0.02 * rate) && at + i < out.size(); ++i)
        {
            const double s = (double) i / rate;
            out[at + i] += 0.8f * (float) (std::sin (detail::twoPi * 1000.0 * s) * std::exp (-s / 0.004));
        }
    }
    return out;
}

// One sung syllable: a tone that rises from -60 dB over fadeInSeconds (2 ms by
// default; a few hundred ms make an onset too slow to read as a syllable start),
// holds, and dies away linearly over releaseSeconds.
struct SungSyllable
{
    double startSeconds = 0.0;
    double lengthSeconds = 0.1; // before the release
    double hz = 220.0;
    float level = 0.3f;
    double releaseSeconds = 0.005;
    double fadeInSeconds = 0.002;
};

inline std::vector<float> sungSyllables (const std::vector<SungSyllable>& syllables, double rate, double totalSeconds)
{
    std::vector<float> out ((std::size_t) (totalSeconds * rate), 0.0f);
    for (const auto& s : syllables)
    {
        const auto at = (std::size_t) std::llround (s.startSeconds * rate);
        const auto hold = (std::size_t) (s.lengthSeconds * rate);
        const auto release = (std::size_t) (s.releaseSeconds * rate);
        const auto fadeIn = std::max<std::size_t> (1, (std::size_t) (s.fadeInSeconds * rate));
        for (std::size_t i = 0; i < hold + release && at + i < out.size(); ++i)
        {
            double gain = i < fadeIn ? std::pow (10.0, -3.0 * (1.0 - (double) i / (double) fadeIn)) : 1.0;
            if (i >= hold)
                gain *= 1.0 - (double) (i - hold) / (double) release;
            // A few harmonics, so the voice has body in every band.
            const double t = (double) i / rate;
            const double wave = std::sin (detail::twoPi * s.hz * t) + 0.5 * std::sin (detail::twoPi * 2.0 * s.hz * t)
                                + 0.25 * std::sin (detail::twoPi * 3.0 * s.hz * t);
            out[at + i] += s.level * (float) (gain * wave / 1.75);
        }
    }
    return out;
}
} // namespace vesk::testing
