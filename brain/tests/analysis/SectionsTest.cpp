#include "brain/analysis/AnalysisSections.h"

#include "testing/AnalysisSignals.h"
#include "testing/BeatLoops.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk::brain::analysis;

namespace
{
// One kind of material: a chord colour, a band balance, a level and a density.
struct Material
{
    int pitchClass;
    float level;
    float onsets;
    int loudBand;
    float heldToneDb = -10.0f; // held tones: chords and pads over the beat
};

const Material verseA { 0, -20.0f, 2.0f, 1 };
const Material hookB { 7, -12.0f, 3.0f, 3 };
const Material edgeC { 4, -30.0f, 1.0f, 5 };
const Material bridgeD { 9, -16.0f, 2.5f, 0 };

// Bar features of a song laid out as (material, bars) pieces.
BarFeatures song (const std::vector<std::pair<Material, int>>& pieces, int firstBar = 0)
{
    BarFeatures f;
    f.firstBar = firstBar;
    for (const auto& [m, bars] : pieces)
        for (int b = 0; b < bars; ++b)
        {
            std::array<float, 12> chroma {};
            chroma[(size_t) m.pitchClass] = 0.6f;
            chroma[(size_t) (m.pitchClass + 4) % 12] = 0.25f;
            chroma[(size_t) (m.pitchClass + 7) % 12] = 0.15f;
            std::array<float, 6> bands {};
            bands.fill (-40.0f);
            bands[(size_t) m.loudBand] = -10.0f;
            f.chroma.push_back (chroma);
            f.bands.push_back (bands);
            f.levelDb.push_back (m.level);
            f.onsetRate.push_back (m.onsets);
            f.flux.push_back (m.onsets * 0.1f);
            f.heldToneDb.push_back (m.heldToneDb);
        }
    f.numBars = (int) f.levelDb.size();
    return f;
}

struct Expected
{
    int start, end;
    const char* label;
    const char* group;
};

void expectSections (const std::vector<SectionSpan>& got, const std::vector<Expected>& expected)
{
    ASSERT_EQ (got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (got[i].startBar, expected[i].start);
        EXPECT_EQ (got[i].endBar, expected[i].end);
        EXPECT_EQ (got[i].label, expected[i].label);
        EXPECT_EQ (got[i].group, expected[i].group);
        EXPECT_GE (got[i].confidence, 0.2);
        EXPECT_LE (got[i].confidence, 0.97);
    }
}
} // namespace

TEST (Sections, NoBarsAndTooFewBars)
{
    EXPECT_TRUE (detectSections (BarFeatures {}).empty());
    for (int bars = 1; bars <= 7; ++bars)
    {
        const auto got = detectSections (song ({ { verseA, bars / 2 }, { hookB, bars - bars / 2 } }, 3));
        ASSERT_EQ (got.size(), 1u) << bars;
        EXPECT_EQ (got[0].startBar, 4);
        EXPECT_EQ (got[0].endBar, 4 + bars);
        EXPECT_EQ (got[0].label, "other");
        EXPECT_EQ (got[0].group, "A");
        EXPECT_DOUBLE_EQ (got[0].confidence, 0.3);
    }
}

TEST (Sections, VersesAndHooksOfAnAbabSong)
{
    expectSections (detectSections (song ({ { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 } })),
                    { { 1, 9, "verse", "A" }, { 9, 17, "hook", "B" }, { 17, 25, "verse", "A" }, { 25, 33, "hook", "B" } });
}

TEST (Sections, IntroAndOutroOfTheSameMaterialAreNeverTheHook)
{
    expectSections (detectSections (song ({ { edgeC, 4 }, { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 }, { edgeC, 4 } })),
                    { { 1, 5, "intro", "A" }, { 5, 13, "verse", "B" }, { 13, 21, "hook", "C" }, { 21, 29, "verse", "B" },
                      { 29, 37, "hook", "C" }, { 37, 41, "outro", "A" } });
}

