#pragma once

// Synthetic sung phrases for the brain's vocal tests: harmonic tones with
// vibrato at known onsets, optionally led by a breath of noise, on silence.

#include "testing/TuneSignals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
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

// A sung take on words rather than a bare tone: each note is a syllable with its
// own vowel, the voice shaped by four resonances that glide from vowel to vowel,
// a consonant of noise leading the syllables that have one, the level dipping
// between syllables, and a pitch path with a singer's habits (a scoop into each
// note, vibrato after its start, a slow drift) or without them (a straight tone,
// or hard tuning: every note exactly on pitch, each step instant).
struct SungVowel
{
    double midi = 60.0;
    double seconds = 0.5;
    char vowel = 'a';     // a, e, i, o or u
    char consonant = 0;   // s, t, k or h (unvoiced), m, n, l or z (voiced) before the vowel; 0 for none
};

struct Singer
{
    bool male = false;
    double vibratoCents = 30.0;
    double vibratoHz = 5.5;
    double scoopCents = 40.0; // each note starts this far under its pitch and rises in about 50 ms
    double driftCents = 8.0;
    bool hardTuned = false;
    float level = 0.3f;       // peak of the take
};

inline Singer straightToneSinger (bool male = false)
{
    return { male, 0.0, 5.5, 0.0, 2.0, false, 0.3f };
}

inline Singer hardTunedSinger (bool male = false)
{
    return { male, 0.0, 5.5, 0.0, 0.0, true, 0.3f };
}

