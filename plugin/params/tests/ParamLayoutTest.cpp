/*
 * Checks the layout that createLayout builds against a table of expected parameters written out by
 * hand, then the behaviour that table cannot show. Each test puts a new layout into a
 * ParameterHost and reads the parameters through JUCE's own interface, as a host would. The later
 * tests cover the mapping between plain and normalised values, the value texts, the automation
 * slots and the independence of two layouts. Adding or moving a parameter means editing the rows
 * here as well as the layout.
 */
#include "plugin/params/ParamLayout.h"
#include "testing/ParameterHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
namespace param = vesk::eq::param;

// Selects which JUCE parameter class a row must turn out to be and which extra checks are run on
// it.
enum class Kind { choice, integer, boolean, real };

// One expected parameter. Nothing here is taken from floatSpecs, so a mistaken edit there shows up
// as a difference, and a deliberate one has to be made in both places.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    // Plain values, not normalised ones. A choice runs from 0 to its number of names less one, so
    // the twelve keys give 0 to 11.
    float minimum, maximum, defaultValue;
    // Compared for integer and real rows only.
    const char* unit;
    float skew;            // 1 for linear and non-float rows
    // The text of the untouched parameter: a choice gives its name, a switch On or Off, and a
    // number its digits without the unit.
    const char* defaultText;
    // The expected result of slotOf, which does not follow the row order: the gate rows hold 55 to
    // 60 but stand between slots 39 and 40.
    int slot;
};

