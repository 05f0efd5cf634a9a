#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace vesk::brain
{
struct SavedStyle;
}

// The do-no-harm guard's records as the tool desk uses them. The guard's caps and
// post passes are not part of this build: nothing is capped yet, but the records,
// the request state and the saved-style allowance are in place for it.
namespace vesk::brain::guard
{
// One parameter the guard held back.
struct Capped
{
    juce::String param;
    double requested = 0.0;
    double applied = 0.0;
    juce::String reason;

    // {param, requested, applied, reason}, the numbers rounded to 2 decimals.
    juce::var toVar() const;
};

// The guard's state for the current request.
struct State
{
    juce::String promptText;
    // "vocal:compRatio" and the like -> values a saved style of the musician holds.
    std::map<juce::String, std::vector<double>> saved;

    void reset (const juce::String& text)
    {
        promptText = text;
        saved.clear();
    }
};

// Adds every numeric value of the style's roles under "<chain>:<param id>".
void collectSaved (const SavedStyle& style, std::map<juce::String, std::vector<double>>& saved);
} // namespace vesk::brain::guard
