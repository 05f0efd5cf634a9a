#pragma once

// Synthetic sung phrases for the brain's vocal tests: harmonic tones with
// vibrato at known onsets, optionally led by a breath of noise, on silence.

#include "testing/TuneSignals.h"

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
} // namespace vesk::testing
