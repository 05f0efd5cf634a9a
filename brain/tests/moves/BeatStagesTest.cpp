// The beat tracker's stages one at a time: tempo, beat phase and bar 1, each on
// an envelope whose answer is known.
#include "brain/moves/BeatBarOne.h"
#include "brain/moves/BeatHits.h"
#include "brain/moves/BeatPhase.h"
#include "brain/moves/BeatTempo.h"

#include "testing/BeatLoops.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
using vesk::testing::DrumLoop;

namespace
{
constexpr double fs = 48000.0;
constexpr double framesPerMinute = fs / 192.0 * 60.0; // 4 ms frames

// An envelope of hand-placed hits: every vector one value per frame, a hit a
// spike of its level in the loud and kick bands.
beat::OnsetEnvelope spikes (std::size_t frames)
{
    beat::OnsetEnvelope env;
    env.hop = 192;
    for (auto* v : { &env.onsets, &env.lowOnsets, &env.strength, &env.kickStrength, &env.highStrength })
        v->assign (frames, 0.0);
    return env;
}

void hit (beat::OnsetEnvelope& env, double frame, double level, double high = 0.0)
{
    const auto f = (std::size_t) std::llround (frame);
    if (f >= env.onsets.size())
        return;
    env.onsets[f] = env.lowOnsets[f] = 20.0 * level;
    env.strength[f] = env.kickStrength[f] = level;
    env.highStrength[f] = high;
}
} // namespace

TEST (BeatTempo, TheLagIsTheRepeatNearestThePreferredTempo)
{
    const beat::TempoScale free { framesPerMinute, 0.0 };
    EXPECT_EQ (free.fastest(), 75.0);
    EXPECT_EQ (free.slowest(), 250.0);
    EXPECT_EQ (free.preferred(), framesPerMinute / 120.0);
    EXPECT_EQ (free.hinted(), 0.0);

    const auto env = beat::onsetEnvelope (vesk::testing::clickTrack (120.0, fs, 10.0), fs);
    EXPECT_NEAR (beat::estimateLag (env.onsets, free), 125.0, 1.5);
    // A 60 BPM project counts every other click.
    EXPECT_NEAR (beat::estimateLag (env.onsets, { framesPerMinute, 60.0 }), 250.0, 3.0);
    // Nothing repeats in a flat envelope.
    EXPECT_EQ (beat::estimateLag (std::vector<double> (2500, 1.0), free), 0.0);
}

TEST (BeatTempo, ARelativeReplacesAPeriodOnlyWhenItsHitsFitClearlyBetter)
{
    // Hits on the beats and eighths of 120 BPM (125 frames a beat), the beats
    // louder, with a rock backbeat: followed at 3:4 of it (90 BPM) the grid
    // misses half the hits, and 120 comes back; at 120 itself nothing moves.
    auto env = spikes (3000);
    for (int e = 0; 62.5 * e < 3000; ++e)
        hit (env, 10 + 62.5 * e, e % 2 == 0 ? (e % 4 == 2 ? 0.9 : 1.0) : 0.4);
    const auto held = beat::peakHeld (env.strength);
    const auto peaks = beat::strongPeaks (env.strength);
    const beat::TempoScale free { framesPerMinute, 0.0 };
    EXPECT_EQ (beat::betterRelative (peaks, held, 125.0, 4, free), 0.0);
    EXPECT_GE (beat::clearOfRelatives (peaks, held, 125.0, 4, free), 0.5);
    const double back = beat::betterRelative (peaks, held, 125.0 * 4.0 / 3.0, 4, free);
    EXPECT_NEAR (back, 125.0, 125.0 * 0.03);

    // A project tempo whose grid the hits fit is kept whatever its relatives do.
    const beat::TempoScale project { framesPerMinute, 120.0 };
    EXPECT_TRUE (beat::fitsProjectTempo (125.0, beat::hitsFit (peaks, 125.0, held, 4), project));
    EXPECT_EQ (beat::clearOfRelatives (peaks, held, 125.0, 4, project), 1.0);
}

