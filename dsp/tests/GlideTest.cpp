#include "dsp/Glide.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vesk::dsp::LinearGlide;
using vesk::dsp::MultiplicativeGlide;

namespace
{
// One script of calls run against both our glide and JUCE's SmoothedValue.
struct Move
{
    enum Kind { target, next, skip } kind;
    double value; // the target, or the number of samples
};

template <typename Ours, typename Theirs>
void expectSameAsJuce (const std::vector<Move>& script, float start, int ramp)
{
    Ours ours (start);
    Theirs theirs (start);
    ours.setRampLength (ramp);
    theirs.reset (ramp);

    int index = 0;
    for (const auto& m : script)
    {
        switch (m.kind)
        {
            case Move::target:
                ours.setTarget ((float) m.value);
                theirs.setTargetValue ((float) m.value);
                break;
            case Move::next:
                for (int i = 0; i < (int) m.value; ++i)
                    ASSERT_EQ (ours.next(), theirs.getNextValue()) << "move " << index << " sample " << i;
                break;
            case Move::skip:
                ASSERT_EQ (ours.skip ((int) m.value), theirs.skip ((int) m.value)) << "move " << index;
                break;
        }
        ASSERT_EQ (ours.current(), theirs.getCurrentValue()) << "move " << index;
        ASSERT_EQ (ours.target(), theirs.getTargetValue()) << "move " << index;
        ASSERT_EQ (ours.isGliding(), theirs.isSmoothing()) << "move " << index;
        ++index;
    }
}

// Retargets mid-glide, mixes per-sample and skipped advances, overshoots the end.
const std::vector<Move> script {
    { Move::target, 800.0 }, { Move::next, 17 }, { Move::skip, 32 }, { Move::skip, 5 },
    { Move::target, 120.0 }, { Move::skip, 32 }, { Move::next, 100 }, { Move::skip, 2000 },
    { Move::next, 3 }, { Move::target, 3000.0 }, { Move::skip, 1439 }, { Move::next, 1 },
    { Move::next, 1 }, { Move::target, 3000.5 }, { Move::skip, 10000 },
};
} // namespace

TEST (Glide, FollowsJuceSmoothedValueSampleForSample)
{
    using LinearJuce = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using GeometricJuce = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>;
    for (int ramp : { 1, 7, 1440 })
    {
        SCOPED_TRACE (ramp);
        expectSameAsJuce<LinearGlide<float>, LinearJuce> (script, 400.0f, ramp);
        expectSameAsJuce<MultiplicativeGlide<float>, GeometricJuce> (script, 400.0f, ramp);
    }
}

TEST (Glide, LinearStepsAndLandsExactly)
{
    LinearGlide<float> g (0.0f);
    g.setRampLength (48000.0, 0.03);
    ASSERT_EQ (g.rampLength(), 1440);

    g.setTarget (6.0f);
    EXPECT_FLOAT_EQ (g.step(), 6.0f / 1440.0f);
    EXPECT_FLOAT_EQ (g.skip (720), 3.0f);
    EXPECT_EQ (g.remainingSteps(), 720);
    for (int i = 0; i < 719; ++i)
        g.next();
    EXPECT_TRUE (g.isGliding());
    EXPECT_EQ (g.next(), 6.0f); // bit for bit on the last step
    EXPECT_FALSE (g.isGliding());
}

TEST (Glide, MultiplicativeIsGeometric)
{
    MultiplicativeGlide<double> f (100.0);
    f.setRampLength (1000);
    f.setTarget (400.0);
    EXPECT_DOUBLE_EQ (f.step(), std::exp ((std::log (400.0) - std::log (100.0)) / 1000.0));
    EXPECT_NEAR (f.skip (500), 200.0, 1e-9); // halfway in time is the geometric middle
    for (int i = 0; i < 250; ++i)
        f.next();
    EXPECT_NEAR (f.current(), 400.0 / std::sqrt (2.0), 1e-9);
    EXPECT_EQ (f.skip (250), 400.0);
}

TEST (Glide, SameTargetDoesNotRestart)
{
    LinearGlide<float> g (0.0f);
    g.setRampLength (100);
    g.setTarget (1.0f);
    g.skip (40);
    const float step = g.step();

    // The same target, and one that differs only by rounding, leave the ramp alone.
    for (float again : { 1.0f, std::nextafter (1.0f, 2.0f) })
    {
        g.setTarget (again);
        EXPECT_EQ (g.remainingSteps(), 60);
        EXPECT_EQ (g.step(), step);
        EXPECT_EQ (g.target(), 1.0f);
    }

    // Near zero the absolute tolerance (smallest normal) applies.
    LinearGlide<float> z (0.0f);
    z.setRampLength (100);
    z.setTarget (std::numeric_limits<float>::denorm_min());
    EXPECT_FALSE (z.isGliding());
    EXPECT_EQ (z.target(), 0.0f);
}