// clang-format off
const Row rows[] = {
    { "mode", "Mode", Kind::choice, 0, 2, 0, "", 1, "Vocal", -1 },
    { "key", "Key", Kind::choice, 0, 11, 0, "", 1, "C", 0 },
    { "scale", "Scale", Kind::choice, 0, 9, 1, "", 1, "Major", 1 },
    { "inputType", "Input Type", Kind::choice, 0, 4, 1, "", 1, "Alto/Tenor", 2 },
    { "retuneSpeed", "Retune Speed", Kind::real, 0, 400, 20, "ms", 0.3333f, "20.0", 3 },
    { "humanize", "Humanize", Kind::real, 0, 100, 0, "%", 1, "0", 4 },
    { "flexTune", "Flex-Tune", Kind::real, 0, 100, 0, "%", 1, "0", 5 },
    { "formant", "Formant", Kind::real, -12, 12, 0, "st", 1, "0.0", 6 },
    { "transpose", "Transpose", Kind::integer, -12, 12, 0, "st", 1, "0", 7 },
    { "detune", "Detune", Kind::real, -100, 100, 0, "cents", 1, "0", 8 },
    { "mix", "Tune Mix", Kind::real, 0, 100, 0, "%", 1, "0", 9 },
    { "inputGain", "Input", Kind::real, -24, 24, 0, "dB", 1, "0.0", 10 },
    { "hpfFreq", "Low Cut", Kind::real, 20, 1000, 20, "Hz", 0.2766f, "20", 11 },
    { "lowShelfFreq", "Low Freq", Kind::real, 40, 500, 120, "Hz", 0.4572f, "120", 12 },
    { "lowShelfGain", "Low Gain", Kind::real, -18, 18, 0, "dB", 1, "0.0", 13 },
    { "peak1Freq", "Low-Mid Freq", Kind::real, 100, 8000, 400, "Hz", 0.2511f, "400", 14 },
    { "peak1Gain", "Low-Mid Gain", Kind::real, -18, 18, 0, "dB", 1, "0.0", 15 },
    { "peak1Q", "Low-Mid Q", Kind::real, 0.2f, 10, 1, "", 0.2766f, "1.00", 16 },
    { "peak2Freq", "High-Mid Freq", Kind::real, 200, 16000, 3000, "Hz", 0.3597f, "3000", 17 },
    { "peak2Gain", "High-Mid Gain", Kind::real, -18, 18, 0, "dB", 1, "0.0", 18 },
    { "peak2Q", "High-Mid Q", Kind::real, 0.2f, 10, 1, "", 0.2766f, "1.00", 19 },
    { "highShelfFreq", "High Freq", Kind::real, 1000, 20000, 10000, "Hz", 0.5192f, "10000", 20 },
    { "highShelfGain", "High Gain", Kind::real, -18, 18, 0, "dB", 1, "0.0", 21 },
    { "compThreshold", "Threshold", Kind::real, -60, 0, 0, "dB", 1, "0.0", 22 },
    { "compRatio", "Ratio", Kind::real, 1, 20, 2, ":1", 0.3755f, "2.0", 23 },
    { "compAttack", "Attack", Kind::real, 0.1f, 100, 10, "ms", 0.2999f, "10.0", 24 },
    { "compRelease", "Release", Kind::real, 10, 1000, 120, "ms", 0.3544f, "120", 25 },
    { "compMakeup", "Makeup", Kind::real, 0, 24, 0, "dB", 1, "0.0", 26 },
    { "deessFreq", "De-ess Freq", Kind::real, 3000, 12000, 6500, "Hz", 0.6309f, "6500", 27 },
    { "deessAmount", "De-ess", Kind::real, 0, 100, 0, "%", 1, "0", 28 },
    { "saturation", "Drive", Kind::real, 0, 100, 0, "%", 1, "0", 29 },
    { "outputGain", "Output", Kind::real, -24, 24, 0, "dB", 1, "0.0", 30 },
    { "spaceReverbMix", "Reverb Mix", Kind::real, 0, 100, 0, "%", 1, "0", 31 },
    { "spaceReverbDecay", "Reverb Decay", Kind::real, 0.3f, 6, 1.6f, "s", 0.4689f, "1.6", 32 },
    { "spacePreDelay", "Pre-Delay", Kind::real, 0, 120, 20, "ms", 1, "20", 33 },
    { "spaceReverbHighCut", "Reverb High Cut", Kind::real, 2000, 16000, 8000, "Hz", 0.5104f, "8000", 34 },
    { "spaceDelayMix", "Delay Mix", Kind::real, 0, 100, 0, "%", 1, "0", 35 },
    { "spaceDelayTime", "Delay Time", Kind::choice, 0, 4, 1, "", 1, "1/8", 36 },
    { "spaceDelayFeedback", "Delay Feedback", Kind::real, 0, 90, 30, "%", 1, "30", 37 },
    { "spaceDelayHighCut", "Delay High Cut", Kind::real, 2000, 16000, 6000, "Hz", 0.5104f, "6000", 38 },
    { "spaceDelayPingPong", "Ping-Pong", Kind::boolean, 0, 1, 0, "", 1, "Off", 39 },
    { "gateOn", "Gate", Kind::boolean, 0, 1, 0, "", 1, "Off", 55 },
    { "gateThreshold", "Gate Threshold", Kind::real, -80, 0, -50, "dB", 1, "-50.0", 56 },
    { "gateRange", "Gate Range", Kind::real, 0, 80, 20, "dB", 1, "20.0", 57 },
    { "gateAttack", "Gate Attack", Kind::real, 0.1f, 20, 1, "ms", 0.2951f, "1.0", 58 },
    { "gateHold", "Gate Hold", Kind::real, 0, 500, 60, "ms", 1, "60", 59 },
    { "gateRelease", "Gate Release", Kind::real, 5, 1000, 120, "ms", 0.3212f, "120", 60 },
    { "masterLowShelfFreq", "Master Low Freq", Kind::real, 30, 300, 100, "Hz", 0.4867f, "100", 40 },
    { "masterLowShelfGain", "Master Low Gain", Kind::real, -12, 12, 0, "dB", 1, "0.0", 41 },
    { "midFreq", "Mid Freq", Kind::real, 200, 8000, 1000, "Hz", 0.3374f, "1000", 42 },
    { "midGain", "Mid Gain", Kind::real, -12, 12, 0, "dB", 1, "0.0", 43 },
    { "midQ", "Mid Q", Kind::real, 0.2f, 5, 0.7f, "", 0.3333f, "0.70", 44 },
    { "masterHighShelfFreq", "Master High Freq", Kind::real, 2000, 20000, 10000, "Hz", 0.6309f, "10000", 45 },
    { "masterHighShelfGain", "Master High Gain", Kind::real, -12, 12, 0, "dB", 1, "0.0", 46 },
    { "glueThreshold", "Glue Threshold", Kind::real, -40, 0, 0, "dB", 1, "0.0", 47 },
    { "glueRatio", "Glue Ratio", Kind::real, 1, 10, 2, ":1", 0.3869f, "2.0", 48 },
    { "glueAttack", "Glue Attack", Kind::real, 0.1f, 30, 10, "ms", 0.3832f, "10.0", 49 },
    { "glueRelease", "Glue Release", Kind::real, 50, 1200, 200, "ms", 0.3963f, "200", 50 },
    { "glueMakeup", "Glue Makeup", Kind::real, 0, 12, 0, "dB", 1, "0.0", 51 },
    { "width", "Width", Kind::real, 0, 200, 100, "%", 1, "100", 52 },
    { "limiterGain", "Limiter Drive", Kind::real, -12, 24, 0, "dB", 1, "0.0", 53 },
    { "limiterCeiling", "Ceiling", Kind::real, -6, 0, -1, "dBTP", 1, "-1.0", 54 },
    { "targetLufs", "Target", Kind::real, -24, -6, -14, "LUFS", 1, "-14.0", -1 },
};
// clang-format on

