/*
 * Tests how gain steps are planned for a vocal over a beat, and how bar spans are derived from
 * sections and sung phrases. The planning tests synthesise both signals: identical sung phrases
 * from vocalAt and a tone of stepped level from beatWith, so any difference in balance between
 * phrases comes from the beat alone. planRide turns the two into steps, whose gains, edges and
 * messages are compared with values worked out by hand. The span tests need no audio:
 * songWithSections supplies a small arrangement, and the phrase ends that leadPhrases reports are
 * also fed to throwSpan.
 */
#include "brain/moves/RidePlan.h"

#include "testing/SungPhrases.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace vesk::brain;
using vesk::testing::SungPhrase;

constexpr double fs = 48000.0;
// A bar lasts 2 s, or 96000 samples, so a time t in seconds falls at bar 1 + t / 2.
const moves::Grid grid { fs, 2.0 * fs, 0.0 };

// Identical phrases starting at the given seconds, each 1.5 s long.
std::vector<float> vocalAt (const std::vector<double>& starts, double seconds)
{
    std::vector<SungPhrase> phrases;
    for (auto t : starts)
        phrases.push_back ({ t, 1.5, 220.0, 0.0, 0.3f });
    return vesk::testing::sungPhrases (phrases, fs, seconds);
}

// A steady tone whose level (dBFS peak) changes at the given seconds.
std::vector<float> beatWith (const std::vector<std::pair<double, double>>& levels, double seconds)
{
    std::vector<float> beat ((std::size_t) (seconds * fs));
    for (std::size_t i = 0; i < beat.size(); ++i)
    {
        const double t = (double) i / fs;
        // Before the first entry the tone is practically silent, with an amplitude of 1e-10.
        double db = -200.0;
        // The last entry already reached wins, so entries must be listed in rising time order.
        // With changes at 0, 3 and 6 s, t = 4 passes the first two and takes the second level.
        for (const auto& [from, level] : levels)
            if (t >= from)
                db = level;
        beat[i] = (float) (std::pow (10.0, db / 20.0) * std::sin (2.0 * M_PI * 3000.0 * t));
    }
    return beat;
}

TEST (RidePlanning, StepsBringEveryPhraseToTheMedian)
{
    // The phrases end at 2.5, 5.5 and 8.5 s, so the beat's level changes at 3 and 6 s fall in the
    // gaps and each phrase is measured against a single level.
    const auto vocal = vocalAt ({ 1.0, 4.0, 7.0 }, 10.0);
    // louder beat: the phrase sits lower over it (d = -2, 0, +3)
    const auto beat = beatWith ({ { 0.0, -18.0 }, { 3.0, -20.0 }, { 6.0, -23.0 } }, 10.0);

    const auto plan = moves::planRide (vocal, beat, grid, {});
    EXPECT_TRUE (plan.message.isEmpty());
    ASSERT_EQ (plan.steps.size(), 3u);
    const double middle = plan.steps[1].vocalDb - plan.steps[1].beatDb;
    EXPECT_NEAR (plan.targetDbOverBeat, middle, 1e-9);
    // Each gain is the target less the phrase's own level over the beat: 0 - (-2) = +2 here, and 0
    // - 3 = -3 for the last phrase. The tolerance lets a gain lie 0.1 dB off.
    EXPECT_NEAR (plan.steps[0].gainDb, 2.0, 0.1001);
    EXPECT_EQ (plan.steps[1].gainDb, 0.0);
    EXPECT_NEAR (plan.steps[2].gainDb, -3.0, 0.1001);
    for (const auto& step : plan.steps)
    {
        EXPECT_FALSE (step.limited);
        // By default a step reaches 0.05 s beyond its phrase on both sides, which is 2400 / 96000
        // = 0.025 bar.
        EXPECT_NEAR (step.phraseStartBar - step.startBar, 0.05 * fs / grid.barSamples, 1e-12);
        EXPECT_NEAR (step.endBar - step.phraseEndBar, 0.05 * fs / grid.barSamples, 1e-12);
    }
    EXPECT_NEAR (plan.steps[0].phraseStartBar, 1.5, 0.01); // 1 s into bars of 2 s

    moves::RideOptions tight;
    tight.maxRideDb = 2.0;
    tight.currentGainDb = 4.0; // moves every phrase alike: the steps stay
    const auto limited = moves::planRide (vocal, beat, grid, tight);
    ASSERT_EQ (limited.steps.size(), 3u);
    // The current gain raises the measured balance and the median together, so their differences,
    // and with them the gains, do not change.
    EXPECT_NEAR (limited.targetDbOverBeat, middle + 4.0, 1e-9);
    EXPECT_EQ (limited.steps[0].gainDb, 2.0); // wanted about 2, at the limit
    EXPECT_EQ (limited.steps[2].gainDb, -2.0);
    // This phrase wants about -3 dB and is held at -2, so it must be flagged.
    EXPECT_TRUE (limited.steps[2].limited);

    moves::RideOptions asked;
    // A target given in the options replaces the median. The middle phrase sat exactly on the
    // median, so it now needs the whole 1 dB.
    asked.targetDbOverBeat = middle + 1.0;
    const auto toTarget = moves::planRide (vocal, beat, grid, asked);
    EXPECT_EQ (toTarget.targetDbOverBeat, middle + 1.0);
    EXPECT_EQ (toTarget.steps[1].gainDb, 1.0);
}

