#pragma once

#include <juce_core/juce_core.h>

namespace vesk::brain
{
// The VeskBrain command line: --port (1024 to 65535, default 47810),
// --support-dir PATH, --fake-logic and --model-preferences. Other words are
// ignored.
struct BrainOptions
{
    bool ok = true;
    juce::String error; // why ok is false, a sentence for the terminal
    int port = 47810;
    juce::File supportDir; // none when not given (or given empty)
    bool fakeLogic = false;
    bool modelPreferences = false;

    // `arguments` without the program name; a relative support folder is
    // resolved against `workingDirectory`.
    static BrainOptions parse (const juce::StringArray& arguments, const juce::File& workingDirectory);

    static juce::String usage();
};
} // namespace vesk::brain
