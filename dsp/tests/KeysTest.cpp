#include "dsp/Keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace vesk::dsp::keys;

namespace
{
// chroma[(k + i) mod 12] = profile[i]: the profile's tonic on pitch class k.
Chroma rotated (const Chroma& profile, int k)
{
    Chroma out {};
    for (int i = 0; i < 12; ++i)
        out[(size_t) ((k + i) % 12)] = profile[(size_t) i];
    return out;
}

// Weight per pitch class of the notes of a key's triads: tonic triad counted
// three times, the other primary triads twice, the rest of the scale once.
Chroma diatonicChroma (int tonic, Mode mode)
{
    const int majorSteps[7] = { 0, 2, 4, 5, 7, 9, 11 };
    const int minorSteps[7] = { 0, 2, 3, 5, 7, 8, 10 };
    const int* steps = mode == Mode::major ? majorSteps : minorSteps;
    Chroma c {};
    for (int i = 0; i < 7; ++i)
        c[(size_t) ((tonic + steps[i]) % 12)] += 1.0f;
    for (int degree : { 0, 2, 4 }) // tonic triad
        c[(size_t) ((tonic + steps[degree]) % 12)] += 2.0f;
    for (int degree : { 3, 5, 0, 4, 6, 1 }) // subdominant and dominant triads
        c[(size_t) ((tonic + steps[degree]) % 12)] += 1.0f;
    return c;
}
} // namespace

TEST (Keys, ProfilesGiveTheirOwnKeyWithFullConfidence)
{
    struct Case
    {
        Chroma chroma;
        int tonic;
        Mode mode;
    };
    const Case cases[] = {
        { majorProfile, 0, Mode::major },
        { rotated (majorProfile, 7), 7, Mode::major },
        { rotated (minorProfile, 9), 9, Mode::minor },
        { rotated (minorProfile, 4), 4, Mode::minor },
        { rotated (majorProfile, 11), 11, Mode::major },
    };
    for (const auto& c : cases)
    {
        const auto m = bestKey (c.chroma);
        EXPECT_EQ (m.tonic, c.tonic);
        EXPECT_EQ (m.mode, c.mode) << c.tonic;
        EXPECT_NEAR (m.correlation, 1.0f, 1e-6f) << c.tonic;
        EXPECT_FLOAT_EQ (m.confidence, 1.0f) << c.tonic;
    }
}

TEST (Keys, FlatOrEmptyChromaHasNoKey)
{
    for (float level : { 0.0f, 0.1f, 3.0f })
    {
        Chroma flat;
        flat.fill (level);
        const auto m = bestKey (flat);
        EXPECT_EQ (m.tonic, 0) << level;
        EXPECT_EQ (m.mode, Mode::major) << level;
        EXPECT_EQ (m.correlation, 0.0f) << level;
        EXPECT_EQ (m.confidence, 0.0f) << level;
    }
}

TEST (Keys, TriadWeightedChromasInEveryKeyTellRelativeKeysApart)
{
    for (int tonic = 0; tonic < 12; ++tonic)
        for (Mode mode : { Mode::major, Mode::minor })
        {
            const auto m = bestKey (diatonicChroma (tonic, mode));
            EXPECT_EQ (m.tonic, tonic) << tonic << " " << (int) mode;
            EXPECT_EQ (m.mode, mode) << tonic << " " << (int) mode;
            EXPECT_GT (m.confidence, 0.5f) << tonic << " " << (int) mode;
        }
}

TEST (Keys, ConfidenceMapsCorrelationBetweenHalfAndNineTenths)
{
    // Blend the C major profile with a chroma that correlates with nothing
    // much, and check confidence = (r - 0.5) / 0.4 limited to [0, 1].
    const Chroma spike { 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0 };
    for (float blend : { 0.0f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f })
    {
        Chroma c {};
        for (size_t i = 0; i < 12; ++i)
            c[i] = blend * majorProfile[i] / 6.35f + (1.0f - blend) * spike[i];
        const auto m = bestKey (c);
        const float expected = std::clamp ((m.correlation - 0.5f) / 0.4f, 0.0f, 1.0f);
        EXPECT_FLOAT_EQ (m.confidence, expected) << blend;
        EXPECT_GE (m.correlation, correlation (c, minorProfile, 0)) << blend;
    }
}

