#include "brain/analysis/AnalysisContent.h"

#include "testing/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::testing;

constexpr double fs = 44100.0;
const auto song = grid (fs, 120.0); // bars of two seconds

InstanceInfo info (const char* id, const char* track, int mode = 0, int role = 0, bool adlib = false)
{
    return { id, mode, track, adlib, role };
}

// Lead phrases of four seconds with a second between them, over 24 seconds.
const std::vector<double> leadStarts { 0.5, 5.5, 10.5, 15.5 };

TEST (Content, PriorsFromNameAndMode)
{
    struct Case
    {
        InstanceInfo info;
        double vocal, adlib;
    };
    const std::vector<Case> cases = {
        { info ("a", "Adlibs 2", 1), 0.1, 0.15 },
        { info ("a", "Adlibs 2", 1, 0, true), 0.1, 0.3 },
        { info ("a", "Lead Vox", 0), 0.2, -0.15 },
        { info ("a", "Beat Vocal", 1), 0.1, -0.15 }, // vocal words come before "beat"
        { info ("a", "Piano", 0), -0.1, 0.0 },
        { info ("a", "", 1), -0.05, 0.0 },
        { info ("a", "Trap Beat", 1), 0.1, -0.15 }, // "trapbeat" contains "rap"
        { info ("a", "Drum Stem", 1), -0.2, 0.0 },
        { info ("a", "Singer", 0), 0.2, -0.15 },
        // "Lead" beside an instrument names the instrument's part.
        { info ("a", "Lead Synth", 1), -0.2, 0.0 },
        { info ("a", "Lead Guitar", 0), -0.1, 0.0 },
        { info ("a", "Lead", 1), 0.1, -0.15 },
        // Backing vocals and choirs are voices too.
        { info ("a", "BVs", 1), 0.1, -0.15 },
        { info ("a", "Choir", 0), 0.2, -0.15 },
        { info ("a", "Backing Vox 2", 1), 0.1, -0.15 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.info.trackName + (c.info.isAdlib ? " (adlib)" : ""));
        const auto [vocal, adlib] = priorFor (c.info);
        EXPECT_NEAR (vocal, c.vocal, 1e-12);
        EXPECT_NEAR (adlib, c.adlib, 1e-12);
    }
    EXPECT_EQ (toString (ContentClass::undecided), "unknown");
    EXPECT_EQ (toString (ContentClass::mixedBeatWithVocal), "mixed_beat_with_vocal");
    EXPECT_TRUE (classifyContent ({}, song).empty());
}

TEST (Content, AVoiceADrumLoopAndNoise)
{
    const auto vox = covered (voice (fs, 22.0, leadStarts, 4.0, 220.0, 0.3f));
    const auto beat = covered (drums (fs, 22.0));
    const auto hiss = covered (vesk::tune::testing::noise (fs, 22.0, 0.1f));
    const auto vi = info ("v", "Lead Vox"), bi = info ("b", "Drums", 1), ni = info ("n", "Audio 3", 1);
    const auto verdicts = classifyContent ({ { vi, vox }, { bi, beat }, { ni, hiss } }, song);
    ASSERT_EQ (verdicts.size(), 3u);

    EXPECT_EQ (verdicts[0].contentClass, ContentClass::leadVocal);
    EXPECT_GT (verdicts[0].confidence, 0.5);
    EXPECT_NEAR (verdicts[0].features.medianPitchHz, 220.0, 220.0 * 0.02);
    EXPECT_GT (verdicts[0].features.voicedShare, 0.6);
    EXPECT_NEAR (verdicts[0].features.activeSeconds, 16.0, 0.3);
    EXPECT_NEAR (verdicts[0].features.phraseSeconds, 4.0, 0.1);
    EXPECT_EQ (verdicts[0].features.dbBelowLoudest, 0.0);
    EXPECT_EQ (verdicts[0].features.lowBandShare, 0.0); // band shares are measured for instrumentals only

    for (size_t i : { 1u, 2u })
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (verdicts[i].contentClass, ContentClass::instrumental);
        EXPECT_GT (verdicts[i].confidence, 0.5);
        EXPECT_GT (verdicts[i].features.lowBandShare + verdicts[i].features.highBandShare, 0.0);
        EXPECT_EQ (verdicts[i].features.dbBelowLoudest, 0.0);
    }
    EXPECT_GT (verdicts[2].features.flatness, 0.3);
    EXPECT_GT (verdicts[2].features.highBandShare, verdicts[1].features.highBandShare);
    EXPECT_GT (verdicts[1].features.lowBandShare, verdicts[2].features.lowBandShare);
}

