/*
 * Builds the list of tools offered to the model from JSON compiled into the binary. Outside
 * GarageBand the parsed list is passed on whole; for GarageBand it is filtered through
 * isLogicOnlyTool, and two entries get their description from a second resource.
 */
#include "brain/agent/EngineerDeclarations.h"

#include <EngineerTexts.h>

namespace vesk::brain
{
namespace
{
juce::String resourceText (const char* name)
{
    int size = 0;
    if (const char* data = EngineerTexts::getNamedResource (name, size))
        return juce::String::fromUTF8 (data, size);
    jassertfalse;
    return {};
}

} // namespace

juce::String engineerDeclarationsText()
{
    return resourceText ("tool_declarations_json");
}

juce::var engineerDeclarations (bool garageBand)
{
    auto parsed = juce::JSON::parse (engineerDeclarationsText());
    // A missing or malformed resource parses to something other than an array and is returned as
    // it is.
    if (! garageBand || ! parsed.isArray())
        return parsed;

    const auto reworded = juce::JSON::parse (resourceText ("garageband_descriptions_json"));

    juce::Array<juce::var> kept;
    for (const auto& declaration : *parsed.getArray())
    {
        const auto name = declaration.getProperty ("name", {}).toString();
        if (isLogicOnlyTool (name))
            continue;

        if (name == "capture_song" || name == "prepare_master")
        {
            // A fresh object keeps the key order of the original.
            auto* copy = new juce::DynamicObject();
            for (const auto& property : declaration.getDynamicObject()->getProperties())
                copy->setProperty (property.name, property.value);
            // A name with no entry in the reworded text gets a void description here.
            copy->setProperty ("description", reworded.getProperty (name, {}));
            kept.add (juce::var (copy));
            continue;
        }
        kept.add (declaration);
    }
    return kept;
}
} // namespace vesk::brain
