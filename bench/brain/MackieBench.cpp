// The emulated Mackie surface: the cost of taking in Logic's LCD writes against
// parsing and writing them alone, and how long a fader move takes when Logic
// echoes with 5 or 30 ms of latency.
#include "brain/logic/MackieControl.h"
#include "brain/logic/MackieEngine.h"
#include "testing/InMemoryMidiPorts.h"
#include "testing/MackieLogicStandIn.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
using namespace vesk::brain;

// Logic's LCD traffic: value texts in the lower cells (levels, pans) strip
// after strip, and every 50th write a whole row of names, as on a bank change.
std::vector<mcu::Bytes> lcdPayloads()
{
    std::vector<mcu::Bytes> out;
    for (int i = 0; i < 1000; ++i)
    {
        if (i % 50 == 0)
        {
            std::string row;
            for (int s = 0; s < 8; ++s)
            {
                const auto name = ("Trk " + std::to_string (i / 50 * 8 + s)).substr (0, 7);
                row += name + std::string (7 - name.size(), ' ');
            }
            out.push_back (mcu::lcdWritePayload (0, row));
            continue;
        }
        char value[16];
        std::snprintf (value, sizeof (value), "%6.1f ", -0.1 * (i % 300));
        out.push_back (mcu::lcdWritePayload (56 + (i % 8) * 7, value));
    }
    return out;
}

void handleLcdWrites (benchmark::State& state)
{
    std::vector<juce::MidiMessage> messages;
    for (const auto& p : lcdPayloads())
        messages.push_back (juce::MidiMessage::createSysExMessage (p.data(), (int) p.size()));
    MackieEngine engine ([] (const juce::MidiMessage&) {});
    engine.start();
    for (auto _ : state)
        for (const auto& m : messages)
            engine.handleMessage (m);
    engine.stop();
    state.counters["writes"] = 1000;
}
BENCHMARK (handleLcdWrites);

void parseAndWriteAlone (benchmark::State& state)
{
    const auto payloads = lcdPayloads();
    mcu::LcdModel lcd;
    for (auto _ : state)
    {
        for (const auto& p : payloads)
            if (const auto m = mcu::parseSysex (p.data(), p.size()))
                lcd.write (m->lcdOffset, m->lcdText);
        benchmark::DoNotOptimize (lcd.characters().data());
    }
    state.counters["writes"] = 1000;
}
BENCHMARK (parseAndWriteAlone);

// One fader move per iteration with the default timings; the bound to compare
// the median with is 2 x latency + settleMs + valueShowMs.
void setFaderDb (benchmark::State& state)
{
    const int latency = (int) state.range (0);
    vesk::testing::InMemoryMidiPortPair pair (latency);
    vesk::testing::MackieLogicStandIn logic (pair, { "Kick", "Snare", "Bass", "Lead" });
    MackieControl control (pair.surfacePorts());
    juce::String error;
    control.start (error);
    logic.connect();
    for (int i = 0; i < 400 && ! control.isConnected(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    bool high = false;
    for (auto _ : state)
    {
        high = ! high;
        benchmark::DoNotOptimize (control.setFaderDb ("Snare", high ? -3.0f : -6.0f, 1500));
    }
    const MackieTiming timing;
    state.counters["boundMs"] = 2.0 * latency + timing.settleMs + timing.valueShowMs;
    control.stop();
}
BENCHMARK (setFaderDb)->Arg (5)->Arg (30)->Iterations (1)->Repetitions (9)->ReportAggregatesOnly (true)->UseRealTime()->Unit (benchmark::kMillisecond);
} // namespace
