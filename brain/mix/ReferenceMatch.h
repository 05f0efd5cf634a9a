#pragma once

#include "brain/mix/Judge.h"
#include "brain/mix/MixDescriptor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

// A musician's reference record reduced to its numbers, and the comparison of
// a mix with it: shape per band, width, the voice region and loudness.
namespace vesk::brain::refmatch
{
struct Target
{
    juce::String name;
    double seconds = 0.0;
    std::map<juce::String, double> features;

    static Target from (const juce::String& name, const mix::MixDescriptor& descriptor);

    // The stored form: version, name, seconds (0.1 s) and the features (three decimals).
    juce::var toVar() const;
    // Nothing unless the value is a stored form of version 1 with every feature compare reads.
    static std::optional<Target> parse (const juce::var& value);
};

// The ASCII letters and digits of the name, at most 40; "record" when none.
juce::String storedStem (const juce::String& name);

struct Context
{
    juce::String masterTrack = "Stereo Out";
    juce::String vocalTrack; // empty: no vocal move
    judge::ValueLookup currentValue;
};

struct Match
{
    juce::var differences;
    std::vector<judge::Finding> findings;
};

// Every difference is the mix's value minus the record's. Both feature maps
// must hold the keys compare reads (a map from features() or parse does).
Match compare (const mix::MixDescriptor& mix, const Target& target, const Context& context);
} // namespace vesk::brain::refmatch