TEST (RidePlanning, EvenCountTakesTheMeanOfTheMiddleTwo)
{
    const auto vocal = vocalAt ({ 1.0, 4.0, 7.0, 10.0 }, 13.0);
    const auto beat = beatWith ({ { 0.0, -18.0 }, { 3.0, -20.0 }, { 6.0, -22.0 }, { 9.0, -23.0 } }, 13.0);
    const auto plan = moves::planRide (vocal, beat, grid, {});
    ASSERT_EQ (plan.steps.size(), 4u);
    // The balance rises from phrase to phrase, so indices 1 and 2 are also the middle two once
    // sorted by balance.
    const auto d = [&] (int i) { return plan.steps[(size_t) i].vocalDb - plan.steps[(size_t) i].beatDb; };
    EXPECT_NEAR (plan.targetDbOverBeat, 0.5 * (d (1) + d (2)), 1e-9);
    EXPECT_NEAR (plan.steps[1].gainDb, 1.0, 0.1001); // d = -2, 0, +2, +3: the target is +1
    EXPECT_NEAR (plan.steps[2].gainDb, -1.0, 0.1001);
    EXPECT_NEAR (plan.steps[0].gainDb, 3.0, 0.1001);
}

TEST (RidePlanning, OverlappingStepsMeetInTheMiddleOfTheGap)
{
    const auto vocal = vocalAt ({ 1.0, 2.9 }, 6.0); // a 0.4 s gap, kept apart
    const auto beat = beatWith ({ { 0.0, -20.0 } }, 6.0);
    moves::RideOptions wide;
    // Two margins of 0.3 s need 0.6 s, but the gap has only 0.4 s, so the steps would overlap by
    // 0.2 s.
    wide.marginSeconds = 0.3;
    const auto plan = moves::planRide (vocal, beat, grid, wide);
    ASSERT_EQ (plan.steps.size(), 2u);
    // The phrases end and start near 2.5 and 2.9 s, so the shared edge lies near 2.7 s, about bar
    // 2.35. Both steps must use the very same value, leaving neither a gap nor an overlap.
    const double middle = (plan.steps[0].phraseEndBar + plan.steps[1].phraseStartBar) / 2.0;
    EXPECT_EQ (plan.steps[0].endBar, middle);
    EXPECT_EQ (plan.steps[1].startBar, middle);
    EXPECT_LT (plan.steps[0].startBar, plan.steps[0].phraseStartBar);
}

