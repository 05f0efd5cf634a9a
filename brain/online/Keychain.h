#pragma once

#include "brain/online/SecretStore.h"

#include <memory>

// The brain's keychain: one text per service and account name, kept in the
// Secret Service when the session offers one, else in an owner-only file.
namespace vesk::brain::keychain
{
bool write (const juce::String& service, const juce::String& account, const juce::String& value);
juce::String read (const juce::String& service, const juce::String& account);
bool remove (const juce::String& service, const juce::String& account);

// The folder of the owner-only file, used when no Secret Service is offered;
// by default "Secrets" in the support folder. Call before the first use.
void setFileFolder (const juce::File& folder);

// Puts a store in place (tests, or a choice made elsewhere); null makes the
// next use choose again.
void setStore (std::shared_ptr<SecretStore> store);

// The store in use, chosen on first use.
std::shared_ptr<SecretStore> currentStore();
} // namespace vesk::brain::keychain
