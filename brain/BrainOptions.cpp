/*
 * Turns the command line into a BrainOptions. Flags are looked for anywhere, while --port and
 * --support-dir take the argument after them, and the first of each that has one decides.
 */
#include "brain/BrainOptions.h"

namespace vesk::brain
{
juce::String BrainOptions::usage()
{
    return "usage: VeskBrain [--port 1024-65535] [--support-dir PATH] [--fake-logic]";
}

BrainOptions BrainOptions::parse (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    BrainOptions o;
    o.fakeLogic = arguments.contains ("--fake-logic");
    o.modelPreferences = arguments.contains ("--model-preferences");

    // An option in the last place has no value and is not looked at.
    if (arguments.size() < 2)
        return o;

    for (int i = 0; i + 1 < arguments.size(); ++i)
    {
        if (arguments[i] != "--port")
            continue;
        const auto value = arguments[i + 1];
        // The limit of five digits keeps the number well inside an int before the range check:
        // 99999 gets that far and is refused there, while -1 and 123456 already fail here.
        const bool digits = value.isNotEmpty() && value.length() <= 5 && value.containsOnly ("0123456789");
        const int port = digits ? value.getIntValue() : 0;
        if (! digits || port < 1024 || port > 65535)
        {
            o.ok = false;
            o.error = "VeskBrain: --port needs a number from 1024 to 65535, not \"" + value + "\".";
            return o;
        }
        o.port = port;
        break;
    }

    // Reached only when the port was fine or not given, as a bad port returns before this. A
    // relative path is taken from workingDirectory, and an empty one leaves supportDir as it was.
    for (int i = 0; i + 1 < arguments.size(); ++i)
    {
        if (arguments[i] != "--support-dir")
            continue;
        const auto value = arguments[i + 1];
        if (value.isNotEmpty())
            o.supportDir = juce::File::isAbsolutePath (value) ? juce::File (value) : workingDirectory.getChildFile (value);
        break;
    }
    return o;
}
} // namespace vesk::brain
