// The take review's pitch judgement of whole takes: sung syllables are judged
// whatever their notes' tuning, and found out when their notes sit off the
// key's scale, flat or either way; speech is never judged.
#include "brain/analysis/AnalysisTakeReview.h"

#include "testing/OneTakeReview.h"
#include "testing/RecordedSamples.h"
#include "testing/TempFolder.h"
#include "testing/UntidySinging.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::brain::analysis;

namespace
{
constexpr double fs = 44100.0;
constexpr double bpm = 100.0;

// A lead vocal of one take reviewed in C major at 100 bpm.
struct PitchReview : ::testing::Test
{
    void SetUp() override
    {
        folder = temp.file ("Sessions/s-1");
        folder.createDirectory();
        song.sampleRate = fs;
        song.bpm = bpm;
        song.barSamples = 4.0 * fs * 60.0 / bpm;
        song.key = { "C", "Major", 0.8, "Beat" };
    }

    ReviewedTake review (std::vector<float> audio) { return vesk::testing::reviewOneTake (folder, song, std::move (audio), "Lead Vox"); }

    vesk::testing::TempFolder temp;
    juce::File folder;
    SongModel song;
};

// Two phrases of syllables a beat and a half apart, in C major from bar 2, each
// note `cents[k]` off its pitch (a man an octave down).
std::vector<float> untidyTake (const std::vector<double>& cents, vesk::testing::Singer singer)
{
    const std::vector<double> first { 60, 62, 64, 65, 67, 65, 64, 62 }, second { 67, 69, 67, 64, 62, 64, 60, 60 };
    const std::vector<double> beats { 1.0, 1.0, 0.5, 0.5, 2.0, 1.0 };
    const bool male = singer.male;
    const double shift = male ? -12.0 : 0.0;
    std::vector<double> a, b;
    for (double m : first)
        a.push_back (m + shift);
    for (double m : second)
        b.push_back (m + shift);
    std::vector<float> x ((size_t) (20.0 * fs), 0.0f);
    const std::vector<double> centsA (cents.begin(), cents.begin() + 8), centsB (cents.begin() + 8, cents.end());
    vesk::testing::singUntidy (x, fs, 2.4, bpm, a, centsA, beats, singer, 3);
    vesk::testing::singUntidy (x, fs, 2.4 + 10.5 * 0.6, bpm, b, centsB, beats, singer, 4);
    return x;
}

std::vector<float> untidyTake (const std::vector<double>& cents, bool male)
{
    vesk::testing::Singer singer;
    singer.male = male;
    return untidyTake (cents, singer);
}

// 30 cents either way give or take up to 8, the sides in a random order.
std::vector<double> roughlyThirty (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> give (-8.0, 8.0);
    auto cents = vesk::testing::eitherWay (16, 30.0, seed);
    for (auto& c : cents)
        c += (c < 0.0 ? -1.0 : 1.0) * give (rng);
    return cents;
}
} // namespace

TEST_F (PitchReview, UntidySingersAreJudgedAndFoundOut)
{
    struct Row
    {
        const char* what;
        std::vector<double> cents;
        bool male;
        int stated; // the median the finding states, within 10 (the singer's own drift is 8)
    };
    for (const auto& row : { Row { "30 cents either way", vesk::testing::eitherWay (16, 30.0, 5), false, 30 },
                             Row { "30 cents either way, a man", vesk::testing::eitherWay (16, 30.0, 6), true, 30 },
                             Row { "about 30 cents either way, scattered", roughlyThirty (7), false, 30 },
                             Row { "40 cents either way, a man", vesk::testing::eitherWay (16, 40.0, 8), true, 40 } })
    {
        SCOPED_TRACE (row.what);
        const auto take = review (untidyTake (row.cents, row.male));
        EXPECT_EQ (take.phrases, 2);
        EXPECT_EQ (take.phrasesJudgedForPitch, take.phrases) << take.reason;
        EXPECT_EQ (take.verdict, 1) << take.reason;
        EXPECT_TRUE (take.reason.startsWith ("Bars ")) << take.reason;
        if (take.findings.empty() || take.findings[0].kind != "pitch")
        {
            ADD_FAILURE() << "no pitch finding first: " << take.reason;
            continue;
        }
        for (const auto& f : take.findings)
        {
            if (f.kind != "pitch")
                continue;
            EXPECT_TRUE (f.detail.contains (" cents off the key's scale either way (median), worst ")) << f.detail;
            EXPECT_TRUE (f.detail.endsWith ("; tuning will pull them in.")) << f.detail;
            const int cents = f.detail.fromFirstOccurrenceOf ("Notes sit ", false, false).getIntValue();
            EXPECT_NEAR (cents, row.stated, 10) << f.detail;
        }
    }
}

