/*
 * Drives the pitch shifter hop by hop with hand-made frames instead of a detector's, and checks
 * the sound that comes out a fixed latency of 20 ms later. Unvoiced and locked frames must return
 * the delayed input bit for bit, while shifted frames are judged by measured pitch, level and
 * longest quiet run. The shared helper fixes the order of calls, and comparisons set output sample
 * i + latency against input sample i. One frame is added per hop, carrying position, period,
 * ratio, voiced flag and lock flag in that order.
 */
#include "plugin/tune/PsolaShifter.h"
#include "testing/TuneSignals.h"
#include "testing/RealtimeGuard.h"

#include <gtest/gtest.h>


using namespace vesk::tune;
using namespace vesk::tune::testing;

namespace
{
// Runs the shifter the way the tune engine does: push, pull, then one frame
// per hop from the given function of the hop's end position.
template <typename FrameFor>
std::vector<float> run (PsolaShifter& s, const std::vector<float>& x, int hop, FrameFor frameFor)
{
    // Both start at zero, and a tail shorter than a hop is never written, which is why comparisons
    // end a hop before the end of out.
    std::vector<float> out (x.size()), dry (x.size());
    for (size_t i = 0; i + (size_t) hop <= x.size(); i += (size_t) hop)
    {
        s.pushInput (x.data() + i, hop);
        // The pull comes before this hop's frame is added, so a frame can only shape what later
        // hops pull.
        s.pullOutput (out.data() + i, dry.data() + i, hop);
        s.addFrame (frameFor ((std::int64_t) (i + (size_t) hop)));
        s.synthesise();
    }
    return out;
}

// The position lies 600 samples behind the end of the hop, as a detector's reading would, and is
// negative for the first hops: 128 - 600 = -472.
PsolaShifter::Frame voicedFrame (std::int64_t at, float period, float ratio, bool lock)
{
    return { at - 600, period, ratio, true, lock };
}
} // namespace

TEST (PsolaShifter, WithoutVoicedFramesTheOutputIsTheDelayedInput)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        PsolaShifter s;
        const int hop = fs > 50000 ? 256 : 128;
        s.prepare (fs, hop);
        // 882 samples at 44.1 kHz, 960 at 48 kHz and 1920 at 96 kHz.
        const int latency = (int) std::lround (0.02 * fs);
        EXPECT_EQ (s.latency(), latency);
        EXPECT_EQ (s.ringSize(), fs > 50000 ? 8192 : 4096);

        const auto x = noise (fs, 0.2, 0.3f);
        const auto out = run (s, x, hop, [] (std::int64_t at) { return PsolaShifter::Frame { at, 0.0f, 1.0f, false, false }; });
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (out[(size_t) i], 0.0f) << fs;
        // The last hop is left out because it may not be filled: 0.2 s at 44.1 kHz is 8820
        // samples, of which 68 hops of 128 cover 8704 and 116 stay zero.
        for (size_t i = (size_t) latency; i < out.size() - (size_t) hop; ++i)
            ASSERT_EQ (out[i], x[i - (size_t) latency]) << fs << " " << i;
    }
}

TEST (PsolaShifter, LockedFramesPassTheInputThroughTheGrains)
{
    constexpr double fs = 48000.0;
    PsolaShifter s;
    s.prepare (fs, 128);
    const auto x = render (Wave::sawtooth, vibrato (196.0, 5.0, 10.0), fs, 0.5);
    const float period = (float) (fs / 196.0);
    const auto out = run (s, x, 128, [&] (std::int64_t at) { return voicedFrame (at, period, 1.0f, true); });
    // Half a second at 196 Hz holds about 98 periods. The count proves that marks were set, since
    // the comparison below would also hold if the frames had been treated as unvoiced.
    EXPECT_GT (s.markCount(), 50);
    EXPECT_TRUE (s.isLocked());
    // 960 is the latency at 48 kHz. The match is exact although the period handed in stays at
    // 244.9 samples while the input's vibrato moves around it.
    for (size_t i = 960; i < out.size() - 128; ++i)
        ASSERT_EQ (out[i], x[i - 960]) << i;
}

