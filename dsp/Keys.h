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

// A spectral peak: its frequency in Hz and its magnitude.
struct Peak
{
    float frequency = 0.0f;
    float magnitude = 0.0f;
};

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

// How much each of `count` peaks (in rising frequency) counts as a note of
// its own: 0 for the fifth partial of a lower peak at least half as strong,
// or of one whose second partial sounds too (a low string rings weaker than
// its partials), 1 otherwise. A fifth partial sounds the lower note's major
// third, which a minor chord does not hold (A minor's bass A rings a C
// sharp); it lies 14 cents under the tempered third, so a played third is
// told from it. The third partial is kept: it lies within 2 cents of the
// tempered fifth, and leaving it out drops played fifths (organs, brass).
// Allocates nothing.
void partialWeights (const Peak* peaks, int count, float* weights) noexcept;


// The best key of a chroma with a cue of its tonic beside the profile fit:
// the share of the bass (the chroma of the lowest notes, or of whatever
// roots the music rests on; all zero when not measured) on the tonic, counted
// `bassWeight` of the fit (the song analysis's `songBassWeight`). A key and its relative share their notes, and a key
// and its dominant all but one; the bass under the chords tells them apart.
// Ties keep the earlier key (C major, C minor, C# major ...). `margin` is how
// far the best key's score stands above the best other key's.
struct RankedKey
{
    KeyMatch best; // correlation: the profile fit alone
    float margin = 0.0f;
    KeyMatch rival; // the best other key
    float fitMargin = 0.0f; // the profile fit's alone over the rival's (may be negative)
    std::array<float, 24> scores {}; // what the keys were ranked by, in the order above
};
// `tonicChords` (C major, C minor, C# major ...; all zero when not measured)
// is how long the music rests on each key's own tonic triad, counted
// `chordWeight` of the fit: the chord a minor song dwells on is its i, not
// its relative's I or its parallel's I.
using KeyShares = std::array<float, 24>;
// On the bench's tune half a third or more of the song's bass cost more right
// readings than it won.
inline constexpr float songBassWeight = 0.1f;
RankedKey rankKeys (const Chroma& chroma, const Chroma& bass, float bassWeight = songBassWeight, const KeyShares& tonicChords = {}, float chordWeight = 0.0f) noexcept;

// The most confidence a margin over the rival keys allows. A progression its
// relative, dominant or parallel key fits nearly as well names none of them
// surely: a tie allows 0.4, a margin of 0.06 the callers' 0.6, 0.18 and more all.
float confidenceForMargin (double margin) noexcept;
} // namespace vesk::dsp::keys
