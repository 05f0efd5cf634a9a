#pragma once

#include <array>
#include <cstddef>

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


// The pitch class of a pitch given in tempered semitones from A 440, read at
// `tuning` (semitones, -0.5 to 0.5); halves round away from zero.
int pitchClassOf (double semitonesFromA440, double tuning) noexcept;

// The harmonic pitch-class profile: a spectral peak may be any of the first
// `profileHarmonics` partials of a note, so it is credited to the pitch class
// of each fundamental it may belong to (a G peak to G, to the C a twelfth
// under it and to the E flat two octaves and a third under it), each step
// weighing `harmonicFalloff` of the one before, down to the lowest
// fundamental. The partials of one note then pile up on its own class, where
// the peak's class alone would hear a fifth for every note. The field's
// standard chroma for keys; both key readers build theirs with it.
inline constexpr int profileHarmonics = 6;
inline constexpr float harmonicFalloff = 0.6f;
inline constexpr double lowestFundamentalHz = 55.0;

// Adds one peak of `weight` at `semitonesFromA440` to `profile`; returns the
// weight added in all.
float addHarmonics (double semitonesFromA440, float weight, double tuning, Chroma& profile) noexcept;

// The chroma of one span of music (a beat, a bar) from the spectral peaks
// heard in it, each given in tempered semitones from A 440 with its weight.
// With `byHarmonics` a peak is credited as the harmonic pitch-class profile
// (addHarmonics) at `tuning`; without, to its own pitch class alone (at
// `tuning` too), as a quick chord read that needs no profile. `Value` is the
// caller's accumulator (its sums are the caller's figures to the last bit).
// Allocates nothing.
template <typename Value>
struct SpanChroma
{
    std::array<Value, 12> classes {}; // not normalised
    bool byHarmonics = true;
    double tuning = 0.0;

    void add (double semitonesFromA440, Value weight) noexcept
    {
        if (! byHarmonics)
        {
            classes[(size_t) pitchClassOf (semitonesFromA440, tuning)] += weight;
            return;
        }
        Chroma profile {};
        addHarmonics (semitonesFromA440, (float) weight, tuning, profile);
        for (size_t pc = 0; pc < 12; ++pc)
            classes[pc] += profile[pc];
    }

    // Sums to 1, or all 0.
    std::array<Value, 12> normalised() const noexcept
    {
        double sum = 0.0;
        for (Value v : classes)
            sum += v;
        std::array<Value, 12> out {};
        if (sum > 0.0)
            for (size_t pc = 0; pc < 12; ++pc)
                out[pc] = (Value) (classes[pc] / sum);
        return out;
    }
};

// The tuning of a set of peaks: the mean phase of each peak's distance from
// its nearest tempered note, weighted by its magnitude. A band tuned 35 cents
// sharp puts its notes near the border of two pitch classes; peaks scattered
// evenly round the semitone (noise) add up to little.
struct TuningPhasor
{
    double re = 0.0, im = 0.0, total = 0.0;

    void add (double semitonesFromA440, double magnitude) noexcept;
    // Semitones from A 440, -0.5 to 0.5 (0 with nothing added).
    double offset() const noexcept;
    // How much of the weight lies in one phase, 0 to 1.
    double agreement() const noexcept;
};

// The split of a spectrogram into its sustained and percussive parts by
// median filtering: a bin's level held over the frames around it against the
// level of the bins around it in its own frame. A drum hit comes and goes
// within a frame or two and spreads over frequency; a note holds and stays
// narrow. Over `splitFrames` frames (about 0.8 s at a 90 ms hop) and
// `splitBins` bins (about 90 Hz at 5 Hz a bin).
inline constexpr int splitFrames = 9, splitBins = 17;
// The spread level of each of `count` levels of one frame: the median of the
// splitBins levels around it, levels past either end read as 0. One sorted
// run slides up the frame; allocates nothing.
void spreadLevels (const float* levels, int count, float* spread) noexcept;
// In the ascending run sorted[0 ... n - 1], the value `out` (or, if it is not
// there, the last) gives way to `in`, and the run stays sorted.
void replaceSorted (float* sorted, int n, float out, float in) noexcept;
// The sustained part of a bin of `level`, from its held and its spread level
// (Wiener-like soft mask, the field's usual power 2).
inline float sustainedPart (float level, float held, float spread) noexcept
{
    const float h2 = held * held, p2 = spread * spread;
    return h2 + p2 > 0.0f ? level * h2 / (h2 + p2) : 0.0f;
}

// The 24 keys ranked by the profile fit of a chroma (its harmonic profile),
// in the order C major, C minor, C# major ...; ties keep the earlier key.
using KeyScores = std::array<float, 24>;
// Cues beside the fit, each counted its weight against the correlation (all
// zero when not measured):
// - `bass`, the chroma of the lowest notes: its share on each key's tonic;
// - `tonicTriads`, how long the music rests on each key's own tonic triad
//   (in the order above): its share;
// - `notes`, a chroma whose share off each key's scale (offScaleShare)
//   counts against the key: the profiles weigh a note the key lacks little
//   (a minor cadence's minor third against the parallel major, a riff's
//   flat seventh against the key a fourth above).
struct KeyCues
{
    Chroma bass {};
    float bassWeight = 0.0f;
    KeyScores tonicTriads {};
    float triadWeight = 0.0f;
    Chroma notes {};
    float scaleWeight = 0.0f;
};
struct RankedKey
{
    KeyMatch best;        // correlation: the profile fit alone
    float margin = 0.0f;  // the best key's score over the best other key's
    // The best key's score over the best of its close keys: its relative,
    // dominant, subdominant and parallel keys (a minor key's dominant major
    // too), which share all its notes but one or two.
    float closeMargin = 0.0f;
    KeyScores scores {};
};
RankedKey rankKeys (const Chroma& chroma, const KeyCues& cues = {}) noexcept;

// The share of a chroma's weight above its floor that lies off a key's scale
// (a minor key's holds its raised seventh too). Above the floor, since what
// drums leave spreads over every pitch class.
float offScaleShare (const Chroma& chroma, int tonic, Mode mode) noexcept;

// The index of a key in KeyScores, and the close keys of one.
inline constexpr int keyIndex (int tonic, Mode mode) noexcept
{
    return 2 * (((tonic % 12) + 12) % 12) + (mode == Mode::minor ? 1 : 0);
}
// A major key's last entry repeats its first.
std::array<int, 5> closeKeysOf (int tonic, Mode mode) noexcept;

// What a key reading's confidence is built from.
struct Evidence
{
    float fit = 0.0f;      // the profile's correlation with the chroma
    float margin = 0.0f;   // over the close keys (may be negative where another leads)
    float pitched = 1.0f;  // the sustained share of what sounds (1 when not measured)
    float movement = 1.0f; // how far the chroma moves (1 when not measured)
};

// A reader's confidence rule: each term rises linearly from its `none` to its
// `full`; the reading is as sure as the weaker of the fit and the margin
// allow, times the pitched share's and the movement's terms. The margin's
// term starts from `marginAtTie` (a tie names the key as a guess, never
// surely) and falls to 0 as far behind another key. Each reader names its own
// constants, fitted on the bench (fit-key-confidence.py).
struct ConfidenceRule
{
    float fitNone, fitFull;
    float marginAtTie, marginFull;
    float pitchedNone, pitchedFull;
    float movementFull;
};
float confidenceOf (const Evidence& evidence, const ConfidenceRule& rule) noexcept;
} // namespace vesk::dsp::keys
