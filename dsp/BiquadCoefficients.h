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

    // What a design takes from frequency and Q alone, and from the gain alone:
    // a kernel redesigning as only one of them moves keeps the other. The
    // designs from these give exactly what the designs above give.
    struct Terms
    {
        double c = 1.0, s = 0.0, alpha = 0.0;
    };
    static Terms termsFor (double sampleRate, double frequency, double q) noexcept;
    static double amplitudeFor (double gainDb) noexcept;
    static BiquadCoefficients highPass (const Terms& t) noexcept;
    static BiquadCoefficients peak (const Terms& t, double amplitude) noexcept;
    static BiquadCoefficients lowShelf (const Terms& t, double amplitude) noexcept;
    static BiquadCoefficients highShelf (const Terms& t, double amplitude) noexcept;

    // The frequency every design (and every kernel's own redesign) really uses.
    static double clampFrequency (double sampleRate, double frequency) noexcept;
};

// Shelves are used with this Q throughout the kernels.
inline constexpr double shelfQ = 0.7071067811865476;
} // namespace vesk::dsp
