#pragma once

#include <array>

namespace vesk::dsp::keys
{
// Pitch classes run 0 to 11 with 0 = C (MIDI note number modulo 12).
enum class Mode : int
{
    major = 1,
    minor = 2
};

struct KeyMatch
{
    int tonic = 0;
    Mode mode = Mode::major;
    float correlation = 0.0f; // -1 to 1
    float confidence = 0.0f;  // 0 to 1
};

struct KeyReading
{
    int tonic = 0;
    Mode mode = Mode::major;
    float confidence = 0.0f; // 0 to 1
};

// A key reading is acted on from this confidence (the key tools set it on the
// vocals' tuning, from the live estimate and the song analysis alike): a wrong
// key pulls every sung note towards the wrong scale, so a reading under it is
// only offered as a guess.
inline constexpr double sureConfidence = 0.6;

using Chroma = std::array<float, 12>;

// Krumhansl-Kessler probe-tone ratings, tonic at index 0.
inline constexpr Chroma majorProfile { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
inline constexpr Chroma minorProfile { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

// Pearson correlation of chroma[(rotation + i) mod 12] with profile[i]; 0 when
// either side has no variance.
float correlation (const Chroma& chroma, const Chroma& profile, int rotation) noexcept;

// The best of the 24 major and minor keys; ties keep the earlier key
// (C major, C minor, C# major, ...). A correlation of 0.5 or less gives no
// confidence, 0.9 or more full confidence.
KeyMatch bestKey (const Chroma& chroma) noexcept;

// How far the best key's correlation stands above every other key's, and
// the most confidence that margin allows. A progression its relative,
// dominant or parallel key fits nearly as well names none of them surely:
// a tie allows 0.4, a margin of 0.06 the callers' 0.6, 0.18 and more all.
float marginOverRivals (const Chroma& chroma, const KeyMatch& best) noexcept;
float confidenceForMargin (double margin) noexcept;
} // namespace vesk::dsp::keys
