#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <set>
#include <vector>

// The sample-accurate song that arrangement operations work on, read from the
// analysed song's JSON, and the plan of output tracks and clips they produce.
namespace vesk::brain::arrange
{
// Half-open [startSample, endSample); empty when end <= start.
struct Span
{
    juce::int64 startSample = 0;
    juce::int64 endSample = 0;

    bool operator== (const Span&) const = default;
};

// Non-empty spans sorted by start, overlapping and touching ones joined.
std::vector<Span> mergeSpans (std::vector<Span> spans);

struct Section
{
    int index = 0;
    juce::String label { "other" };
    juce::String group;
    double startBar = 1.0, endBar = 1.0;
    juce::int64 startSample = 0, endSample = 0;
};

struct VocalTake
{
    juce::String instanceId, track, role;
    double startBar = 1.0, endBar = 1.0;
    juce::int64 startSample = 0, endSample = 0;
    int sectionIndex = -1;
    double pickupBeats = 0.0, tailBeats = 0.0;
};

struct Adlib
{
    juce::String instanceId, track;
    juce::String slot { "free" };
    double startBar = 1.0, endBar = 1.0;
    juce::int64 startSample = 0, endSample = 0;
    int sectionIndex = -1;
    double rmsDb = 0.0;
};

struct Song
{
    struct Tempo
    {
        double bpm = 120.0;
        int timeSigNum = 4;
        int timeSigDen = 4;
        double barSamples = 0.0;   // fractional
        juce::int64 originSample = 0; // where bar 1 starts on the timeline
    };

    double sampleRate = 48000.0;
    Tempo tempo;
    int lengthBars = 0;
    std::vector<Section> sections;
    std::vector<VocalTake> vocalTakes;
    std::vector<Adlib> adlibs;
    std::vector<Span> leadActivity;

    juce::int64 barToSample (double bar) const;
    juce::int64 msToSamples (double ms) const;
    const Section* findSection (int index) const;
    double sungShare (const Section& section) const;
    std::vector<Span> leadSpans() const;

    // Appends one line per problem to errors; a song only when it appended none.
    static std::optional<Song> fromJson (const juce::var& json, juce::StringArray& errors);
};

// Reads one JSON object field by field, appending a line with the field's
// dotted path for every problem. A reader made on a non-object reports that
// once and yields nothing afterwards.
class ObjectReader
{
public:
    ObjectReader (const juce::var& value, juce::String path, juce::StringArray& errors);

    bool isObject() const noexcept { return object != nullptr; }
    const juce::String& path() const noexcept { return where; }

    std::optional<juce::var> find (const juce::Identifier& key) const;
    std::optional<double> number (const juce::Identifier& key, bool required);
    std::optional<juce::int64> integer (const juce::Identifier& key, bool required);
    std::optional<juce::String> string (const juce::Identifier& key, bool required);
    const juce::Array<juce::var>* array (const juce::Identifier& key, bool required);

    static juce::String indexed (const juce::String& path, int i);

private:
    juce::var value;
    juce::DynamicObject* object = nullptr;
    juce::String where;
    juce::StringArray& errors;
};

struct Clip
{
    juce::String sourceInstanceId;
    juce::int64 srcStartSample = 0, srcEndSample = 0;
    juce::int64 dstStartSample = 0;
    double gainDb = 0.0;
    double fadeInMs = 0.0, fadeOutMs = 0.0;

    juce::int64 length() const noexcept { return srcEndSample - srcStartSample; }
    bool operator== (const Clip&) const = default;
};

struct OutputTrack
{
    juce::String name;
    std::vector<Clip> clips;

    bool operator== (const OutputTrack&) const = default;
};

using InstanceIdSet = std::set<juce::String>;

struct ArrangementPlan
{
    static constexpr int formatVersion = 1;

    double sampleRate = 48000.0;
    std::vector<OutputTrack> tracks;

    const OutputTrack* findTrack (const juce::String& name) const;
    OutputTrack* findTrack (const juce::String& name);
    OutputTrack& track (const juce::String& name);

    juce::var toJson() const;
    static std::optional<ArrangementPlan> fromJson (const juce::var& json, juce::StringArray& errors, const InstanceIdSet* knownInstanceIds = nullptr);
    juce::StringArray validate (const InstanceIdSet* knownInstanceIds = nullptr) const;

    bool operator== (const ArrangementPlan&) const = default;
};
} // namespace vesk::brain::arrange
