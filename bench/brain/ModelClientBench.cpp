/*
 * Times the text work around a model call and a driver run: building a request body, parsing a
 * model reply and parsing the driver's printed output. Each benchmark makes its input in memory
 * before the timed loop, so the loop holds just the one static call under test. The reply status
 * 200 and the driver's 0 are passed as constants. Arguments set the number of conversation turns
 * or progress lines, which shows how the cost grows with the input.
 */
#include "brain/logic/LogicDriver.h"
#include "brain/online/GeminiClient.h"

#include <benchmark/benchmark.h>

namespace
{
using vesk::brain::GeminiClient;
using vesk::brain::LlmRequest;

// A long request: many turns, each with a tool result of a few kilobytes.
LlmRequest longConversation (int turns)
{
    LlmRequest r;
    // 22 characters repeated 400 times, a system text of 8,800 characters.
    r.system = juce::String::repeatedString ("You are the engineer. ", 400);
    for (int i = 0; i < turns; ++i)
    {
        // The raw pointer is handed to a juce::var further down, which counts references and frees
        // the object with its last holder. The same goes for the other objects here.
        auto* response = new juce::DynamicObject();
        juce::Array<juce::var> bands;
        // 31 values from -30.0 up to -18.9, so that number formatting has a share in the cost.
        for (int b = 0; b < 31; ++b)
            bands.add (-30.0 + b * 0.37);
        response->setProperty ("spectrum", bands);
        response->setProperty ("file", "/home/ann/Music/Song/take-" + juce::String (i) + ".wav");
        response->setProperty ("notes", juce::String::repeatedString ("level ok; ", 100));
        auto* call = new juce::DynamicObject();
        call->setProperty ("name", "read_mix");
        call->setProperty ("response", juce::var (response));
        auto* part = new juce::DynamicObject();
        part->setProperty ("functionResponse", juce::var (call));
        auto* turn = new juce::DynamicObject();
        turn->setProperty ("role", "user");
        turn->setProperty ("parts", juce::Array<juce::var> { juce::var (part) });
        r.contents.add (juce::var (turn));
    }
    return r;
}

void RequestBody (benchmark::State& state)
{
    const auto request = longConversation (static_cast<int> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (GeminiClient::buildRequestBody (request));
}
BENCHMARK (RequestBody)->Arg (10)->Arg (60);

void ReplyParse (benchmark::State& state)
{
    juce::String parts;
    // The separator goes before each call except the first, which keeps the joined array of 20
    // calls valid JSON.
    for (int i = 0; i < 20; ++i)
        parts << (i > 0 ? ", " : "") << R"({"functionCall": {"name": "set_plugin_params", "args": {"instance": "Lead", "params": {"hpfFreq": 90}}}})";
    const auto body = R"({"candidates": [{"content": {"role": "model", "parts": [)" + parts + R"(]}, "finishReason": "STOP"}]})";
    for (auto _ : state)
        benchmark::DoNotOptimize (GeminiClient::parseResponse (200, body));
}
BENCHMARK (ReplyParse);

// The driver's output: many progress lines, then the result.
void DriverOutputParse (benchmark::State& state)
{
    juce::String output;
    for (int i = 0; i < state.range (0); ++i)
        output << R"({"progress": "waiting-for-musician", "input": "mouse"})" << "\n";
    // The result comes after all the progress lines, as the last line of the output.
    output << R"({"ok": true, "tracks": []})" << "\n";
    for (auto _ : state)
        benchmark::DoNotOptimize (vesk::brain::LogicDriver::parseOutput (output, 0));
}
BENCHMARK (DriverOutputParse)->Arg (10)->Arg (10000);
} // namespace
