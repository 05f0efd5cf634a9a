#pragma once

#include "brain/mix/MixDescriptor.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

// What finished records of a genre measure like: median and quartiles of every
// mix descriptor feature, and the built-in set of genres.
namespace vesk::brain::mix
{
struct FeatureStat
{
    double median = 0.0;
    double q1 = 0.0;
    double q3 = 0.0;
};

struct Reference
{
    juce::String genre;
    juce::StringArray aliases;
    int trackCount = 0;
    std::map<juce::String, FeatureStat> features;

    const FeatureStat* find (const juce::String& key) const;
    bool answersTo (const juce::String& name) const;
    // The genre-file form, statistics to two decimals.
    juce::var toVar() const;
};

// Lower case, only a-z and 0-9 kept: "Hip-Hop" and "hip hop" are both "hiphop".
juce::String normaliseGenreName (const juce::String& name);

// A genre file (version 1); nothing when it is unusable.
std::optional<Reference> parseReference (const juce::var& value);

// A reference from analysed tracks; invalid descriptors are left out.
Reference aggregate (const juce::String& genre, const juce::StringArray& aliases, const std::vector<MixDescriptor>& descriptors);

class ReferenceSet
{
public:
    ReferenceSet() = default;
    explicit ReferenceSet (std::vector<Reference> references) : list (std::move (references)) {}

    // The four genres built into the brain.
    static ReferenceSet embedded();
    // The "*.json" genre files directly inside the folder, by path.
    static ReferenceSet fromDirectory (const juce::File& folder);

    const Reference* find (const juce::String& name) const;
    juce::StringArray genreNames() const;
    // The reference nearest in spectral shape and width; the distance (0 when
    // there is no candidate) through the pointer when given.
    const Reference* closest (const MixDescriptor& descriptor, double* distance = nullptr) const;

    const std::vector<Reference>& references() const noexcept { return list; }

private:
    std::vector<Reference> list;
};

// Spread of a reference entry: its quartile range as a normal standard deviation.
inline double robustSpread (const FeatureStat& s) noexcept
{
    return (s.q3 - s.q1) / 1.349;
}

// The keys a genre distance compares: spectral shape and stereo width.
bool isShapeKey (const juce::String& key);
} // namespace vesk::brain::mix
