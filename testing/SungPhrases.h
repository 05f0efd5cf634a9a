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