TEST (Keys, TiesKeepTheEarlierKey)
{
    // A chroma symmetric under a tritone rotation matches C and F# equally.
    Chroma c {};
    for (int i = 0; i < 12; ++i)
        c[(size_t) i] = majorProfile[(size_t) (i % 6)];
    for (int i = 6; i < 12; ++i)
        c[(size_t) i] = c[(size_t) (i - 6)];
    const auto m = bestKey (c);
    const auto& profile = m.mode == Mode::major ? majorProfile : minorProfile;
    EXPECT_LT (m.tonic, 6);
    EXPECT_EQ (correlation (c, profile, m.tonic), correlation (c, profile, m.tonic + 6));
}

// A peak is credited to the fundamentals it may be a partial of: its own
// class, the fifth under it (f/3, f/6) and the major third under it (f/5),
// each partial weighing less than the one before, none under 55 Hz.
TEST (Keys, APeakIsCreditedToTheNotesItMayBeAPartialOf)
{
    struct Row
    {
        const char* what;
        double semitones; // from A 440
        double tuning;
        std::vector<std::pair<int, float>> credited; // pitch class, weight
    };
    const float f = harmonicFalloff;
    const Row rows[] {
        { "A 880: A, D under it, F under that, all six partials", 12.0, 0.0,
          { { 9, 1.0f + f + f * f * f }, { 2, f * f + f * f * f * f * f }, { 5, f * f * f * f } } },
        { "A 110: only itself (55 Hz is its second partial's fundamental)", -24.0, 0.0, { { 9, 1.0f + f } } },
        { "A 55: itself alone", -36.0, 0.0, { { 9, 1.0f } } },
        { "a peak 30 cents sharp of A 880, read at +30 cents", 12.3, 0.3,
          { { 9, 1.0f + f + f * f * f }, { 2, f * f + f * f * f * f * f }, { 5, f * f * f * f } } },
        { "the same peak read in tune lands on the same classes", 12.3, 0.0,
          { { 9, 1.0f + f + f * f * f }, { 2, f * f + f * f * f * f * f }, { 5, f * f * f * f } } },
        { "a peak 60 cents sharp of A, read in tune, is a B flat", 12.6, 0.0,
          { { 10, 1.0f + f + f * f * f }, { 3, f * f + f * f * f * f * f }, { 6, f * f * f * f } } },
    };
    for (const auto& row : rows)
    {
        Chroma profile {};
        const float added = addHarmonics (row.semitones, 1.0f, row.tuning, profile);
        Chroma expected {};
        float sum = 0.0f;
        for (const auto& [pc, w] : row.credited)
        {
            expected[(size_t) pc] = w;
            sum += w;
        }
        EXPECT_NEAR (added, sum, 1e-5f) << row.what;
        for (size_t pc = 0; pc < 12; ++pc)
            EXPECT_NEAR (profile[pc], expected[pc], 1e-5f) << row.what << ", class " << pc;
    }
}