TEST (ParamLayout, EveryParameterMatchesTheTableInHostOrder)
{
    vesk::testing::ParameterHost host (param::createLayout());
    const auto& params = host.getParameters();
    // Asserted and not just expected, because the loop below indexes rows by the parameter's
    // position and would read past the end if the layout were longer.
    ASSERT_EQ (params.size(), (int) std::size (rows));
    ASSERT_EQ (params.size(), param::parameterCount);

    for (int i = 0; i < params.size(); ++i)
    {
        const Row& row = rows[i];
        // Adds the id to each failure message of this pass, which would otherwise not show the
        // row.
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        // The checks below dereference the pointer, so a failed cast has to end the test here.
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), row.name);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        // The rows carry four decimals, hence the tolerance: Low Cut is ln 0.5 / ln (80 / 980) =
        // 0.27665 against a listed 0.2766.
        EXPECT_NEAR (range.skew, row.skew, 1e-4);
        // getDefaultValue is normalised, so this also shows that the default survives the trip
        // through the skewed range and back.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        EXPECT_EQ (ranged->getCurrentValueAsText(), row.defaultText);
        EXPECT_EQ (param::slotOf (row.id), row.slot);

        switch (row.kind)
        {
            case Kind::choice:
                EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (ranged), nullptr);
                EXPECT_TRUE (ranged->isDiscrete());
                break;
            case Kind::boolean:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
                break;
            case Kind::integer:
                EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr);
                EXPECT_EQ (ranged->getLabel(), row.unit);
                break;
            case Kind::real:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                EXPECT_EQ (ranged->getLabel(), row.unit);
                // An interval of 0 means that values do not snap to steps.
                EXPECT_FLOAT_EQ (range.interval, 0.0f);
                // The formula in skewFor holds for a skew measured from the start of the range; a
                // symmetric skew would bend both halves around the middle instead.
                EXPECT_FALSE (range.symmetricSkew);
                break;
        }
    }
}

