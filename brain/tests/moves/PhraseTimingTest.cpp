#include "brain/moves/EnvelopeAlign.h"
#include "brain/moves/PhraseDetection.h"
#include "brain/moves/Timing.h"

#include "testing/CaptureFolderWriter.h"
#include "testing/SungPhrases.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

namespace
{
using namespace vesk::brain;
using vesk::testing::SungPhrase;

constexpr double fs = 48000.0;

std::vector<analysis::DetectedPhrase> detect (const std::vector<float>& x)
{
    return analysis::detectPhrases (x.data(), (std::int64_t) x.size(), fs, { 0.25, 0.2 });
}

// Captured audio held in memory, one mono track per instance, on the host timeline.
struct MemorySource final : arrange::AudioSource
{
    std::map<juce::String, std::vector<float>> tracks;
    bool readMono (const juce::String& id, juce::int64 start, int count, float* out) override
    {
        const auto it = tracks.find (id);
        if (it == tracks.end())
            return false;
        for (int i = 0; i < count; ++i)
        {
            const auto at = start + i;
            out[i] = at >= 0 && at < (juce::int64) it->second.size() ? it->second[(size_t) at] : 0.0f;
        }
        return true;
    }
};

arrange::Clip whole (const juce::String& id, const std::vector<float>& x)
{
    return { id, 0, (juce::int64) x.size(), 0, 0.0, 0.0, 0.0 };
}

// A double and its lead sung over three seconds, aligned at 120 bpm; the result
// is measured through the source given (the double's own audio by default).
struct Doubling
{
    std::vector<float> doubled, lead;
    MemorySource source;

    Doubling (const std::vector<SungPhrase>& d, const std::vector<SungPhrase>& l)
        : doubled (vesk::testing::sungPhrases (d, fs, 3.0)), lead (vesk::testing::sungPhrases (l, fs, 3.0, 2))
    {
        source.tracks["d"] = doubled;
    }

    timing::TimingPlan align() { return align (source); }
    timing::TimingPlan align (arrange::AudioSource& measuredFrom) const
    {
        timing::Grid grid;
        grid.barSamples = 96000.0;
        return timing::planAlign ({ whole ("d", doubled) }, doubled, lead, grid, {}, &measuredFrom);
    }
};
} // namespace

TEST (PhraseDetection, GapsMergeOrSplitAtTheMergeGap)
{
    const struct
    {
        double gap;
        size_t phrases;
    } cases[] = { { 0.2, 1 }, { 0.3, 2 } };
    for (const auto& c : cases)
    {
        const auto x = vesk::testing::sungPhrases ({ { 0.5, 1.0, 220.0 }, { 1.5 + c.gap, 1.0, 247.0 } }, fs, 4.0);
        const auto phrases = detect (x);
        ASSERT_EQ (phrases.size(), c.phrases) << c.gap;
        EXPECT_NEAR ((double) phrases[0].onsetSample / fs, 0.5, 0.02);
        for (size_t i = 0; i < phrases.size(); ++i)
        {
            const auto previousEnd = i == 0 ? 0 : phrases[i - 1].endSample;
            EXPECT_GE (phrases[i].onsetSample, previousEnd);
            EXPECT_LT (phrases[i].onsetSample, phrases[i].endSample);
            EXPECT_LE (phrases[i].endSample, (std::int64_t) x.size());
        }
    }
}

TEST (PhraseDetection, ShortBurstsAreDroppedAndABreathMovesTheOnsetToTheVoice)
{
    // A 0.1 s burst is dropped and does not hold back the next phrase's onset.
    const auto burst = vesk::testing::sungPhrases ({ { 0.5, 0.1, 300.0 }, { 0.9, 1.0, 220.0 } }, fs, 3.0);
    auto phrases = detect (burst);
    ASSERT_EQ (phrases.size(), 1u);
    EXPECT_NEAR ((double) phrases[0].onsetSample / fs, 0.9, 0.02);

    // A 150 ms breath before the voice: the onset is where steady pitch begins.
    const auto breath = vesk::testing::sungPhrases ({ { 1.0, 1.0, 220.0, 0.15 } }, fs, 3.0);
    phrases = detect (breath);
    ASSERT_EQ (phrases.size(), 1u);
    ASSERT_GE (phrases[0].voicedSample, 0);
    EXPECT_NEAR ((double) phrases[0].onsetSample / fs, 1.0, 0.03);
}

