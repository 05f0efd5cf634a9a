/*
 * Checks how gains are planned that set vocals against a beat and against each other, using levels
 * simple enough to work out by hand. Test tones are turned into K-weighted energies of 100 ms
 * blocks, and those blocks, with a kind and gain limits per vocal, go into the planner together
 * with the beat's. The results give gains, levels before and after, and the loudness of the vocals
 * stacked over each lead; a second step turns a plan into problems in words. The last test drops
 * the hand-made levels and checks on random input that the gain limits hold.
 */
#include "brain/mix/StereoBuffer.h"
#include "brain/moves/Balance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using namespace vesk::brain;
using balance::Kind;

constexpr double fs = 44100.0;
// A tenth of a second at 44.1 kHz, so ten blocks make a second and 200 blocks the usual 20 s.
constexpr std::size_t hop = 4410;

// A 1 kHz tone whose level (dBFS peak) is given per second; silence where the
// level is absent. 100 ms holds whole cycles, so each block measures exactly.
struct Tone
{
    double seconds = 0.0;
    std::vector<std::pair<double, double>> levels; // (from second, dB) in order; NAN: silence
};

std::vector<double> blocksOf (const Tone& tone)
{
    mix::StereoBuffer buffer;
    buffer.sampleRate = fs;
    buffer.left.resize ((std::size_t) std::llround (tone.seconds * fs));
    for (std::size_t i = 0; i < buffer.left.size(); ++i)
    {
        const double t = (double) i / fs;
        double db = NAN;
        // The last entry that has begun wins, which is why the levels must be listed in time
        // order. Before the first entry the level stays NAN and the sample silent. The tiny slack
        // keeps rounding in t from pushing the first sample of a new level into the old one.
        for (const auto& [from, level] : tone.levels)
            if (t >= from - 1e-12)
                db = level;
        if (! std::isnan (db))
            buffer.left[i] = (float) (std::pow (10.0, db / 20.0) * std::sin (2.0 * M_PI * 1000.0 * t));
    }
    return mix::kWeightedBlocks (buffer, hop);
}

balance::Vocal vocal (const char* name, Kind kind, std::vector<double> blocks)
{
    balance::Vocal v;
    v.instanceId = juce::String ("id-") + name;
    v.trackName = name;
    v.kind = kind;
    v.blocks = std::move (blocks);
    return v;
}

// Built once and shared by the tests that need a constant beat at -20 dB, as making and weighting
// 20 s of audio is the slow part.
const std::vector<double>& steadyBeat()
{
    static const auto beat = blocksOf ({ 20.0, { { 0.0, -20.0 } } });
    return beat;
}

TEST (VocalBalance, ActivityGatesAndKindNames)
{
    EXPECT_EQ (balance::activityOf ({ 1e-9, 1e-8, 0.0 }).count, 0u); // all under -70 LUFS
    // The empty last block falls to the absolute gate and does not enter the gated mean. The
    // relative gate then lies somewhere between 14.0 and 17.1 LU under that mean, and the final
    // energy is averaged over the three blocks that pass it.
    const auto a = balance::activityOf ({ 1.0, 1.0, 0.02, 0.01, 0.0 });
    // gated mean 0.5075 (-3.64 LUFS); 0.02 is 14.0 LU under it, 0.01 is 17.1 under
    EXPECT_EQ (a.active, (std::vector<bool> { true, true, true, false, false }));
    EXPECT_NEAR (a.meanEnergy, 2.02 / 3.0, 1e-12);

    EXPECT_EQ (balance::parseKind ("  Lead_Vocal "), Kind::Lead);
    EXPECT_EQ (balance::parseKind ("Harmony"), Kind::Double);
    EXPECT_EQ (balance::parseKind ("adlibs"), Kind::Adlib);
    // Unknown words give no kind at all, so callers can tell them from a valid one, whereas an
    // out-of-range value still gets a printable name.
    EXPECT_FALSE (balance::parseKind ("backing"));
    EXPECT_STREQ (balance::kindName ((Kind) 7), "adlib");
    EXPECT_STREQ (balance::kindName (Kind::Double), "double");
}