TEST (Sections, AnEntryOfTheHarmonyStartsASection)
{
    // The beat of the verse alone, then the verse with its chords: every other
    // measure the same, the held tones 3 dB up.
    Material beatAlone = verseA;
    beatAlone.heldToneDb = -13.0f;
    expectSections (detectSections (song ({ { beatAlone, 4 }, { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 }, { beatAlone, 4 } })),
                    { { 1, 5, "intro", "A" }, { 5, 13, "verse", "B" }, { 13, 21, "hook", "C" }, { 21, 29, "verse", "B" },
                      { 29, 37, "hook", "C" }, { 37, 41, "outro", "A" } });

    // A step of 1 dB is a wobble, not an entry.
    beatAlone.heldToneDb = -11.0f;
    const auto wobble = detectSections (song ({ { beatAlone, 4 }, { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 } }));
    EXPECT_EQ (wobble[0].startBar, 1);
    EXPECT_EQ (wobble[0].endBar, 13);

    // A last hook played 2 dB louder throughout keeps its held tones where they
    // stand against its level: still the hook.
    Material louder = hookB;
    louder.level += 2.0f;
    louder.heldToneDb += 2.0f;
    expectSections (detectSections (song ({ { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { louder, 8 } })),
                    { { 1, 9, "verse", "A" }, { 9, 17, "hook", "B" }, { 17, 25, "verse", "A" }, { 25, 33, "hook", "B" } });
}

TEST (Sections, ARepeatWithAPartAddedKeepsItsGroup)
{
    // Strings or a pad added to the second verse, or to the last hook, lift its
    // held tones 1.6 dB over the same chords and beat: the same material.
    Material fuller = verseA;
    fuller.heldToneDb += 1.6f;
    expectSections (detectSections (song ({ { verseA, 8 }, { hookB, 8 }, { fuller, 8 }, { hookB, 8 } })),
                    { { 1, 9, "verse", "A" }, { 9, 17, "hook", "B" }, { 17, 25, "verse", "A" }, { 25, 33, "hook", "B" } });
    Material fullerHook = hookB;
    fullerHook.heldToneDb += 1.6f;
    expectSections (detectSections (song ({ { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { fullerHook, 8 } })),
                    { { 1, 9, "verse", "A" }, { 9, 17, "hook", "B" }, { 17, 25, "verse", "A" }, { 25, 33, "hook", "B" } });
}

TEST (Sections, AHookPlayedTwiceInARowIsTwoHooks)
{
    // Verse, hook, verse, then the hook twice in a row: as loud as the verse, the
    // hook is still the material heard most, and its last two plays are two.
    Material hook = hookB;
    hook.level = verseA.level;
    expectSections (detectSections (song ({ { edgeC, 4 }, { verseA, 8 }, { hook, 8 }, { verseA, 8 }, { hook, 16 }, { edgeC, 4 } })),
                    { { 1, 5, "intro", "A" }, { 5, 13, "verse", "B" }, { 13, 21, "hook", "C" }, { 21, 29, "verse", "B" },
                      { 29, 37, "hook", "C" }, { 37, 45, "hook", "C" }, { 45, 49, "outro", "A" } });
    // A span that is no whole number of the shortest stays whole (12 bars of
    // the hook after its 8), and so does an outro twice as long as its intro.
    const auto twelve = detectSections (song ({ { verseA, 8 }, { hook, 8 }, { verseA, 8 }, { hook, 12 }, { verseA, 8 } }));
    ASSERT_EQ (twelve.size(), 5u);
    EXPECT_EQ (twelve[3].startBar, 25);
    EXPECT_EQ (twelve[3].endBar, 37);
    expectSections (detectSections (song ({ { edgeC, 8 }, { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 }, { edgeC, 16 } })),
                    { { 1, 9, "intro", "A" }, { 9, 17, "verse", "B" }, { 17, 25, "hook", "C" }, { 25, 33, "verse", "B" },
                      { 33, 41, "hook", "C" }, { 41, 57, "outro", "A" } });
}

namespace
{
// A song of chords a bar each: intro of the roots alone, verse C Am F G
// twice, hook F G Em Am twice, verse, hook, hook, outro. The beat under the
// hook is the verse's, its top band `rideDb` louder (the hats moved to the ride).
BarFeatures progressions (float rideDb)
{
    const std::vector<std::pair<char, int>> form { { 'i', 4 }, { 'v', 8 }, { 'h', 8 }, { 'v', 8 }, { 'h', 8 }, { 'h', 8 }, { 'i', 4 } };
    const std::vector<std::array<int, 3>> verse { { 0, 4, 7 }, { 9, 0, 4 }, { 5, 9, 0 }, { 7, 11, 2 } };
    const std::vector<std::array<int, 3>> hook { { 5, 9, 0 }, { 7, 11, 2 }, { 4, 7, 11 }, { 9, 0, 4 } };
    BarFeatures f;
    for (const auto& [kind, bars] : form)
        for (int b = 0; b < bars; ++b)
        {
            const auto& chord = (kind == 'h' ? hook : verse)[(size_t) b % 4];
            const bool intro = kind == 'i';
            std::array<float, 12> chroma {};
            chroma[(size_t) chord[0]] = intro ? 1.0f : 0.5f;
            for (size_t k = 1; k < 3 && ! intro; ++k)
                chroma[(size_t) chord[k]] = 0.25f;
            f.chroma.push_back (chroma);
            f.bands.push_back ({ -10.0f, -12.0f, intro ? -30.0f : -14.0f, intro ? -32.0f : -20.0f, -24.0f, kind == 'h' ? -26.0f + rideDb : -26.0f });
            f.levelDb.push_back (intro ? -24.0f : -20.0f);
            f.onsetRate.push_back (2.0f);
            f.flux.push_back (0.2f);
            f.heldToneDb.push_back (intro ? -16.0f : -10.0f);
        }
    f.numBars = (int) f.levelDb.size();
    return f;
}
} // namespace

TEST (Sections, ANewProgressionAndBeatOnThePhraseStartIsABoundary)
{
    // No lead line and no change of level: bar by bar the chords of verse and
    // hook differ as much within each as across, and the novelty alone put the
    // boundaries a bar early and split the repeats.
    for (const float rideDb : { 0.0f, 1.0f, 4.0f })
    {
        SCOPED_TRACE (rideDb);
        expectSections (detectSections (progressions (rideDb)),
                        { { 1, 5, "intro", "A" }, { 5, 13, "verse", "B" }, { 13, 21, "hook", "C" }, { 21, 29, "verse", "B" },
                          { 29, 37, "hook", "C" }, { 37, 45, "hook", "C" }, { 45, 49, "outro", "A" } });
    }
}

TEST (Sections, APrehookOfFourBarsButNotOfFive)
{
    const auto four = detectSections (song ({ { verseA, 8 }, { bridgeD, 4 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 } }));
    ASSERT_EQ (four.size(), 5u);
    EXPECT_EQ (four[1].startBar, 9);
    EXPECT_EQ (four[1].endBar, 13);
    EXPECT_EQ (four[1].label, "prehook");
    EXPECT_DOUBLE_EQ (four[1].confidence, 0.5);

    const auto five = detectSections (song ({ { verseA, 8 }, { bridgeD, 5 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 } }));
    ASSERT_EQ (five.size(), 5u);
    EXPECT_EQ (five[1].endBar - five[1].startBar, 5);
    EXPECT_NE (five[1].label, "prehook");
}

TEST (Sections, BoundariesKeepFourBarsFromTheEnds)
{
    const auto got = detectSections (song ({ { verseA, 2 }, { hookB, 10 }, { verseA, 10 }, { hookB, 2 } }));
    for (const auto& s : got)
    {
        EXPECT_TRUE (s.startBar == 1 || s.startBar >= 5) << s.startBar;
        EXPECT_TRUE (s.endBar == 25 || s.endBar <= 21) << s.endBar;
    }
    EXPECT_EQ (got.front().startBar, 1);
    EXPECT_EQ (got.back().endBar, 25);
}

TEST (Sections, GroupLetters)
{
    const std::pair<int, const char*> rows[] { { 0, "A" }, { 25, "Z" }, { 26, "AA" }, { 27, "AB" }, { 701, "ZZ" }, { 702, "AAA" } };
    for (const auto& [group, letters] : rows)
        EXPECT_EQ (sections::groupLetters (group), letters) << group;
}

TEST (Sections, TheBarPositionWeightCountsFromTheSongsFirstBar)
{
    // Three blocks of material, peaks 3 bars apart, so only the higher-scoring one
    // is taken: index 8 (the song's bar 9, weight 1) wins over index 11 (0.5) after
    // it and over index 5 (0.5) before it.
    sections::Matrix m;
    m.size = 16;
    m.values.resize (256);
    for (const auto& [first, second] : { std::pair { 8, 11 }, std::pair { 5, 8 } })
    {
        const auto block = [first, second] (int i) { return i < first ? 0 : i < second ? 1 : 2; };
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                m.values[(size_t) (i * 16 + j)] = block (i) == block (j) ? 1.0f : -1.0f;
        EXPECT_EQ (sections::pickBoundaries (m), std::vector<int> { 8 }) << first << " " << second;
    }

    // A change 2 bars from the start is found no nearer than bar index 4.
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            m.values[(size_t) (i * 16 + j)] = (i < 2) == (j < 2) ? 1.0f : -1.0f;
    for (const int b : sections::pickBoundaries (m))
        EXPECT_GE (b, 4);
}

TEST (Sections, ALoopThatNeverChangesIsOneSection)
{
    constexpr double fs = 44100.0;
    vesk::testing::DrumLoop kit { 120.0, 0.0, 2.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0.6f, 0, 0 }, { 0, 0, 0.6f, 0, 0, 0, 0.6f, 0 }, { 0.15f, 0.1f } };
    const auto bar = vesk::testing::drumLoop (kit, fs);
    std::vector<float> repeat;
    for (int k = 0; k < 16; ++k)
        repeat.insert (repeat.end(), bar.begin(), bar.end());
    // The same bars 2 % up and down in level, a few tenths of a dB.
    auto wobble = repeat;
    for (size_t i = 0; i < wobble.size(); ++i)
        wobble[i] *= (float) (1.0 + 0.02 * std::sin (0.7 * (double) (i / bar.size()) + 1.0));
    kit.seconds = 32.0;
    vesk::testing::DrumLoop noiseAndKick { 120.0, 0.0, 32.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0, 0, 0 }, {}, {}, 0.05f };
    const std::pair<const char*, std::vector<float>> rows[] {
        { "a sample-identical repeat", repeat },
        { "a loop with a level wobble", wobble },
        { "a kit played sixteen times", vesk::testing::drumLoop (kit, fs) },
        { "noise and kick", vesk::testing::drumLoop (noiseAndKick, fs) },
        { "hits of fresh noise", vesk::brain::analysis::testing::drums (fs, 32.0) },
    };
    for (const auto& [what, audio] : rows)
    {
        SCOPED_TRACE (what);
        const auto f = extractBarFeatures (vesk::brain::analysis::testing::covered (audio), vesk::brain::analysis::testing::grid (fs, 120.0));
        ASSERT_EQ (f.numBars, 16);
        const auto got = detectSections (f);
        ASSERT_EQ (got.size(), 1u);
        EXPECT_EQ (got[0].startBar, 1);
        EXPECT_EQ (got[0].endBar, 17);
        EXPECT_EQ (got[0].group, "A");
    }
}