inline void singTake (std::vector<float>& x, double rate, double atSeconds, const std::vector<SungVowel>& syllables, const Singer& singer,
                      unsigned seed = 7)
{
    // Formant frequencies and bandwidths of the five vowels (adult voices).
    const auto formants = [&singer] (char vowel) {
        static constexpr std::array<std::array<double, 4>, 5> female { { { 850, 1220, 2810, 3800 },
                                                                          { 610, 2330, 2990, 4000 },
                                                                          { 310, 2790, 3310, 4200 },
                                                                          { 590, 920, 2710, 3800 },
                                                                          { 370, 950, 2670, 3800 } } };
        static constexpr std::array<std::array<double, 4>, 5> male { { { 730, 1090, 2440, 3400 },
                                                                        { 530, 1840, 2480, 3400 },
                                                                        { 270, 2290, 3010, 3500 },
                                                                        { 570, 840, 2410, 3300 },
                                                                        { 300, 870, 2240, 3300 } } };
        const size_t k = vowel == 'e' ? 1 : vowel == 'i' ? 2 : vowel == 'o' ? 3 : vowel == 'u' ? 4 : 0;
        return singer.male ? male[k] : female[k];
    };
    constexpr std::array<double, 4> bandwidths { 80.0, 100.0, 140.0, 180.0 };

    std::vector<double> starts;
    double total = 0.0;
    for (const auto& s : syllables)
    {
        starts.push_back (total);
        total += s.seconds;
    }
    const auto n = (size_t) (total * rate);
    std::vector<double> take (n, 0.0);
    std::mt19937 rng (seed);
    std::normal_distribution<double> white (0.0, 1.0);
    std::array<double, 4> y1 {}, y2 {}, a {}, b {}, c {};
    double phase = 0.0, hiss1 = 0.0;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        while (k + 1 < syllables.size() && t >= starts[k + 1])
            ++k;
        const auto& s = syllables[k];
        const double age = t - starts[k], left = s.seconds - age;

        double midi = s.midi;
        if (! singer.hardTuned)
        {
            midi -= singer.scoopCents / 100.0 * std::exp (-age / 0.025);
            midi += singer.vibratoCents / 100.0 * std::min (1.0, std::max (0.0, (age - 0.15) / 0.2)) * std::sin (2.0 * std::numbers::pi * singer.vibratoHz * t);
            midi += singer.driftCents / 100.0 * std::sin (2.0 * std::numbers::pi * 0.4 * t + 1.3 * (double) k);
        }
        const double f0 = 440.0 * std::exp2 ((midi - 69.0) / 12.0);

        // The consonant takes the start of the syllable; voicing rises after an
        // unvoiced one, and sounds softly through a voiced one.
        const bool voiced = s.consonant == 'm' || s.consonant == 'n' || s.consonant == 'l' || s.consonant == 'z';
        const double consonant = s.consonant == 's' || s.consonant == 'z' ? 0.09
                                 : s.consonant == 'h' || s.consonant == 'm'  ? 0.07
                                 : s.consonant == 'n'                        ? 0.06
                                 : s.consonant != 0                          ? 0.05
                                                                             : 0.0;
        const double rise = std::clamp ((age - consonant) / 0.03, 0.0, 1.0);
        const double voicing = (voiced ? 0.3 + 0.7 * rise : rise) * std::clamp (left / 0.05, 0.3, 1.0);
        double source = 0.0;
        const int harmonics = std::max (1, (int) (std::min (0.45 * rate, 5000.0) / f0));
        for (int h = 1; h <= harmonics; ++h)
            source += std::sin (h * phase) / h;
        phase += 2.0 * std::numbers::pi * f0 / rate;
        if (phase > 2.0 * std::numbers::pi)
            phase -= 2.0 * std::numbers::pi;
        source *= voicing;

        // Formants glide from the previous vowel over the first 70 ms, or through
        // a voiced consonant's murmur.
        if (i % 16 == 0)
        {
            const std::array<double, 4> murmur { 250.0, s.consonant == 'n' ? 1700.0 : 1100.0, 2300.0, 3300.0 };
            auto to = formants (s.vowel), from = formants (syllables[k > 0 ? k - 1 : 0].vowel);
            double mix = std::min (1.0, age / 0.07);
            if (voiced && age < consonant)
            {
                to = murmur;
                mix = std::min (1.0, age / 0.02);
            }
            else if (voiced)
            {
                from = murmur;
                mix = std::min (1.0, (age - consonant) / 0.05);
            }
            for (size_t f = 0; f < 4; ++f)
            {
                const double hz = from[f] + (to[f] - from[f]) * mix;
                const double r = std::exp (-std::numbers::pi * bandwidths[f] / rate);
                b[f] = 2.0 * r * std::cos (2.0 * std::numbers::pi * hz / rate);
                c[f] = -r * r;
                a[f] = 1.0 - b[f] - c[f];
            }
        }
        double v = source;
        if (s.consonant == 'h' && age < consonant + 0.02)
            v += 0.4 * white (rng) * (1.0 - voicing);
        for (size_t f = 0; f < 4; ++f)
        {
            const double out = a[f] * v + b[f] * y1[f] + c[f] * y2[f];
            y2[f] = y1[f];
            y1[f] = out;
            v = out;
        }
        // s, t, k and z are noise above the formants: a hiss, or a short burst.
        if (s.consonant != 0 && s.consonant != 'h' && (! voiced || s.consonant == 'z') && age < consonant)
        {
            const double noise = white (rng);
            const double high = noise - hiss1;
            hiss1 = noise;
            const double shape = s.consonant == 's' || s.consonant == 'z' ? std::min (1.0, age / 0.02) : std::exp (-age / 0.015);
            v += (s.consonant == 's' ? 0.25 : s.consonant == 'z' ? 0.12 : 0.5) * high * shape;
        }
        take[i] = v;
    }
    double peak = 0.0;
    for (double v : take)
        peak = std::max (peak, std::abs (v));
    const auto at = (size_t) std::llround (atSeconds * rate);
    const auto fade = (size_t) (0.01 * rate);
    for (size_t i = 0; i < n && at + i < x.size(); ++i)
    {
        const double edge = std::min ({ 1.0, (double) i / (double) fade, (double) (n - i) / (double) fade });
        x[at + i] += (float) (take[i] / std::max (peak, 1e-9) * singer.level * edge);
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