TEST (VocalBalance, LoneLeadGoesToItsTargetWithinTheLimits)
{
    // The tone sounds from 2 s to 18 s, so 16 s are active and the silent ends must not pull its
    // level down.
    const std::vector<balance::Vocal> vocals { vocal ("Lead", Kind::Lead, blocksOf ({ 20.0, { { 2.0, -24.0 }, { 18.0, NAN } } })) };

    struct Row
    {
        double maxMoveDb, maxGainDb, gain;
        bool limited;
        const char* note;
    };
    // The lead is 4 dB under the beat and its target is 1.5 dB over it, which asks for 5.5 dB. The
    // second row is held by the largest move allowed and the third by the track's own gain range;
    // the smaller limit wins and is the one named in the note.
    for (const auto& row : { Row { 15, 15, 5.5, false, "" }, Row { 3, 15, 3.0, true, "the move is limited to 3.0 dB" },
                             Row { 15, 2, 2.0, true, "the move is limited to 2.0 dB" } })
    {
        SCOPED_TRACE (row.note);
        auto input = vocals;
        input[0].maxGainDb = row.maxGainDb;
        balance::Config config;
        config.maxMoveDb = row.maxMoveDb;
        config.barSamples = 2.0 * fs;
        const auto plan = balance::plan (input, steadyBeat(), config);
        const auto& r = plan.results[0];
        ASSERT_TRUE (r.usable);
        EXPECT_NEAR (r.overBeatDb, -4.0, 0.01);
        EXPECT_NEAR (r.activeSeconds, 16.0, 1e-9);
        EXPECT_NEAR (r.gainDb, row.gain, 0.01);
        EXPECT_EQ (r.limited, row.limited);
        EXPECT_EQ (r.note, row.note);
        EXPECT_NEAR (r.targetOverBeatDb, 1.5, 1e-9); // the solve does not raise a limited target
        ASSERT_EQ (plan.stacks.size(), 1u);
        EXPECT_NEAR (plan.stacks[0].afterDb, -4.0 + row.gain, 0.01);
        ASSERT_TRUE (plan.stackOverBeatAfterDb);
        EXPECT_NEAR (*plan.stackOverBeatAfterDb, -4.0 + row.gain, 0.01);
    }
}

TEST (VocalBalance, WithoutTempoTheWholeSongIsOneBar)
{
    // The lead sings the first half over a quiet beat, the double the second half
    // at the same level over a beat 6 dB louder.
    const auto beat = blocksOf ({ 20.0, { { 0.0, -20.0 }, { 10.0, -14.0 } } });
    const std::vector<balance::Vocal> vocals { vocal ("Lead", Kind::Lead, blocksOf ({ 20.0, { { 0.0, -24.0 }, { 10.0, NAN } } })),
                                               vocal ("Dbl", Kind::Double, blocksOf ({ 20.0, { { 10.0, -24.0 } } })) };

    // In bars of 2 s the lead has the first five and the double the last five, so they share none
    // and the double can only be set through the beat.
    balance::Config bars;
    bars.barSamples = 2.0 * fs;
    const auto apart = balance::plan (vocals, beat, bars);
    EXPECT_NEAR (apart.results[0].gainDb, 5.5, 0.02);
    EXPECT_EQ (apart.results[1].reference, "Lead");
    EXPECT_NEAR (apart.results[1].overBeatDb, -10.0, 0.02);
    // The lead is planned at 1.5 dB over the beat, so the double belongs at -2.5. It sits at -10
    // over the louder half, and -2.5 + 10 is 7.5 dB.
    EXPECT_NEAR (apart.results[1].gainDb, 7.5, 0.02); // no shared bar: 4 under the lead's planned level
    EXPECT_NEAR (*apart.results[1].underLeadAfterDb, 4.0, 0.02);

    // A default config gives no bar length. The two voices now share a bar although they never
    // sound together, and the double is set from their levels directly: both are at -24 dB, so it
    // ends 4 dB lower in gain.
    const auto one = balance::plan (vocals, beat, balance::Config {});
    const auto& lead = one.results[0];
    const auto& dbl = one.results[1];
    // one shared bar: the double sits 4 dB under the lead over the blocks both sing
    EXPECT_NEAR (dbl.gainDb - lead.gainDb, -4.0, 0.02);
    EXPECT_NEAR (*dbl.underLeadBeforeDb, 0.0, 0.02);
    EXPECT_NEAR (*dbl.underLeadAfterDb, 4.0, 0.02);
    ASSERT_EQ (one.stacks.size(), 1u);
    EXPECT_NEAR (one.stacks[0].afterDb, 1.5, 0.01);
    EXPECT_GT (lead.gainDb, 5.5); // the stack reaches over the louder half too
}

