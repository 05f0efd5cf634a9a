#include "brain/analysis/AnalysisVocals.h"

namespace vesk::brain::analysis
{
bool isAdlibName (const juce::String& trackName)
{
    return trackName.toLowerCase().removeCharacters (" -_.").contains ("adlib");
}
} // namespace vesk::brain::analysis
