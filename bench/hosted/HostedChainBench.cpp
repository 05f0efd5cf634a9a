// The built VeskEQ and Debian's x42 plug-ins, hosted side by side through
// JUCE's LV2 hosting on the same input: each one's share of a core and the
// ratio. Vocal mode against x42's autotune, EQ, compressor and limiter; Track
// and Master against the EQ, compressor and limiter alone.
#include "HostedSupport.h"

#include "VeskBuildPaths.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
// VESK_BENCH_SECONDS shortens the input, for runs under callgrind.
const double seconds = [] {
    const char* given = std::getenv ("VESK_BENCH_SECONDS");
    const double s = given != nullptr ? std::atof (given) : 0.0;
    return s > 0.0 ? s : 30.0;
}();

juce::File bundle() { return vesk::bench::bundleOr ("VESK_BENCH_BUNDLE", VESK_LV2_BUNDLE); }

juce::LV2PluginFormat& format()
{
    static juce::LV2PluginFormat f;
    static const bool scanned = [] {
        juce::FileSearchPath path (bundle().getParentDirectory().getFullPathName());
        path.add (juce::File ("/usr/lib/lv2"));
        f.searchPathsForPlugins (path, false, false);
        return true;
    }();
    (void) scanned;
    return f;
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& uri)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format().findAllTypesForFile (found, uri);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format().createInstanceFromDescription (*found[0], rate, block, error);
    if (instance == nullptr)
        return nullptr;
    instance->enableAllBuses();
    instance->setPlayConfigDetails (2, 2, rate, block);
    instance->prepareToPlay (rate, block);
    return instance;
}

juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* q : p.getParameters())
        if (q->getName (100).equalsIgnoreCase (name))
            return q;
    return nullptr;
}

// A sung phrase: a sawtooth voice gliding between notes with vibrato and two
// vowel resonances, half a second of breath between phrases; the same on both
// channels but for a little level difference.
std::vector<float> voice()
{
    const auto n = (size_t) (seconds * rate);
    std::vector<float> out (n);
    const double notes[] = { 57, 59, 60, 62, 64, 62, 60, 59 };
    double phase = 0.0, s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        const double inPhrase = std::fmod (t, 4.0);
        const double note = notes[(size_t) (t / 0.5) % 8] + 0.3 * std::sin (t * 1.3);
        const double f0 = 440.0 * std::exp2 ((note - 69.0) / 12.0 + 0.004 * std::sin (2.0 * std::numbers::pi * 5.5 * t));
        double v = 0.0;
        for (int k = 1; k * f0 < 8000.0; ++k)
            v += std::sin (k * phase) / k;
        phase = std::fmod (phase + 2.0 * std::numbers::pi * f0 / rate, 2.0 * std::numbers::pi);
        const double gate = inPhrase < 3.5 ? 1.0 : 0.0;
        // A gentle resonance near 700 Hz.
        const double r = 0.995, w = 2.0 * std::numbers::pi * 700.0 / rate;
        const double y = 0.2 * v * gate + 2.0 * r * std::cos (w) * s1 - r * r * s2;
        s2 = s1;
        s1 = y;
        out[i] = (float) (0.3 * (0.2 * v * gate) + 0.02 * y);
    }
    return out;
}

// CPU time of this thread: what the plug-ins cost, without the time other
// programs on a busy machine take from it.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

struct Automation
{
    juce::AudioProcessorParameter* parameter;
    float from, to; // normalised values, glided over every two seconds
};

// Runs the input through each chain block by block, alternating, and returns
// each chain's seconds of processing.
std::pair<double, double> runAlternating (std::vector<juce::AudioPluginInstance*> ours, std::vector<juce::AudioPluginInstance*> theirs,
                                          const std::vector<Automation>& ourAutomation, const std::vector<Automation>& theirAutomation)
{
    static const auto input = voice();
    juce::AudioBuffer<float> a (2, block), b (2, block);
    juce::MidiBuffer midi;
    double oursTime = 0.0, theirsTime = 0.0;
    const auto automate = [] (const std::vector<Automation>& list, size_t start) {
        const double t = (double) start / rate;
        const auto x = (float) (0.5 - 0.5 * std::cos (std::numbers::pi * t));
        for (const auto& m : list)
            m.parameter->setValue (m.from + (m.to - m.from) * x);
    };
    for (size_t start = 0; start + block <= input.size(); start += block)
    {
        for (int c = 0; c < 2; ++c)
        {
            juce::FloatVectorOperations::copy (a.getWritePointer (c), input.data() + start, block);
            juce::FloatVectorOperations::copy (b.getWritePointer (c), input.data() + start, block);
        }
        const bool oursFirst = (start / block) % 2 == 0;
        const auto run = [&] (std::vector<juce::AudioPluginInstance*>& chain, juce::AudioBuffer<float>& buffer,
                              const std::vector<Automation>& automation) {
            const double t0 = threadSeconds();
            automate (automation, start);
            for (auto* p : chain)
                p->processBlock (buffer, midi);
            return threadSeconds() - t0;
        };
        if (oursFirst)
        {
            oursTime += run (ours, a, ourAutomation);
            theirsTime += run (theirs, b, theirAutomation);
        }
        else
        {
            theirsTime += run (theirs, b, theirAutomation);
            oursTime += run (ours, a, ourAutomation);
        }
    }
    return { oursTime, theirsTime };
}

