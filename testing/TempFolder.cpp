#include "testing/TempFolder.h"

namespace vesk::testing
{
TempFolder::TempFolder()
{
    // Test programs run side by side, so the name must be unique across
    // processes, not just free at the moment of asking.
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (;;)
    {
        folder = temp.getChildFile ("vesk-test-" + juce::String (juce::Time::currentTimeMillis()) + "-"
                                    + juce::String::toHexString (juce::Random().nextInt64()));
        if (! folder.exists() && folder.createDirectory())
            break;
    }
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}
} // namespace vesk::testing
