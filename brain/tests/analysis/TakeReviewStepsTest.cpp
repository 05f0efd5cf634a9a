// The take review's steps on hand-made audio and evidence: level frames and
// phrases, takes and gaps, clip events, the phrase pitch detector, notes and
// cents, and each finding at its boundaries.
#include "brain/analysis/AnalysisTakeReview.h"

#include "testing/AnalysisSignals.h"

#include "testing/SungPhrases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

using namespace vesk::brain::analysis;
using namespace vesk::brain::analysis::takereview;
using vesk::brain::analysis::testing::covered;
using vesk::brain::analysis::testing::grid;

namespace
{
constexpr double fs = 44100.0;
constexpr size_t hop = 441; // level frames at 44.1 kHz: 882 samples every 441
// Marks a position without pitch. NaN compares unequal even to itself, so code that handles these
// values has to test with std::isnan, and an equality check on a track holding one would fail.
const double unvoiced = std::numeric_limits<double>::quiet_NaN();

// A steady 440 Hz tone of the given peak over [from, to).
void burst (std::vector<float>& x, size_t from, size_t to, float peak)
{
    // Adds to what is already in the buffer, so a burst can lie over bleed. Its phase comes from
    // the sample index, and a range past the end is cut off there. A peak of 0.3 has an RMS of 0.3
    // / sqrt (2), about -13.5 dB, which is what the level checks below work from.
    for (size_t i = from; i < to && i < x.size(); ++i)
        x[i] += peak * (float) std::sin (2.0 * std::numbers::pi * 440.0 * (double) i / fs);
}

// Digital silence, its length cut down to whole samples: 4 s is 176400 samples, or 400 hops.
std::vector<float> silence (double seconds)
{
    return std::vector<float> ((size_t) (seconds * fs), 0.0f);
}
} // namespace

TEST (TakeReviewSteps, BarRangeTexts)
{
    // Bars are fractional and the end is exclusive, so 5.0 to 9.0 covers bars 5 to 8. Positions a
    // twentieth of a bar off a bar line count as on it: 3.95 to 8.05 reads "4-7", not "3-8", and
    // 5.0 to 6.05 stays "5".
    struct Row
    {
        double start, end;
        const char* text;
    };
    for (const auto& row : { Row { 5.0, 9.0, "5-8" }, Row { 5.0, 6.05, "5" }, Row { 12.0, 12.9, "12" }, Row { 3.95, 8.05, "4-7" },
                             Row { 1.0, 2.0, "1" }, Row { 1.0, 3.0, "1-2" } })
        EXPECT_EQ (barRange (row.start, row.end), row.text) << row.start << " to " << row.end;
}

TEST (TakeReviewSteps, KeyNamesBySharpOrFlatSpelling)
{
    struct Row
    {
        const char* name;
        const char* scale;
        // Semitones above C, so both spellings of a black key must give the same number (C# and Db
        // are 1).
        int tonic; // -1: no scale
        // Seven for major and eight for minor, which holds both the flat and the raised seventh. A
        // scale that is neither, such as Dorian, still gets seven.
        size_t degrees;
    };
    // The note name is matched by exact case and from a fixed set of spellings, so "eb", "Cb" and
    // "E#" give no scale, while the scale's name may be in any case.
    for (const auto& row : { Row { "C", "Major", 0, 7 }, Row { "C#", "Minor", 1, 8 }, Row { "Db", "Minor", 1, 8 }, Row { "D#", "Major", 3, 7 },
                             Row { "Eb", "Major", 3, 7 }, Row { "Gb", "Major", 6, 7 }, Row { "Ab", "minor", 8, 8 }, Row { "A#", "Major", 10, 7 },
                             Row { "Bb", "Major", 10, 7 }, Row { "B", "MINOR", 11, 8 }, Row { "eb", "Major", -1, 0 }, Row { "Cb", "Major", -1, 0 },
                             Row { "E#", "Major", -1, 0 }, Row { "H", "Major", -1, 0 }, Row { "", "Major", -1, 0 }, Row { "C", "Dorian", 0, 7 } })
    {
        SongModel::Key key;
        key.name = row.name;
        key.scale = row.scale;
        const auto scale = scaleOf (key);
        if (row.tonic < 0)
        {
            EXPECT_FALSE (scale.has_value()) << row.name;
            continue;
        }
        ASSERT_TRUE (scale.has_value()) << row.name;
        EXPECT_EQ (scale->tonic, row.tonic) << row.name;
        EXPECT_EQ (scale->degrees.size(), row.degrees) << row.name << " " << row.scale;
    }
    // In A minor the degrees 10 and 11 are G and G#, so a singer's leading note is not measured as
    // a semitone wrong.
    SongModel::Key minor { "A", "Minor", 0.9, "Beat" };
    EXPECT_EQ (scaleOf (minor)->degrees, (std::vector<int> { 0, 2, 3, 5, 7, 8, 10, 11 })) << "the raised seventh is in the minor scale";
}

TEST (TakeReviewSteps, LevelFramesAndTooLittleVoice)
{
    // Shorter than one frame: nothing at all.
    EXPECT_TRUE (levelFrames (covered (std::vector<float> (881, 0.5f)), fs).levels.empty());

    // A frame of 882 samples and three more hops of 441 make exactly four frames. A constant 0.5
    // has an RMS of 0.5, about -6 dB.
    auto frames = levelFrames (covered (std::vector<float> (882 + 441 * 3, 0.5f)), fs);
    EXPECT_EQ (frames.length, 882);
    EXPECT_EQ (frames.hop, 441);
    ASSERT_EQ (frames.levels.size(), 4u);
    EXPECT_NEAR (frames.levels[0], 20.0 * std::log10 (0.5), 1e-6);

    // Samples outside the covered spans read -200 dB, also when they are loud.
    auto audio = covered (std::vector<float> (882 * 4, 0.5f), 1000);
    // Spans are in the same positions as the audio, which starts at 1000 here. Frame k starts at
    // 1000 + 441 k, so frames 2 to 4 lie wholly inside 1882 to 3646, while frames 1 and 5 each
    // have one half outside and count as not recorded.
    audio.covered = { { 1000 + 882, 1000 + 882 * 3 } };
    frames = levelFrames (audio, fs);
    ASSERT_EQ (frames.levels.size(), 7u);
    EXPECT_EQ (frames.levels[0], -200.0);
    EXPECT_EQ (frames.levels[1], -200.0) << "half covered";
    EXPECT_GT (frames.levels[2], -10.0);
    EXPECT_GT (frames.levels[4], -10.0);
    EXPECT_EQ (frames.levels[5], -200.0);

    // Fewer than 100 frames above -90 dB: no phrases, no gate evidence.
    auto x = silence (4.0);
    // Ninety hops of tone touch 91 frames, 99 to 189, counting the half-filled one at either end.
    // That is just short of the hundred needed, although the tone itself is loud and lasts 0.9 s.
    burst (x, hop * 100, hop * 190, 0.3f);
    const auto few = measureTrack (covered (x), grid (fs, 120.0));
    EXPECT_TRUE (few.phrases.empty());
    EXPECT_FALSE (few.gate.measured);

    // Loud audio that was never recorded opens no phrase either.
    x = silence (8.0);
    burst (x, hop * 100, hop * 700, 0.3f);
    auto partly = covered (x);
    // Recording stops at hop 400 while the tone goes on to hop 700, so the phrase has to end with
    // the coverage and not with the sound.
    partly.covered = { { 0, (juce::int64) hop * 400 } };
    const auto m = measureTrack (partly, grid (fs, 120.0));
    ASSERT_EQ (m.phrases.size(), 1u);
    EXPECT_LE (m.phrases[0].end, (juce::int64) hop * 400);
}

