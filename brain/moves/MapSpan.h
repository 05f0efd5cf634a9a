#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// Moves over time: parameter values that hold or ramp over bars, as the brain sends
// them in param_map and reads them back from an instance's metrics "paramMap".
namespace vesk::brain::moves
{
struct MapSpan
{
    double startBar = 1.0; // inclusive, bars from 1
    double endBar = 1.0;   // exclusive
    juce::String param;
    double value = 0.0;
    std::optional<double> endValue; // only on a ramp
};

// The bar grid of a capture: where bar 1 starts and how long a bar is, in samples.
struct Grid
{
    double sampleRate = 0.0;
    double barSamples = 0.0;
    double originSample = 0.0;

    // A grid without a positive bar length or sample rate has no bars.
    bool hasBars() const noexcept { return barSamples > 0.0 && sampleRate > 0.0; }
    double barAt (double sample) const noexcept { return (sample - originSample) / barSamples + 1.0; }
};

// The spans of a JSON array; elements that cannot be read are skipped.
std::vector<MapSpan> parseMap (const juce::var& spans);

// The array of the list (numbers to 4 decimals), or void for an empty list.
juce::var mapVar (const std::vector<MapSpan>& list);

// param_map "set" with the array, or "clear" for anything else.
juce::var mapMessage (const juce::var& spans);

// The same spans in the same order, within tolerances.
bool sameMap (const std::vector<MapSpan>& a, const std::vector<MapSpan>& b);

// The list with bars [fromBar, toBar) of one parameter cut out; ramps cut at their
// value there, pieces of 0.001 bar or less dropped. Nothing is cut unless fromBar < toBar.
std::vector<MapSpan> carveOut (const std::vector<MapSpan>& spans, const juce::String& param, double fromBar, double toBar);

// The incoming spans laid over the existing ones, newest winning, ordered by start.
std::vector<MapSpan> merge (const std::vector<MapSpan>& existing, const std::vector<MapSpan>& incoming);

// A span's bars the way musicians count them: (61, 74) is "61-73", (5, 6) is "5".
juce::String barRange (double startBar, double endBar);

// One summary per parameter: "outputGain 3 spans (bars 5-12); spaceDelayMix 1 span (bars 9)".
juce::String describe (const std::vector<MapSpan>& list);
} // namespace vesk::brain::moves
