/*
 * Names the key of a chroma by correlating it with a major and a minor profile at each of the
 * twelve tonics, and prepares the spectral peaks such a chroma is built from. partialWeights drops
 * likely overtones, TuningPhasor averages how far peaks lie from tempered notes, and addHarmonics
 * credits a peak to the fundamentals it may belong to. rankKeys adds optional cues to the fit and
 * picks a winner, while confidenceOf weighs a reader's evidence into one figure. Running sums live
 * in the caller's TuningPhasor and profile.
 */
#include "dsp/Keys.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::dsp::keys
{
float correlation (const Chroma& chroma, const Chroma& profile, int rotation) noexcept
{
    // The rotation must not be negative: the remainder would be negative too, and cast to size_t
    // it would index far outside the chroma.
    double meanX = 0.0, meanY = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        meanX += chroma[(size_t) ((rotation + i) % 12)];
        meanY += profile[(size_t) i];
    }
    meanX /= 12.0;
    meanY /= 12.0;

    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        const double dx = chroma[(size_t) ((rotation + i) % 12)] - meanX;
        const double dy = profile[(size_t) i] - meanY;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }

    // Negated comparisons also catch a NaN sum, which would pass a plain test for zero.
    if (! (sxx > 0.0) || ! (syy > 0.0))
        return 0.0f;
    return (float) (sxy / std::sqrt (sxx * syy));
}

KeyMatch bestKey (const Chroma& chroma) noexcept
{
    // Default cues carry zero weights, so every score is the bare correlation.
    return rankKeys (chroma, {}).best;
}

namespace
{
// The strongest of the peaks below `limit` within `tolerance` (a share) of
// `hz`; 0 when there is none. Peaks rise in frequency.
float peakNear (const Peak* peaks, int limit, float hz, float tolerance) noexcept
{
    // The binary search relies on the peaks rising in frequency; it lands on the first one inside
    // the band, and the loop stops at the first one above it.
    const auto* from = std::lower_bound (peaks, peaks + limit, hz * (1.0f - tolerance), [] (const Peak& p, float f) { return p.frequency < f; });
    float strongest = 0.0f;
    for (const auto* p = from; p < peaks + limit && p->frequency <= hz * (1.0f + tolerance); ++p)
        strongest = std::max (strongest, p->magnitude);
    return strongest;
}
} // namespace

void partialWeights (const Peak* peaks, int count, float* weights) noexcept
{
    // Within 7 cents of the partial, half its distance from the tempered
    // third; the lower note's second partial within 20 cents.
    constexpr float tolerance = 0.004f;
    for (int i = 0; i < count; ++i)
    {
        // For a peak at 550 Hz the lower note would be at 110 Hz. If that one has under half the
        // peak's magnitude, a peak near 220 Hz still confirms it. Passing i as the limit keeps the
        // search below the peak itself.
        const float f = peaks[i].frequency / 5.0f;
        const float lower = peakNear (peaks, i, f, tolerance);
        const bool partial = lower > 0.0f && (lower >= 0.5f * peaks[i].magnitude || peakNear (peaks, i, 2.0f * f, 0.012f) > 0.0f);
        weights[i] = partial ? 0.0f : 1.0f;
    }
}

int pitchClassOf (double semitonesFromA440, double tuning) noexcept
{
    // A is pitch class 9, hence the offset. Ten semitones under A 440 gives n = -1, which the
    // second modulo brings to 11, a B.
    const auto n = (long) std::round (semitonesFromA440 - tuning) + 9;
    return (int) (((n % 12) + 12) % 12);
}

float addHarmonics (double semitonesFromA440, float weight, double tuning, Chroma& profile) noexcept
{
    // 12 log2 (55 / 440): the lowest fundamental, in semitones from A 440.
    static const double lowest = 12.0 * std::log2 (lowestFundamentalHz / 440.0);
    float added = 0.0f, w = weight;
    for (int h = 1; h <= profileHarmonics; ++h, w *= harmonicFalloff)
    {
        // Fundamentals fall as h grows, so the first one under the limit ends the loop. A peak at
        // A 440 of weight 1 gives A 1 + 0.6 + 0.216, D 0.36 + 0.078 and F 0.13, about 2.38 in all.
        const double fundamental = semitonesFromA440 - 12.0 * std::log2 ((double) h);
        if (fundamental < lowest)
            break;
        profile[(size_t) pitchClassOf (fundamental, tuning)] += w;
        added += w;
    }
    return added;
}