TEST (PsolaShifter, FormantShiftTurnsLockOffAndGlidesGrainByGrain)
{
    constexpr double fs = 48000.0;
    PsolaShifter s;
    s.prepare (fs, 128);
    s.setFormantShift (12.0f);
    // Twelve semitones are one octave, so the target ratio is 2.
    EXPECT_DOUBLE_EQ (s.formantTarget(), 2.0);
    EXPECT_DOUBLE_EQ (s.formantRatioInUse(), 1.0); // follows only as grains are laid

    const auto x = render (Wave::sawtooth, steady (200.0), fs, 0.3);
    // Each frame asks for the lock, yet the formant shift has to win, as a locked output would be
    // the unchanged input.
    run (s, x, 128, [&] (std::int64_t at) { return voicedFrame (at, 240.0f, 1.0f, true); });
    EXPECT_FALSE (s.isLocked());
    // The ratio in use closes in on the target from below and must not overshoot it.
    EXPECT_GT (s.formantRatioInUse(), 1.99);
    EXPECT_LE (s.formantRatioInUse(), 2.0);
    s.reset();
    // A reset jumps straight to the target instead of gliding up from 1 again.
    EXPECT_DOUBLE_EQ (s.formantRatioInUse(), 2.0);
}

TEST (PsolaShifter, RatiosAreLimitedToTwoOctaves)
{
    constexpr double fs = 48000.0;
    const auto x = render (Wave::sawtooth, steady (200.0), fs, 0.6);
    // A new shifter for each ratio keeps one measurement from affecting the next. Measuring starts
    // at 0.3 s and lasts 0.2 s, which still holds ten periods at the lowest pitch expected, 50 Hz.
    const auto pitchAt = [&] (float ratio) {
        PsolaShifter s;
        s.prepare (fs, 128);
        const auto out = run (s, x, 128, [&] (std::int64_t at) { return voicedFrame (at, 240.0f, ratio, false); });
        return measurePitch (out.data() + 14400, 9600, fs, 30.0, 1000.0);
    };
    // A ratio of 8 must sound like 4: 200 Hz x 4 = 800 Hz. At the other end 0.1 must sound like
    // 0.25, giving 50 Hz.
    EXPECT_NEAR (centsBetween (pitchAt (8.0f), 800.0), 0.0, 5.0);
    EXPECT_NEAR (centsBetween (pitchAt (4.0f), 800.0), 0.0, 5.0);
    EXPECT_NEAR (centsBetween (pitchAt (1.5f), 300.0), 0.0, 5.0);
    // Down as well; at exactly an octave every synthesis mark of this strictly
    // periodic input falls on an analysis mark.
    EXPECT_NEAR (centsBetween (pitchAt (0.5f), 100.0), 0.0, 5.0);
    EXPECT_NEAR (centsBetween (pitchAt (0.25f), 50.0), 0.0, 5.0);
    EXPECT_NEAR (centsBetween (pitchAt (0.1f), 50.0), 0.0, 5.0);
}

TEST (PsolaShifter, ProcessingNeverAllocates)
{
    constexpr double fs = 96000.0;
    PsolaShifter s;
    s.prepare (fs, 256);
    s.setFormantShift (3.0f);
    const auto x = render (Wave::pulseTrain, vibrato (150.0, 5.0, 50.0), fs, 0.4);
    // The loop is written out here because the run helper allocates its own buffers, which the
    // guard would count.
    std::vector<float> out (x.size()), dry (x.size());
    vesk::testing::RealtimeGuard guard;
    for (size_t i = 0; i + 256 <= x.size(); i += 256)
    {
        s.pushInput (x.data() + i, 256);
        s.pullOutput (out.data() + i, dry.data() + i, 256);
        // Thirty voiced hops alternate with ten unvoiced ones, so in 150 hops the guard sees the
        // changes both ways several times. The period of 640 samples is 150 Hz at 96 kHz.
        s.addFrame ({ (std::int64_t) i, 640.0f, 1.06f, (i / 256) % 40 < 30, false });
        s.synthesise();
    }
    EXPECT_TRUE (guard.counts().clean());
}