TEST (PhraseDetection, NoiseSilenceAndFlatInput)
{
    // Noise phrases are phrases, but never voiced.
    std::vector<float> noisy (3 * (size_t) fs, 0.0f);
    const auto n = vesk::tune::testing::noise (fs, 1.0, 0.2f);
    std::copy (n.begin(), n.end(), noisy.begin() + (size_t) fs);
    const auto phrases = detect (noisy);
    ASSERT_EQ (phrases.size(), 1u);
    EXPECT_EQ (phrases[0].voicedSample, -1);

    EXPECT_TRUE (detect (std::vector<float> (3 * (size_t) fs, 0.0f)).empty());
    EXPECT_TRUE (detect (vesk::testing::sungPhrases ({ { 0.0, 0.4, 220.0 } }, fs, 0.4)).empty()); // too short for 100 frames
    EXPECT_TRUE (detect (vesk::tune::testing::noise (fs, 3.0, 0.2f)).empty());                    // no contrast, no silence
    EXPECT_TRUE (analysis::detectPhrases (nullptr, 0, fs, {}).empty());
    const auto tone = vesk::testing::sungPhrases ({ { 0.5, 1.0, 220.0 } }, fs, 2.0);
    EXPECT_TRUE (analysis::detectPhrases (tone.data(), (std::int64_t) tone.size(), 0.0, {}).empty());
}

