// Accent maps, syllables, accent plans and the gain envelopes of accent spans,
// on synthetic drum loops and sung syllables made here.
#include "brain/moves/Accent.h"

#include "brain/moves/PhraseDetection.h"
#include "testing/BeatLoops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vesk::brain;
using accent::Where;
using moves::MapSpan;
using vesk::testing::DrumLoop;
using vesk::testing::SungSyllable;

namespace
{
constexpr double fs = 48000.0;
constexpr double bar120 = 96000.0; // a 4/4 bar at 120 BPM and 48 kHz

// Kicks on the two halves of the bar and soft snares between them, over a bed of
// noise that the snares barely rise above.
DrumLoop backbeat (double bpm, double seconds)
{
    // The eight numbers in a pattern are the eighths of one bar, so kicks in slots 0 and 4 fall
    // one second apart at 120 BPM. The loop starts at 0.1 s, or sample 4800, and tests that place
    // syllables or grids by hand have to add that offset.
    return { bpm, 0.1, seconds, 4, { 1.0f, 0, 0, 0, 1.0f, 0, 0, 0 }, { 0, 0, 0.03f, 0, 0, 0, 0.03f, 0 }, {}, 0.01f };
}

DrumLoop quarters (double seconds)
{
    // Four equal kicks leave no position harder than the typical hit. This makes it the loop for
    // cases where a beat is loud and regular and still has no accents.
    return { 120.0, 0.1, seconds, 4, { 1.0f, 0, 1.0f, 0, 1.0f, 0, 1.0f, 0 }, {}, {}, 0.01f };
}

// Builds the expected strong flags from the positions that are set. Each position has to lie in 0
// to count - 1, as nothing checks the index.
std::vector<bool> strongOf (std::initializer_list<int> positions, int count)
{
    std::vector<bool> flags ((size_t) count, false);
    for (int p : positions)
        flags[(size_t) p] = true;
    return flags;
}

// A syllable whose start falls on a 2 ms frame, so starts measure exactly.
SungSyllable syllableAt (double seconds, double holdSeconds = 0.04)
{
    SungSyllable s;
    // 96 samples are 2 ms at 48 kHz. A start at 0.266 s is sample 12768, which is frame 133
    // exactly; rounding also removes the small error left when callers add up bar and offset
    // seconds.
    s.startSeconds = std::round (seconds * fs / 96.0) * 96.0 / fs;
    s.lengthSeconds = holdSeconds;
    return s;
}

// Makes a 100 ms hit with only its samples and bar set. Callers that need the span edges or a
// boost fill them in themselves.
accent::Hit hitAt (std::int64_t start, double bar)
{
    accent::Hit h;
    h.startSample = start;
    h.endSample = start + 4800;
    h.bar = bar;
    return h;
}
} // namespace