TEST (PsolaShifter, ShiftedOutputHasTheAskedPitchLevelAndEnvelope)
{
    struct Case
    {
        const char* name;
        double fs;
        Wave wave;
        double hz, vibratoCents;
        float ratioFrom, ratioTo; // glides over the signal
        // In semitones, positive upwards, as setFormantShift takes it.
        float formant;
        bool lock;
        int gapEvery;        // one unvoiced hop in every so many; 0 = none
        int lockSwitchEvery; // hops between switches of the lock flag; 0 = none
    };
    // The rows pair each kind of shift with different rates and waves. In the E1 row a period is
    // 48000 / 41.2 = 1165 samples, more than the latency of 960, so a whole period never fits
    // within the delay.
    const Case cases[] = {
        { "ratio 1 unlocked, 48 kHz", 48000, Wave::pulseTrain, 196.0, 8.0, 1.0f, 1.0f, 0.0f, false, 0, 0 },
        { "one semitone up, 44.1 kHz", 44100, Wave::sawtooth, 220.0, 5.0, 1.0594631f, 1.0594631f, 0.0f, false, 0, 0 },
        { "fifth up with formant +3, 96 kHz", 96000, Wave::pulseTrain, 150.0, 20.0, 1.5f, 1.5f, 3.0f, false, 0, 0 },
        { "octave up, 48 kHz", 48000, Wave::sawtooth, 180.0, 0.0, 2.0f, 2.0f, 0.0f, false, 0, 0 },
        { "ratio 8 clamped to 4, 48 kHz", 48000, Wave::pulseTrain, 110.0, 0.0, 8.0f, 8.0f, 0.0f, false, 0, 0 },
        { "glide 1 to 2 with gaps and formant -4, 44.1 kHz", 44100, Wave::pulseTrain, 240.0, 30.0, 1.0f, 2.0f, -4.0f, false, 37, 0 },
        { "bass, slightly up, 48 kHz", 48000, Wave::sawtooth, 55.0, 0.0, 1.01f, 1.01f, 0.0f, false, 0, 0 },
        { "E1, a period longer than the latency, slightly down, 48 kHz", 48000, Wave::sawtooth, 41.2, 0.0, 0.99f, 0.99f, 0.0f, false, 0, 0 },
        { "fifth down, 44.1 kHz", 44100, Wave::sawtooth, 220.0, 5.0, 0.6674199f, 0.6674199f, 0.0f, false, 0, 0 },
        { "octave down with formant +2, 48 kHz", 48000, Wave::sawtooth, 160.0, 0.0, 0.5f, 0.5f, 2.0f, false, 0, 0 },
        { "locked with gaps, 96 kHz", 96000, Wave::sawtooth, 130.0, 10.0, 1.0f, 1.0f, 0.0f, true, 29, 0 },
        { "lock wanted under a formant shift, 48 kHz", 48000, Wave::pulseTrain, 300.0, 10.0, 1.0f, 1.0f, 2.0f, true, 0, 0 },
        { "lock toggling with an upward ratio, 48 kHz", 48000, Wave::sawtooth, 200.0, 15.0, 1.03f, 1.03f, 0.0f, true, 0, 23 },
    };
    for (const auto& c : cases)
    {
        const int hop = c.fs > 50000 ? 256 : 128;
        const double seconds = 0.8;
        const auto curve = vibrato (c.hz, 5.0, c.vibratoCents);
        auto x = render (c.wave, curve, c.fs, seconds);
        applyFormants (x, c.fs, 700.0, 1800.0);
        PsolaShifter s;
        s.prepare (c.fs, hop);
        s.setFormantShift (c.formant);
        const int latency = s.latency();
        const auto total = (double) x.size();
        const auto ratioAt = [&] (double at) { return std::clamp (c.ratioFrom + (c.ratioTo - c.ratioFrom) * (float) (at / total), 0.25f, 4.0f); };
        const auto out = run (s, x, hop, [&] (std::int64_t at) {
            // 400 samples behind the hop's end, held at 0 for the first hops so that the curve is
            // never read before the signal starts.
            const std::int64_t position = std::max<std::int64_t> (0, at - 400);
            const int hopIndex = (int) (at / hop);
            // The last hop of each group is the gap: with 37, hop indices 36, 73 and so on are
            // unvoiced.
            const bool voiced = c.gapEvery == 0 || hopIndex % c.gapEvery != c.gapEvery - 1;
            // With a switch interval the lock field is ignored: for 23, indices up to 22 are
            // locked, 23 to 45 are not, and so on.
            const bool lock = c.lockSwitchEvery == 0 ? c.lock : (hopIndex / c.lockSwitchEvery) % 2 == 0;
            // The period is taken from the curve at the frame's position, not at the hop's end, so
            // that it matches the input there under vibrato. Unvoiced frames carry a period of 0
            // and locked ones a ratio of 1.
            return PsolaShifter::Frame { position, voiced ? (float) (c.fs / curve ((double) position / c.fs)) : 0.0f,
                                         lock ? 1.0f : ratioAt ((double) at), voiced, lock };
        });

        // The late part of the signal, once grains have run for a while.
        const int from = (int) (0.3 * c.fs), n = (int) (0.4 * c.fs);
        // Shifted by the latency so that heard[i] belongs to x[from + i]. The stretch ends at 0.72
        // s of the 0.8 s rendered, clear of the unfilled tail.
        const float* heard = out.data() + from + latency;
        const double inLevel = rms (x.data() + from, n), outLevel = rms (heard, n);
        // Many grains overlapping (two octaves up) or read faster or slower
        // (formant shifts) lose some level as they add; nothing is lost to holes.
        EXPECT_NEAR (20.0 * std::log10 (outLevel / inLevel), 0.0, c.formant != 0.0f || c.ratioTo > 2.0f ? 6.0 : 3.0) << c.name;

        // Quiet means below 3 % of the input's RMS level.
        const auto threshold = (float) (0.03 * inLevel);
        // A pulse train may have quiet runs of its own between pulses, so the output is allowed
        // the longer of 1 ms and the input's longest run.
        EXPECT_LE (longestQuietRun (heard, n, threshold), std::max ((int) (0.001 * c.fs), longestQuietRun (x.data() + from, n, threshold)))
            << c.name;

        // Gaps and lock switches mix stretches at the input's own pitch with shifted ones, which
        // leaves no single pitch to expect.
        if (c.gapEvery == 0 && c.lockSwitchEvery == 0)
        {
            // Glides are measured over a short stretch at their middle.
            const bool glides = c.ratioFrom != c.ratioTo;
            const int length = glides ? (int) (0.05 * c.fs) : n;
            const int start = glides ? (int) (0.5 * c.fs) : from;
            const double sung = measurePitch (x.data() + start, length, c.fs, 25.0, 2000.0);
            const double ratio = c.lock ? 1.0 : ratioAt (start + latency + 0.5 * length);
            const double measured = measurePitch (out.data() + start + latency, length, c.fs, 25.0, 2000.0);
            // The expected pitch starts from the one measured in the input with the same function,
            // not from the nominal hz, so vibrato and any bias of the measurement weigh on both
            // sides.
            EXPECT_NEAR (centsBetween (measured, sung * ratio), 0.0, glides ? 15.0 : 5.0) << c.name;
        }

        // Locked stretches without a formant shift are the input itself, bit for
        // bit, gaps and all.
        if (c.lock && c.formant == 0.0f && c.lockSwitchEvery == 0)
        {
            // The compared stretch spans voiced and unvoiced hops, so a crossfade that altered
            // even one sample where they meet would fail here.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (heard[i], x[(size_t) (from + i)]) << c.name << " at " << i;
        }
    }
}
