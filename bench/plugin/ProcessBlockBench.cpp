#include "plugin/params/ParamLayout.h"
#include "plugin/processor/VeskEqProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <tuple>
#include <cmath>
#include <vector>

namespace
{
struct PlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (sample);
        info.setPpqPosition ((double) sample / 24000.0);
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }
    juce::int64 sample = 0;
};

// processBlock at 48 kHz stereo per mode and host buffer size, with automation
// idle (no spans), busy (ramps over every bar played) or held (busy's settings
// standing still at the ramps' middle, no automation: what busy costs beyond it
// is the automation's own, the rest is the sound those settings make). Reports the median and
// the worst block, the worst against the buffer's own duration, and how many
// instances one core keeps in real time. At 64 samples a block lasts 1.33 ms,
// which is what the Track key analysis must never come near.
void ProcessBlock (benchmark::State& state)
{
    const auto mode = (float) state.range (0);
    const bool busy = state.range (1) == 1;
    const bool held = state.range (1) == 2;
    const int block = (int) state.range (2);

    VeskEqProcessor processor;
    auto* modeParameter = processor.getParameterTree().getParameter (vesk::eq::param::mode);
    modeParameter->setValueNotifyingHost (modeParameter->convertTo0to1 (mode));
    PlayHead head;
    processor.setPlayHead (&head);
    processor.setPlayConfigDetails (2, 2, 48000.0, block);
    processor.prepareToPlay (48000.0, block);
    // Busy ramps each setting 2 either side of what held keeps still, so both
    // make the same sound (the compressors reduce all along, no ramp crosses a
    // threshold's knee or a stage's neutral point) and busy's extra is the
    // automation's own.
    const std::tuple<const char*, float, float> settings[] = { { "compThreshold", -24.0f, 2.0f }, { "outputGain", 0.0f, 2.0f },
                                                              { "glueThreshold", -24.0f, 2.0f }, { "width", 5.0f, 2.0f },
                                                              { "spaceReverbMix", 5.0f, 2.0f }, { "mix", 5.0f, 2.0f } };
    if (busy)
    {
        std::vector<vesk::plugin::ParamMap::Span> spans;
        for (int bar = 1; bar < 64; ++bar)
            for (const auto& [id, middle, reach] : settings)
                spans.push_back ({ (double) bar, bar + 1.0, id, middle + reach, middle - reach });
        processor.setParamMap (spans);
        processor.setLevelMap ({ { 1.0, 64.0, -3.0f } });
    }
    if (held)
    {
        // Each ramp's middle; the level ride folded into the output.
        for (const auto& [id, middle, reach] : settings)
            if (auto* p = processor.getParameterTree().getParameter (id))
                p->setValueNotifyingHost (p->convertTo0to1 (std::string_view (id) == "outputGain" ? middle - 3.0f : middle));
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<double> times;
    times.reserve (1 << 16);
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, 0.3f * (float) std::sin (0.0576 * (double) (head.sample + i)));
        const auto t0 = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back (std::chrono::duration<double, std::micro> (t1 - t0).count());
        head.sample = (head.sample + block) % (48000 * 120);
    }
    processor.setPlayHead (nullptr);
    if (times.empty())
        return;
    std::sort (times.begin(), times.end());
    const double median = times[times.size() / 2];
    state.counters["medianUs"] = median;
    state.counters["worstUs"] = times.back();
    // The worst block also catches the scheduler on a busy machine; the
    // 99.9th percentile and the blocks over half a millisecond show what the
    // code itself does (a Track key frame on the audio thread took 0.5 ms or more).
    state.counters["p999Us"] = times[std::min (times.size() - 1, times.size() * 999 / 1000)];
    state.counters["over500Us"] = (double) (times.end() - std::upper_bound (times.begin(), times.end(), 500.0));
    state.counters["worstOfBuffer"] = times.back() / (block / 48000.0 * 1.0e6);
    state.counters["instancesPerCore"] = (block / 48000.0 * 1.0e6) / median;
}
BENCHMARK (ProcessBlock)
    ->ArgNames ({ "mode", "busy", "block" })
    ->Args ({ 0, 0, 512 })->Args ({ 0, 1, 512 })->Args ({ 0, 2, 512 })->Args ({ 1, 0, 512 })->Args ({ 1, 1, 512 })->Args ({ 1, 2, 512 })
    ->Args ({ 2, 0, 512 })->Args ({ 2, 1, 512 })->Args ({ 2, 2, 512 })
    ->Args ({ 0, 0, 64 })->Args ({ 1, 0, 64 })->Args ({ 1, 1, 64 })->Args ({ 2, 0, 64 })
    ->Unit (benchmark::kMicrosecond);
} // namespace