TEST (VocalBalance, AdlibIsHeldUnderTheLeadInEveryBar)
{
    // Bars of one second; the adlib is 2 dB over the lead in bar 0, 10 dB under it in bars 1 to 9.
    const std::vector<balance::Vocal> vocals { vocal ("Lead", Kind::Lead, blocksOf ({ 10.0, { { 0.0, -24.0 } } })),
                                               vocal ("Ad", Kind::Adlib, blocksOf ({ 10.0, { { 0.0, -22.0 }, { 1.0, -34.0 } } })) };
    const auto beat = blocksOf ({ 10.0, { { 0.0, -20.0 } } });

    balance::Config config;
    config.barSamples = fs;
    const auto capped = balance::plan (vocals, beat, config);
    const auto& ad = capped.results[1];
    EXPECT_EQ (ad.sharedBars, 10);
    EXPECT_FALSE (ad.limited);
    EXPECT_EQ (ad.note, "");
    EXPECT_NEAR (*ad.closestBeforeDb, -2.0, 0.05);
    // The closest bar decides: the adlib is 2 dB over the lead in bar 0 and must end 1 dB under
    // it, so it moves 3 dB down relative to the lead, even though the other nine bars leave far
    // more room. This hold is part of the aim and is not reported as a limit.
    EXPECT_NEAR (*ad.closestAfterDb, 1.0, 0.05);
    EXPECT_NEAR (ad.gainDb - capped.results[0].gainDb, -3.0, 0.05);

    const auto problems = balance::problemsIn (capped, vocals, config);
    ASSERT_EQ (problems.size(), 2u);
    EXPECT_TRUE (problems[0].stack); // the stack as it stands is well under its target
    EXPECT_FALSE (problems[1].stack);
    EXPECT_EQ (problems[1].track, "Ad");
    EXPECT_EQ (problems[1].text, "Ad is 2.0 dB louder than a lead in a bar they share");

    config.adlibUnderLeadDb = 0.0;
    const auto free = balance::plan (vocals, beat, config);
    // The gap is averaged in dB over the shared bars: (2 - 9 * 10) / 10 = -8.8. A distance of 0
    // asks for a mean gap of 0 and also turns the per-bar hold off, as bar 0 then ends 10.8 dB
    // over the lead.
    EXPECT_NEAR (free.results[1].gainDb - free.results[0].gainDb, 8.8, 0.05); // mean gap -8.8, not capped
    EXPECT_FALSE (free.results[1].limited);
    EXPECT_EQ (balance::problemsIn (free, vocals, config).size(), 1u); // only the stack

    // A per-track override of the distance holds over the config.
    config.adlibUnderLeadDb = 0.0;
    // The key is matched to the track "Ad" without regard to case. A distance above 0 brings the
    // per-bar hold back, which shows in the closest bar ending 1 dB under the lead again.
    config.overrides["ad"] = { std::nullopt, std::nullopt, 6.0 };
    const auto overridden = balance::plan (vocals, beat, config);
    EXPECT_NEAR (*overridden.results[1].closestAfterDb, 1.0, 0.05);
}