TEST (AccentMap, PositionsTheBeatHitsHardest)
{
    // The third value is where bar 1 starts: 0.1 s times 48000 is 4800. With 0 there, the kicks
    // would sit 100 ms off the grid's positions.
    const moves::Grid grid { fs, bar120, 4800.0 }; // the loops start at 0.1 s
    struct Row
    {
        const char* what;
        std::vector<float> beat;
        int positions;
        Where where;
        // An empty list stands for all positions weak, and it also means that anyStrong must be
        // false.
        std::vector<bool> strong; // empty: none
    };
    // The downbeat rows show that this mode marks position 0 without listening, even for 4800
    // silent samples against a bar of 96000, but not when the beat has no samples. In the last row
    // the kicks stay on the halves of the bar, and with six positions to a bar the second half
    // begins at position 3 instead of 4.
    const Row rows[] = {
        { "downbeats of a silent beat shorter than a bar", std::vector<float> (4800, 0.0f), 8, Where::Downbeats, strongOf ({ 0 }, 8) },
        { "downbeats of a backbeat", vesk::testing::drumLoop (backbeat (120, 16), fs), 8, Where::Downbeats, strongOf ({ 0 }, 8) },
        { "downbeats of no beat at all", {}, 8, Where::Downbeats, {} },
        { "a silent beat", std::vector<float> ((size_t) (8 * fs), 0.0f), 8, Where::BeatAccents, {} },
        { "kicks on 0, 2, 4 and 6", vesk::testing::drumLoop (quarters (16), fs), 8, Where::BeatAccents, {} },
        { "kicks on 0 and 4", vesk::testing::drumLoop (backbeat (120, 16), fs), 8, Where::BeatAccents, strongOf ({ 0, 4 }, 8) },
        { "six positions, kicks on 0 and 4", vesk::testing::drumLoop (backbeat (120, 16), fs), 6, Where::BeatAccents,
          strongOf ({ 0, 3 }, 6) },
    };
    for (const auto& row : rows)
    {
        const auto map = accent::beatAccents (row.beat, grid, row.positions, row.where);
        // The counts are fatal checks, because the comparisons that follow mean little on a map of
        // the wrong size.
        ASSERT_EQ (map.positions, row.positions) << row.what;
        ASSERT_EQ (map.weights.size(), (size_t) row.positions) << row.what;
        const auto expected = row.strong.empty() ? std::vector<bool> ((size_t) row.positions, false) : row.strong;
        EXPECT_EQ (map.strong, expected) << row.what;
        EXPECT_EQ (map.anyStrong, ! row.strong.empty()) << row.what;
        // The expected weights are written out for eight positions, so a downbeat row with another
        // count would need its own list.
        if (row.where == Where::Downbeats && ! row.beat.empty())
        {
            EXPECT_EQ (map.weights, (std::vector<double> { 1, 0, 0, 0, 0, 0, 0, 0 })) << row.what;
        }
        // The size limit keeps the zero-weight check to the missing beat and the silent one, which
        // has 384000 samples. The loop with kicks on each quarter has 768000 samples and no strong
        // position either, but its weights are not zero.
        if (row.strong.empty() && row.beat.size() < 400000)
        {
            for (double w : map.weights)
                EXPECT_EQ (w, 0.0) << row.what;
        }
    }

    // Equal kicks on the quarters weigh the same, and the median is one of them.
    const auto even = accent::beatAccents (vesk::testing::drumLoop (quarters (16), fs), grid, 8, Where::BeatAccents);
    for (int p : { 0, 2, 4, 6 })
        EXPECT_GT (even.weights[(size_t) p], 0.9) << p;
    for (int p : { 1, 3, 5, 7 })
        EXPECT_LT (even.weights[(size_t) p], 0.5) << p;

    // Positions of 0 or less are one position.
    for (int positions : { 0, -4 })
    {
        // A count that cannot divide a bar falls back to a single position covering all of it, and
        // that position carries the full weight of 1.
        const auto one = accent::beatAccents (vesk::testing::drumLoop (backbeat (120, 16), fs), grid, positions, Where::BeatAccents);
        EXPECT_EQ (one.positions, 1);
        EXPECT_EQ (one.weights, (std::vector<double> { 1.0 }));
    }
}

TEST (AccentSyllables, StartsAndEndsFollowTheRules)
{
    const std::int64_t ms = 48; // samples per millisecond
    struct Row
    {
        const char* what;
        std::vector<SungSyllable> sung;
        double seconds;
        std::vector<std::int64_t> lengths; // of the syllables found, in samples
    };
    // The lengths follow from three rules. A syllable ends 10 ms before the next start, so 80 ms
    // apart gives 70 ms, but it keeps at least 60 ms, so 66 ms apart gives 60 and not 56. With no
    // neighbour close by, the length stays between 120 ms and 250 ms, which the 30 ms and the
    // one-second notes show. At 2 ms a frame, 0.078 s is 39 level frames, one short of the 40
    // needed.
    const Row rows[] = {
        { "the next one 80 ms later", { syllableAt (0.2), syllableAt (0.28) }, 1.0, { 70 * ms, 120 * ms } },
        { "the next one 66 ms later", { syllableAt (0.2), syllableAt (0.266) }, 1.0, { 60 * ms, 120 * ms } },
        { "a sustained note", { syllableAt (0.2, 1.0) }, 2.0, { 250 * ms } },
        { "a short syllable alone", { syllableAt (0.2, 0.03) }, 1.0, { 120 * ms } },
        { "under 40 level frames", { syllableAt (0.02) }, 0.078, {} },
        { "silence", {}, 2.0, {} },
    };
    for (const auto& row : rows)
    {
        const auto found = accent::syllables (vesk::testing::sungSyllables (row.sung, fs, row.seconds), fs);
        // The loop below indexes the expected lengths and the sung list by the same i, so a
        // differing count has to stop the test here. It also relies on the sung syllables being
        // listed in time order.
        ASSERT_EQ (found.size(), row.lengths.size()) << row.what;
        for (size_t i = 0; i < found.size(); ++i)
        {
            EXPECT_EQ (found[i].endSample - found[i].startSample, row.lengths[i]) << row.what << ", syllable " << i;
            // A start lies within one 6 ms level window before the voice.
            const auto voice = (std::int64_t) std::llround (row.sung[i].startSeconds * fs);
            EXPECT_LE (found[i].startSample, voice) << row.what;
            EXPECT_GE (found[i].startSample, voice - 6 * ms) << row.what;
        }
    }
}

