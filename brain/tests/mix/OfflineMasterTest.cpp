/*
 * Checks offline mastering on synthetic stereo signals: how loud they come out, which limiter gain
 * brings them to a loudness target, and where that search gives up. measureMaster renders and
 * measures, and its result is handed to solveLimiterGain as the starting point, normally taken
 * from the same audio and parameters. The noise has fixed seeds, so repeated runs see the same
 * samples, and libebur128 reads a rendered output as a second opinion. Further tests cover early
 * exits, sample alignment, parameter reading and renders on several threads.
 */
#include "brain/mix/OfflineMaster.h"

#include "brain/tests/mix/MixSignals.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
using namespace vesk::brain::offline;
using vesk::brain::Instance;
using vesk::brain::ParamSpec;

constexpr double fs = 48000.0;

Stereo pinkMix (double seconds, float scale)
{
    // A fractional sample is cut off, not rounded; 20 s gives 960000 samples per channel.
    const auto n = (std::size_t) (seconds * fs);
    // Different seeds make the two channels unrelated noise. With one seed they would be identical
    // and the mix would be mono.
    Stereo s { vesk::brain::mixtest::pink (n, 11), vesk::brain::mixtest::pink (n, 12) };
    for (auto* channel : { &s.left, &s.right })
        for (auto& x : *channel)
            x *= scale;
    return s;
}

double ebur128Lufs (const Stereo& s)
{
    // The mode must include integrated loudness, or the global reading below would fail.
    auto* state = ebur128_init (2, (unsigned long) fs, EBUR128_MODE_I);
    // libebur128 takes interleaved samples, so frame i sits at 2i for the left and 2i + 1 for the
    // right.
    std::vector<float> frames (s.left.size() * 2);
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        frames[2 * i] = s.left[i];
        frames[2 * i + 1] = s.right[i];
    }
    // The count is in frames, not samples: one channel's size, although the buffer holds twice
    // that many floats.
    ebur128_add_frames_float (state, frames.data(), s.left.size());
    double lufs = 0.0;
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

TEST (OfflineMaster, SolvesPinkNoiseToTheTargetAsAnIndependentMeterReadsIt)
{
    const auto input = pinkMix (20.0, 0.5f);
    MasterParams params;
    const auto first = measureMaster (input, fs, params, {});
    ASSERT_LT (first.integratedLufs, -20.0); // far enough below -14 to need the search

    // 0.2 is the accepted distance from the target in LU and 4 the limit on renders, with the
    // measurement passed in counted as the first.
    const auto solution = solveLimiterGain (input, fs, params, first, 0.2, 4, {});
    EXPECT_TRUE (solution.converged);
    EXPECT_LE (solution.iterations, 4);
    EXPECT_NEAR (solution.measurement.integratedLufs, -14.0, 0.2);

    // The search returns its gain without changing params, so the gain must be copied in before
    // rendering again.
    params.limiterGain = (float) solution.gainDb;
    Stereo output;
    const auto again = measureMaster (input, fs, params, {}, &output);
    EXPECT_DOUBLE_EQ (again.integratedLufs, solution.measurement.integratedLufs); // the gain belongs to the measurement
    ASSERT_EQ (output.left.size(), input.left.size());
    // This compares two meters on the same rendered samples, so an error in the project's own
    // meter can't hide behind its own reading.
    EXPECT_NEAR (ebur128Lufs (output), again.integratedLufs, 0.1);
    // The default ceiling is -1 dB; the extra half decibel lets the true peak between samples
    // reach -0.5.
    EXPECT_LE (again.truePeakDb, -1.0 + 0.5);
}

