/*
 * Names the plug-in's parameters and fixes the two orders they are known by. The host order comes
 * from createLayout, while the automation order is the position in the mappable array, which
 * slotOf searches. The two differ: the gate comes before the master parameters in the host's list
 * but after them in the slots. The float records, the layout and the slot table all use the id
 * constants declared here, so an id is spelled once. The counts size both arrays and have to
 * change together with their entries.
 */
#pragma once

#include "plugin/params/FloatSpec.h"
#include "plugin/params/Mode.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <string_view>

namespace vesk::eq::param
{
// Parameter ids: the stable keys of the host state, the brain and automation.
inline constexpr const char* mode = "mode";
inline constexpr const char* key = "key";
inline constexpr const char* scale = "scale";
inline constexpr const char* inputType = "inputType";
inline constexpr const char* retuneSpeed = "retuneSpeed";
inline constexpr const char* humanize = "humanize";
inline constexpr const char* flexTune = "flexTune";
inline constexpr const char* formant = "formant";
// The only integer parameter, added by createLayout directly and not from a float record.
inline constexpr const char* transpose = "transpose";
inline constexpr const char* detune = "detune";
inline constexpr const char* mix = "mix";
inline constexpr const char* inputGain = "inputGain";
// Shown to the user as Low Cut. Other ids differ from their display names too, such as saturation,
// which is shown as Drive.
inline constexpr const char* hpfFreq = "hpfFreq";
inline constexpr const char* lowShelfFreq = "lowShelfFreq";
inline constexpr const char* lowShelfGain = "lowShelfGain";
inline constexpr const char* peak1Freq = "peak1Freq";
inline constexpr const char* peak1Gain = "peak1Gain";
inline constexpr const char* peak1Q = "peak1Q";
inline constexpr const char* peak2Freq = "peak2Freq";
inline constexpr const char* peak2Gain = "peak2Gain";
inline constexpr const char* peak2Q = "peak2Q";
inline constexpr const char* highShelfFreq = "highShelfFreq";
inline constexpr const char* highShelfGain = "highShelfGain";
inline constexpr const char* compThreshold = "compThreshold";
inline constexpr const char* compRatio = "compRatio";
inline constexpr const char* compAttack = "compAttack";
inline constexpr const char* compRelease = "compRelease";
inline constexpr const char* compMakeup = "compMakeup";
inline constexpr const char* deessFreq = "deessFreq";
inline constexpr const char* deessAmount = "deessAmount";
inline constexpr const char* saturation = "saturation";
inline constexpr const char* outputGain = "outputGain";
inline constexpr const char* spaceReverbMix = "spaceReverbMix";
inline constexpr const char* spaceReverbDecay = "spaceReverbDecay";
inline constexpr const char* spacePreDelay = "spacePreDelay";
inline constexpr const char* spaceReverbHighCut = "spaceReverbHighCut";
inline constexpr const char* spaceDelayMix = "spaceDelayMix";
// A choice, so its value is an index into delayTimeNames and not a length of time.
inline constexpr const char* spaceDelayTime = "spaceDelayTime";
inline constexpr const char* spaceDelayFeedback = "spaceDelayFeedback";
inline constexpr const char* spaceDelayHighCut = "spaceDelayHighCut";
inline constexpr const char* spaceDelayPingPong = "spaceDelayPingPong";
inline constexpr const char* gateOn = "gateOn";
inline constexpr const char* gateThreshold = "gateThreshold";
inline constexpr const char* gateRange = "gateRange";
inline constexpr const char* gateAttack = "gateAttack";
inline constexpr const char* gateHold = "gateHold";
inline constexpr const char* gateRelease = "gateRelease";
inline constexpr const char* masterLowShelfFreq = "masterLowShelfFreq";
inline constexpr const char* masterLowShelfGain = "masterLowShelfGain";
inline constexpr const char* midFreq = "midFreq";
inline constexpr const char* midGain = "midGain";
inline constexpr const char* midQ = "midQ";
inline constexpr const char* masterHighShelfFreq = "masterHighShelfFreq";
inline constexpr const char* masterHighShelfGain = "masterHighShelfGain";
inline constexpr const char* glueThreshold = "glueThreshold";
inline constexpr const char* glueRatio = "glueRatio";
inline constexpr const char* glueAttack = "glueAttack";
inline constexpr const char* glueRelease = "glueRelease";
inline constexpr const char* glueMakeup = "glueMakeup";
inline constexpr const char* width = "width";
inline constexpr const char* limiterGain = "limiterGain";
inline constexpr const char* limiterCeiling = "limiterCeiling";
inline constexpr const char* targetLufs = "targetLufs";

// The 55 float records, 5 choices, 2 switches and 1 integer add up to 63.
inline constexpr int parameterCount = 63;
// Sizes floatSpecs. Too many records fail to compile, but too few leave zeroed ones at the end
// with a null id, so this has to equal the number written out.
inline constexpr int floatSpecCount = 55;
// The 63 parameters less the two without a slot. slotOf compares entries up to this count, and an
// entry left null by a shorter list cannot be compared as text.
inline constexpr int mappableCount = 61;

// Choice names shared by every instance.
extern const juce::StringArray modeNames;
// Twelve semitones from C, indexed by both the key parameter and noteName.
extern const juce::StringArray keyNames;

// A MIDI note as the plug-in names it: its key name and octave, "C4" for 60,
// "Bb4" for 70.
juce::String noteName (int midiNote);
extern const juce::StringArray delayTimeNames;
// The scale parameter holds an index into this list, so reordering it changes what an index
// already stored stands for.
extern const juce::StringArray scaleNames;
extern const juce::StringArray inputTypeNames;

// The 55 float parameters in host order.
extern const std::array<vesk::plugin::FloatSpec, floatSpecCount> floatSpecs;

// The automation slots: every parameter but mode and targetLufs. A parameter's
// slot is its index here; the gate takes the last six.
inline constexpr std::array<const char*, mappableCount> mappable {
    key, scale, inputType, retuneSpeed, humanize, flexTune, formant, transpose, detune, mix,
    inputGain, hpfFreq, lowShelfFreq, lowShelfGain, peak1Freq, peak1Gain, peak1Q,
    peak2Freq, peak2Gain, peak2Q, highShelfFreq, highShelfGain,
    compThreshold, compRatio, compAttack, compRelease, compMakeup,
    deessFreq, deessAmount, saturation, outputGain,
    spaceReverbMix, spaceReverbDecay, spacePreDelay, spaceReverbHighCut,
    spaceDelayMix, spaceDelayTime, spaceDelayFeedback, spaceDelayHighCut, spaceDelayPingPong,
    masterLowShelfFreq, masterLowShelfGain, midFreq, midGain, midQ,
    masterHighShelfFreq, masterHighShelfGain,
    glueThreshold, glueRatio, glueAttack, glueRelease, glueMakeup,
    width, limiterGain, limiterCeiling,
    gateOn, gateThreshold, gateRange, gateAttack, gateHold, gateRelease
};

// The automation slot of a parameter id, or -1 when it cannot be automated.
constexpr int slotOf (std::string_view id) noexcept
{
    // The comparison is by text, so a string with the same characters matches, not just the
    // constants above. The first match wins: "key" gives 0 and "gateOn" gives 55, the first of the
    // last six.
    for (int i = 0; i < mappableCount; ++i)
        if (id == mappable[(size_t) i])
            return i;
    // An unknown or empty id ends here just like mode and targetLufs, so a caller cannot tell them
    // apart and has to test for -1 before using the result as an index.
    return -1;
}

// A fresh set of the 63 parameters in host order; one call per processor.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
} // namespace vesk::eq::param