// Runs both chains alternately for every iteration and reports each one's share
// of a core under its name and their ratio, first / second.
void runSideBySide (benchmark::State& state, std::vector<juce::AudioPluginInstance*> first, std::vector<juce::AudioPluginInstance*> second,
                    const std::vector<Automation>& firstAutomation, const std::vector<Automation>& secondAutomation,
                    const char* firstName, const char* secondName)
{
    double firstTotal = 0.0, secondTotal = 0.0;
    for (auto _ : state)
    {
        const auto [a, b] = runAlternating (first, second, firstAutomation, secondAutomation);
        firstTotal += a;
        secondTotal += b;
    }
    const double audio = seconds * (double) state.iterations();
    state.counters[firstName] = 100.0 * firstTotal / audio;
    state.counters[secondName] = 100.0 * secondTotal / audio;
    state.counters["ratio"] = firstTotal / secondTotal;
}

// The settings busy automation moves in VeskEQ, each glided between from and
// to (0.3 and 0.7) of its range.
std::vector<Automation> veskAutomation (juce::AudioPluginInstance& vesk, float from = 0.3f, float to = 0.7f)
{
    std::vector<Automation> list;
    for (const char* name : { "Output", "Threshold", "Low-Mid Gain", "High Gain", "Retune Speed", "Master Low Gain", "Mid Gain", "Glue Threshold", "Width", "Limiter Drive" })
        if (auto* p = parameter (vesk, name))
            list.push_back ({ p, from, to });
    return list;
}

bool setUp (benchmark::State& state, juce::AudioPluginInstance& vesk, int mode)
{
    auto* modeParameter = parameter (vesk, "Mode");
    if (modeParameter == nullptr)
    {
        state.SkipWithError ("VeskEQ shows no Mode parameter.");
        return false;
    }
    modeParameter->setValue ((float) mode / 2.0f);
    if (auto* mix = parameter (vesk, "Tune Mix"); mix != nullptr && mode == 0)
        mix->setValue (1.0f);
    return true;
}

// arg 0 = mode (0 Vocal, 1 Track, 2 Master), arg 1 = 0 idle (defaults), 1 busy
// automation, 2 held (each setting busy moves standing at 0.65 of its range).
void HostedChain (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const bool busy = state.range (1) == 1;
    const bool held = state.range (1) == 2;
    auto vesk = load (VESK_LV2_URI);
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> x42;
    if (mode == 0)
        x42.push_back (load ("http://gareus.org/oss/lv2/fat1"));
    for (const char* uri : { "http://gareus.org/oss/lv2/fil4#stereo", "http://gareus.org/oss/lv2/darc#stereo", "http://gareus.org/oss/lv2/dpl#stereo" })
        x42.push_back (load (uri));
    if (vesk == nullptr || std::any_of (x42.begin(), x42.end(), [] (auto& p) { return p == nullptr; }))
    {
        state.SkipWithError ("The VeskEQ bundle or an x42 plug-in could not be loaded.");
        return;
    }
    if (! setUp (state, *vesk, mode))
        return;

    std::vector<Automation> ourAutomation, theirAutomation;
    if (busy || held)
    {
        ourAutomation = veskAutomation (*vesk);
        const std::pair<int, const char*> theirs[] = { { 0, "Correction" }, { 1, "Gain 2" }, { 1, "Highshelf Gain" }, { 1, "Lowshelf Gain" }, { 2, "Threshold" }, { 3, "Threshold" } };
        for (const auto& [index, name] : theirs)
        {
            const int at = mode == 0 ? index : index - 1;
            if (at >= 0 && at < (int) x42.size())
                if (auto* p = parameter (*x42[(size_t) at], name))
                    theirAutomation.push_back ({ p, 0.3f, 0.7f });
        }
    }

    if (held)
    {
        for (auto* list : { &ourAutomation, &theirAutomation })
        {
            for (const auto& m : *list)
                m.parameter->setValue (0.65f);
            list->clear();
        }
    }

    std::vector<juce::AudioPluginInstance*> ours { vesk.get() }, theirs;
    for (auto& p : x42)
        theirs.push_back (p.get());

    runSideBySide (state, ours, theirs, ourAutomation, theirAutomation, "veskPercentOfCore", "x42PercentOfCore");
    state.counters["automated"] = (double) (ourAutomation.size() + theirAutomation.size());
    state.SetLabel (juce::String (mode == 0 ? "Vocal" : mode == 1 ? "Track" : "Master").toStdString() + (busy ? ", busy automation" : held ? ", busy's settings held" : ", idle"));
}

// What the automation itself costs: two VeskEQ instances in one run on the same
// input, one gliding busy's settings between 0.55 and 0.75 of their ranges, the
// other holding them at 0.65, so neither passes a neutral point (flat gains,
// 100 % width) and both run the same stages. ratio = busy / held.
void HostedAutomationPrice (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    auto busy = load (VESK_LV2_URI);
    auto held = load (VESK_LV2_URI);
    if (busy == nullptr || held == nullptr)
    {
        state.SkipWithError ("The VeskEQ bundle could not be loaded.");
        return;
    }
    if (! setUp (state, *busy, mode) || ! setUp (state, *held, mode))
        return;
    const auto automation = veskAutomation (*busy, 0.55f, 0.75f);
    for (const auto& m : veskAutomation (*held))
        m.parameter->setValue (0.65f);

    std::vector<juce::AudioPluginInstance*> moving { busy.get() }, standing { held.get() };
    runSideBySide (state, moving, standing, automation, {}, "busyPercentOfCore", "heldPercentOfCore");
    state.SetLabel (mode == 0 ? "Vocal" : mode == 1 ? "Track" : "Master");
}
} // namespace

BENCHMARK (HostedAutomationPrice)->ArgNames ({ "mode" })->DenseRange (0, 2)->Iterations (2)->Unit (benchmark::kSecond);
BENCHMARK (HostedChain)->ArgNames ({ "mode", "busy" })->ArgsProduct ({ { 0, 1, 2 }, { 0, 1, 2 } })->Iterations (2)->Unit (benchmark::kSecond);