TEST (RidePlanning, RefusalsAreSentences)
{
    const auto vocal = vocalAt ({ 1.0 }, 4.0);
    const auto beat = beatWith ({ { 0.0, -20.0 } }, 4.0);

    const auto noTempo = moves::planRide (vocal, beat, { fs, 0.0, 0.0 }, {});
    EXPECT_EQ (noTempo.message, "The song has no tempo, so there are no bars to ride in.");
    // A missing tempo is reported apart from the cases below: there the plan has nothing to do,
    // here it could not be made.
    EXPECT_FALSE (noTempo.nothingToDo);
    EXPECT_TRUE (noTempo.steps.empty());

    const auto silentBeat = moves::planRide (vocal, std::vector<float> (vocal.size(), 0.0f), grid, {});
    EXPECT_EQ (silentBeat.message, "The beat is silent under every phrase, so the vocal has nothing to be balanced against.");
    EXPECT_TRUE (silentBeat.nothingToDo);
    EXPECT_EQ (moves::planRide (vocal, {}, grid, {}).message, silentBeat.message); // no beat at all

    const auto silentVocal = moves::planRide (std::vector<float> (vocal.size(), 0.0f), beat, grid, {});
    EXPECT_EQ (silentVocal.message, "No vocal phrases were found in that audio, so there is nothing to ride.");
    EXPECT_TRUE (silentVocal.nothingToDo);
}

TEST (PhraseSpans, ThrowSpanFitsBeforeTheNextPhrase)
{
    struct Row
    {
        // The bar where the next phrase starts, or empty when no phrase follows.
        std::optional<double> next;
        std::optional<moves::BarSpan> span;
    };
    // The phrase ends at bar 9 with 4 beats to the bar, so the full span runs from 9 - 0.75 / 4 =
    // 8.8125 to 9 + 1.5 / 4 = 9.375. A next phrase inside that tail cuts it short. A quarter beat
    // of room (9.0625) still gives a span, while 0.05 bar gives none.
    for (const auto& row : { Row { std::nullopt, moves::BarSpan { 8.8125, 9.375 } }, Row { 9.05, std::nullopt },
                             Row { 9.1, moves::BarSpan { 8.8125, 9.1 } }, Row { 9.0625, moves::BarSpan { 8.8125, 9.0625 } },
                             Row { 12.0, moves::BarSpan { 8.8125, 9.375 } } })
    {
        const auto span = moves::throwSpan (9.0, row.next, 4.0, 0.75, 1.5);
        ASSERT_EQ (span.has_value(), row.span.has_value()) << row.next.value_or (-1);
        if (span)
        {
            EXPECT_DOUBLE_EQ (span->startBar, row.span->startBar);
            EXPECT_DOUBLE_EQ (span->endBar, row.span->endBar);
        }
    }
}

arrange::Song songWithSections()
{
    arrange::Song song;
    song.sampleRate = fs;
    song.tempo.barSamples = 96000.0;
    song.tempo.timeSigNum = 4;
    const auto section = [] (int index, const char* label, double from, double to) {
        arrange::Section s;
        s.index = index;
        s.label = label;
        s.startBar = from;
        s.endBar = to;
        // Bars count from 1 and bar 1 starts at sample 0, so bar 9 starts at 8 * 96000 = 768000.
        // Each section ends on the sample where the next one starts.
        s.startSample = (juce::int64) ((from - 1.0) * 96000.0);
        s.endSample = (juce::int64) ((to - 1.0) * 96000.0);
        return s;
    };
    song.sections = { section (1, "verse", 1, 9), section (2, "Hook", 9, 13), section (3, "verse", 13, 17), section (4, "HOOK", 17, 21) };
    return song;
}

TEST (PhraseSpans, SectionSpansByLabelOrNumber)
{
    const auto song = songWithSections();
    // Labels match whatever their case and surrounding spaces, so both hooks are found, in song
    // order.
    const auto hooks = moves::sectionSpans (song, "  hOOk ");
    ASSERT_EQ (hooks.size(), 2u);
    EXPECT_EQ (hooks[0].startBar, 9.0);
    EXPECT_EQ (hooks[1].endBar, 21.0);
    // A number picks a section by its index, here the second verse.
    const auto third = moves::sectionSpans (song, "3");
    ASSERT_EQ (third.size(), 1u);
    EXPECT_EQ (third[0].startBar, 13.0);
    EXPECT_TRUE (moves::sectionSpans (song, "").empty());
    // This number exceeds 64 bits and must match no section, rather than wrap round to a valid
    // index.
    EXPECT_TRUE (moves::sectionSpans (song, "99999999999999999999").empty());

    auto unlabelled = song;
    unlabelled.sections[0].label = "";
    EXPECT_EQ (moves::sectionSpans (unlabelled, " ").size(), 1u);
}