namespace
{
SectionSpan section (int start, int end, const char* label, const char* group, double confidence = 0.5)
{
    return { start, end, label, group, confidence };
}
} // namespace

TEST (HooksFromVocals, CarvingAndSlivers)
{
    std::vector<SectionSpan> list { section (1, 10, "verse", "A"), section (10, 25, "hook", "B") };
    sections::carveSection (list, { 9, 17 });
    expectSections (list, { { 1, 9, "verse", "A" }, { 9, 17, "other", "B" }, { 17, 25, "hook", "B" } });
    EXPECT_DOUBLE_EQ (list[1].confidence, 0.3);

    list = { section (1, 10, "verse", "A"), section (10, 18, "hook", "B") };
    sections::carveSection (list, { 9, 17 });
    expectSections (list, { { 1, 9, "verse", "A" }, { 9, 18, "other", "B" } });

    std::vector<SectionSpan> none;
    sections::carveSection (none, { 3, 7 });
    ASSERT_EQ (none.size(), 1u);
    EXPECT_EQ (none[0].group, "");
}

TEST (HooksFromVocals, TooLittleChangesNothing)
{
    std::vector<SectionSpan> list { section (1, 9, "verse", "A"), section (9, 17, "hook", "B") };
    const auto before = list;
    EXPECT_FALSE (relabelHooksFromVocals (list, song ({ { verseA, 3 } }), nullptr).applied);
    std::vector<SectionSpan> one { section (1, 17, "verse", "A") };
    const auto result = relabelHooksFromVocals (one, song ({ { verseA, 16 } }), nullptr);
    EXPECT_FALSE (result.applied);
    EXPECT_TRUE (result.pairs.empty());

    // Two sung sections give one pair: nothing passes the threshold above the upper median.
    const auto two = relabelHooksFromVocals (list, song ({ { verseA, 8 }, { verseA, 8 } }), nullptr);
    EXPECT_FALSE (two.applied);
    EXPECT_EQ (two.pairs.size(), 1u);
    EXPECT_EQ (list[1].label, before[1].label);
}

