// The beat tracker on clicks and synthetic drum loops at known tempi and starts.
#include "brain/moves/Beat.h"

#include "testing/BeatLoops.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain;
using vesk::testing::DrumLoop;

namespace
{
constexpr double fs = 48000.0;

// Distance in seconds from a time to the nearest beat of a true grid.
double offGrid (double sample, double bpm, double startSeconds)
{
    const double period = 60.0 / bpm;
    const double r = std::fmod (std::fmod (sample / fs - startSeconds, period) + period, period);
    return std::min (r, period - r);
}
} // namespace

TEST (BeatTrack, EachFailureHasItsSentence)
{
    // Clicks at 60 BPM for 6.5 s, hinted at 60: a steady pulse of only seven beats.
    const auto sparse = vesk::testing::clickTrack (60.0, fs, 6.5);
    // Sixty clicks whose intervals widen steadily from 0.4 to 0.6 s: followed
    // beat by beat, but no straight line holds eight of them.
    std::vector<float> unsteady ((size_t) (31 * fs), 0.0f);
    {
        const auto click = vesk::testing::clickTrack (60.0, fs, 0.05);
        double t = 0.1;
        for (int i = 0; i < 60; t += 0.4 + 0.2 * i / 59.0, ++i)
            for (size_t k = 0; k < click.size(); ++k)
                unsteady[(size_t) (t * fs) + k] += click[k];
    }
    struct Row
    {
        const char* what;
        std::vector<float> samples;
        double hint;
        const char* reason;
    };
    const Row rows[] = {
        { "empty", {}, 120.0, "There is too little beat to find a tempo in." },
        { "just under six seconds", vesk::testing::clickTrack (120.0, fs, 5.99), 120.0, "There is too little beat to find a tempo in." },
        { "silence", std::vector<float> ((size_t) (8 * fs), 0.0f), 120.0, "The beat has no pulse to follow." },
        { "seven beats", sparse, 60.0, "Fewer than eight beats could be followed." },
        { "a widening pulse", unsteady, 120.0, "The beat does not keep a steady tempo." },
    };
    for (const auto& row : rows)
    {
        const auto t = beat::track (row.samples, fs, 4, row.hint);
        EXPECT_FALSE (t.found) << row.what;
        EXPECT_EQ (t.reason, row.reason) << row.what;
        EXPECT_EQ (t.bpm, 0.0) << row.what;
        EXPECT_TRUE (t.beats.empty()) << row.what;
    }
}

TEST (BeatTrack, ClickAt120IsFoundAndTheHintPicksTheOctave)
{
    const auto click = vesk::testing::clickTrack (120.0, fs, 10.0);
    const auto t = beat::track (click, fs, 4, 0.0);
    ASSERT_TRUE (t.found) << t.reason;
    EXPECT_NEAR (t.bpm, 120.0, 1.2);
    EXPECT_EQ (t.confidence, 1.0);
    EXPECT_DOUBLE_EQ (t.barSamples, 4 * t.beatSamples);
    ASSERT_FALSE (t.beats.empty());
    EXPECT_LT (t.beats.front(), t.beatSamples);
    EXPECT_LT (t.beats.back(), (double) click.size());
    EXPECT_GE (t.downbeatSample, 0.0);
    EXPECT_LT (t.downbeatSample, t.barSamples);

    // No hint and a negative one are the hint 120, field by field.
    for (double hint : { -5.0, 120.0 })
    {
        const auto same = beat::track (click, fs, 4, hint);
        EXPECT_EQ (same.bpm, t.bpm) << hint;
        EXPECT_EQ (same.downbeatSample, t.downbeatSample) << hint;
        EXPECT_EQ (same.beats, t.beats) << hint;
        EXPECT_EQ (same.confidence, t.confidence) << hint;
    }

    const auto slow = beat::track (click, fs, 4, 60.0);
    ASSERT_TRUE (slow.found) << slow.reason;
    EXPECT_NEAR (slow.bpm, 60.0, 1.2);

    // Beats per bar of 0 or less is one beat per bar.
    for (int beatsPerBar : { 0, -3 })
    {
        const auto one = beat::track (click, fs, beatsPerBar, 0.0);
        EXPECT_EQ (one.beatsPerBar, 1);
        EXPECT_DOUBLE_EQ (one.barSamples, one.beatSamples);
        EXPECT_EQ (one.downbeatSample, std::fmod (one.beats.front(), one.barSamples));
    }
}

TEST (BeatTrack, TheStrongestKickMarksTheDownbeat)
{
    // Eighths: kick on every quarter, the third one harder; hats on the off-beats.
    // The loop ends just after a whole number of bars of the grid, so every bar
    // position counts the same number of kicks.
    DrumLoop loop { 120.0, 0.1, 16.0, 4, { 0.5f, 0, 0.5f, 0, 1.0f, 0, 0.5f, 0 }, {}, { 0, 0.1f } };
    const auto third = beat::track (vesk::testing::drumLoop (loop, fs), fs, 4, 120.0);
    ASSERT_TRUE (third.found) << third.reason;
    const double expected = std::fmod (third.beats.front() + 2 * third.beatSamples, third.barSamples);
    EXPECT_NEAR (third.downbeatSample, expected, 1e-6);
    // The harder kick of the first bar is at 1.1 s.
    const double r = std::fmod (std::fmod (third.downbeatSample / fs - 1.1, 2.0) + 2.0, 2.0);
    EXPECT_LT (std::min (r, 2.0 - r), 0.02);

    // Equal kicks keep the first grid beat.
    loop.kick = { 0.5f, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0 };
    const auto even = beat::track (vesk::testing::drumLoop (loop, fs), fs, 4, 120.0);
    ASSERT_TRUE (even.found) << even.reason;
    EXPECT_NEAR (even.downbeatSample, even.beats.front(), 1e-6);
}

