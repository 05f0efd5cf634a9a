#pragma once

#include <juce_core/juce_core.h>

// The vocal layer of the song analysis: where voices sound and which tracks carry
// adlibs.
namespace vesk::brain::analysis
{
// True when the name, lower-cased without spaces, hyphens, underscores and full
// stops, contains "adlib".
bool isAdlibName (const juce::String& trackName);
} // namespace vesk::brain::analysis
