/*
 * Checks how play head positions become a TimelineState and how a TimelineRecord passes such
 * states between threads. The first test feeds positions in and compares the resulting JSON, where
 * values the host left out must be absent. The second has one thread write states while another
 * reads them, and counts reads that mix two writes.
 */
#include "plugin/timeline/TimelineState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using vesk::plugin::TimelineRecord;
using vesk::plugin::TimelineState;

TEST (TimelineState, OnlySuppliedValuesAreReported)
{
    TimelineState state;
    EXPECT_TRUE (state.toVar().isVoid());

    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setPpqPosition (8.0);
    state.update (info);
    auto v = state.toVar();
    ASSERT_TRUE (v.isObject());
    EXPECT_TRUE ((bool) v["playing"]);
    EXPECT_DOUBLE_EQ ((double) v["ppq"], 8.0);
    EXPECT_FALSE (v.hasProperty ("bpm"));
    EXPECT_FALSE (v.hasProperty ("timeSigNum"));
    // Comparing the whole text pins the order of the properties as well as their values.
    EXPECT_EQ (juce::JSON::toString (v, true), R"({"playing": true, "ppq": 8.0})");

    // The same info is filled further, so playing and ppq 8.0 carry over from above.
    info.setBpm (96.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 6, 8 });
    info.setTimeInSamples (4800);
    info.setPpqPositionOfLastBarStart (6.0);
    state.update (info);
    EXPECT_EQ (juce::JSON::toString (state.toVar(), true),
               R"({"playing": true, "timeInSamples": 4800, "ppq": 8.0, "bpm": 96.0, "timeSigNum": 6, "timeSigDen": 8, "ppqLastBarStart": 6.0})");

    // An empty position clears everything instead of keeping the last known values.
    state.update (juce::Optional<juce::AudioPlayHead::PositionInfo> {});
    EXPECT_TRUE (state.toVar().isVoid());
}

TEST (TimelineRecord, ReadersNeverSeeHalfOfTwoBlocks)
{
    TimelineRecord record;
    std::atomic<bool> stop { false };

    // Every field of block n is derived from n, so a torn read shows at once.
    std::thread audio ([&] {
        // Starts at 1, so that a time of 0 can only mean nothing was written yet.
        for (std::int64_t n = 1; n < 200000 && ! stop.load (std::memory_order_relaxed); ++n)
        {
            TimelineState s;
            s.flags = 63;
            s.playing = (n & 1) != 0;
            s.timeInSamples = n;
            s.ppq = (double) n;
            s.bpm = (double) n * 2;
            s.ppqLastBarStart = (double) n * 3;
            s.timeSigNumerator = (std::int32_t) (n % 1000);
            s.timeSigDenominator = (std::int32_t) (n % 1000) + 1;
            record.write (s);
        }
        stop = true;
    });

    int torn = 0;
    while (! stop.load())
    {
        const auto s = record.read();
        const auto n = s.timeInSamples;
        if (n == 0)
            continue;
        // For n = 1001 a whole state has bpm 2002, last bar start 3003, signature 1 over 2, and is
        // playing. The doubles are whole numbers far below 2^53, so exact comparison is right.
        if (s.ppq != (double) n || s.bpm != (double) n * 2 || s.ppqLastBarStart != (double) n * 3
            || s.timeSigNumerator != (std::int32_t) (n % 1000) || s.timeSigDenominator != s.timeSigNumerator + 1
            || s.playing != ((n & 1) != 0))
            ++torn;
    }
    audio.join();
    EXPECT_EQ (torn, 0);
}
} // namespace
