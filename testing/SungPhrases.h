#pragma once

// Synthetic sung phrases for the brain's vocal tests: harmonic tones with
// vibrato at known onsets, optionally led by a breath of noise, on silence.

#include "testing/TuneSignals.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vesk::testing
{
struct SungPhrase
{
    double startSeconds = 0.0;  // where the voice starts
    double lengthSeconds = 1.0;
    double hz = 220.0;
    double breathSeconds = 0.0; // noise right before the voice
    float level = 0.3f;
};

inline std::vector<float> sungPhrases (const std::vector<SungPhrase>& phrases, double rate, double totalSeconds, unsigned seed = 1)
{
    std::vector<float> out ((size_t) (totalSeconds * rate), 0.0f);
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    for (const auto& p : phrases)
    {
        const auto voice = vesk::tune::testing::render (vesk::tune::testing::Wave::sawtooth,
                                                        vesk::tune::testing::vibrato (p.hz, 5.5, 25.0), rate, p.lengthSeconds, p.level);
        const auto start = (size_t) std::llround (p.startSeconds * rate);
        const auto fade = (size_t) (0.01 * rate);
        for (size_t i = 0; i < voice.size() && start + i < out.size(); ++i)
        {
            const float ramp = std::min ({ 1.0f, (float) i / (float) fade, (float) (voice.size() - i) / (float) fade });
            out[start + i] += voice[i] * ramp;
        }
        const auto breath = (size_t) std::llround (p.breathSeconds * rate);
        for (size_t i = 0; i < breath && i < start; ++i)
            out[start - breath + i] += 0.03f * noise (rng);
    }
    return out;
}

// One sung line of held notes: note k at midi[k] (fractional for a detuned note)
// for seconds[k] (the last length repeats), a light vibrato, the phase running on
// across note changes, and 10 ms fades at both ends. Added into x from `at`.
inline void singLine (std::vector<float>& x, double rate, size_t at, const std::vector<double>& midi, const std::vector<double>& seconds,
                      float level = 0.3f, double vibratoCents = 15.0)
{
    std::vector<double> ends;
    double total = 0.0;
    for (size_t k = 0; k < midi.size(); ++k)
        ends.push_back (total += seconds[std::min (k, seconds.size() - 1)]);
    const auto curve = [&] (double t) {
        size_t k = 0;
        while (k + 1 < ends.size() && t >= ends[k])
            ++k;
        return 440.0 * std::exp2 ((midi[k] - 69.0) / 12.0 + vibratoCents / 1200.0 * std::sin (2.0 * 3.141592653589793 * 5.0 * t));
    };
    const auto line = vesk::tune::testing::render (vesk::tune::testing::Wave::sawtooth, curve, rate, total, level);
    const auto fade = (size_t) (0.01 * rate);
    for (size_t i = 0; i < line.size() && at + i < x.size(); ++i)
    {
        const float ramp = std::min ({ 1.0f, (float) i / (float) fade, (float) (line.size() - i) / (float) fade });
        x[at + i] += line[i] * ramp;
    }
}
} // namespace vesk::testing