TEST (TakeReviewSteps, PhrasesMergeAcrossLessThanABeatAndShortOnesAreDropped)
{
    // A beat at 120 bpm is 22050 samples, or 50 hops. The first two bursts are 20 hops apart and
    // join; the third stands ten beats away from them, so it is judged by its own 25 hops and
    // dropped.
    auto x = silence (12.0);
    burst (x, hop * 100, hop * 300, 0.3f);
    burst (x, hop * 320, hop * 500, 0.3f); // 0.4 beat after the first at 120 bpm
    burst (x, hop * 1000, hop * 1025, 0.3f); // 0.25 s on its own
    // The audio starts at position 5000, so the phrase limits below must carry that offset instead
    // of being indexes into the buffer.
    const auto m = measureTrack (covered (x, 5000), grid (fs, 120.0));
    ASSERT_EQ (m.phrases.size(), 1u);
    // The half-covered frames on either edge are still loud enough to belong.
    EXPECT_EQ (m.phrases[0].start, 5000 + (juce::int64) hop * 99);
    // The last frame the tone reaches starts at hop 499 and is two hops long, which puts the end
    // at 501.
    EXPECT_EQ (m.phrases[0].end, 5000 + (juce::int64) hop * 501);
    EXPECT_EQ (m.phrases[0].take, 0);
    // The phrase holds a little that is quieter than the tone, so its level lies under the sine's
    // RMS of about -13.5 dB, but by less than 1 dB.
    EXPECT_LT (m.phrases[0].levelDb, 20.0 * std::log10 (0.3 / std::sqrt (2.0)));
    EXPECT_GT (m.phrases[0].levelDb, 20.0 * std::log10 (0.3 / std::sqrt (2.0)) - 1.0);

    // A silence of 1.2 beats keeps the phrases apart, in one take.
    x = silence (12.0);
    // From hop 300 to 360 is 0.6 s, more than the one beat that phrases merge across but far less
    // than the two bars that part takes.
    burst (x, hop * 100, hop * 300, 0.3f);
    burst (x, hop * 360, hop * 500, 0.3f);
    const auto two = measureTrack (covered (x), grid (fs, 120.0));
    ASSERT_EQ (two.phrases.size(), 2u);
    EXPECT_EQ (two.phrases[1].take, 0);
}

TEST (TakeReviewSteps, ASilenceOfExactlyTwoBarsStartsANewTake)
{
    // Phrases run from half a hop before a burst to half a hop after it, so
    // bursts 402 hops apart leave exactly 176400 samples of silence.
    auto x = silence (12.0);
    burst (x, hop * 100, hop * 300, 0.3f);
    burst (x, hop * 702, hop * 900, 0.3f);
    const auto audio = covered (x);
    auto g = grid (fs, 120.0);
    // The gap was worked out for bars of this length; if the grid helper changed, the equality
    // below would no longer test the boundary.
    ASSERT_EQ (g.barSamples, 88200.0);
    auto m = measureTrack (audio, g);
    ASSERT_EQ (m.phrases.size(), 2u);
    // The phrases run to hop 301 and from hop 701, so 400 hops of 441 samples lie between them,
    // exactly two bars of 88200. The boundary itself already counts as a new take.
    ASSERT_EQ (m.phrases[1].start - m.phrases[0].end, 176400);
    EXPECT_EQ (m.phrases[1].take, 1);
    // The gap levels are kept by take, with one entry for a take even when it has a single phrase
    // and so no gap of its own.
    EXPECT_EQ (m.takeGaps.size(), 2u);

    // Bars one sample longer over the two: the same silence is a sample short.
    g.samplesPerBeat += 0.125;
    // Four beats of 0.125 more make this 0.5, so beat and bar still agree. Two bars are now 176401
    // samples against a silence of 176400.
    g.barSamples += 0.5;
    m = measureTrack (audio, g);
    EXPECT_EQ (m.phrases[1].take, 0);
    EXPECT_EQ (m.takeGaps.size(), 1u);
}

TEST (TakeReviewSteps, GateEvidenceNeedsTwoMeasuredGaps)
{
    // Three phrases of 1.5 s with 1.5 s between them, over bleed at -60 dB.
    const auto track = [] (int phrases, float bleed) {
        // The noise runs through the whole ten seconds and the bursts are added on top, so the
        // gaps hold bleed alone. Phrases start at 0.5, 3.5 and 6.5 s, and the third is about 9.5
        // dB quieter than the others to make it the quietest.
        auto x = vesk::tune::testing::noise (fs, 10.0, bleed, 7);
        for (int k = 0; k < phrases; ++k)
            burst (x, (size_t) ((0.5 + 3.0 * k) * fs), (size_t) ((2.0 + 3.0 * k) * fs), k == 2 ? 0.1f : 0.3f);
        return covered (x);
    };
    // -60 dB as a linear level, 0.001.
    const float bleed = (float) std::pow (10.0, -60.0 / 20.0);

    auto m = measureTrack (track (3, bleed), grid (fs, 120.0));
    ASSERT_EQ (m.phrases.size(), 3u);
    ASSERT_TRUE (m.gate.measured);
    // Three phrases enclose two gaps. The noise before the first phrase and after the last is not
    // counted, although it is recorded too.
    EXPECT_EQ (m.gate.gaps, 2);
    EXPECT_NEAR (m.gate.noiseFloorDb, -60.0, 0.5);
    // The peak has to lie above the floor, but steady noise varies little from frame to frame, so
    // 2 dB is room enough.
    EXPECT_GT (m.gate.noisePeakDb, m.gate.noiseFloorDb);
    EXPECT_LT (m.gate.noisePeakDb, m.gate.noiseFloorDb + 2.0);
    EXPECT_EQ (m.gate.quietestPhraseDb, m.phrases[2].levelDb);
    EXPECT_NEAR (m.gate.quietestPhraseDb, 20.0 * std::log10 (0.1 / std::sqrt (2.0)), 1.0);
    // Two phrases are near -13.5 dB and the third near -23 dB, so the median is the lower of the
    // two loud ones.
    EXPECT_EQ (m.gate.voiceDb, std::min (m.phrases[0].levelDb, m.phrases[1].levelDb)) << "the middle of three";
    // The silence is 1.5 s, and the phrases reach about 10 ms into it from both sides, which
    // leaves 1.48 s.
    EXPECT_NEAR (m.gate.gapSeconds, 1.5 - 0.02, 0.015);
    EXPECT_EQ (m.takeGaps[0].size(), 2u);

    // One measured gap is not enough.
    m = measureTrack (track (2, bleed), grid (fs, 120.0));
    ASSERT_EQ (m.phrases.size(), 2u);
    EXPECT_EQ (m.gapLevels.size(), 1u);
    EXPECT_FALSE (m.gate.measured);
    // Without enough gaps the evidence keeps its zeros, the count included, even though one gap
    // was found. Readers must look at the measured flag first, since 0 dB here is no level.
    EXPECT_EQ (m.gate.noiseFloorDb, 0.0);
    EXPECT_EQ (m.gate.gaps, 0);

    // Bleed at -95 dB is below what counts as a measured silence.
    m = measureTrack (track (3, (float) std::pow (10.0, -95.0 / 20.0)), grid (fs, 120.0));
    EXPECT_TRUE (m.gapLevels.empty());
    EXPECT_FALSE (m.gate.measured);

    // Gaps that were not recorded are never measured.
    auto gapsMissing = track (3, bleed);
    // Each phrase keeps 0.1 s of recorded bleed on both sides, but 1.3 s in the middle of each gap
    // is uncovered. The phrases are still found, and the short recorded edges do not pass for a
    // measured gap.
    gapsMissing.covered = { { 0, (juce::int64) (2.1 * fs) }, { (juce::int64) (3.4 * fs), (juce::int64) (5.1 * fs) },
                            { (juce::int64) (6.4 * fs), (juce::int64) (10.0 * fs) } };
    m = measureTrack (gapsMissing, grid (fs, 120.0));
    EXPECT_EQ (m.phrases.size(), 3u);
    EXPECT_TRUE (m.gapLevels.empty());
}