TEST (AccentPlan, SyllablesOnStrongPositionsGetTheBoost)
{
    const auto beat = vesk::testing::drumLoop (backbeat (120, 16), fs);
    // Per bar (2 s, from 0.1 s): one syllable on each kick and one between them
    // on a weak position.
    std::vector<SungSyllable> sung;
    // Seven bars of three syllables give the 21 counted below. At 0.25 s per position, 0.0, 0.75
    // and 1.0 s are positions 0, 3 and 4, of which only 0 and 4 carry kicks.
    for (int bar = 0; bar < 7; ++bar)
        for (double at : { 0.0, 0.75, 1.0 })
            sung.push_back (syllableAt (0.1 + 2.0 * bar + at, 0.1));
    const auto vocal = vesk::testing::sungSyllables (sung, fs, 16.0);
    // The project's bar 1 is at sample 0 while the beat starts 0.1 s later. Positions therefore
    // have to come from the beat's own timing and bar numbers from the project, and a mix-up of
    // the two would show in the checks below.
    const moves::Grid project { fs, bar120, 0.0 };

    const auto p = accent::plan (vocal, beat, project, 8, Where::BeatAccents, 2.5);
    ASSERT_TRUE (p.message.isEmpty()) << p.message;
    EXPECT_EQ (p.syllableCount, 21);
    // The tolerance of 1.2 BPM is one percent of 120, the same margin within which the two tempi
    // count as equal.
    EXPECT_NEAR (p.beatBpm, 120.0, 1.2);
    EXPECT_DOUBLE_EQ (p.projectBpm, 120.0);
    EXPECT_FALSE (p.tempoDiffers);
    EXPECT_TRUE (p.tempoNote.isEmpty());
    EXPECT_EQ (p.map.strong, strongOf ({ 0, 4 }, 8));
    ASSERT_EQ (p.hits.size(), 14u);
    // Both kicks of a beat bar fall in one project bar, 0.1 s and 1.1 s in bar 1 for instance, so
    // 14 hits count as 7 bars.
    EXPECT_EQ (p.barsWithAccent, 7);
    for (size_t i = 0; i < p.hits.size(); ++i)
    {
        const auto& h = p.hits[i];
        // Hits come in pairs per bar, the even index on the first kick and the odd one a second
        // later. Hit 5 is in the third bar, at 0.1 + 4 + 1 = 5.1 s.
        const double seconds = 0.1 + 2.0 * (double) (i / 2) + (i % 2 == 0 ? 0.0 : 1.0);
        EXPECT_EQ (h.position, i % 2 == 0 ? 0 : 4) << i;
        EXPECT_NEAR ((double) h.startSample / fs, seconds, 0.01) << i;
        // This is the amount of 2.5 dB scaled by the weight and rounded to a tenth: a weight of
        // 0.5 gives 12.5, rounded to 13, so 1.3 dB.
        EXPECT_DOUBLE_EQ (h.boostDb, std::round (h.weight * 25.0) / 10.0) << i;
        // Bars count from 1 and carry a fraction, so a start at sample 52800 is bar 1.55.
        EXPECT_DOUBLE_EQ (h.bar, (double) h.startSample / bar120 + 1.0) << i;
        // 720 samples are 15 ms, half of a 30 ms fade. Widening the span by that much on both
        // sides lets the fade in finish at the syllable's end of the ramp, so the gain is full by
        // the time the syllable starts and until it ends.
        EXPECT_DOUBLE_EQ (h.startBar, ((double) h.startSample - 720.0) / bar120 + 1.0) << i;
        EXPECT_DOUBLE_EQ (h.endBar, ((double) h.endSample + 720.0) / bar120 + 1.0) << i;
        if (i > 0)
        {
            // Hits are kept in strictly rising order, with no two on the same start.
            EXPECT_GT (h.startSample, p.hits[i - 1].startSample);
        }
    }

    // Downbeats: the first position only, at weight 1 and the whole amount to a
    // tenth, on a beat whose first kick of the bar is the harder one (with the
    // kicks alike bar 1 is a guess).
    auto firstHarder = backbeat (120, 16);
    firstHarder.kick = { 1.0f, 0, 0, 0, 0.5f, 0, 0, 0 };
    const auto counted = vesk::testing::drumLoop (firstHarder, fs);
    // The second pair shows the rounding on its own: at weight 1 an amount of 1.825 dB is sent as
    // 1.8.
    for (const auto& [amount, boost] : { std::pair { 2.5, 2.5 }, std::pair { 1.825, 1.8 } })
    {
        const auto down = accent::plan (vocal, counted, project, 8, Where::Downbeats, amount);
        ASSERT_EQ (down.hits.size(), 7u) << amount;
        for (const auto& h : down.hits)
        {
            EXPECT_EQ (h.position, 0);
            EXPECT_EQ (h.weight, 1.0);
            EXPECT_EQ (h.boostDb, boost) << amount;
        }
    }
}

