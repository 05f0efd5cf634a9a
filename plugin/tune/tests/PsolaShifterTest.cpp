#include "plugin/tune/PsolaShifter.h"
#include "plugin/tune/tests/TuneSignals.h"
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
    std::vector<float> out (x.size()), dry (x.size());
    for (size_t i = 0; i + (size_t) hop <= x.size(); i += (size_t) hop)
    {
        s.pushInput (x.data() + i, hop);
        s.pullOutput (out.data() + i, dry.data() + i, hop);
        s.addFrame (frameFor ((std::int64_t) (i + (size_t) hop)));
        s.synthesise();
    }
    return out;
}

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
        const int latency = (int) std::lround (0.02 * fs);
        EXPECT_EQ (s.latency(), latency);
        EXPECT_EQ (s.ringSize(), fs > 50000 ? 8192 : 4096);

        const auto x = noise (fs, 0.2, 0.3f);
        const auto out = run (s, x, hop, [] (std::int64_t at) { return PsolaShifter::Frame { at, 0.0f, 1.0f, false, false }; });
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (out[(size_t) i], 0.0f) << fs;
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
    EXPECT_GT (s.markCount(), 50);
    EXPECT_TRUE (s.isLocked());
    for (size_t i = 960; i < out.size() - 128; ++i)
        ASSERT_EQ (out[i], x[i - 960]) << i;
}

TEST (PsolaShifter, FormantShiftTurnsLockOffAndGlidesGrainByGrain)
{
    constexpr double fs = 48000.0;
    PsolaShifter s;
    s.prepare (fs, 128);
    s.setFormantShift (12.0f);
    EXPECT_DOUBLE_EQ (s.formantTarget(), 2.0);
    EXPECT_DOUBLE_EQ (s.formantRatioInUse(), 1.0); // follows only as grains are laid

    const auto x = render (Wave::sawtooth, steady (200.0), fs, 0.3);
    run (s, x, 128, [&] (std::int64_t at) { return voicedFrame (at, 240.0f, 1.0f, true); });
    EXPECT_FALSE (s.isLocked());
    EXPECT_GT (s.formantRatioInUse(), 1.99);
    EXPECT_LE (s.formantRatioInUse(), 2.0);
    s.reset();
    EXPECT_DOUBLE_EQ (s.formantRatioInUse(), 2.0);
}

TEST (PsolaShifter, RatiosAreLimitedToTwoOctaves)
{
    constexpr double fs = 48000.0;
    const auto x = render (Wave::sawtooth, steady (200.0), fs, 0.6);
    const auto pitchAt = [&] (float ratio) {
        PsolaShifter s;
        s.prepare (fs, 128);
        const auto out = run (s, x, 128, [&] (std::int64_t at) { return voicedFrame (at, 240.0f, ratio, false); });
        return measurePitch (out.data() + 14400, 9600, fs, 30.0, 1000.0);
    };
    EXPECT_NEAR (centsBetween (pitchAt (8.0f), 800.0), 0.0, 5.0);
    EXPECT_NEAR (centsBetween (pitchAt (4.0f), 800.0), 0.0, 5.0);
    EXPECT_NEAR (centsBetween (pitchAt (1.5f), 300.0), 0.0, 5.0);
}

TEST (PsolaShifter, ProcessingNeverAllocates)
{
    constexpr double fs = 96000.0;
    PsolaShifter s;
    s.prepare (fs, 256);
    s.setFormantShift (3.0f);
    const auto x = render (Wave::pulseTrain, vibrato (150.0, 5.0, 50.0), fs, 0.4);
    std::vector<float> out (x.size()), dry (x.size());
    vesk::testing::RealtimeGuard guard;
    for (size_t i = 0; i + 256 <= x.size(); i += 256)
    {
        s.pushInput (x.data() + i, 256);
        s.pullOutput (out.data() + i, dry.data() + i, 256);
        s.addFrame ({ (std::int64_t) i, 640.0f, 1.06f, (i / 256) % 40 < 30, false });
        s.synthesise();
    }
    EXPECT_TRUE (guard.counts().clean());
}