TEST (HooksFromVocals, RepeatedVocalsBecomeHooksOfTheFirstHooksGroup)
{
    std::vector<SectionSpan> list { section (1, 9, "verse", "A"), section (9, 17, "hook", "B"), section (17, 25, "verse", "A"),
                                    section (25, 33, "other", "C", 0.3) };
    const auto vocals = song ({ { verseA, 8 }, { hookB, 8 }, { bridgeD, 8 }, { hookB, 8 } });
    const auto result = relabelHooksFromVocals (list, vocals, nullptr);
    ASSERT_TRUE (result.applied);
    EXPECT_EQ (result.pairs.size(), 6u);
    expectSections (list, { { 1, 9, "verse", "A" }, { 9, 17, "hook", "B" }, { 17, 25, "verse", "A" }, { 25, 33, "hook", "B" } });
    EXPECT_GE (list[3].confidence, 0.8);

    // A detected hook whose vocal does not repeat is demoted, sung: verse.
    list = { section (1, 9, "hook", "A", 0.9), section (9, 17, "verse", "B"), section (17, 25, "verse", "C"), section (25, 33, "verse", "D") };
    relabelHooksFromVocals (list, vocals, nullptr);
    EXPECT_EQ (list[0].label, "verse");
    EXPECT_DOUBLE_EQ (list[0].confidence, 0.5);
    EXPECT_EQ (list[1].label, "hook");
    EXPECT_EQ (list[3].label, "hook");
    EXPECT_EQ (list[3].group, "B");
}


TEST (Sections, ALongFirstVerseStaysWhole)
{
    // The first verse twice as long as the second is one verse; the hook played
    // twice in a row at the end is still two hooks.
    expectSections (detectSections (song ({ { edgeC, 4 }, { verseA, 16 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 }, { hookB, 8 }, { edgeC, 4 } })),
                    { { 1, 5, "intro", "A" }, { 5, 21, "verse", "B" }, { 21, 29, "hook", "C" }, { 29, 37, "verse", "B" },
                      { 37, 45, "hook", "C" }, { 45, 53, "hook", "C" }, { 53, 57, "outro", "A" } });
}

TEST (Sections, NewChordsHeardOnceBetweenHooksAreTheBridge)
{
    // New chords after the second hook, their drums at half time (sparse) or
    // not, quieter than the hook or louder: the bridge. The verse's chords with
    // the arrangement thinned are a breakdown.
    Material halfTime { 2, -18.0f, 1.0f, 0 };
    Material fullTime { 2, -10.0f, 3.0f, 0 };
    Material thinnedVerse { 0, -24.0f, 1.0f, 4 };
    const std::pair<Material, const char*> rows[] { { halfTime, "bridge" }, { fullTime, "bridge" }, { thinnedVerse, "breakdown" } };
    for (const auto& [middle, label] : rows)
    {
        SCOPED_TRACE (label);
        const auto got = detectSections (
            song ({ { edgeC, 4 }, { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 }, { middle, 8 }, { hookB, 8 }, { edgeC, 4 } }));
        ASSERT_EQ (got.size(), 8u);
        EXPECT_EQ (got[5].startBar, 37);
        EXPECT_EQ (got[5].endBar, 45);
        EXPECT_EQ (got[5].label, label);
        EXPECT_EQ (got[4].label, "hook");
        EXPECT_EQ (got[6].label, "hook");
    }
}

