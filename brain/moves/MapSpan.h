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

// The spans of a JSON array; elements that cannot be read are skipped.
std::vector<MapSpan> parseMap (const juce::var& spans);

// The array of the list (numbers to 4 decimals), or void for an empty list.
juce::var mapVar (const std::vector<MapSpan>& list);

// param_map "set" with the array, or "clear" for anything else.
juce::var mapMessage (const juce::var& spans);

// The same spans in the same order, within tolerances.
bool sameMap (const std::vector<MapSpan>& a, const std::vector<MapSpan>& b);
} // namespace vesk::brain::moves