namespace vesk::testing
{
// How a sung note reaches its pitch: gliding from the note before, scooping up
// from a semitone and a half under, or stepping straight there (hard-tuned).
enum class Approach
{
    glide,
    scoop,
    step,
};

struct SungNote
{
    double midi = 60.0;
    double startSeconds = 0.0;
    double seconds = 0.5;
};

// Sung vowels: a glottal source (harmonics falling at 12 dB an octave) through
// three formant resonances that move to each note's vowel over 40 ms, its pitch
// reaching each note as `approach` says over 70 ms from the note's start, with a
// vibrato of 20 cents that fades in once the note holds (none when stepping).
// Notes that touch are sung on one breath; the voice fades over 15 ms at a gap.
// A male voice has formants 15 % lower.
inline std::vector<float> sungVowels (const std::vector<SungNote>& notes, double rate, double totalSeconds, Approach approach,
                                      bool male = false, float level = 0.3f)
{
    constexpr double pi = 3.141592653589793;
    static const double vowels[][3] { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 530, 1840, 2480 }, { 570, 840, 2410 }, { 300, 870, 2240 } };
    const auto n = (size_t) std::llround (totalSeconds * rate);
    std::vector<float> out (n, 0.0f);
    const double approachSeconds = 0.07, formantSeconds = 0.04, fadeSeconds = 0.015;
    double phase = 0.0;
    double state[3][2] {};
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        // The note sounding now and the one before it, if it touched this one.
        int k = -1;
        for (int j = 0; j < (int) notes.size(); ++j)
            if (t >= notes[(size_t) j].startSeconds && t < notes[(size_t) j].startSeconds + notes[(size_t) j].seconds)
                k = j;
        if (k < 0)
        {
            for (auto& s : state)
                s[0] = s[1] = 0.0;
            continue;
        }
        const auto& note = notes[(size_t) k];
        const bool joined = k > 0 && notes[(size_t) k - 1].startSeconds + notes[(size_t) k - 1].seconds >= note.startSeconds - 1e-9;
        const double into = t - note.startSeconds, left = note.startSeconds + note.seconds - t;
        const double reach = std::min (1.0, into / approachSeconds);
        const double eased = 0.5 - 0.5 * std::cos (pi * reach);
        double midi = note.midi;
        if (approach == Approach::glide && joined)
            midi = notes[(size_t) k - 1].midi + (note.midi - notes[(size_t) k - 1].midi) * eased;
        else if (approach == Approach::scoop || (approach == Approach::glide && ! joined))
            midi = note.midi - 1.5 * (1.0 - eased);
        if (approach != Approach::step)
            midi += 0.2 * std::min (1.0, std::max (0.0, (into - 0.15) / 0.2)) * std::sin (2.0 * pi * 5.5 * t);
        const double f0 = 440.0 * std::exp2 ((midi - 69.0) / 12.0);

        double v = 0.0;
        const int harmonics = std::max (1, (int) (std::min (0.45 * rate, 8000.0) / f0));
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (h * phase) / ((double) h * h);
        phase += 2.0 * pi * f0 / rate;
        if (phase > 2.0 * pi)
            phase -= 2.0 * pi;

        // The vowel moves from the one before when the notes are joined.
        const auto& to = vowels[(size_t) k % 5];
        const auto& from = vowels[(size_t) (joined ? k - 1 : k) % 5];
        const double mix = std::min (1.0, into / formantSeconds);
        double y = v;
        for (int f = 0; f < 3; ++f)
        {
            const double hz = (from[f] + (to[f] - from[f]) * mix) * (male ? 0.85 : 1.0);
            const double r = std::exp (-pi * (60.0 + 0.05 * hz) / rate);
            const double a1 = -2.0 * r * std::cos (2.0 * pi * hz / rate), a2 = r * r;
            const double gain = 1.0 + a1 + a2; // unity at DC, so each resonance lifts its band
            const double o = gain * y - a1 * state[f][0] - a2 * state[f][1];
            state[f][1] = state[f][0];
            state[f][0] = o;
            y = o;
        }
        const bool joinedAfter = (size_t) k + 1 < notes.size() && note.startSeconds + note.seconds >= notes[(size_t) k + 1].startSeconds - 1e-9;
        double envelope = 1.0;
        if (! joined)
            envelope = std::min (envelope, into / fadeSeconds);
        if (! joinedAfter)
            envelope = std::min (envelope, left / fadeSeconds);
        out[i] = (float) (y * envelope);
    }
    const auto loudest = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    if (loudest != out.end() && *loudest != 0.0f)
    {
        const float gain = level / std::abs (*loudest);
        for (auto& v : out)
            v *= gain;
    }
    return out;
}
} // namespace vesk::testing