TEST (TakeReviewSteps, ClipEventsAreRunsOfThreeFullScaleSamples)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<size_t, size_t>> runs; // start, length
        // Its sign does not matter: -1.0 clips as 1.0 does. The limit is 0.99 and counts as
        // clipped itself, as the rows at 0.99 and 0.9899 show.
        float value;
        // Positions of the first sample of each run, in the audio's own positions: index 100 in
        // audio starting at 1000 is 1100. A long run is one event, however many samples it has.
        std::vector<juce::int64> events;
    };
    // In the last row the phrase ends at 1500, index 500, so it holds just samples 498 and 499 of
    // the run. Two are too few, and samples past the phrase must not be read to complete the
    // three.
    const std::vector<Row> rows {
        { "a run of three", { { 100, 3 } }, 1.0f, { 1100 } },
        { "a run of two", { { 100, 2 } }, 1.0f, {} },
        { "a run of a hundred", { { 100, 100 } }, -1.0f, { 1100 } },
        { "two runs", { { 100, 5 }, { 300, 4 } }, 0.99f, { 1100, 1300 } },
        { "just under full scale", { { 100, 50 } }, 0.9899f, {} },
        { "a run across the phrase end", { { 498, 10 } }, 1.0f, {} },
    };
    for (const auto& row : rows)
    {
        // A background well under the limit, so the runs written into it are the sole candidates.
        std::vector<float> x (1000, 0.1f);
        for (const auto& [start, length] : row.runs)
            for (size_t i = start; i < start + length; ++i)
                x[i] = row.value;
        Phrase phrase;
        phrase.start = 900; // before the audio: the scan starts where the audio does
        phrase.end = 1500;
        EXPECT_EQ (clipEvents (covered (x, 1000), phrase), row.events) << row.what;
    }
}

