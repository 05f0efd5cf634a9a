#include "dsp/Keys.h"

#include <algorithm>
#include <cmath>

namespace vesk::dsp::keys
{
float correlation (const Chroma& chroma, const Chroma& profile, int rotation) noexcept
{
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

    if (! (sxx > 0.0) || ! (syy > 0.0))
        return 0.0f;
    return (float) (sxy / std::sqrt (sxx * syy));
}

KeyMatch bestKey (const Chroma& chroma) noexcept
{
    return rankKeys (chroma, {}).best;
}

namespace
{
// The strongest of the peaks below `limit` within `tolerance` (a share) of
// `hz`; 0 when there is none. Peaks rise in frequency.
float peakNear (const Peak* peaks, int limit, float hz, float tolerance) noexcept
{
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
        const float f = peaks[i].frequency / 5.0f;
        const float lower = peakNear (peaks, i, f, tolerance);
        const bool partial = lower > 0.0f && (lower >= 0.5f * peaks[i].magnitude || peakNear (peaks, i, 2.0f * f, 0.012f) > 0.0f);
        weights[i] = partial ? 0.0f : 1.0f;
    }
}

RankedKey rankKeys (const Chroma& chroma, const Chroma& bass, float bassWeight, const KeyShares& tonicChords, float chordWeight) noexcept
{
    RankedKey ranked;
    auto& score = ranked.scores;
    std::array<float, 24> fit {};
    float bassSum = 0.0f, chordSum = 0.0f;
    for (float b : bass)
        bassSum += b;
    for (float c : tonicChords)
        chordSum += c;
    for (int k = 0; k < 12; ++k)
    {
        const float onTonic = bassSum > 0.0f ? bass[(size_t) k] / bassSum - 1.0f / 12.0f : 0.0f;
        fit[(size_t) (2 * k)] = correlation (chroma, majorProfile, k);
        fit[(size_t) (2 * k + 1)] = correlation (chroma, minorProfile, k);
        for (int m = 0; m < 2; ++m)
        {
            const auto c = (size_t) (2 * k + m);
            const float onChord = chordSum > 0.0f ? tonicChords[c] / chordSum - 1.0f / 24.0f : 0.0f;
            score[c] = fit[c] + bassWeight * onTonic + chordWeight * onChord;
        }
    }
    // In the order C major, C minor, C# major ...: ties keep the earlier key.
    int winner = 0;
    for (int c = 1; c < 24; ++c)
        if (score[(size_t) c] > score[(size_t) winner])
            winner = c;
    int second = winner == 0 ? 1 : 0;
    for (int c = 0; c < 24; ++c)
        if (c != winner && score[(size_t) c] > score[(size_t) second])
            second = c;
    const float rival = score[(size_t) second];
    ranked.best.tonic = winner / 2;
    ranked.best.mode = winner % 2 == 0 ? Mode::major : Mode::minor;
    ranked.best.correlation = fit[(size_t) winner];
    ranked.best.confidence = std::clamp ((ranked.best.correlation - 0.5f) / 0.4f, 0.0f, 1.0f);
    ranked.margin = std::max (0.0f, score[(size_t) winner] - rival);
    ranked.rival.tonic = second / 2;
    ranked.rival.mode = second % 2 == 0 ? Mode::major : Mode::minor;
    ranked.rival.correlation = fit[(size_t) second];
    ranked.fitMargin = fit[(size_t) winner] - fit[(size_t) second];
    return ranked;
}

float confidenceForMargin (double margin) noexcept
{
    return (float) std::clamp (0.4 + margin / 0.3, 0.0, 1.0);
}
} // namespace vesk::dsp::keys
