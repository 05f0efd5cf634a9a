/*
 * Builds the prompt from texts embedded in the program, each read once and then kept.
 */
#include "brain/agent/SystemPrompt.h"

#include <EngineerTexts.h>

namespace vesk::brain
{
namespace
{
juce::String resource (const char* name)
{
    int size = 0;
    if (const char* data = EngineerTexts::getNamedResource (name, size))
        return juce::String::fromUTF8 (data, size).trimEnd();
    jassertfalse;
    return {};
}
} // namespace

juce::String systemPrompt (bool garageBand)
{
    // Both texts load on the first call, even when garageBand is false.
    static const juce::String mainText = resource ("system_prompt_txt");
    static const juce::String addendum = resource ("system_prompt_garageband_txt");
    return garageBand ? mainText + "\n\n" + addendum : mainText;
}
} // namespace vesk::brain