TEST (AccentPlan, TheTempoNoteNamesBothTempiPastOnePercent)
{
    const moves::Grid project { fs, bar120, 0.0 };
    const std::vector<SungSyllable> sung { syllableAt (0.1, 0.1) };
    // A long vocal goes with the 90 s beats, which give the tempo estimate enough bars to tell
    // 120.9 from 121.3.
    const auto vocal = vesk::testing::sungSyllables (sung, fs, 90.0);
    struct Row
    {
        double bpm;
        bool differs;
        const char* note;
    };
    // One percent of the project's 120 BPM is 1.2, so the limit lies at 121.2. 120.9 is 0.75
    // percent away and gets no note, while 121.3 is 1.08 percent away and does.
    const Row rows[] = {
        { 120.9, false, "" },
        { 121.3, true, "The beat runs at 121.3 BPM, the project at 120.0; accents follow the beat." },
    };
    for (const auto& row : rows)
    {
        const auto p = accent::plan (vocal, vesk::testing::drumLoop (backbeat (row.bpm, 90), fs), project, 8, Where::BeatAccents, 2.5);
        // An error under 0.05 BPM keeps the tempo printed in the note at the same tenth, so the
        // exact text comparison below can hold.
        EXPECT_NEAR (p.beatBpm, row.bpm, 0.04) << row.bpm;
        EXPECT_EQ (p.tempoDiffers, row.differs) << row.bpm;
        EXPECT_EQ (p.tempoNote, row.note) << row.bpm;
    }
}

