/*
 * Feeds synthesised voices, silence and broken samples through NoteAnalyser and checks the notes
 * and the pitch curve that come back. sig::render makes a signal, concat and silence splice it
 * into a timeline, and the local analyse wrapper returns a shared result that is null after a
 * cancel. One test drives the streaming calls by hand, prepare, then process, then finish, and
 * expects the same result as the one-shot call. The last test goes below the analyser to
 * PitchDetector, because the flush at the end of an analysis relies on the detector's stated delay
 * bound.
 */
#include "plugin/graph/NoteAnalyser.h"

#include "plugin/tune/TuneEngine.h"
#include "testing/TuneSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::graph;
namespace sig = vesk::tune::testing;

namespace
{
constexpr double fs = 48000.0;

std::vector<float> concat (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

std::vector<float> silence (double seconds, double rate = fs)
{
    return std::vector<float> ((size_t) (seconds * rate), 0.0f);
}

std::shared_ptr<const NoteAnalysis> analyse (const std::vector<float>& x, int inputType = 1, double rate = fs)
{
    // The null last argument means no cancel flag, so runs made through this helper cannot be
    // cancelled.
    return NoteAnalyser::analyse (x.data(), (std::int64_t) x.size(), rate, { inputType }, nullptr);
}

double hz (double midi)
{
    return hzFromMidi (midi);
}
} // namespace

TEST (NoteAnalyser, HopFollowsTheTuneEnginesRule)
{
    // The hop grows with the sample rate, so a reading covers a similar time: 128 samples at 48000
    // and 256 at 96000 are both about 2.7 ms.
    for (const auto& [rate, hop] : { std::pair { 44100.0, 128 }, { 48000.0, 128 }, { 88200.0, 256 }, { 96000.0, 256 },
                                     { 22050.0, 64 }, { 8000.0, 32 } })
    {
        EXPECT_EQ (NoteAnalyser::hopFor (rate), hop) << rate;
        // The literal table and the engine's own rule are both checked, so changing the rule in
        // both places at once still fails here.
        EXPECT_EQ (NoteAnalyser::hopFor (rate), vesk::tune::TuneEngine::hopSizeFor (rate));
    }
}

TEST (NoteAnalyser, ASteadyVoiceIsOneNoteAtItsPitchRunningToTheEnd)
{
    // The voice runs to the last sample, so the last readings only come out of
    // the detector while finish flushes it: the note must still reach the end.
    for (const int inputType : { 1, 2 })
    {
        // Input type 1 gets MIDI 57, which is 220 Hz, and input type 2 gets 45, an octave lower at
        // 110 Hz.
        const double midi = inputType == 1 ? 57.0 : 45.0;
        const auto x = concat ({ silence (0.2), sig::render (sig::Wave::sawtooth, sig::steady (hz (midi)), fs, 1.0) });
        const auto a = analyse (x, inputType);
        ASSERT_NE (a, nullptr);
        EXPECT_EQ (a->lengthSamples, (std::int64_t) x.size());
        ASSERT_EQ (a->notes.size(), 1u) << inputType;
        const auto& n = a->notes[0];
        EXPECT_EQ (n.id, 0);
        EXPECT_NEAR (n.midi, midi, 0.05);
        EXPECT_NEAR ((double) n.startSample / fs, 0.2, 0.03);
        // The end may fall short by one hop at most, here 128 samples or about 2.7 ms.
        EXPECT_GE (n.endSample, a->lengthSamples - NoteAnalyser::hopFor (fs)) << inputType;
        EXPECT_LE (n.endSample, a->lengthSamples);
        EXPECT_NEAR (n.driftCentsPerSecond, 0.0, 5.0);
        EXPECT_EQ (n.vibratoRateHz, 0.0f);
        // Curve positions must rise strictly, with no duplicates; the last stays below the length
        // because positions index samples.
        for (size_t i = 1; i < a->curve.size(); ++i)
            ASSERT_GT (a->curve[i].sample, a->curve[i - 1].sample);
        EXPECT_LT (a->curve.back().sample, a->lengthSamples);
    }
}

TEST (NoteAnalyser, ASemitoneJumpSplitsTheRunAtTheJump)
{
    const auto x = concat ({ sig::render (sig::Wave::sawtooth, sig::steady (hz (57.0)), fs, 0.6),
                             sig::render (sig::Wave::sawtooth, sig::steady (hz (58.0)), fs, 0.6) });
    const auto a = analyse (x);
    ASSERT_EQ (a->notes.size(), 2u);
    EXPECT_NEAR (a->notes[0].midi, 57.0, 0.05);
    EXPECT_NEAR (a->notes[1].midi, 58.0, 0.05);
    EXPECT_EQ (a->notes[1].id, 1);
    EXPECT_NEAR ((double) a->notes[1].startSample / fs, 0.6, 0.03);
    // The notes meet at the jump: they overlap by less than one hop, never gap.
    EXPECT_LT (a->notes[1].startSample - a->notes[0].endSample, 0);
    // With a hop of 128 the difference has to lie between -127 and -1, so notes that merely touch
    // would fail as well.
    EXPECT_GT (a->notes[1].startSample - a->notes[0].endSample, -NoteAnalyser::hopFor (fs));
}

TEST (NoteAnalyser, AGapOfSilenceMakesTwoNotes)
{
    const auto tone = sig::render (sig::Wave::sawtooth, sig::steady (hz (60.0)), fs, 0.5);
    // Both tones have the same pitch, so only the silence can split them. The second starts at 0.5
    // + 0.3 = 0.8 s.
    const auto a = analyse (concat ({ tone, silence (0.3), tone }));
    ASSERT_EQ (a->notes.size(), 2u);
    EXPECT_NEAR (a->notes[0].midi, 60.0, 0.05);
    EXPECT_NEAR (a->notes[1].midi, 60.0, 0.05);
    EXPECT_NEAR ((double) a->notes[1].startSample / fs, 0.8, 0.03);
}

TEST (NoteAnalyser, VibratoIsReportedOnlyAboveTwelveCents)
{
    const struct
    {
        double depth;
        bool found;
    } cases[] = { { 40.0, true }, { 8.0, false } };
    for (const auto& c : cases)
    {
        const auto x = sig::render (sig::Wave::sawtooth, sig::vibrato (hz (60.0), 5.5, c.depth), fs, 1.0);
        const auto a = analyse (x);
        ASSERT_EQ (a->notes.size(), 1u) << c.depth;
        const auto& n = a->notes[0];
        // The tolerance is 15 cents, wider than for a steady voice, because the pitch swings
        // around the note's centre.
        EXPECT_NEAR (n.midi, 60.0, 0.15);
        if (c.found)
        {
            EXPECT_NEAR (n.vibratoRateHz, 5.5, 0.5);
            EXPECT_NEAR (n.vibratoDepthCents, 40.0, 8.0);
        }
        else
        {
            // The comparison is exact: a vibrato that is too shallow must leave both fields at
            // zero, not at a small measured value.
            EXPECT_EQ (n.vibratoRateHz, 0.0f);
            EXPECT_EQ (n.vibratoDepthCents, 0.0f);
        }
    }
}

TEST (NoteAnalyser, ADriftingNoteReportsItsSlope)
{
    // 60 cents a second upwards over one second.
    const auto x = sig::render (sig::Wave::sawtooth, sig::glide (hz (60.0), hz (60.6), 1.0), fs, 1.0);
    const auto a = analyse (x);
    // The glide covers 0.6 of a semitone and must not be split the way a sudden semitone jump is.
    ASSERT_EQ (a->notes.size(), 1u);
    EXPECT_NEAR (a->notes[0].driftCentsPerSecond, 60.0, 10.0);
}

TEST (NoteAnalyser, SilenceNoiseAndDamagedSamplesGiveNoNotes)
{
    auto damaged = silence (0.5);
    // Every third sample is damaged, alternating by parity: index 0 is infinite, 3 is NaN, 6 is
    // infinite, and so on.
    for (size_t i = 0; i < damaged.size(); i += 3)
        damaged[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    for (const auto& x : { silence (1.0), damaged })
    {
        const auto a = analyse (x);
        ASSERT_NE (a, nullptr);
        EXPECT_TRUE (a->notes.empty());
        // Unvoiced readings still produce curve points, marked with a pitch of -1, so an empty
        // curve would mean that nothing was analysed.
        EXPECT_FALSE (a->curve.empty());
        for (const auto& p : a->curve)
            EXPECT_EQ (p.midi, -1.0f);
    }

    // Empty input, even with a null pointer, gives a valid empty analysis that keeps its sample
    // rate. That keeps it distinct from the null returned for a cancel.
    const auto none = NoteAnalyser::analyse (nullptr, 0, 44100.0, {}, nullptr);
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (none->sampleRate, 44100.0);
    EXPECT_EQ (none->lengthSamples, 0);
    EXPECT_TRUE (none->curve.empty() && none->notes.empty());
}

TEST (NoteAnalyser, ACancelBeforeTheFirstBlockGivesNothing)
{
    const auto x = sig::render (sig::Wave::sawtooth, sig::steady (220.0), fs, 0.5);
    // The flag is set before the call, so the outcome does not depend on thread timing.
    std::atomic<bool> cancel { true };
    EXPECT_EQ (NoteAnalyser::analyse (x.data(), (std::int64_t) x.size(), fs, {}, &cancel), nullptr);
}

TEST (NoteAnalyser, BlockSizeDoesNotChangeTheAnalysis)
{
    const auto x = sig::render (sig::Wave::sawtooth, sig::vibrato (200.0, 5.0, 30.0), fs, 0.8);
    const auto whole = analyse (x);
    NoteAnalyser analyser;
    // The helper passes input type 1 and this passes the defaults, so the equality below also
    // needs the defaults to analyse like type 1.
    analyser.prepare (fs, {});
    // 777 is not a multiple of the 128-sample hop, so block edges fall at changing places within a
    // hop. The last of the 38400 samples arrive as a block of 327.
    for (size_t at = 0; at < x.size(); at += 777)
        analyser.process (x.data() + at, (int) std::min<size_t> (777, x.size() - at));
    // An empty block must leave the state untouched, even just before finish.
    analyser.process (x.data(), 0);
    EXPECT_EQ (*analyser.finish(), *whole);
}

TEST (PitchDetectorDelay, NoResultReportsMoreThanTheMaximum)
{
    // The analyser flushes by this bound, so it must cover every voiced pitch of
    // each input type's range, lowest and highest included.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (int inputType = 0; inputType <= 4; ++inputType)
        {
            const auto range = vesk::tune::frequencyRangeForInputType (inputType);
            const int hop = NoteAnalyser::hopFor (rate);
            vesk::tune::PitchDetector d;
            d.prepare (rate, hop);
            d.setRange (range);
            int longest = 0;
            // The probes sit 5 percent inside each end of the range and at its geometric mean,
            // which for 100 to 400 Hz would be 200 Hz.
            for (const double f : { range.low * 1.05, std::sqrt ((double) range.low * range.high), range.high * 0.95 })
            {
                // The reset keeps readings of the previous pitch from leaking into this one;
                // longest deliberately carries over all three.
                d.reset();
                const auto x = sig::render (sig::Wave::sawtooth, sig::steady (f), rate, 0.5);
                // Only whole hops are pushed, since push takes no length; a shorter tail is
                // dropped.
                for (size_t at = 0; at + (size_t) hop <= x.size(); at += (size_t) hop)
                {
                    d.push (x.data() + at);
                    longest = std::max (longest, d.analyse().delay);
                }
            }
            EXPECT_LE (longest, d.maximumDelay()) << rate << " " << inputType;
            // Without this the bound would also pass if the detector never reported a delay.
            EXPECT_GT (longest, 0);
        }
}