void TuningPhasor::add (double semitonesFromA440, double magnitude) noexcept
{
    // One semitone maps to a full turn, so both edges of the range meet. Peaks at 0.45 and -0.45
    // average to half a semitone off, where a plain mean would say 0.
    const double x = semitonesFromA440 - std::round (semitonesFromA440);
    re += magnitude * std::cos (2.0 * std::numbers::pi * x);
    im += magnitude * std::sin (2.0 * std::numbers::pi * x);
    total += magnitude;
}

double TuningPhasor::offset() const noexcept
{
    return total > 0.0 ? std::atan2 (im, re) / (2.0 * std::numbers::pi) : 0.0;
}

double TuningPhasor::agreement() const noexcept
{
    // Peaks in one phase add up to the full total; two equal ones half a semitone apart cancel to
    // 0.
    return total > 0.0 ? std::hypot (re, im) / total : 0.0;
}

void replaceSorted (float* sorted, int n, float out, float in) noexcept
{
    // Needs n of at least 1, as a slot is written in any case. The search stops at the last slot
    // when no value matches.
    int i = 0;
    while (i < n - 1 && ! (sorted[i] == out))
        ++i;
    // At most one of the two loops moves anything. In {1, 3, 5, 7}, replacing 3 by 6 shifts the 5
    // down and gives {1, 5, 6, 7}.
    while (i + 1 < n && sorted[i + 1] < in)
    {
        sorted[i] = sorted[i + 1];
        ++i;
    }
    while (i > 0 && sorted[i - 1] > in)
    {
        sorted[i] = sorted[i - 1];
        --i;
    }
    sorted[i] = in;
}

void spreadLevels (const float* levels, int count, float* spread) noexcept
{
    // The first window covers bins -8 to 8, so its lower eight entries stay 0. The output must not
    // share memory with the levels, since a bin is read again when it leaves the window, nine
    // steps after its own output was written.
    constexpr int half = splitBins / 2;
    std::array<float, splitBins> run {};
    for (int d = half; d < splitBins; ++d)
        run[(size_t) d] = d - half < count ? levels[d - half] : 0.0f;
    std::sort (run.begin(), run.end());
    for (int b = 0; b < count; ++b)
    {
        if (b > 0)
        {
            const int leaving = b - 1 - half, entering = b + half;
            replaceSorted (run.data(), splitBins, leaving >= 0 ? levels[leaving] : 0.0f, entering < count ? levels[entering] : 0.0f);
        }
        spread[b] = run[(size_t) half];
    }
}

std::array<int, 5> closeKeysOf (int tonic, Mode mode) noexcept
{
    if (mode == Mode::minor)
        return { keyIndex (tonic + 3, Mode::major), keyIndex (tonic + 7, Mode::minor), keyIndex (tonic + 5, Mode::minor), keyIndex (tonic, Mode::major),
                 keyIndex (tonic + 7, Mode::major) };
    return { keyIndex (tonic + 9, Mode::minor), keyIndex (tonic + 7, Mode::major), keyIndex (tonic + 5, Mode::major), keyIndex (tonic, Mode::minor),
             keyIndex (tonic + 9, Mode::minor) };
}

float offScaleShare (const Chroma& chroma, int tonic, Mode mode) noexcept
{
    constexpr int majorScale[] { 0, 2, 4, 5, 7, 9, 11 };
    constexpr int minorScale[] { 0, 2, 3, 5, 7, 8, 10, 11 };
    // With 3 on C, 1 on F sharp and 0 elsewhere, C major gets 1 - 3/4 = 0.25. A flat chroma has
    // nothing above its floor and returns 0.
    const float floor = *std::min_element (chroma.begin(), chroma.end());
    float total = 0.0f, on = 0.0f;
    for (float v : chroma)
        total += v - floor;
    if (mode == Mode::minor)
        for (int step : minorScale)
            on += chroma[(size_t) ((tonic + step) % 12)] - floor;
    else
        for (int step : majorScale)
            on += chroma[(size_t) ((tonic + step) % 12)] - floor;
    return total > 0.0f ? 1.0f - on / total : 0.0f;
}

