#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The analysed song, as far as the tool desk reads it. The song analysis fills it;
// until that is built no model is ever made, and the desk treats the song as not
// analysed.
namespace vesk::brain::analysis
{
struct SongKey
{
    juce::String name;  // such as "F#"; empty when no key was found
    juce::String scale; // such as "Minor"
    double confidence = 0.0;
    juce::String source;
};

// One captured instance as the analysis classified it.
struct AnalysedInstance
{
    juce::String instanceId;
    juce::String track;
    juce::String classText = "unknown"; // lead_vocal, adlib_vocal, double_or_harmony, instrumental, ...
    double confidence = 0.0;
    double medianHz = 0.0;
    juce::String separatedFrom;
};

struct SongModel
{
    SongKey key;
    std::vector<AnalysedInstance> instances;
};

// The caller's description of one instance for an analysis.
struct InstanceInfo
{
    juce::String instanceId;
    int mode = 0; // 0 Vocal, 1 Track, 2 Master
    juce::String trackName;
    bool adlib = false;
    int musicianRole = 0; // 0 none, 1 lead, 2 adlib, 3 double, 4 instrumental
};

// True when the name, lower-cased without spaces, hyphens, underscores and full
// stops, contains "adlib".
bool isAdlibName (const juce::String& trackName);
} // namespace vesk::brain::analysis
