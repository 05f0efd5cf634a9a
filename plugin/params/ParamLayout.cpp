/*
 * Defines the plug-in's parameter set and builds it in the order a host lists it. The float
 * parameters come from one table of constant records, which createLayout walks in numbered runs;
 * the choices, the switches and the one integer parameter are added between those runs. The string
 * lists are the menus of the choice parameters, and noteName reads the key names as well. They are
 * filled during start-up, so a static object in another source file cannot rely on them, or on
 * createLayout, from its constructor.
 */
#include "plugin/params/ParamLayout.h"

namespace vesk::eq::param
{
using vesk::plugin::FloatSpec;

// A name's position is the parameter's value, so this order has to match the numbers of the Mode
// enum: Master is 2 in both.
const juce::StringArray modeNames { "Vocal", "Track", "Master" };
// Index 0 is C and each step is one semitone, which is what lets noteName index the list with a
// note modulo 12. It needs exactly twelve entries.
const juce::StringArray keyNames { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

juce::String noteName (int midiNote)
{
    // The remainder of a negative number is negative in C++, so 12 is added and the remainder
    // taken again to keep the index within 0 to 11: -1 becomes 11. For 61 the index is 1 and the
    // octave is 61 / 12 - 1 = 4, giving C#4.
    return keyNames[((midiNote % 12) + 12) % 12] + juce::String (midiNote / 12 - 1);
}
// createLayout picks the default, 1/8, by its index 1, so a name inserted ahead of it would change
// the default.
const juce::StringArray delayTimeNames { "1/4", "1/8", "Dotted 1/8", "1/4T", "1/16" };
// The tests hold Major at 1 and Minor at 2, and the default index 1 relies on the same order.
const juce::StringArray scaleNames { "Chromatic", "Major", "Minor", "Harmonic Minor", "Melodic Minor",
                                     "Major Pentatonic", "Minor Pentatonic", "Blues", "Dorian", "Mixolydian" };
const juce::StringArray inputTypeNames { "Soprano", "Alto/Tenor", "Low Male", "Instrument", "Bass Instrument" };

// clang-format off
const std::array<FloatSpec, floatSpecCount> floatSpecs { {
    { retuneSpeed,         "Retune Speed",     0.0f,    400.0f,   20.0f,    "ms",    50.0f,   1 },
    { humanize,            "Humanize",         0.0f,    100.0f,   0.0f,     "%",     0.0f,    0 },
    { flexTune,            "Flex-Tune",        0.0f,    100.0f,   0.0f,     "%",     0.0f,    0 },
    { formant,             "Formant",          -12.0f,  12.0f,    0.0f,     "st",    0.0f,    1 },
    { detune,              "Detune",           -100.0f, 100.0f,   0.0f,     "cents", 0.0f,    0 },
    { mix,                 "Tune Mix",         0.0f,    100.0f,   0.0f,     "%",     0.0f,    0 },
    { inputGain,           "Input",            -24.0f,  24.0f,    0.0f,     "dB",    0.0f,    1 },
    { hpfFreq,             "Low Cut",          20.0f,   1000.0f,  20.0f,    "Hz",    100.0f,  0 },
    { lowShelfFreq,        "Low Freq",         40.0f,   500.0f,   120.0f,   "Hz",    141.0f,  0 },
    { lowShelfGain,        "Low Gain",         -18.0f,  18.0f,    0.0f,     "dB",    0.0f,    1 },
    { peak1Freq,           "Low-Mid Freq",     100.0f,  8000.0f,  400.0f,   "Hz",    600.0f,  0 },
    { peak1Gain,           "Low-Mid Gain",     -18.0f,  18.0f,    0.0f,     "dB",    0.0f,    1 },
    { peak1Q,              "Low-Mid Q",        0.2f,    10.0f,    1.0f,     "",      1.0f,    2 },
    { peak2Freq,           "High-Mid Freq",    200.0f,  16000.0f, 3000.0f,  "Hz",    2500.0f, 0 },
    { peak2Gain,           "High-Mid Gain",    -18.0f,  18.0f,    0.0f,     "dB",    0.0f,    1 },
    { peak2Q,              "High-Mid Q",       0.2f,    10.0f,    1.0f,     "",      1.0f,    2 },
    { highShelfFreq,       "High Freq",        1000.0f, 20000.0f, 10000.0f, "Hz",    6000.0f, 0 },
    { highShelfGain,       "High Gain",        -18.0f,  18.0f,    0.0f,     "dB",    0.0f,    1 },
    { compThreshold,       "Threshold",        -60.0f,  0.0f,     0.0f,     "dB",    0.0f,    1 },
    { compRatio,           "Ratio",            1.0f,    20.0f,    2.0f,     ":1",    4.0f,    1 },
    { compAttack,          "Attack",           0.1f,    100.0f,   10.0f,    "ms",    10.0f,   1 },
    { compRelease,         "Release",          10.0f,   1000.0f,  120.0f,   "ms",    150.0f,  0 },
    { compMakeup,          "Makeup",           0.0f,    24.0f,    0.0f,     "dB",    0.0f,    1 },
    { deessFreq,           "De-ess Freq",      3000.0f, 12000.0f, 6500.0f,  "Hz",    6000.0f, 0 },
    { deessAmount,         "De-ess",           0.0f,    100.0f,   0.0f,     "%",     0.0f,    0 },
    { saturation,          "Drive",            0.0f,    100.0f,   0.0f,     "%",     0.0f,    0 },
    { outputGain,          "Output",           -24.0f,  24.0f,    0.0f,     "dB",    0.0f,    1 },
    { spaceReverbMix,      "Reverb Mix",       0.0f,    100.0f,   0.0f,     "%",     0.0f,    0 },
    { spaceReverbDecay,    "Reverb Decay",     0.3f,    6.0f,     1.6f,     "s",     1.6f,    1 },
    { spacePreDelay,       "Pre-Delay",        0.0f,    120.0f,   20.0f,    "ms",    0.0f,    0 },
    { spaceReverbHighCut,  "Reverb High Cut",  2000.0f, 16000.0f, 8000.0f,  "Hz",    5600.0f, 0 },
    { spaceDelayMix,       "Delay Mix",        0.0f,    100.0f,   0.0f,     "%",     0.0f,    0 },
    { spaceDelayFeedback,  "Delay Feedback",   0.0f,    90.0f,    30.0f,    "%",     0.0f,    0 },
    { spaceDelayHighCut,   "Delay High Cut",   2000.0f, 16000.0f, 6000.0f,  "Hz",    5600.0f, 0 },
    { gateThreshold,       "Gate Threshold",   -80.0f,  0.0f,     -50.0f,   "dB",    0.0f,    1 },
    { gateRange,           "Gate Range",       0.0f,    80.0f,    20.0f,    "dB",    0.0f,    1 },
    { gateAttack,          "Gate Attack",      0.1f,    20.0f,    1.0f,     "ms",    2.0f,    1 },
    { gateHold,            "Gate Hold",        0.0f,    500.0f,   60.0f,    "ms",    0.0f,    0 },
    { gateRelease,         "Gate Release",     5.0f,    1000.0f,  120.0f,   "ms",    120.0f,  0 },
    { masterLowShelfFreq,  "Master Low Freq",  30.0f,   300.0f,   100.0f,   "Hz",    95.0f,   0 },
    { masterLowShelfGain,  "Master Low Gain",  -12.0f,  12.0f,    0.0f,     "dB",    0.0f,    1 },
    { midFreq,             "Mid Freq",         200.0f,  8000.0f,  1000.0f,  "Hz",    1200.0f, 0 },
    { midGain,             "Mid Gain",         -12.0f,  12.0f,    0.0f,     "dB",    0.0f,    1 },
    { midQ,                "Mid Q",            0.2f,    5.0f,     0.7f,     "",      0.8f,    2 },
    { masterHighShelfFreq, "Master High Freq", 2000.0f, 20000.0f, 10000.0f, "Hz",    8000.0f, 0 },
    { masterHighShelfGain, "Master High Gain", -12.0f,  12.0f,    0.0f,     "dB",    0.0f,    1 },
    { glueThreshold,       "Glue Threshold",   -40.0f,  0.0f,     0.0f,     "dB",    0.0f,    1 },
    { glueRatio,           "Glue Ratio",       1.0f,    10.0f,    2.0f,     ":1",    2.5f,    1 },
    { glueAttack,          "Glue Attack",      0.1f,    30.0f,    10.0f,    "ms",    5.0f,    1 },
    { glueRelease,         "Glue Release",     50.0f,   1200.0f,  200.0f,   "ms",    250.0f,  0 },
    { glueMakeup,          "Glue Makeup",      0.0f,    12.0f,    0.0f,     "dB",    0.0f,    1 },
    { width,               "Width",            0.0f,    200.0f,   100.0f,   "%",     0.0f,    0 },
    { limiterGain,         "Limiter Drive",    -12.0f,  24.0f,    0.0f,     "dB",    0.0f,    1 },
    { limiterCeiling,      "Ceiling",          -6.0f,   0.0f,     -1.0f,    "dBTP",  0.0f,    1 },
    { targetLufs,          "Target",           -24.0f,  -6.0f,    -14.0f,   "LUFS",  0.0f,    1 },
} };
// clang-format on

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto choice = [&layout] (const char* id, const char* name, const juce::StringArray& names, int defaultIndex) {
        // The 1 in ParameterID is JUCE's version hint; the tests expect that value for every
        // parameter, and makeFloatParameter gives the same.
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, names, defaultIndex));
    };
    auto floats = [&layout] (int firstRecord, int lastRecord) { // 1-based, inclusive
        // Records are numbered from 1 but the array from 0, so floats (1, 4) reads elements 0 to
        // 3, Retune Speed to Formant.
        for (int r = firstRecord; r <= lastRecord; ++r)
            layout.add (vesk::plugin::makeFloatParameter (floatSpecs[(size_t) (r - 1)]));
    };
    auto toggle = [&layout] (const char* id, const char* name) {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
    };

    // The order of the calls from here to the return is the host's parameter order, which the test
    // table and the generated document follow. Moving a record within floatSpecs changes what the
    // numbers below select.
    choice (mode, "Mode", modeNames, 0);
    choice (key, "Key", keyNames, 0);
    choice (scale, "Scale", scaleNames, 1);
    choice (inputType, "Input Type", inputTypeNames, 1);
    floats (1, 4);
    // Transpose moves in whole semitones and has no float record; it goes between Formant, record
    // 4, and Detune, record 5.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { transpose, 1 }, "Transpose", -12, 12, 0,
                                                           juce::AudioParameterIntAttributes().withLabel ("st")));
    // This run goes from Detune to Delay Mix and stops there so that the Delay Time choice can
    // follow.
    floats (5, 32);
    choice (spaceDelayTime, "Delay Time", delayTimeNames, 1);
    floats (33, 34);
    toggle (spaceDelayPingPong, "Ping-Pong");
    toggle (gateOn, "Gate");
    // Gate Threshold to Target. The four runs cover 4 + 28 + 2 + 21 = 55 records, each once, so a
    // new record also needs the bounds moved here, or the last one is left out.
    floats (35, 55);
    return layout;
}
} // namespace vesk::eq::param
