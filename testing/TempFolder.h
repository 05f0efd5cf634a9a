#pragma once

#include <juce_core/juce_core.h>

namespace vesk::testing
{
// A fresh folder under the system's temporary folder, deleted with its contents
// when the object goes.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const juce::File& path() const noexcept { return folder; }
    juce::File file (const juce::String& relative) const { return folder.getChildFile (relative); }

private:
    juce::File folder;
};
} // namespace vesk::testing