namespace
{
// A lead vocal's bar features: a two-bar phrase per tune (its bars alternate
// between two pitch classes), silent where `tune` is negative.
BarFeatures vocalTrack (const std::vector<std::pair<int, int>>& tunes, float levelDb = -18.0f)
{
    BarFeatures f;
    for (const auto& [tune, bars] : tunes)
        for (int b = 0; b < bars; ++b)
        {
            std::array<float, 12> chroma {};
            std::array<float, 6> bands {};
            bands.fill (-60.0f);
            const bool silent = tune < 0;
            if (! silent)
            {
                chroma[(size_t) (tune + (b % 2) * 5) % 12] = 0.7f;
                chroma[(size_t) (tune + 2 + (b % 2) * 3) % 12] = 0.3f;
                bands[2] = levelDb + 6.0f;
                bands[3] = levelDb + (float) (b % 2) * 2.0f;
            }
            f.chroma.push_back (chroma);
            f.bands.push_back (bands);
            f.levelDb.push_back (silent ? -90.0f : levelDb);
            f.onsetRate.push_back (silent ? 0.0f : 2.0f);
            f.flux.push_back (silent ? 0.0f : 0.3f);
            f.heldToneDb.push_back (silent ? -90.0f : levelDb - 3.0f);
        }
    f.numBars = (int) f.levelDb.size();
    return f;
}
} // namespace

TEST (HooksFromVocals, ALeadVocalInVersesAndHooksKeepsTheSections)
{
    // Intro, verse, hook, verse, hook, hook, outro: the vocal sings one tune in
    // both verses and another in every hook, and its sixteen-bar verse-and-hook
    // cycle repeats as one stretch across the boundaries. The sections and
    // their labels are the instrumental's.
    const auto structure = song ({ { edgeC, 4 }, { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 }, { hookB, 8 }, { edgeC, 4 } });
    const std::vector<Expected> form { { 1, 5, "intro", "A" }, { 5, 13, "verse", "B" }, { 13, 21, "hook", "C" }, { 21, 29, "verse", "B" },
                                       { 29, 37, "hook", "C" }, { 37, 45, "hook", "C" }, { 45, 49, "outro", "A" } };
    constexpr int verseTune = 4, hookTune = 0, newTune = 9, silent = -1;
    const std::pair<const char*, BarFeatures> rows[] {
        { "verses and hooks",
          vocalTrack ({ { silent, 4 }, { verseTune, 8 }, { hookTune, 8 }, { verseTune, 8 }, { hookTune, 8 }, { hookTune, 8 }, { silent, 4 } }) },
        { "6 dB softer",
          vocalTrack ({ { silent, 4 }, { verseTune, 8 }, { hookTune, 8 }, { verseTune, 8 }, { hookTune, 8 }, { hookTune, 8 }, { silent, 4 } },
                      -24.0f) },
        { "only in the hooks", vocalTrack ({ { silent, 12 }, { hookTune, 8 }, { silent, 8 }, { hookTune, 8 }, { hookTune, 8 }, { silent, 4 } }) },
        { "verse 2 on a new tune",
          vocalTrack ({ { silent, 4 }, { verseTune, 8 }, { hookTune, 8 }, { newTune, 8 }, { hookTune, 8 }, { hookTune, 8 }, { silent, 4 } }) },
    };
    for (const auto& [what, vocal] : rows)
    {
        SCOPED_TRACE (what);
        auto got = detectSections (structure);
        expectSections (got, form);
        relabelHooksFromVocals (got, vocal, &structure);
        expectSections (got, form);
    }
}

TEST (HooksFromVocals, AHookTheInstrumentalCannotTellIsFoundInTheVocal)
{
    // The backing plays on unchanged from the verse into the hook: the hook
    // tune starting at bar 13 inside the long first section is a hook of a
    // group of its own, as are its repeats; the verse keeps its group.
    std::vector<SectionSpan> list { section (1, 5, "intro", "A", 0.9), section (5, 21, "other", "B", 0.3), section (21, 29, "other", "C", 0.3),
                                    section (29, 45, "other", "D", 0.3), section (45, 49, "outro", "E", 0.9) };
    constexpr int verseTune = 4, hookTune = 0, newTune = 1, silent = -1;
    const auto vocal = vocalTrack ({ { silent, 4 }, { verseTune, 8 }, { hookTune, 8 }, { newTune, 8 }, { hookTune, 16 }, { silent, 4 } });
    ASSERT_TRUE (relabelHooksFromVocals (list, vocal, nullptr).applied);
    const auto at = [&] (int bar) { return *std::find_if (list.begin(), list.end(), [bar] (const SectionSpan& s) { return s.startBar <= bar && bar < s.endBar; }); };
    EXPECT_EQ (at (13).startBar, 13);
    EXPECT_EQ (at (13).label, "hook");
    EXPECT_EQ (at (30).label, "hook");
    EXPECT_EQ (at (40).label, "hook");
    EXPECT_EQ (at (13).group, at (30).group);
    EXPECT_NE (at (5).label, "hook");
    EXPECT_NE (at (5).group, at (13).group);
    EXPECT_NE (at (22).label, "hook");
    for (const auto& s : list)
        EXPECT_TRUE (s.startBar == 1 || s.startBar == 5 || s.startBar == 13 || s.startBar == 21 || s.startBar == 29 || s.startBar == 37 || s.startBar == 45)
            << s.startBar;
}