TEST (VocalBalance, SilentBeatOrVocalIsReportedAndLeftOut)
{
    const std::vector<balance::Vocal> vocals { vocal ("Lead", Kind::Lead, blocksOf ({ 20.0, { { 0.0, -24.0 }, { 10.0, NAN } } })),
                                               vocal ("Late", Kind::Lead, blocksOf ({ 20.0, { { 0.0, NAN }, { 12.0, -24.0 } } })),
                                               vocal ("Mute", Kind::Double, std::vector<double> (200, 0.0)) };
    const auto beat = blocksOf ({ 20.0, { { 0.0, -20.0 }, { 10.0, NAN } } });
    balance::Config config;
    config.barSamples = 2.0 * fs;
    const auto plan = balance::plan (vocals, beat, config);
    EXPECT_TRUE (plan.results[0].usable);
    EXPECT_NEAR (plan.results[0].gainDb, 5.5, 0.02);
    // This lead sings from 12 s, after the beat has stopped at 10 s. Vocals that cannot be used
    // keep a gain of 0 and a note with the reason, and they get no stack, so only the first lead
    // has one.
    EXPECT_FALSE (plan.results[1].usable);
    EXPECT_EQ (plan.results[1].note, "the beat is silent where it sings, so there is nothing to balance it against");
    EXPECT_EQ (plan.results[1].gainDb, 0.0);
    EXPECT_FALSE (plan.results[2].usable);
    EXPECT_EQ (plan.results[2].note, "it is silent in the capture");
    EXPECT_EQ (plan.stacks.size(), 1u);

    EXPECT_TRUE (balance::plan ({}, beat, config).results.empty());
    EXPECT_TRUE (balance::plan (vocals, {}, config).stacks.empty());
}

TEST (VocalBalance, OverlappingLeadsShareTheCorrection)
{
    const auto lead = blocksOf ({ 20.0, { { 0.0, -24.0 } } });
    const std::vector<balance::Vocal> vocals { vocal ("A", Kind::Lead, lead), vocal ("B", Kind::Lead, lead) };
    balance::Config config;
    config.barSamples = 2.0 * fs;
    const auto plan = balance::plan (vocals, steadyBeat(), config);
    ASSERT_EQ (plan.stacks.size(), 2u);
    // Each lead's stack contains the other lead, so correcting one changes the level the other was
    // solved for. The plan has to go round until both settle, within 400 rounds.
    EXPECT_GT (plan.rounds, 2);
    EXPECT_LE (plan.rounds, 400);
    for (const auto& s : plan.stacks)
    {
        // Two equal voices add 3.01 dB to the -4 dB of one, which makes -0.99. Both then rise by
        // about 2.49 dB to bring the sum to 1.5.
        EXPECT_NEAR (s.beforeDb, -4.0 + 3.01, 0.02);
        EXPECT_NEAR (s.afterDb, 1.5, 0.01);
    }
    // two equal leads end 3 dB under the shared target each
    EXPECT_NEAR (plan.results[0].gainDb, plan.results[1].gainDb, 1e-9);
    EXPECT_NEAR (plan.results[0].targetOverBeatDb, 1.5 - 3.01, 0.02);
}

