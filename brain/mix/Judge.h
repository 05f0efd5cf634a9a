#pragma once

#include "brain/mix/GenreReference.h"
#include "brain/mix/MixDescriptor.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// Findings about a mix and its vocals with the plug-in moves that address
// them, their one ranking, and the judge against a genre reference.
namespace vesk::brain::judge
{
struct Move
{
    juce::String track;
    juce::String role; // "master", "vocal" or "track"
    juce::String parameter;
    std::optional<double> current;
    double suggested = 0.0;
    juce::String unit; // "Hz", "dB" or "%"
};

struct Finding
{
    juce::String id;
    juce::String scope; // "mix" or a vocal's track name
    int severity = 1;
    juce::String text;
    double measured = 0.0;
    std::optional<mix::FeatureStat> reference;
    double magnitude = 0.0; // orders findings; never written
    std::vector<Move> moves;

    juce::var toVar() const;
};

struct VocalInput
{
    juce::String name;
    bool lead = false;
    mix::MixDescriptor mix;
    std::optional<std::array<double, 6>> vocalToBeat;
};

struct BeatInput
{
    juce::String name;
    mix::MixDescriptor mix;
};

using ValueLookup = std::function<std::optional<double> (const juce::String& track, const juce::String& parameter)>;

struct Inputs
{
    mix::MixDescriptor mix;
    juce::String masterTrack = "Stereo Out";
    std::vector<VocalInput> vocals;
    std::vector<BeatInput> beats;
    juce::String sourcePhrase = "as recorded";
    ValueLookup currentValue;
};

struct VocalNorms
{
    double sibilanceLimitDb = 7.0;
    double mudLimitDb = 12.0;
    double maskingAllowanceDb = 6.0;
};

// The limits the judge job holds vocal takes to.
inline constexpr VocalNorms vocalTakeNorms { 7.0, 12.0, 6.0 };

// Strongest first; each (track, parameter) is suggested by one finding only;
// then by severity and strength.
void rank (std::vector<Finding>& findings);

// Loudness, range, crest and transients beside the reference's quartiles.
juce::var contextVs (const mix::MixDescriptor& descriptor, const mix::Reference& reference);

// The genre judge: every rule against the reference and the vocal limits, ranked.
std::vector<Finding> judge (const Inputs& inputs, const mix::Reference& reference, const VocalNorms& norms);

// Move builders shared by the judges: an absolute move, and a gain move that
// adds the delta to the present value (0 when unknown) within [lowest, highest].
Move moveTo (const Inputs& inputs, const juce::String& track, const juce::String& role, const juce::String& parameter, double value,
             const juce::String& unit);
Move gainMove (const Inputs& inputs, const juce::String& track, const juce::String& role, const juce::String& parameter, double delta,
               double lowest, double highest, const juce::String& unit);
// The de-esser's frequency at the hotspot and its amount stepped by the excess.
std::vector<Move> deEss (const Inputs& inputs, const juce::String& track, double hotspotHz, double excessDb);

// Appends a finding with these fields; the caller adds its text and moves.
Finding& addFinding (std::vector<Finding>& findings, const juce::String& id, const juce::String& scope, int severity, double measured,
                     double magnitude);

// The valid beat with the largest value, the earlier one on ties; null when no beat is valid.
const BeatInput* strongestBeat (const std::vector<BeatInput>& beats, const std::function<double (const BeatInput&)>& value);

// Sentence numbers: one decimal, halves away from zero; the hotspot to the
// nearest hundred hertz, halves to even.
juce::String oneDecimal (double x);
juce::String hotspotText (double hz);
} // namespace vesk::brain::judge