TEST (Glide, JumpsWithoutRampOrWhenImmediate)
{
    LinearGlide<float> noRamp (2.0f);
    noRamp.setRampLength (10.0, 0.03); // floor(0.3) = 0 samples
    noRamp.setTarget (5.0f);
    EXPECT_EQ (noRamp.current(), 5.0f);
    EXPECT_FALSE (noRamp.isGliding());

    LinearGlide<float> g (2.0f);
    g.setRampLength (100);
    g.set (5.0f, true);
    EXPECT_EQ (g.current(), 5.0f);
    EXPECT_FALSE (g.isGliding());
    g.set (9.0f, false);
    EXPECT_TRUE (g.isGliding());

    // A new ramp length stops the glide on its target.
    g.setRampLength (50);
    EXPECT_EQ (g.current(), 9.0f);
    EXPECT_FALSE (g.isGliding());
}

TEST (Glide, MultiplicativeThroughZeroJumpsInsteadOfGoingNonFinite)
{
    MultiplicativeGlide<float> f (0.0f);
    f.setRampLength (100);
    f.setTarget (1000.0f);
    EXPECT_EQ (f.current(), 1000.0f);
    f.setTarget (0.0f);
    EXPECT_EQ (f.current(), 0.0f);
    EXPECT_FALSE (f.isGliding());
}

namespace
{
// fill (n) against n calls of next(), in runs that end before, at and after the
// glide's last step, and while it holds.
template <typename G>
void expectFillMatchesNext (float start, float target, int ramp = 10)
{
    for (const int run : { 1, 3, 7, 10, 64, 128, 511 })
    {
        G byNext (start), byFill (start);
        byNext.setRampLength (ramp);
        byFill.setRampLength (ramp);
        byNext.setTarget (target);
        byFill.setTarget (target);
        std::vector<float> filled ((size_t) run);
        for (int done = 0; done < 3 * ramp; done += run)
        {
            byFill.fill (filled.data(), run);
            for (int i = 0; i < run; ++i)
                ASSERT_EQ (filled[(size_t) i], byNext.next()) << "run " << run << ", sample " << done + i;
            ASSERT_EQ (byFill.isGliding(), byNext.isGliding()) << "run " << run;
            ASSERT_EQ (byFill.current(), byNext.current()) << "run " << run;
        }
    }
}
} // namespace

TEST (Glide, FillGivesExactlyWhatNextGives)
{
    expectFillMatchesNext<LinearGlide<float>> (0.2f, 0.9f);
    expectFillMatchesNext<MultiplicativeGlide<float>> (100.0f, 3000.0f);

    // Long linear glides, whose values are written in runs: within a binade,
    // across binades up and down, through zero, among negatives, with steps
    // that round away and steps that fall halfway between two floats.
    struct Case
    {
        float from, to;
        int ramp;
    };
    const Case cases[] = {
        { 0.55f, 0.7f, 1440 },     // one binade
        { 0.3f, 1.7f, 1440 },      // up across two edges
        { 4.0f, 0.26f, 1440 },     // down, starting on an edge
        { -0.5f, 0.5f, 1440 },     // through zero
        { -3.0f, -1.1f, 960 },     // negatives
        { 1.0f, 1.0000001f, 1440 }, // a step that rounds away
        // From an odd last bit, steps of one and a half and of a half grid
        // point: ties, rounded to even, so the first step differs from the next.
        { 1.0f + 0x1.0p-23f, 1.0f + 0x1.0p-23f + 1440.0f * 0x1.8p-23f, 1440 },
        { 1.0f + 0x1.0p-23f, 1.0f + 0x1.0p-23f + 1440.0f * 0x1.0p-24f, 1440 },
        { 0.999f, 1.001f, 4800 }, // a binade edge in the middle
        { 1e-30f, 2e-38f, 1440 }, // down to where floats thin out
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " to " << c.to << " over " << c.ramp);
        expectFillMatchesNext<LinearGlide<float>> (c.from, c.to, c.ramp);
    }
}
