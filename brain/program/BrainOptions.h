#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// The VeskBrain command line: --port (1024 to 65535, default 47810),
// --support-dir PATH, --fake-logic, --model-preferences and --help (or -h).
// Other words are ignored, and named in `unknown` so that a mistyped option
// is not passed over in silence.
struct BrainOptions
{
    bool ok = true;
    juce::String error; // why ok is false, a sentence for the terminal
    int port = 47810;
    juce::File supportDir; // none when not given (or given empty)
    bool fakeLogic = false;
    bool modelPreferences = false;
    bool help = false;
    juce::StringArray unknown; // the words not understood, in order

    // The one warning line about `unknown`, empty when there is none.
    juce::String unknownWarning() const;

    // `arguments` without the program name; a relative support folder is
    // resolved against `workingDirectory`.
    static BrainOptions parse (const juce::StringArray& arguments, const juce::File& workingDirectory);

    static juce::String usage();
    // What --help prints: the usage text, then a line for each option.
    static juce::String helpText();
};
} // namespace vesk::brain
