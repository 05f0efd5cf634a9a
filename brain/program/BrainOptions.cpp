/*
 * Turns the command line into a BrainOptions and words the usage, help and warning texts. parse
 * goes over the arguments several times: for the flags, for unknown words, then for the port and
 * the support folder. A bad port clears ok, sets error and returns before the support folder is
 * looked at, while unknown words are only gathered for unknownWarning and stop nothing.
 */
#include "brain/program/BrainOptions.h"

namespace vesk::brain
{
juce::String BrainOptions::usage()
{
    return "usage: VeskBrain [--port 1024-65535] [--support-dir PATH] [--fake-logic]";
}

juce::String BrainOptions::helpText()
{
    return usage() + "\n"
           "  --port N            the loopback port the plug-ins connect to (default 47810)\n"
           "  --support-dir PATH  keep support files and brain.log in PATH\n"
           "  --fake-logic        talk to an in-memory Logic session instead of the DAW\n"
           "  --help, -h          print this text and exit";
}

juce::String BrainOptions::unknownWarning() const
{
    if (unknown.isEmpty())
        return {};
    juce::StringArray quoted;
    for (const auto& word : unknown)
        quoted.add ("\"" + word + "\"");
    // The last word is joined with "or": a, b and c give "a", "b" or "c", and a single word stands
    // alone.
    const auto listed = quoted.size() == 1
                            ? quoted[0]
                            : quoted.joinIntoString (", ", 0, quoted.size() - 1) + " or " + quoted[quoted.size() - 1];
    return "VeskBrain does not know " + listed + " and ignores " + (quoted.size() == 1 ? "it" : "them")
           + "; VeskBrain --help lists its options.";
}

BrainOptions BrainOptions::parse (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    BrainOptions o;
    o.fakeLogic = arguments.contains ("--fake-logic");
    o.modelPreferences = arguments.contains ("--model-preferences");
    o.help = arguments.contains ("--help") || arguments.contains ("-h");

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& word = arguments[i];
        // Skipping the value keeps the 5000 of "--port 5000" from being listed as unknown.
        if (word == "--port" || word == "--support-dir")
            ++i; // its value
        else if (word != "--fake-logic" && word != "--model-preferences" && word != "--help" && word != "-h")
            o.unknown.add (word);
    }

    // An option in the last place has no value and is not looked at.
    if (arguments.size() < 2)
        return o;

    for (int i = 0; i + 1 < arguments.size(); ++i)
    {
        if (arguments[i] != "--port")
            continue;
        const auto value = arguments[i + 1];
        // Five digits at most keep getIntValue from overflowing; "99999" passes here and fails the
        // range check, while "-1" fails here.
        const bool digits = value.isNotEmpty() && value.length() <= 5 && value.containsOnly ("0123456789");
        const int port = digits ? value.getIntValue() : 0;
        if (! digits || port < 1024 || port > 65535)
        {
            o.ok = false;
            o.error = "VeskBrain: --port needs a number from 1024 to 65535, not \"" + value + "\".";
            return o;
        }
        o.port = port;
        // The first --port wins; later ones are not checked.
        break;
    }

    for (int i = 0; i + 1 < arguments.size(); ++i)
    {
        if (arguments[i] != "--support-dir")
            continue;
        const auto value = arguments[i + 1];
        // A relative path is taken from workingDirectory, since juce::File needs an absolute one.
        // An empty value leaves supportDir as it was, and the search still ends there.
        if (value.isNotEmpty())
            o.supportDir = juce::File::isAbsolutePath (value) ? juce::File (value) : workingDirectory.getChildFile (value);
        break;
    }
    return o;
}
} // namespace vesk::brain