TEST (TakeReviewSteps, PhrasePitchOfSteadyTones)
{
    struct Row
    {
        double rate, hz, midi;
    };
    // The rates need different decimation and hop lengths, and 98 Hz is a low male note, G2, with
    // a period of 450 samples at 44.1 kHz.
    for (const auto& row : { Row { 44100.0, 220.0, 57.0 }, Row { 48000.0, 440.0, 69.0 }, Row { 96000.0, 220.0, 57.0 }, Row { 44100.0, 98.0, 43.0 } })
    {
        std::vector<float> x ((size_t) row.rate);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5f * (float) std::sin (2.0 * std::numbers::pi * row.hz * (double) i / row.rate);
        const auto track = pitchTrack (covered (x), row.rate, 0, (juce::int64) x.size());
        ASSERT_FALSE (track.values.empty());
        // A steady tone has to be voiced at each position, the first and last included, as no
        // window reaches past the audio.
        EXPECT_EQ (track.voiced, (int) track.values.size()) << row.hz;
        for (double v : track.values)
            EXPECT_NEAR (v, 12.0 * std::log2 (row.hz / 440.0) + 69.0, 0.05) << row.rate << " " << row.hz;
        EXPECT_NEAR (track.values[0], row.midi, 0.05);
        // 20 ms hops.
        ASSERT_GE (track.positions.size(), 2u);
        // The hop is rounded to whole samples at the given rate: 882 at 44.1 kHz, 960 at 48 kHz
        // and 1920 at 96 kHz.
        EXPECT_EQ (track.positions[1] - track.positions[0], (juce::int64) std::llround (0.02 * row.rate));
    }

    // Silence gives positions but no pitch.
    const auto quiet = pitchTrack (covered (std::vector<float> (44100, 0.0f)), fs, 0, 44100);
    // Positions and values stay in step through silence, with NaN for the missing pitch, so code
    // that counts positions can still tell how long a gap was.
    EXPECT_FALSE (quiet.values.empty());
    EXPECT_EQ (quiet.voiced, 0);
    EXPECT_TRUE (std::isnan (quiet.values[0]));

    // Shorter than one window of 512 decimated samples: nothing analysed.
    std::vector<float> tone (44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::sin (2.0 * std::numbers::pi * 220.0 * (double) i / fs);
    // 512 decimated samples are 2048 at this rate, a factor of four. A range of 2047 samples holds
    // no full window and 2048 holds exactly one.
    EXPECT_TRUE (pitchTrack (covered (tone), fs, 1000, 1000 + 2047).values.empty());
    EXPECT_EQ (pitchTrack (covered (tone), fs, 1000, 1000 + 2048).values.size(), 1u);

    // Windows reaching outside the audio are skipped without a value.
    const auto outside = pitchTrack (covered (tone, 10000), fs, 10000 - 882 * 3, 10000 + 44100);
    ASSERT_FALSE (outside.positions.empty());
    // The range starts three hops early, so the first three windows fall before the audio. The
    // fourth lands on position 10000 exactly, and it is the first one kept.
    EXPECT_EQ (outside.positions.front(), 10000);
    EXPECT_LE (outside.positions.back() + 2048, 10000 + 44100);
}

TEST (TakeReviewSteps, NotesFromPitchTracks)
{
    const auto repeat = [] (std::vector<double>& v, double value, int count) {
        for (int i = 0; i < count; ++i)
            v.push_back (value);
    };
    // Builds 20 positions that swing evenly about 60, so the note's pitch stays 60 whatever the
    // depth and the spread alone decides. Used at 0.34 and 0.36, just either side of the limit.
    const auto wobble = [] (double depth) {
        std::vector<double> v { 60.0 }; // then 19 values around 60; the trimmed middle twelve sit depth away
        for (int i = 1; i < 20; ++i)
            v.push_back (i % 2 == 1 ? 60.0 + depth : 60.0 - depth);
        return v;
    };
    struct Row
    {
        const char* what;
        std::vector<double> values;
        size_t notes;
        // Whether the whole phrase counts as sung, which takes at least three notes that fill
        // enough of the voiced positions.
        bool judged;
    };
    std::vector<Row> rows;
    {
        // A position is 20 ms, so the shortest note, eight positions, lasts about 0.16 s.
        Row r { "7 steady positions are too short", {}, 0, false };
        repeat (r.values, 60.0, 7);
        rows.push_back (r);
        r = { "8 are one note, an eighth at a quick tempo", {}, 1, false };
        repeat (r.values, 60.0, 8);
        rows.push_back (r);
        r = { "8 wobbling a sixth of a semitone either way are one note", {}, 1, false };
        for (int i = 0; i < 8; ++i)
            r.values.push_back (60.0 + (i % 4 < 2 ? 0.17 : -0.17));
        rows.push_back (r);
        // The glide goes from 60.0 to 61.1 in 0.24 s. It is longer than a note needs to be, so
        // what rules it out is that it never settles.
        r = { "12 gliding up a tenth of a semitone each, as a spoken syllable, are no note", {}, 0, false };
        for (int i = 0; i < 12; ++i)
            r.values.push_back (60.0 + 0.1 * i);
        rows.push_back (r);
        r = { "one unvoiced position inside is tolerated", {}, 1, false };
        repeat (r.values, 60.0, 6);
        r.values.push_back (unvoiced);
        repeat (r.values, 60.0, 6);
        rows.push_back (r);
        // Neither half is long enough by itself, at seven positions each. Had the gap been bridged
        // as a single miss is, the 14 steady values would have made a note.
        r = { "two unvoiced in a row end the note", {}, 0, false };
        repeat (r.values, 60.0, 7);
        r.values.push_back (unvoiced);
        r.values.push_back (unvoiced);
        repeat (r.values, 60.0, 7);
        rows.push_back (r);
        // 60.7 is voiced but too far from the note, and is passed over like one unvoiced position.
        // The pitch checked below stays at 60, so the stray value does not pull it.
        r = { "a value 0.7 semitones away is one miss", {}, 1, false };
        repeat (r.values, 60.0, 6);
        r.values.push_back (60.7);
        repeat (r.values, 60.0, 6);
        rows.push_back (r);
        rows.push_back ({ "a wobble of 0.36 semitones is dropped", wobble (0.36), 0, false });
        rows.push_back ({ "a wobble of 0.34 semitones is kept", wobble (0.34), 1, false });
        r = { "three notes are judged", {}, 3, true };
        for (double pitch : { 60.0, 62.0, 64.0 })
            repeat (r.values, pitch, 13);
        rows.push_back (r);
        // 200 steady positions fill the voiced time completely, yet the number of notes still
        // decides.
        r = { "two long notes are never judged", {}, 2, false };
        repeat (r.values, 60.0, 100);
        repeat (r.values, 62.0, 100);
        rows.push_back (r);
    }
    // The three notes hold 39 positions. With 30 scattered values they are 39 of 69 voiced ones,
    // about 57 %; with 60 they are 39 of 99, just over 39 %, and the phrase is no longer judged.
    for (int scattered : { 30, 60 })
    {
        // Three notes, then isolated voiced values that make no note.
        Row r { scattered == 30 ? "three notes over 40 % of the voiced positions" : "three notes under 40 % of the voiced positions", {}, 3,
                scattered == 30 };
        for (double pitch : { 60.0, 62.0, 64.0 })
            repeat (r.values, pitch, 13);
        for (int i = 0; i < scattered; ++i)
        {
            // Jumping 40 semitones and parted by an unvoiced position, these values cannot join
            // into a run, so they add to the voiced count and to nothing else.
            r.values.push_back (i % 2 == 0 ? 40.0 : 80.0);
            r.values.push_back (unvoiced);
        }
        rows.push_back (r);
    }

    for (const auto& row : rows)
    {
        PitchTrack track;
        for (size_t i = 0; i < row.values.size(); ++i)
        {
            track.values.push_back (row.values[i]);
            track.positions.push_back (1000 + (juce::int64) i * 882);
            // Counted by hand because pitchTrack is not run here. The share of voiced positions
            // that decides on judging rests on this count, so it has to match the values.
            track.voiced += std::isnan (row.values[i]) ? 0 : 1;
        }
        const auto found = notesOf (track);
        EXPECT_EQ (found.notes.size(), row.notes) << row.what;
        EXPECT_EQ (found.judgedForPitch, row.judged) << row.what;
        // The rows that give notes start with one at 60, so the first note must begin at the very
        // first position, 1000, and sit exactly on its pitch.
        if (! found.notes.empty())
        {
            EXPECT_EQ (found.notes[0].start, 1000) << row.what;
            EXPECT_NEAR (found.notes[0].midi, 60.0, 1e-9) << row.what;
        }
    }
}

TEST (TakeReviewSteps, AVibratoIsCentredOnItsNoteAndGlidesAreKept)
{
    // Positions every 20 ms.
    const auto along = [] (int count, const std::function<double (double)>& f) {
        std::vector<double> v;
        for (int i = 0; i < count; ++i)
            v.push_back (f (0.02 * i));
        return v;
    };
    const double pi = 3.141592653589793;
    struct Row
    {
        const char* what;
        std::vector<double> values;
        // Set for swings wide and quick enough to be a vibrato.
        bool centred; // else every value is kept as read
    };
    // The glide moves one way and the spoken syllable rises and falls once in 0.28 s, so neither
    // repeats as a vibrato does; smoothing them would turn speech or a slide into a steady note.
    // The last row does repeat, but 20 cents is narrow enough to be left alone.
    for (const auto& row : {
             Row { "a vibrato of 80 cents either way at 5.5 Hz", along (40, [&] (double t) { return 60.0 + 0.8 * std::sin (2 * pi * 5.5 * t); }), true },
             Row { "of 100 cents at 4.8 Hz", along (40, [&] (double t) { return 60.0 + 1.0 * std::sin (2 * pi * 4.8 * t); }), true },
             Row { "of 60 cents at 6.5 Hz", along (40, [&] (double t) { return 60.0 + 0.6 * std::sin (2 * pi * 6.5 * t); }), true },
             Row { "a glide of two semitones in 250 ms", along (40, [] (double t) { return 60.0 + 2.0 * std::clamp ((t - 0.2) / 0.25, 0.0, 1.0); }), false },
             Row { "a spoken rise and fall of a semitone", along (15, [&] (double t) { return 60.0 + std::sin (pi * t / 0.28); }), false },
             Row { "a vibrato of 20 cents, which the notes take as read", along (40, [&] (double t) { return 60.0 + 0.2 * std::sin (2 * pi * 5.5 * t); }), false } })
    {
        SCOPED_TRACE (row.what);
        const auto centred = centredPitch (row.values);
        ASSERT_EQ (centred.size(), row.values.size());
        if (! row.centred)
        {
            // Exact equality is meant: values that are not centred have to come back untouched,
            // not merely close.
            EXPECT_EQ (centred, row.values);
            continue;
        }
        // The first and last four positions, 80 ms at either end, are not checked.
        for (size_t i = 4; i + 4 < centred.size(); ++i)
            EXPECT_NEAR (centred[i], 60.0, 0.4) << i; // a slow wide one leaves a third of a semitone
        PitchTrack track;
        // The raw values go in, not the centred ones, so this covers what notesOf itself makes of
        // the swing. Up to a semitone either way has to end as one note within 15 cents of its
        // middle.
        track.values = row.values;
        for (size_t i = 0; i < row.values.size(); ++i)
            track.positions.push_back ((juce::int64) i * 882);
        track.voiced = (int) row.values.size();
        const auto notes = notesOf (track);
        ASSERT_EQ (notes.notes.size(), 1u);
        EXPECT_NEAR (notes.notes[0].midi, 60.0, 0.15);
    }
    std::vector<double> gap { 60.0, unvoiced, 61.0 };
    // An unvoiced position must stay unvoiced; filling it from its neighbours would hide the gaps
    // that end notes.
    EXPECT_TRUE (std::isnan (centredPitch (gap)[1]));
}

TEST (TakeReviewSteps, NoteStartsAsSung)
{
    // Lines of eight notes on the sixteenths of 80 bpm (187.5 ms), sung late by
    // 20 to 80 ms: legato, and detached with 60 ms of silence before each next note.
    const auto g = grid (fs, 80.0);
    // 0.1875 s. The test reads lateness against the nearest sixteenth, so it can tell late from
    // early up to half of this, about 94 ms, which the latest line at 80 ms stays within.
    const double sixteenth = 60.0 / 80.0 / 4.0;
    const std::vector<int> lengths { 2, 3, 2, 4, 3, 2, 5, 2 }; // in sixteenths, so the starts fall on every phase of the 20 ms hop
    const std::vector<double> midi { 60, 64, 62, 67, 65, 69, 64, 60 };
    for (const bool detached : { false, true })
        for (const double lateMs : { 20.0, 35.0, 50.0, 65.0, 80.0 })
        {
            SCOPED_TRACE (juce::String (detached ? "detached, " : "legato, ") + juce::String (lateMs) + " ms late");
            auto x = silence (8.0);
            double t = 1.5 + lateMs / 1000.0; // 1.5 s is the eighth sixteenth
            // The step adds the length of the note just sung and then moves k on. In the other
            // order it would take the next note's length, and read past the end of the list after
            // the last note.
            if (detached)
                for (size_t k = 0; k < midi.size(); t += lengths[k] * sixteenth, ++k)
                    vesk::testing::singLine (x, fs, (size_t) std::llround (t * fs), { midi[k] }, { lengths[k] * sixteenth - 0.06 });
            else
            {
                std::vector<double> seconds;
                for (int l : lengths)
                    seconds.push_back (l * sixteenth);
                // One call sings the whole line, so the notes join without a break and pitch is
                // what marks a start.
                vesk::testing::singLine (x, fs, (size_t) std::llround (t * fs), midi, seconds);
            }
            const auto audio = covered (x);
            const auto track = pitchTrack (audio, fs, 0, (juce::int64) x.size());
            auto notes = notesOf (track);
            refineNoteStarts (audio, fs, track, notes.notes);
            ASSERT_EQ (notes.notes.size(), midi.size());
            std::vector<double> lateness;
            for (const auto& note : notes.notes)
            {
                // The audio starts at position 0, so dividing by the 8268.75 samples of a
                // sixteenth gives the place on the grid directly.
                const double at = (double) note.start / (g.samplesPerBeat / 4.0);
                // What is left after the nearest sixteenth, positive when late, turned back into
                // ms. A note at 8.27 sixteenths is 0.27 late, about 50 ms.
                lateness.push_back ((at - std::round (at)) * sixteenth * 1000.0);
            }
            std::sort (lateness.begin(), lateness.end());
            // The middle note is held to 10 ms and single notes to 20 ms, since a review reads the
            // line as a whole and one start may be harder to place.
            EXPECT_NEAR (lateness[lateness.size() / 2], lateMs, 10.0);
            for (double ms : lateness)
                EXPECT_NEAR (ms, lateMs, 20.0);
        }
}

TEST (TakeReviewSteps, StartSearchStagesFromTheirOwnInputs)
{
    // Tones whose starts are known, and notes as the pitch track reads them:
    // starting near the middle of the first window that hears them.
    const auto tone = [] (std::vector<float>& x, double midi, double from, double to, double fadeIn) {
        // Equal temperament from A4, MIDI 69 at 440 Hz: 57 gives 220 Hz and 60 about 261.6 Hz.
        const double hz = 440.0 * std::exp2 ((midi - 69.0) / 12.0);
        for (auto i = (size_t) std::llround (from * fs); i < (size_t) std::llround (to * fs) && i < x.size(); ++i)
        {
            // Time runs from the tone's own start, so it begins at phase zero and at the bottom of
            // its fade, wherever it lies in the buffer.
            const double t = (double) i / fs - from;
            const double gain = fadeIn > 0.0 ? std::min (1.0, t / fadeIn) : 1.0;
            double v = 0.0; // four harmonics, as a played tone has
            for (int h = 1; h <= 4; ++h)
                v += std::sin (2.0 * std::numbers::pi * h * hz * t) / h;
            // Added and not assigned, so that two tones can sound together where one runs into the
            // next.
            x[i] += (float) (0.2 * gain * v);
        }
    };
    // Filled by hand so that the search is tested apart from pitch detection. The window and hop
    // are those pitchTrack uses at 44.1 kHz, and the first case needs no positions in it.
    PitchTrack track;
    track.window = 2048;
    track.hop = 882;
    const auto sample = [] (double seconds) { return (juce::int64) std::llround (seconds * fs); };

    // After silence: a tone from 1 s, read 25 ms late; in a capture that does
    // not start at sample 0.
    for (const juce::int64 start : { (juce::int64) 0, (juce::int64) 441000 })
    {
        auto x = silence (2.0);
        tone (x, 57.0, 1.0, 1.8, 0.005);
        const auto audio = covered (x, start);
        // The start is given 25 ms late on purpose; the search has to move it back to 1.0 s.
        const Note note { 57.0, start + sample (1.025) };
        // A null previous note means that nothing sounded before, so the search is for a rise out
        // of silence.
        const auto search = startSearchOf (audio, fs, track, note, nullptr);
        ASSERT_TRUE (search.searchable) << start;
        EXPECT_FALSE (search.afterNote);
        const auto t = startAfterSilence (audio, fs, search);
        EXPECT_NEAR ((double) (t - sample (1.0)) / fs * 1000.0, 0.0, 3.0) << start;
        // The whole pass over a phrase's notes moves it there too.
        std::vector<Note> notes { note };
        refineNoteStarts (audio, fs, track, notes);
        // The capture's own start is taken off here, so both runs are compared with the same 1.0 s
        // and an offset lost on the way would show.
        EXPECT_NEAR ((double) (notes[0].start - start - sample (1.0)) / fs * 1000.0, 0.0, 3.0) << start;
    }

    // After a note a minor third under, joined: the new tone from 1 s, the one
    // before stopping 10 ms later; the track hears the note before until 0.98 s.
    {
        auto x = silence (2.0);
        tone (x, 57.0, 0.4, 1.01, 0.005);
        // Overlaps the tone before by 10 ms, so there is no dip in level at 1.0 s to find the
        // start by.
        tone (x, 60.0, 1.0, 1.8, 0.005);
        const auto audio = covered (x);
        for (auto p = sample (0.4); p + track.window <= sample (1.8); p += track.hop)
        {
            track.positions.push_back (p);
            // A window is taken to hear whichever tone sounds at its middle. The middle is 1024
            // samples in, so positions up to about 0.977 s still read the old pitch.
            track.values.push_back (p + track.window / 2 < sample (1.0) ? 57.0 : 60.0);
        }
        const Note before { 57.0, sample (0.4) };
        // Given 30 ms late, and with the note before passed in, the start has to be found from the
        // change of one pitch to the other.
        const Note note { 60.0, sample (1.03) };
        const auto search = startSearchOf (audio, fs, track, note, &before);
        ASSERT_TRUE (search.searchable);
        EXPECT_TRUE (search.afterNote);
        EXPECT_NEAR ((double) (startAfterNote (audio, fs, track, search) - sample (1.0)) / fs * 1000.0, 0.0, 5.0);

        // An octave above, the note before repeats at this one's period too: no
        // longer a note that hides its start.
        const Note octave { 48.0, sample (0.4) };
        // The audio and track are the same as above and just the note before differs, at 48,
        // twelve semitones under 60. That interval alone takes the search off the after-note path.
        EXPECT_FALSE (startSearchOf (audio, fs, track, note, &octave).afterNote);
    }
}

TEST (TakeReviewSteps, ABreathBeforeANoteIsNotItsStart)
{
    // A fifth of a second of breath, 15 dB under the voice, right before the
    // first of three notes.
    auto x = silence (4.0);
    // A fixed seed gives the same breath on each run, so the 10 ms limit below does not depend on
    // luck.
    std::mt19937 rng (7);
    // A deviation of 0.03 is an RMS of about -30.5 dB, loud enough to stand out clearly from the
    // digital silence before it.
    std::normal_distribution<float> noise (0.0f, 0.03f);
    const auto voice = (size_t) std::llround (1.0 * fs);
    for (size_t i = voice - (size_t) std::llround (0.2 * fs); i < voice; ++i)
        x[i] = noise (rng);
    vesk::testing::singLine (x, fs, voice, { 60, 64, 67 }, { 0.4 });
    const auto audio = covered (x);
    const auto track = pitchTrack (audio, fs, 0, (juce::int64) x.size());
    auto notes = notesOf (track);
    refineNoteStarts (audio, fs, track, notes.notes);
    ASSERT_EQ (notes.notes.size(), 3u);
    // Taking the first rise out of silence for the start would put the note 200 ms early.
    EXPECT_NEAR (((double) notes.notes[0].start - (double) voice) / fs * 1000.0, 0.0, 10.0);
}

TEST (TakeReviewSteps, CentsFromTheNearestScaleDegree)
{
    struct Row
    {
        const char* what;
        const char* key;
        const char* scale;
        double midi, cents;
    };
    // An origin of 500 makes sure that bars are counted from the grid's origin and not from sample
    // 0.
    const auto g = grid (fs, 120.0, 4, 4, 500.0);
    // A pitch midway between two degrees is measured from the lower one: 61.0 is 100 cents over C,
    // not 100 under D. The nearest degree may be in the next octave, as 71.7 is 30 cents under the
    // C at 72, and this must hold below zero too, where -0.2 is 20 cents under the C at 0.
    for (const auto& row : { Row { "the tonic", "C", "Major", 60.0, 0.0 }, Row { "half-way between E and F, from E", "C", "Major", 64.5, 50.0 },
                             Row { "C# between C and D, from C", "C", "Major", 61.0, 100.0 }, Row { "30 cents flat of C", "C", "Major", 71.7, -30.0 },
                             Row { "the leading note in minor", "C", "Minor", 71.0, 0.0 }, Row { "30 cents under C in minor, not 70 over B", "C", "Minor", 59.7, -30.0 },
                             Row { "E between Eb and F in minor, from Eb", "C", "Minor", 64.0, 100.0 }, Row { "G# in A minor", "A", "Minor", 68.0, 0.0 },
                             Row { "below MIDI 0", "C", "Major", -0.2, -20.0 } })
    {
        SongModel::Key key { row.key, row.scale, 1.0, "" };
        Phrase phrase;
        addCents ({ { row.midi, 500 + (juce::int64) (1.5 * g.barSamples) } }, *scaleOf (key), g, phrase);
        ASSERT_EQ (phrase.centsOff.size(), 1u);
        EXPECT_NEAR (phrase.centsOff[0], row.cents, 1e-6) << row.what;
        // Bars count from 1 at the origin, so a note one and a half bars in is at bar 2.5.
        EXPECT_DOUBLE_EQ (phrase.noteBars[0], 2.5);
        // Cents, bars and starts are written side by side, one entry for a note in each list, and
        // index 0 in all three is the same note.
        EXPECT_EQ (phrase.noteStarts[0], 500 + 1.5 * g.barSamples);
    }
}

namespace
{
// The grid that the hand-made evidence below is placed on: a bar is 88200 samples and a sixteenth
// 5512.5, which is 125 ms.
const auto g120 = grid (fs, 120.0);

// Turns a bar into a position. Bar 1 is the origin, so one is taken off before scaling.
double hostOfBar (double bar, const vesk::brain::analysis::BarGrid& g = g120)
{
    return g.origin + (bar - 1.0) * g.barSamples;
}

// A judged phrase in bar `bar` with notes at these cents, placed on the grid
// unless the sixteenth offsets say otherwise.
Phrase judged (double bar, std::vector<double> cents, double sixteenthOffset = 0.0, const vesk::brain::analysis::BarGrid& g = g120)
{
    // Notes are two sixteenths apart, so up to eight fit in the phrase's one bar. The offset is a
    // fraction of a sixteenth and shifts the whole phrase: 0.4 at 120 bpm makes each note 50 ms
    // late. The three note lists must stay equally long, as they are read by the same index.
    Phrase p;
    p.start = (juce::int64) hostOfBar (bar, g);
    p.end = (juce::int64) hostOfBar (bar + 1.0, g);
    p.levelDb = -20.0;
    p.judgedForPitch = true;
    for (size_t k = 0; k < cents.size(); ++k)
    {
        const double start = hostOfBar (bar, g) + ((double) k * 2.0 + sixteenthOffset) * g.samplesPerBeat / 4.0;
        p.centsOff.push_back (cents[k]);
        p.noteStarts.push_back (start);
        p.noteBars.push_back ((start - g.origin) / g.barSamples + 1.0);
    }
    return p;
}

// Needs at least one phrase, in time order, because the take's limits come from the first start
// and the last end. Bars are worked out on the 120 bpm grid even when the phrases were placed on
// another one.
TakeEvidence evidenceOf (std::vector<Phrase> phrases)
{
    TakeEvidence e;
    e.startBar = ((double) phrases.front().start - g120.origin) / g120.barSamples + 1.0;
    e.endBar = ((double) phrases.back().end - g120.origin) / g120.barSamples + 1.0;
    // Has to come after the two lines that read the phrases, as the vector is empty or unspecified
    // once moved from.
    e.phrases = std::move (phrases);
    // The same -20 dB as the phrases made above, so a take is as loud as its track unless a test
    // changes one of them.
    e.trackVoiceDb = -20.0;
    e.scalePresent = true;
    return e;
}

// Joins kind and severity, as in "noise2", so one comparison checks what was found, how bad it is
// and in which order.
std::vector<juce::String> kindsOf (const ReviewedTake& take)
{
    std::vector<juce::String> kinds;
    for (const auto& f : take.findings)
        kinds.push_back (f.kind + juce::String (f.severity));
    return kinds;
}
} // namespace

TEST (TakeReviewSteps, PitchFindingBoundaries)
{
    // Sorted, the cents are -35, -30, -28 and -5, so the median is the mean of the middle two,
    // -29. The note at -35 is the third, at bar 3.25, and is named by its whole bar.
    auto take = judgeTake (evidenceOf ({ judged (3.0, { -30.0, -28.0, -35.0, -5.0 }) }), g120);
    ASSERT_EQ (take.findings.size(), 1u);
    const auto& f = take.findings[0];
    EXPECT_EQ (f.kind, "pitch");
    EXPECT_EQ (f.severity, 1);
    EXPECT_EQ (f.detail, "Notes sit 29 cents flat of the key's scale (median), worst 35 cents near bar 3; tuning will pull them in.");
    EXPECT_EQ (barRange (f.startBar, f.endBar), "3");
    EXPECT_EQ (take.verdict, 1);
    EXPECT_EQ (take.reason, "Bars 3: " + f.detail);

    struct Row
    {
        const char* what;
        std::vector<double> cents;
        const char* detail; // empty: no finding
    };
    // Four notes are needed, and a median of 25 cents or more. A line off on both sides can have a
    // signed median near zero, so there the size counts: for -30, -28, 32 and 30 the signed median
    // is 1, but the sizes 28, 30, 30 and 32 have a median of 30.
    for (const auto& row : {
             // The scatter rows cover lines whose median hides the trouble. In the one at 31 cents
             // the sizes have a median of just 12, while the squares about the mean of -1 add up
             // to 7924, and the root of 7924 / 8 is 31. Notes a whole semitone off count as wrong
             // notes and must not feed that spread.
             Row { "three notes are too few", { -30.0, -30.0, -30.0 }, "" },
             Row { "a median of 24 cents is close enough", { -24.0, -24.0, -24.0, -24.0 }, "" },
             Row { "sharp", { 40.0, 30.0, 35.0, 30.5, 2.0 }, "Notes sit 30 cents sharp of the key's scale (median), worst 40 cents near bar 3; tuning will pull them in." },
             Row { "the worst note names its bar", { -30.0, -30.0, -30.0, -30.0, -30.0, -60.0 },
                   "Notes sit 30 cents flat of the key's scale (median), worst 60 cents near bar 4; tuning will pull them in." },
             Row { "as far off on both sides is off either way", { -30.0, -28.0, 32.0, 30.0 },
                   "Notes sit 30 cents off the key's scale either way (median), worst 32 cents near bar 3; tuning will pull them in." },
             Row { "a quarter of the notes sharp is still either way", { -40.0, -30.0, -30.0, 30.0, 0.0, 2.0, 30.0, -30.0 },
                   "Notes sit 30 cents off the key's scale either way (median), worst 40 cents near bar 3; tuning will pull them in." },
             Row { "three quarters flat is flat, not either way", { -30.0, -30.0, -30.0, 30.0 },
                   "Notes sit 30 cents flat of the key's scale (median), worst 30 cents near bar 3; tuning will pull them in." },
             Row { "most notes flat and the rest in tune is flat", { -30.0, -30.0, -30.0, 0.0, 0.0 },
                   "Notes sit 30 cents flat of the key's scale (median), worst 30 cents near bar 3; tuning will pull them in." },
             Row { "flat and sharp notes beside notes in tune are off either way", { -30.0, -35.0, 30.0, 0.0, 0.0, 28.0 },
                   "Notes sit 29 cents off the key's scale either way (median), worst 35 cents near bar 3; tuning will pull them in." },
             Row { "either way but close enough", { -20.0, 22.0, -24.0, 20.0 }, "" },
             Row { "90 cents off is no longer flat", { -90.0, -90.0, -90.0, -30.0 }, "" },
             Row { "notes scattered 31 cents (standard deviation) are off either way under a median of 25",
                   { -50.0, 45.0, -12.0, 6.0, 2.0, 38.0, -42.0, 4.0, 0.0 },
                   "Notes sit 12 cents off the key's scale either way (median), worst 50 cents near bar 3; tuning will pull them in." },
             Row { "notes scattered 23 cents are close enough", { -30.0, 28.0, -20.0, 25.0, 0.0, -25.0, 22.0, 2.0 }, "" },
             Row { "a wrong note a semitone away is no scatter", { 0.0, 5.0, -100.0, -4.0, 100.0, 2.0 }, "" },
         })
    {
        auto phrase = judged (3.0, row.cents);
        // Moves the last of six notes into the next bar. In the row whose last note is the worst,
        // the text has to name bar 4, which shows that the bar comes from the note and not from
        // the phrase.
        if (row.cents.size() == 6)
            phrase.noteBars.back() = 4.2;
        take = judgeTake (evidenceOf ({ phrase }), g120);
        if (juce::String (row.detail).isEmpty())
        {
            EXPECT_TRUE (take.findings.empty()) << row.what;
            continue;
        }
        ASSERT_EQ (take.findings.size(), 1u) << row.what;
        EXPECT_EQ (take.findings[0].detail, row.detail) << row.what;
    }
}

TEST (TakeReviewSteps, TimingFindingBoundaries)
{
    // Six notes dead on pitch: the fewest that timing is judged on, and no pitch finding to get in
    // the way.
    const std::vector<double> inTune (6, 0.0);
    // 0.35 of the 125 ms sixteenth is 43.75 ms, said as 44.
    auto take = judgeTake (evidenceOf ({ judged (2.0, inTune, 0.35) }), g120);
    ASSERT_EQ (take.findings.size(), 1u);
    EXPECT_EQ (take.findings[0].kind, "timing");
    EXPECT_EQ (take.findings[0].detail, "Notes land about 44 ms behind the beat grid throughout; tighten_timing can move its phrases onto the grid.");

    take = judgeTake (evidenceOf ({ judged (2.0, inTune, -0.4) }), g120);
    ASSERT_EQ (take.findings.size(), 1u);
    EXPECT_EQ (take.findings[0].detail, "Notes land about 50 ms ahead of the beat grid throughout; tighten_timing can move its phrases onto the grid.");

    // 0.3 of a sixteenth at 160 bpm is about 28 ms: nothing said.
    const auto g160 = grid (fs, 160.0);
    // The same share of a sixteenth is less time at a quicker tempo, and the limit also looks at
    // the time: 0.3 of 93.75 ms is 28 ms.
    auto e = evidenceOf ({ judged (2.0, inTune, 0.3, g160) });
    EXPECT_TRUE (judgeTake (e, g160).findings.empty());

    // Five notes are too few; four late and two early are not one-sided enough.
    EXPECT_TRUE (judgeTake (evidenceOf ({ judged (2.0, std::vector<double> (5, 0.0), 0.4) }), g120).findings.empty());
    // Moving two notes back by 0.8 puts them at -0.4, as far from the grid as the other four but
    // on the early side. What stops the finding is the lack of agreement, not the size.
    auto mixed = judged (2.0, inTune, 0.4);
    for (size_t k : { 1u, 3u })
        mixed.noteStarts[k] -= 0.8 * g120.samplesPerBeat / 4.0;
    EXPECT_TRUE (judgeTake (evidenceOf ({ mixed }), g120).findings.empty());
}

TEST (TakeReviewSteps, LevelNoiseAndClippingBoundaries)
{
    // Three notes are too few for a pitch or a timing finding, so what the tests below see comes
    // from level, noise or clipping alone.
    const auto atLevel = [] (double db) {
        auto p = judged (2.0, { 0.0, 0.0, 0.0 });
        p.levelDb = db;
        return p;
    };

    // The limit itself, -36 dB, is still loud enough; half a decibel less is not.
    auto take = judgeTake (evidenceOf ({ atLevel (-36.0) }), g120);
    EXPECT_TRUE (take.findings.empty());
    take = judgeTake (evidenceOf ({ atLevel (-36.5) }), g120);
    ASSERT_EQ (take.findings.size(), 1u);
    EXPECT_EQ (take.findings[0].detail, "Recorded very quietly (about -36 dB); it needs a lot of gain, which also lifts the noise.")
        << "halves to even inside sentences";

    struct NoiseRow
    {
        const char* what;
        std::vector<double> own, track;
        double voiceDb, trackVoiceDb;
        bool measured;
        // Stays 0 when nothing was measured.
        double betweenDb;
        int severity; // 0: no finding
        const char* detail;
    };
    // With two gaps of its own the take is judged by them. With fewer, the track's gaps stand in
    // and the same 9.9 dB is held to severity 1, as they are weaker evidence about this take. One
    // gap in each list is not added up to two.
    for (const auto& row : {
             NoiseRow { "9.9 dB from the take's own gaps", { -29.9, -29.9 }, { -29.9, -29.9, -50.0 }, -20.0, -20.0, true, -29.9, 2,
                        "Bleed or noise between phrases sits about 10 dB under the voice (-30 dB against -20 dB); that is too close to gate away." },
             NoiseRow { "9.9 dB from the track's gaps", { -29.9 }, { -29.9, -29.9 }, -20.0, -20.0, true, -29.9, 1,
                        "Bleed or noise between phrases sits about 10 dB under the voice (-30 dB against -20 dB); close enough that a gate may chop "
                        "the voice, so ride it with automation." },
             NoiseRow { "15 dB", { -35.0, -36.0, -34.0 }, {}, -20.0, -20.0, true, -35.0, 1,
                        "Bleed or noise between phrases sits about 15 dB under the voice (-35 dB against -20 dB); a gate will clear it, and I can "
                        "switch on VeskEQ's gate." },
             NoiseRow { "exactly 25 dB", { -45.0, -45.0 }, {}, -20.0, -20.0, true, -45.0, 0, "" },
             NoiseRow { "13 dB under the track's voice", { -40.0, -40.0 }, {}, -33.0, -20.0, false, 0.0, 0, "" },
             NoiseRow { "one gap anywhere", { -40.0 }, { -40.0 }, -20.0, -20.0, false, 0.0, 0, "" },
         })
    {
        auto e = evidenceOf ({ atLevel (row.voiceDb) });
        e.ownGaps = row.own;
        // The track's voice matters beside the take's own: a take at -33 dB in a track at -20 dB
        // gets no noise reading at all, even with two gaps.
        e.trackGaps = row.track;
        e.trackVoiceDb = row.trackVoiceDb;
        take = judgeTake (e, g120);
        // Measuring and finding are separate: at exactly 25 dB the level is still reported, but
        // there is nothing to complain about.
        EXPECT_EQ (take.betweenPhrasesMeasured, row.measured) << row.what;
        EXPECT_NEAR (take.betweenPhrasesDb, row.betweenDb, 1e-9) << row.what;
        if (row.severity == 0)
        {
            EXPECT_TRUE (take.findings.empty()) << row.what;
            continue;
        }
        ASSERT_EQ (take.findings.size(), 1u) << row.what;
        EXPECT_EQ (take.findings[0].kind, "noise");
        EXPECT_EQ (take.findings[0].severity, row.severity) << row.what;
        EXPECT_EQ (take.findings[0].detail, row.detail) << row.what;
        EXPECT_EQ (take.verdict, row.severity) << row.what;
    }

    struct ClipRow
    {
        std::vector<double> bars;
        int severity; // 0: no finding
        const char* detail;
    };
    // Two places are let pass, ten make it severity 2, and those between are severity 1. The text
    // names at most three different bars in order, so bar 9 is left out, and nine clips in bar 2
    // name it once.
    for (const auto& row : {
             ClipRow { { 3.5, 3.6 }, 0, "" },
             ClipRow { { 3.5, 3.6, 4.5, 7.5, 9.5 }, 1,
                       "Hits full scale in 5 places (around bar 3, 4, 7); it may be inaudible, worth a listen. Clipping can be softened in the mix but "
                       "not repaired." },
             ClipRow { std::vector<double> (9, 2.5), 1,
                       "Hits full scale in 9 places (around bar 2); it may be inaudible, worth a listen. Clipping can be softened in the mix but not "
                       "repaired." },
             ClipRow { { 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 5.2 }, 2,
                       "Hits full scale in 10 places (around bar 2, 5); clipped takes can be softened but not repaired, so recording the clipped "
                       "bars again is the real fix." },
         })
    {
        auto e = evidenceOf ({ atLevel (-20.0) });
        for (double bar : row.bars)
            e.clips.push_back ((juce::int64) hostOfBar (bar));
        take = judgeTake (e, g120);
        if (row.severity == 0)
        {
            EXPECT_TRUE (take.findings.empty());
            continue;
        }
        ASSERT_EQ (take.findings.size(), 1u) << row.detail;
        EXPECT_EQ (take.findings[0].severity, row.severity);
        EXPECT_EQ (take.findings[0].detail, row.detail);
        // Clip positions are cut to whole samples, which can move one back by up to a sample,
        // about 0.00001 of a bar, so the bars cannot be compared exactly.
        EXPECT_NEAR (take.findings[0].startBar, row.bars.front(), 1e-4);
        EXPECT_NEAR (take.findings[0].endBar, row.bars.back(), 1e-4);
        EXPECT_EQ (take.verdict, row.severity);
    }
    auto e = evidenceOf ({ atLevel (-20.0) });
    for (double bar : { 3.5, 3.6, 4.5, 7.5, 9.5 })
        e.clips.push_back ((juce::int64) hostOfBar (bar));
    // The range runs from the first clip to the last, so it reaches bar 9 although the sentence
    // stops at bar 7.
    EXPECT_EQ (judgeTake (e, g120).reason,
               "Bars 3-9: Hits full scale in 5 places (around bar 3, 4, 7); it may be inaudible, worth a listen. Clipping can be softened in the mix "
               "but not repaired.");
}

TEST (TakeReviewSteps, FindingOrderCapsAndVerdicts)
{
    // Every kind at severity 1 in one quiet take.
    std::vector<Phrase> phrases { judged (2.0, { -30.0, -30.0, -30.0, -30.0 }), judged (3.0, std::vector<double> (6, 0.0), 0.4) };
    for (auto& p : phrases)
        p.levelDb = -40.0;
    auto e = evidenceOf (phrases);
    // Lowered together with the phrases. Left at -20 dB, the take would be far quieter than its
    // track, its gaps would not be read and the noise finding would be missing.
    e.trackVoiceDb = -40.0;
    // 15 dB under the voice, which is severity 1.
    e.ownGaps = { -55.0, -55.0 };
    for (double bar : { 2.5, 2.6, 2.7 })
        e.clips.push_back ((juce::int64) hostOfBar (bar));
    auto take = judgeTake (e, g120);
    // At equal severity the kinds follow this fixed order, and the first finding gives the take
    // its reason.
    EXPECT_EQ (kindsOf (take), (std::vector<juce::String> { "clipping1", "noise1", "pitch1", "level1", "timing1" }));
    EXPECT_EQ (take.verdict, 1);
    EXPECT_TRUE (take.reason.startsWith ("Bars 2: Hits full scale in 3 places"));
    EXPECT_EQ (take.phrases, 2);
    EXPECT_EQ (take.phrasesJudgedForPitch, 2);

    // A severity-2 noise finding comes before a severity-1 clipping one.
    e.ownGaps = { -45.0, -45.0 };
    // 5 dB under the voice is severity 2, so severity goes before the order of kinds, and the
    // verdict is the worst severity found.
    take = judgeTake (e, g120);
    EXPECT_EQ (kindsOf (take).front(), "noise2");
    EXPECT_EQ (take.verdict, 2);

    // Six pitch findings keep the first four; five timing ones the first three.
    std::vector<Phrase> many;
    for (int k = 0; k < 6; ++k)
        many.push_back (judged (2.0 + k, { -30.0, -30.0, -30.0, -30.0 }));
    for (int k = 0; k < 5; ++k)
        many.push_back (judged (10.0 + k, std::vector<double> (6, 0.0), 0.4));
    // The in-tune late phrases and the flat ones on the grid lie in separate bars, so each phrase
    // can give one finding at most and the caps are tested one by one.
    take = judgeTake (evidenceOf (many), g120);
    ASSERT_EQ (take.findings.size(), 7u);
    // The cap keeps the earliest bars, 2 to 5, and the timing findings follow with bars 10 to 12.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (barRange (take.findings[i].startBar, take.findings[i].endBar), juce::String (2 + (int) i));
    for (size_t i = 4; i < 7; ++i)
    {
        EXPECT_EQ (take.findings[i].kind, "timing");
        EXPECT_EQ (barRange (take.findings[i].startBar, take.findings[i].endBar), juce::String (10 + (int) i - 4));
    }

    // Clean takes: the reason says what was and was not judged.
    struct Row
    {
        bool judgedPhrase, scale;
        const char* reason;
    };
    // With neither a judged phrase nor a key, the missing key is the reason given, since without a
    // scale the delivery cannot be blamed.
    for (const auto& row : { Row { true, true, "In tune, clean and at a healthy level." },
                             Row { false, true, "Clean and at a healthy level; the delivery is rapped or spoken, so pitch was not judged." },
                             Row { false, false, "Clean and at a healthy level; no key was found, so pitch was not judged." } })
    {
        auto p = judged (2.0, { 0.0, 0.0, 0.0 });
        p.judgedForPitch = row.judgedPhrase;
        auto clean = evidenceOf ({ p });
        clean.scalePresent = row.scale;
        take = judgeTake (clean, g120);
        EXPECT_EQ (take.verdict, 0);
        EXPECT_EQ (take.reason, row.reason);
        EXPECT_EQ (take.voiceDb, -20.0);
    }
}

TEST (TakeReviewJson, KeyOrderRoundingAndOptionalKeys)
{
    TakeReview review;
    review.key = "A Minor";
    ReviewedTrack track;
    track.track = "Beat (vocals stem)";
    track.instanceId = "b1#vocals";
    track.separatedFromMix = true;
    track.gate.measured = true;
    ReviewedTake quiet;
    quiet.startBar = 5.0;
    quiet.endBar = 9.0;
    quiet.verdict = 2;
    quiet.voiceDb = -20.5;
    quiet.betweenPhrasesMeasured = true;
    quiet.betweenPhrasesDb = -45.5;
    quiet.findings.push_back ({ "noise", 2, 5.0, 6.05, "Noise." });
    // Copied before its fields are changed, so what differs from the first take is exactly what is
    // set below.
    ReviewedTake loud = quiet;
    loud.verdict = 0;
    loud.voiceDb = -20.4;
    loud.betweenPhrasesMeasured = false;
    loud.findings.clear();
    track.takes = { quiet, loud, loud };
    review.tracks.push_back (track);
    // The vector took a copy, so the first track keeps its flag and the second differs in this
    // alone. Two tracks of three takes give the six counted in the summary: four to keep and two
    // to record again.
    track.separatedFromMix = false;
    review.tracks.push_back (track);
    review.notes.add ("A note.");

    const auto json = review.toVar();
    // Properties come back in the order they were set, so the joined names check the key order as
    // well as which keys exist.
    const auto keysOf = [] (const juce::var& v) {
        juce::StringArray keys;
        for (const auto& p : v.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        return keys.joinIntoString (",");
    };
    EXPECT_EQ (keysOf (json), "key,tracks,summary,notes");
    EXPECT_EQ (juce::JSON::toString (json["summary"], true), R"({"keep": 4, "fixable_in_mix": 0, "consider_rerecording": 2})");
    const auto first = json["tracks"][0];
    EXPECT_EQ (keysOf (first), "track,takes,separatedFromMix,advice");
    // Clearing the one flag takes away both separatedFromMix and advice. The id and the gate
    // evidence are set on both tracks and appear in neither.
    EXPECT_EQ (keysOf (json["tracks"][1]), "track,takes") << "no instance id, no gate evidence";
    const auto take = first["takes"][0];
    EXPECT_EQ (keysOf (take), "bars,section,verdict,reason,phrases,phrasesJudgedForPitch,voiceDb,findings,betweenPhrasesDb");
    EXPECT_EQ (take["bars"].toString(), "5-8");
    EXPECT_EQ (take["verdict"].toString(), "consider_rerecording");
    // -20.5 becomes -21 here, unlike in the sentences of the findings, where halves go to even and
    // -36.5 is said as -36.
    EXPECT_EQ ((double) take["voiceDb"], -21.0) << "halves away from zero in the JSON";
    EXPECT_EQ ((double) take["betweenPhrasesDb"], -46.0);
    EXPECT_EQ (keysOf (take["findings"][0]), "kind,bars,detail");
    EXPECT_EQ (take["findings"][0]["bars"].toString(), "5");
    EXPECT_EQ ((double) first["takes"][1]["voiceDb"], -20.0);
    // The key is left out when nothing was measured, although the copied take still holds -45.5 in
    // the field.
    EXPECT_FALSE (first["takes"][1].hasProperty ("betweenPhrasesDb"));
    EXPECT_EQ (first["takes"][1]["verdict"].toString(), "keep");
    EXPECT_EQ (json["notes"][0].toString(), "A note.");
}
