// The beat tracker's stages one at a time: tempo, beat phase and bar 1, each on
// an envelope whose answer is known.
#include "brain/moves/Beat.h"
#include "brain/moves/BeatBarOne.h"
#include "brain/moves/BeatConfidence.h"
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

namespace
{
// Bar 1's evidence by hand: one beat counted per position, so each sum is
// its mean; no chord changes unless given.
beat::BarEvidence barEvidenceOf (std::vector<double> kick, std::vector<double> high)
{
    beat::BarEvidence e;
    e.grid = { 1000.0, 250.0, (int) kick.size() };
    e.beats.assign (kick.size(), 1.0);
    e.changeSums.assign (kick.size(), 0.0);
    e.changeCounts.assign (kick.size(), 0.0);
    e.struckChangeSums.assign (kick.size(), 0.0);
    e.struckChangeCounts.assign (kick.size(), 0.0);
    e.kick = std::move (kick);
    e.high = std::move (high);
    return e;
}
} // namespace

TEST (BeatBarOne, TheBackbeatNeverStartsTheBar)
{
    struct Row
    {
        const char* what;
        std::vector<double> kick, high;
        std::vector<bool> mayStart;
    };
    const Row rows[] = {
        { "rock: kicks on 1 and 3, snare on 2 and 4", { 1.0, 0.3, 0.9, 0.3 }, { 0.2, 0.9, 0.2, 0.9 }, { true, false, true, false } },
        { "four on the floor, snare on 2 and 4", { 1.0, 1.0, 1.0, 1.0 }, { 0.2, 0.9, 0.2, 0.9 }, { true, false, true, false } },
        { "the loud pair carries the kicks too", { 0.3, 1.0, 0.3, 1.0 }, { 0.2, 0.9, 0.2, 0.9 }, { true, true, true, true } },
        { "no backbeat", { 1.0, 0.3, 0.9, 0.3 }, { 0.5, 0.5, 0.5, 0.5 }, { true, true, true, true } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (beat::offBackbeat (barEvidenceOf (row.kick, row.high)), row.mayStart) << row.what;
    // Three beats to the bar have no backbeat to leave out.
    EXPECT_EQ (beat::offBackbeat (barEvidenceOf ({ 1.0, 0.3, 0.3 }, { 0.2, 0.9, 0.2 })), std::vector<bool> (3, true));
}

TEST (BeatBarOne, TheKickLeadIsSureOnlyWhenItLeadsOrTheLoopIsCutOnItsFirstHit)
{
    const std::vector<bool> any (4, true);
    const auto third = beat::kickLead (barEvidenceOf ({ 0.5, 0.5, 1.0, 0.5 }, { 0.3, 0.3, 0.3, 0.3 }), any);
    EXPECT_EQ (third.position, 2);
    EXPECT_GE (third.sure, beat::sureConfidence);
    // A tenth more on 3 is a player's touch, not bar 1.
    const auto touch = beat::kickLead (barEvidenceOf ({ 0.9, 0.3, 1.0, 0.3 }, { 0.3, 0.3, 0.3, 0.3 }), any);
    EXPECT_EQ (touch.position, 0);
    EXPECT_LT (touch.sure, beat::sureConfidence);
    // Kicks alike: the first beat, unsure, unless a loop was cut on it.
    auto alike = barEvidenceOf ({ 0.5, 0.5, 0.5, 0.5 }, { 0.3, 0.3, 0.3, 0.3 });
    EXPECT_LT (beat::kickLead (alike, any).sure, beat::sureConfidence);
    alike.cutOnFirstHit = true;
    const auto cut = beat::kickLead (alike, any);
    EXPECT_EQ (cut.position, 0);
    EXPECT_GE (cut.sure, beat::sureConfidence);
    // A position that may not start is never chosen, however loud.
    EXPECT_EQ (beat::kickLead (barEvidenceOf ({ 0.5, 0.5, 1.0, 0.5 }, { 0.3, 0.3, 0.3, 0.3 }), { true, true, false, true }).position, 0);
}

TEST (BeatBarOne, AOneDropsDropIsNeverASureBarOne)
{
    const std::vector<bool> any (4, true);
    struct Row
    {
        const char* what;
        std::vector<double> kick, high;
        bool drop;
        int position; // bar 1 beside it
    };
    const Row rows[] = {
        // Kick and snare together on 3, hats elsewhere: nothing says where the
        // one is, and the drop stays, unsure; a ride on 1 says it.
        { "a one-drop on hats", { 0.005, 0.005, 0.8, 0.005 }, { 0.5, 0.5, 0.9, 0.5 }, true, 2 },
        { "a one-drop with loud hats", { 0.007, 0.007, 0.98, 0.007 }, { 0.73, 0.72, 0.96, 0.70 }, true, 2 },
        { "a one-drop with a ride on 1", { 0.004, 0.004, 0.8, 0.004 }, { 0.75, 0.45, 0.95, 0.45 }, true, 0 },
        // A bass note on 1 weighs in the kick band, under the drop's.
        { "a one-drop over a bass on 1", { 0.69, 0.002, 0.91, 0.014 }, { 0.52, 0.63, 0.98, 0.63 }, true, 0 },
        // Kicks on every beat, the third twice as hard with its own click above the mid band.
        { "a harder kick on 3", { 0.46, 0.46, 0.93, 0.46 }, { 0.31, 0.31, 0.63, 0.31 }, false, 2 },
        // A kick on 1 under a crash, the snare on 3 weighing in the kick band:
        // that is no bass note, so no drop.
        { "a crash on 1, the snare on 3", { 0.57, 0.33, 0.45, 0.31 }, { 0.85, 0.37, 0.45, 0.36 }, false, 0 },
        // A kick on 1 and the snare on 3 apart: half time.
        { "half time", { 0.9, 0.01, 0.4, 0.01 }, { 0.3, 0.3, 0.9, 0.3 }, false, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto e = barEvidenceOf (row.kick, row.high);
        const auto kicks = beat::kickLead (e, any);
        EXPECT_EQ (beat::onTheDrop (e, kicks.position), row.drop);
        const auto beside = beat::besideTheDrop (e, any, kicks);
        EXPECT_EQ (beside.position, row.position);
        if (row.drop)
        {
            EXPECT_LT (beside.sure, beat::sureConfidence);
            EXPECT_LT (beat::findBarOne (e).confidence, beat::sureConfidence);
        }
        else
        {
            EXPECT_EQ (beside.sure, kicks.sure);
        }
    }
}

TEST (BeatBarOne, TheChordsTellBarOneWhereTheyChangeOnItClearly)
{
    auto e = barEvidenceOf ({ 0.5, 0.5, 0.5, 0.5 }, { 0.3, 0.3, 0.3, 0.3 });
    e.changeCounts.assign (4, 4.0);
    // Mean changes of 0.6 into beat 3 and 0.05 into the others.
    e.changeSums = { 0.2, 0.2, 2.4, 0.2 };
    const auto harmony = beat::harmonyBarOne (e);
    EXPECT_EQ (harmony.position, 2);
    EXPECT_GE (harmony.sure, beat::sureConfidence);
    // Changes as large mid-bar, too few changes, or changes too small say nothing.
    auto half = e;
    half.changeSums = { 2.4, 0.2, 2.4, 0.2 };
    EXPECT_EQ (beat::harmonyBarOne (half).position, -1);
    auto few = e;
    few.changeCounts = { 4.0, 2.0, 4.0, 4.0 };
    EXPECT_EQ (beat::harmonyBarOne (few).position, -1);
    auto small = e;
    small.changeSums = { 0.02, 0.02, 0.5, 0.02 };
    EXPECT_EQ (beat::harmonyBarOne (small).position, -1);
    // Read on the beats' first halves the chords change into beat 4: they
    // are pushed ahead of it, and the whole beats' change into 3 says nothing.
    auto pushed = e;
    pushed.struckChangeCounts.assign (4, 4.0);
    pushed.struckChangeSums = { 0.2, 0.2, 0.2, 2.4 };
    EXPECT_EQ (beat::harmonyBarOne (pushed).position, -1);
    // Struck where the whole beats say, it holds.
    pushed.struckChangeSums = { 0.2, 0.2, 2.4, 0.2 };
    EXPECT_EQ (beat::harmonyBarOne (pushed).position, 2);

    const std::vector<bool> any (4, true), offTwoAndFour { true, false, true, false };
    struct Row
    {
        const char* what;
        beat::BarReading kicks, harmony;
        const std::vector<bool>* mayStart;
        int position;
        bool sure;
    };
    const Row rows[] = {
        { "unsure kicks give way", { 0, 0.3 }, { 2, 0.8 }, &any, 2, true },
        { "sure kicks elsewhere take from a surer harmony", { 0, 0.6 }, { 2, 0.9 }, &any, 2, true },
        { "surer kicks elsewhere are kept, unsure", { 0, 0.9 }, { 2, 0.8 }, &any, 0, false },
        { "the harmony agrees", { 2, 0.3 }, { 2, 0.8 }, &any, 2, true },
        { "the harmony on the backbeat", { 0, 0.9 }, { 1, 0.9 }, &offTwoAndFour, 0, false },
        { "no harmony", { 0, 0.7 }, { -1, 0.0 }, &any, 0, true },
    };
    for (const auto& row : rows)
    {
        const auto read = beat::withHarmony (row.kicks, row.harmony, *row.mayStart);
        EXPECT_EQ (read.position, row.position) << row.what;
        EXPECT_EQ (read.sure >= beat::sureConfidence, row.sure) << row.what << ": " << read.sure;
    }
}

TEST (BeatBarOne, APatternRepeatingAtHalfABarLeavesBarOneUnsure)
{
    // A loop's snare on 2 and 4 also weighs in the kick band.
    const auto loop = barEvidenceOf ({ 0.3, 0.6, 0.3, 0.6 }, { 0.2, 0.9, 0.2, 0.9 });
    EXPECT_TRUE (beat::repeatsAtHalfBar (loop, 1));
    EXPECT_TRUE (beat::repeatsAtHalfBar (loop, 3));
    EXPECT_FALSE (beat::repeatsAtHalfBar (loop, 0));
    // A kick on 1 and a half-time snare on 3 are not alike.
    EXPECT_FALSE (beat::repeatsAtHalfBar (barEvidenceOf ({ 0.9, 0.1, 0.3, 0.1 }, { 0.3, 0.2, 0.9, 0.2 }), 0));
}

TEST (BeatConfidence, TheGridIsItsWeakestMeasureAndBarOneNoSurerThanTheGrid)
{
    beat::Sureness s;
    s.phase = 0.9;
    s.relatives = 0.8;
    s.octave = 0.3;
    s.barOne = 0.9;
    auto c = beat::confidencesOf (s);
    EXPECT_EQ (c.grid, 0.3);
    EXPECT_EQ (c.barOne, 0.3);
    s.octave = 1.0;
    s.barOne = 0.2;
    c = beat::confidencesOf (s);
    EXPECT_EQ (c.grid, 0.8);
    EXPECT_EQ (c.barOne, 0.2);
}

TEST (BeatConfidence, AProjectTempoSettlesOnlyAnOctaveItFits)
{
    const beat::TempoScale project { framesPerMinute, 120.0 };
    const auto at = [] (double bpm) { return framesPerMinute / bpm; };
    struct Row
    {
        double bpm;
        bool settles;
    };
    const Row rows[] = { { 120.0, true }, { 123.0, true }, { 60.0, true }, { 240.0, true }, { 140.0, false },
                         { 70.0, false }, { 87.5, false }, { 150.0, false }, { 30.0, false } };
    for (const auto& row : rows)
        EXPECT_EQ (beat::projectSettlesOctave (at (row.bpm), project), row.settles) << row.bpm << " BPM";
    EXPECT_FALSE (beat::projectSettlesOctave (at (120.0), { framesPerMinute, 0.0 }));
    // The tempo itself, not an octave of it, for the relatives of music without drums.
    EXPECT_TRUE (beat::projectKeepsTempo (at (123.0), project));
    EXPECT_FALSE (beat::projectKeepsTempo (at (60.0), project));
    EXPECT_FALSE (beat::projectKeepsTempo (at (90.0), project));

    // A grid at 140 in a project at 120 is checked as without a tempo: every
    // other beat far weaker reads as the half tempo's off-beats.
    auto halved = spikes (3000);
    for (int b = 0; 20.0 + at (140.0) * b < 3000.0; ++b)
        hit (halved, 20.0 + at (140.0) * b, b % 2 == 0 ? 1.0 : 0.15);
    const auto held = beat::peakHeld (halved.strength);
    const double checked = beat::octaveSureness (held, {}, held, at (140.0), 20.0, false, project);
    EXPECT_LT (checked, beat::sureConfidence);
    EXPECT_EQ (checked, beat::octaveSettled (held, {}, held, at (140.0), 20.0, false, { framesPerMinute, 0.0 }));
    // The same grid in a project at 140 is settled by it.
    EXPECT_EQ (beat::octaveSureness (held, {}, held, at (140.0), 20.0, false, { framesPerMinute, 140.0 }), 1.0);
}

TEST (BeatTempo, TheOctaveAgainstTheDoubleAndWithoutDrumsFromTheirOwnInputs)
{
    const beat::TempoScale free { framesPerMinute, 0.0 };
    const double period = framesPerMinute / 90.0; // 90 BPM: the double, 180, is in reach
    // Hits above the mid band on the beats only, and the same with a stronger
    // one on every eighth between them (a swing ride at 180 read at 90).
    auto onBeats = spikes (3000), between = spikes (3000);
    for (int b = 0; 20.0 + period * b < 3000.0; ++b)
    {
        hit (onBeats, 20.0 + period * b, 1.0, 1.0);
        hit (between, 20.0 + period * b, 1.0, 1.0);
        hit (between, 20.0 + period * (b + 0.5), 0.3, 1.2);
    }
    const auto settled = [&] (const beat::OnsetEnvelope& e) {
        return beat::settledAgainstDouble (beat::peakHeld (e.highStrength), beat::peakHeld (e.onsets), period, 20.0, free);
    };
    EXPECT_GE (settled (onBeats), beat::sureConfidence);
    EXPECT_LT (settled (between), beat::sureConfidence);
    // No band above the mid band to tell: settled.
    EXPECT_EQ (beat::settledAgainstDouble ({}, beat::peakHeld (between.onsets), period, 20.0, free), 1.0);

    // Without drums the faster octave is sure only a quarter octave nearer the
    // preferred tempo than its half: 120 against 60 is, 192 against 96 is not.
    EXPECT_GE (beat::settledWithoutDrums (framesPerMinute / 120.0, free), beat::sureConfidence);
    EXPECT_LT (beat::settledWithoutDrums (framesPerMinute / 192.0, free), beat::sureConfidence);
    EXPECT_EQ (beat::settledWithoutDrums (framesPerMinute / 100.0, free), 1.0); // the half, 50, is out of reach
}

TEST (BeatOnsets, WithoutDrumsIsReadFromTheBandsShares)
{
    auto env = spikes (100);
    struct Row
    {
        double kick, high;
        bool drumless;
    };
    const Row rows[] = { { 0.05, 0.1, true }, { 0.3, 0.1, false }, { 0.05, 0.36, false } };
    for (const auto& row : rows)
    {
        env.kickShare = row.kick;
        env.highShare = row.high;
        EXPECT_EQ (beat::withoutDrums (env), row.drumless) << row.kick << ", " << row.high;
    }
    // An envelope built without the strengths has no shares to tell.
    beat::OnsetEnvelope bare;
    bare.onsets.assign (100, 0.0);
    EXPECT_FALSE (beat::withoutDrums (bare));
}

TEST (BeatPhase, TheGridMovesOntoTheBackbeatOnlyWhereTheHighBandAlternates)
{
    // Loud hits alike on the beats and a sixteenth later; above the mid band
    // the sixteenth later alternates (a snare on 2 and 4), the beats do not.
    const double period = 125.0, phase = 40.0;
    auto env = spikes (3000);
    for (int b = 0; phase + period * (b + 0.25) < 3000.0; ++b)
    {
        hit (env, phase + period * b, 1.0, 0.4);
        hit (env, phase + period * (b + 0.25), 1.0, b % 2 == 1 ? 1.0 : 0.3);
    }
    beat::Followed followed;
    followed.grid = { period, phase };
    const auto held = beat::peakHeld (env.strength), heldHigh = beat::peakHeld (env.highStrength);
    auto moved = followed;
    beat::settleOnBackbeat (held, heldHigh, moved);
    EXPECT_EQ (moved.ontoBackbeat, 1);
    EXPECT_NEAR (moved.grid.phase, phase + period / 4.0, 1.0);
    // Without the band above the mid band the grid stays.
    auto kept = followed;
    beat::settleOnBackbeat (held, {}, kept);
    EXPECT_EQ (kept.ontoBackbeat, 0);
    EXPECT_EQ (kept.grid.phase, phase);
}