namespace
{
// A song of triads a bar each over one beat, as bar features with a little
// bar-to-bar wobble: verse C Am F G, pre-chorus Dm Em F G, hook F G Em Am (or,
// on a rotated loop, the verse's chords from its third bar), intro and outro
// the verse's roots alone; the hook's top band `rideDb` louder. A part's
// `raise` plays it that many semitones up.
struct Part
{
    char kind; // 'i' intro or outro, 'v' verse, 'p' pre-chorus, 'h' hook
    int bars;
    int raise = 0;
};

BarFeatures chordSong (const std::vector<Part>& form, float rideDb, bool rotatedLoop = false)
{
    using Triad = std::array<int, 3>;
    const std::vector<Triad> verse { { 0, 4, 7 }, { 9, 0, 4 }, { 5, 9, 0 }, { 7, 11, 2 } };
    const std::vector<Triad> prehook { { 2, 5, 9 }, { 4, 7, 11 }, { 5, 9, 0 }, { 7, 11, 2 } };
    const std::vector<Triad> hook { { 5, 9, 0 }, { 7, 11, 2 }, { 4, 7, 11 }, { 9, 0, 4 } };
    unsigned noise = 12345u;
    const auto wobble = [&noise] (float size) {
        noise = noise * 1103515245u + 12345u;
        return size * ((float) ((noise >> 16) & 0x7fff) / 32767.0f - 0.5f);
    };
    BarFeatures f;
    for (const auto& part : form)
        for (int b = 0; b < part.bars; ++b)
        {
            const bool edge = part.kind == 'i', isHook = part.kind == 'h';
            const auto& chords = part.kind == 'p' ? prehook : isHook && ! rotatedLoop ? hook : verse;
            const auto& chord = chords[(size_t) (b + (isHook && rotatedLoop ? 2 : 0)) % 4];
            std::array<float, 12> chroma {};
            for (size_t k = 0; k < 3; ++k)
                chroma[(size_t) (chord[k] + part.raise) % 12] = (edge ? (k == 0 ? 1.0f : 0.0f) : (k == 0 ? 0.5f : 0.25f)) + wobble (0.04f);
            for (auto& c : chroma)
                c = std::max (0.0f, c + wobble (0.02f));
            f.chroma.push_back (chroma);
            f.bands.push_back ({ -10.0f + wobble (0.6f), -12.0f + wobble (0.6f), (edge ? -30.0f : -14.0f) + wobble (0.6f),
                                 (edge ? -32.0f : -20.0f) + wobble (0.6f), -24.0f + wobble (0.6f), (isHook ? -26.0f + rideDb : -26.0f) + wobble (0.6f) });
            f.levelDb.push_back ((edge ? -24.0f : -20.0f) + wobble (0.3f));
            f.onsetRate.push_back (2.0f + wobble (0.1f));
            f.flux.push_back (0.2f + wobble (0.02f));
            f.heldToneDb.push_back ((edge ? -16.0f : -10.0f) + wobble (0.3f));
        }
    f.numBars = (int) f.levelDb.size();
    return f;
}
} // namespace

TEST (Sections, APreChorusOnChordsOfItsOwnIsItsOwnSpan)
{
    // The verse's beat runs on under the pre-chorus; only its chords are new.
    // Before every hook or before the first alone, it is the prehook.
    struct Row
    {
        const char* what;
        std::vector<Part> form;
        std::vector<Expected> want;
    };
    const Row rows[] {
        { "before every hook",
          { { 'i', 4 }, { 'v', 8 }, { 'p', 4 }, { 'h', 8 }, { 'v', 8 }, { 'p', 4 }, { 'h', 8 }, { 'h', 8 }, { 'i', 4 } },
          { { 1, 5, "intro", "A" },
            { 5, 13, "verse", "B" },
            { 13, 17, "prehook", "C" },
            { 17, 25, "hook", "D" },
            { 25, 33, "verse", "B" },
            { 33, 37, "prehook", "C" },
            { 37, 45, "hook", "D" },
            { 45, 53, "hook", "D" },
            { 53, 57, "outro", "A" } } },
        { "before the first hook",
          { { 'i', 4 }, { 'v', 8 }, { 'p', 4 }, { 'h', 8 }, { 'v', 8 }, { 'h', 8 }, { 'h', 8 }, { 'i', 4 } },
          { { 1, 5, "intro", "A" },
            { 5, 13, "verse", "B" },
            { 13, 17, "prehook", "C" },
            { 17, 25, "hook", "D" },
            { 25, 33, "verse", "B" },
            { 33, 41, "hook", "D" },
            { 41, 49, "hook", "D" },
            { 49, 53, "outro", "A" } } },
    };
    for (const auto& row : rows)
        for (const float rideDb : { 1.0f, 4.0f })
        {
            SCOPED_TRACE (std::string (row.what) + ", ride " + std::to_string (rideDb));
            const auto got = detectSections (chordSong (row.form, rideDb));
            expectSections (got, row.want);
            for (const auto& s : got)
            {
                if (s.label == "prehook")
                {
                    EXPECT_GE (s.confidence, sections::sureConfidence);
                }
            }
        }
}

TEST (Sections, ALastChorusRaisedAStepIsStillTheHook)
{
    // Raised a semitone or a whole step, the last hook plays the hook's chords in
    // a new key: the same material.
    for (const int raise : { 1, 2 })
    {
        SCOPED_TRACE (raise);
        const auto got = detectSections (chordSong ({ { 'i', 4 }, { 'v', 8 }, { 'h', 8 }, { 'v', 8 }, { 'h', 8 }, { 'h', 8, raise }, { 'i', 4 } }, 4.0f));
        expectSections (got, { { 1, 5, "intro", "A" }, { 5, 13, "verse", "B" }, { 13, 21, "hook", "C" }, { 21, 29, "verse", "B" },
                               { 29, 37, "hook", "C" }, { 37, 45, "hook", "C" }, { 45, 49, "outro", "A" } });
        EXPECT_GE (got[5].confidence, sections::sureConfidence);
    }
}

