#pragma once

namespace vesk::dsp
{
// One normalised second-order section (a0 divided out). Designs follow the
// Audio EQ Cookbook; frequencies are clamped to [1 Hz, 0.49 x sample rate].
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    static BiquadCoefficients highPass (double sampleRate, double frequency, double q);
    static BiquadCoefficients bandPass (double sampleRate, double frequency, double q);
    static BiquadCoefficients peak (double sampleRate, double frequency, double q, double gainDb);
    static BiquadCoefficients lowShelf (double sampleRate, double frequency, double q, double gainDb);
    static BiquadCoefficients highShelf (double sampleRate, double frequency, double q, double gainDb);

    // The frequency every design (and every kernel's own redesign) really uses.
    static double clampFrequency (double sampleRate, double frequency) noexcept;
};

// Shelves are used with this Q throughout the kernels.
inline constexpr double shelfQ = 0.7071067811865476;
} // namespace vesk::dsp
