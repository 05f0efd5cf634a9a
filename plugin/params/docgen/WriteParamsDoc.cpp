// vesk_params_doc: writes docs/PARAMS.md from the parameter table, to the file
// named on the command line, or to standard output without one.
#include "plugin/params/ParamsDocument.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto document = vesk::eq::param::parametersDocument();
    if (argc < 2)
    {
        std::fputs (document.toRawUTF8(), stdout);
        return 0;
    }
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! target.replaceWithText (document, false, false, "\n"))
    {
        std::fprintf (stderr, "Could not write %s.\n", target.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
