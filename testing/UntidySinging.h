#pragma once

// Sung takes whose notes miss their pitch by a different amount each, for the
// take review's tests and the accuracy bench: the detunes are known, so whether
// the take is in tune is known by construction.

#include "testing/SungPhrases.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vesk::testing
{
// Cents off for each of `count` notes: `cents` either way, as many sharp as flat
// (one more flat for an odd count), in an order the seed shuffles.
inline std::vector<double> eitherWay (size_t count, double cents, unsigned seed)
{
    std::vector<double> off;
    for (size_t k = 0; k < count; ++k)
        off.push_back (k % 2 == 0 ? -cents : cents);
    std::mt19937 rng (seed);
    std::shuffle (off.begin(), off.end(), rng);
    return off;
}

// Cents off drawn at random for each note, a normal spread of `sd` cents held
// within 45 either way (so every note stays nearest its own degree).
inline std::vector<double> scattered (size_t count, double sd, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> spread (0.0, sd);
    std::vector<double> off;
    for (size_t k = 0; k < count; ++k)
        off.push_back (sd > 0.0 ? std::clamp (spread (rng), -45.0, 45.0) : 0.0);
    return off;
}

// A take of syllables on the notes of `midi`, each `cents[k]` off its pitch and
// `beats[k]` long at `bpm` (lengths repeat), vowels cycling and a consonant
// before every third syllable, sung by `singer` from `atSeconds`.
inline void singUntidy (std::vector<float>& x, double rate, double atSeconds, double bpm, const std::vector<double>& midi,
                        const std::vector<double>& cents, const std::vector<double>& beats, const Singer& singer, unsigned seed = 7)
{
    static constexpr char vowels[] { 'a', 'e', 'o', 'i', 'u' };
    static constexpr char consonants[] { 't', 's', 'k', 'h' };
    std::vector<SungVowel> syllables;
    for (size_t k = 0; k < midi.size(); ++k)
        syllables.push_back ({ midi[k] + (k < cents.size() ? cents[k] : 0.0) / 100.0, beats[k % beats.size()] * 60.0 / bpm, vowels[k % 5],
                               k % 3 == 1 ? consonants[(k / 3) % 4] : (char) 0 });
    singTake (x, rate, atSeconds, syllables, singer, seed);
}
} // namespace vesk::testing
