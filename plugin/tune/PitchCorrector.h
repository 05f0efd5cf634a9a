#pragma once

#include <array>
#include <cstdint>

namespace vesk::tune
{
// Bit i set: the pitch class i semitones above the tonic is in the scale.
// Indexed by the "scale" parameter: Chromatic, Major, Minor, Harmonic Minor,
// Melodic Minor, Major Pentatonic, Minor Pentatonic, Blues, Dorian, Mixolydian.
inline constexpr std::array<std::uint32_t, 10> scaleMasks { 0xFFF, 0xAB5, 0x5AD, 0x9AD, 0xAAD,
                                                            0x295, 0x4A9, 0x4E9, 0x6AD, 0x6B5 };

// The one scale-membership test of the plug-in; scale indices are clamped to 0..9.
bool isScaleNote (int key, int scale, int note) noexcept;

// Turns a detected frequency into a target note of the key and scale and a
// smoothed correction in cents, hop by hop.
class PitchCorrector
{
public:
    struct Settings
    {
        int key = 0;
        int scale = 1;
        float detuneCents = 0.0f;
        float retuneMs = 20.0f;
        float humanize = 0.0f;
        float flexTune = 0.0f;
        int transpose = 0;
    };

    struct Output
    {
        bool valid = false;
        float cents = 0.0f;
        float ratio = 1.0f;
        float targetNote = 0.0f; // including transpose
    };

    static double midiFromHz (double hz, double detuneCents) noexcept;

    void prepare (double hopRate) noexcept;
    void reset() noexcept;
    void setSettings (const Settings& s) noexcept { settings = s; }
    const Settings& getSettings() const noexcept { return settings; }

    int nearestAllowedNote (double note) const noexcept;
    float effectiveRetuneMs() const noexcept;
    Output process (float hz, bool voiced) noexcept;

    double correctionCents() const noexcept { return correction; }
    int heldNote() const noexcept { return held; }

private:
    Settings settings;
    double hopSeconds = 1.0 / 375.0;
    double correction = 0.0;
    int held = -1;
    double heldTime = 0.0;
    double unvoicedTime = 0.0;
};
} // namespace vesk::tune