TEST (AccentPlan, EveryPlanWithoutHitsSaysWhy)
{
    const moves::Grid project { fs, bar120, 0.0 };
    const auto beat = vesk::testing::drumLoop (backbeat (120, 16), fs);
    std::vector<SungSyllable> offBeat, onBeat;
    for (int bar = 0; bar < 7; ++bar)
    {
        // Half a second into the bar is position 2, midway between the kicks on 0 and 4, so these
        // syllables are found but land on no strong position.
        offBeat.push_back (syllableAt (0.1 + 2.0 * bar + 0.5, 0.1));
        onBeat.push_back (syllableAt (0.1 + 2.0 * bar, 0.1));
    }
    const auto sung = vesk::testing::sungSyllables (onBeat, fs, 16.0);
    const std::vector<float> silence ((size_t) (16 * fs), 0.0f);
    struct Row
    {
        const char* what;
        // Each row holds its own call, so plans and line starts share one table. The lambdas
        // capture the buffers above by reference and have to run while those are alive, as they do
        // in the loop below.
        std::function<accent::Plan()> run;
        const char* message;
        // Only the missing beat is not a note. In the other rows there was audio to work with, and
        // listening to it gave nothing to accent.
        bool isNote;
    };
    // Each row passes the checks that come before the one it is meant to fail. A beat without a
    // usable tempo is refused first, even for downbeats, although the map alone would accept so
    // short a beat. The backbeat that works for beat accents is refused for downbeats, since only
    // they depend on knowing which kick is the first of the bar.
    const Row rows[] = {
        { "no beat", [&] { return accent::plan (sung, {}, project, 8, Where::BeatAccents, 2.5); }, "There is no beat to follow.", false },
        { "a silent beat", [&] { return accent::plan (sung, silence, project, 8, Where::BeatAccents, 2.5); },
          "The beat has no tempo to follow: The beat has no pulse to follow.", true },
        { "a short beat", [&] { return accent::plan (sung, std::vector<float> (1000, 0.1f), project, 8, Where::Downbeats, 2.5); },
          "The beat has no tempo to follow: There is too little beat to find a tempo in.", true },
        { "a beat as even as a pad",
          [&] { return accent::plan (sung, vesk::testing::drumLoop (quarters (16), fs), project, 8, Where::BeatAccents, 2.5); },
          "The beat has no accents to follow: nothing in it hits harder on some beats than on others (a pad or a drone reads "
          "this way).",
          true },
        { "an unsure beat: even eighth hats, no beat of them stronger",
          [&] { return accent::plan (sung, vesk::testing::drumLoop (DrumLoop { 120.0, 0.1, 16.0, 4, {}, {}, { 0.5f } }, fs), project, 8,
                                     Where::BeatAccents, 2.5); },
          "The beat has no tempo to follow: The pulse is too unsure to place accents on; no beat stands out clearly from the "
          "rest of the rhythm.",
          true },
        { "downbeats of a beat whose bar 1 is a guess: kicks alike on 1 and 3",
          [&] { return accent::plan (sung, beat, project, 8, Where::Downbeats, 2.5); },
          "The beat has no tempo to follow: Its bars cannot be counted, so there are no downbeats to accent; no beat of the bar "
          "stands out clearly as the first.",
          true },
        { "a silent vocal", [&] { return accent::plan (silence, beat, project, 8, Where::BeatAccents, 2.5); },
          "No syllables were found in the vocal.", true },
        { "syllables between the kicks",
          [&] { return accent::plan (vesk::testing::sungSyllables (offBeat, fs, 16.0), beat, project, 8, Where::BeatAccents, 2.5); },
          "No syllable lands on a strong beat position, so there is nothing to accent.", true },
        { "no sung line", [&] { return accent::lineStarts (silence, project, 2.5); },
          "No vocal phrases were found, so there are no line starts to accent.", true },
    };
    for (const auto& row : rows)
    {
        const auto p = row.run();
        EXPECT_EQ (p.message, row.message) << row.what;
        EXPECT_EQ (p.messageIsNote, row.isNote) << row.what;
        EXPECT_TRUE (p.hits.empty()) << row.what;
    }
    // A beat that is missing keeps a full map of empty positions.
    const auto none = accent::plan (sung, {}, project, 6, Where::BeatAccents, 2.5);
    // Six positions are asked for instead of the usual eight, so the size has to come from the
    // request and not from a default.
    EXPECT_EQ (none.map.positions, 6);
    EXPECT_EQ (none.map.weights, std::vector<double> (6, 0.0));
    EXPECT_FALSE (none.map.anyStrong);
}

