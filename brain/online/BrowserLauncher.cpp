#include "brain/online/BrowserLauncher.h"

#include "common/Desktop.h"

namespace vesk::brain
{
bool openInBrowser (const juce::String& url)
{
    return desktop::isWebAddressOrLoopback (url) && desktop::openAddress (url);
}
} // namespace vesk::brain
