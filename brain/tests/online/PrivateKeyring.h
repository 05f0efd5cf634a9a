#pragma once

#include "testing/TempFolder.h"

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

namespace vesk::brain::testing
{
// A private D-Bus session bus with an unlocked gnome-keyring on it, for tests
// of the Secret Service store. The bus address is put in this process's
// environment while it runs; the keyring keeps its files in a temporary folder.
class PrivateKeyring
{
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();

    // False with the reason when the bus or the keyring cannot be started here.
    bool start (juce::String& whyNot);
    void stop();

private:
    vesk::testing::TempFolder folder;
    pid_t busPid = -1;
    pid_t keyringPid = -1;
    bool hadAddress = false;
    std::string oldAddress;
};
} // namespace vesk::brain::testing
