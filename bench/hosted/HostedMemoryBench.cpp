// What one more instance costs in resident memory: 16 instances of the built
// VeskEQ (through JUCE's VST3 hosting) and of each x42 plug-in (LV2), each set
// prepared at 48 kHz / 512 and run for a second, measured in the same run.
// The figure is (resident with 16 - resident with 1) / 15.
#include "HostedSupport.h"

#include "VeskBuildPaths.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int instances = 16;

juce::File vst3Bundle() { return vesk::bench::bundleOr ("VESK_BENCH_VST3", VESK_VST3_BUNDLE); }

double residentMiB()
{
    // Freed heap the allocator still holds is no instance's.
    malloc_trim (0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

juce::VST3PluginFormat& vst3()
{
    static juce::VST3PluginFormat f;
    return f;
}

juce::LV2PluginFormat& lv2()
{
    static juce::LV2PluginFormat f;
    static const bool scanned = [] {
        f.searchPathsForPlugins (juce::FileSearchPath ("/usr/lib/lv2"), false, false);
        return true;
    }();
    (void) scanned;
    return f;
}

// mode: VeskEQ's Mode parameter (0 Vocal, 1 Track, 2 Master), set before preparing; -1 for the others.
std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat& format, const juce::String& id, int mode)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, id);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, block, error);
    if (instance == nullptr)
        return nullptr;
    if (mode >= 0)
        for (auto* q : instance->getParameters())
            if (q->getName (100).equalsIgnoreCase ("Mode"))
                q->setValue ((float) mode / 2.0f);
    instance->enableAllBuses();
    instance->setPlayConfigDetails (2, 2, rate, block);
    instance->prepareToPlay (rate, block);
    return instance;
}

// One second of a quiet two-tone signal through each instance.
void runSecond (const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& list)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < (int) rate; start += block)
        for (const auto& p : list)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.1f * std::sin (0.01f * (float) ((start + i) * (c + 1))));
            p->processBlock (buffer, midi);
        }
}

// arg: 0 to 2 VeskEQ in Vocal, Track and Master; 3 x42 autotune, 4 EQ, 5 compressor, 6 limiter.
void MemoryPerInstance (benchmark::State& state)
{
    static const char* const uris[] = { "", "", "", "http://gareus.org/oss/lv2/fat1", "http://gareus.org/oss/lv2/fil4#stereo",
                                        "http://gareus.org/oss/lv2/darc#stereo", "http://gareus.org/oss/lv2/dpl#stereo" };
    static const char* const names[] = { "VeskEQ Vocal (VST3)", "VeskEQ Track (VST3)", "VeskEQ Master (VST3)", "x42 autotune",
                                         "x42 EQ", "x42 compressor", "x42 limiter" };
    const auto which = (size_t) state.range (0);
    const bool ours = which < 3;
    const int mode = ours ? (int) which : -1;
    auto& format = ours ? (juce::AudioPluginFormat&) vst3() : (juce::AudioPluginFormat&) lv2();
    const juce::String id = ours ? vst3Bundle().getFullPathName() : juce::String (uris[which]);

    double perInstance = 0.0, first = 0.0;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> list;
        // The module itself (code, static tables) loads with the first one.
        const double before = residentMiB();
        list.push_back (create (format, id, mode));
        if (list.back() == nullptr)
        {
            state.SkipWithError ("A plug-in could not be loaded.");
            return;
        }
        runSecond (list);
        const double one = residentMiB();
        for (int k = 1; k < instances; ++k)
            list.push_back (create (format, id, mode));
        runSecond (list);
        const double all = residentMiB();
        perInstance = (all - one) / (instances - 1);
        first = one - before;
    }
    state.counters["MiBPerInstance"] = perInstance;
    state.counters["firstMiB"] = first;
    state.SetLabel (names[which]);
}
} // namespace

BENCHMARK (MemoryPerInstance)->DenseRange (0, 6)->Iterations (1)->Unit (benchmark::kMillisecond);
