#include "plugin/tune/KeyEstimator.h"
#include "plugin/tune/PitchCorrector.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::tune;

namespace
{
constexpr double hopRate = 375.0; // 128 samples at 48 kHz

double hzOf (double note)
{
    return 440.0 * std::exp2 ((note - 69.0) / 12.0);
}

PitchCorrector corrector (PitchCorrector::Settings s)
{
    PitchCorrector c;
    c.prepare (hopRate);
    c.setSettings (s);
    return c;
}
} // namespace

TEST (Scales, MembershipByKeyAndScale)
{
    struct Case
    {
        int key, scale, note;
        bool in;
    };
    const Case cases[] = {
        { 2, 1, 66, true },   // F#4 in D major
        { 2, 1, 65, false },  // F4 is not
        { 0, 1, 60, true },   { 0, 1, 61, false }, { 9, 2, 72, true }, { 9, 2, 73, false },
        { 0, 3, 71, true },   // harmonic minor has the raised seventh
        { 0, 2, 71, false },  { 7, 7, 7 + 6, true }, // blues has the flat fifth
        { 0, 5, 65, false },  { 0, 6, 63, true },
        { 0, -3, 61, true },  // below 0 reads as Chromatic
        { 0, 12, 70, true },  { 0, 12, 71, false }, // above 9 reads as Mixolydian
        { 4, 1, -8, true },   // negative notes wrap: -8 = E
    };
    for (const auto& c : cases)
        EXPECT_EQ (isScaleNote (c.key, c.scale, c.note), c.in) << c.key << " " << c.scale << " " << c.note;
}

TEST (PitchCorrector, NearestAllowedNoteWithHysteresis)
{
    auto c = corrector ({ 0, 1, 0, 0, 0, 0, 0 });
    EXPECT_EQ (c.nearestAllowedNote (60.5), 60); // halfway: the lower note
    EXPECT_EQ (c.nearestAllowedNote (61.0), 60); // C#: C and D tie
    EXPECT_EQ (c.nearestAllowedNote (63.6), 64);

    // Hold 64, then 64.6 keeps it (0.6 <= 0.4 + 0.25) and 64.7 moves on to 65.
    c.process ((float) hzOf (64.0), true);
    EXPECT_EQ (c.heldNote(), 64);
    EXPECT_EQ (c.nearestAllowedNote (64.6), 64);
    EXPECT_EQ (c.nearestAllowedNote (64.7), 65);
}

TEST (PitchCorrector, RetuneTimeSmoothsTowardsTheTarget)
{
    struct Case
    {
        float retuneMs;
        double expectedA; // per-hop smoothing coefficient
    };
    const Case cases[] = { { 0.0f, 1.0 }, { 20.0f, 1.0 - std::exp (-1000.0 / hopRate / 20.0) }, { 150.0f, 1.0 - std::exp (-1000.0 / hopRate / 150.0) } };
    for (const auto& k : cases)
    {
        auto c = corrector ({ 0, 1, 0, k.retuneMs, 0, 0, 0 });
        const double x = 57.3; // 30 cents sharp of A3
        double expected = 0.0;
        for (int hop = 0; hop < 40; ++hop)
        {
            const auto out = c.process ((float) hzOf (x), true);
            expected += (-30.0 - expected) * k.expectedA;
            ASSERT_TRUE (out.valid);
            EXPECT_NEAR (out.cents, expected, 0.01) << k.retuneMs << " hop " << hop;
            EXPECT_EQ (out.targetNote, 57.0f);
            EXPECT_NEAR (out.ratio, std::exp2 (out.cents / 1200.0), 1e-6);
        }
    }
}