TEST (OfflineMaster, TheDriveSearchStopsWhereItCannotGoOn)
{
    const auto quiet = pinkMix (6.0, 0.02f); // about -60 LUFS: +24 dB cannot reach -14
    MasterParams params;

    const auto first = measureMaster (quiet, fs, params, {});
    ASSERT_GT (first.integratedLufs, -99.0);
    // The gap to -14 is about 46 dB, so the first step is cut to 24. The render there is still
    // about 22 dB short, and a further step would land on 24 again.
    const auto clamped = solveLimiterGain (quiet, fs, params, first, 0.2, 4, {});
    EXPECT_DOUBLE_EQ (clamped.gainDb, 24.0);
    EXPECT_EQ (clamped.iterations, 2); // the clamp leaves nothing to try after one step
    EXPECT_FALSE (clamped.converged);

    params.limiterGain = 24.0f;
    // The starting measurement is made with the 24 dB already in params, so the first step has
    // nowhere to go and no second render is made.
    const auto atTop = solveLimiterGain (quiet, fs, params, measureMaster (quiet, fs, params, {}), 0.2, 4, {});
    EXPECT_EQ (atTop.iterations, 1);
    EXPECT_DOUBLE_EQ (atTop.gainDb, 24.0);
    EXPECT_FALSE (atTop.converged);

    // With 0 or 1 renders the first measurement is the answer.
    params.limiterGain = 0.0f;
    for (int renders : { 0, 1 })
    {
        // A limit of 0 still reports one iteration, because the measurement passed in counts even
        // when no render is allowed.
        const auto none = solveLimiterGain (quiet, fs, params, first, 0.2, renders, {});
        EXPECT_EQ (none.iterations, 1) << renders;
        EXPECT_DOUBLE_EQ (none.gainDb, 0.0) << renders;
        EXPECT_DOUBLE_EQ (none.measurement.integratedLufs, first.integratedLufs) << renders;
        EXPECT_FALSE (none.converged) << renders;
    }

    // Already on target: one render, converged, drive unchanged.
    Measurement onTarget = first;
    // Only the reading is altered; the audio is still far too quiet. Since -14.1 is 0.1 from the
    // target, the search accepts it without rendering, and a new render would give it away.
    onTarget.integratedLufs = -14.1;
    const auto done = solveLimiterGain (quiet, fs, params, onTarget, 0.2, 4, {});
    EXPECT_TRUE (done.converged);
    EXPECT_EQ (done.iterations, 1);
    EXPECT_DOUBLE_EQ (done.gainDb, 0.0);
}

TEST (OfflineMaster, SilenceAndCancellationMeasureNothing)
{
    Stereo silence { std::vector<float> (48000, 0.0f), std::vector<float> (48000, 0.0f) };
    const auto quiet = measureMaster (silence, fs, {}, {});
    // -100 is the floor reported when there is nothing to measure, so callers get a finite number
    // instead of minus infinity.
    EXPECT_EQ (quiet.integratedLufs, -100.0);
    EXPECT_EQ (quiet.truePeakDb, -100.0);
    const auto search = solveLimiterGain (silence, fs, {}, quiet, 0.2, 4, {});
    EXPECT_EQ (search.iterations, 1);
    EXPECT_FALSE (search.converged);

    Stereo empty;
    // The output starts with a sample in each channel to show that an empty input clears old
    // contents instead of leaving them.
    Stereo out { { 1.0f }, { 1.0f } };
    const auto nothing = measureMaster (empty, fs, {}, {}, &out);
    EXPECT_EQ (nothing.integratedLufs, -100.0);
    EXPECT_EQ (nothing.gatedSeconds, 0.0);
    EXPECT_TRUE (out.left.empty() && out.right.empty());

    const auto loud = pinkMix (5.0, 0.3f);
    int calls = 0;
    Stereo partial;
    // The callback asks to stop on its first call, and the count proves that it isn't asked again
    // afterwards.
    const auto cancelled = measureMaster (loud, fs, {}, [&] { return ++calls > 0; }, &partial);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (cancelled.integratedLufs, -100.0); // only the silent flush reached the meter
    EXPECT_EQ (cancelled.limiterReductionDb, 0.0);
    // A cancelled render hands back a shorter output, so its length can't be taken to match the
    // input.
    EXPECT_LT (partial.left.size(), loud.left.size());
    EXPECT_EQ (partial.left.size(), partial.right.size());
}