RankedKey rankKeys (const Chroma& chroma, const KeyCues& cues) noexcept
{
    RankedKey ranked;
    auto& score = ranked.scores;
    KeyScores fit {};
    float bassSum = 0.0f, triadSum = 0.0f, notesSum = 0.0f;
    for (float b : cues.bass)
        bassSum += b;
    for (float t : cues.tonicTriads)
        triadSum += t;
    for (float n : cues.notes)
        notesSum += n;
    for (int k = 0; k < 12; ++k)
    {
        // Measured against an even share, so a bass spread over all classes favours no tonic. Both
        // modes of a tonic get the same amount, so this cue cannot choose between major and minor.
        const float onTonic = bassSum > 0.0f ? cues.bass[(size_t) k] / bassSum - 1.0f / 12.0f : 0.0f;
        fit[(size_t) (2 * k)] = correlation (chroma, majorProfile, k);
        fit[(size_t) (2 * k + 1)] = correlation (chroma, minorProfile, k);
        for (size_t c = (size_t) (2 * k); c <= (size_t) (2 * k + 1); ++c)
        {
            // Even columns are major and odd ones minor, the layout keyIndex computes; closeKeysOf
            // looks scores up by it below.
            score[c] = fit[c] + cues.bassWeight * onTonic + (triadSum > 0.0f ? cues.triadWeight * (cues.tonicTriads[c] / triadSum - 1.0f / 24.0f) : 0.0f)
                       - (notesSum > 0.0f ? cues.scaleWeight * offScaleShare (cues.notes, k, c % 2 == 0 ? Mode::major : Mode::minor) : 0.0f);
        }
    }
    // In the order C major, C minor, C# major ...: ties keep the earlier key.
    int winner = 0;
    for (int c = 1; c < 24; ++c)
        if (score[(size_t) c] > score[(size_t) winner])
            winner = c;
    float rival = -2.0f;
    for (int c = 0; c < 24; ++c)
        if (c != winner)
            rival = std::max (rival, score[(size_t) c]);
    ranked.best.tonic = winner / 2;
    ranked.best.mode = winner % 2 == 0 ? Mode::major : Mode::minor;
    // The cues may choose the winner, but its confidence rests on the profile fit alone: a fit of
    // 0.7 gives (0.7 - 0.5) / 0.4 = 0.5.
    ranked.best.correlation = fit[(size_t) winner];
    ranked.best.confidence = std::clamp ((ranked.best.correlation - 0.5f) / 0.4f, 0.0f, 1.0f);
    ranked.margin = std::max (0.0f, score[(size_t) winner] - rival);
    float close = -2.0f;
    for (int k : closeKeysOf (ranked.best.tonic, ranked.best.mode))
        close = std::max (close, score[(size_t) k]);
    ranked.closeMargin = std::max (0.0f, score[(size_t) winner] - close);
    return ranked;
}

float confidenceOf (const Evidence& e, const ConfidenceRule& rule) noexcept
{
    // The two ends must differ, or this divides by zero.
    const auto rise = [] (float x, float none, float full) { return std::clamp ((x - none) / (full - none), 0.0f, 1.0f); };
    const float fit = rise (e.fit, rule.fitNone, rule.fitFull);
    // Behind another key, the tie's share falls away as fast as it rises ahead.
    const float clear = e.margin >= 0.0f ? rule.marginAtTie + (1.0f - rule.marginAtTie) * rise (e.margin, 0.0f, rule.marginFull)
                                         : rule.marginAtTie * rise (e.margin, -rule.marginFull, 0.0f);
    const float pitched = rise (e.pitched, rule.pitchedNone, rule.pitchedFull);
    const float moving = rise (e.movement, 0.0f, rule.movementFull);
    // The minimum keeps a good fit from making up for a thin margin. With marginAtTie 0.4 and
    // marginFull 0.2, a margin of 0.1 gives 0.7 and one of -0.1 gives 0.2.
    return std::min (fit, clear) * pitched * moving;
}
} // namespace vesk::dsp::keys