namespace
{
// The vocal's bars from `from` to `to` (1-based, end exclusive) sung higher:
// their upper bands `db` louder.
BarFeatures sungHigher (BarFeatures f, int from, int to, float db)
{
    for (int bar = from; bar < to; ++bar)
        for (const size_t band : { 3u, 4u, 5u })
            f.bands[(size_t) (bar - f.firstBar - 1)][band] += db;
    return f;
}

juce::String formOf (const std::vector<SectionSpan>& sections)
{
    juce::String list;
    for (const auto& s : sections)
        list << s.startBar << "-" << s.endBar << " " << s.label << " " << s.group << " " << juce::String (s.confidence, 2) << "; ";
    return list;
}
} // namespace

TEST (HooksFromVocals, VersesTheInstrumentalTellsFromItsHooksStayVerses)
{
    // The verses sing one tune twice and every hook a line of its own: the
    // vocal's one repeated tune is the verse's, and the hooks the instrumental
    // heard stay hooks.
    const auto structure = song ({ { edgeC, 4 }, { verseA, 8 }, { hookB, 8 }, { verseA, 8 }, { hookB, 8 }, { hookB, 8 }, { edgeC, 4 } });
    const std::vector<Expected> form { { 1, 5, "intro", "A" }, { 5, 13, "verse", "B" }, { 13, 21, "hook", "C" }, { 21, 29, "verse", "B" },
                                       { 29, 37, "hook", "C" }, { 37, 45, "hook", "C" }, { 45, 49, "outro", "A" } };
    constexpr int verseTune = 4, silent = -1;
    auto got = detectSections (structure);
    expectSections (got, form);
    relabelHooksFromVocals (got, vocalTrack ({ { silent, 4 }, { verseTune, 8 }, { 0, 8 }, { verseTune, 8 }, { 9, 8 }, { 2, 8 }, { silent, 4 } }), &structure);
    SCOPED_TRACE (formOf (got).toStdString());
    expectSections (got, form);
    EXPECT_LT (got[1].confidence, 0.8);
}

TEST (HooksFromVocals, VerseAndHookOnOneLoopAreToldApartByTheirTunes)
{
    // The hook plays the verse's loop from its third bar over the same beat; the
    // vocal sings the verse low and the hook higher. The intro and outro, on the
    // roots alone, are never the hook.
    const auto structure = chordSong ({ { 'i', 4 }, { 'v', 8 }, { 'h', 8 }, { 'v', 8 }, { 'h', 8 }, { 'i', 4 } }, 0.0f, true);
    constexpr int verseTune = 4, hookTune = 0, silent = -1;
    auto vocal = vocalTrack ({ { silent, 4 }, { verseTune, 8 }, { hookTune, 8 }, { verseTune, 8 }, { hookTune, 8 }, { silent, 4 } });
    vocal = sungHigher (sungHigher (vocal, 13, 21, 6.0f), 29, 37, 6.0f);
    auto got = detectSections (structure);
    const auto instrumental = formOf (got);
    relabelHooksFromVocals (got, vocal, &structure);
    SCOPED_TRACE ("instrumental " + instrumental.toStdString() + "; with the vocal " + formOf (got).toStdString());
    expectSections (got, { { 1, 5, "intro", "A" }, { 5, 13, "verse", "B" }, { 13, 21, "hook", "C" }, { 21, 29, "verse", "B" },
                           { 29, 37, "hook", "C" }, { 37, 41, "outro", "A" } });
}

TEST (HooksFromVocals, AClearVocalEdgeWinsOverThePhraseGrid)
{
    // Sections of six bars the instrumental put on the four-bar grid: the vocal
    // changes tune exactly on the sixth bar, and the boundaries move there. Where
    // the voice only comes in late nothing moves.
    constexpr int verseTune = 4, hookTune = 0, silent = -1;
    std::vector<SectionSpan> list { section (1, 5, "intro", "A", 0.9), section (5, 9, "verse", "B", 0.5), section (9, 17, "hook", "C", 0.6),
                                    section (17, 21, "verse", "B", 0.5), section (21, 29, "hook", "C", 0.6), section (29, 33, "outro", "A", 0.9) };
    auto moved = list;
    relabelHooksFromVocals (moved, vocalTrack ({ { silent, 4 }, { verseTune, 6 }, { hookTune, 6 }, { verseTune, 6 }, { hookTune, 6 }, { silent, 4 } }),
                            nullptr);
    SCOPED_TRACE (formOf (moved).toStdString());
    ASSERT_EQ (moved.size(), list.size());
    const int starts[] { 1, 5, 11, 17, 23, 29 };
    for (size_t k = 0; k < moved.size(); ++k)
        EXPECT_EQ (moved[k].startBar, starts[k]) << k;

    auto late = list;
    relabelHooksFromVocals (late, vocalTrack ({ { silent, 6 }, { verseTune, 2 }, { hookTune, 8 }, { silent, 2 }, { verseTune, 2 }, { hookTune, 8 }, { silent, 4 } }),
                            nullptr);
    for (size_t k = 0; k < late.size(); ++k)
        EXPECT_EQ (late[k].startBar, list[k].startBar) << k;
}