// The tuning is the weighted mean phase of the peaks' distance from their
// tempered notes; peaks spread round the semitone agree on none.
TEST (Keys, TheTuningIsTheMeanPhaseOfThePeaks)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<double, double>> peaks; // semitones from A 440, magnitude
        double offset, agreement;
    };
    const Row rows[] {
        { "in tune", { { 0.0, 1.0 }, { 7.0, 0.5 }, { -5.0, 2.0 } }, 0.0, 1.0 },
        { "30 cents sharp", { { 0.3, 1.0 }, { 7.3, 0.5 }, { -4.7, 2.0 } }, 0.3, 1.0 },
        { "45 cents flat, across the border of the next note", { { -0.45, 1.0 }, { 6.55, 1.0 } }, -0.45, 1.0 },
        { "a strong in-tune peak outweighs a weak sharp one", { { 0.0, 3.0 }, { 2.2, 1.0 } }, 0.043, 0.86 },
        { "spread evenly round the semitone", { { 0.0, 1.0 }, { 0.25, 1.0 }, { 0.5, 1.0 }, { 0.75, 1.0 } }, 0.0, 0.0 },
    };
    for (const auto& row : rows)
    {
        TuningPhasor t;
        for (const auto& [semitones, magnitude] : row.peaks)
            t.add (semitones, magnitude);
        EXPECT_NEAR (t.agreement(), row.agreement, 0.01) << row.what;
        if (row.agreement > 0.1)
        {
            EXPECT_NEAR (t.offset(), row.offset, 0.01) << row.what;
        }
    }
    EXPECT_EQ (TuningPhasor().offset(), 0.0);
    EXPECT_EQ (TuningPhasor().agreement(), 0.0);
}

