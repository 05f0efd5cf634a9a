#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vesk::brain::analysis
{
// The analysed song: tempo grid, key, sections, vocal parts and the classified
// instances. A plain value; toVar gives the JSON the arranger and the vocal
// planning read.
struct SongModel
{
    struct Key
    {
        juce::String name;  // sharps: "C", "C#", ... "B"; empty when there is no key
        juce::String scale; // "Major" or "Minor"
        double confidence = 0.0;
        juce::String source; // "Beat", "Master" or empty
    };

    struct Section
    {
        int index = 0;
        juce::String label;
        juce::String group;
        int startBar = 1;
        int endBar = 1; // the bar after the last one
        double confidence = 0.0;
    };

    struct Region
    {
        juce::String instanceId;
        juce::String track;
        double startBar = 0.0;
        double endBar = 0.0;
        juce::int64 startSample = 0;
        juce::int64 endSample = 0;
        int sectionIndex = 0;
    };

    struct VocalTake : Region
    {
        juce::String role;
        double pickupBeats = 0.0;
        double tailBeats = 0.0;
    };

    struct Adlib : Region
    {
        juce::String slot; // "downbeat", "bar-end", "free" or "gap"
        double rmsDb = 0.0;
    };

    struct Span
    {
        juce::int64 startSample = 0;
        juce::int64 endSample = 0;
    };

    struct Instance
    {
        juce::String instanceId;
        juce::String track;
        juce::String contentClass;
        double confidence = 0.0;
        double medianHz = 0.0;
        juce::String separatedFrom;
    };

    double sampleRate = 0.0; // 0: nothing usable was captured
    double bpm = 0.0;
    int timeSigNum = 4;
    int timeSigDen = 4;
    double barSamples = 0.0;
    double origin = 0.0; // host position of bar 1, written as whole samples
    int lengthBars = 0;
    Key key;
    std::vector<Section> sections;
    std::vector<VocalTake> vocalTakes;
    std::vector<Span> leadActivity;
    std::vector<Adlib> adlibs;
    std::vector<Instance> instances;
    juce::StringArray notes;

    juce::var toVar() const;
};
} // namespace vesk::brain::analysis