TEST (PhraseDetection, ConcurrentFirstCallsShareTheTables)
{
    const auto x = vesk::testing::sungPhrases ({ { 0.5, 1.0, 220.0 }, { 2.0, 1.0, 330.0 } }, fs, 3.5);
    const auto expected = detect (x);
    std::vector<std::thread> threads;
    std::atomic<int> same { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            const auto got = detect (x);
            if (got.size() == expected.size() && got[1].onsetSample == expected[1].onsetSample)
                ++same;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (same.load(), 4);
}

TEST (EnvelopeAlign, MeasuresALeadThatSingsLater)
{
    const auto doubled = vesk::testing::sungPhrases ({ { 0.5, 0.3, 220.0 }, { 1.0, 0.2, 250.0 }, { 1.4, 0.4, 200.0 } }, fs, 2.5);
    const auto lead = vesk::testing::sungPhrases ({ { 0.53, 0.3, 220.0 }, { 1.03, 0.2, 250.0 }, { 1.43, 0.4, 200.0 } }, fs, 2.5, 2);
    const auto a = timing::detail::makeEnvelope (doubled.data(), (std::int64_t) doubled.size(), fs);
    const auto b = timing::detail::makeEnvelope (lead.data(), (std::int64_t) lead.size(), fs);
    EXPECT_EQ (a.hop, 96);
    const auto m = timing::detail::measureLag (a.detail, b.detail, 200, 1000, 40);
    EXPECT_NEAR (m.lag, 15.0, 0.5); // 30 ms at 2 ms a frame
    EXPECT_FALSE (m.atEdge);
    EXPECT_GT (m.score, 0.8);

    // A lag beyond the range is flagged at the edge and not refined.
    const auto edge = timing::detail::measureLag (a.detail, b.detail, 200, 1000, 8);
    EXPECT_TRUE (edge.atEdge);
    EXPECT_EQ (edge.lag, 8.0);
    // Fewer than 11 frames, or silence, measure nothing.
    EXPECT_EQ (timing::detail::measureLag (a.detail, b.detail, 200, 210, 40).score, 0.0);
    const std::vector<float> zeros (2000, 0.0f);
    EXPECT_EQ (timing::detail::measureLag (zeros, b.detail, 200, 1000, 40).score, 0.0);
}

TEST (EnvelopeAlign, LongPhrasesSplitOnlyWhenTheirHalvesDisagree)
{
    // Syllables 0.15 s long every 0.25 s for 3 s; the lead follows 10 ms late in the
    // first half and 40 ms late in the second.
    std::vector<SungPhrase> d, l;
    for (int i = 0; i < 12; ++i)
    {
        const double t = 0.5 + 0.25 * i;
        d.push_back ({ t, 0.15, 200.0 + 10.0 * (i % 3) });
        l.push_back ({ t + (i < 6 ? 0.01 : 0.04), 0.15, 200.0 + 10.0 * (i % 3) });
    }
    const auto doubled = vesk::testing::sungPhrases (d, fs, 4.0);
    const auto lead = vesk::testing::sungPhrases (l, fs, 4.0, 2);
    const auto a = timing::detail::makeEnvelope (doubled.data(), (std::int64_t) doubled.size(), fs);
    const auto b = timing::detail::makeEnvelope (lead.data(), (std::int64_t) lead.size(), fs);
    const timing::detail::Aligner aligner (a, b, { 0.4, 12.0 }, fs, 40);
    std::vector<timing::detail::Segment> segments;
    aligner.align ((std::int64_t) (0.5 * fs), (std::int64_t) (3.5 * fs), 0, segments);
    ASSERT_GE (segments.size(), 2u);
    EXPECT_LE (segments.size(), 4u);
    EXPECT_NEAR (segments.front().lagSamples / fs * 1000.0, 10.0, 3.0);
    EXPECT_NEAR (segments.back().lagSamples / fs * 1000.0, 40.0, 3.0);

    // Shorter than 1.4 s: never split.
    segments.clear();
    aligner.align ((std::int64_t) (0.5 * fs), (std::int64_t) (1.8 * fs), 0, segments);
    EXPECT_EQ (segments.size(), 1u);
}

TEST (Timing, QuantiseMovesPhrasesTowardsTheGrid)
{
    // 120 bpm in 4/4 at 48 kHz: 96000 samples a bar, a sixteenth every 6000.
    timing::Grid grid;
    grid.barSamples = 96000.0;
    const double sixteenth = 6000.0 / fs;
    // Where the detector puts the onset of this voice, against where it starts.
    const auto probe = vesk::testing::sungPhrases ({ { 1.0, 1.0, 220.0 } }, fs, 3.0);
    const double error = (double) detect (probe).at (0).onsetSample / fs - 1.0;
    ASSERT_LT (std::abs (error), 0.005);

    // Phrase 1 20 ms after a line, phrase 2 1 ms after one, phrase 3 shorter than a beat.
    const auto x = vesk::testing::sungPhrases ({ { 16 * sixteenth + 0.02 - error, 1.0, 220.0 },
                                                 { 32 * sixteenth + 0.001 - error, 1.0, 220.0 },
                                                 { 48 * sixteenth + 0.01, 0.3, 262.0 } },
                                               fs, 8.0);
    MemorySource source;
    source.tracks["v"] = x;
    const std::vector<arrange::Clip> clips { whole ("v", x) };
    const auto mono = timing::renderMono (clips, source, fs);
    ASSERT_EQ (mono, x);

    const auto full = timing::planQuantise (clips, mono, grid, {});
    ASSERT_EQ (full.phrases.size(), 3u);
    EXPECT_NEAR (full.phrases[0].parts[0].wantedMs, -20.0, 1.5); // onsets are found to the millisecond
    EXPECT_EQ (full.phrases[0].parts[0].status, timing::MoveStatus::moved);
    EXPECT_NEAR (full.phrases[0].parts[0].movedMs, full.phrases[0].parts[0].wantedMs, 1e-9);
    EXPECT_EQ (full.phrases[1].parts[0].status, timing::MoveStatus::onGrid);
    EXPECT_EQ (full.phrases[2].parts[0].status, timing::MoveStatus::tooShort);
    EXPECT_NEAR (full.phrases[0].bar, 1.0 + 16.0 / 16.0 + 0.02 / 2.0, 0.001);
    EXPECT_FALSE (full.clips.empty());

    timing::QuantiseOptions half;
    half.strength = 0.5;
    EXPECT_NEAR (timing::planQuantise (clips, mono, grid, half).phrases[0].parts[0].wantedMs, -10.0, 1.0);
    timing::QuantiseOptions excluded;
    excluded.exclude = { 1 };
    EXPECT_EQ (timing::planQuantise (clips, mono, grid, excluded).phrases[0].parts[0].status, timing::MoveStatus::excluded);

    const auto none = timing::planQuantise (clips, std::vector<float> (mono.size(), 0.0f), grid, {});
    EXPECT_TRUE (none.nothingToDo);
    EXPECT_TRUE (none.clips.empty());
    EXPECT_EQ (none.message, "No vocal phrases were found in that audio, so there is nothing to tighten.");
}

TEST (Timing, AMoveIsLimitedByItsNeighbour)
{
    // 60 bpm: eighth-note lines every 0.5 s. Phrase 1 sits 245 ms before a line,
    // with phrase 2 0.26 s after it: it stops where its tail margin meets
    // phrase 2's lead margin before phrase 2's unmoved start.
    timing::Grid grid;
    grid.barSamples = 192000.0;
    const auto x = vesk::testing::sungPhrases ({ { 2.0 - 0.245 - 1.0, 1.0, 220.0 }, { 2.0 - 0.245 + 0.26, 1.0, 247.0 } }, fs, 5.0);
    timing::QuantiseOptions eighths;
    eighths.division = 8;
    const auto plan = timing::planQuantise ({ whole ("v", x) }, x, grid, eighths);
    ASSERT_EQ (plan.phrases.size(), 2u);
    const auto& part = plan.phrases[0].parts[0];
    EXPECT_GT (part.wantedMs, 200.0);
    EXPECT_EQ (part.status, timing::MoveStatus::limitedByNeighbour);
    const auto room = plan.phrases[1].parts[0].fromSample - part.toSample - 2 * 480;
    EXPECT_DOUBLE_EQ (part.movedMs, (double) room * 1000.0 / fs);
}

TEST (Timing, AlignMovesADoubleOntoItsLeadUpToTheCap)
{
    for (const auto& [lateMs, expectedStatus] : { std::pair { 30.0, timing::MoveStatus::moved }, { 86.0, timing::MoveStatus::atCap } })
    {
        std::vector<SungPhrase> d, l;
        for (int i = 0; i < 3; ++i)
        {
            const double t = 0.5 + 0.4 * i;
            d.push_back ({ t, 0.3, 200.0 + 15.0 * (i % 2) });
            l.push_back ({ t + lateMs / 1000.0, 0.3, 200.0 + 15.0 * (i % 2) });
        }
        Doubling doubling (d, l);
        const auto plan = doubling.align();
        ASSERT_EQ (plan.phrases.size(), 1u) << lateMs;
        const auto& part = plan.phrases[0].parts[0];
        EXPECT_EQ (part.status, expectedStatus) << lateMs;
        EXPECT_NEAR (part.movedMs, std::min (lateMs, 80.0), 2.5) << lateMs;
        if (expectedStatus == timing::MoveStatus::moved)
        {
            EXPECT_NEAR (part.residualMs, 0.0, 3.0);
            // A rendering that reads as silence still leaves a residual: the offset less the move.
            MemorySource unreadable;
            const auto unheard = doubling.align (unreadable).phrases[0].parts[0];
            ASSERT_TRUE (std::isfinite (unheard.residualMs));
            EXPECT_NEAR (unheard.residualMs, 0.0, 1.0);
        }
    }
}

TEST (Timing, AlignNeverMovesADoubleFurtherFromItsLead)
{
    // Syllables every 168 ms, the double 90 ms behind the lead: past the 80 ms cap,
    // the lead's next syllable sits 78 ms ahead and matches well.
    std::vector<SungPhrase> d, l;
    for (int i = 0; i < 7; ++i)
    {
        const double t = 0.5 + 0.168 * i;
        l.push_back ({ t, 0.09, 200.0 + 20.0 * (i % 3) });
        d.push_back ({ t + 0.09, 0.09, 200.0 + 20.0 * (i % 3) });
    }
    Doubling doubling (d, l);
    const auto plan = doubling.align();
    ASSERT_EQ (plan.phrases.size(), 1u);
    ASSERT_EQ (plan.phrases[0].parts.size(), 1u);
    const auto& part = plan.phrases[0].parts[0];
    EXPECT_EQ (part.movedMs, 0.0);
    EXPECT_EQ (part.status, timing::MoveStatus::atCap);
    ASSERT_TRUE (std::isfinite (part.residualMs));
    EXPECT_NEAR (part.residualMs, -90.0, 3.0); // the lead still sings 90 ms earlier
    // Left alone, the double plays where it was.
    ASSERT_FALSE (plan.clips.empty());
    for (const auto& c : plan.clips)
        EXPECT_EQ (c.dstStartSample, c.srcStartSample);
}

TEST (Timing, CutsFadesAndGridTexts)
{
    MemorySource source;
    source.tracks["a"] = std::vector<float> (1000, 1.0f);
    const std::vector<arrange::Clip> fading { { "a", 0, 1000, 0, 0.0, 10.0, 0.0 } };
    const auto mono = timing::renderMono (fading, source, 48000.0);
    EXPECT_EQ (mono[0], 0.0f);
    EXPECT_FLOAT_EQ (mono[1], 1.0f / 480.0f);
    EXPECT_FLOAT_EQ (mono[2], 2.0f / 480.0f);
    EXPECT_TRUE (timing::renderMono ({}, source, 48000.0).empty());

    const std::vector<arrange::Clip> clips { { "a", 100, 600, 1000, -3.0, 4.0, 6.0 } };
    const auto cut = timing::cutClips (clips, 1000, 1200, 50, 8.0, 9.0);
    ASSERT_EQ (cut.size(), 1u);
    EXPECT_EQ (cut[0].srcStartSample, 100);
    EXPECT_EQ (cut[0].srcEndSample, 300);
    EXPECT_EQ (cut[0].dstStartSample, 1050);
    EXPECT_EQ (cut[0].fadeInMs, 4.0);  // the clip's own edge
    EXPECT_EQ (cut[0].fadeOutMs, 9.0); // a new cut
    EXPECT_EQ (cut[0].gainDb, -3.0);

    EXPECT_EQ (timing::parseGridDivision (" 1/16 "), 16);
    EXPECT_EQ (timing::parseGridDivision ("1/8"), 8);
    EXPECT_FALSE (timing::parseGridDivision ("1/4").has_value());
    timing::Grid flat;
    EXPECT_EQ (flat.barAt (123456), 1.0);
    for (int s = 0; s <= 6; ++s)
        EXPECT_FALSE (timing::statusName ((timing::MoveStatus) s).isEmpty());
    EXPECT_EQ (timing::statusName (timing::MoveStatus::limitedByNeighbour), "limited_by_neighbour");
}

TEST (Timing, PlansOverARealCaptureStore)
{
    // A vocal captured in two segments with a gap, read back through the store:
    // the whole capture is one clip, its rendering equals what was captured.
    vesk::testing::TempFolder temp;
    const auto first = vesk::testing::sungPhrases ({ { 0.5, 1.0, 220.0 } }, fs, 2.0);
    const auto second = vesk::testing::sungPhrases ({ { 0.25, 1.0, 247.0 } }, fs, 1.5);
    vesk::testing::CaptureFolderWriter writer (temp.path());
    writer.write ({ "lead", "Lead Vox", 0, fs,
                    { vesk::testing::CaptureSegment::mono (48000, first), vesk::testing::CaptureSegment::mono (240000, second) } });
    juce::StringArray errors;
    auto store = arrange::CaptureStore::open (temp.path(), errors);
    ASSERT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");

    const auto clips = timing::wholeCapture (*store, "lead");
    ASSERT_EQ (clips.size(), 1u);
    EXPECT_EQ (clips[0].srcStartSample, 48000);
    EXPECT_EQ (clips[0].dstStartSample, 48000);
    EXPECT_EQ (clips[0].srcEndSample, 240000 + (juce::int64) second.size());
    EXPECT_TRUE (timing::wholeCapture (*store, "nobody").empty());

    const auto mono = timing::renderMono (clips, *store, fs);
    ASSERT_EQ (mono.size(), (size_t) clips[0].srcEndSample);
    EXPECT_EQ (mono[47999], 0.0f);
    for (size_t i = 0; i < first.size(); i += 997)
        ASSERT_EQ (mono[48000 + i], first[i]) << i;
    for (size_t i = 0; i < second.size(); i += 997)
        ASSERT_EQ (mono[240000 + i], second[i]) << i;

    timing::Grid grid;
    grid.barSamples = 96000.0;
    const auto plan = timing::planQuantise (clips, mono, grid, {});
    ASSERT_EQ (plan.phrases.size(), 2u);
    EXPECT_NEAR ((double) plan.phrases[0].onsetSample / fs, 1.5, 0.01);
    EXPECT_NEAR ((double) plan.phrases[1].onsetSample / fs, 5.25, 0.01);
    // Every output clip reads the same instance, and none starts before sample 0.
    for (const auto& c : plan.clips)
    {
        EXPECT_EQ (c.sourceInstanceId, "lead");
        EXPECT_GE (c.dstStartSample, 0);
    }
}