// The confidence rule: the weaker of fit and margin, scaled by the pitched
// share and the movement; behind another key is less than a tie.
TEST (Keys, TheConfidenceRuleTakesItsWeakestTerm)
{
    constexpr ConfidenceRule rule { 0.5f, 0.9f, 0.4f, 0.2f, 0.2f, 0.6f, 0.05f };
    struct Row
    {
        const char* what;
        Evidence evidence;
        float confidence;
    };
    const Row rows[] {
        { "all clear", { 0.95f, 0.3f, 1.0f, 0.2f }, 1.0f },
        { "a tie allows the tie's share", { 0.95f, 0.0f, 1.0f, 0.2f }, 0.4f },
        { "half the margin", { 0.95f, 0.1f, 1.0f, 0.2f }, 0.7f },
        { "behind another key by half the full margin", { 0.95f, -0.1f, 1.0f, 0.2f }, 0.2f },
        { "a poor fit", { 0.6f, 0.3f, 1.0f, 0.2f }, 0.25f },
        { "half pitched", { 0.95f, 0.3f, 0.4f, 0.2f }, 0.5f },
        { "drums alone", { 0.95f, 0.3f, 0.1f, 0.2f }, 0.0f },
        { "one chord held", { 0.95f, 0.3f, 1.0f, 0.0f }, 0.0f },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (confidenceOf (row.evidence, rule), row.confidence, 1e-5f) << row.what;
}

// A span's chroma from its peaks: each peak to its own class, or as the
// notes it may be a partial of, at the span's tuning.
TEST (Keys, ASpanChromaCreditsEachPeakToItsClassOrItsNotes)
{
    struct Row
    {
        const char* what;
        bool byHarmonics;
        double tuning;
        std::vector<std::pair<double, double>> peaks; // semitones from A 440, weight
        std::vector<std::pair<int, double>> credited; // pitch class, weight
    };
    const double f = harmonicFalloff;
    const Row rows[] {
        { "C 262 with its octave and twelfth, each to its own class", false, 0.0, { { -9.0, 1.0 }, { 3.0, 0.5 }, { 10.02, 0.4 } }, { { 0, 1.5 }, { 7, 0.4 } } },
        { "a peak 60 cents sharp of A read in tune is a B flat", false, 0.0, { { 0.6, 1.0 } }, { { 10, 1.0 } } },
        { "the same peak read 40 cents sharp is an A", false, 0.4, { { 0.6, 1.0 } }, { { 9, 1.0 } } },
        { "A 880 as a note: A, D under it, F under that", true, 0.0, { { 12.0, 1.0 } }, { { 9, 1.0 + f + f * f * f }, { 2, f * f + f * f * f * f * f }, { 5, f * f * f * f } } },
        { "A 880 twice at half weight is the same", true, 0.0, { { 12.0, 0.5 }, { 12.0, 0.5 } }, { { 9, 1.0 + f + f * f * f }, { 2, f * f + f * f * f * f * f }, { 5, f * f * f * f } } },
        { "a peak 60 cents sharp of A 880 read 40 cents sharp is an A note", true, 0.4, { { 12.6, 1.0 } }, { { 9, 1.0 + f + f * f * f }, { 2, f * f + f * f * f * f * f }, { 5, f * f * f * f } } },
        { "no peaks, no chroma", true, 0.0, {}, {} },
    };
    for (const auto& row : rows)
    {
        SpanChroma<double> chroma { {}, row.byHarmonics, row.tuning };
        for (const auto& [semitones, weight] : row.peaks)
            chroma.add (semitones, weight);
        std::array<double, 12> expected {};
        double sum = 0.0;
        for (const auto& [pc, w] : row.credited)
        {
            expected[(size_t) pc] = w;
            sum += w;
        }
        const auto shares = chroma.normalised();
        for (size_t pc = 0; pc < 12; ++pc)
        {
            EXPECT_NEAR (chroma.classes[pc], expected[pc], 1e-5) << row.what << ", class " << pc;
            EXPECT_NEAR (shares[pc], sum > 0.0 ? expected[pc] / sum : 0.0, 1e-6) << row.what << ", class " << pc;
        }
    }
}

// Beats of known notes, each its own span: the note's class leads its beat,
// and a note on one beat leaves the others untouched.
TEST (Keys, SpanChromasKeepEachBeatsNotes)
{
    // Semitones from A 440 of C 262, E 330, G 392 and A 220, each with its octave.
    const std::vector<std::vector<double>> notesPerBeat { { -9.0, 3.0 }, { -5.0, 7.0 }, { -2.0, 10.0 }, { -12.0, 0.0 } };
    const int classes[] { 0, 4, 7, 9 };
    std::vector<SpanChroma<float>> beats (notesPerBeat.size(), { {}, true, 0.0 });
    for (size_t b = 0; b < notesPerBeat.size(); ++b)
        for (double semitones : notesPerBeat[b])
            beats[b].add (semitones, 1.0f);
    for (size_t b = 0; b < beats.size(); ++b)
    {
        const auto& c = beats[b].classes;
        EXPECT_EQ (std::max_element (c.begin(), c.end()) - c.begin(), classes[b]) << "beat " << b;
        for (size_t other = 0; other < beats.size(); ++other)
        {
            if (other != b)
            {
                EXPECT_GT (c[(size_t) classes[b]], beats[other].classes[(size_t) classes[b]]) << "beat " << b << " against " << other;
            }
        }
    }
}

// The spread level slides one sorted run up the frame: it must be the median
// of the splitBins levels around each, zeros past the ends, whatever the
// frame's length and however many levels are equal.
TEST (Keys, TheSpreadLevelIsTheMedianOfTheBinsAround)
{
    auto direct = [] (const std::vector<float>& levels, int b) {
        std::array<float, splitBins> around {};
        for (int d = 0; d < splitBins; ++d)
        {
            const int k = b + d - splitBins / 2;
            around[(size_t) d] = k >= 0 && k < (int) levels.size() ? levels[(size_t) k] : 0.0f;
        }
        std::nth_element (around.begin(), around.begin() + splitBins / 2, around.end());
        return around[splitBins / 2];
    };
    std::vector<std::pair<const char*, std::vector<float>>> frames {
        { "one level", { 3.0f } },
        { "shorter than the median", { 1.0f, 5.0f, 2.0f, 4.0f, 3.0f } },
        { "a lone peak is no spread", { 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 9.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f } },
        { "many equal levels", std::vector<float> (40, 2.0f) },
    };
    std::vector<float> noise (300);
    unsigned seed = 7;
    for (auto& v : noise)
    {
        seed = seed * 1103515245u + 12345u;
        v = (float) ((seed >> 16) % 8); // few values, so many ties
    }
    frames.push_back ({ "a long frame with ties", noise });
    for (const auto& [what, levels] : frames)
    {
        std::vector<float> spread (levels.size(), -1.0f);
        spreadLevels (levels.data(), (int) levels.size(), spread.data());
        for (size_t b = 0; b < levels.size(); ++b)
            EXPECT_EQ (spread[b], direct (levels, (int) b)) << what << ", level " << b;
    }
}
