#include "brain/online/BrowserLauncher.h"

#include "common/Desktop.h"

namespace vesk::brain
{
bool openInBrowser (const juce::String& url)
{
    // xdg-open without a browser to hand the address to fails at once.
    return desktop::isWebAddressOrLoopback (url) && desktop::openAddress (url, 3000);
}
} // namespace vesk::brain