TEST (HooksFromVocals, TunesJoinTheSectionsWhosePairsRepeat)
{
    using Pair = VocalHookEvidence::Pair;
    struct Row
    {
        const char* what;
        size_t sections;
        std::vector<Pair> pairs;
        std::vector<int> tunes;
    };
    const Row rows[] {
        { "no pairs", 3, {}, { -1, -1, -1 } },
        { "one pair never passes the upper median", 2, { { 0, 1, 0.9 } }, { -1, -1 } },
        { "two tunes sung twice each", 4, { { 0, 1, 0.1 }, { 0, 2, 0.9 }, { 0, 3, 0.1 }, { 1, 2, 0.1 }, { 1, 3, 0.85 }, { 2, 3, 0.1 } }, { 0, 1, 0, 1 } },
        { "a chain is one tune", 4, { { 0, 1, 0.8 }, { 0, 2, 0.2 }, { 0, 3, 0.2 }, { 1, 2, 0.8 }, { 1, 3, 0.2 }, { 2, 3, 0.2 } }, { 0, 0, 0, -1 } },
        { "alike but under 0.6", 4, { { 0, 1, 0.55 }, { 0, 2, 0.1 }, { 0, 3, 0.1 }, { 1, 2, 0.1 }, { 1, 3, 0.1 }, { 2, 3, 0.1 } }, { -1, -1, -1, -1 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (sections::tunesOf (row.sections, row.pairs), row.tunes) << row.what;
}

TEST (HooksFromVocals, OnlyVersesBesideASureRepeatedHookAreToldApart)
{
    const std::vector<SectionSpan> sure { section (1, 5, "intro", "A", 0.9), section (5, 13, "verse", "B", 0.55), section (13, 21, "hook", "C", 0.9),
                                          section (21, 29, "verse", "B", 0.55), section (29, 37, "hook", "C", 0.9), section (37, 41, "outro", "A", 0.9) };
    auto unsure = sure;
    unsure[2].confidence = unsure[4].confidence = 0.6;
    auto edgesOnly = sure;
    edgesOnly[0].label = edgesOnly[5].label = "hook";
    edgesOnly[2].label = edgesOnly[4].label = "other";
    const std::pair<const char*, std::vector<SectionSpan>> rows[] { { "a sure hook", sure }, { "an unsure hook", unsure }, { "hooks only at the edges", edgesOnly } };
    const std::vector<bool> expected[] { { false, true, false, true, false, false }, std::vector<bool> (6, false), std::vector<bool> (6, false) };
    for (size_t r = 0; r < std::size (rows); ++r)
        EXPECT_EQ (sections::toldApartByTheInstrumental (rows[r].second), expected[r]) << rows[r].first;
}

TEST (HooksFromVocals, VocalEdgesAreTuneChangesNotEntries)
{
    // Tunes change at bars 13 and 21; the voice starts at 5 and stops at 29.
    constexpr int silent = -1;
    const auto vocal = vocalTrack ({ { silent, 4 }, { 4, 8 }, { 0, 8 }, { 4, 8 }, { silent, 4 } });
    const auto v = sections::cosineMatrix (sections::standardisedRows (vocal, false));
    EXPECT_EQ (sections::vocalEdges (vocal, v, sections::voicedBars (vocal)), (std::vector<int> { 13, 21 }));
}

TEST (Sections, LabelsFromAGroupingOfTheirOwn)
{
    // Verse, pre-chorus and hook twice, then the hook again: the short group
    // before every hook is the prehook; grouped with a span that leads into no
    // hook it is a verse, and the one left alone before a hook the prehook.
    const auto f = song ({ { verseA, 8 }, { bridgeD, 4 }, { hookB, 8 }, { verseA, 8 }, { bridgeD, 4 }, { hookB, 8 }, { hookB, 8 } });
    const auto rows = sections::standardisedRows (f, false);
    const auto b = sections::cosineMatrix (rows);
    const std::vector<sections::Span> spans { { 0, 8 }, { 8, 12 }, { 12, 20 }, { 20, 28 }, { 28, 32 }, { 32, 40 }, { 40, 48 } };
    const auto labels = [&] (const std::vector<std::vector<int>>& clusters) {
        std::vector<juce::String> out;
        for (const auto& s : sections::labelSpans ({ spans, clusters }, f, b, rows))
            out.push_back (s.label);
        return out;
    };
    EXPECT_EQ (labels ({ { 0, 3 }, { 1, 4 }, { 2, 5, 6 } }),
               (std::vector<juce::String> { "verse", "prehook", "hook", "verse", "prehook", "hook", "hook" }));
    EXPECT_EQ (labels ({ { 0, 3 }, { 1, 6 }, { 2, 5 }, { 4 } }),
               (std::vector<juce::String> { "verse", "verse", "hook", "verse", "prehook", "hook", "verse" }));
}

TEST (HooksFromVocals, TheHookTuneIsSungMostThenWithTheMostLift)
{
    struct Row
    {
        const char* what;
        std::vector<int> tunes;
        std::vector<double> lifts;
        int hook;
    };
    const Row rows[] {
        { "no repeated tune", { -1, -1, -1 }, { 0, 0, 0 }, -1 },
        { "sung in three sections beats two louder ones", { 0, 1, 0, 1, 0 }, { -20, -10, -20, -10, -20 }, 0 },
        { "as often: the higher and louder", { -1, 1, 2, 1, 2 }, { -30, -22, -16, -22, -16 }, 2 },
        { "as often and as lifted: the first", { 0, 1, 0, 1 }, { -20, -20, -20, -20 }, 0 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (sections::hookTuneOf (row.tunes, row.lifts), row.hook) << row.what;
}
