#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::brain
{
class Connection;

// The plug-in's three modes: its "mode" parameter 0, 1, 2.
enum class Role
{
    Vocal = 0,
    Track = 1,
    Master = 2
};

// "Vocal", "Track" or "Master"; anything else reads as "Vocal".
juce::String roleName (Role role);

// The trimmed text equal, ignoring case, to one of the three role names.
std::optional<Role> parseRole (const juce::String& text);

// "logic", "garageband" or "other" (trimmed, lower-cased) when the value is such a
// string; otherwise the empty string.
juce::String parseHostApp (const juce::var& value);

// The enharmonic twin of a sharp or flat key name ("C#" <-> "Db", ...), ignoring
// case; empty when the text is not one of the five pairs.
juce::String enharmonic (const juce::String& text);

// One parameter of a plug-in instance as announced in its hello.
struct ParamSpec
{
    struct ParsedValue
    {
        double value = 0.0;
        bool clamped = false;
    };

    juce::String id;
    juce::String name;
    juce::String unit;
    double min = 0.0;
    double max = 1.0;
    double defaultValue = 0.0;
    juce::StringArray choices; // a choice parameter's value is the index of its name

    bool isChoice() const noexcept { return ! choices.isEmpty(); }

    // Limited to the range; a choice index is then rounded, halves away from zero.
    double clamp (double x) const;

    // A number (bools as 0 and 1), a choice name (or its enharmonic twin) or a
    // numeric text, limited to the range.
    std::optional<ParsedValue> parse (const juce::var& value) const;

    // Equal within 0.25 for a choice, half a percent of the range otherwise.
    bool sameValue (double a, double b) const;

    // A value for people: three decimals, or the name of the choice.
    juce::var display (double x) const;
};

// The last capture_status report of an instance.
struct CaptureStatus
{
    bool armed = false;
    double seconds = 0.0;
    double droppedBlocks = 0.0;
    juce::String indexFile;
    juce::String error;  // why the instance refused the last arming, if it did
    std::int64_t at = 0; // ms since 1970
};

// One registered plug-in instance. Records are values, copied out to callers.
struct Instance
{
    juce::String id;
    juce::String trackName;
    juce::String host;
    juce::String songId;
    bool reportsSongId = false;
    bool songIdFromPlugin = false;
    double sampleRate = 0.0;
    std::vector<ParamSpec> specs;
    std::map<juce::String, double> params;
    juce::var metrics;
    std::int64_t metricsAt = 0;
    std::optional<CaptureStatus> capture;
    std::shared_ptr<Connection> connection;
    bool processing = false;
    std::uint64_t registrationSerial = 0;
    std::uint64_t processingSerial = 0;
    std::map<juce::String, double> reportedParams;
    std::map<juce::String, std::uint64_t> reportCounts;

    // The first spec with exactly this id, or null.
    const ParamSpec* findSpec (const juce::String& paramId) const;

    // The session's value of the parameter, else its default.
    double valueOf (const ParamSpec& spec) const;

    // From the "mode" parameter; Vocal when there is none.
    Role role() const;

    // "Lead Vox · Vocal" ("Untitled track" when the name is empty).
    juce::String label() const;
};

// The master's instance: Master role, or a track named "Stereo Out", "Output"
// or "Master" (trimmed, ignoring case). Captures and rebuilt mixes leave it out
// of the tracks.
bool isOutputInstance (const Instance& instance);
} // namespace vesk::brain