TEST (BeatPhase, TheGridFollowsTheHitsAndIsUnsureWhereAnotherSixteenthPulsesAsHard)
{
    // Clicks every 125 frames from frame 40.
    auto env = spikes (3000);
    for (double f = 40.0; f < 3000.0; f += 125.0)
        hit (env, f, 1.0, 1.0);
    const auto held = beat::peakHeld (env.strength);
    const auto peaks = beat::strongPeaks (env.strength);
    const auto followed = beat::followGrid (env.onsets, beat::spreadOf (env.onsets), 125.0, held, env.hop);
    ASSERT_TRUE (followed.reason.empty()) << followed.reason;
    EXPECT_NEAR (followed.grid.period, 125.0, 0.5);
    // The peak hold lets the earliest of the phases that reach the same sum win.
    EXPECT_NEAR (followed.grid.phase, 40.0, 3.5);
    EXPECT_GE (beat::phaseSureness (held, beat::peakHeld (env.highStrength), peaks, followed).weakest(), 0.5);

    // The same with a hit as hard on every sixteenth: any of them could be the beat.
    for (double f = 40.0 + 31.25; f < 3000.0; f += 31.25)
        hit (env, f, 1.0, 1.0);
    const auto evenHeld = beat::peakHeld (env.strength);
    const auto even = beat::followGrid (env.onsets, beat::spreadOf (env.onsets), 125.0, evenHeld, env.hop);
    ASSERT_TRUE (even.reason.empty()) << even.reason;
    const auto sure = beat::phaseSureness (evenHeld, beat::peakHeld (env.highStrength), beat::strongPeaks (env.strength), even);
    EXPECT_LT (sure.clear, 0.5);
    EXPECT_LT (sure.weakest(), 0.5);

    // Seven beats in all are too few to follow.
    auto sparse = spikes (900);
    for (double f = 40.0; f < 900.0; f += 125.0)
        hit (sparse, f, 1.0);
    EXPECT_EQ (beat::followGrid (sparse.onsets, beat::spreadOf (sparse.onsets), 125.0, beat::peakHeld (sparse.strength), 192).reason,
               "Fewer than eight beats could be followed.");
}

TEST (BeatBarOne, TheLoudestKickStartsTheBarAndATieIsUnsure)
{
    // Beats every 125 frames (24,000 samples) from frame 100, kicks on every
    // beat; the third beat of each bar twice as hard.
    const double beatSamples = 125.0 * 192.0, phase = 100.0 * 192.0;
    const std::size_t frames = 4000;
    const auto barOne = [&] (const beat::OnsetEnvelope& e, int beatsPerBar) {
        // No chords to read.
        return beat::findBarOne (beat::barEvidence (e, beat::strongPeaks (e.strength), { beatSamples, phase, beatsPerBar }, frames * 192, fs, {}));
    };
    auto env = spikes (frames);
    for (int b = 0; 100.0 + 125.0 * b < (double) frames; ++b)
        hit (env, 100.0 + 125.0 * b, b % 4 == 2 ? 1.0 : 0.5);
    const auto third = barOne (env, 4);
    EXPECT_NEAR (third.downbeatSample, phase + 2 * beatSamples, 1e-6);
    EXPECT_GE (third.confidence, 0.5);

    // Equal kicks keep the music's first beat, unsure.
    auto even = spikes (frames);
    for (int b = 0; 100.0 + 125.0 * b < (double) frames; ++b)
        hit (even, 100.0 + 125.0 * b, 0.5);
    const auto tie = barOne (even, 4);
    EXPECT_NEAR (tie.downbeatSample, phase, 1e-6);
    EXPECT_LT (tie.confidence, 0.5);

    // One beat per bar: every beat is bar 1.
    const auto one = barOne (even, 1);
    EXPECT_NEAR (one.downbeatSample, std::fmod (phase, beatSamples), 1e-6);
}

TEST (BeatTempo, AnOctaveIsSettledAgainstTheHalfUnlessEveryOtherBeatIsClearlyWeaker)
{
    const beat::TempoScale free { framesPerMinute, 0.0 };
    auto alike = spikes (3000), halved = spikes (3000), accented = spikes (3000);
    for (int b = 0; 20.0 + 62.5 * b < 3000.0; ++b)
    {
        hit (alike, 20.0 + 62.5 * b, b % 2 == 0 ? 1.0 : 0.8);
        hit (halved, 20.0 + 62.5 * b, b % 2 == 0 ? 1.0 : 0.15);
        hit (accented, 20.0 + 62.5 * b, b % 2 == 0 ? 1.0 : 0.46);
    }
    // 62.5 frames a beat is 240 BPM: the half tempo, 120, is in reach.
    EXPECT_EQ (beat::settledAgainstHalf (beat::peakHeld (alike.strength), 62.5, 20.0, free), 1.0);
    EXPECT_LT (beat::settledAgainstHalf (beat::peakHeld (halved.strength), 62.5, 20.0, free), 0.5);
    // Every other beat at under half the rest (a sixteenth strum read at
    // double) leans to the half tempo: not fully sure, as it read at 1.
    const double leaning = beat::settledAgainstHalf (beat::peakHeld (accented.strength), 62.5, 20.0, free);
    EXPECT_GE (leaning, 0.5);
    EXPECT_LT (leaning, 0.95);
    // At 150 frames a beat (100 BPM) the half tempo, 50, is out of reach.
    EXPECT_EQ (beat::settledAgainstHalf (beat::peakHeld (halved.strength), 150.0, 20.0, free), 1.0);
}
