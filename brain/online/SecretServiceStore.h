#pragma once

#include "brain/online/SecretStore.h"

namespace vesk::brain
{
// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet) through
// libsecret, as items of the default collection with the attributes "service"
// and "account".
class SecretServiceStore final : public SecretStore
{
public:
    // True when a session bus is there and a Secret Service on it offers a
    // default collection. Never starts a bus of its own.
    static bool isOffered();

    bool write (const juce::String& service, const juce::String& account, const juce::String& value) override;
    juce::String read (const juce::String& service, const juce::String& account) override;
    bool remove (const juce::String& service, const juce::String& account) override;
    juce::String describe() const override;
};
} // namespace vesk::brain