// Checks where plain values land on the 0 to 1 travel, which tests the effect of the skew and not
// just the stored exponent.
TEST (ParamLayout, NormalisedPositionsOfCentresAndLinearRanges)
{
    vesk::testing::ParameterHost host (param::createLayout());
    struct Point { const char* id; float plain; float normalised; };
    // The first three are the centres of skewed ranges and land at 0.5 through the skew. The
    // others are linear: -60 in a range of -80 to 0 is 20 / 80 = 0.25.
    const Point points[] = {
        { "retuneSpeed", 50.0f, 0.5f },
        { "spaceReverbDecay", 1.6f, 0.5f },
        { "hpfFreq", 100.0f, 0.5f },
        { "formant", 0.0f, 0.5f },
        { "targetLufs", -15.0f, 0.5f },
        { "gateThreshold", -40.0f, 0.5f },
        { "gateThreshold", -60.0f, 0.25f },
    };
    for (const auto& p : points)
    {
        SCOPED_TRACE (p.id);
        auto* parameter = host.state.getParameter (p.id);
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (parameter->convertTo0to1 (p.plain), p.normalised, 1e-5);
    }
}

// Covers the text function that makeFloatParameter installs. A positive count of decimals is exact
// and padded with zeros, so 0.7 with two gives 0.70, while a count of 0 keeps whatever fraction
// the value has.
TEST (ParamLayout, ValueTextsUseTheRecordsDecimalsAndNoUnit)
{
    vesk::testing::ParameterHost host (param::createLayout());
    struct Text { const char* id; float plain; const char* text; };
    const Text texts[] = {
        { "retuneSpeed", 20.0f, "20.0" },
        { "peak1Q", 1.0f, "1.00" },
        { "limiterCeiling", -1.0f, "-1.0" },
        { "deessFreq", 6500.0f, "6500" },
        { "lowShelfFreq", 120.5f, "120.5" },     // no precision set: the fraction stays
        { "glueRelease", 1199.75f, "1199.75" },
        { "midQ", 0.7f, "0.70" },
    };
    for (const auto& t : texts)
    {
        SCOPED_TRACE (t.id);
        auto* parameter = host.state.getParameter (t.id);
        ASSERT_NE (parameter, nullptr);
        // getText takes a normalised value, so the plain one is converted first and converted back
        // inside. The length limit of 3 has no effect, because the text function ignores it:
        // 1199.75 comes out whole.
        EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (t.plain), 3), t.text);
    }
}

TEST (ParamLayout, MappableSlotsAndScaleIndices)
{
    EXPECT_EQ (param::mappable.size(), 61u);
    // The gate takes the last six of the 61 slots, so its first is 61 - 6 = 55 and its last is 60.
    EXPECT_EQ (param::slotOf ("gateOn"), 55);
    EXPECT_EQ (param::slotOf ("gateRelease"), 60);
    EXPECT_EQ (param::slotOf ("mode"), -1);
    EXPECT_EQ (param::slotOf ("targetLufs"), -1);
    // An id that names no parameter gives the same -1 as the two parameters without a slot.
    EXPECT_EQ (param::slotOf ("nope"), -1);

    // Each mappable id names exactly one parameter of the layout.
    vesk::testing::ParameterHost host (param::createLayout());
    // A null means that the slot table holds an id createLayout does not add. The loop goes on
    // after a failure, and the message names each such id.
    for (const char* id : param::mappable)
        EXPECT_NE (host.state.getParameter (id), nullptr) << id;

    // The key estimators report major as 1 and minor as 2.
    EXPECT_EQ (param::scaleNames[1], "Major");
    EXPECT_EQ (param::scaleNames[2], "Minor");
    // Fixes both the flat spelling and the semitone position. noteName reads the same list, so
    // note 63 is written Eb4.
    EXPECT_EQ (param::keyNames[3], "Eb");
}

// Guards the rule that each processor gets its own parameter objects; shared ones would carry a
// change in one instance into the other.
TEST (ParamLayout, EachLayoutHasItsOwnParameters)
{
    vesk::testing::ParameterHost a (param::createLayout()), b (param::createLayout());
    // The argument is normalised; for Width, 0 is also the plain minimum and so far from the
    // default of 100.
    a.state.getParameter ("width")->setValueNotifyingHost (0.0f);
    // The raw value is the plain one, so an untouched Width reads 100 and not its normalised 0.5.
    EXPECT_FLOAT_EQ (b.state.getRawParameterValue ("width")->load(), 100.0f);
}
} // namespace