TEST (OfflineMaster, AnImpulseComesOutAtItsOwnSample)
{
    Stereo input { std::vector<float> (10000, 0.0f), std::vector<float> (10000, 0.0f) };
    // At 0.5, about -6 dBFS, the impulse stays below the -1 dB ceiling, so the limiter has no
    // cause to reduce it and the height can be checked too.
    input.left[1000] = 0.5f;
    input.right[1000] = 0.5f;
    Stereo output;
    measureMaster (input, fs, {}, {}, &output);
    ASSERT_EQ (output.left.size(), input.left.size());
    // Comparing magnitudes finds the peak even if the processing turned its sign. Its index must
    // be 1000, so any delay inside the chain has to be taken out of the output.
    const auto peak = std::max_element (output.left.begin(), output.left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (peak - output.left.begin(), 1000);
    EXPECT_NEAR (*peak, 0.5f, 0.01f);
}

TEST (OfflineMaster, ParametersComeFromTheInstanceOrTheDefaults)
{
    Instance bare;
    const auto defaults = MasterParams::from (bare);
    const MasterParams expected;
    // These member pointers and the values in table run in the same order and are matched by
    // index. A new parameter needs an entry at the same place in both.
    const float MasterParams::*fields[] = { &MasterParams::masterLowShelfFreq, &MasterParams::masterLowShelfGain, &MasterParams::midFreq,
                                            &MasterParams::midGain, &MasterParams::midQ, &MasterParams::masterHighShelfFreq,
                                            &MasterParams::masterHighShelfGain, &MasterParams::glueThreshold, &MasterParams::glueRatio,
                                            &MasterParams::glueAttack, &MasterParams::glueRelease, &MasterParams::glueMakeup,
                                            &MasterParams::width, &MasterParams::limiterGain, &MasterParams::limiterCeiling,
                                            &MasterParams::targetLufs };
    const float table[] = { 100, 0, 1000, 0, 0.7f, 10000, 0, 0, 2, 10, 200, 0, 100, 0, -1, -14 };
    for (std::size_t i = 0; i < std::size (fields); ++i)
    {
        EXPECT_EQ (expected.*fields[i], table[i]) << i;
        EXPECT_EQ (defaults.*fields[i], table[i]) << i;
    }

    Instance master;
    ParamSpec target;
    target.id = "targetLufs";
    target.min = -24;
    target.max = -6;
    target.defaultValue = -14;
    master.specs.push_back (target);
    // -9.5 lies inside the spec's range and differs from the default, so the loop below can tell a
    // value that was read from one that fell back.
    master.params["targetLufs"] = -9.5;
    const auto read = MasterParams::from (master);
    for (std::size_t i = 0; i < std::size (fields); ++i)
        EXPECT_EQ (read.*fields[i], fields[i] == &MasterParams::targetLufs ? -9.5f : table[i]) << i;
}

TEST (OfflineMaster, ConcurrentRendersAgreeWithASerialOne)
{
    const auto input = pinkMix (3.0, 1.0f);
    MasterParams params;
    // A low threshold and a high drive make both the glue and the limiter work, so the comparison
    // covers their state as well as plain gain.
    params.glueThreshold = -20.0f;
    params.limiterGain = 20.0f;
    const auto serial = measureMaster (input, fs, params, {});
    EXPECT_GT (serial.glueReductionDb, 0.0);
    EXPECT_GT (serial.limiterReductionDb, 0.0);

    // The vector has its full size before any thread starts. Each thread writes its own element,
    // and growing the vector would move the elements under them.
    std::vector<Measurement> results (4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back ([&] { r = measureMaster (input, fs, params, {}); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
    {
        // Equality is exact: the renders share only read-only input and params, so any difference
        // points to state shared between calls.
        EXPECT_EQ (r.integratedLufs, serial.integratedLufs);
        EXPECT_EQ (r.truePeakDb, serial.truePeakDb);
        EXPECT_EQ (r.limiterReductionDb, serial.limiterReductionDb);
        EXPECT_EQ (r.glueReductionDb, serial.glueReductionDb);
    }
}
} // namespace