TEST (AccentLineStarts, OneAccentPerSungLine)
{
    const moves::Grid project { fs, bar120, 0.0 };
    // Line one starts on a clear syllable; line two swells in too slowly to read
    // as one, and its next syllable follows soon after.
    std::vector<SungSyllable> sung;
    // Starts 250 ms apart with 200 ms held leave gaps of 50 ms, short enough to stay one phrase.
    // Line one ends at 1.45 s, and the long rest before 3.0 s separates it from line two.
    for (double at : { 0.5, 0.75, 1.0, 1.25 })
        sung.push_back (syllableAt (at, 0.2));
    SungSyllable swell = syllableAt (3.0, 0.5);
    // Fading in over 400 ms of a 500 ms note leaves no sharp rise at the onset, which forces the
    // path where a line start has no syllable of its own to borrow.
    swell.fadeInSeconds = 0.4;
    sung.push_back (swell);
    for (double at : { 3.55, 3.8, 4.05 })
        sung.push_back (syllableAt (at, 0.2));
    const auto vocal = vesk::testing::sungSyllables (sung, fs, 6.0);

    // The expected hits are built from what these two detectors report. The phrase settings have
    // to give the same onsets as lineStarts works from, or the sample-exact comparison for line
    // two fails.
    const auto phrases = analysis::detectPhrases (vocal.data(), (std::int64_t) vocal.size(), fs, { 0.25, 0.2 });
    const auto found = accent::syllables (vocal, fs);
    ASSERT_EQ (phrases.size(), 2u);

    const auto p = accent::lineStarts (vocal, project, 2.54);
    EXPECT_TRUE (p.message.isEmpty()) << p.message;
    // The count covers all syllables found in the vocal, not just the two that became accents.
    EXPECT_EQ (p.syllableCount, (int) found.size());
    ASSERT_EQ (p.hits.size(), 2u);
    EXPECT_EQ (p.barsWithAccent, 2); // bars 1 and 2
    for (const auto& h : p.hits)
    {
        // A line start belongs to no position of the beat, which -1 marks. Its weight is always 1
        // here, so the amount of 2.54 dB is only rounded, to 2.5.
        EXPECT_EQ (h.position, -1);
        EXPECT_EQ (h.weight, 1.0);
        EXPECT_EQ (h.boostDb, 2.5);
        EXPECT_GE (h.endSample - h.startSample, 120 * 48);
        EXPECT_LE (h.endSample - h.startSample, 250 * 48);
    }
    // Line one: its first syllable as found.
    EXPECT_EQ (p.hits[0].startSample, found.front().startSample);
    EXPECT_EQ (p.hits[0].endSample, found.front().endSample);
    // Line two: from the phrase's onset, 180 ms unless the next syllable comes
    // sooner (then 10 ms before it), never under 120 ms.
    const auto onset = phrases[1].onsetSample;
    EXPECT_EQ (p.hits[1].startSample, onset);
    std::int64_t end = onset + 180 * 48;
    // 480 samples are 10 ms. Syllables that start before the onset or within 10 ms after it count
    // as the line start itself and are passed over; the first later one is the nearest, as they
    // are in time order.
    for (const auto& s : found)
        if (s.startSample > onset + 480)
        {
            end = std::min<std::int64_t> (end, s.startSample - 480);
            break;
        }
    // A next syllable 150 ms after the onset would end the hit at 140 ms. One at 100 ms would
    // leave 90, which the floor raises to 120 ms, even though the hit then runs into that
    // syllable.
    EXPECT_EQ (p.hits[1].endSample, std::max<std::int64_t> (end, onset + 120 * 48));
}

TEST (AccentPlan, CombinedLetsALineStartReplaceABeatAccentWithin30Ms)
{
    struct Row
    {
        std::int64_t lineStart;
        size_t hits;
    };
    // 30 ms are 1440 samples, and the bound is inclusive on both sides of the beat accent at
    // 48000. 49440 and 46560 are exactly that far away and replace it; 49441 is one sample further
    // and leaves all three hits.
    for (const auto& row : { Row { 49440, 2 }, Row { 46560, 2 }, Row { 49441, 3 } })
    {
        accent::Plan beat;
        beat.hits = { hitAt (10000, 1.1), hitAt (48000, 1.5) };
        beat.syllableCount = 4;
        beat.beatBpm = 121.0;
        accent::Plan lines;
        lines.hits = { hitAt (row.lineStart, 2.5) };
        lines.syllableCount = 9;
        // A message left over from one of the plans must not survive once the merged plan has
        // hits.
        beat.message = "stale";
        const auto merged = accent::combined (beat, lines, fs);
        ASSERT_EQ (merged.hits.size(), row.hits) << row.lineStart;
        EXPECT_EQ (merged.hits.front().startSample, 10000);
        // Holds in the three-hit case only if the merged hits are sorted by start, with the line
        // start after the beat accent.
        EXPECT_EQ (merged.hits.back().startSample, row.lineStart);
        // Bars 1.1 and 1.5 are both bar 1 and 2.5 is bar 2, so the count is 2 whether or not the
        // accent at 1.5 was replaced.
        EXPECT_EQ (merged.barsWithAccent, 2) << row.lineStart;
        // The two plans count syllables of the same vocal, so 4 and 9 give 9 and not their sum.
        // The tempo comes from the beat plan, the only one here that has it set.
        EXPECT_EQ (merged.syllableCount, 9);
        EXPECT_EQ (merged.beatBpm, 121.0);
        EXPECT_TRUE (merged.message.isEmpty());
    }
    // Two empty plans keep the first one's message.
    accent::Plan first;
    first.message = "No syllables were found in the vocal.";
    first.messageIsNote = true;
    const auto empty = accent::combined (first, {}, fs);
    EXPECT_EQ (empty.message, first.message);
    EXPECT_TRUE (empty.messageIsNote);
}