TEST (PitchCorrector, FlexTuneTransposeAndDetune)
{
    // Flex-tune 100 % leaves up to 40 cents alone and corrects only the excess.
    auto flex = corrector ({ 0, 1, 0, 0, 0, 1.0f, 0 });
    EXPECT_NEAR (flex.process ((float) hzOf (57.35), true).cents, 0.0, 0.01);
    EXPECT_NEAR (flex.process ((float) hzOf (57.45), true).cents, -5.0, 0.01);

    // Transpose +12 on a tuned input settles at 1200 cents, a target 12 above.
    auto up = corrector ({ 0, 1, 0, 20.0f, 0, 0, 12 });
    PitchCorrector::Output out;
    for (int hop = 0; hop < 400; ++hop)
        out = up.process ((float) hzOf (69.0), true);
    EXPECT_NEAR (out.cents, 1200.0, 0.01);
    EXPECT_EQ (out.targetNote, 81.0f);

    // Detune +10 cents raises the grid: A4 + 10 cents needs nothing.
    auto detuned = corrector ({ 0, 1, 10.0f, 0, 0, 0, 0 });
    out = detuned.process ((float) (440.0 * std::exp2 (10.0 / 1200.0)), true);
    EXPECT_NEAR (out.cents, 0.0, 0.01);
    EXPECT_EQ (out.targetNote, 69.0f);
}

TEST (PitchCorrector, HumanizeRelaxesHeldNotesAndGapsForgetThem)
{
    auto c = corrector ({ 0, 1, 0, 20.0f, 0.5f, 0, 0 });
    c.process ((float) hzOf (60.2), true);
    EXPECT_FLOAT_EQ (c.effectiveRetuneMs(), 20.0f);
    // 0.45 s after the note was chosen the retune time is r + (4r + 80) x humanize.
    for (int hop = 0; hop < (int) (0.45 * hopRate) + 2; ++hop)
        c.process ((float) hzOf (60.2), true);
    EXPECT_NEAR (c.effectiveRetuneMs(), 20.0f + 160.0f * 0.5f, 0.01f);

    // A gap of up to 0.03 s keeps the note; a longer one drops it.
    for (int hop = 0; hop < 11; ++hop)
        EXPECT_FALSE (c.process (0.0f, false).valid);
    EXPECT_EQ (c.heldNote(), 60);
    c.process (0.0f, true); // 0 Hz is never a target
    c.process (0.0f, false);
    EXPECT_EQ (c.heldNote(), -1);
    EXPECT_EQ (c.correctionCents(), 0.0);
}

TEST (KeyEstimator, CountsOnlyStableConfidentNotes)
{
    KeyEstimator k;
    k.prepare (hopRate);
    EXPECT_EQ (k.estimate().confidence, 0.0f);

    // Six stable hops add nothing; the seventh adds its confidence.
    for (int hop = 0; hop < 6; ++hop)
        k.update (64.1f, 0.9f, true);
    EXPECT_EQ (k.binValue (4), 0.0f);
    k.update (64.1f, 0.9f, true);
    EXPECT_NEAR (k.binValue (4), 0.9f, 1e-6f);

    // Unconfident or unvoiced hops break the run.
    k.reset();
    for (int hop = 0; hop < 40; ++hop)
        k.update (64.0f, hop % 5 == 0 ? 0.5f : 0.95f, true);
    EXPECT_EQ (k.binValue (4), 0.0f);
}

TEST (KeyEstimator, NamesTheKeyOfASungMelody)
{
    struct Case
    {
        int tonic;
        vesk::dsp::keys::Mode mode;
        std::vector<int> notes; // a melody, each note held 0.25 s
    };
    const Case cases[] = {
        { 7, vesk::dsp::keys::Mode::major, { 67, 71, 74, 72, 71, 69, 67, 66, 67, 74, 71, 67 } },
        { 9, vesk::dsp::keys::Mode::minor, { 69, 72, 76, 74, 72, 71, 69, 68, 69, 64, 72, 69 } },
        { 2, vesk::dsp::keys::Mode::major, { 62, 66, 69, 67, 66, 64, 62, 61, 62, 69, 66, 62 } },
    };
    for (const auto& c : cases)
    {
        KeyEstimator k;
        k.prepare (hopRate);
        for (int repeat = 0; repeat < 2; ++repeat)
            for (int note : c.notes)
                for (int hop = 0; hop < (int) (0.25 * hopRate); ++hop)
                    k.update ((float) note + 0.03f, 0.92f, true);
        const auto e = k.estimate();
        EXPECT_EQ (e.tonic, c.tonic);
        EXPECT_EQ (e.mode, c.mode) << c.tonic;
        EXPECT_GT (e.confidence, 0.5f) << c.tonic;
    }
}