TEST (Content, RolesSilenceAndTheStartOfTheTimeline)
{
    const auto quiet = covered (std::vector<float> ((size_t) (10 * fs), 0.0f));
    const auto beat = covered (drums (fs, 10.0));
    // A voice whose capture starts two seconds before host zero (pre-roll).
    const auto early = covered (voice (fs, 12.0, { 0.5, 5.5 }, 4.0, 196.0, 0.3f), -(juce::int64) (2 * fs));
    const auto silentInfo = info ("s", "Vox"), markedSilent = info ("m", "Vox", 0, 4), markedBeat = info ("d", "Lead Vox", 0, 4),
               marked = info ("l", "Beat", 1, 1), earlyInfo = info ("e", "Lead Vox");
    const auto verdicts = classifyContent (
        { { silentInfo, quiet }, { markedSilent, quiet }, { markedBeat, beat }, { marked, beat }, { earlyInfo, early } }, song);

    EXPECT_EQ (verdicts[0].contentClass, ContentClass::undecided);
    EXPECT_EQ (verdicts[0].confidence, 0.0);
    EXPECT_EQ (verdicts[0].features.activeSeconds, 0.0);
    EXPECT_EQ (verdicts[1].contentClass, ContentClass::instrumental);
    EXPECT_EQ (verdicts[1].confidence, 1.0);
    EXPECT_EQ (verdicts[2].contentClass, ContentClass::instrumental); // the role wins over the name
    EXPECT_EQ (verdicts[2].confidence, 1.0);
    EXPECT_GT (verdicts[2].features.lowBandShare, 0.0);
    EXPECT_EQ (verdicts[3].contentClass, ContentClass::leadVocal);
    EXPECT_EQ (verdicts[3].confidence, 1.0);
    EXPECT_EQ (verdicts[4].contentClass, ContentClass::leadVocal);
    EXPECT_NEAR (verdicts[4].features.medianPitchHz, 196.0, 196.0 * 0.02);
}

TEST (Content, AHarmonyAThirdAboveTheLeadIsADouble)
{
    const auto lead = covered (voice (fs, 22.0, leadStarts, 4.0, 220.0, 0.3f));
    const auto third = covered (voice (fs, 22.0, leadStarts, 4.0, 220.0 * std::exp2 (4.0 / 12.0), 0.18f));
    const auto li = info ("l", "Lead Vox"), hi = info ("h", "Harmony");
    const auto verdicts = classifyContent ({ { hi, third }, { li, lead } }, song);
    EXPECT_EQ (verdicts[1].contentClass, ContentClass::leadVocal);
    EXPECT_EQ (verdicts[0].contentClass, ContentClass::doubleOrHarmony);
    EXPECT_GT (verdicts[0].features.leadOverlap, 0.9);
    EXPECT_GT (verdicts[0].features.leadPitchMatch, 0.8);
    EXPECT_GT (verdicts[0].confidence, 0.7);
    EXPECT_GT (verdicts[0].features.dbBelowLoudest, 3.0);

    // A single vocal is never a double; the lead alone stays the lead.
    EXPECT_EQ (classifyContent ({ { hi, third } }, song)[0].contentClass, ContentClass::leadVocal);
    // Fewer than 15 comparable hops: no double.
    const auto shortLead = covered (voice (fs, 4.0, { 0.5 }, 0.4, 220.0, 0.3f));
    const auto shortThird = covered (voice (fs, 4.0, { 0.5 }, 0.4, 277.0, 0.2f));
    const auto pair = classifyContent ({ { li, shortLead }, { hi, shortThird } }, song);
    EXPECT_NE (pair[1].contentClass, ContentClass::doubleOrHarmony);
}

TEST (Content, ShortInterjectionsBesideALeadArePromotedToAdlibs)
{
    const auto lead = covered (voice (fs, 24.0, leadStarts, 4.0, 220.0, 0.3f));
    std::vector<double> starts;
    for (double s = 4.55; s < 24.0; s += 2.5)
        starts.push_back (s);
    const auto shouts = covered (voice (fs, 24.0, starts, 0.45, 330.0, 0.12f));
    const auto li = info ("l", "Lead Vox"), si = info ("s", "Vox 2");
    const auto verdicts = classifyContent ({ { li, lead }, { si, shouts } }, song);
    EXPECT_EQ (verdicts[0].contentClass, ContentClass::leadVocal);
    EXPECT_EQ (verdicts[1].contentClass, ContentClass::adlibVocal);
    EXPECT_GE (verdicts[1].confidence, 0.5);
    EXPECT_LT (verdicts[1].features.phraseSeconds, 1.2);
    EXPECT_LT (verdicts[1].features.longVocalOverlap, 0.3);
}

TEST (Content, OneThreadAndManyGiveTheSameVerdicts)
{
    const auto lead = covered (voice (fs, 12.0, { 0.5, 5.5 }, 4.0, 220.0, 0.3f));
    const auto beat = covered (drums (fs, 12.0));
    const auto li = info ("l", "Lead Vox"), bi = info ("b", "Beat", 1);
    vesk::brain::FixedThreadCount one (1);
    const std::vector<ContentSource> sources { { li, lead }, { bi, beat }, { li, lead }, { bi, beat } };
    const auto a = classifyContent (sources, song, one);
    const auto b = classifyContent (sources, song);
    for (size_t i = 0; i < sources.size(); ++i)
    {
        EXPECT_EQ (a[i].contentClass, b[i].contentClass);
        EXPECT_EQ (a[i].confidence, b[i].confidence);
        EXPECT_EQ (a[i].features.medianPitchHz, b[i].features.medianPitchHz);
        EXPECT_EQ (a[i].features.lowBandShare, b[i].features.lowBandShare);
    }
}
} // namespace
