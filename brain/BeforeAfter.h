#pragma once

#include "brain/Change.h"
#include "brain/base/Instance.h"

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace vesk::brain
{
// One before-and-after reading that moved: a track's loudness or tonal band, or
// the vocal against the beat.
struct Measure
{
    juce::String scope; // a track name, or "Mix"
    juce::String label;
    juce::String unit;
    double from = 0.0;
    double to = 0.0;
};

// What moved in the sound between a snapshot before a request and one after it.
class BeforeAfter
{
public:
    struct Reading
    {
        juce::String id;
        juce::String trackName;
        Role role = Role::Vocal;
        double lufsS = 0.0;
        std::array<double, 6> bands {};
        bool hasBands = false;
    };

    struct Snapshot
    {
        std::vector<Reading> readings;
        double vocalVsBeat = 0.0;
        bool vocalVsBeatValid = false;
    };

    static const std::array<const char*, 6>& bandLabels();

    // Readings of the instances whose metrics are at most 3000 ms old and hold a loudness.
    static Snapshot take (const std::vector<Instance>& instances, std::int64_t nowMs);

    // Every Master instance, and the Vocal instances a change concerns.
    static std::set<juce::String> subjects (const std::vector<Instance>& instances, const std::vector<Change>& changes);

    static std::vector<Measure> moved (const Snapshot& before, const Snapshot& after, const std::set<juce::String>& subjects);

    static juce::var toVar (const std::vector<Measure>& measures);
};
} // namespace vesk::brain
