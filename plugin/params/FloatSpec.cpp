/*
 * Turns one constant record into a JUCE float parameter, bending its range so that the centre
 * value lands at half travel.
 */
#include "plugin/params/FloatSpec.h"

#include <cmath>

namespace vesk::plugin
{
float skewFor (const FloatSpec& spec) noexcept
{
    // A centre above 0 must lie strictly between minimum and maximum for the logarithm below to
    // give a usable skew.
    if (! (spec.centre > 0.0f))
        return 1.0f;

    // Single precision on purpose: the host-visible mapping is defined in float.
    const float ratio = (spec.centre - spec.minimum) / (spec.maximum - spec.minimum);
    // JUCE raises the proportion to the power of the skew, so 0.5 = ratio^skew gives ln 0.5 / ln
    // ratio; 0 to 400 centred on 50 has ratio 0.125 and skew 0.3333.
    return -0.6931472f / std::log (ratio);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const FloatSpec& spec)
{
    juce::NormalisableRange<float> range (spec.minimum, spec.maximum, 0.0f, 1.0f, false);
    range.skew = skewFor (spec);

    const int decimals = spec.decimals;
    // Zero decimals sets no precision, so 120.5 stays 120.5.
    auto toText = [decimals] (float value, int /*maximumLength*/) { return juce::String (value, decimals, false); };

    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { spec.id, 1 },
        spec.name,
        range,
        spec.defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (spec.unit).withStringFromValueFunction (toText));
}
} // namespace vesk::plugin