TEST (AccentSpans, OneClampedFlatSpanPerHit)
{
    ParamSpec gain;
    gain.id = "outputGain";
    gain.min = -24.0;
    gain.max = 24.0;
    accent::Hit a = hitAt (0, 5.25), b = hitAt (96000, 9.5);
    a.startBar = 5.2;
    a.endBar = 5.3;
    a.boostDb = 2.5;
    b.startBar = 9.45;
    b.endBar = 9.6;
    b.boostDb = 3.0;
    // The level already there: -1 dB before bar 8, +22 dB after it.
    const auto spans = accent::spansFor ({ a, b }, gain, [] (double bar) { return bar < 8.0 ? -1.0 : 22.0; });
    ASSERT_EQ (spans.size(), 2u);
    EXPECT_EQ (spans[0].startBar, 5.2);
    EXPECT_EQ (spans[0].endBar, 5.3);
    EXPECT_EQ (spans[0].param, "outputGain");
    // The boost is added to the level already there: -1 + 2.5 = 1.5 dB. A span holds the final
    // parameter value, not the change.
    EXPECT_EQ (spans[0].value, 1.5);
    EXPECT_FALSE (spans[0].endValue.has_value());
    EXPECT_EQ (spans[1].value, 24.0); // 25 dB asked, the parameter's top sent

    // An empty std::function throws when it is called. The level is asked for once there is a hit
    // to place, so the call with a hit throws and the one without hits returns an empty list.
    EXPECT_THROW (accent::spansFor ({ a }, gain, {}), std::bad_function_call);
    EXPECT_TRUE (accent::spansFor ({}, gain, {}).empty());
}

TEST (AccentSpans, OnlyShortFlatSpansReadAsAccents)
{
    // With a bar of 48000 samples, span lengths in bars read directly as seconds.
    const moves::Grid grid { fs, fs, 0.0 }; // one bar a second
    struct Row
    {
        const char* what;
        MapSpan span;
        bool accent;
        double seconds;
    };
    // The longest syllable of 250 ms with 15 ms added on both sides makes a span of 0.28 s, just
    // inside the bound of 0.29 s. In doubles 1.29 - 1.0 comes out slightly above 0.29, so the
    // bound needs a little room for rounding, yet 0.2901 s must still be too long. A ramp is
    // turned down whatever its length and reports 0 seconds.
    const Row rows[] = {
        { "0.28 s", { 3.0, 3.28, "outputGain", 2.0, std::nullopt }, true, 0.28 },
        { "0.29 s, the bound", { 1.0, 1.29, "outputGain", 2.0, std::nullopt }, true, 0.29 },
        { "0.2901 s", { 1.0, 1.2901, "outputGain", 2.0, std::nullopt }, false, 0.2901 },
        { "0.3 s", { 3.0, 3.3, "outputGain", 2.0, std::nullopt }, false, 0.3 },
        { "a short ramp", { 3.0, 3.1, "outputGain", 2.0, 0.0 }, false, 0.0 },
    };
    for (const auto& row : rows)
    {
        const auto [isAccent, seconds] = accent::isAccentSpan (row.span, grid);
        EXPECT_EQ (isAccent, row.accent) << row.what;
        EXPECT_NEAR (seconds, row.seconds, 1e-9) << row.what;
    }
}