TEST (VocalBalance, ProblemsInWordsTheStackFigures)
{
    struct Row
    {
        double before, target;
        const char* text;
    };
    // The low side is judged by the distance to the target and not to the beat: 5.0 LU below it is
    // reported, 4.5 LU is not, and the last row is reported for being 6 LU short although it lies
    // over the beat. On the high side 3.1 LU over the target is enough.
    for (const auto& row : { Row { -3.5, 1.5, "the vocals over Lead sit 3.5 LU under the beat in the bars it sings" },
                             Row { -3.0, 1.5, "" },
                             Row { 4.6, 1.5, "the vocals over Lead together sit 4.6 LU over the beat, 3.1 LU over their target" },
                             Row { 4.0, 10.0, "the vocals over Lead sit -4.0 LU under the beat in the bars it sings" } })
    {
        balance::Plan plan;
        plan.results.resize (1);
        plan.results[0].usable = true;
        plan.stacks.push_back ({ 0, row.before, row.target, row.before });
        const auto problems = balance::problemsIn (plan, { vocal ("Lead", Kind::Lead, {}) }, {});
        if (*row.text == 0)
        {
            EXPECT_TRUE (problems.empty()) << row.before;
        }
        else
        {
            ASSERT_EQ (problems.size(), 1u);
            EXPECT_TRUE (problems[0].stack);
            EXPECT_EQ (problems[0].track, "Lead");
            EXPECT_EQ (problems[0].text, row.text);
        }
    }
}

TEST (VocalBalance, RandomStacksKeepGainsWithinTheirLimits)
{
    // The fixed seed gives the same trials on each run, and the trace in the loop below names the
    // trial that failed.
    std::mt19937 random (47);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (int trial = 0; trial < 60; ++trial)
    {
        const std::size_t blocks = 100 + random() % 400;
        std::vector<double> beat (blocks);
        for (auto& e : beat)
            e = std::pow (10.0, -2.0 - 2.0 * unit (random));

        std::vector<balance::Vocal> vocals;
        const int count = 1 + (int) (random() % 6);
        for (int v = 0; v < count; ++v)
        {
            balance::Vocal vocal;
            vocal.trackName = "V" + juce::String (v);
            vocal.kind = (Kind) (random() % 3);
            vocal.minGainDb = -20.0 * unit (random);
            // The upper limit is drawn from -2 to 18 dB and the lower from -20 to 0, so now and
            // then the upper one ends up below the lower.
            vocal.maxGainDb = 20.0 * unit (random) - 2.0;
            // Vocals are up to 49 blocks shorter than the beat, so the planner cannot count on
            // equal lengths.
            vocal.blocks.assign (blocks - random() % 50, 0.0);
            const double level = -1.0 - 4.0 * unit (random);
            for (std::size_t k = 0; k < vocal.blocks.size(); ++k)
                if (unit (random) < 0.6)
                    vocal.blocks[k] = std::pow (10.0, level - 0.5 * unit (random));
            vocals.push_back (std::move (vocal));
        }

        balance::Config config;
        config.maxMoveDb = 1.0 + 23.0 * unit (random);
        // About one trial in five has no tempo and takes the whole song as one bar; the others
        // have bars of 0.5 to 3.5 s.
        config.barSamples = unit (random) < 0.2 ? 0.0 : fs * (0.5 + 3.0 * unit (random));
        config.adlibUnderLeadDb = -10.0 + 40.0 * unit (random);
        const auto plan = balance::plan (vocals, beat, config);
        ASSERT_EQ (plan.results.size(), vocals.size());
        EXPECT_LE (plan.rounds, 400);
        for (const auto& r : plan.results)
        {
            SCOPED_TRACE (trial);
            const auto& v = vocals[r.index];
            const double lo = std::max (v.minGainDb, -config.maxMoveDb);
            // Where the two limits cross, the lower one wins. A minimum of -0.5 with a maximum of
            // -1.5 allows exactly -0.5 dB.
            const double hi = std::max (std::min (v.maxGainDb, config.maxMoveDb), lo);
            EXPECT_GE (r.gainDb, lo - 1e-9);
            EXPECT_LE (r.gainDb, hi + 1e-9);
            EXPECT_NEAR (r.afterOverBeatDb, r.overBeatDb + r.gainDb, 1e-9);
            EXPECT_TRUE (r.usable || r.gainDb == 0.0);
        }
    }
}
} // namespace
