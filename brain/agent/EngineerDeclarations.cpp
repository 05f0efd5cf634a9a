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

const juce::StringArray& logicOnlyToolNames()
{
    static const juce::StringArray names { "check_logic_ready", "add_veskeq_everywhere", "get_logic_mixer",
                                           "set_logic_fader",   "set_logic_pan",         "duplicate_track",
                                           "arrange_vocals",    "ensure_graph_mode",     "get_notes",
                                           "edit_notes",        "fix_notes" };
    return names;
}

bool isLogicOnlyTool (const juce::String& name)
{
    // Exact match, case counts.
    for (const auto& n : logicOnlyToolNames())
        if (n == name)
            return true;
    return false;
}

bool isJobTool (const juce::String& name)
{
    return name == "capture_song" || name == "get_song_structure" || name == "arrange_vocals"
        || name == "separate_track";
}

juce::var engineerDeclarations (bool garageBand)
{
    auto parsed = juce::JSON::parse (engineerDeclarationsText());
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
            copy->setProperty ("description", reworded.getProperty (name, {}));
            kept.add (juce::var (copy));
            continue;
        }
        kept.add (declaration);
    }
    return kept;
}
} // namespace vesk::brain