TEST (AccentEnvelope, SpansFadeInAndOutOver30MsCentredOnTheirEdges)
{
    const moves::Grid grid { fs, bar120, 4800.0 };
    // Bars [2, 2.5) start at sample 100800 and end at 148800.
    const std::vector<MapSpan> spans {
        { 2.0, 2.5, "outputGain", 2.0, std::nullopt },
        { 2.0, 2.5, "compThreshold", -30.0, std::nullopt },
    };
    const auto points = accent::envelopeDb (spans, "outputGain", 0.0, grid, 90000, 70000, 1.0);
    // The points are one sample apart from sample 90000 on, so only samples 90000 to 159999 can be
    // read. That range holds both fades whole.
    auto at = [&] (double sample) { return points[(size_t) (sample - 90000)]; };
    struct Row
    {
        const char* what;
        double sample;
        double db;
    };
    // The fade reaches 720 samples to each side of an edge. The outer rows sit one sample beyond
    // that, where nothing of the span may be left.
    const Row rows[] = {
        { "15 ms before the start", 100800 - 721, 0.0 },
        { "at the start, half-way up", 100800, 1.0 },
        { "15 ms into the span", 100800 + 720, 2.0 },
        { "inside", 120000, 2.0 },
        { "at the end, half-way down", 148800, 1.0 },
        { "15 ms past the end", 148800 + 721, 0.0 },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (at (row.sample), row.db, 1e-9) << row.what;

    // Ramps follow their line from the span's start; overlapping spans add up,
    // measured from the base value.
    const std::vector<MapSpan> layered {
        { 2.0, 3.0, "outputGain", 1.0, 3.0 },
        { 2.5, 3.0, "outputGain", 0.0, std::nullopt },
    };
    const auto sum = accent::envelopeDb (layered, "outputGain", -1.0, grid, 100800 + 48000, 1, 1.0);
    // At bar 2.5 the ramp from 1 to 3 is half-way, at 2, which is 3 dB over the base of -1. The
    // flat span at 0 is 1 dB over the base but only half faded in at its own start, so it adds 0.5
    // and the sum is 3.5 dB.
    EXPECT_NEAR (sum[0], (2.0 + 1.0) + (0.0 + 1.0) * 0.5, 1e-9);
    EXPECT_EQ (accent::envelopeDb (spans, "outputGain", 0.0, grid, 0, 0, 1.0).size(), 0u);
}

TEST (AccentEnvelope, LoudnessAddedOverTheActiveBlocks)
{
    const moves::Grid grid { fs, bar120, 0.0 };
    const std::vector<double> blocks (200, 1e-3); // 20 s of 100 ms blocks at about -31 LUFS
    // With bar 1 at sample 0, this span begins a bar before the first block and ends long after
    // the last. No fade touches the blocks, so the result is the full 3 dB.
    const std::vector<MapSpan> whole { { 0.0, 20.0, "outputGain", 3.0, std::nullopt } };
    const std::vector<MapSpan> other { { 0.0, 20.0, "compThreshold", -10.0, std::nullopt } };

    EXPECT_NEAR (accent::loudnessAddedDb (blocks, whole, "outputGain", 0.0, grid, 4800), 3.0, 1e-9);
    EXPECT_EQ (accent::loudnessAddedDb (blocks, other, "outputGain", 0.0, grid, 4800), 0.0);
    EXPECT_EQ (accent::loudnessAddedDb ({}, whole, "outputGain", 0.0, grid, 4800), 0.0);
    // Compared for exact equality: without a span of the asked parameter the blocks come back
    // untouched, not multiplied by a gain of 1 that has been through rounding.
    EXPECT_EQ (accent::withEnvelope (blocks, other, "outputGain", 0.0, grid, 4800), blocks);

    // A +6 dB span over bars [2, 3) raises blocks 20 to 39; the fades spill
    // half of their 15 ms into blocks 19 and 40.
    const std::vector<MapSpan> oneBar { { 2.0, 3.0, "outputGain", 6.0, std::nullopt } };
    const auto enveloped = accent::withEnvelope (blocks, oneBar, "outputGain", 0.0, grid, 4800);
    // Blocks hold energies, so 6 dB is a factor of 10 to the power 0.6, about 3.98, and not the
    // factor of 2 that applies to amplitudes.
    EXPECT_NEAR (enveloped[30], 1e-3 * std::pow (10.0, 0.6), 1e-12);
    EXPECT_GT (enveloped[19], 1e-3);
    EXPECT_LT (enveloped[19], enveloped[20]);
    EXPECT_EQ (enveloped[18], 1e-3);
    EXPECT_EQ (enveloped[41], 1e-3);
    const double added = accent::loudnessAddedDb (blocks, oneBar, "outputGain", 0.0, grid, 4800);
    // 180 blocks stay as they are and 20 rise by 3.98, so the mean grows by (180 + 79.6) / 200 =
    // 1.298, or 1.13 dB. The formula ignores the fades, which the tolerance of 0.01 dB makes up
    // for.
    EXPECT_NEAR (added, 10.0 * std::log10 ((180.0 + 20.0 * std::pow (10.0, 0.6)) / 200.0), 0.01);

    // Blocks under the loudness gate do not count.
    auto quiet = blocks;
    // 1e-12 is about -120 LUFS, and 6 dB more still leaves those blocks far under the gate. What
    // remains is the spill of the fades into blocks 19 and 40, too small to pass 0.01 dB.
    std::fill (quiet.begin() + 20, quiet.begin() + 40, 1e-12);
    EXPECT_NEAR (accent::loudnessAddedDb (quiet, oneBar, "outputGain", 0.0, grid, 4800), 0.0, 0.01);
}