TEST_F (PitchReview, SingersInTuneOrCloseToItAreJudgedInTune)
{
    // A wide vibrato centred on the note, and scoops of two semitones into
    // each note, are singing: the notes are judged, and in tune.
    const auto singer = [] (bool male, double vibratoCents, double scoopCents = 40.0) {
        vesk::testing::Singer s;
        s.male = male;
        s.vibratoCents = vibratoCents;
        s.scoopCents = scoopCents;
        return s;
    };
    struct Row
    {
        const char* what;
        std::vector<double> cents;
        vesk::testing::Singer singer;
    };
    for (const auto& row : { Row { "in tune", std::vector<double> (16, 0.0), singer (false, 30.0) },
                             Row { "15 cents either way", vesk::testing::eitherWay (16, 15.0, 9), singer (false, 30.0) },
                             Row { "scattered, a spread of 15 cents, a man", vesk::testing::scattered (16, 15.0, 10), singer (true, 30.0) },
                             Row { "in tune with a vibrato of 60 cents either way", std::vector<double> (16, 0.0), singer (false, 60.0) },
                             Row { "in tune with a vibrato of 80 cents either way", std::vector<double> (16, 0.0), singer (false, 80.0) },
                             Row { "in tune with a vibrato of 80 cents either way, a man", std::vector<double> (16, 0.0), singer (true, 80.0) },
                             Row { "in tune with a vibrato of 100 cents either way", std::vector<double> (16, 0.0), singer (false, 100.0) },
                             Row { "10 cents either way with a vibrato of 80 cents", vesk::testing::eitherWay (16, 10.0, 11), singer (false, 80.0) },
                             Row { "in tune, each note scooped into from two semitones under", std::vector<double> (16, 0.0), singer (false, 30.0, 200.0) } })
    {
        SCOPED_TRACE (row.what);
        const auto take = review (untidyTake (row.cents, row.singer));
        EXPECT_EQ (take.phrases, 2);
        EXPECT_EQ (take.phrasesJudgedForPitch, take.phrases);
        EXPECT_TRUE (take.findings.empty()) << take.reason;
        EXPECT_EQ (take.reason, "In tune, clean and at a healthy level.");
    }
}

TEST_F (PitchReview, SpeechIsNeverJudgedHoweverSteadyItsSyllables)
{
    // espeak-ng's belinda and linda hold most syllables as steadily as a note,
    // off the scale by anything; men's voices, a formant-synthesis voice and fast
    // speech too.
    struct Row
    {
        const char* voice;
        int wordsPerMinute;
    };
    for (const auto& row : { Row { "en-us+belinda", 150 }, Row { "en-us+linda", 150 }, Row { "en+m3", 150 }, Row { "en+klatt", 150 },
                             Row { "en-us", 220 } })
    {
        SCOPED_TRACE (row.voice);
        auto x = vesk::brain::analysis::testing::recorded::spoken (
            row.voice,
            "The morning light was falling on the river while the city slowly woke. Every window held a story of its own, and nobody "
            "was in a hurry. We walked along the water and talked about the summer that was coming.",
            row.wordsPerMinute);
        ASSERT_FALSE (x.empty());
        const auto take = review (std::move (x));
        EXPECT_EQ (take.phrasesJudgedForPitch, 0) << "of " << take.phrases;
        EXPECT_EQ (take.reason, "Clean and at a healthy level; the delivery is rapped or spoken, so pitch was not judged.");
    }
}