TEST (PhraseSpans, LeadPhrasesJoinCloseSpansWithinSections)
{
    auto song = songWithSections();
    const juce::int64 beat = 24000;
    const juce::int64 bar9 = 8 * 96000;
    song.leadActivity = {
        { 96000, 96000 + 4 * beat },                       // bar 2 ..
        { 96000 + 4 * beat + beat / 2, 3 * 96000 },        // 0.5 beat later: joined
        { 3 * 96000 + beat, 5 * 96000 },                   // exactly 1 beat later: joined
        { bar9 - 96000, bar9 + 96000 },                    // runs over into the hook
        { bar9 + 2 * 96000, bar9 + 3 * 96000 },            // inside the hook
    };

    const auto all = moves::leadPhrases (song, "", 1.0);
    // Five activity spans become four phrases: the first three join into one, the fourth is split
    // at bar 9 where the hook starts, and the fifth stands alone.
    ASSERT_EQ (all.size(), 4u);
    EXPECT_DOUBLE_EQ (all[0].startBar, 2.0);
    EXPECT_DOUBLE_EQ (all[0].endBar, 6.0);
    EXPECT_DOUBLE_EQ (*all[0].nextStartBar, 8.0);
    EXPECT_DOUBLE_EQ (all[1].startBar, 8.0);
    EXPECT_DOUBLE_EQ (all[1].endBar, 9.0);
    EXPECT_DOUBLE_EQ (*all[1].nextStartBar, 9.0); // sung on past the verse: no room for a throw
    EXPECT_FALSE (moves::throwSpan (all[1].endBar, all[1].nextStartBar, 4, 0.75, 1.5));
    EXPECT_DOUBLE_EQ (all[2].startBar, 9.0);
    EXPECT_DOUBLE_EQ (*all[2].nextStartBar, 11.0);
    EXPECT_DOUBLE_EQ (all[3].startBar, 11.0);
    EXPECT_FALSE (all[3].nextStartBar); // the song's last phrase

    const auto hooks = moves::leadPhrases (song, "hook", 1.0);
    ASSERT_EQ (hooks.size(), 2u);
    // The phrase starts at the section's edge, not at bar 8 where the singing began.
    EXPECT_DOUBLE_EQ (hooks[0].startBar, 9.0);

    // The gaps of 0.5 and 1 beat now exceed the limit, so three verse spans stay separate, and the
    // split at bar 9 still adds one.
    EXPECT_EQ (moves::leadPhrases (song, "", 0.25).size(), 6u); // nothing joined
    // A capture whose bar 1 lies one bar into the timeline: the same bars.
    auto later = song;
    // Only sample positions move, together with the origin. The sections' bar numbers stay as they
    // are, because bars are counted from the origin.
    later.tempo.originSample = 96000;
    for (auto& s : later.sections)
        s.startSample += 96000, s.endSample += 96000;
    for (auto& span : later.leadActivity)
        span.startSample += 96000, span.endSample += 96000;
    const auto shifted = moves::leadPhrases (later, "", 1.0);
    ASSERT_EQ (shifted.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (shifted[i].startBar, all[i].startBar);
        EXPECT_DOUBLE_EQ (shifted[i].endBar, all[i].endBar);
        // Comparing the optionals also checks that the last phrase still has no successor.
        EXPECT_EQ (shifted[i].nextStartBar, all[i].nextStartBar);
    }

    auto noTempo = song;
    noTempo.tempo.barSamples = 0.0;
    EXPECT_TRUE (moves::leadPhrases (noTempo, "", 1.0).empty());
    // Phrases are taken within sections, so lead activity without sections yields none.
    auto noSections = song;
    noSections.sections.clear();
    EXPECT_TRUE (moves::leadPhrases (noSections, "", 1.0).empty());
}
} // namespace
