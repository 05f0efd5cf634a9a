#include "dsp/Keys.h"

#include <gtest/gtest.h>

#include <algorithm>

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
