/*
 * Times two parts of the plugin's timeline: working out parameter values from a dense map of
 * spans, and capturing audio from many instances at once. The map is bound, prepared, filled and
 * adopted before the first evaluate, and the play position then loops over the spans. Each capture
 * is prepared and armed before blocks are pushed, then disarmed and waited for before its dropped
 * blocks are read.
 */
#include "plugin/params/ParamLayout.h"
#include "plugin/timeline/ParamMap.h"
#include "plugin/timeline/TimelineCapture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using vesk::plugin::ParamMap;

// Gives every mappable id the same range, -100 to 100, and sets the last field only for key and
// gateOn. The ids are wrapped in juce::String so that == compares their text and not their
// addresses.
std::vector<ParamMap::Spec> mappableSpecs()
{
    std::vector<ParamMap::Spec> specs;
    for (const char* id : vesk::eq::param::mappable)
        specs.push_back ({ id, -100.0f, 100.0f, juce::String (id) == "key" || juce::String (id) == "gateOn" });
    return specs;
}

// A full snapshot: 256 spans, ramps and steps over 32 slots, dense around the
// played bars so that every block is busy.
void ParamMapEvaluatePerBlock (benchmark::State& state)
{
    ParamMap map;
    map.bind (mappableSpecs());
    map.prepare (48000.0);
    std::vector<ParamMap::Span> spans;
    // Starts run from 1.0 to 4.5 in steps of 0.5 and each span lasts 0.75, so neighbours overlap
    // by 0.25. For example, i = 5 covers 3.5 to 4.25 in slot 5 and ramps from -10 to 10, while i =
    // 6 has no end value because 6 % 3 is 0.
    for (int i = 0; i < 256; ++i)
    {
        const double start = 1.0 + (i % 8) * 0.5;
        const bool ramp = i % 3 != 0;
        spans.push_back ({ start, start + 0.75, vesk::eq::param::mappable[(size_t) (i % 32)], -10.0f,
                           ramp ? std::optional<float> (10.0f) : std::nullopt });
    }
    map.set (spans);
    map.adoptMailbox();

    ParamMap::Frame frame;
    vesk::plugin::BlockPosition pos;
    pos.playing = true;
    double ppq = 0.0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        pos.ppq = ppq;
        map.evaluate (512, pos, frame, [&] (int, int, const ParamMap::Frame& f) { sink += f.value[3]; });
        // Advances by one block at two quarter notes a second (120 BPM), about 0.0213 quarters. At
        // four quarters to the bar, the last span's end at 5.25 is quarter 17, so going back to 0
        // after 18 passes over all spans, in about 844 blocks.
        ppq += 512.0 * 2.0 / 48000.0;
        if (ppq > 18.0)
            ppq = 0.0;
    }
    benchmark::DoNotOptimize (sink);
}
BENCHMARK (ParamMapEvaluatePerBlock);

// 32 instances capturing 48 kHz stereo in 512-sample blocks, pushed as fast as
// the writers take them; reports real-time factor and dropped blocks.
void CaptureThirtyTwoInstances (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-capture-bench");
    constexpr int instances = 32, blockSize = 512;
    const int blocks = (int) state.range (0);
    juce::int64 dropped = 0;
    double audioSeconds = 0.0;

    for (auto _ : state)
    {
        // Clearing the folder and arming the captures stay out of the measured time.
        state.PauseTiming();
        folder.deleteRecursively();
        folder.createDirectory();
        std::vector<std::unique_ptr<vesk::capture::TimelineCapture>> captures;
        for (int i = 0; i < instances; ++i)
        {
            auto c = std::make_unique<vesk::capture::TimelineCapture>();
            c->prepare (48000.0, blockSize, 2);
            c->arm (folder, "bench-" + juce::String (i), "", 0);
            captures.push_back (std::move (c));
        }
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.001f * (float) i);
        state.ResumeTiming();

        // Each pass of the outer loop gives every instance the same block at the same position.
        // The sleep after 16 blocks is 42.67 ms cut to 42, so 2000 blocks sleep 125 times.
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioPlayHead::PositionInfo pos;
            pos.setIsPlaying (true);
            pos.setTimeInSamples ((juce::int64) b * blockSize);
            for (auto& c : captures)
                c->push (buffer, pos);
            // Paced at four times real time: a block every 2.7 ms of wall time.
            if (b % 16 == 15)
                juce::Thread::sleep ((int) (16 * blockSize / 48.0 / 4.0));
        }
        // The dropped blocks are read only after disarming and waiting for the writer, so blocks
        // still queued at the end of the loop have had their chance to be written.
        for (auto& c : captures)
        {
            c->disarm();
            c->waitForWriter (10000);
            dropped += c->getStatus().droppedBlocks;
        }
        audioSeconds += (double) blocks * blockSize / 48000.0 * instances;
    }
    state.counters["droppedBlocks"] = (double) dropped;
    state.counters["audioSecondsPerSecond"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    folder.deleteRecursively();
}
BENCHMARK (CaptureThirtyTwoInstances)->Arg (2000)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