TEST (BeatTrack, LoopsWithALateStartLandOnTheirBeats)
{
    for (double bpm : { 90.0, 120.0, 140.0 })
    {
        const double start = 1.37;
        DrumLoop loop { bpm, start, 30.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0.6f, 0, 0 }, { 0, 0, 0.6f, 0, 0, 0, 0.6f, 0 },
                        { 0.15f, 0.1f } };
        const auto samples = vesk::testing::drumLoop (loop, fs);
        const auto t = beat::track (samples, fs, 4, bpm);
        ASSERT_TRUE (t.found) << bpm << ": " << t.reason;
        EXPECT_NEAR (t.bpm, bpm, 0.01 * bpm);
        ASSERT_FALSE (t.beats.empty());
        for (double b : t.beats)
            ASSERT_LT (offGrid (b, bpm, start), 0.02) << bpm << " BPM, beat at " << b / fs << " s";
        // The kick pattern starts each bar: the downbeat is a bar line of the loop.
        const double bar = 4 * 60.0 / bpm;
        const double r = std::fmod (std::fmod (t.downbeatSample / fs - start, bar) + bar, bar);
        EXPECT_LT (std::min (r, bar - r), 0.02) << bpm;
    }
}

TEST (BeatTrack, WithoutAProjectTempoTheConfidenceSaysHowWellTheBeatsFit)
{
    // With no hint the tracker prefers 120 BPM: an 88 and a 174 BPM loop land near
    // 117 and 116, where most of their hits fall between the grid's lines.
    struct Row
    {
        double bpm;
        bool foundAtItsTempo;
    };
    for (const auto& row : { Row { 88.0, false }, Row { 174.0, false }, Row { 120.0, true } })
    {
        SCOPED_TRACE (row.bpm);
        DrumLoop loop { row.bpm, 0.0, 30.0, 4, { 1.0f, 0, 0, 0, 1.0f, 0.6f, 0, 0 }, { 0, 0, 0.6f, 0, 0, 0, 0.6f, 0 }, { 0.15f, 0.1f } };
        const auto samples = vesk::testing::drumLoop (loop, fs);
        const auto guessed = beat::track (samples, fs, 4, 0.0);
        ASSERT_TRUE (guessed.found) << guessed.reason;
        if (row.foundAtItsTempo)
        {
            EXPECT_NEAR (guessed.bpm, row.bpm, 0.01 * row.bpm);
            EXPECT_GE (guessed.confidence, 0.9);
        }
        else
        {
            EXPECT_GT (std::abs (guessed.bpm / row.bpm - 1.0), 0.2);
            EXPECT_LT (guessed.confidence, 0.5);
        }

        // The project's tempo finds the loop, as confident as ever.
        const auto known = beat::track (samples, fs, 4, row.bpm);
        ASSERT_TRUE (known.found) << known.reason;
        EXPECT_NEAR (known.bpm, row.bpm, 0.01 * row.bpm);
        EXPECT_EQ (known.confidence, 1.0);
    }
}

TEST (BeatOnsets, LevelsAndEnvelopeHaveOneValuePerFrame)
{
    // 1000 samples at 0.5 amplitude, hop 300: four frames, the last one shorter.
    const std::vector<float> half (1000, 0.5f);
    const auto levels = beat::shortTimeLevelDb (half, 300, 600);
    ASSERT_EQ (levels.size(), 4u);
    for (double l : levels)
        EXPECT_NEAR (l, 10.0 * std::log10 (0.25), 1e-9);
    EXPECT_EQ (beat::shortTimeLevelDb (std::vector<float> (10, 0.0f), 4, 8), (std::vector<double> { -100.0, -100.0, -100.0 }));
    EXPECT_TRUE (beat::shortTimeLevelDb ({}, 4, 8).empty());

    const auto none = beat::onsetEnvelope ({}, 48000.0);
    EXPECT_EQ (none.hop, 192u);
    EXPECT_TRUE (none.onsets.empty());
    EXPECT_EQ (beat::onsetEnvelope ({}, 44100.0).hop, 176u);

    // A kick shows in both envelopes, a hat only in the full one.
    DrumLoop kick { 120.0, 0.5, 2.0, 4, { 1.0f }, {}, {} };
    DrumLoop hat { 120.0, 0.5, 2.0, 4, {}, {}, { 1.0f } };
    const auto k = beat::onsetEnvelope (vesk::testing::drumLoop (kick, fs), fs);
    const auto h = beat::onsetEnvelope (vesk::testing::drumLoop (hat, fs), fs);
    ASSERT_EQ (k.onsets.size(), (size_t) std::ceil (2.0 * fs / 192.0));
    const auto at = (size_t) (0.5 * fs / 192.0);
    auto peak = [&] (const std::vector<double>& v) { return *std::max_element (v.begin() + (long) at - 2, v.begin() + (long) at + 6); };
    EXPECT_GT (peak (k.lowOnsets), 20.0);
    EXPECT_GT (peak (k.onsets), peak (k.lowOnsets));
    EXPECT_GT (peak (h.onsets), 20.0);
    EXPECT_LT (peak (h.lowOnsets), peak (h.onsets));
}
